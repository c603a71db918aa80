#pragma once
// Measures shared by the stages that replay a candidate on other series (other markets, other
// timeframes): one run's money figures and the one-line summary of an item.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::funnel {

// One run measured in money.
struct MedidaDeCorrida {
  double net = 0.0;           // sum of pnl_money, unrounded (decides "profitable")
  int64_t trades = 0;
  double dd = 0.0;            // largest fall of the running sum below its peak (from 0)
  std::optional<double> pf;   // gains / losses; none without a losing trade
  // The stored forms: net and dd rounded to 2 decimals, pf to 3, null for none.
  py::Json net_json() const;
  py::Json dd_json() const;
  py::Json pf_json() const;
};
MedidaDeCorrida medir_corrida(std::span<const backtest::Trade> trades);
// "<name>: <net rounded to 2 decimals, then written "+.0f"> (<trades>t)".
std::string linha_de_resumo(std::string_view nome, const MedidaDeCorrida& m);
// Positions of the times t with a <= t <= b (missing times never), ascending.
std::vector<std::size_t> linhas_entre(std::span<const py::TimeNs> t, py::TimeNs a, py::TimeNs b);
// The bars at `linhas` (ascending positions) of a series, every present column copied.
data::Ohlcv barras_nas_linhas(const data::OhlcvView& serie, std::span<const std::size_t> linhas);
// Items joined by " · ".
std::string juntar_resumo(const std::vector<std::string>& linhas);

}  // namespace quarnet::factory::funnel
