#pragma once
// A fresh folder holding the bank file for each test, and small readers of raw rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::bank::teste {

class BankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::_esquecer();
  }
  void TearDown() override { i18n::_esquecer(); }

  std::string db() const { return (dir / "databank.sqlite").string(); }
  std::string backups() const { return (dir / "backups").string(); }

  // One value read with a connection of its own.
  Json sql1(const std::string& sql, const sqlite::Params& p = {}) {
    sqlite::Connection con(db());
    return con.execute(sql, p).scalar();
  }
  std::vector<Json> sqlrows(const std::string& sql, const sqlite::Params& p = {}) {
    sqlite::Connection con(db());
    return con.execute(sql, p).rows;
  }
  void exec(const std::string& script) {
    sqlite::Connection con(db());
    con.executescript(script);
  }
  // Names of the backup files (not the lock or the snapshot record).
  std::vector<std::string> copias() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(backups(), ec)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("databank-", 0) == 0) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  quarnet::testing::TempDir dir;
};

// Fills a bank of the current layout: 3 factories, 40 strategies, 5 portfolios.
inline void encher_como_copia(Databank& b) {
  for (int f = 0; f < 3; ++f) {
    const int64_t run = b.create_run("Copia " + std::to_string(f), "EURUSD", "H1");
    std::vector<int64_t> ids;
    for (int i = 0; i < 13 + (f == 0); ++i)
      ids.push_back(b.add_strategy(run, "c" + std::to_string(f) + "-" + std::to_string(i), Json{{"g", i}},
                                   "APROVADO", Json{{"retdd", 1.5}}));
    for (int p = 0; p < (f == 0 ? 3 : 1); ++p) b.create_portfolio(run, "P" + std::to_string(p), {ids[0], ids[1]});
  }
}

}  // namespace quarnet::factory::bank::teste
