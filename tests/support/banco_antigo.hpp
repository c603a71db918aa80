#pragma once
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

}  // namespace quarnet::testing
