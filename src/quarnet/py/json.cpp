// json.dumps and the writer that gives its bytes as a value is made, and the truth and type name
// of a value as Python sees them. The reading side is json_loads.cpp.
#include "quarnet/py/json.hpp"

#include "quarnet/py/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "quarnet/py/described.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/hex.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::py {

namespace {

// ---------------------------------------------------------------- dumps

void put_u(std::string& out, unsigned v) {
  out += "\\u";
  append_hex(out, v, 4);
}

// Bytes written as they are: printable ASCII other than the quote and the backslash.
constexpr auto kLiteral = [] {
  std::array<bool, 256> t{};
  // 0x7F is left out because its form depends on ensure_ascii, so it has to go through
  // dump_string. The 256 entries let an unsigned char index the table without a range check.
  for (int c = 0x20; c < 0x7F; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

void dump_string(std::string& out, std::string_view s, bool ensure_ascii) {
  // Stored JSON texts escape a quote every few bytes: room for them up front.
  out.reserve(out.size() + s.size() + s.size() / 4 + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Printable ASCII and the escaped quote and backslash gather in a small buffer, appended in
    // one piece; any other byte takes the general path below.
    char buf[512];
    std::size_t w = 0;
    // An escaped byte takes two places, so the loop runs only while two are free and neither
    // branch checks again. It stops for room at w = 511 or 512.
    while (i < s.size() && w + 2 <= sizeof(buf)) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (kLiteral[b]) {
        buf[w++] = static_cast<char>(b);
      } else if (b == '"' || b == '\\') {
        buf[w++] = '\\';
        buf[w++] = static_cast<char>(b);
      } else {
        break;
      }
      ++i;
    }
    out.append(buf, w);
    if (i >= s.size()) break;
    // Here s[i] has not been looked at yet and may be plain, so it goes back to the gathering loop
    // with an empty buffer.
    if (w + 2 > sizeof(buf)) continue;  // the buffer filled up, not a special byte
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          // DEL is escaped only under ensure_ascii; the control characters below 0x20 are escaped
          // in both modes.
          if (c < 0x20 || (ensure_ascii && c == 0x7F))
            put_u(out, c);
          else
            out.push_back(static_cast<char>(c));
      }
      continue;
    }
    const std::size_t start = i;
    const char32_t cp = decode_utf8(s, i);
    if (!ensure_ascii) {
      // decode_utf8 moves i past what it read. U+FFFD after a single byte marks an invalid byte,
      // while a real U+FFFD takes three bytes in UTF-8 and is copied like any other character.
      if (cp == 0xFFFD && i - start == 1)
        append_utf8(out, 0xFFFD);
      else
        out.append(s.substr(start, i - start));
    } else if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      put_u(out, 0xD800 | static_cast<unsigned>(v >> 10));
      put_u(out, 0xDC00 | static_cast<unsigned>(v & 0x3FF));
    } else {
      put_u(out, static_cast<unsigned>(cp));
    }
  }
  out.push_back('"');
}

// Walks a value recursively and appends its text to `out`. The options are held by reference and
// must outlive the dumper. dump_in_pieces fills the first four fields by position, so their order
// matters.
struct Dumper {
  const DumpOptions& opt;
  std::string out;
  // When set, the text written so far is handed to `sink` once it holds `piece` bytes, between two
  // items of a list or an object.
  const std::function<void(std::string&&)>* sink = nullptr;
  std::size_t piece = 0;
  bool non_finite_as_null = false;  // NaN and the infinities written null

  // Runs after each item at every depth, so a long nested list is also cut up. Text handed over is
  // gone: nothing in the dumper may look back into `out`. The extra quarter leaves room for the
  // item that passes the limit.
  void hand_over() {
    if (!sink || out.size() < piece) return;
    (*sink)(std::move(out));
    out = std::string();
    out.reserve(piece + piece / 4);
  }

