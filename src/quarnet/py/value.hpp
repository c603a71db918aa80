#pragma once
// Python's lenient readings of a JSON value (what int(v), float(v), str(v), repr(v) give for the
// value json.loads produced) and datetime.fromisoformat. Where Python raises, the readings answer
// nullopt, so callers pick their own empty result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarnet/py/json.hpp"

namespace quarnet::py {

// int(v): booleans 1 and 0, integers unchanged, reals truncated toward zero, texts as int(text)
// (sign, blanks around, single underscores; "2.5" and "60.0" refused). nullopt for null, lists,
// objects, NaN, infinities, unreadable texts and anything beyond int64.
std::optional<int64_t> int_of_value(const Json& v);
// float(v): booleans 1.0 and 0.0, numbers by value, texts as float(text) (" 1e3 ", "inf", "nan").
// nullopt for null, lists, objects and unreadable texts.
std::optional<double> float_of_value(const Json& v);
// int(v) and float(v) raising as Python does: TypeError for null, lists and objects ("int()
// argument must be a string, a bytes-like object or a real number, not 'NoneType'", "float()
// argument must be a string or a real number, not 'list'"), ValueError for unreadable texts and
// NaN, OverflowError for infinities and integers beyond int64.
int64_t int_or_raise(const Json& v);
double float_or_raise(const Json& v);
// str(v): "None", "True"/"False", integer digits, repr of a real, a text unchanged, and lists and
// objects as Python writes them ("[1, 'a', None]", "{'k': 2.0}").
std::string str_of_value(const Json& v);
// repr(v): as str_of_value, but a text is quoted as Python quotes it ("'abc'").
std::string repr_of_value(const Json& v);

// v[k] when v is an object holding k, else null: the reading of a stored dictionary's member that
// treats a mistyped container as empty. The reference lives as long as v.
const Json& member(const Json& v, std::string_view k);
// str(v) for a value that is not empty (not null, false, 0, "", [] or {}), else "".
std::string str_or_empty(const Json& v);
// The offset or count as a JSON integer, null when absent.
Json json_or_null(const std::optional<int64_t>& v);

// datetime.fromisoformat (Python 3.11) of a text: dates YYYY-MM-DD, YYYYMMDD, YYYY-Www[-d] and
// YYYYWww[d]; then any one character and a time HH[:MM[:SS]] or HHMM[SS], a fraction after '.' or
// ',' (digits beyond six dropped); then Z or +/-HH[:MM[:SS[.ffffff]]] (compact too). No blanks
// around. nullopt where Python raises (a field out of range included).
struct IsoDateTime {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0, microsecond = 0;
  bool has_offset = false;
  int64_t offset_us = 0;  // east of UTC, microseconds (|offset| < 24 h)
};
std::optional<IsoDateTime> fromisoformat(std::string_view text);
// int(dt.timestamp()) with a value without offset taken as UTC: whole seconds since 1970-01-01
// UTC, truncated toward zero.
int64_t timestamp_s(const IsoDateTime& dt);

}  // namespace quarnet::py
