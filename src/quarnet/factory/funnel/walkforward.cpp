/*
 * Tests whether a strategy keeps earning on bars it was not fitted to, over a matrix of run counts
 * and out-of-sample shares. Each cell cuts the history into consecutive windows; in the standard
 * mode the entry parameters are re-fitted on a window's in-sample part, then the chosen strategy
 * runs over the whole history and only trades entered in the out-of-sample part are measured. Each
 * window's result feeds its cell's verdict and a pool across cells, and the stage is judged on the
 * pool first and the share of passing cells last. Re-fits draw from the context's generator, so
 * the order of cells, windows and candidates affects the outcome.
 */
#include "quarnet/factory/funnel/walkforward.hpp"

#include <algorithm>
#include <cmath>

#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/backtest/ladder_groups.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/funnel/robustness.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::funnel {

namespace gn = genome;

// Cuts n bars into equal blocks, the last one also taking the remainder, each split into in-sample
// [a, cut) and out-of-sample [cut, b). With n 1000, runs 3 and 30%, the first window is 0, 234,
// 333 and the last is 666, 900, 1000. The result is empty for fewer than one run or blocks under
// 60 bars.
std::vector<Janela> windows(int64_t n, int64_t runs, double oos_pct) {
  std::vector<Janela> out;
  if (runs < 1) return out;
  const int64_t block = n / runs;
  if (block < 60) return out;
  for (int64_t r = 0; r < runs; ++r) {
    const int64_t a = r * block;
    const int64_t b = r == runs - 1 ? n : (r + 1) * block;
    // The out-of-sample part is truncated to whole bars but never under 30: a 60-bar block at 20%
    // gives 12, raised to 30.
    const auto oos_len =
        std::max<int64_t>(30, static_cast<int64_t>(std::trunc(static_cast<double>(b - a) * oos_pct / 100.0)));
    const int64_t cut = b - oos_len;
    // A large share can leave too little to fit on: 100 bars at 80% leave 20, and the window is
    // dropped. The list can therefore be shorter than runs.
    if (cut - a < 30) continue;
    out.push_back({a, cut, b});
  }
  return out;
}

// Negative bounds are raised to 0 before the cast, since a negative number cast to an unsigned
// size would become a huge index.
data::OhlcvView slice(const data::OhlcvView& ohlcv, int64_t a, int64_t b) {
  return ohlcv.slice(static_cast<std::size_t>(std::max<int64_t>(a, 0)), static_cast<std::size_t>(std::max<int64_t>(b, 0)));
}

// Measures the trades that entered in [a, b); a trade counts whole in the window of its entry,
// wherever it exits. Net is in money, and groups counts a ladder basket once.
Medida medir_janela(const backtest::BacktestRun& run, int64_t a, int64_t b, const Context& ctx) {
  std::vector<std::size_t> pos;
  std::vector<backtest::Trade> sel;
  std::vector<double> pnl;
  for (std::size_t i = 0; i < run.trades.size(); ++i) {
    const auto& t = run.trades[i];
    if (t.entry_idx >= a && t.entry_idx < b) {
      // The original positions are kept because the account rows are looked up by trade position
      // in the full run.
      pos.push_back(i);
      sel.push_back(t);
      pnl.push_back(t.pnl_money);
    }
  }
  Medida m;
  m.net = py::np_sum(pnl);
  m.groups = backtest::n_armacoes(sel);
  const double capital = ctx.cfg->initial_equity;
  const py::Json* linhas = nullptr;
  if (run.conta.is_object()) {
    // Account rows are used when the run recorded them. They must be parallel to run.trades, since
    // each is fetched by the trade's index.
    if (auto it = run.conta.find("carimbos"); it != run.conta.end() && it->is_array() && !it->empty()) linhas = &*it;
  }
  if (linhas) {
    py::Json escolhidas = py::Json::array();
    for (std::size_t i : pos) escolhidas.push_back(linhas->at(i));
    // The account is rebuilt from the chosen rows alone, starting at the initial capital, so
    // drawdown from earlier windows does not carry into this one.
    const auto conta = backtest::conta_compartilhada(escolhidas, capital);
    m.dd = conta.value("max_dd_flutuante_pct", 0.0);
  } else {
    // Without account rows, the drawdown comes from the trades' final money results, in run order.
    m.dd = equity_dd_pct(pnl, capital);
  }
  return m;
}