  // Needs indent >= 0, since a negative one would turn into a huge count. Indent 2 at level 3
  // gives six spaces.
  void newline(int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(opt.indent) * static_cast<std::size_t>(level), ' ');
  }

  void item_sep(int level) {
    // With an indent the line break replaces the space after the comma, so `compact` then only
    // affects the key separator.
    if (opt.indent >= 0) {
      out.push_back(',');
      newline(level);
    } else {
      out += opt.compact ? "," : ", ";
    }
  }

  void real(double d) {
    if (std::isfinite(d)) {
      append_repr(out, d);
      return;
    }
    // Tested before allow_nan, so with this flag set a non-finite number never throws.
    if (non_finite_as_null) {
      out += "null";
      return;
    }
    if (!opt.allow_nan) throw ValueError("Out of range float values are not JSON compliant");
    out += std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
  }

  // `level` is the depth of v itself: its items are indented at level + 1 and its closing bracket
  // at level.
  void value(const Json& v, int level) {
    switch (v.type()) {
      case Json::value_t::null: out += "null"; break;
      case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
      case Json::value_t::number_integer: {
        char buf[32];
        // The longest 64-bit integer takes 20 characters, sign included, so the conversion cannot
        // run out of room and its error code is not read.
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
        out.append(buf, r.ptr);
        break;
      }
      case Json::value_t::number_unsigned: {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>());
        out.append(buf, r.ptr);
        break;
      }
      case Json::value_t::number_float: real(v.get<double>()); break;
      case Json::value_t::string: dump_string(out, v.get_ref<const std::string&>(), opt.ensure_ascii); break;
      case Json::value_t::array: {
        // An empty list stays "[]" even with an indent; without this case a line break would be
        // written inside it.
        if (v.empty()) {
          out += "[]";
          break;
        }
        out.push_back('[');
        if (opt.indent >= 0) newline(level + 1);
        bool first = true;
        for (const auto& e : v) {
          if (!first) item_sep(level + 1);
          first = false;
          value(e, level + 1);
          // The separator belongs to the next item, so a piece can start with one. With a piece
          // size of 1, [1, 2] goes out as "[1", ", 2" and "]".
          hand_over();
        }
        if (opt.indent >= 0) newline(level);
        out.push_back(']');
        break;
      }
      case Json::value_t::object: {
        if (v.empty()) {
          out += "{}";
          break;
        }
        out.push_back('{');
        if (opt.indent >= 0) newline(level + 1);
        const char* key_sep = opt.compact ? ":" : ": ";
        auto member = [&](const std::string& k, const Json& e, bool first) {
          if (!first) item_sep(level + 1);
          dump_string(out, k, opt.ensure_ascii);
          out += key_sep;
          value(e, level + 1);
          hand_over();
        };
        if (opt.sort_keys) {
          // Pointers into v avoid copying keys and values; they hold because v is not changed
          // during the walk.
          std::vector<std::pair<const std::string*, const Json*>> items;
          items.reserve(v.size());
          for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
          // std::string compares bytes as unsigned, which for valid UTF-8 is code-point order.
          std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
          bool first = true;
          for (const auto& [k, e] : items) {
            member(*k, *e, first);
            first = false;
          }
        } else {
          bool first = true;
          for (auto it = v.begin(); it != v.end(); ++it) {
            member(it.key(), it.value(), first);
            first = false;
          }
        }
        if (opt.indent >= 0) newline(level);
        out.push_back('}');
        break;
      }
      case Json::value_t::binary: throw TypeError("Object of type bytes is not JSON serializable");
      case Json::value_t::discarded: throw TypeError("Object of type discarded is not JSON serializable");
    }
  }
};

// fn(dumper) writing on at the end of `out`; on a throw, `out` keeps what was written before it.
template <class F>
void dump_with(std::string& out, const DumpOptions& opt, bool non_finite_as_null, F&& fn) {
  // The caller's buffer is moved in and back, so appending does not copy what it already holds.
  // Meanwhile fn must write through the dumper, not through `out`.
  Dumper w{opt, std::move(out)};
  w.non_finite_as_null = non_finite_as_null;
  try {
    fn(w);
  } catch (...) {
    out = std::move(w.out);
    throw;
  }
  out = std::move(w.out);
}

}  // namespace

std::string dumps(const Json& value, const DumpOptions& opt) {
  Dumper d{opt, {}};
  d.value(value, 0);
  // A member of a local is not moved implicitly on return; without std::move the whole text would
  // be copied.
  return std::move(d.out);
}

void dump_into(std::string& out, const Json& value, const DumpOptions& opt) {
  dump_with(out, opt, false, [&value](Dumper& d) { d.value(value, 0); });
}

void dump_in_pieces(const Json& value, const DumpOptions& opt, std::size_t piece,
                    const std::function<void(std::string&&)>& fn) {
  Dumper d{opt, {}, &fn, piece};
  d.out.reserve(piece + piece / 4);
  d.value(value, 0);
  // The closing bracket is written after the last hand_over, so it always leaves a remainder. A
  // scalar never reaches hand_over and goes out here whole.
  if (!d.out.empty()) fn(std::move(d.out));
}

JsonWriter::JsonWriter(std::string& out, const DumpOptions& opt, bool non_finite_as_null)
    : out_(out), opt_(opt), nulls_(non_finite_as_null) {
  // The writer's own separators are for a single line, so values it passes to the dumper must not
  // break lines either.
  opt_.indent = -1;
}

// Writes the comma due before a key or value. `started_` has one flag per open container, true
// once it holds something. For {"a": 1, "b": 2}, key "a" sets the flag, 1 consumes after_key_ and
// writes no comma, and key "b" finds the flag set and writes one.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // Outside any container nothing separates two values.
  if (started_.empty()) return;
  // The count picks how much of ", " is taken: 1 gives the bare comma.
  if (started_.back()) out_.append(", ", opt_.compact ? 1 : 2);
  started_.back() = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  // Pushed after before_value, which must mark the parent's flag and not the new container's.
  started_.push_back(false);
}

