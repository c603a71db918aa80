#pragma once
// The market-data routes: instruments and their ATR and gaps, the ladder fit, the frequency scan,
// the CSV files of the price-data folder and the CSV assets. Thin handlers over the data area,
// bound to their rows by name (manipuladores_de_dados in internos.hpp).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::app::server {

// Opening gaps of a series: |open(j+1) - close(j)| over the first n = min(open, close) bars, the
// finite ones only. {gap_med, gap_p99, gap_worst (5 decimals), gap_worst_at ("YYYY-MM-DD HH:MM" of
// the bar after the earliest largest gap; "" without a time column of at least n values),
// gap_worst_weekend (more than 1440 minutes between those two bars)}; nullopt under 3 bars or
// without any finite gap.
std::optional<py::Json> gap_stats(std::span<const double> open, std::span<const double> close,
                                  std::optional<std::span<const py::TimeNs>> time);

// Timeframe rows of the frequency scan ordered by ratio, highest first; rows without a ratio after
// them; equal keys keep their order.
void ordem_por_ratio(std::vector<py::Json>& rows);

}  // namespace quarnet::app::server
