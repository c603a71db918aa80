#pragma once
// A fresh folder holding the bank file for each test, and small readers of raw rows.
#include <gtest/gtest.h>

#include <string>

#include "platform/system.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::bank::teste {

class BankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::_esquecer();
    i18n::_definir_pasta_do_catalogo(
        std::filesystem::weakly_canonical(platform::executable_dir() / "data" / "i18n"));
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

}  // namespace quarnet::factory::bank::teste
