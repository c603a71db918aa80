/*
 * Converts JSON values to integers, reals and text by Python's rules, and reads ISO dates. The
 * number conversions choose by the stored JSON type and leave text to `int_of` and `float_of`; one
 * pair answers nullopt on unreadable text, the other lets the exception reach the caller. Both
 * text forms come from one recursive writer. Date reading first finds where the date ends, then
 * parses the date, the time and the offset in turn, and `timestamp_s` turns the resulting fields
 * into seconds.
 */
#include "quarnet/py/value.hpp"

#include <cmath>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::py {

std::optional<int64_t> int_of_value(const Json& v) {
  try {
    switch (v.type()) {
      case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
      case Json::value_t::number_integer: return v.get<int64_t>();
      case Json::value_t::number_unsigned: {
        const uint64_t u = v.get<uint64_t>();
        // The limit is tested before the cast, which would otherwise turn 9223372036854775808 into
        // a negative number.
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
      }
      case Json::value_t::number_float: return int_of(v.get<double>());
      case Json::value_t::string: return int_of(v.get_ref<const std::string&>());
      default: return std::nullopt;
    }
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

std::optional<double> float_of_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer: return static_cast<double>(v.get<int64_t>());
    // A double holds every integer only up to 2^53, so larger ones may lose their last digits.
    case Json::value_t::number_unsigned: return static_cast<double>(v.get<uint64_t>());
    case Json::value_t::number_float: return v.get<double>();
    case Json::value_t::string:
      try {
        return float_of(v.get_ref<const std::string&>());
      } catch (const ValueError&) {
        return std::nullopt;
      }
    default: return std::nullopt;
  }
}

// Takes the same cases as `int_of_value`, but has no catch: what `int_of` throws for a text or a
// real goes straight to the caller.
int64_t int_or_raise(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return v.get<int64_t>();
    case Json::value_t::number_unsigned: {
      const uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) throw OverflowError("Python int too large to convert to C long");
      return static_cast<int64_t>(u);
    }
    case Json::value_t::number_float: return int_of(v.get<double>());
    case Json::value_t::string: return int_of(v.get_ref<const std::string&>());
    default:
      throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                      std::string(type_name(v)) + "'");
  }
}

double float_or_raise(const Json& v) {
  // Text is read here and not through `float_of_value`, which would swallow the ValueError and
  // leave a misleading TypeError to be thrown below. After this line an empty result can only mean
  // a type that has no number.
  if (v.is_string()) return float_of(v.get_ref<const std::string&>());
  if (const auto x = float_of_value(v)) return *x;
  throw TypeError("float() argument must be a string or a real number, not '" + std::string(type_name(v)) + "'");
}

namespace {

// `quote_text` counts only for the outermost value. Members of lists and objects are written with
// true, as Python uses repr inside containers: the text a alone gives a, but a list holding it
// gives ['a'].
void append_value(std::string& out, const Json& v, bool quote_text) {
  switch (v.type()) {
    case Json::value_t::null: out += "None"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "True" : "False"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
    case Json::value_t::number_float: append_repr(out, v.get<double>()); break;
    case Json::value_t::string:
      out += quote_text ? str_repr(v.get_ref<const std::string&>()) : v.get_ref<const std::string&>();
      break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        append_value(out, e, true);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += str_repr(it.key());
        out += ": ";
        append_value(out, it.value(), true);
      }
      out += '}';
      break;
    }
    default: out += "None"; break;
  }
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly n digits at s[i]; false when one of them is missing.
bool digits_at(std::string_view s, std::size_t i, std::size_t n, int& out) {
  // `out` is written only when all n digits were read; a failed call leaves the caller's value as
  // it was.
  if (i + n > s.size()) return false;
  int v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!digit(s[i + k])) return false;
    v = v * 10 + (s[i + k] - '0');
  }
  out = v;
  return true;
}

// Where the date part ends (the separator's position), as Python 3.11 finds it.
std::size_t date_end(std::string_view s) {
  const std::size_t len = s.size();
  // The only date of seven characters that `parse_date` accepts is YYYYWww, so the whole text is
  // passed on as the date.
  if (len == 7) return 7;
  // From here the text is indexed at 4 and 5 without a test, so the caller must have refused
  // shorter texts. The position returned can lie past the end ("2024-03-" gives 10), which the
  // caller must check as well.
  if (s[4] == '-') {
    if (s[5] == 'W') {
      if (len < 8) return std::string_view::npos;
      if (len > 8 && s[8] == '-') {
        if (len == 9) return std::string_view::npos;
        // Two digits after the '-' are an hour, not a weekday, so that '-' is the separator:
        // "2024-W10-12:30" ends its date at 8, "2024-W10-3T12:30" at 10.
        if (len > 10 && digit(s[10])) return 8;
        return 10;
      }
      return 8;
    }
    return 10;
  }
  if (s[4] == 'W') {
    std::size_t idx = 7;
    for (; idx < len; ++idx)
      if (!digit(s[idx])) break;
    if (idx < 9) return idx;
    // The separator may itself be a digit, so the choice is the one that leaves an even number of
    // digits for the time. In "2024W10351230" the digits end at 13, which is odd: the date is
    // "2024W103", the separator '5' and the time "1230".
    return idx % 2 == 0 ? 7 : 8;
  }
  return 8;
}

