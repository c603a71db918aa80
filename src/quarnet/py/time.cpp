/*
 * Converts between nanoseconds since 1970-01-01 UTC and calendar fields, and reads and prints such
 * times as text. CivilTime is the middle form: parse_iso fills one through a Reader and sums it
 * up, while the formatters get one from civil_from_ns and hand it to the put helpers. NaT marks a
 * missing time but is an ordinary number to the arithmetic, so the formatters test for it before
 * they convert. The clock and the local time zone come from the system, in now and
 * local_utc_offset_s.
 */
#include "quarnet/py/time.hpp"

#include <chrono>
#include <ctime>

namespace quarnet::py {

namespace {

// Rounds down where C++ division rounds towards zero: -1 by 7 gives -1, not 0. Times before 1970
// need this to land in the right second or day.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

void put2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// The sign is not counted in the width, so -5 at width 4 gives "-0005". Longer values are not cut.
void put_n(std::string& out, int64_t v, int width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (v < 0) out.push_back('-');
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

void put_date(std::string& out, const CivilTime& c) {
  put_n(out, c.year, 4);
  out.push_back('-');
  put2(out, c.month);
  out.push_back('-');
  put2(out, c.day);
}

void put_clock(std::string& out, const CivilTime& c) {
  put2(out, c.hour);
  out.push_back(':');
  put2(out, c.minute);
  out.push_back(':');
  put2(out, c.second);
}

// pandas prints microseconds when the time has them and nanoseconds only when needed.
void put_fraction(std::string& out, int64_t ns) {
  // 500000000 prints as ".500000", while 1500 is not a whole number of microseconds and prints as
  // ".000001500".
  if (ns == 0) return;
  out.push_back('.');
  if (ns % 1000 == 0)
    put_n(out, ns / 1000, 6);
  else
    put_n(out, ns, 9);
}

// The order must match weekday(), which counts from Monday as 0.
const char* const kWeekdayAbbr[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kWeekdayName[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const kMonthAbbr[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthName[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};

struct Reader {
  std::string_view s;
  std::size_t i = 0;
  bool done() const { return i >= s.size(); }
  bool peek(char c) const { return i < s.size() && s[i] == c; }
  bool digit_at(std::size_t k) const { return k < s.size() && s[k] >= '0' && s[k] <= '9'; }
  // exactly n digits
  bool num(int n, int& out) {
    int v = 0;
    for (int k = 0; k < n; ++k) {
      // On failure out keeps its old value but i may have moved, so the caller has to give up
      // rather than try another form.
      if (!digit_at(i)) return false;
      v = v * 10 + (s[i++] - '0');
    }
    out = v;
    return true;
  }
};

}  // namespace

int64_t days_from_civil(int y, int m, int d) {
  // Years are counted from March, which puts the leap day at the end, so January and February
  // belong to the year before.
  int64_t yy = static_cast<int64_t>(y) - (m <= 2 ? 1 : 0);
  const int64_t era = floor_div(yy, 400);
  const int64_t yoe = yy - era * 400;
  const int64_t mp = (m + 9) % 12;
  // mp is 0 for March, and the fraction gives the days before the month: 0, 31, 61, 92 for March
  // to June.
  const int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 2000-03-01, era is 5 and doe is 0, giving 730485 - 719468 = 11017.
  return era * 146097 + doe - 719468;
}

CivilTime civil_from_ns(TimeNs t) {
  CivilTime c;
  int64_t days = t / kNsPerDay;
  int64_t rem = t % kNsPerDay;
  if (rem < 0) {  // floor division without leaving the int64 range near its ends
    // For t = -1 the remainder becomes the last nanosecond of a day and days becomes -1, so the
    // result is 1969-12-31 23:59:59.999999999.
    rem += kNsPerDay;
    --days;
  }
  c.hour = static_cast<int>(rem / kNsPerHour);
  rem %= kNsPerHour;
  c.minute = static_cast<int>(rem / kNsPerMinute);
  rem %= kNsPerMinute;
  c.second = static_cast<int>(rem / kNsPerSecond);
  c.nanosecond = rem % kNsPerSecond;
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days so that dividing by 365 gives the year. The last term matters on the
  // final day of an era: doe 146096 gives 145999 / 365 = 399, where 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
  return c;
}

TimeNs ns_from_civil(const CivilTime& c) {
  const int64_t days = days_from_civil(c.year, c.month, c.day);
  // summed in 128 bits: the day part alone may pass the int64 range near its ends
  const __int128 ns = static_cast<__int128>(days) * kNsPerDay + static_cast<__int128>(c.hour) * kNsPerHour +
                      static_cast<__int128>(c.minute) * kNsPerMinute + static_cast<__int128>(c.second) * kNsPerSecond +
                      c.nanosecond;
  return static_cast<TimeNs>(ns);
}

int weekday(TimeNs t) {
  const int64_t days = floor_div(t, kNsPerDay);
  // Adding 3 makes Monday 0. The second step lifts a negative remainder: day -4 gives -1, then 6,
  // a Sunday.
  return static_cast<int>(((days + 3) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
}

// A stamp without an offset is read as UTC, and one with an offset is moved to UTC. After the
// date, the hour alone is enough; minutes, seconds and fraction each need the part before them.
std::optional<TimeNs> parse_iso(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  Reader r{text};
  CivilTime c;
  if (!r.num(4, c.year)) return std::nullopt;
  if (r.peek('-')) {
    ++r.i;
    if (!r.num(2, c.month) || !r.peek('-')) return std::nullopt;
    ++r.i;
    if (!r.num(2, c.day)) return std::nullopt;
  } else {
    // basic form YYYYMMDD, date only
    if (!r.num(2, c.month) || !r.num(2, c.day) || !r.done()) return std::nullopt;
  }
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > days_in_month(c.year, c.month)) return std::nullopt;
  int64_t offset_s = 0;
  if (!r.done()) {
    if (!(r.peek(' ') || r.peek('T') || r.peek('t'))) return std::nullopt;
    ++r.i;
    if (!r.num(2, c.hour) || c.hour > 23) return std::nullopt;
    if (r.peek(':')) {
      ++r.i;
      if (!r.num(2, c.minute) || c.minute > 59) return std::nullopt;
      if (r.peek(':')) {
        ++r.i;
        if (!r.num(2, c.second) || c.second > 59) return std::nullopt;
        if (r.peek('.')) {
          ++r.i;
          int n = 0;
          int64_t frac = 0;
          while (r.digit_at(r.i)) {
            if (n < 9) {
              frac = frac * 10 + (r.s[r.i] - '0');
              ++n;
            } else {
              return std::nullopt;  // more than nanosecond precision
            }
            ++r.i;
          }
          if (n == 0) return std::nullopt;
          // Scales the fraction to nine digits: ".5" leaves n = 1 and frac = 5, and eight steps
          // make it 500000000.
          for (int k = n; k < 9; ++k) frac *= 10;
          c.nanosecond = frac;
        }
      }
    }
    if (r.peek('Z')) {
      ++r.i;
    } else if (r.peek('+') || r.peek('-')) {
      const int sign = r.s[r.i] == '-' ? -1 : 1;
      ++r.i;
      int oh = 0, om = 0;
      if (!r.num(2, oh)) return std::nullopt;
      if (r.peek(':')) {
        ++r.i;
        if (!r.num(2, om)) return std::nullopt;
      } else if (r.digit_at(r.i)) {
        if (!r.num(2, om)) return std::nullopt;
      }
      if (oh > 23 || om > 59) return std::nullopt;
      // Seconds by which the written time is ahead of UTC, hence subtracted below: 12:00+05:30
      // gives 19800 and becomes 06:30.
      offset_s = sign * (oh * 3600 + om * 60);
    }
    if (!r.done()) return std::nullopt;
  }
  // inside the range of int64 nanoseconds (pandas' Timestamp limits)
  const int64_t days = days_from_civil(c.year, c.month, c.day);
  const __int128 ns = static_cast<__int128>(days) * kNsPerDay + static_cast<__int128>(c.hour) * kNsPerHour +
                      static_cast<__int128>(c.minute) * kNsPerMinute + static_cast<__int128>(c.second) * kNsPerSecond +
                      c.nanosecond - static_cast<__int128>(offset_s) * kNsPerSecond;
  // Equality is refused too, so a parsed time cannot be mistaken for NaT.
  if (ns <= static_cast<__int128>(NaT) || ns > static_cast<__int128>(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  return static_cast<TimeNs>(ns);
}

std::string format_naive_stamp(TimeNs t) {
  if (t == NaT) return "NaT";
  const CivilTime c = civil_from_ns(t);
  std::string out;
  out.reserve(32);
  put_date(out, c);
  out.push_back(' ');
  put_clock(out, c);
  put_fraction(out, c.nanosecond);
  return out;
}

std::string format_utc_stamp(TimeNs t) {
  // Tested here as well, or the suffix would be added to "NaT".
  if (t == NaT) return "NaT";
  std::string out = format_naive_stamp(t);
  out += "+00:00";
  return out;
}

std::string format_iso_date(TimeNs t) {
  if (t == NaT) return "NaT";
  std::string out;
  put_date(out, civil_from_ns(t));
  return out;
}

std::string format_minute(TimeNs t) {
  if (t == NaT) return "NaT";
  const CivilTime c = civil_from_ns(t);
  std::string out;
  out.reserve(16);
  put_date(out, c);
  out += ' ';
  put2(out, c.hour);
  out += ':';
  // Seconds are dropped, not rounded: 03:04:59 prints as 03:04.
  put2(out, c.minute);
  return out;
}

std::string strftime(TimeNs t, std::string_view fmt) { return strftime(t, fmt, 0); }

std::string strftime(TimeNs t, std::string_view fmt, int utc_offset_s) {
  if (t == NaT) return "NaT";
  // Shifted before the split into fields, so that the date, the clock and the weekday all follow
  // the offset.
  t += static_cast<int64_t>(utc_offset_s) * kNsPerSecond;
  const CivilTime c = civil_from_ns(t);
  std::string out;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%' || i + 1 == fmt.size()) {
      out.push_back(fmt[i]);
      continue;
    }
    const char f = fmt[++i];
    switch (f) {
      case 'Y': put_n(out, c.year, 4); break;
      case 'm': put2(out, c.month); break;
      case 'd': put2(out, c.day); break;
      case 'H': put2(out, c.hour); break;
      case 'I': put2(out, c.hour % 12 == 0 ? 12 : c.hour % 12); break;
      case 'p': out += c.hour < 12 ? "AM" : "PM"; break;
      case 'M': put2(out, c.minute); break;
      case 'S': put2(out, c.second); break;
      case 'f': put_n(out, c.nanosecond / 1000, 6); break;
      case 'y': put2(out, static_cast<int>(((c.year % 100) + 100) % 100)); break;
      case 'j': {
        // Counts from 1: 2024-03-01 is 31 + 29 + 1 = 61, printed as "061".
        const int64_t doy = days_from_civil(c.year, c.month, c.day) - days_from_civil(c.year, 1, 1) + 1;
        put_n(out, doy, 3);
        break;
      }
      case 'a': out += kWeekdayAbbr[weekday(t)]; break;
      case 'A': out += kWeekdayName[weekday(t)]; break;
      case 'b': out += kMonthAbbr[c.month - 1]; break;
      case 'B': out += kMonthName[c.month - 1]; break;
      case 'z': {
        // The sign is written on its own and the digits come from the absolute value, so -12600
        // gives "-0330".
        const int a = utc_offset_s < 0 ? -utc_offset_s : utc_offset_s;
        out.push_back(utc_offset_s < 0 ? '-' : '+');
        put2(out, a / 3600);
        put2(out, a / 60 % 60);
        break;
      }
      case '%': out.push_back('%'); break;
      default:
        out.push_back('%');
        out.push_back(f);
    }
  }
  return out;
}

TimeNs now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int local_utc_offset_s(TimeNs t) {
  if (t == NaT) t = now();
  // Rounding down keeps a time just before 1970 in its own second: -1 ns belongs to second -1.
  const std::time_t secs = static_cast<std::time_t>(floor_div(t, kNsPerSecond));
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return 0;
  // This is the offset in force at t, summer time included, and is positive east of Greenwich.
  return static_cast<int>(tm.tm_gmtoff);
}

}  // namespace quarnet::py
