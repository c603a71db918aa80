// The two Monte Carlo stages and their common verdict: mc_shuffle deals the candidate's per-arming
// results out again in random orders; mc_jitter re-runs the candidate on noisy copies of its prices.
#include <algorithm>
#include <cmath>

#include "quarnet/factory/backtest/ladder_groups.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/funnel/robustness.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/factory/indicators/buffers.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::funnel {

namespace gn = genome;
namespace buffers = indicators::buffers;

void MedidasMc::reserve(std::size_t n) {
  somas.reserve(n);
  dds.reserve(n);
  retdds.reserve(n);
}

void MedidasMc::medir(std::span<const double> pnl, double initial_equity) {
  const double soma = py::np_sum(pnl);
  const double dd = equity_dd_pct(pnl, initial_equity);
  // ret_dd's own formula, with the drawdown already at hand.
  double retdd = 0.0;
  if (!pnl.empty()) {
    const double ret = 100.0 * soma / initial_equity;
    retdd = dd > 1e-9 ? ret / dd : ret;
  }
  somas.push_back(soma);
  dds.push_back(dd);
  retdds.push_back(retdd);
}

namespace {

StageResult poucos_trades(std::string_view name, std::size_t n) {
  StageResult sr;
  sr.name = std::string(name);
  sr.passed = false;
  sr.metrics = py::Json{{"trades", static_cast<int64_t>(n)}};
  sr.reason = i18n::congelar_frase("motivo.mc.poucos_trades", py::Json{{"trades", static_cast<int64_t>(n)}});
  return sr;
}

std::string chave(std::string_view title, std::string_view caso) {
  return "motivo." + std::string(title) + "." + std::string(caso);
}

}  // namespace

StageResult mc_gate(std::string_view name, std::string_view title, std::span<const double> pnl,
                    const MedidasMc& sims, Context& ctx, std::optional<double> retdd_vs_orig_pct) {
  const Gates& g = ctx.gates();
  const double eq0 = ctx.cfg->initial_equity;
  const auto n = static_cast<double>(sims.size());
  // A NaN total is not above zero, so it never counts as profitable.
  const auto lucrativas = std::count_if(sims.somas.begin(), sims.somas.end(), [](double x) { return x > 0; });
  const double prof = 100.0 * static_cast<double>(lucrativas) / n;
  const auto arruinadas =
      std::count_if(sims.dds.begin(), sims.dds.end(), [](double x) { return x > MC_RUINA_DD_PCT; });
  const double ruin = 100.0 * static_cast<double>(arruinadas) / n;
  const double med = py::np_median(sims.retdds);
  const double base = ret_dd(pnl, eq0);
  const double p5 = py::np_percentile(sims.retdds, 5);
  const double dd95 = py::np_percentile(sims.dds, 95);

  StageResult sr;
  sr.name = std::string(name);
  sr.metrics = py::Json{{"profitable_pct", py::round(prof, 1)},  {"ruin_pct", py::round(ruin, 1)},
                        {"retdd_median", py::round(med, 3)},    {"baseline_retdd", py::round(base, 3)},
                        {"retdd_p5", py::round(p5, 3)},          {"dd_p95_pct", py::round(dd95, 2)},
                        {"simulations", static_cast<int64_t>(sims.size())}};
  sr.passed = false;
  // Every comparison is strict, and one that meets NaN is false: a NaN measure fails no test.
  if (prof < g.mc_profitable_pct) {
    sr.reason = i18n::congelar_frase(chave(title, "poucas_lucrativas"),
                                     py::Json{{"pct", py::round0(prof)}, {"minimo", py::round0(g.mc_profitable_pct)}});
    return sr;
  }
  if (ruin > g.mc_ruin_pct) {
    sr.reason = i18n::congelar_frase(chave(title, "ruina"),
                                     py::Json{{"pct", py::round0(ruin)}, {"maximo", py::round0(g.mc_ruin_pct)}});
    return sr;
  }
  if (med < g.mc_min_retdd) {
    sr.reason = i18n::congelar_frase(chave(title, "retdd_baixo"),
                                     py::Json{{"retdd", py::round(med, 2)}, {"minimo", g.mc_min_retdd}});
    return sr;
  }
  const double vs_orig = retdd_vs_orig_pct ? *retdd_vs_orig_pct : g.mc_retdd_vs_orig_pct;
  if (vs_orig > 0 && base > 0 && med < base * vs_orig / 100.0) {
    sr.reason = i18n::congelar_frase(
        chave(title, "retdd_vs_original"),
        py::Json{{"retdd", py::round(med, 2)}, {"pct", py::round0(vs_orig)}, {"original", py::round(base, 2)}});
    return sr;
  }
  sr.passed = true;
  return sr;
}

