/*
 * Measures how a candidate's result holds up when its genome is perturbed, and turns audits into
 * stage verdicts. stage_stability shows the full path: it seeds a generator, backtests the
 * unchanged genome, backtests perturbed copies, expresses their nets as percentages of the base
 * through guardas, then applies the gates. Seeds come from the genome, the data, the stage name
 * and the configured seed, not from the order in which candidates run. The order of random draws
 * is therefore part of the behaviour: moving one changes the results that follow. Hour ranges sit
 * in a process-wide cache under a mutex, and the data fingerprint sits in the Context.
 */
#include "quarnet/factory/funnel/robustness.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "quarnet/factory/backtest/drawdown.hpp"
#include "quarnet/factory/backtest/ladder_groups.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/funnel/audits.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::funnel {

namespace gn = genome;

// ---- Tables ---------------------------------------------------------------------------------------
double Stress::mod(std::string_view key, double absent) const {
  // Only the first n_mods slots are searched, and the first matching key wins.
  for (int i = 0; i < n_mods; ++i) {
    if (mods[static_cast<std::size_t>(i)].key == key) return mods[static_cast<std::size_t>(i)].value;
  }
  return absent;
}

py::Json Stress::modifiers() const {
  py::Json j = py::Json::object();
  for (int i = 0; i < n_mods; ++i) j[std::string(mods[static_cast<std::size_t>(i)].key)] = mods[static_cast<std::size_t>(i)].value;
  return j;
}

// ---- Money measures -------------------------------------------------------------------------------
double equity_dd_pct(std::span<const double> pnl, double initial_equity) {
  // One pass, nothing allocated: equity = start + cumulative sum (in order, as a running sum is
  // taken), peak = the running maximum of equity (NaN sticks, as an accumulated maximum does) but
  // never below the start, worst = the largest fall in per cent of the peak (NaN wins).
  if (pnl.empty()) return 0.0;
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  double running = 0.0, peak = 0.0, worst = 0.0;
  // With a start of 1000 and results +100, -220, +50, equity runs 1100, 880, 930. The peak stays
  // at 1100, so the worst fall is 220 / 1100, or 20 per cent.
  for (std::size_t i = 0; i < pnl.size(); ++i) {
    running += pnl[i];
    const double equity = initial_equity + running;
    if (i == 0) {
      peak = equity;
    } else if (std::isnan(peak) || std::isnan(equity)) {
      peak = kNan;
    } else if (equity > peak) {
      peak = equity;
    }
    // Raising the peak to the starting equity makes an opening loss count: a first result of -100
    // on 1000 is a 10 per cent fall, although equity has had no higher point.
    const double p = std::isnan(peak) ? kNan : std::max(peak, initial_equity);
    // The floor of 1e-9 keeps the division defined when the peak is zero or negative.
    const double dd = 100.0 * (p - equity) / std::max(p, 1e-9);
    if (i == 0 || dd > worst || std::isnan(dd)) worst = dd;
    if (std::isnan(worst)) break;
  }
  return worst;
}

double ret_dd(std::span<const double> pnl, double initial_equity) {
  const double dd = equity_dd_pct(pnl, initial_equity);
  const double ret = 100.0 * py::np_sum(pnl) / initial_equity;
  // Without a measurable drawdown the return itself stands in for the ratio, so a single gain of
  // 50 on 1000 gives 5. Results of +100, -220, +50 give -7 / 20 = -0.35.
  return dd > 1e-9 ? ret / dd : ret;
}

std::vector<double> trade_pnl(const gn::Genome& genome, Context& ctx) {
  // Runs on the whole-history cache, so the base result covers the full series and can be compared
  // with stability variants, which are run over the same bars.
  const auto ran = backtest::backtest_tier2(genome, *ctx.cache_full, ctx.cfg->exec_cfg);
  return backtest::soma_por_armacao(ran.trades, "pnl_money");
}

