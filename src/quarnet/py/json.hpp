#pragma once
// JSON values and Python json.dumps / json.loads text.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnet::py {

// Member order kept; integer, real and boolean kept distinct.
using Json = nlohmann::ordered_json;

struct DumpOptions {
  bool sort_keys = false;     // code-point order of the keys
  bool ensure_ascii = true;   // non-ASCII as lower-case \uXXXX (surrogate pairs above U+FFFF)
  bool compact = false;       // separators "," and ":" instead of ", " and ": "
  int indent = -1;            // -1: single line; >= 0: Python's indent (item separator "," then)
  bool allow_nan = true;      // NaN, Infinity, -Infinity tokens; false: ValueError as Python
};

// json.dumps(value, ...): reals written as Python's repr. Invalid UTF-8 in a text is written as
// U+FFFD. allow_nan false: ValueError "Out of range float values are not JSON compliant".
std::string dumps(const Json& value, const DumpOptions& opt = {});
// The same text appended to `out` (a long answer written piece by piece into one buffer). On a
// throw, `out` holds what was written before it.
void dump_into(std::string& out, const Json& value, const DumpOptions& opt = {});
// The same text handed to fn in pieces, in order, while it is written (a long text need not wait
// for its end to be sent or compressed): each piece but the last holds at least `piece` bytes
// (more where one item is longer), none is empty, and joined they are dumps(value, opt). Throws what
// dumps throws, possibly after some pieces.
void dump_in_pieces(const Json& value, const DumpOptions& opt, std::size_t piece,
                    const std::function<void(std::string&&)>& fn);
// Shorthands for the two forms used everywhere.
inline std::string dumps_compact_sorted(const Json& v) {
  return dumps(v, DumpOptions{.sort_keys = true, .ensure_ascii = true, .compact = true});
}

// json.loads(text): accepts NaN, Infinity, -Infinity; duplicate keys, last wins (keeping the first
// position, as a Python dict does); integers stay integers. Throws JSONDecodeError with Python's text
// (positions counted in code points, as Python counts them).
// Where a Python value cannot be held: an integer beyond int64 is kept as uint64 when it fits,
// otherwise as the nearest real; a lone surrogate escape ("\ud800") and invalid UTF-8 bytes in a
// text become U+FFFD. Nesting deeper than 990 levels throws ValueError (Python: RecursionError).
Json loads(std::string_view text);
// The members of the object loads(text) gives, read without building it: fn(key, value) for each
// member in the text's order, a repeated key handed again each time (the last is the one loads
// keeps). Returns false, calling nothing, when the text holds a value other than an object. Throws
// what loads() throws, possibly after some calls.
bool for_each_member(std::string_view text, const std::function<void(std::string&&, Json&&)>& fn);
// The members of the common flat object of numbers ({"key": number, ...}), read straight from the
// text: each key as it stands in the text and float() of the value loads(text) gives, in the
// text's order, a repeated key again (as for_each_member hands them). Only keys of printable ASCII
// without escapes and JSON numbers that read exactly (at most 18 digits for an integer; a real
// within the range of doubles) are taken; for anything else (another shape, NaN, Infinity, an
// error) it returns false, and the caller reads the text through for_each_member. The keys point
// into text.
bool flat_number_members(std::string_view text, std::vector<std::pair<std::string_view, double>>& out);
// json.loads(bytes): the encoding found as Python finds it (a UTF-32 or UTF-16 byte-order mark, the
// zero bytes among the first four bytes, else UTF-8; a UTF-8 byte-order mark skipped), the bytes
// decoded, then loads(). Throws ValueError for bytes that do not decode in that encoding, and
// what loads() throws.
Json loads_bytes(std::string_view bytes);

// Python's type name of the value json.loads would give: "NoneType", "dict", "list", "str", "bool",
// "int", "float".
std::string_view type_name(const Json& v);

// Python truthiness of a JSON value: null, false, 0, 0.0, "", [], {} are false; NaN is true.
bool truthy(const Json& v);

}  // namespace quarnet::py