StageResult mc_gate(std::string_view name, std::string_view title, std::span<const double> pnl,
                    std::span<const std::vector<double>> sims, Context& ctx, std::optional<double> retdd_vs_orig_pct) {
  MedidasMc m;
  m.reserve(sims.size());
  for (const auto& s : sims) m.medir(s, ctx.cfg->initial_equity);
  return mc_gate(name, title, pnl, m, ctx, retdd_vs_orig_pct);
}

MedidasMc simulacoes_embaralhadas(std::span<const double> pnl, py::Generator& rng, std::size_t n_sims,
                                  double initial_equity, const std::stop_token& stop) {
  MedidasMc m;
  m.reserve(n_sims);
  // Each simulation is a permutation of the baseline: a fresh copy shuffled, as numpy's
  // permutation does, here into the one buffer.
  std::vector<double> buf(pnl.size());
  for (std::size_t k = 0; k < n_sims; ++k) {
    if (k % 64 == 0 && stop.stop_requested()) throw EtapaParada();
    std::copy(pnl.begin(), pnl.end(), buf.begin());
    rng.shuffle(std::span<double>(buf));
    m.medir(buf, initial_equity);
  }
  return m;
}

StageResult stage_mc_shuffle(const gn::Genome& genome, Context& ctx) {
  const auto pnl = trade_pnl(genome, ctx);
  if (pnl.size() < MC_MIN_ARMACOES) return poucos_trades("mc_shuffle", pnl.size());
  auto rng = rng_da_ea(genome, ctx, "mc_shuffle");
  const Gates& g = ctx.gates();
  // Fewer than one simulation leaves nothing to judge: one is made, as mc_jitter does for its runs.
  const auto n_sims = static_cast<std::size_t>(std::max<int64_t>(1, g.mc_simulations));
  const MedidasMc m = simulacoes_embaralhadas(pnl, rng, n_sims, ctx.cfg->initial_equity, ctx.cfg->stop);
  StageResult sr = mc_gate("mc_shuffle", "mc_shuffle", pnl, m, ctx);
  const double minimo = g.mc_retdd_p5_min;
  if (sr.passed && minimo > 0) {
    const double p5 = sr.metrics["retdd_p5"].get<double>();  // as stored: already rounded
    if (p5 < minimo) {
      sr.passed = false;
      sr.reason = i18n::congelar_frase("motivo.mc_shuffle.retdd_p5", py::Json{{"retdd", p5}, {"minimo", minimo}});
    }
  }
  return sr;
}

HistoricoRuidoso::HistoricoRuidoso(const data::OhlcvView& ohlcv) : ohlcv_(ohlcv) {
  // ATR of bar i: mean of the true ranges of the last min(i + 1, 14) bars (running sums); bar 0's
  // previous close is its own close. Bar i > 0 is moved by the ATR of bar i - 1, bar 0 by its own.
  const std::size_t n = ohlcv.close.size();
  const auto h = ohlcv.high, lo = ohlcv.low, c = ohlcv.close;
  atr_usado_ = buffers::take(n);
  buffers::Scratch soma(n);
  double acc = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double c_ant = i == 0 ? c[0] : c[i - 1];
    const double tr = std::max({h[i] - lo[i], std::fabs(h[i] - c_ant), std::fabs(lo[i] - c_ant)});
    acc += tr;
    soma[i] = acc;
  }
  double anterior = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double janela = static_cast<double>(std::min<std::size_t>(i + 1, 14));
    const double atr = (soma[i] - (i >= 14 ? soma[i - 14] : 0.0)) / janela;
    atr_usado_[i] = i == 0 ? atr : anterior;
    anterior = atr;
  }
}

