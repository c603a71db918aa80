#pragma once
// JSON text written value by value, exactly as dumps() writes the same values on one line: for a
// long text whose values need not be held as JSON values first.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::py {

class JsonWriter {
 public:
  // Appends to `out` with the separators and escapes of `opt` (its indent must be -1). With
  // `non_finite_as_null`, NaN and the infinities are written null, as a value whose non-finite reals
  // were replaced by null before dumps().
  JsonWriter(std::string& out, const DumpOptions& opt, bool non_finite_as_null = false);

  void begin_object();
  void begin_object(std::size_t) { begin_object(); }
  void end_object();
  void begin_array();
  void begin_array(std::size_t) { begin_array(); }
  void end_array();
  // The key of the next member of the open object; its value follows.
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void integer(int64_t v);
  void real(double d);  // Python's repr
  void text(std::string_view s);
  // Any value, as dumps() writes it.
  void value(const Json& v);
  // A list of reals.
  void reals(const double* xs, std::size_t n);
  // `n` items of the same real, its text made once.
  void real_times(double d, std::size_t n);

  std::string& out() { return out_; }

 private:
  void before_value();
  void append_real(double d);

  std::string& out_;
  DumpOptions opt_;
  bool nulls_;
  // Per open list or object: whether an item was written into it yet.
  std::vector<bool> started_;
  bool after_key_ = false;
};

// The same calls building the JSON value instead of its text, for code written once for both. A
// size given to begin_object or begin_array is room reserved for that many items.
class JsonBuilder {
 public:
  void begin_object(std::size_t room = 0) {
    Json& v = open(Json::value_t::object);
    if (room) v.get_ref<Json::object_t&>().reserve(room);
  }
  void end_object() { stack_.pop_back(); }
  void begin_array(std::size_t room = 0) {
    Json& v = open(Json::value_t::array);
    if (room) v.get_ref<Json::array_t&>().reserve(room);
  }
  void end_array() { stack_.pop_back(); }
  // Members are appended in order; a key is never looked for among those already in.
  void key(std::string_view k) { key_.assign(k); }
  void null() { slot() = nullptr; }
  void boolean(bool b) { slot() = b; }
  void integer(int64_t v) { slot() = v; }
  void real(double d) { slot() = d; }
  void text(std::string_view s) { slot() = std::string(s); }
  void value(const Json& v) { slot() = v; }
  void value(Json&& v) { slot() = std::move(v); }
  void reals(const double* xs, std::size_t n) {
    Json& a = open(Json::value_t::array);
    auto& items = a.get_ref<Json::array_t&>();
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) items.emplace_back(xs[i]);
    stack_.pop_back();
  }
  void real_times(double d, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) real(d);
  }

  // The value built (once every list and object is closed).
  Json take() { return std::move(root_); }

 private:
  Json& slot() {
    if (stack_.empty()) return root_;
    Json& top = *stack_.back();
    if (top.is_object()) {
      return top.get_ref<Json::object_t&>().emplace_back(std::move(key_), nullptr).second;
    }
    return top.get_ref<Json::array_t&>().emplace_back();
  }
  Json& open(Json::value_t t) {
    Json& v = slot();
    v = Json(t);
    stack_.push_back(&v);
    return v;
  }

  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
};

}  // namespace quarnet::py