void JsonWriter::end_object() {
  // Needs a container still open, since popping an empty stack is undefined.
  started_.pop_back();
  out_.push_back('}');
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  started_.push_back(false);
}

void JsonWriter::end_array() {
  started_.pop_back();
  out_.push_back(']');
}

namespace {

// A text of printable ASCII without a quote or a backslash (keys, times, labels) is written as it
// stands, without the escaping pass.
void write_text(std::string& out, std::string_view s, bool ensure_ascii) {
  // Plain bytes read the same in both ensure_ascii modes, so the option matters only on the
  // dump_string path. An empty text counts as plain.
  bool plain = true;
  for (const char c : s) plain &= kLiteral[static_cast<unsigned char>(c)];
  if (!plain) {
    dump_string(out, s, ensure_ascii);
    return;
  }
  out.push_back('"');
  out.append(s);
  out.push_back('"');
}

}  // namespace

void JsonWriter::key(std::string_view k) {
  // The comma goes before the key, and after_key_ then keeps the value from adding another. Keys
  // come out in call order: sort_keys only reaches objects written through value().
  before_value();
  write_text(out_, k, opt_.ensure_ascii);
  out_.append(": ", opt_.compact ? 1 : 2);
  after_key_ = true;
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void JsonWriter::integer(int64_t v) {
  before_value();
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::real(double d) {
  before_value();
  append_real(d);
}

// Writes no separator, so that real_times can place it apart from the number. Non-finite numbers
// go through the dumper for the null, token or ValueError choice; on a throw the separator already
// written stays.
void JsonWriter::append_real(double d) {
  if (std::isfinite(d)) {
    append_repr(out_, d);
    return;
  }
  dump_with(out_, opt_, nulls_, [d](Dumper& w) { w.real(d); });
}

void JsonWriter::text(std::string_view s) {
  before_value();
  write_text(out_, s, opt_.ensure_ascii);
}

void JsonWriter::value(const Json& v) {
  // The scalars a long list of rows is made of are written here; lists, mappings and the rest by
  // the dumper.
  switch (v.type()) {
    case Json::value_t::null: null(); return;
    case Json::value_t::boolean: boolean(v.get<bool>()); return;
    case Json::value_t::number_integer: integer(v.get<int64_t>()); return;
    case Json::value_t::number_float: real(v.get<double>()); return;
    case Json::value_t::string: text(v.get_ref<const std::string&>()); return;
    default: break;
  }
  // The scalar methods above call before_value themselves, so calling it ahead of the switch would
  // write two commas. Unsigned integers also come this way, as integer() takes int64_t.
  before_value();
  dump_with(out_, opt_, nulls_, [&v](Dumper& w) { w.value(v, 0); });
}

// Formats d once and repeats the text: 0.5 three times in an empty array gives 0.5, 0.5, 0.5. It
// belongs inside an array, because after a key an n above 1 would give several values. With n = 0
// not even a separator is written.
void JsonWriter::real_times(double d, std::size_t n) {
  if (n == 0) return;
  before_value();
  // Taken after the separator, so `once` holds the number alone.
  const std::size_t at = out_.size();
  append_real(d);
  const std::string once = out_.substr(at);
  const std::string_view sep = opt_.compact ? "," : ", ";
  for (std::size_t i = 1; i < n; ++i) {
    out_ += sep;
    out_ += once;
  }
}

// With n = 0 it writes "[]" and does not read xs.
void JsonWriter::reals(const double* xs, std::size_t n) {
  begin_array();
  for (std::size_t i = 0; i < n; ++i) real(xs[i]);
  end_array();
}

bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;  // NaN != 0: true
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary: return !v.empty();
    case Json::value_t::discarded: return false;
  }
  return false;
}

// Python's names of the value types json.loads gives; any other kind of value is an "object".
constexpr std::array<std::pair<Json::value_t, std::string_view>, 8> JSON_TYPE_TEXTS{{
    {Json::value_t::null, "NoneType"},
    {Json::value_t::object, "dict"},
    {Json::value_t::array, "list"},
    {Json::value_t::string, "str"},
    {Json::value_t::boolean, "bool"},
    {Json::value_t::number_integer, "int"},
    {Json::value_t::number_unsigned, "int"},
    {Json::value_t::number_float, "float"},
}};

std::string_view type_name(const Json& v) {
  // The table has no entry for binary and discarded values, so the empty name sends them to
  // "object".
  const std::string_view name = enum_text(JSON_TYPE_TEXTS, v.type());
  return name.empty() ? "object" : name;
}

}  // namespace quarnet::py
