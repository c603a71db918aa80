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

std::vector<Janela> windows(int64_t n, int64_t runs, double oos_pct) {
  std::vector<Janela> out;
  if (runs < 1) return out;
  const int64_t block = n / runs;
  if (block < 60) return out;
  for (int64_t r = 0; r < runs; ++r) {
    const int64_t a = r * block;
    const int64_t b = r == runs - 1 ? n : (r + 1) * block;
    const auto oos_len =
        std::max<int64_t>(30, static_cast<int64_t>(std::trunc(static_cast<double>(b - a) * oos_pct / 100.0)));
    const int64_t cut = b - oos_len;
    if (cut - a < 30) continue;
    out.push_back({a, cut, b});
  }
  return out;
}

data::OhlcvView slice(const data::OhlcvView& ohlcv, int64_t a, int64_t b) {
  return ohlcv.slice(static_cast<std::size_t>(std::max<int64_t>(a, 0)), static_cast<std::size_t>(std::max<int64_t>(b, 0)));
}

Medida medir_janela(const backtest::BacktestRun& run, int64_t a, int64_t b, const Context& ctx) {
  std::vector<std::size_t> pos;
  std::vector<backtest::Trade> sel;
  std::vector<double> pnl;
  for (std::size_t i = 0; i < run.trades.size(); ++i) {
    const auto& t = run.trades[i];
    if (t.entry_idx >= a && t.entry_idx < b) {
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
    if (auto it = run.conta.find("carimbos"); it != run.conta.end() && it->is_array() && !it->empty()) linhas = &*it;
  }
  if (linhas) {
    py::Json escolhidas = py::Json::array();
    for (std::size_t i : pos) escolhidas.push_back(linhas->at(i));
    const auto conta = backtest::conta_compartilhada(escolhidas, capital);
    m.dd = conta.value("max_dd_flutuante_pct", 0.0);
  } else {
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

Medida net_and_stats(const gn::Genome& genome, const data::OhlcvView& ohlcv, Context& ctx, int64_t desde) {
  const auto m = static_cast<int64_t>(ohlcv.close.size());
  if (m < 30) return {};
  const auto peer = vizinho_da_esteira(ctx);
  indicators::IndicatorCache cache(ohlcv, peer_view(peer));
  const auto ran = backtest::backtest_tier2(genome, cache, ctx.cfg->exec_cfg);
  return medir_janela(ran, desde, m, ctx);
}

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
    auto entry = jitter_params(genome.entry, ctx.rng, g.stab_vary_pct);
    auto cand = gn::with(genome, [&](gn::Genome& c) { c.entry = std::move(entry); });
    Medida med;
    if (m >= 30) {
      if (!prefixo) {
        prefixo = std::make_unique<indicators::IndicatorCache>(ohlcv_ate_corte, peer_view(vizinho_da_esteira(ctx)));
      }
      med = medir_janela(backtest::backtest_tier2(*cand, *prefixo, ctx.cfg->exec_cfg), desde, m, ctx);
    }
    if (med.groups > 0 && (!best_net || med.net > *best_net)) {
      best = cand;
      best_net = med.net;
    }
  }
  return best;
}

std::shared_ptr<const backtest::BacktestRun> corrida_continua(const gn::Genome& used, const gn::Genome& genome,
                                                              Context& ctx, indicators::IndicatorCache* camada) {
  if (&used == &genome) return corrida_cheia(genome, ctx);
  std::unique_ptr<indicators::IndicatorCache> own;
  if (!camada) {
    own = indicators::IndicatorCache::scratch_over(*ctx.cache_full);
    camada = own.get();
  }
  return std::make_shared<const backtest::BacktestRun>(backtest::backtest_tier2(used, *camada, ctx.cfg->exec_cfg));
}

std::string quando(const std::optional<std::span<const py::TimeNs>>& tempos, int64_t i) {
  if (!tempos || i < 0 || i >= static_cast<int64_t>(tempos->size())) return "";
  return py::format_utc_stamp((*tempos)[static_cast<std::size_t>(i)]).substr(0, 10);
}

namespace {

struct Pooled {
  double total = 0, gross = 0, pct_prof = 0, conc = 0;
};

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
  p.conc = p.gross > 1e-9 ? 100.0 * largest / p.gross : 100.0;
  return p;
}

}  // namespace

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
      reason += (falhas.empty() ? "falhou: " : ", ") + std::string(nome);
      falhas.push_back(nome);
    }
  }
  cel["passed"] = ok == 5;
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

