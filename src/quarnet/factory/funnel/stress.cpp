// The what-if stage and the cost stress stage.
#include <algorithm>
#include <cmath>

#include "quarnet/factory/backtest/engine.hpp"
#include "quarnet/factory/backtest/ladder_groups.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/funnel/cenarios.hpp"
#include "quarnet/factory/funnel/robustness.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::funnel {

namespace gn = genome;

// The events of the genome's run are replayed under the gates' scenarios by rodar_cenarios, and
// its verdict is copied into the stage result. A genome with no direction counts as "both".
StageResult stage_whatif(const gn::Genome& genome, Context& ctx) {
  const Gates& g = ctx.gates();
  const auto ev = eventos_do_genoma(genome, ctx);
  const auto& ex = ctx.cfg->exec_cfg;
  const std::string direcao = genome.direction.is_null() ? "both" : genome.direction.str();
  const std::string_view sizing = ex.sizing.text();
  // A minimum lot of exactly 0.0 means unset here and becomes 0.01; other values pass through as
  // they are.
  const double min_lot = ex.min_lot != 0.0 ? ex.min_lot : 0.01;
  Veredito v = rodar_cenarios(*ev, g, direcao, sizing, min_lot);
  StageResult sr;
  sr.name = "whatif";
  sr.passed = v.passou;
  sr.metrics = std::move(v.metrics);
  sr.metrics.erase("trades");  // the stage's own count goes last
  sr.metrics["trades"] = static_cast<int64_t>(ev->size());
  // The reason is filled only on failure, and stays an empty string when the verdict carries no
  // phrase.
  if (!v.passou) sr.reason = v.motivo.value_or("");
  return sr;
}

std::vector<double> custo_extra_por_trade(std::span<const backtest::Trade> trades, const backtest::ExecConfig& cfg,
                                          const Stress& mods, std::optional<std::span<const double>> spread_series) {
  const double m = mods.spread_mult();
  const double k = mods.slippage_add();
  const double cm = mods.commission_mult();
  const double c = cfg.commission_per_lot;
  std::vector<double> out(trades.size());
  for (std::size_t i = 0; i < trades.size(); ++i) {
    const double s = backtest::spread_price_at(cfg, spread_series, trades[i].entry_idx);
    const double preco = s * (m - 1.0) + k * cfg.tick_size;
    const double lot = trades[i].lot;
    const double v = preco * cfg.point_value * lot + c * (cm - 1.0) * lot;
    // A multiplier below 1 makes the sum negative; the floor at zero keeps a scenario from ever
    // improving a trade.
    out[i] = std::isnan(v) ? v : std::max(v, 0.0);  // np.maximum keeps NaN
  }
  return out;
}

// Sums per-trade values into one value per arming, in group order. valores is read by trade
// position, so it must run parallel to trades: groups {0, 1} and {2} over 5, -2, 4 give 3 and 4.
std::vector<double> por_armacao(std::span<const backtest::Trade> trades, std::span<const double> valores) {
  const auto grupos = backtest::grupos_de_armacao(trades);
  std::vector<double> out;
  out.reserve(grupos.size());
  for (const auto& grupo : grupos) {
    double soma = 0.0;
    for (std::size_t i : grupo) soma += valores[i];
    out.push_back(soma);
  }
  return out;
}

// Simulates missed entries: each draw drops every arming with probability pulo_pct / 100 and
// totals the rest, and the result is the PULO_PERCENTIL percentile of those totals. Whole armings
// are dropped, so a ladder basket is never half skipped.
double percentil_do_pulo(std::span<const double> eventos, double pulo_pct, py::Generator& rng) {
  constexpr int64_t kBloco = 250;
  const double p = pulo_pct / 100.0;
  const std::size_t n = eventos.size();
  std::vector<double> totais;
  totais.reserve(static_cast<std::size_t>(PULO_SORTEIOS));
  // Row-major blocks of at most 250 draws of n uniforms; a row's total sums the kept armings in
  // arming order.
  std::vector<double> linha(n);
  // The last block takes what is left: 600 draws would go as 250, 250 and 100. Block size does not
  // alter the sequence of numbers drawn.
  for (int64_t restam = PULO_SORTEIOS; restam > 0;) {
    const int64_t k = std::min(restam, kBloco);
    for (int64_t r = 0; r < k; ++r) {
      rng.random_fill(linha);  // one row of the block: the draws come row by row
      double total = 0.0;
      // With pulo_pct 10, p is 0.1: a draw of 0.07 drops the arming and 0.35 keeps it.
      for (std::size_t j = 0; j < n; ++j) total += linha[j] >= p ? eventos[j] : 0.0;
      totais.push_back(total);
    }
    restam -= k;
  }
  return py::np_percentile(totais, static_cast<double>(PULO_PERCENTIL));
}