// ---- Per-strategy generator -----------------------------------------------------------------------
std::string impressao_do_dado(Context& ctx) {
  if (auto it = ctx.shared.find("impressao_do_dado"); it != ctx.shared.end()) {
    // The pointer form of any_cast yields nullptr for another stored type, and the text is then
    // computed afresh instead of throwing.
    if (const auto* s = std::any_cast<std::string>(&it->second)) return *s;
  }
  const auto& c = *ctx.cache_full;
  std::string primeiro, ultimo;
  if (c.t && !c.t->empty()) {
    primeiro = py::format_utc_stamp(c.t->front());
    ultimo = py::format_utc_stamp(c.t->back());
  }
  // Without times the two stamps stay empty but their separators remain: a count of 3 and a sum of
  // 6 give "3|||6.000000". This text feeds the seed, so changing its format changes the random
  // draws.
  std::string out = std::to_string(c.n) + "|" + primeiro + "|" + ultimo + "|" + py::format_fixed(py::np_nansum(c.c), 6);
  ctx.shared["impressao_do_dado"] = out;
  return out;
}

std::string chave_da_semente(const gn::Genome& genome, Context& ctx, std::string_view etapa) {
  // Sorted keys make the text independent of the order in which the genome's fields were written,
  // so equal content gives an equal seed.
  std::string chave = py::dumps(gn::to_dict(genome), py::DumpOptions{.sort_keys = true, .ensure_ascii = true});
  chave += "|";
  chave += impressao_do_dado(ctx);
  chave += "|";
  chave += etapa;
  chave += "|";
  chave += std::to_string(ctx.cfg->seed);
  return chave;
}

uint64_t semente_de(std::string_view chave) {
  unsigned char dig[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(chave.data()), chave.size(), dig);
  uint64_t seed = 0;
  // Takes the first eight digest bytes with dig[0] lowest, whatever the machine's byte order.
  // Bytes 1, 2 and then six zeros would give 1 + 2 * 256 = 513.
  for (int i = 7; i >= 0; --i) seed = (seed << 8) | dig[i];
  return seed;
}

py::Generator rng_da_ea(const gn::Genome& genome, Context& ctx, std::string_view etapa) {
  // The stage name gives each stage its own sequence without touching ctx.rng. Gates are not in
  // the key, so a second stability instance with other thresholds starts from the same sequence.
  return py::Generator(semente_de(chave_da_semente(genome, ctx, etapa)));
}

// ---- Guards ---------------------------------------------------------------------------------------
std::optional<double> Guardas::cru(std::string_view nome) const {
  // These are the unrounded values; the metrics hold rounded ones. An unknown name gives no value,
  // which regua treats as a failure when its minimum is active.
  if (nome == "mediana") return mediana;
  if (nome == "p25") return p25;
  if (nome == "p10") return p10;
  return std::nullopt;
}

Guardas guardas(std::span<const double> nets, double base_net) {
  Guardas g;
  auto& m = g.metrics;
  // Written as a negation so that NaN is caught along with zero and negative bases, for which a
  // percentage of the base has no use. The keys are still written, as null, so the metrics keep
  // the same shape.
  if (nets.empty() || !(base_net > 0)) {
    for (const char* k : {"guarda_pcts", "guarda_mediana_pct", "guarda_p25_pct", "guarda_p10_pct", "guarda_min_pct"}) {
      m[k] = nullptr;
    }
    return g;
  }
  std::vector<double> r(nets.size());
  // With a base of 200, nets of 50, 150 and 250 become 25, 75 and 125 per cent, so the median is
  // 75 and the minimum 25.
  for (std::size_t i = 0; i < nets.size(); ++i) r[i] = 100.0 * nets[i] / base_net;
  g.mediana = py::np_median(r);
  g.p25 = py::np_percentile(r, 25);
  g.p10 = py::np_percentile(r, 10);
  std::vector<double> sorted = r;
  std::stable_sort(sorted.begin(), sorted.end());
  py::Json pcts = py::Json::array();
  for (double x : sorted) pcts.push_back(py::round(x, 1));
  m["guarda_pcts"] = std::move(pcts);
  m["guarda_mediana_pct"] = py::round(*g.mediana, 1);
  m["guarda_p25_pct"] = py::round(*g.p25, 1);
  m["guarda_p10_pct"] = py::round(*g.p10, 1);
  m["guarda_min_pct"] = py::round(*std::min_element(r.begin(), r.end()), 1);
  return g;
}

