#pragma once
// The one internal form of a time: int64 nanoseconds since 1970-01-01 (UTC, or the broker's wall
// clock for price bars), with pandas' missing-time value NaT.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace quarnet::py {

using TimeNs = int64_t;
inline constexpr TimeNs NaT = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kNsPerSecond = 1'000'000'000;
inline constexpr int64_t kNsPerMinute = 60 * kNsPerSecond;
inline constexpr int64_t kNsPerHour = 60 * kNsPerMinute;
inline constexpr int64_t kNsPerDay = 24 * kNsPerHour;

struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int64_t nanosecond = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int y, int m, int d);
CivilTime civil_from_ns(TimeNs t);
TimeNs ns_from_civil(const CivilTime& c);  // a time outside the int64 range wraps; check with parse_iso
// Monday 0 .. Sunday 6, as pandas' dayofweek.
int weekday(TimeNs t);

// ISO 8601 text ("2024-03-05", "2024-03-05 14:00", "2024-03-05T14:00:00.5+02:00", "...Z"), read as UTC
// when it has no offset (an offset is applied to reach UTC). Forms: date YYYY-MM-DD (or YYYYMMDD
// alone); then ' ', 'T' or 't' and HH, HH:MM or HH:MM:SS with 1 to 9 fraction digits; then Z, +HH,
// +HHMM or +HH:MM (or -). Blanks around are ignored. nullopt when it does not parse, names no real
// date or time, or falls outside the int64 nanosecond range (pandas' Timestamp limits).
std::optional<TimeNs> parse_iso(std::string_view text);

// "2024-03-05 14:00:00+00:00" (str() of a UTC pandas Timestamp; fractional seconds when present).
std::string format_utc_stamp(TimeNs t);
// "2024-03-05 14:00:00" (str() of a naive Timestamp).
std::string format_naive_stamp(TimeNs t);
// strftime-style formatting of the UTC civil time: %Y %m %d %H %M %S %y %j %a %b %%.
// %A %B %I %p %f (microseconds) and %z ("+0000") are understood as well; other directives are copied.
std::string strftime(TimeNs t, std::string_view fmt);
// The same for the wall clock at `utc_offset_s` from UTC (t + offset), %z written as that offset
// ("-0300"), e.g. strftime(t, "%Y-%m-%d %H:%M:%S %z", local_utc_offset_s(t)).
std::string strftime(TimeNs t, std::string_view fmt, int utc_offset_s);
// "2024-03-05"
std::string format_iso_date(TimeNs t);
// "2024-03-05 14:00" (strftime "%Y-%m-%d %H:%M", without parsing a format).
std::string format_minute(TimeNs t);
// "NaT" for NaT in every formatter.

// Current time (system clock) and the local UTC offset in seconds at time t.
TimeNs now();
int local_utc_offset_s(TimeNs t);

}  // namespace quarnet::py
