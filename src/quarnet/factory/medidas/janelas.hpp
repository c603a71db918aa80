#pragma once
// The date window and in-sample share of a run's price series, its span in whole days and the
// trade frequencies of a metrics record. Every place that rebuilds the bars a strategy was mined on
// cuts them with these, so all of them see the same bars.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/data/windows.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::medidas {

using factory::data::Serie;
using Tempos = std::optional<std::span<const py::TimeNs>>;

using factory::data::slice_ohlcv;

// The first max(1, min(n - 2, int(n * is_frac))) bars, sharing the source's storage; the source
// itself when it has no bars.
factory::data::OhlcvView is_slice(const factory::data::OhlcvView& ohlcv, double is_frac);

// Whole days (the day part of last - first, in array order) between the first and the last time;
// 0.0 for fewer than two times, a negative difference or a missing time.
double span_dias(const Tempos& t);
inline double span_days(const factory::data::OhlcvView& ohlcv) { return span_dias(ohlcv.time); }

// Writes trades_per_day (2 decimals) and trades_per_month (1 decimal, a month of 30.44 days) from
// n_trades (else n) when span_days > 0; leaves the record untouched otherwise.
void add_frequency(py::Json& metrics, double span_days);

// "2019-01-02 → 2024-06-28": the earliest and the latest day; the "erro.sem_timestamps" text when
// the series has no times.
std::string data_range(const factory::data::OhlcvView& ohlcv);

}  // namespace quarnet::factory::medidas