std::vector<int64_t> eixo(int64_t contagem, const int64_t (&fixo)[4], const std::vector<int64_t>& lista) {
  if (contagem == 0) return lista;
  const int64_t k = std::max<int64_t>(1, std::min<int64_t>(4, contagem));
  return std::vector<int64_t>(fixo, fixo + k);
}

double as_real(const py::Json& v) { return v.is_number() ? v.get<double>() : 0.0; }

}  // namespace

StageResult stage_walk_forward(const gn::Genome& genome, Context& ctx) {
  const Gates& g = ctx.gates();
  const data::OhlcvView& ohlcv = serie_do_contexto(ctx);
  const auto n = static_cast<int64_t>(ohlcv.close.size());
  const auto& tempos = ohlcv.time;
  const bool standard = parse_wf_mode(g.wf_mode) == WfMode::Standard;
  const auto lista_runs = eixo(g.wf_matrix_runs, WF_RUNS, g.wf_runs);
  const auto lista_oos = eixo(g.wf_matrix_oos, WF_OOS, g.wf_oos_pcts);

  // Whole-history runs of re-fitted strategies keep their series in a layer that ends with the stage.
  std::unique_ptr<indicators::IndicatorCache> camada;
  std::vector<double> nets, dds;
  std::vector<int64_t> trades;
  py::Json matrix = py::Json::array();
  int64_t cells = 0;
  for (const int64_t oos_pct : lista_oos) {
    for (const int64_t runs : lista_runs) {
      const auto wins = windows(n, runs, static_cast<double>(oos_pct));
      if (wins.empty()) continue;
      ++cells;
      std::vector<double> c_nets, c_dds;
      std::vector<int64_t> c_trades;
      py::Json c_jan = py::Json::array();
      int64_t k = 0;
      for (const auto& w : wins) {
        ctx.conferir_parada();
        ++k;
        gn::GenomePtr refit;
        if (standard) refit = reoptimise(genome, slice(ohlcv, 0, w.cut), ctx, w.a);
        if (refit && !camada) camada = indicators::IndicatorCache::scratch_over(*ctx.cache_full);
        const auto ran = corrida_continua(refit ? *refit : genome, genome, ctx, camada.get());
        const Medida med = medir_janela(*ran, w.cut, w.b, ctx);
        nets.push_back(med.net);
        trades.push_back(med.groups);
        dds.push_back(med.dd);
        c_nets.push_back(med.net);
        c_trades.push_back(med.groups);
        c_dds.push_back(med.dd);
        py::Json row = py::Json::object();
        row["i"] = k;
        row["is_de"] = quando(tempos, w.a);
        row["is_ate"] = quando(tempos, w.cut);
        row["oos_de"] = quando(tempos, w.cut);
        row["oos_ate"] = quando(tempos, w.b - 1);
        row["barras_is"] = w.cut - w.a;
        row["barras_oos"] = w.b - w.cut;
        row["trades"] = med.groups;
        row["net"] = py::round(med.net, 2);
        row["dd_pct"] = py::round(med.dd, 1);
        c_jan.push_back(std::move(row));
      }
      py::Json cel = cell_verdict(runs, py::Json(oos_pct), c_nets, c_trades, c_dds, g);
      cel["janelas"] = std::move(c_jan);
      matrix.push_back(std::move(cel));
    }
  }

  StageResult sr;
  sr.name = "walk_forward";
  auto& m = sr.metrics;
  if (nets.empty()) {
    m["mode"] = g.wf_mode;
    m["runs"] = 0;
    sr.passed = false;
    sr.reason = i18n::congelar_frase("motivo.walk_forward.serie_curta");
    return sr;
  }
  const Pooled p = pool(nets);
  int64_t cells_ok = 0;
  std::size_t best = 0;
  for (std::size_t i = 0; i < matrix.size(); ++i) {
    if (matrix[i]["passed"].get<bool>()) ++cells_ok;
    const auto key = [&](std::size_t j) {
      return std::pair<double, double>(as_real(matrix[j]["score"]), as_real(matrix[j].value("net", py::Json(0))));
    };
    if (key(i) > key(best)) best = i;
  }
  const int64_t min_tr = *std::min_element(trades.begin(), trades.end());
  const double max_dd = *std::max_element(dds.begin(), dds.end());
  const auto& bc = matrix[best];
  const auto total_cells = static_cast<int64_t>(matrix.size());

  m["mode"] = g.wf_mode;
  m["cells"] = cells;
  m["runs"] = static_cast<int64_t>(nets.size());
  m["total_oos_net"] = py::round(p.total, 2);
  m["pct_profitable_runs"] = py::round(p.pct_prof, 1);
  m["min_profitable_runs_pct"] = py::round(g.wfm_pct_profitable_runs, 1);
  m["max_profit_by_run_pct"] = py::round(p.conc, 1);
  m["min_trades_in_run"] = min_tr;
  m["max_dd_by_run_pct"] = py::round(max_dd, 1);
  m["cells_passed"] = cells_ok;
  m["cells_total"] = total_cells;
  m["matrix"] = matrix;
  m["best_combo_runs"] = bc["runs"].get<int64_t>();
  m["best_combo_oos_pct"] = as_real(bc["oos_pct"]);
  m["best_combo_score"] = as_real(bc["score"]);

  const auto combo = [&](py::Json v) {
    v["execucoes"] = bc["runs"].get<int64_t>();
    v["oos"] = py::round0(as_real(bc["oos_pct"]));
    v["score"] = py::round0(as_real(bc["score"]));
    return v;
  };
  const auto fail = [&](const char* chave, py::Json v) {
    sr.passed = false;
    sr.reason = i18n::congelar_frase(chave, v);
    return sr;
  };
  if (p.total <= 0) return fail("motivo.walk_forward.net_negativo", py::Json{{"net", py::round(p.total, 2)}});
  if (p.pct_prof < g.wfm_pct_profitable_runs) {
    return fail("motivo.walk_forward.poucas_lucrativas",
                py::Json{{"pct", py::round0(p.pct_prof)}, {"minimo", py::round0(g.wfm_pct_profitable_runs)}});
  }
  if (p.conc > g.wfm_max_profit_run) {
    return fail("motivo.walk_forward.concentracao",
                py::Json{{"pct", py::round0(p.conc)}, {"maximo", py::round0(g.wfm_max_profit_run)}});
  }
  if (min_tr < g.wfm_min_trades_run) {
    return fail("motivo.walk_forward.poucos_trades", py::Json{{"trades", min_tr}, {"minimo", g.wfm_min_trades_run}});
  }
  if (max_dd > g.wfm_max_dd_run) {
    return fail("motivo.walk_forward.dd_alto", py::Json{{"pct", py::round0(max_dd)}, {"maximo", py::round0(g.wfm_max_dd_run)}});
  }
  const double pct_cells = 100.0 * static_cast<double>(cells_ok) / static_cast<double>(total_cells);
  if (pct_cells < g.wf_min_cells_pct) {
    return fail("motivo.walk_forward.poucas_celulas",
                combo(py::Json{{"passaram", cells_ok},
                               {"total", total_cells},
                               {"pct", py::round0(pct_cells)},
                               {"minimo", py::round0(g.wf_min_cells_pct)}}));
  }
  sr.passed = true;
  sr.reason = i18n::congelar_frase("motivo.walk_forward.celulas_ok",
                                   combo(py::Json{{"passaram", cells_ok}, {"total", total_cells}}));
  return sr;
}

}  // namespace quarnet::factory::funnel