namespace {

// The cost stress: the settings and the strategy's own run read once, then each scenario of
// STRESSES priced on the run's trades (its skipped entries drawn from the stage's generator), and
// the survivors counted, written and judged.
class Estresse {
 public:
  // Each initialiser reads members set before it: the run gives the trades, the trades their money
  // results, and those the base net. Members are initialised in declaration order, so the fields
  // below must keep that order.
  Estresse(const gn::Genome& genome, Context& ctx)
      : genome_(genome),
        ctx_(ctx),
        g_(ctx.gates()),
        base_cfg_(ctx.cfg->exec_cfg),
        base_run_(backtest::backtest_tier2(genome, *ctx.cache_full, base_cfg_)),
        trades_(base_run_.trades),
        pnl_trade_(pnl_das_trades(trades_)),
        base_net_(py::np_sum(pnl_trade_)),
        serie_spread_(backtest::spread_series_for(base_cfg_, *ctx.cache_full)),
        rng_pulo_(rng_da_ea(genome, ctx, "stress")),
        liquido_(trades_.size()) {}

  StageResult run() {
    // The scenarios that skip entries draw from one generator in turn, so the order of STRESSES
    // rows is part of the result: moving one changes the draws of the others.
    for (const Stress& row : STRESSES) {
      ctx_.conferir_parada();
      cenario(row);
    }
    const auto fora = static_cast<int64_t>(inertes_.size());
    const int64_t rodados = static_cast<int64_t>(STRESSES.size()) - fora;
    // Inert scenarios leave the denominator too: of 10 scenarios with 1 inert and 6 survivors, the
    // rate is 6 / 9, or 66.7%.
    const double rate = 100.0 * static_cast<double>(survived_) / static_cast<double>(rodados);
    StageResult sr;
    sr.name = "stress";
    escrever_metricas(rate, rodados, sr.metrics);
    julgar(rate, rodados, fora, sr);
    return sr;
  }

 private:
  static std::vector<double> pnl_das_trades(const std::vector<backtest::Trade>& trades) {
    std::vector<double> out(trades.size());
    for (std::size_t i = 0; i < trades.size(); ++i) out[i] = trades[i].pnl_money;
    return out;
  }

  // One scenario: left out when it only scales a commission the account does not charge; else its
  // net from the trades' extra costs, its share of the base net, and, when it changes a cost, the
  // engine's own run under the stressed costs beside it.
  void cenario(const Stress& row) {
    const std::string label(row.label);
    const bool mexe_comissao = row.commission_mult() != 1.0;
    const bool so_comissao = mexe_comissao && row.slippage_add() == 0.0 && row.skip_pct() == 0.0 &&
                             row.spread_mult() == 1.0;
    // A scenario that only skips entries changes no cost, so it gets no engine run and no "motor."
    // metric.
    const bool mexe_custo = mexe_comissao || row.slippage_add() != 0.0 || row.spread_mult() != 1.0;
    // Scaling a zero commission would repeat the base result and count as a scenario of its own.
    // The label is kept with a null value so the metrics still show it was left out.
    if (so_comissao && base_cfg_.commission_per_lot == 0.0) {
      inertes_.push_back(label);
      detail_[label] = nullptr;
      return;
    }
    const auto extra = custo_extra_por_trade(trades_, base_cfg_, row, serie_spread_);
    // The buffer is shared by the scenarios and fully overwritten here, one net result per trade.
    for (std::size_t i = 0; i < trades_.size(); ++i) liquido_[i] = pnl_trade_[i] - extra[i];
    const auto eventos = por_armacao(trades_, liquido_);
    const double skip = row.skip_pct();
    // Both branches total armings, not trades. The percentile branch needs at least one arming;
    // without any, the net is the empty sum.
    const double net =
        skip > 0 && !eventos.empty() ? percentil_do_pulo(eventos, skip, rng_pulo_) : py::np_sum(eventos);
    // The base is first reduced by the share of entries skipped, so a skip is not charged for the
    // trades it removes: base 1000, skip 10% and net 810 give 810 / 900 = 90.0%. Without a
    // positive base the share has no meaning and the key is absent.
    if (base_net_ > 0) guarda_[label] = py::round(100.0 * net / (base_net_ * (1.0 - skip / 100.0)), 1);
    if (mexe_custo) {
      // Slippage is added while commission and spread are multiplied, matching
      // custo_extra_por_trade. The engine's figure is only reported; survival and verdict use the
      // calculated net.
      const auto stressed = base_cfg_.with([&](backtest::ExecFields& f) {
        f.commission_per_lot = base_cfg_.commission_per_lot * row.commission_mult();
        f.slippage_points = base_cfg_.slippage_points + row.slippage_add();
        f.spread_mult = base_cfg_.spread_mult * row.spread_mult();
      });
      // Only the money result is read: a ladder's account and basket records are not built.
      const auto run = backtest::motor_das_trades(genome_)(genome_, *ctx_.cache_full, stressed);
      motor_[label] = py::round(run.pnl_money(), 2);
    }
    // A net of exactly zero does not survive.
    if (net > 0) ++survived_;
    detail_[label] = py::round(net, 2);
    // Kept unrounded for julgar, and found by the label's text: the label in STRESSES and this
    // literal must change together.
    if (label == "spread x2") cru_spread2_ = net;
  }

