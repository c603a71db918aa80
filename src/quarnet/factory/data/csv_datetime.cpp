#include "quarnet/factory/data/csv_datetime.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

namespace quarnet::factory::data {

namespace {

using py::NaT;
using py::TimeNs;
using Order = DateTimeLayout::Order;
using Offset = DateTimeLayout::Offset;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  bool end() const { return i >= s.size(); }
  char peek() const { return i < s.size() ? s[i] : '\0'; }
  // Exactly `n` digits.
  bool digits(int n, int& out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char c = s[i + k];
      if (!is_digit(c)) return false;
      v = v * 10 + (c - '0');
    }
    i += n;
    out = v;
    return true;
  }
  // One or two digits.
  bool digits12(int& out) {
    if (end() || !is_digit(s[i])) return false;
    int v = s[i++] - '0';
    if (!end() && is_digit(s[i])) v = v * 10 + (s[i++] - '0');
    out = v;
    return true;
  }
  bool lit(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
};

bool is_date_sep(char c) { return c == '-' || c == '/' || c == '.'; }

// The digits after a point, one to nine of them, as nanoseconds; false for none or more than nine.
bool fraction_ns(Cursor& c, int64_t& out) {
  int n = 0;
  int64_t v = 0;
  while (!c.end() && is_digit(c.peek())) {
    if (n >= 9) return false;
    v = v * 10 + (c.s[c.i++] - '0');
    ++n;
  }
  if (n == 0) return false;
  for (int k = n; k < 9; ++k) v *= 10;
  out = v;
  return true;
}

// What a text names, before the calendar's check.
struct Fields {
  int y = 0, mo = 0, d = 0;
  int hh = 0, mi = 0, ss = 0;
  int64_t frac_ns = 0;
  int64_t offset_s = 0;
};

// The date: "YYYY<sep>M<sep>D", "YYYYMMDD", or "A<sep>B<sep>YYYY" read day first when A is over 12.
bool scan_date(Cursor& c, const DateTimeLayout* fixed, DateTimeLayout& L, Fields& f) {
  const std::string_view text = c.s;
  bool year_first;
  if (fixed) {
    year_first = fixed->order == Order::YMD || fixed->order == Order::YMD8;
  } else {
    year_first = text.size() >= 5 && is_digit(text[0]) && is_digit(text[1]) && is_digit(text[2]) &&
                 is_digit(text[3]) && (is_date_sep(text[4]) || is_digit(text[4]));
  }
  if (year_first) {
    if (!c.digits(4, f.y)) return false;
    char sep = c.peek();
    bool eight = fixed ? fixed->order == Order::YMD8 : !is_date_sep(sep);
    if (eight) {
      if (!c.digits(2, f.mo) || !c.digits(2, f.d)) return false;
      if (!c.end() && is_digit(c.peek())) return false;
      L.order = Order::YMD8;
    } else {
      if (fixed ? sep != fixed->date_sep : !is_date_sep(sep)) return false;
      ++c.i;
      if (!c.digits12(f.mo) || !c.lit(sep) || !c.digits12(f.d)) return false;
      L.order = Order::YMD;
      L.date_sep = sep;
    }
    return true;
  }
  int a = 0, b = 0;
  if (!c.digits12(a)) return false;
  char sep = c.peek();
  if (fixed ? sep != fixed->date_sep : !is_date_sep(sep)) return false;
  ++c.i;
  if (!c.digits12(b) || !c.lit(sep) || !c.digits(4, f.y)) return false;
  if (!c.end() && is_digit(c.peek())) return false;
  L.date_sep = sep;
  L.order = fixed ? fixed->order : (a > 12 ? Order::DMY : Order::MDY);
  if (L.order == Order::DMY) {
    f.d = a;
    f.mo = b;
  } else {
    f.mo = a;
    f.d = b;
  }
  return true;
}

// The offset after the time of day, with the blank before it: none, "Z", "+HH:MM" or "+HHMM".
// Without `apply_offset` it is read and checked but not counted.
bool scan_offset(Cursor& c, const DateTimeLayout* fixed, DateTimeLayout& L, Fields& f, bool apply_offset) {
  const std::string_view text = c.s;
  bool want_blank = fixed ? fixed->blank_before_offset
                          : (c.peek() == ' ' && c.i + 1 < text.size() &&
                             (text[c.i + 1] == '+' || text[c.i + 1] == '-' || text[c.i + 1] == 'Z'));
  Offset want_off = Offset::None;
  if (fixed) want_off = fixed->offset;
  if (want_blank && !c.lit(' ')) return false;
  L.blank_before_offset = want_blank;
  char oc = c.peek();
  if (!fixed) {
    if (oc == 'Z') {
      want_off = Offset::Z;
    } else if (oc == '+' || oc == '-') {
      want_off = (c.i + 3 < text.size() && text[c.i + 3] == ':') ? Offset::Colon : Offset::Plain;
    } else if (want_blank) {
      return false;
    }
  }
  switch (want_off) {
    case Offset::None:
      break;
    case Offset::Z:
      if (!c.lit('Z')) return false;
      break;
    case Offset::Colon:
    case Offset::Plain: {
      int sign = oc == '+' ? 1 : (oc == '-' ? -1 : 0);
      if (sign == 0) return false;
      ++c.i;
      int oh = 0, om = 0;
      if (!c.digits(2, oh)) return false;
      if (want_off == Offset::Colon && !c.lit(':')) return false;
      if (!c.digits(2, om)) return false;
      if (oh > 23 || om > 59) return false;
      if (apply_offset) f.offset_s = sign * (oh * 3600 + om * 60);
      break;
    }
  }
  L.offset = want_off;
  return true;
}

// The time of day after its separator (a blank or "T"): "H:M", "H:M:S" or "H:M:S.f", then the offset.
bool scan_time(Cursor& c, const DateTimeLayout* fixed, DateTimeLayout& L, Fields& f, bool apply_offset) {
  char ts = c.peek();
  if (fixed ? ts != fixed->time_sep : (ts != ' ' && ts != 'T')) return false;
  ++c.i;
  L.has_time = true;
  L.time_sep = ts;
  if (!c.digits12(f.hh) || !c.lit(':') || !c.digits12(f.mi)) return false;
  L.time_parts = 2;
  bool want_sec = fixed ? fixed->time_parts == 3 : c.peek() == ':';
  if (want_sec) {
    if (!c.lit(':') || !c.digits12(f.ss)) return false;
    L.time_parts = 3;
    bool want_frac = fixed ? fixed->fraction : c.peek() == '.';
    if (want_frac) {
      if (!c.lit('.') || !fraction_ns(c, f.frac_ns)) return false;
      L.fraction = true;
    }
  }
  return scan_offset(c, fixed, L, f, apply_offset);
}

// The instant the fields name; NaT for a date the calendar lacks, a time of day out of range or an
// instant outside the 64-bit nanoseconds.
TimeNs instant(const Fields& f) {
  if (f.mo < 1 || f.mo > 12 || f.d < 1 || f.d > 31) return NaT;
  if (f.hh > 23 || f.mi > 59 || f.ss > 59) return NaT;
  const int64_t days = py::days_from_civil(f.y, f.mo, f.d);
  if (f.d > 28) {  // 29..31 must exist in that month: the day must come back unchanged
    const py::CivilTime back = py::civil_from_ns(days * py::kNsPerDay);
    if (back.day != f.d || back.month != f.mo) return NaT;
  }
  __int128 secs = static_cast<__int128>(days) * 86400 + f.hh * 3600 + f.mi * 60 + f.ss - f.offset_s;
  __int128 ns = secs * 1'000'000'000 + f.frac_ns;
  if (ns <= static_cast<__int128>(std::numeric_limits<int64_t>::min()) ||
      ns > static_cast<__int128>(std::numeric_limits<int64_t>::max()))
    return NaT;
  return static_cast<TimeNs>(ns);
}

// Scans `text`. With `fixed` set, the text must follow that layout; otherwise the layout found is
// stored in `*found`. Returns NaT for anything unreadable.
TimeNs scan(std::string_view text, const DateTimeLayout* fixed, DateTimeLayout* found, bool apply_offset = true) {
  Cursor c{text};
  DateTimeLayout L;
  Fields f;
  if (!scan_date(c, fixed, L, f)) return NaT;
  if ((fixed ? fixed->has_time : !c.end()) && !scan_time(c, fixed, L, f, apply_offset)) return NaT;
  if (!c.end()) return NaT;
  const TimeNs t = instant(f);
  if (t != NaT && found) *found = L;
  return t;
}

}  // namespace