namespace {

std::optional<data::OhlcvView> peer_view(const PeerSeries& p) {
  if (!p) return std::nullopt;
  return p->view();
}

}  // namespace

// Runs the genome on a series of its own and measures entries from bar desde on. Earlier bars are
// still run but their entries are not counted. Under 30 bars nothing runs and a default Medida
// comes back.
Medida net_and_stats(const gn::Genome& genome, const data::OhlcvView& ohlcv, Context& ctx, int64_t desde) {
  const auto m = static_cast<int64_t>(ohlcv.close.size());
  if (m < 30) return {};
  const auto peer = vizinho_da_esteira(ctx);
  indicators::IndicatorCache cache(ohlcv, peer_view(peer));
  const auto ran = backtest::backtest_tier2(genome, cache, ctx.cfg->exec_cfg);
  return medir_janela(ran, desde, m, ctx);
}

// Tries wf_opt_candidates random variations of the entry parameters and returns the one with the
// highest net among those that traded, or null when none did. The rest of the genome is unchanged,
// and the unvaried genome is not itself a candidate. The series must end at the cut, or the fit
// would see the bars it is later tested on.
gn::GenomePtr reoptimise(const gn::Genome& genome, const data::OhlcvView& ohlcv_ate_corte, Context& ctx, int64_t desde) {
  const Gates& g = ctx.gates();
  gn::GenomePtr best;
  std::optional<double> best_net;
  const auto m = static_cast<int64_t>(ohlcv_ate_corte.close.size());
  // The candidates share one cache of the prefix: the series of one stretch of history are the same
  // whichever candidate asks for them.
  std::unique_ptr<indicators::IndicatorCache> prefixo;
  for (int64_t k = 0; k < g.wf_opt_candidates; ++k) {
    ctx.conferir_parada();
    // Drawn before the length check, so the generator advances for each candidate even when the
    // prefix is too short to run.
    auto entry = jitter_params(genome.entry, ctx.rng, g.stab_vary_pct);
    auto cand = gn::with(genome, [&](gn::Genome& c) { c.entry = std::move(entry); });
    Medida med;
    if (m >= 30) {
      if (!prefixo) {
        prefixo = std::make_unique<indicators::IndicatorCache>(ohlcv_ate_corte, peer_view(vizinho_da_esteira(ctx)));
      }
      med = medir_janela(backtest::backtest_tier2(*cand, *prefixo, ctx.cfg->exec_cfg), desde, m, ctx);
    }
    // Only a strictly higher net replaces the best, so the earlier candidate wins a tie, and a
    // losing one can still win: nets -50, -20, -20 select the second.
    if (med.groups > 0 && (!best_net || med.net > *best_net)) {
      best = cand;
      best_net = med.net;
    }
  }
  return best;
}

// Whole-history run of the strategy in use. Identity is by address: when used is the very object
// genome, the run cached by corrida_cheia is shared, while an equal copy would be run again.
// Without a layer from the caller, a temporary one serves this call alone.
std::shared_ptr<const backtest::BacktestRun> corrida_continua(const gn::Genome& used, const gn::Genome& genome,
                                                              Context& ctx, indicators::IndicatorCache* camada) {
  if (&used == &genome) return corrida_cheia(genome, ctx);
  std::unique_ptr<indicators::IndicatorCache> own;
  // The temporary layer is owned outside this block because camada points to it until the run is
  // done.
  if (!camada) {
    own = indicators::IndicatorCache::scratch_over(*ctx.cache_full);
    camada = own.get();
  }
  return std::make_shared<const backtest::BacktestRun>(backtest::backtest_tier2(used, *camada, ctx.cfg->exec_cfg));
}

