/*
 * Reduces a run to net, drawdown and profit factor, and holds the helpers for rerunning a genome
 * on chosen bars and wording the outcome. Row numbers from linhas_entre can feed
 * barras_nas_linhas, whose copied bars can be viewed as a series for medir_na_serie; the summary
 * functions then turn measures into text. No function keeps state between calls.
 */
#include "quarnet/factory/funnel/comparacao.hpp"

#include "quarnet/factory/backtest/drawdown.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::funnel {

// Rounding happens only on output; the fields keep full precision for further arithmetic.
py::Json MedidaDeCorrida::net_json() const { return py::round(net, 2); }
py::Json MedidaDeCorrida::dd_json() const { return py::round(dd, 2); }
py::Json MedidaDeCorrida::pf_json() const { return pf ? py::Json(py::round(*pf, 3)) : py::Json(nullptr); }

MedidaDeCorrida medir_corrida(std::span<const backtest::Trade> trades) {
  MedidaDeCorrida m;
  m.trades = static_cast<int64_t>(trades.size());
  std::vector<double> curva;
  curva.reserve(trades.size());
  double acc = 0.0, ganhos = 0.0, perdas = 0.0;
  for (const auto& t : trades) {
    acc += t.pnl_money;
    curva.push_back(acc);
    if (t.pnl_money > 0) ganhos += t.pnl_money;
    // Losses are gathered as a positive amount. Results of 10, -4, 6 and -2 give gains 16, losses
    // 6, net 10 and a factor of about 2.667.
    if (t.pnl_money < 0) perdas -= t.pnl_money;
  }
  m.net = acc;  // a plain float sum in trade order
  m.dd = backtest::queda_maxima(curva);
  // Without a loss the factor stays empty, which avoids dividing by zero and is written as null.
  if (perdas > 0) m.pf = ganhos / perdas;
  return m;
}

std::string linha_de_resumo(std::string_view nome, const MedidaDeCorrida& m) {
  return std::string(nome) + ": " + py::format_fixed_signed(py::round(m.net, 2), 0) + " (" +
         std::to_string(m.trades) + "t)";
}

std::vector<std::size_t> linhas_entre(std::span<const py::TimeNs> t, py::TimeNs a, py::TimeNs b) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Both ends are included, rows without a time are never picked, and the times need not be
    // sorted.
    if (t[i] != py::NaT && a <= t[i] && t[i] <= b) out.push_back(i);
  }
  return out;
}

// Every row number must lie inside every column present, as indexing is unchecked. Order and
// repeats in `linhas` carry over, and an absent spread or time column stays absent.
data::Ohlcv barras_nas_linhas(const data::OhlcvView& serie, std::span<const std::size_t> linhas) {
  data::Ohlcv out;
  auto cortar = [&](std::span<const double> col, std::vector<double>& dst) {
    dst.reserve(linhas.size());
    for (std::size_t i : linhas) dst.push_back(col[i]);
  };
  cortar(serie.open, out.open);
  cortar(serie.high, out.high);
  cortar(serie.low, out.low);
  cortar(serie.close, out.close);
  cortar(serie.volume, out.volume);
  if (serie.spread) cortar(*serie.spread, out.spread.emplace());
  if (serie.time) {
    out.time.emplace();
    out.time->reserve(linhas.size());
    for (std::size_t i : linhas) out.time->push_back((*serie.time)[i]);
  }
  return out;
}

std::string juntar_resumo(const std::vector<std::string>& linhas) {
  std::string out;
  for (const auto& l : linhas) {
    if (!out.empty()) out += " \u00b7 ";
    out += l;
  }
  return out;
}

std::string juntar_nomes(const std::vector<std::string>& nomes) {
  std::string out;
  for (const auto& s : nomes) out += (out.empty() ? "" : ", ") + s;
  return out;
}

MedidaDeCorrida medir_na_serie(const genome::Genome& genome, const data::OhlcvView& serie,
                               const std::optional<data::OhlcvView>& parceiro, const backtest::ExecConfig& ex) {
  // The cache is built on this series alone, so a cut series is not served values cached for a
  // longer one.
  indicators::IndicatorCache cache(serie, parceiro);
  const auto run = backtest::backtest_tier2(genome, cache, ex);
  return medir_corrida(run.trades);
}

// Returns the caller's own object, so a stage can fill in the skip and return it in one statement;
// metrics already set remain.
StageResult& pulada(StageResult& sr, std::string_view chave, const py::Json& valores) {
  sr.passed = true;
  sr.skipped = true;
  sr.reason = i18n::congelar_frase(chave, valores);
  return sr;
}

}  // namespace quarnet::factory::funnel
