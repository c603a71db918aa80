/*
 * Defines the table of built-in funnel stages and the two stages that judge a candidate by when
 * its trades opened. One backtest over the full history is cut by entry bar into training,
 * validation and sealed slices, and each slice is reduced to the same set of measures.
 * stage_is_oos passes or fails on the first two slices, while stage_oos2 only reports the third.
 * Both take the run from corrida_cheia, which keeps the latest one in ctx.shared, so consecutive
 * stages on the same genome object don't repeat the backtest.
 */
#include "quarnet/factory/funnel/stages.hpp"

#include <cmath>
#include <limits>

#include "quarnet/factory/backtest/drawdown.hpp"
#include "quarnet/factory/backtest/ladder_groups.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/funnel/crossmarket.hpp"
#include "quarnet/factory/funnel/multitf.hpp"
#include "quarnet/factory/funnel/robustness.hpp"
#include "quarnet/factory/funnel/walkforward.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::funnel {
namespace {

// The "corrida_cheia" slot: the genome object that ran (kept alive when a shared_ptr owns it) and
// its run.
struct CorridaCheia {
  std::shared_ptr<const genome::Genome> keep;
  // The slot is keyed by address: an equal genome at another address is run again. While `keep` is
  // set, the address can't pass to a new genome and match by mistake.
  const genome::Genome* id = nullptr;
  std::shared_ptr<const backtest::BacktestRun> run;
};

}  // namespace

// Row order is the order of both builtin_stages and stage_catalogue. Each threshold name must be a
// key of Gates::to_json, because the catalogue looks it up there.
const std::vector<BuiltinStage>& builtin_stage_table() {
  static const std::vector<BuiltinStage> table = {
      {"is_oos", stage_is_oos, {"min_pf_is", "min_pf_oos", "min_trades", "min_trades_oos"}, true},
      {"oos2", stage_oos2, {}},
      {"look_ahead", stage_look_ahead, {}},
      {"pendente_legal", stage_pendente_legal, {}, false, StageOffer::Automatic},
      {"stability", stage_stability,
       {"stab_guarda_mediana_pct", "stab_guarda_p25_pct", "stab_survival_pct", "stab_vary_pct"}},
      {"mc_shuffle", stage_mc_shuffle,
       {"mc_retdd_p5_min", "mc_simulations", "mc_profitable_pct", "mc_ruin_pct", "mc_min_retdd",
        "mc_retdd_vs_orig_pct"}},
      {"mc_jitter", stage_mc_jitter,
       {"mc_hist_guarda_mediana_pct", "mc_hist_guarda_p10_pct", "mc_hist_rodadas", "mc_profitable_pct",
        "mc_ruin_pct", "mc_min_retdd", "mc_hist_retdd_vs_orig_pct"}},
      {"whatif", stage_whatif,
       {"cen_sem_melhores", "whatif_remove_pct", "whatif_guarda_pct", "cen_um_lado", "cen_um_lado_min_trades",
        "cen_por_dia", "cen_max_dia", "cen_alternados", "cen_lote_fixo", "cen_lote_fixo_valor"}},
      {"stress", stage_stress, {"stress_spread2_guarda_pct", "rob_survival_pct"}},
      {"benchmark", stage_benchmark, {"bh_min_ratio"}, true, StageOffer::OneSide},
      {"multi_tf", stage_multi_tf, {"mtf_min_profitable"}},
      {"cross_market", stage_cross_market, {"xm_require_profitable"}},
      {"walk_forward", stage_walk_forward,
       {"wf_matrix_runs", "wf_matrix_oos", "wfm_pct_profitable_runs", "wfm_max_profit_run", "wfm_min_trades_run",
        "wfm_max_dd_run"}},
  };
  return table;
}

std::vector<RegisteredStage> builtin_stages() {
  std::vector<RegisteredStage> out;
  for (const auto& s : builtin_stage_table()) out.push_back({s.name, s.fn});
  return out;
}