  void escrever_metricas(double rate, int64_t rodados, py::Json& m) const {
    m["survival_rate_pct"] = py::round(rate, 1);
    m["survived"] = survived_;
    m["total"] = rodados;
    m["total_cenarios"] = static_cast<int64_t>(STRESSES.size());
    m["inertes"] = inertes_;
    // Scenario labels become top-level keys beside the fixed ones, so a label must not equal a
    // fixed key. The "guarda." and "motor." prefixes let the same label appear three times.
    for (auto it = detail_.begin(); it != detail_.end(); ++it) m[it.key()] = it.value();
    m["base_net"] = py::round(base_net_, 2);
    m["modelo"] = "custo_calculado";
    m["sorteios_pulo"] = PULO_SORTEIOS;
    m["percentil_pulo"] = PULO_PERCENTIL;
    for (auto it = guarda_.begin(); it != guarda_.end(); ++it) m["guarda." + it.key()] = it.value();
    for (auto it = motor_.begin(); it != motor_.end(); ++it) m["motor." + it.key()] = it.value();
  }

  // The survival rate, then (when the settings set it) the doubled spread's share of the base net.
  void julgar(double rate, int64_t rodados, int64_t fora, StageResult& sr) const {
    const std::string com_inertes = fora > 0 ? ".com_inertes" : "";
    // The unrounded rate is compared and equality passes; rounding is only for the phrase.
    if (rate < g_.rob_survival_pct) {
      sr.passed = false;
      sr.reason = i18n::congelar_frase(
          "motivo.stress.poucos_sobrevivem" + com_inertes,
          py::Json{{"pct", py::round0(rate)}, {"minimo", py::round0(g_.rob_survival_pct)}, {"fora", fora}});
      return;
    }
    const double regua_s2 = g_.stress_spread2_guarda_pct;
    // A threshold of zero or less turns this second check off.
    if (regua_s2 > 0) {
      // Written as a negation so that a NaN base net fails as well as a zero or negative one. It
      // also guards the division below.
      if (!(base_net_ > 0)) {
        sr.passed = false;
        sr.reason =
            i18n::congelar_frase("motivo.robustez.sem_lucro_base", py::Json{{"net_d", py::round(base_net_, 2)}});
        return;
      }
      // Example: base net 500 and doubled-spread net 300 give 60, which passes a minimum of 50.
      const double bruto = 100.0 * cru_spread2_.value_or(0.0) / base_net_;
      if (bruto < regua_s2) {
        sr.passed = false;
        sr.reason = i18n::congelar_frase("motivo.stress.spread2_guarda",
                                         py::Json{{"guarda", py::round0(bruto)}, {"minimo", py::round0(regua_s2)}});
        return;
      }
    }
    sr.passed = true;
    sr.reason = i18n::congelar_frase("motivo.stress.sobrevivem" + com_inertes,
                                     py::Json{{"sobreviveram", survived_}, {"rodados", rodados}, {"fora", fora}});
  }

  const gn::Genome& genome_;
  Context& ctx_;
  const Gates& g_;
  const backtest::ExecConfig& base_cfg_;
  const backtest::BacktestRun base_run_;
  // Refers into base_run_, which must be declared first and live as long.
  const std::vector<backtest::Trade>& trades_;
  const std::vector<double> pnl_trade_;
  const double base_net_;
  const backtest::SpreadSeries serie_spread_;
  py::Generator rng_pulo_;

  std::vector<double> liquido_;
  int64_t survived_ = 0;
  py::Json detail_ = py::Json::object();
  py::Json guarda_ = py::Json::object();
  py::Json motor_ = py::Json::object();
  py::Json inertes_ = py::Json::array();
  // Stays empty until the "spread x2" scenario has been priced; julgar reads an empty value as a
  // net of 0.
  std::optional<double> cru_spread2_;
};

}  // namespace

StageResult stage_stress(const gn::Genome& genome, Context& ctx) { return Estresse(genome, ctx).run(); }

}  // namespace quarnet::factory::funnel
