#pragma once
// Measures shared by the stages that replay a candidate on other series (other markets, other
// timeframes): the replay itself, one run's money figures, the records kept by name, the one-line
// summary of an item and the verdict of a stage that had nothing to replay on.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/genome/nodes.hpp"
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
// The candidate run bar by bar on `serie` (with `parceiro` as the second asset of a two-asset
// block) under `ex`, and measured.
MedidaDeCorrida medir_na_serie(const genome::Genome& genome, const data::OhlcvView& serie,
                               const std::optional<data::OhlcvView>& parceiro, const backtest::ExecConfig& ex);
// Records by name in the order their names were first met: a name met again keeps its later record
// in its first place.
template <class R>
void guardar_por_nome(std::vector<std::pair<std::string, R>>& registros, const std::string& nome, const R& r) {
  for (auto& [n, antigo] : registros) {
    if (n == nome) {
      antigo = r;
      return;
    }
  }
  registros.emplace_back(nome, r);
}
// "<name>: <net rounded to 2 decimals, then written "+.0f"> (<trades>t)".
std::string linha_de_resumo(std::string_view nome, const MedidaDeCorrida& m);
// Positions of the times t with a <= t <= b (missing times never), ascending.
std::vector<std::size_t> linhas_entre(std::span<const py::TimeNs> t, py::TimeNs a, py::TimeNs b);
// The bars at `linhas` (ascending positions) of a series, every present column copied.
data::Ohlcv barras_nas_linhas(const data::OhlcvView& serie, std::span<const std::size_t> linhas);
// Items joined by " · ".
std::string juntar_resumo(const std::vector<std::string>& linhas);
// Names joined by ", " (the series left out, in a reason).
std::string juntar_nomes(const std::vector<std::string>& nomes);
// `sr` passed as skipped, with the reason `chave` frozen over `valores`.
StageResult& pulada(StageResult& sr, std::string_view chave, const py::Json& valores = py::Json::object());

}  // namespace quarnet::factory::funnel
