#pragma once
#include <string>

// The tables of a bank file from before contexts, sessions, collections, the archive and the Central,
// but for its factories' table, which each test writes with the columns it needs.
namespace quarnet::testing {

inline constexpr const char* TABELAS_V0_SEM_RUNS = R"SQL(
CREATE TABLE strategies (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
  hash TEXT NOT NULL, genome_json TEXT NOT NULL, status TEXT NOT NULL, skipped TEXT DEFAULT '', rule TEXT DEFAULT '',
  direction TEXT, n_trades INTEGER, pf REAL, net REAL, dd REAL, retdd REAL, win REAL, metrics_json TEXT,
  daily_pnl TEXT, created_at TEXT NOT NULL, UNIQUE(run_id, hash));
CREATE TABLE funnel_deaths (run_id INTEGER NOT NULL, stage TEXT NOT NULL, deaths INTEGER NOT NULL, top_reason TEXT,
  PRIMARY KEY (run_id, stage));
CREATE TABLE portfolios (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
  name TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE portfolio_members (portfolio_id INTEGER NOT NULL, strategy_id INTEGER NOT NULL, magic INTEGER,
  PRIMARY KEY (portfolio_id, strategy_id));
)SQL";

// A whole bank of that layout: 2 factories, 62 strategies (alternating between them), 7 portfolios
// of one member each.
inline std::string banco_v0_com_62_estrategias() {
  std::string sql = std::string(R"SQL(
CREATE TABLE runs (id INTEGER PRIMARY KEY, name TEXT NOT NULL, symbol TEXT, timeframe TEXT,
  n_mined INTEGER DEFAULT 0, n_tier1 INTEGER DEFAULT 0, n_funnelled INTEGER DEFAULT 0, config_json TEXT,
  created_at TEXT NOT NULL);
)SQL") + TABELAS_V0_SEM_RUNS +
                    "INSERT INTO runs(id, name, symbol, timeframe, created_at) VALUES (1, 'A', 'EURUSD', 'H1', 'x'), "
                    "(2, 'B', 'XAUUSD', 'M15', 'x');";
  for (int i = 1; i <= 62; ++i)
    sql += "INSERT INTO strategies(id, run_id, hash, genome_json, status, created_at) VALUES (" + std::to_string(i) +
           ", " + std::to_string(1 + i % 2) + ", 'h" + std::to_string(i) + "', '{}', 'APROVADO', 'x');";
  for (int p = 1; p <= 7; ++p)
    sql += "INSERT INTO portfolios(id, run_id, name, created_at) VALUES (" + std::to_string(p) + ", 1, 'P', 'x');"
           "INSERT INTO portfolio_members VALUES (" + std::to_string(p) + ", " + std::to_string(2 * p - 1) + ", 0);";
  return sql;
}

}  // namespace quarnet::testing
