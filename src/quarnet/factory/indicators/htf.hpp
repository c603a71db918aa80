#pragma once
// Higher-timeframe bins of the indicator cache: which timeframes exist, where a bar's bin starts and
// where a bin ends. Bins are half-open [start, end) on the series' own clock.
#include <cstdint>
#include <optional>
#include <string_view>

#include "quarnet/py/time.hpp"

namespace quarnet::factory::indicators::htf {

enum class Rule : uint8_t { Fixed, Week, Month };

struct TfRule {
  std::string_view name;
  std::optional<Rule> rule;       // none: never aggregated ("M1")
  int64_t period_ns = 0;          // for Fixed rules
  std::optional<int> minutes;     // none: no fixed length ("MN1")
};

// "M1" .. "MN1"; nullptr for any other text (case counts).
const TfRule* find_rule(std::string_view timeframe);
// Minutes of a timeframe name as given (exact case), 0 for MN1 and unknown names.
int tf_minutes(std::string_view timeframe);

// Start of the bin holding t: a multiple of the period from midnight (Fixed), the Sunday 00:00 on or
// before t (Week), the 1st of t's month at 00:00 (Month).
py::TimeNs bin_start(const TfRule& r, py::TimeNs t);
// End of the bin that starts at `start`.
py::TimeNs bin_end(const TfRule& r, py::TimeNs start);

}  // namespace quarnet::factory::indicators::htf