bool regua(std::optional<double> valor, double minimo) {
  // A minimum of zero or less turns the guard off, even for a missing value. With a minimum of 60,
  // 59.9 fails and 60 passes.
  if (!(minimo > 0)) return false;
  return !valor || *valor < minimo;
}

bool reprova_nas_guardas(StageResult& sr, const Guardas& gd, std::span<const GuardaAtiva> ativas,
                         std::string_view prefixo, double base_net) {
  // The first guard to fail, in the order given, supplies the reason. When none fails sr is left
  // alone, so the caller must set passed beforehand.
  for (const auto& [nome, minimo] : ativas) {
    const auto valor = gd.cru(nome);
    if (!regua(valor, minimo)) continue;
    sr.passed = false;
    if (!valor) {
      sr.reason = i18n::congelar_frase("motivo.robustez.sem_lucro_base", py::Json{{"net_d", py::round(base_net, 2)}});
    } else {
      // The phrase key is the prefix plus the guard's name, such as "motivo.stability.guarda_p25";
      // a new guard needs a phrase under that key.
      sr.reason = i18n::congelar_frase(std::string(prefixo) + nome,
                                       py::Json{{"guarda", py::round0(*valor)}, {"minimo", py::round0(minimo)}});
    }
    return true;
  }
  return false;
}

// ---- Perturbations --------------------------------------------------------------------------------
namespace {

// Shared walk of the two tree perturbations: `step` rebuilds an indicator's parameters; context
// nodes are entered only when `into_context`.
template <class Step>
gn::NodePtr walk(const gn::NodePtr& node, bool into_context, Step& step) {
  if (!node) return node;
  switch (node->kind) {
    case gn::Kind::Indicator: {
      const auto& ind = *node->as<gn::Indicator>();
      gn::Numbers params = step(ind);
      return gn::with(ind, [&](gn::Indicator& c) { c.params = std::move(params); });
    }
    case gn::Kind::Compare: {
      const auto& cmp = *node->as<gn::Compare>();
      // Separate statements fix the left side's draws before the right side's. As arguments of one
      // call their order would be unspecified, and the same seed could give different variants.
      auto left = walk(cmp.left, into_context, step);
      auto right = walk(cmp.right, into_context, step);
      return gn::with(cmp, [&](gn::Compare& c) {
        c.left = std::move(left);
        c.right = std::move(right);
      });
    }
    case gn::Kind::Logic: {
      const auto& lg = *node->as<gn::Logic>();
      gn::Nodes ops;
      for (const auto& o : lg.operands) ops.push_back(walk(o, into_context, step));
      return gn::with(lg, [&](gn::Logic& c) { c.operands = std::move(ops); });
    }
    case gn::Kind::Fuzzy: {
      const auto& fz = *node->as<gn::Fuzzy>();
      gn::Nodes ms;
      for (const auto& o : fz.members) ms.push_back(walk(o, into_context, step));
      return gn::with(fz, [&](gn::Fuzzy& c) { c.members = std::move(ms); });
    }
    case gn::Kind::ValueFunc: {
      const auto& vf = *node->as<gn::ValueFunc>();
      gn::Nodes ops;
      for (const auto& o : vf.operands) ops.push_back(walk(o, into_context, step));
      return gn::with(vf, [&](gn::ValueFunc& c) { c.operands = std::move(ops); });
    }
    case gn::Kind::Context: {
      // Returned as the same shared node, so the condition beneath it keeps its parameters and
      // takes no draws from the generator.
      if (!into_context) return node;
      const auto& cx = *node->as<gn::Context>();
      auto cond = walk(cx.cond, into_context, step);
      return gn::with(cx, [&](gn::Context& c) { c.cond = std::move(cond); });
    }
    default: return node;
  }
}

// The minimum-step move of an integer parameter inside [lo, hi] (hi absent: no upper bound).
int64_t inteiro(int64_t v, py::Generator& rng, double pct, int64_t lo, std::optional<int64_t> hi) {
  const double u = rng.uniform(-pct, pct) / 100.0;
  // The move is at least 1, so small periods change too: 14 with u = 0.10 gives 1.4, rounds to 1
  // and becomes 15, while 2 with u = -0.05 rounds to 0, is raised to 1 and becomes 1.
  const int64_t step = std::max<int64_t>(1, py::round0(std::fabs(static_cast<double>(v) * u)));
  int64_t cand = u >= 0 ? v + step : v - step;
  // A move out of range is turned the other way: 23 in [0, 23] with a step of 2 would reach 25 and
  // becomes 21 instead.
  if (cand < lo || (hi && cand > *hi)) cand = cand > v ? v - step : v + step;
  // The turned move can also leave a narrow range, so both bounds are applied last. In [5, 5] the
  // value 5 tries 6, then 4, and ends at 5 unchanged.
  if (hi) cand = std::min(cand, *hi);
  return std::max(cand, lo);
}

std::mutex& faixas_mutex() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, std::vector<std::pair<int64_t, int64_t>>, std::less<>>& faixas_cache() {
  static std::map<std::string, std::vector<std::pair<int64_t, int64_t>>, std::less<>> cache;
  return cache;
}

}  // namespace