HistoricoRuidoso::~HistoricoRuidoso() { buffers::give_back(std::move(atr_usado_)); }

namespace {

// np.maximum / np.minimum over the four columns, in place: NaN wins (tested without branches).
void refazer_extremos(std::span<const double> o, std::span<double> h, std::span<double> l, std::span<const double> c) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < c.size(); ++i) {
    const double oo = o[i], hh = h[i], ll = l[i], cc = c[i];
    const bool nan = (oo != oo) | (hh != hh) | (ll != ll) | (cc != cc);
    const double hi = std::max(std::max(oo, hh), std::max(ll, cc));
    const double lo = std::min(std::min(oo, hh), std::min(ll, cc));
    h[i] = nan ? kNan : hi;
    l[i] = nan ? kNan : lo;
  }
}

}  // namespace

void HistoricoRuidoso::gerar(py::Generator& rng, double barras_pct, double atr_pct, std::span<double> open,
                             std::span<double> high, std::span<double> low, std::span<double> close) {
  const std::size_t n = ohlcv_.close.size();
  const double p = barras_pct / 100.0;
  const double f = atr_pct / 100.0;
  const double baixo = -f, faixa = f - baixo;  // uniform(-f, f): low + (high - low) * random()
  const std::span<const double> x[4] = {ohlcv_.open, ohlcv_.high, ohlcv_.low, ohlcv_.close};
  const std::span<double> novo[4] = {open, high, low, close};
  if (rng.trace || !std::isfinite(faixa) || faixa < 0) {
    // Draw by draw (traced, or stopped by uniform's own error after the first column's chances).
    chance_.resize(n);
    desvio_.resize(n);
    for (int k = 0; k < 4; ++k) {
      rng.random_fill(chance_);
      rng.uniform_fill(desvio_, baixo, f);
      for (std::size_t i = 0; i < n; ++i) {
        const double d = desvio_[i] * atr_usado_[i];
        novo[k][i] = chance_[i] < p ? x[k][i] + d : x[k][i];
      }
    }
  } else {
    // Column k's chances are draws [2kn, 2kn + n) and its offsets [2kn + n, 2kn + 2n). The four
    // columns' chances are read side by side (four chains of steps that do not wait for each
    // other), each column's moved bars listed; then only the offsets of those bars are read.
    const py::Generator::Ahead ahead(rng);
    // random() = k / 2^53 is below p exactly when k is below ceil(p 2^53) (a NaN p moves nothing).
    constexpr double kDois53 = 9007199254740992.0;
    const uint64_t limite = !(p > 0) ? 0 : p >= 1 ? uint64_t{1} << 53 : static_cast<uint64_t>(std::ceil(p * kDois53));
    movidas_.resize(4 * n);
    py::Generator::Ahead::Cursor chances[4];
    uint32_t* lista[4];
    std::size_t quantas[4] = {0, 0, 0, 0};
    for (std::size_t k = 0; k < 4; ++k) {
      chances[k] = ahead.at(2 * k * n);
      lista[k] = movidas_.data() + k * n;
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < 4; ++k) {
        novo[k][i] = x[k][i];
        lista[k][quantas[k]] = static_cast<uint32_t>(i);
        quantas[k] += ahead.read_bits(chances[k]) < limite ? 1 : 0;
      }
    }
    for (std::size_t k = 0; k < 4; ++k) {
      const uint64_t inicio = 2 * k * n + n;
      auto desvios = ahead.at(inicio);
      for (std::size_t j = 0; j < quantas[k]; ++j) {
        const std::size_t i = lista[k][j];
        const double desvio = baixo + faixa * ahead.read_at(desvios, inicio + i);
        const double d = desvio * atr_usado_[i];
        novo[k][i] = x[k][i] + d;
      }
    }
    rng.skip(8 * n);
  }
  refazer_extremos(open, high, low, close);
}