bool is_missing_time_text(std::string_view s) {
  return s.empty() || s == "nan" || s == "NaN" || s == "NAN" || s == "nat" || s == "NaT" || s == "NAT";
}

std::optional<DateTimeLayout> settle_layout(std::string_view text) {
  DateTimeLayout L;
  // A text that names an impossible date still settles its layout (its own row is then missing).
  // Scan with a relaxed check: the calendar check comes last in scan, so repeat the structural part.
  if (scan(text, nullptr, &L) != py::NaT) return L;
  // Structure only: re-run with every calendar field forced valid is not possible from outside, so
  // try the text with its numbers replaced by a known-good date of the same shape.
  std::string probe(text);
  // Replace digit runs by ones ("1", "01", "0001"...): keeps the shape, always a valid date/time.
  for (char& ch : probe)
    if (is_digit(ch)) ch = '1';
  if (scan(probe, nullptr, &L) == py::NaT) return std::nullopt;
  // The day-first decision depends on the real first number.
  if (L.order == Order::MDY || L.order == Order::DMY) {
    Cursor c{text};
    int a = 0;
    c.digits12(a);
    L.order = a > 12 ? Order::DMY : Order::MDY;
  }
  return L;
}

py::TimeNs parse_with_layout(std::string_view text, const DateTimeLayout& layout) {
  return scan(text, &layout, nullptr);
}