int64_t days_in_month(int y, int m) {
  static const int dm[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // `m` must be 1 to 12, as it indexes the table; `parse_date` tests the month before it calls
  // this.
  return m == 2 && leap ? 29 : dm[m - 1];
}

// Weekday of a date, Monday 1 .. Sunday 7.
int iso_weekday(int y, int m, int d) {
  const int64_t days = days_from_civil(y, m, d);  // 1970-01-01 was a Thursday (4)
  int64_t w = (days + 3) % 7;
  // The remainder of a negative count is negative in C++, so dates before 1970 need the shift:
  // 1969-12-28 is day -4, giving -1, then 6, and so Sunday 7.
  if (w < 0) w += 7;
  return static_cast<int>(w) + 1;
}

bool parse_date(std::string_view s, IsoDateTime& dt) {
  // s is the date part only.
  std::size_t p = 0;
  if (!digits_at(s, p, 4, dt.year)) return false;
  p = 4;
  // The first '-' fixes the form for the rest of the date: with it the later separators are
  // required, without it they are refused.
  const bool sep = p < s.size() && s[p] == '-';
  if (sep) ++p;
  if (p < s.size() && s[p] == 'W') {
    ++p;
    int week = 0, wday = 1;
    if (!digits_at(s, p, 2, week)) return false;
    p += 2;
    if (p < s.size()) {
      // `p` moves past a '-' only in the separated form; in the compact form the `&&` stops before
      // the increment and `p` already stands on the weekday digit.
      if (sep && s[p++] != '-') return false;
      if (!digits_at(s, p, 1, wday)) return false;
      ++p;
    }
    if (p != s.size()) return false;
    if (dt.year < 1 || dt.year > 9999) return false;
    const int jan1 = iso_weekday(dt.year, 1, 1);
    const bool leap = (dt.year % 4 == 0 && dt.year % 100 != 0) || dt.year % 400 == 0;
    // A year has 53 ISO weeks when it starts on a Thursday, or on a Wednesday in a leap year: 2020
    // did the latter, so 2020-W53 is accepted, while 2024 started on a Monday and has 52.
    const int weeks = (jan1 == 4 || (leap && jan1 == 3)) ? 53 : 52;
    if (week < 1 || week > weeks || wday < 1 || wday > 7) return false;
    // Monday of week 1 is the Monday on or before 4 January.
    const int64_t jan4 = days_from_civil(dt.year, 1, 4);
    const int64_t monday1 = jan4 - (iso_weekday(dt.year, 1, 4) - 1);
    // For 2024-W10-3, 4 January is a Thursday, so week 1 starts three days earlier on 1 January;
    // 63 + 2 days later is 6 March.
    const int64_t day = monday1 + 7 * (week - 1) + (wday - 1);
    const CivilTime c = civil_from_ns(day * kNsPerDay);
    if (c.year < 1 || c.year > 9999) return false;
    // The year is replaced too, because a week can cross it: 2020-W53-5 is 2021-01-01.
    dt.year = c.year, dt.month = c.month, dt.day = c.day;
    return true;
  }
  if (!digits_at(s, p, 2, dt.month)) return false;
  p += 2;
  if (sep) {
    if (p >= s.size() || s[p] != '-') return false;
    ++p;
  }
  if (!digits_at(s, p, 2, dt.day)) return false;
  p += 2;
  if (p != s.size()) return false;
  if (dt.year < 1 || dt.year > 9999 || dt.month < 1 || dt.month > 12) return false;
  return dt.day >= 1 && dt.day <= days_in_month(dt.year, dt.month);
}

// HH[:MM[:SS]] / HHMMSS with an optional fraction, over s[0, end). Returns -1 on failure, 0 when
// the text ends cleanly at `end`, 1 when something is left before `end` (or the stop character).
int parse_hms(std::string_view s, std::size_t end, int& h, int& m, int& sec, int& us) {
  // All four fields are cleared first, so parts missing from the text read as zero.
  h = m = sec = us = 0;
  int* vals[3] = {&h, &m, &sec};
  std::size_t p = 0;
  bool has_sep = true;
  auto at = [&](std::size_t i) -> char { return i < s.size() ? s[i] : '\0'; };
  bool fraction = false;
  for (int i = 0; i < 3; ++i) {
    if (!digits_at(s, p, 2, *vals[i])) return -1;
    p += 2;
    const char c = at(p);
    ++p;
    // The character after the hour decides between the forms with and without ':', and the later
    // fields must follow it: "14:3000" fails.
    if (i == 0) has_sep = c == ':';
    if (p >= end) return c != '\0' && p - 1 < s.size() ? 1 : 0;
    if (has_sep && c == ':') continue;
    if (c == '.' || c == ',') {
      fraction = true;
      break;
    }
    if (!has_sep) {
      // In the compact form the character just read is the first digit of the next field, so it is
      // given back.
      --p;
    } else {
      return -1;
    }
  }
  (void)fraction;
  const std::size_t remains = end > p ? end - p : 0;
  const std::size_t n = remains >= 6 ? 6 : remains;
  if (n == 0) return -1;
  int v = 0;
  if (!digits_at(s, p, n, v)) return -1;
  static const int scale[] = {100000, 10000, 1000, 100, 10, 1};
  // The digits are scaled by how many there are: ".5" is 5 * 100000 = 500000 microseconds, ".123"
  // is 123 * 1000 = 123000.
  us = v * scale[n - 1];
  p += n;
  while (p < s.size() && digit(s[p])) ++p;
  return p < s.size() ? 1 : 0;
}

}  // namespace

