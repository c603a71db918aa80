#pragma once
// A factory of generated strategies for the benchmarks of the strategies list: rows of the size a
// few days of mining at the wizard's defaults leave (genome, metrics with every stage's figures,
// daily results, context), written straight into a bank.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "quarnet/factory/bank/store.hpp"
#include "quarnet/py/json.hpp"

namespace bench_lista {

using quarnet::py::Json;

inline std::string genoma(std::mt19937& rng) {
  std::uniform_int_distribution<int> p(5, 60);
  std::string g = R"({"type": "Genome", "entry": {"type": "Logic", "op": "AND", "operands": [)";
  for (int k = 0; k < 4; ++k) {
    if (k) g += ", ";
    g +=
        R"({"type": "Compare", "left": {"type": "Indicator", "name": "RSI", "params": [)" +
        std::to_string(p(rng)) +
        R"(], "source": "close", "shift": 0, "output": "value", "timeframe": ""}, "op": "LT", "right": {"type": "Num", "value": )" +
        std::to_string(p(rng)) + "}}";
  }
  return g + R"(]}, "direction": "long", "sl_atr": 1.5, "rr": 2.0, "max_bars": 20, "use_time_exit": true})";
}

// About 3 KB of metrics: the money and R figures and every stage's own (`etapas` false: the money and
// R figures only, about 700 bytes).
inline std::string metricas(std::mt19937& rng, bool em_dolar, bool etapas = true) {
  std::uniform_real_distribution<double> v(0.0, 3.0);
  const auto u = [&](std::mt19937& g) { return std::round(v(g) * 1e4) / 1e4; };  // stored rounded
  Json m = Json::object();
  m["motor_versao"] = 2;
  m["pf_em_dolar"] = em_dolar;
  for (const char* k : {"pf",        "net",          "dd",          "retdd",          "win",
                        "sharpe",    "sortino",      "pf_is",       "pf_oos",         "pf_oos2",
                        "net_money", "max_dd_money", "retdd_money", "trades_per_day", "trades_per_month",
                        "avg_r",     "exp_r",        "mae_r",       "mfe_r",          "ulcer",
                        "cagr",      "calmar",       "kelly",       "n_long",         "n_short",
                        "win_long",  "win_short"})
    m[k] = u(rng);
  if (etapas)
    for (const char* etapa : {"is_oos", "oos2", "stability", "mc_shuffle", "mc_jitter", "whatif", "stress",
                              "multi_tf", "cross_market", "walk_forward"})
      for (const char* k : {"pf", "net", "dd", "retdd", "trades", "p05", "p50", "p95"})
        m[std::string(etapa) + "." + k] = u(rng);
  m["n_trades"] = 120;
  return quarnet::py::dumps(m);
}

// About 1 KB of daily results.
inline std::string diario(std::mt19937& rng) {
  std::uniform_real_distribution<double> v(-50.0, 50.0);
  const auto u = [&](std::mt19937& g) { return std::round(v(g) * 100) / 100; };  // money, in cents
  Json d = Json::object();
  for (int i = 0; i < 40; ++i)
    d["2024-" + std::to_string(1 + i / 28) + "-" + std::to_string(1 + i % 28)] = u(rng);
  return quarnet::py::dumps(d);
}

// A factory of `n` such strategies in the bank `db` (created when missing); its id. `leves`: rows of
// the lighter metrics and no daily results, about 1.7 KB each in the list.
inline int64_t encher_fabrica(const std::string& db, int64_t n, bool leves = false) {
  std::mt19937 rng(11);
  int64_t fabrica = 0;
  {
    quarnet::factory::bank::Databank b(db);
    fabrica = b.create_run("f", "EURUSD", "H1");
    const int64_t sessao = b.abrir_sessao(fabrica);
    auto& con = b.con();
    con.execute("BEGIN");
    const std::string ctx = quarnet::py::dumps(
        Json{{"csv_path", "/dados/EURUSD__Broker/H1.csv"},
             {"symbol", "EURUSD"},
             {"broker", "Broker"},
             {"timeframe", "H1"},
             {"date_from", "2019-01-01"},
             {"date_to", "2024-06-30"},
             {"exec",
              Json{{"spread_points", 12}, {"commission_per_lot", 7}, {"capital", 10000}, {"sl_mode", "atr"}}},
             {"saved", Json{{"preset", "tendencia"}, {"is_pct", 60}}}});
    const char* status[] = {"APROVADO", "APROVADO", "RESULTADO", "PULADO"};
    std::uniform_real_distribution<double> u(0.0, 3.0);
    for (int64_t i = 0; i < n; ++i) {
      con.execute(
          "INSERT INTO strategies(run_id, hash, genome_json, status, skipped, rule, direction, n_trades, pf, "
          "net, "
          "dd, retdd, win, metrics_json, daily_pnl, context_json, context_presumido, session_id, dados_sig, "
          "dados_at, "
          "created_at, arquivada) VALUES(?,?,?,?,'','COMPRA quando o RSI(14) cai abaixo de 30 e "
          "...','long',?,?,?,?,?,?,?,"
          "?,?,0,?,'','','2024-01-01T00:00:00',0)",
          {fabrica, "h" + std::to_string(i), genoma(rng), status[i % 4], 120,
           i % 17 == 0 ? Json(nullptr) : Json(u(rng)), u(rng), u(rng), u(rng), u(rng),
           metricas(rng, i % 5 != 0, !leves), leves ? std::string("{}") : diario(rng), ctx, sessao});
    }
    con.commit();
    con.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  return fabrica;
}

}  // namespace bench_lista