py::TimeNs parse_datetime_text(std::string_view text) {
  if (is_missing_time_text(text)) return py::NaT;
  return scan(text, nullptr, nullptr);
}

namespace {

// "H:M", "H:M:S" or "H:M:S.f" as the layout says, the whole text; -1 when it does not follow it.
int64_t time_of_day(std::string_view text, const DateTimeLayout& L) {
  Cursor c{text};
  int hh = 0, mi = 0, ss = 0;
  int64_t frac = 0;
  if (!c.digits12(hh) || !c.lit(':') || !c.digits12(mi)) return -1;
  if (L.time_parts == 3) {
    if (!c.lit(':') || !c.digits12(ss)) return -1;
    if (L.fraction && (!c.lit('.') || !fraction_ns(c, frac))) return -1;
  }
  if (!c.end() || hh > 23 || mi > 59 || ss > 59) return -1;
  return (static_cast<int64_t>(hh) * 3600 + mi * 60 + ss) * py::kNsPerSecond + frac;
}

}  // namespace

py::TimeNs parse_datetime_text_as_written(std::string_view text) {
  if (is_missing_time_text(text)) return py::NaT;
  return scan(text, nullptr, nullptr, /*apply_offset=*/false);
}

namespace {

// "HH:MM:SS" exactly (the terminal's and the program's own files); -1 when it is not that.
inline int64_t hh_mm_ss(std::string_view t) {
  if (t.size() != 8 || t[2] != ':' || t[5] != ':') return -1;
  const unsigned h1 = static_cast<unsigned>(t[0] - '0'), h2 = static_cast<unsigned>(t[1] - '0');
  const unsigned m1 = static_cast<unsigned>(t[3] - '0'), m2 = static_cast<unsigned>(t[4] - '0');
  const unsigned s1 = static_cast<unsigned>(t[6] - '0'), s2 = static_cast<unsigned>(t[7] - '0');
  if ((h1 | h2 | m1 | m2 | s1 | s2) > 9) return -1;
  const unsigned h = h1 * 10 + h2, m = m1 * 10 + m2, s = s1 * 10 + s2;
  if (h > 23 || m > 59 || s > 59) return -1;
  return static_cast<int64_t>(h * 3600 + m * 60 + s) * py::kNsPerSecond;
}

}  // namespace

py::TimeNs DateTimeColumnParser::pair(std::string_view date, std::string_view time) {
  if (state_ == State::Layout && split_) {
    if (date.size() != last_date_.size() || std::memcmp(date.data(), last_date_.data(), date.size()) != 0) {
      last_date_.assign(date);
      last_day_ = scan(date, &date_layout_, nullptr);
    }
    if (last_day_ == NaT) return NaT;
    int64_t tod = -1;
    if (layout_.time_parts == 3 && !layout_.fraction) tod = hh_mm_ss(time);
    if (tod < 0) tod = time_of_day(time, layout_);
    if (tod < 0) return NaT;
    TimeNs t;
    if (__builtin_add_overflow(last_day_, tod, &t)) return NaT;
    return t;
  }
  combined_.assign(date);
  combined_.push_back(' ');
  combined_.append(time);
  return (*this)(combined_);
}

py::TimeNs DateTimeColumnParser::operator()(std::string_view text) {
  if (is_missing_time_text(text)) return py::NaT;
  switch (state_) {
    case State::Layout:
      return scan(text, &layout_, nullptr);
    case State::General:
      return scan(text, nullptr, nullptr);
    case State::Unsettled:
      break;
  }
  if (auto L = settle_layout(text)) {
    layout_ = *L;
    state_ = State::Layout;
    split_ = L->has_time && L->time_sep == ' ' && L->offset == Offset::None;
    date_layout_ = *L;
    date_layout_.has_time = false;
    date_layout_.time_parts = 0;
    date_layout_.fraction = false;
    return scan(text, &layout_, nullptr);
  }
  state_ = State::General;
  return scan(text, nullptr, nullptr);
}

}  // namespace quarnet::factory::data