py::Json stage_catalogue() {
  // Values come from a default-constructed Gates, so the catalogue shows defaults and not the
  // gates of a running context.
  const py::Json defaults = Gates{}.to_json();
  py::Json out = py::Json::array();
  for (const auto& s : builtin_stage_table()) {
    py::Json params = py::Json::object();
    // The thresholds the engine counts in whole numbers: a field refuses a decimal for them.
    py::Json inteiros = py::Json::array();
    for (const auto& g : s.thresholds) {
      params[g] = defaults.at(g);
      // The test is on the stored JSON type, not the value: a real threshold holding 2.0 is not
      // listed as whole.
      if (params[g].is_number_integer()) inteiros.push_back(g);
    }
    // The offer's numeric value indexes STAGE_OFFER_TEXTS, so the enumerators and the texts must
    // stay in the same order.
    out.push_back({{"key", s.name},
                   {"lock", s.locked},
                   {"oferta", STAGE_OFFER_TEXTS[static_cast<std::size_t>(s.offer)]},
                   {"params", std::move(params)},
                   {"inteiros", std::move(inteiros)}});
  }
  return out;
}

// The reference points into the entry held by ctx.shared, so it is valid only until that entry is
// replaced or erased.
const data::OhlcvView& serie_do_contexto(const Context& ctx) {
  const auto it = ctx.shared.find("ohlcv");
  if (it == ctx.shared.end()) throw py::KeyError("funnel context without its price series ('ohlcv')");
  const auto* v = std::any_cast<data::OhlcvView>(&it->second);
  if (!v) throw py::TypeError("funnel context: 'ohlcv' is not a price series");
  return *v;
}

// ---- Measures ------------------------------------------------------------------------------------
double pf_cru(std::span<const double> rs) {
  if (rs.empty()) return 0.0;
  // Each side summed as numpy sums an array (pairwise), so the ratio agrees to the last bit.
  std::vector<double> gains, losses;
  // Zeros and NaN join neither side, so break-even trades leave the ratio unchanged.
  for (double x : rs) {
    if (x > 0) gains.push_back(x);
    else if (x < 0) losses.push_back(x);
  }
  const double gain = py::np_sum(gains);
  const double loss = -py::np_sum(losses);
  // Results 3, 1 and -2 give 4 / 2 = 2.0. With no losses the ratio is infinite if anything was
  // gained, and 0.0 if every result was zero.
  if (loss <= 0) return gain > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return gain / loss;
}

double pf_de_tela(double pf) {
  // NaN must leave here: it compares false with 99.0 and would otherwise be shown as 99.0.
  // Infinity does take that cap, which keeps the value finite for the JSON metrics.
  if (std::isnan(pf)) return pf;
  return py::round(pf < 99.0 ? pf : 99.0, 3);
}

// The entry bar alone decides the slice, even when a trade closes in a later one. With is_cut 100
// and oos_end 150, entry 99 is training, 100 is validation and 150 is sealed. Run order is kept
// inside each slice.
Fatias fatias_da_corrida(std::span<const backtest::Trade> trades, int64_t is_cut, int64_t oos_end) {
  Fatias f;
  for (const auto& t : trades) {
    if (t.entry_idx < is_cut) f.is.push_back(t);
    else if (t.entry_idx < oos_end) f.oos.push_back(t);
    else f.sealed.push_back(t);
  }
  return f;
}

py::Json Lado::to_json() const { return py::record_json(*this); }