// The first ten characters of the bar's UTC stamp, or an empty string when the series has no times
// or the index is out of range.
std::string quando(const std::optional<std::span<const py::TimeNs>>& tempos, int64_t i) {
  if (!tempos || i < 0 || i >= static_cast<int64_t>(tempos->size())) return "";
  return py::format_utc_stamp((*tempos)[static_cast<std::size_t>(i)]).substr(0, 10);
}

namespace {

struct Pooled {
  double total = 0, gross = 0, pct_prof = 0, conc = 0;
};

// Nets 60, -20 and 40 give total 80, gross 100 (winners only), 66.7% profitable and concentration
// 60%, the largest net over gross. A net of zero is not profitable.
Pooled pool(std::span<const double> nets) {
  Pooled p;
  std::vector<double> pos;
  double largest = nets.empty() ? 0.0 : nets[0];
  for (double x : nets) {
    if (x > 0) pos.push_back(x);
    largest = std::max(largest, x);
  }
  p.total = py::np_sum(nets);
  p.gross = py::np_sum(pos);
  p.pct_prof = nets.empty() ? 0.0 : 100.0 * static_cast<double>(pos.size()) / static_cast<double>(nets.size());
  // With practically no gross profit the ratio is undefined, so concentration takes 100.
  p.conc = p.gross > 1e-9 ? 100.0 * largest / p.gross : 100.0;
  return p;
}

}  // namespace

// Judges one cell by five conditions. nets, trades and dds are parallel, one entry per window;
// empty nets yield a short cell that fails with score 0 and never reaches the minimum and maximum
// below.
py::Json cell_verdict(int64_t runs, const py::Json& oos_pct, std::span<const double> nets,
                      std::span<const int64_t> trades, std::span<const double> dds, const Gates& g) {
  py::Json cel = py::Json::object();
  cel["runs"] = runs;
  cel["oos_pct"] = oos_pct;
  if (nets.empty()) {
    cel["passed"] = false;
    cel["score"] = 0;
    cel["curta"] = true;
    cel["falhas"] = py::Json::array();
    cel["reason"] = "janelas curtas demais";
    return cel;
  }
  const Pooled p = pool(nets);
  const int64_t min_tr = *std::min_element(trades.begin(), trades.end());
  const double max_dd = *std::max_element(dds.begin(), dds.end());
  // The order here is the order of names in "falhas" and in the reason.
  const std::pair<const char*, bool> conds[] = {
      {"net", p.total > 0},
      {"runs_lucrativas", p.pct_prof >= g.wfm_pct_profitable_runs},
      {"sem_concentracao", p.conc <= g.wfm_max_profit_run},
      {"trades_run", min_tr >= g.wfm_min_trades_run},
      {"dd_run", max_dd <= g.wfm_max_dd_run},
  };
  int ok = 0;
  py::Json falhas = py::Json::array();
  std::string reason;
  for (const auto& [nome, holds] : conds) {
    if (holds) {
      ++ok;
    } else {
      // Must run before the push below: the empty list tells the first failure from the later
      // ones, giving "falhou: net, dd_run".
      reason += (falhas.empty() ? "falhou: " : ", ") + std::string(nome);
      falhas.push_back(nome);
    }
  }
  cel["passed"] = ok == 5;
  // The score is the share of conditions met: 4 of 5 gives 80.
  cel["score"] = py::round0(100.0 * ok / 5);
  cel["net"] = py::round(p.total, 2);
  cel["pct_profitable"] = py::round(p.pct_prof, 1);
  cel["curta"] = false;
  cel["falhas"] = std::move(falhas);
  cel["reason"] = reason;
  cel["janelas"] = py::Json::array();
  return cel;
}