const Json& member(const Json& v, std::string_view k) {
  // Static, so that the reference returned for a missing member stays valid after the call.
  static const Json null_value;
  if (!v.is_object()) return null_value;
  const auto it = v.find(k);
  return it == v.end() ? null_value : *it;
}

std::string str_or_empty(const Json& v) { return truthy(v) ? str_of_value(v) : std::string(); }

Json json_or_null(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

std::string str_of_value(const Json& v) {
  std::string out;
  append_value(out, v, false);
  return out;
}

std::string repr_of_value(const Json& v) {
  std::string out;
  append_value(out, v, true);
  return out;
}

std::optional<IsoDateTime> fromisoformat(std::string_view text) {
  if (len(text) < 7) return std::nullopt;
  const std::size_t sep = date_end(text);
  if (sep == std::string_view::npos || sep > text.size()) return std::nullopt;
  IsoDateTime dt;
  if (!parse_date(text.substr(0, sep), dt)) return std::nullopt;
  // A date alone is midnight without an offset, from the defaults of `IsoDateTime`.
  if (sep == text.size()) return dt;
  // Skip the separator, one character whatever its length in bytes.
  std::size_t i = sep;
  decode_utf8(text, i);
  const std::string_view t = text.substr(i);
  std::size_t tz = 0;
  while (tz < t.size() && t[tz] != 'Z' && t[tz] != '+' && t[tz] != '-') ++tz;
  const int rv = parse_hms(t.substr(0, tz), tz, dt.hour, dt.minute, dt.second, dt.microsecond);
  if (rv < 0) return std::nullopt;
  if (tz == t.size()) {
    if (rv == 1) return std::nullopt;
  } else if (t[tz] == 'Z') {
    if (tz + 1 != t.size()) return std::nullopt;
    dt.has_offset = true;
    dt.offset_us = 0;
  } else {
    const int sign = t[tz] == '-' ? -1 : 1;
    const std::string_view o = t.substr(tz + 1);
    int oh = 0, om = 0, os = 0, ous = 0;
    // Nothing may follow the offset, so a leftover (1) is refused as well as a failure (-1).
    if (parse_hms(o, o.size(), oh, om, os, ous) != 0) return std::nullopt;
    dt.has_offset = true;
    // "-03:30" gives -(3 * 3600 + 30 * 60) = -12600 seconds, held as -12600000000 microseconds.
    dt.offset_us = sign * ((static_cast<int64_t>(oh) * 3600 + om * 60 + os) * 1'000'000 + ous);
    if (dt.offset_us <= -86'400'000'000LL || dt.offset_us >= 86'400'000'000LL) return std::nullopt;
  }
  // `parse_hms` takes any two digits, so the ranges are tested here; "24:00" and a leap second
  // "23:59:60" are refused.
  if (dt.hour > 23 || dt.minute > 59 || dt.second > 59) return std::nullopt;
  return dt;
}

int64_t timestamp_s(const IsoDateTime& dt) {
  const int64_t days = days_from_civil(dt.year, dt.month, dt.day);
  // The offset is east of UTC and so is subtracted: 1970-01-01 02:00+02:00 gives 0.
  const int64_t us = (days * 86400 + dt.hour * 3600 + dt.minute * 60 + dt.second) * 1'000'000 + dt.microsecond -
                     (dt.has_offset ? dt.offset_us : 0);
  // Integer division drops the fraction toward zero, so half a second before 1970 gives 0, not -1.
  return us / 1'000'000;
}

}  // namespace quarnet::py
