#pragma once
// Records and enums described once, and what is made from the description.
//
// An enum's texts are one table beside it: either its texts in enumerator order
// (std::array<std::string_view, N>, the enumerator after the last being `Other`) or pairs of
// enumerator and text (std::array<std::pair<E, std::string_view>, N>). enum_text() and parse_enum()
// read either form, so no enum writes its own loop or switch.
//
// A record's JSON is one table of its members (and of the entries it computes: py::computed), in
// the order the JSON keeps them, found by
// argument-dependent lookup as `json_members(const R*)`:
//
//   constexpr auto json_members(const LiveVerdict*) {
//     return std::tuple{py::member("frase", &LiveVerdict::frase), ...};
//   }
//
// write_record() writes it through the calls of a py::JsonWriter or py::JsonBuilder, so the text
// and the value are the bytes py::dumps gives for the same members. A member is written by its type:
// bool, integer, float (Python's repr), text, std::optional (null when empty), std::vector (an
// array), an enum (its text, from the table `texts_of(E)` found beside the enum), a described record
// (an object), or any other type through its own `write_json(w, v)`.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quarnet/py/json.hpp"
#include "quarnet/py/json_writer.hpp"

namespace quarnet::py {

// ---- enums -------------------------------------------------------------------------------------

// The text of `e`: its place in a table of texts in enumerator order ("" past the table, `Other`).
template <class E, std::size_t N>
  requires std::is_enum_v<E>
constexpr std::string_view enum_text(const std::array<std::string_view, N>& texts, E e) {
  const auto i = static_cast<std::size_t>(e);
  return i < N ? texts[i] : std::string_view();
}
// The text paired with `e` ("" for an enumerator the table lacks).
template <class E, std::size_t N>
constexpr std::string_view enum_text(const std::array<std::pair<E, std::string_view>, N>& texts, E e) {
  for (const auto& [k, t] : texts)
    if (k == e) return t;
  return {};
}

// The enumerator whose text is `text`; `other` for a text outside the table.
template <class E, std::size_t N>
  requires std::is_enum_v<E>
constexpr E parse_enum(const std::array<std::string_view, N>& texts, std::string_view text, E other) {
  for (std::size_t i = 0; i < N; ++i)
    if (text == texts[i]) return static_cast<E>(i);
  return other;
}
template <class E, std::size_t N>
constexpr E parse_enum(const std::array<std::pair<E, std::string_view>, N>& texts, std::string_view text,
                       E other) {
  for (const auto& [k, t] : texts)
    if (t == text) return k;
  return other;
}

// A mode read from a text: its enumerator, and for a text outside the table (`Other`) that text, so
// that a configuration writes back what it read. Engines compare the enumerator; the text is for
// the stored file, the answer and a message naming an unknown mode. The table is `texts_of(E)`, in
// enumerator order.
template <class E>
requires std::is_enum_v<E>
class TextEnum {
 public:
  constexpr TextEnum(E e) : e_(e) {}  // NOLINT: implicit on purpose, cfg.sl_mode = StopMode::Money
  TextEnum(std::string_view text) : e_(parse_enum(texts_of(E{}), text, E::Other)) {  // NOLINT
    if (e_ == E::Other) other_ = text;
  }
  TextEnum(const char* text) : TextEnum(std::string_view(text)) {}         // NOLINT
  TextEnum(const std::string& text) : TextEnum(std::string_view(text)) {}  // NOLINT

  constexpr E kind() const { return e_; }
  constexpr operator E() const { return e_; }  // NOLINT: switch (cfg.sl_mode)
  // The table's text, or the unknown text as it was read.
  std::string_view text() const {
    return e_ == E::Other ? std::string_view(other_) : enum_text(texts_of(e_), e_);
  }
  std::string str() const { return std::string(text()); }

  bool operator==(const TextEnum&) const = default;
  constexpr bool operator==(E e) const { return e_ == e; }

 private:
  E e_;
  std::string other_;
};

// ---- records -----------------------------------------------------------------------------------

// One member of a described record: its JSON name, where the record keeps it and, for a member
// some records leave out, whether this record has it.
struct Always {
  template <class R>
  constexpr bool operator()(const R&) const {
    return true;
  }
};
template <class R, class T, class When = Always>
struct Member {
  std::string_view name;
  T R::*at;
  When when{};
};
template <class R, class T>
constexpr Member<R, T> member(std::string_view name, T R::*at) {
  return {name, at, Always{}};
}
// A member written only where `when(record)` holds.
template <class R, class T, class When>
constexpr Member<R, T, When> member_when(std::string_view name, T R::*at, When when) {
  return {name, at, when};
}

// An entry of a record's JSON that the record does not keep as it is written: `make(record)` gives
// it when the record is written.
template <class Make>
struct Computed {
  std::string_view name;
  Make make;
};
template <class Make>
constexpr Computed<Make> computed(std::string_view name, Make make) {
  return {name, make};
}

template <class R>
concept Described = requires(const R* r) { json_members(r); };

namespace described_detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
}  // namespace described_detail

template <class W, Described R>
void write_record(W& w, const R& r);

// One value of a record, by its type.
template <class W, class T>
void write_value(W& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.integer(static_cast<int64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.real(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, Json>) {
    w.value(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.text(std::string_view(v));
  } else if constexpr (described_detail::IsOptional<T>::value) {
    if (v)
      write_value(w, *v);
    else
      w.null();
  } else if constexpr (described_detail::IsVector<T>::value) {
    w.begin_array(v.size());
    for (const auto& e : v) write_value(w, e);
    w.end_array();
  } else if constexpr (std::is_enum_v<T>) {
    w.text(enum_text(texts_of(v), v));
  } else if constexpr (requires {
                         v.kind();
                         v.text();
                       }) {
    w.text(v.text());
  } else if constexpr (Described<T>) {
    write_record(w, v);
  } else {
    write_json(w, v);
  }
}

// The record's described members, in their order, inside an object the caller opened.
template <class W, Described R>
void write_members(W& w, const R& r) {
  std::apply(
      [&](const auto&... m) {
        (
            [&] {
              if constexpr (requires { m.make; }) {
                w.key(m.name);
                write_value(w, m.make(r));
              } else {
                if (!m.when(r)) return;
                w.key(m.name);
                write_value(w, r.*(m.at));
              }
            }(),
            ...);
      },
      json_members(static_cast<const R*>(nullptr)));
}

// The record as an object of its described members.
template <class W, Described R>
void write_record(W& w, const R& r) {
  w.begin_object(std::tuple_size_v<decltype(json_members(static_cast<const R*>(nullptr)))>);
  write_members(w, r);
  w.end_object();
}

// The record's JSON value.
template <Described R>
Json record_json(const R& r) {
  JsonBuilder b;
  write_record(b, r);
  return b.take();
}

}  // namespace quarnet::py
