#pragma once
// Date-time texts of bar files. A column's layout is settled once, from its first non-missing text;
// every other text must follow that layout from its first to its last character.
//
// Accepted layouts:
//   date:  Y-M-D, Y/M/D, Y.M.D, YYYYMMDD, or A?B?YYYY with ? one of "-", "/", "." (month first, unless
//          the first number of the settling text is above 12: then day first, for the whole column);
//   time:  after " " or "T": H:M, H:M:S or H:M:S.fraction (1-9 digits), then optionally an offset
//          ("Z", +HH:MM or +HHMM, optionally after a blank). A date alone is midnight.
// A text with an offset is converted to UTC and the offset dropped; one without is taken as written.
#include <optional>
#include <string>
#include <string_view>

#include "quarnet/py/time.hpp"

namespace quarnet::factory::data {

struct DateTimeLayout {
  enum class Order : unsigned char { YMD, YMD8, MDY, DMY };
  enum class Offset : unsigned char { None, Z, Colon, Plain };
  Order order = Order::YMD;
  char date_sep = '-';      // unused for YMD8
  bool has_time = false;
  char time_sep = ' ';      // ' ' or 'T'
  unsigned char time_parts = 0;  // 2 (H:M) or 3 (H:M:S)
  bool fraction = false;
  Offset offset = Offset::None;
  bool blank_before_offset = false;
};

// The markers a date-time column treats as missing besides the empty text.
bool is_missing_time_text(std::string_view s);

// The layout of one text, or nullopt when it follows none of the accepted layouts.
std::optional<DateTimeLayout> settle_layout(std::string_view text);

// One text read by a settled layout: NaT when it does not follow the layout from first to last
// character, names an impossible date or time, or lies outside the representable years.
py::TimeNs parse_with_layout(std::string_view text, const DateTimeLayout& layout);

// One text read on its own (its layout settled from itself); NaT when unreadable.
py::TimeNs parse_datetime_text(std::string_view text);
// The same, keeping the wall-clock time as written when the text carries a UTC offset.
py::TimeNs parse_datetime_text_as_written(std::string_view text);

// Column-wise reading: feed the texts in row order; the first non-missing text settles the layout
// (or, when it cannot, every later text is read on its own).
class DateTimeColumnParser {
 public:
  py::TimeNs operator()(std::string_view text);
  // The text date + " " + time, without building it once the layout is settled (the date part of
  // consecutive rows usually repeats and is read once).
  py::TimeNs pair(std::string_view date, std::string_view time);
  // True once the first non-missing text has been seen (a layout, or none, is settled): copies made
  // from then on read every later text as this parser would.
  bool settled() const { return state_ != State::Unsettled; }

 private:
  enum class State : unsigned char { Unsettled, Layout, General };
  State state_ = State::Unsettled;
  DateTimeLayout layout_{};
  bool split_ = false;  // layout is "<date> <time>" without offset: date and time read apart
  DateTimeLayout date_layout_{};
  std::string last_date_;
  py::TimeNs last_day_ = py::NaT;
  std::string combined_;
};

}  // namespace quarnet::factory::data