gn::NodePtr jitter_params(const gn::NodePtr& node, py::Generator& rng, double pct) {
  auto step = [&](const gn::Indicator& ind) {
    gn::Numbers out;
    out.reserve(ind.params.size());
    for (const auto& v : ind.params) {
      const double f = 1.0 + rng.uniform(-pct, pct) / 100.0;  // drawn for every parameter
      if (v.is_int()) {
        out.emplace_back(std::max<int64_t>(1, py::round0(static_cast<double>(v.int_value()) * f)));
      } else {
        out.emplace_back(v.real_value() * f);
      }
    }
    return out;
  };
  return walk(node, /*into_context=*/false, step);
}

gn::NodePtr variar_parametros(const gn::NodePtr& node, py::Generator& rng, double pct) {
  auto step = [&](const gn::Indicator& ind) {
    const auto faixas = faixas_de_hora(ind.name);
    gn::Numbers out;
    out.reserve(ind.params.size());
    for (std::size_t k = 0; k < ind.params.size(); ++k) {
      const auto& v = ind.params[k];
      if (v.is_int()) {
        // Hour blocks take their bounds by parameter position, which lets an hour be 0. Other
        // integers, and positions beyond the listed ranges, use a lower bound of 1 and no upper
        // bound.
        if (faixas && k < faixas->size()) {
          out.emplace_back(inteiro(v.int_value(), rng, pct, (*faixas)[k].first, (*faixas)[k].second));
        } else {
          out.emplace_back(inteiro(v.int_value(), rng, pct, 1, std::nullopt));
        }
      } else {
        out.emplace_back(v.real_value() * (1.0 + rng.uniform(-pct, pct) / 100.0));
      }
    }
    return out;
  };
  return walk(node, /*into_context=*/true, step);
}