Lado medir_lado(std::span<const backtest::Trade> trades) {
  Lado l;
  std::vector<double> r, acumulado, money;
  r.reserve(trades.size());
  acumulado.reserve(trades.size());
  money.reserve(trades.size());
  double running = 0.0;  // the R curve is a running sum; the net is the array's (pairwise) sum
  for (const auto& t : trades) {
    r.push_back(t.r);
    running += t.r;
    acumulado.push_back(running);
    money.push_back(t.pnl_money);
  }
  const double net = py::np_sum(r);
  const double dd = backtest::queda_maxima(acumulado);
  l.n = static_cast<int64_t>(trades.size());
  l.armacoes = backtest::n_armacoes(trades);
  // The profit factor is taken on money while net and drawdown are in R, so with uneven position
  // sizes the two can disagree about whether a side gained.
  l.pf = pf_cru(money);
  l.net = net;
  // A side with practically no drawdown reports its net instead of dividing by almost zero: net 6
  // with drawdown 2 gives 3.0, with drawdown 0 it gives 6.
  l.retdd = dd > 1e-09 ? net / dd : net;
  return l;
}

// The first failing check supplies the reason, so counts come before profit factors, which mean
// little on few trades. No value means the candidate passed.
std::optional<std::string> julgar_isoos(const Lado& lado_is, const Lado& lado_oos, const Gates& g) {
  // Minimums are counted in armings, so a ladder basket of several trades counts once.
  const int64_t total = lado_is.armacoes + lado_oos.armacoes;
  if (total < g.min_trades) {
    return i18n::congelar_frase("motivo.is_oos.poucos_trades", py::Json{{"total", total}, {"minimo", g.min_trades}});
  }
  if (lado_is.n == 0 || lado_oos.n == 0) return i18n::congelar_frase("motivo.is_oos.um_lado_vazio");
  if (lado_oos.armacoes < g.min_trades_oos) {
    return i18n::congelar_frase("motivo.is_oos.poucos_trades_oos",
                                py::Json{{"oos", lado_oos.armacoes}, {"minimo", g.min_trades_oos}, {"total", total}});
  }
  // The raw factor is compared and only the message is rounded: 1.2996 against a minimum of 1.3
  // fails although it is displayed as 1.3.
  if (lado_is.pf < g.min_pf_is) {
    return i18n::congelar_frase("motivo.is_oos.pf_treino",
                                py::Json{{"pf", pf_de_tela(lado_is.pf)}, {"minimo", g.min_pf_is}});
  }
  if (lado_oos.pf < g.min_pf_oos) {
    return i18n::congelar_frase("motivo.is_oos.pf_validacao",
                                py::Json{{"pf", pf_de_tela(lado_oos.pf)}, {"minimo", g.min_pf_oos}});
  }
  return std::nullopt;
}

int64_t max_consecutive_losses(std::span<const double> r) {
  int64_t best = 0, cur = 0;
  for (double x : r) {
    // A zero result counts as a loss: -1, 0, 2, -1 gives a longest run of 2.
    cur = x <= 0 ? cur + 1 : 0;  // NaN compares false: it ends a run
    if (cur > best) best = cur;
  }
  return best;
}

// Results are summed per arming first, so a ladder with losing legs but a positive total ends the
// streak.
int64_t max_consecutive_losses_por_armacao(const backtest::BacktestRun& run) {
  return max_consecutive_losses(backtest::soma_por_armacao(run.trades, "r"));
}

// ---- The full-history run -------------------------------------------------------------------------
std::shared_ptr<const backtest::BacktestRun> corrida_cheia(const genome::Genome& genome, Context& ctx) {
  // There is a single slot, and another genome overwrites it. Callers hold the run through a
  // shared_ptr, so one they already took survives the replacement.
  if (auto it = ctx.shared.find("corrida_cheia"); it != ctx.shared.end()) {
    const auto& slot = std::any_cast<const CorridaCheia&>(it->second);
    if (slot.id == &genome) return slot.run;
  }
  auto ran = std::make_shared<const backtest::BacktestRun>(
      backtest::backtest_tier2(genome, *ctx.cache_full, ctx.cfg->exec_cfg));
  ctx.shared["corrida_cheia"] = CorridaCheia{genome.weak_from_this().lock(), &genome, ran};
  return ran;
}