void HistoricoRuidoso::gerar(py::Generator& rng, double barras_pct, double atr_pct, data::Ohlcv& out) {
  const std::size_t n = ohlcv_.close.size();
  out.open.resize(n);
  out.high.resize(n);
  out.low.resize(n);
  out.close.resize(n);
  gerar(rng, barras_pct, atr_pct, out.open, out.high, out.low, out.close);
  if (out.volume.size() != n) {
    out.volume.assign(ohlcv_.volume.begin(), ohlcv_.volume.end());
    if (ohlcv_.spread) out.spread.emplace(ohlcv_.spread->begin(), ohlcv_.spread->end());
    if (ohlcv_.time) out.time.emplace(ohlcv_.time->begin(), ohlcv_.time->end());
  }
}

data::Ohlcv historico_com_ruido(const data::OhlcvView& ohlcv, py::Generator& rng, double barras_pct, double atr_pct) {
  data::Ohlcv out;
  HistoricoRuidoso(ohlcv).gerar(rng, barras_pct, atr_pct, out);
  return out;
}

StageResult stage_mc_jitter(const gn::Genome& genome, Context& ctx) {
  const Gates& g = ctx.gates();
  const auto pnl = trade_pnl(genome, ctx);
  if (pnl.size() < MC_MIN_ARMACOES) return poucos_trades("mc_jitter", pnl.size());
  const double base_net = py::np_sum(pnl);
  const auto& ohlcv = serie_do_contexto(ctx);
  auto rng = rng_da_ea(genome, ctx, "mc_jitter");
  const auto rodadas = static_cast<std::size_t>(std::max<int64_t>(1, g.mc_hist_rodadas));
  std::optional<data::OhlcvView> peer;
  if (ctx.cfg->peer_ohlcv) peer = ctx.cfg->peer_ohlcv->view();

  MedidasMc m;
  m.reserve(rodadas);
  HistoricoRuidoso ruido(ohlcv);
  // The copies' prices in pooled buffers; volume, spread and times are the series' own.
  const std::size_t n = ohlcv.size();
  buffers::Scratch o(n), h(n), l(n), c(n);
  data::OhlcvView dado = ohlcv;
  dado.open = {o.data(), n};
  dado.high = {h.data(), n};
  dado.low = {l.data(), n};
  dado.close = {c.data(), n};
  for (std::size_t k = 0; k < rodadas; ++k) {
    ctx.conferir_parada();
    // Every run starts again from the real prices; the runs share the one generator. Each run's
    // copy is written over the last one, whose cache has ended with its run.
    ruido.gerar(rng, g.mc_hist_barras_pct, g.mc_hist_atr_pct, {o.data(), n}, {h.data(), n}, {l.data(), n},
                {c.data(), n});
    indicators::IndicatorCache cache(dado, peer);
    const auto run = backtest::backtest_tier2(genome, cache, ctx.cfg->exec_cfg);
    m.medir(backtest::soma_por_armacao(run.trades, "pnl_money"), ctx.cfg->initial_equity);
  }
  StageResult sr = mc_gate("mc_jitter", "mc_hist", pnl, m, ctx, g.mc_hist_retdd_vs_orig_pct);
  const Guardas gd = guardas(m.somas, base_net);
  auto& met = sr.metrics;
  met["modelo"] = "historico";
  met["barras_pct"] = g.mc_hist_barras_pct;
  met["atr_pct"] = g.mc_hist_atr_pct;
  met["base_net"] = py::round(base_net, 2);
  for (auto it = gd.metrics.begin(); it != gd.metrics.end(); ++it) met[it.key()] = it.value();
  if (!sr.passed) return sr;

  const GuardaAtiva ativas[] = {{"mediana", g.mc_hist_guarda_mediana_pct}, {"p10", g.mc_hist_guarda_p10_pct}};
  reprova_nas_guardas(sr, gd, ativas, "motivo.mc_hist.guarda_", base_net);
  return sr;
}

}  // namespace quarnet::factory::funnel