gn::GenomePtr variar_saidas(const gn::Genome& genome, py::Generator& rng, double pct) {
  // Three draws are made in a fixed order: sl_atr, rr, max_bars. The first two stay real numbers;
  // max_bars is rounded and kept at 1 or above, so 50 with a factor of 1.08 becomes 54.
  const double f_sl = 1.0 + rng.uniform(-pct, pct) / 100.0;
  const double sl = genome.sl_atr.as_double() * f_sl;
  const double f_rr = 1.0 + rng.uniform(-pct, pct) / 100.0;
  const double rr = genome.rr.as_double() * f_rr;
  const double f_mb = 1.0 + rng.uniform(-pct, pct) / 100.0;
  const int64_t mb = std::max<int64_t>(1, py::round0(genome.max_bars.as_double() * f_mb));
  return gn::with(genome, [&](gn::Genome& c) {
    c.sl_atr = sl;
    c.rr = rr;
    c.max_bars = mb;
  });
}

std::optional<std::vector<std::pair<int64_t, int64_t>>> faixas_de_hora(std::string_view nome) {
  // Names outside BLOCOS_DE_HORA leave before the lock is taken, so ordinary indicators cost no
  // locking or catalogue read.
  if (std::find(BLOCOS_DE_HORA.begin(), BLOCOS_DE_HORA.end(), nome) == BLOCOS_DE_HORA.end()) return std::nullopt;
  std::lock_guard<std::mutex> lk(faixas_mutex());
  auto& cache = faixas_cache();
  if (auto it = cache.find(nome); it != cache.end()) return it->second;
  // Loaded under the lock: candidates on several threads read the catalogue once.
  const auto cat = catalog::Catalog::load(catalog::default_catalog_path());
  // These two ranges stand when no enabled catalogue entry has the name; a matching entry replaces
  // them with its own bounds, one pair per parameter.
  std::vector<std::pair<int64_t, int64_t>> faixas = {{0, 23}, {0, 23}};
  for (const auto& spec : cat.enabled_indicators()) {
    if (spec.name != nome) continue;
    faixas.clear();
    for (const auto& p : spec.params) faixas.emplace_back(p.lo.as_int(), p.hi.as_int());
    break;
  }
  return cache.emplace(std::string(nome), std::move(faixas)).first->second;
}

// ---- Stages ---------------------------------------------------------------------------------------
StageResult stage_look_ahead(const gn::Genome& genome, Context& ctx) {
  const auto& ohlcv = serie_do_contexto(ctx);
  // Seeded under the stage's own name, so the draws do not depend on which stages ran before it.
  auto rng = rng_da_ea(genome, ctx, "look_ahead");
  const auto peer = vizinho_da_esteira(ctx);
  StageResult sr;
  sr.name = "look_ahead";
  // The whole-history cache holds the same bars and the same aligned peer values as a new cache
  // over the window would, and the candidate's series are already in it.
  sr.metrics = look_ahead_leak(genome, ohlcv, 24, &rng, peer, ctx.cache_full.get(), ctx.cfg->stop);
  sr.passed = !sr.metrics["leaked"].get<bool>();
  if (!sr.passed) {
    sr.reason = i18n::congelar_frase("motivo.look_ahead.vazou", py::Json{{"divergentes", sr.metrics["mismatches"]},
                                                                        {"checadas", sr.metrics["checked"]},
                                                                        {"primeira", sr.metrics["first_bar"]}});
  }
  return sr;
}

StageResult stage_pendente_legal(const gn::Genome& genome, Context& ctx) {
  serie_do_contexto(ctx);  // the candidate's window must be there, as for every audit
  const auto& ec = ctx.cfg->exec_cfg;
  vizinho_da_esteira(ctx);
  // The whole-history cache holds the same bars and peer as a new cache over the window would,
  // and its indicator series are already computed.
  return julgar_pendente_legal(pendente_ilegal_pct(genome, *ctx.cache_full, ec), ctx.gates().pendente_ilegal_max_pct);
}