// Cuts are bar positions in the full history, derived from the window lengths: 1000 training and
// 300 validation bars give 1000 and 1300. This relies on the full series starting with those two
// windows, in that order.
std::pair<int64_t, int64_t> cortes_do_contexto(const Context& ctx) {
  const auto is_cut = static_cast<int64_t>(ctx.cache_is->n);
  return {is_cut, is_cut + static_cast<int64_t>(ctx.cache_oos->n)};
}

std::pair<backtest::BacktestRun, py::Json> run(const genome::Genome& genome, indicators::IndicatorCache& cache,
                                               const Context& ctx) {
  auto r = backtest::backtest_tier2(genome, cache, ctx.cfg->exec_cfg);
  // The score must be taken before the run is moved into the returned pair.
  auto score = backtest::score_tier2(r);
  return {std::move(r), std::move(score)};
}

// ---- Stages ---------------------------------------------------------------------------------------
StageResult stage_is_oos(const genome::Genome& genome, Context& ctx) {
  const auto ran = corrida_cheia(genome, ctx);
  const auto [is_cut, oos_end] = cortes_do_contexto(ctx);
  const Fatias f = fatias_da_corrida(ran->trades, is_cut, oos_end);
  const Lado li = medir_lado(f.is);
  const Lado lo = medir_lado(f.oos);
  // Covers the whole run, sealed trades included, unlike the counts below; it is reported and not
  // judged.
  const int64_t streak = max_consecutive_losses_por_armacao(*ran);

  StageResult sr;
  sr.name = "is_oos";
  auto& m = sr.metrics;
  m["trades"] = li.n + lo.n;
  m["trades_is"] = li.n;
  m["trades_oos"] = lo.n;
  m["armacoes"] = li.armacoes + lo.armacoes;
  m["armacoes_is"] = li.armacoes;
  m["armacoes_oos"] = lo.armacoes;
  m["pf_is"] = pf_de_tela(li.pf);
  m["pf_oos"] = pf_de_tela(lo.pf);
  m["net_is"] = py::round(li.net, 3);
  m["net_oos"] = py::round(lo.net, 3);
  m["retdd_is"] = py::round(li.retdd, 3);
  m["retdd_oos"] = py::round(lo.retdd, 3);
  m["max_consec_losses"] = streak;
  // The verdict gets the unrounded sides, not the metrics written above.
  const auto reason = julgar_isoos(li, lo, ctx.gates());
  sr.passed = !reason;
  sr.reason = reason.value_or("");
  return sr;
}

StageResult stage_oos2(const genome::Genome& genome, Context& ctx) {
  StageResult sr;
  sr.name = "oos2";
  sr.passed = true;
  // Without a sealed window the stage passes with no metrics and no reason.
  if (!ctx.cache_oos2) return sr;
  const auto [is_cut, oos_end] = cortes_do_contexto(ctx);
  const auto ran = corrida_cheia(genome, ctx);
  const Lado s = medir_lado(fatias_da_corrida(ran->trades, is_cut, oos_end).sealed);
  const double net = py::round(s.net, 3);
  sr.metrics["trades_oos2"] = s.n;
  sr.metrics["pf_oos2"] = pf_de_tela(s.pf);
  sr.metrics["net_oos2"] = net;
  sr.metrics["retdd_oos2"] = py::round(s.retdd, 3);
  sr.metrics["sealed_report_only"] = true;
  // The sign is read from the rounded net, so the wording agrees with the number shown: 0.0004
  // becomes 0.0 and takes the negative phrase. Neither phrase changes the pass.
  sr.reason = i18n::congelar_frase(net > 0 ? "motivo.oos2.positivo" : "motivo.oos2.negativo",
                                   py::Json{{"pf", pf_de_tela(s.pf)}, {"net", net}, {"trades", s.n}});
  return sr;
}

}  // namespace quarnet::factory::funnel
