#pragma once
// JSON values and Python json.dumps / json.loads text.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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

// json.dumps(value, ...): reals written as Python's repr.
std::string dumps(const Json& value, const DumpOptions& opt = {});
// Shorthands for the two forms used everywhere.
inline std::string dumps_compact_sorted(const Json& v) {
  return dumps(v, DumpOptions{.sort_keys = true, .ensure_ascii = true, .compact = true});
}

// json.loads(text): accepts NaN, Infinity, -Infinity; duplicate keys, last wins (keeping the first
// position, as a Python dict does); integers stay integers. Throws JSONDecodeError with Python's text.
Json loads(std::string_view text);

// Python truthiness of a JSON value: null, false, 0, 0.0, "", [], {} are false; NaN is true.
bool truthy(const Json& v);

}  // namespace quarnet::py