StageResult julgar_pendente_legal(py::Json auditoria, double teto) {
  StageResult sr;
  sr.name = "pendente_legal";
  sr.metrics = std::move(auditoria);
  const double pct = sr.metrics["pct"].get<double>();
  // The ceiling itself passes: with a limit of 5.0, 5.0 is accepted and 5.1 is refused.
  sr.passed = !(pct > teto);
  if (!sr.passed) {
    sr.reason = i18n::congelar_frase("motivo.pendente_legal.recusadas",
                                     py::Json{{"pct", pct},
                                              {"recusadas", sr.metrics["recusadas"]},
                                              {"armacoes", sr.metrics["armacoes"]},
                                              {"teto", teto}});
  }
  return sr;
}

StageResult stage_stability(const gn::Genome& genome, Context& ctx) {
  const Gates& g = ctx.gates();
  auto rng = rng_da_ea(genome, ctx, "stability");
  const double base_net = py::np_sum(trade_pnl(genome, ctx));
  const double pct_vary = g.stab_vary_pct;

  // Variants' series live in a layer over the whole-history cache that ends with the stage.
  auto camada = indicators::IndicatorCache::scratch_over(*ctx.cache_full);
  std::vector<double> nets;
  int64_t identicas = 0;
  for (int64_t i = 0; i < VARIACOES_ESTABILIDADE; ++i) {
    // Throws EtapaParada on a stop request, so a stopped stage leaves no partial result.
    ctx.conferir_parada();
    gn::GenomePtr variant;
    bool igual = true;
    // Rounding and narrow ranges can reproduce the original genome, so up to five draws are tried,
    // continuing the same sequence. If all five match, the copy is still backtested and counted,
    // and identicas reports it.
    for (int tentativa = 0; tentativa < 5 && igual; ++tentativa) {
      auto entry = variar_parametros(genome.entry, rng, pct_vary);
      auto with_entry = gn::with(genome, [&](gn::Genome& c) { c.entry = std::move(entry); });
      variant = variar_saidas(*with_entry, rng, pct_vary);
      igual = gn::equal(*variant, genome);
    }
    if (igual) ++identicas;
    // Only the money result is read: a ladder's account and basket records are not built.
    nets.push_back(backtest::motor_das_trades(*variant)(*variant, *camada, ctx.cfg->exec_cfg).pnl_money());
  }
  // A net of exactly zero does not count as profitable. The loop adds one net per variation, so
  // the division below uses the true count.
  const auto profitable = std::count_if(nets.begin(), nets.end(), [](double x) { return x > 0; });
  const double pct = 100.0 * static_cast<double>(profitable) / static_cast<double>(VARIACOES_ESTABILIDADE);
  const Guardas gd = guardas(nets, base_net);

  StageResult sr;
  sr.name = "stability";
  auto& m = sr.metrics;
  m["param_survival_pct"] = py::round(pct, 1);
  m["variations"] = VARIACOES_ESTABILIDADE;
  m["vary_pct"] = g.stab_vary_pct;
  m["variacoes_identicas"] = identicas;
  m["base_net"] = py::round(base_net, 2);
  for (auto it = gd.metrics.begin(); it != gd.metrics.end(); ++it) m[it.key()] = it.value();
  m["modelo"] = "passo_minimo_e_saidas";

  // Set before the tests because reprova_nas_guardas only ever clears it.
  sr.passed = true;
  // Survival is judged on the unrounded percentage, and equality passes. Returning here keeps this
  // reason from being replaced by that of a guard.
  if (pct < g.stab_survival_pct) {
    sr.passed = false;
    sr.reason = i18n::congelar_frase("motivo.stability.poucas_variacoes",
                                     py::Json{{"pct", py::round0(pct)}, {"minimo", py::round0(g.stab_survival_pct)}});
    return sr;
  }
  // The median is tested before p25, so it names the reason when both fail. p10 is reported in the
  // metrics but not judged here, and both guards are off at their default of 0.
  const GuardaAtiva guardas_ativas[] = {{"mediana", g.stab_guarda_mediana_pct}, {"p25", g.stab_guarda_p25_pct}};
  reprova_nas_guardas(sr, gd, guardas_ativas, "motivo.stability.guarda_", base_net);
  return sr;
}

}  // namespace quarnet::factory::funnel