namespace {

// A count of 0 selects the user's own list; any other value takes that many leading entries of the
// fixed axis, held to 1 to 4. So 3 takes three, 9 takes four and -2 takes one.
std::vector<int64_t> eixo(int64_t contagem, const int64_t (&fixo)[4], const std::vector<int64_t>& lista) {
  if (contagem == 0) return lista;
  const int64_t k = std::max<int64_t>(1, std::min<int64_t>(4, contagem));
  return std::vector<int64_t>(fixo, fixo + k);
}

// A value that is not a number reads as 0.0, which lets cells be compared without a type check.
double as_real(const py::Json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// One walk-forward over the matrix of run counts and out-of-sample shares: the settings read once,
// then each cell's windows replayed (re-fitted on their in-sample part in the standard mode), and
// the runs of every cell pooled, written and judged.
class WalkForward {
 public:
  WalkForward(const gn::Genome& genome, Context& ctx)
      : genome_(genome),
        ctx_(ctx),
        g_(ctx.gates()),
        ohlcv_(serie_do_contexto(ctx)),
        n_(static_cast<int64_t>(ohlcv_.close.size())),
        tempos_(ohlcv_.time),
        standard_(parse_wf_mode(g_.wf_mode) == WfMode::Standard),
        lista_runs_(eixo(g_.wf_matrix_runs, WF_RUNS, g_.wf_runs)),
        lista_oos_(eixo(g_.wf_matrix_oos, WF_OOS, g_.wf_oos_pcts)) {}

  StageResult run() {
    for (const int64_t oos_pct : lista_oos_) {
      for (const int64_t runs : lista_runs_) {
        const auto wins = windows(n_, runs, static_cast<double>(oos_pct));
        // A cell without windows is left out altogether, so it neither fails nor counts in the
        // share of passing cells.
        if (wins.empty()) continue;
        ++cells_;
        matrix_.push_back(celula(runs, oos_pct, wins));
      }
    }
    StageResult sr;
    sr.name = "walk_forward";
    // Also protects resumir, which takes a minimum, a maximum and a first cell and so needs at
    // least one run.
    if (nets_.empty()) {
      sr.metrics["mode"] = g_.wf_mode;
      sr.metrics["runs"] = 0;
      sr.passed = false;
      sr.reason = i18n::congelar_frase("motivo.walk_forward.serie_curta");
      return sr;
    }
    const Resumo r = resumir();
    escrever_metricas(r, sr.metrics);
    julgar(r, sr);
    return sr;
  }

 private:
  // What the verdict reads: the pooled runs, the cells that passed and the best one.
  struct Resumo {
    Pooled p;
    int64_t cells_ok = 0;
    std::size_t best = 0;
    int64_t min_tr = 0;
    double max_dd = 0.0;
    int64_t total_cells = 0;
  };

  // A cell's windows replayed in order, each run also pooled with every cell's.
  py::Json celula(int64_t runs, int64_t oos_pct, const std::vector<Janela>& wins) {
    std::vector<double> c_nets, c_dds;
    std::vector<int64_t> c_trades;
    py::Json c_jan = py::Json::array();
    int64_t k = 0;
    for (const auto& w : wins) {
      ctx_.conferir_parada();
      ++k;
      const Medida med = medir_fora(w);
      nets_.push_back(med.net);
      trades_.push_back(med.groups);
      dds_.push_back(med.dd);
      c_nets.push_back(med.net);
      c_trades.push_back(med.groups);
      c_dds.push_back(med.dd);
      c_jan.push_back(linha_da_janela(k, w, med));
    }
    py::Json cel = cell_verdict(runs, py::Json(oos_pct), c_nets, c_trades, c_dds, g_);
    // Replaces the empty list cell_verdict left under this key.
    cel["janelas"] = std::move(c_jan);
    return cel;
  }

  // The window's out-of-sample part measured on a whole-history run of the strategy, or of its
  // re-fit on the in-sample part when the mode re-fits and a re-fit traded.
  Medida medir_fora(const Janela& w) {
    gn::GenomePtr refit;
    // The slice starts at bar 0 rather than w.a, which gives the indicators their earlier history
    // and keeps bar numbers equal to those of the full series; w.a then limits which entries
    // count.
    if (standard_) refit = reoptimise(genome_, slice(ohlcv_, 0, w.cut), ctx_, w.a);
    // Whole-history runs of re-fitted strategies keep their series in a layer that ends with the stage.
    if (refit && !camada_) camada_ = indicators::IndicatorCache::scratch_over(*ctx_.cache_full);
    // Without a re-fit both arguments are the same object, so the windows share one cached run
    // instead of repeating it.
    const auto ran = corrida_continua(refit ? *refit : genome_, genome_, ctx_, camada_.get());
    return medir_janela(*ran, w.cut, w.b, ctx_);
  }

  py::Json linha_da_janela(int64_t k, const Janela& w, const Medida& med) const {
    py::Json row = py::Json::object();
    row["i"] = k;
    row["is_de"] = quando(tempos_, w.a);
    // The cut is the exclusive end of one part and the first bar of the other, so both dates are
    // equal. The end bound is also exclusive, hence the minus one below: at the last window w.b is
    // the series length, which quando would turn into an empty string.
    row["is_ate"] = quando(tempos_, w.cut);
    row["oos_de"] = quando(tempos_, w.cut);
    row["oos_ate"] = quando(tempos_, w.b - 1);
    row["barras_is"] = w.cut - w.a;
    row["barras_oos"] = w.b - w.cut;
    row["trades"] = med.groups;
    row["net"] = py::round(med.net, 2);
    row["dd_pct"] = py::round(med.dd, 1);
    return row;
  }

  Resumo resumir() const {
    Resumo r;
    r.p = pool(nets_);
    for (std::size_t i = 0; i < matrix_.size(); ++i) {
      if (matrix_[i]["passed"].get<bool>()) ++r.cells_ok;
      // Cells rank by score, then by net. Being strict, the comparison keeps the earliest on a
      // tie: (80, 120), (80, 150), (60, 900) select the second.
      const auto key = [&](std::size_t j) {
        return std::pair<double, double>(as_real(matrix_[j]["score"]), as_real(matrix_[j].value("net", py::Json(0))));
      };
      if (key(i) > key(r.best)) r.best = i;
    }
    r.min_tr = *std::min_element(trades_.begin(), trades_.end());
    r.max_dd = *std::max_element(dds_.begin(), dds_.end());
    r.total_cells = static_cast<int64_t>(matrix_.size());
    return r;
  }

  void escrever_metricas(const Resumo& r, py::Json& m) const {
    // Valid because resumir runs only after at least one cell was stored.
    const auto& bc = matrix_[r.best];
    m["mode"] = g_.wf_mode;
    m["cells"] = cells_;
    m["runs"] = static_cast<int64_t>(nets_.size());
    m["total_oos_net"] = py::round(r.p.total, 2);
    m["pct_profitable_runs"] = py::round(r.p.pct_prof, 1);
    m["min_profitable_runs_pct"] = py::round(g_.wfm_pct_profitable_runs, 1);
    m["max_profit_by_run_pct"] = py::round(r.p.conc, 1);
    m["min_trades_in_run"] = r.min_tr;
    m["max_dd_by_run_pct"] = py::round(r.max_dd, 1);
    m["cells_passed"] = r.cells_ok;
    m["cells_total"] = r.total_cells;
    m["matrix"] = matrix_;
    m["best_combo_runs"] = bc["runs"].get<int64_t>();
    m["best_combo_oos_pct"] = as_real(bc["oos_pct"]);
    m["best_combo_score"] = as_real(bc["score"]);
  }

  // The pooled runs' gates in order, the first that fails giving the reason, then the cells' share.
  void julgar(const Resumo& r, StageResult& sr) const {
    const auto& bc = matrix_[r.best];
    const Pooled& p = r.p;
    // Adds the best cell's run count, share and score to a phrase's values; only the two outcomes
    // about cells use it.
    const auto combo = [&](py::Json v) {
      v["execucoes"] = bc["runs"].get<int64_t>();
      v["oos"] = py::round0(as_real(bc["oos_pct"]));
      v["score"] = py::round0(as_real(bc["score"]));
      return v;
    };
    const auto fail = [&](const char* chave, py::Json v) {
      sr.passed = false;
      sr.reason = i18n::congelar_frase(chave, v);
    };
    // Checked first, so the later gates deal only with a positive pooled net. Comparisons use
    // unrounded values, and rounding is left to the phrases.
    if (p.total <= 0) return fail("motivo.walk_forward.net_negativo", py::Json{{"net", py::round(p.total, 2)}});
    if (p.pct_prof < g_.wfm_pct_profitable_runs) {
      return fail("motivo.walk_forward.poucas_lucrativas",
                  py::Json{{"pct", py::round0(p.pct_prof)}, {"minimo", py::round0(g_.wfm_pct_profitable_runs)}});
    }
    if (p.conc > g_.wfm_max_profit_run) {
      return fail("motivo.walk_forward.concentracao",
                  py::Json{{"pct", py::round0(p.conc)}, {"maximo", py::round0(g_.wfm_max_profit_run)}});
    }
    if (r.min_tr < g_.wfm_min_trades_run) {
      return fail("motivo.walk_forward.poucos_trades",
                  py::Json{{"trades", r.min_tr}, {"minimo", g_.wfm_min_trades_run}});
    }
    if (r.max_dd > g_.wfm_max_dd_run) {
      return fail("motivo.walk_forward.dd_alto",
                  py::Json{{"pct", py::round0(r.max_dd)}, {"maximo", py::round0(g_.wfm_max_dd_run)}});
    }
    // Example: 5 of 8 cells give 62.5%, which passes a minimum of 60; equality passes too.
    const double pct_cells = 100.0 * static_cast<double>(r.cells_ok) / static_cast<double>(r.total_cells);
    if (pct_cells < g_.wf_min_cells_pct) {
      return fail("motivo.walk_forward.poucas_celulas",
                  combo(py::Json{{"passaram", r.cells_ok},
                                 {"total", r.total_cells},
                                 {"pct", py::round0(pct_cells)},
                                 {"minimo", py::round0(g_.wf_min_cells_pct)}}));
    }
    sr.passed = true;
    sr.reason = i18n::congelar_frase("motivo.walk_forward.celulas_ok",
                                     combo(py::Json{{"passaram", r.cells_ok}, {"total", r.total_cells}}));
  }

  const gn::Genome& genome_;
  Context& ctx_;
  const Gates& g_;
  // Refers to the context's series, which must outlive this object. n_ and tempos_ are initialised
  // from it, so it has to stay declared before them.
  const data::OhlcvView& ohlcv_;
  const int64_t n_;
  const std::optional<std::span<const py::TimeNs>>& tempos_;
  const bool standard_;
  const std::vector<int64_t> lista_runs_;
  const std::vector<int64_t> lista_oos_;

  // Created at the first re-fit that traded, then reused by the re-fits of later windows and
  // cells.
  std::unique_ptr<indicators::IndicatorCache> camada_;
  // Parallel with trades_: one entry per window in replay order, across the cells.
  std::vector<double> nets_, dds_;
  std::vector<int64_t> trades_;
  py::Json matrix_ = py::Json::array();
  int64_t cells_ = 0;
};

}  // namespace

StageResult stage_walk_forward(const gn::Genome& genome, Context& ctx) { return WalkForward(genome, ctx).run(); }

}  // namespace quarnet::factory::funnel
