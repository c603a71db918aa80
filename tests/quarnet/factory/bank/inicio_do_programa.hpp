#pragma once
// The program's start on a bank as the server makes it, and the rows the bank holds after it: for
// the tests that kill a program, or let another one work on its bank, and start it again.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/bank/wal_alheio.hpp"
#include "quarnet/sqlite/connection.hpp"

namespace quarnet::factory::bank::teste {

// The program's start as the server does it, on the path it was given: the bank's real path.
inline std::string iniciar(const std::string& dado) {
  const std::string banco = real_path(dado);
  separar_banco_vazio(banco);
  separar_wal_alheio(banco);
  return banco;
}

struct Contagem {
  int64_t runs = 0;
  int64_t strategies = 0;
  int64_t portfolios = 0;
  bool operator==(const Contagem&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Contagem& c) {
  return o << "{runs " << c.runs << ", strategies " << c.strategies << ", portfolios " << c.portfolios << "}";
}

inline Contagem contar(const std::string& banco) {
  sqlite::Connection con(banco);
  const auto n = [&](const char* tabela) {
    return con.execute(std::string("SELECT COUNT(*) FROM ") + tabela).scalar().get<int64_t>();
  };
  return Contagem{n("runs"), n("strategies"), n("portfolios")};
}

// The next start on `dado`: every row it holds, and a check that SQLite finds the file sound.
inline Contagem abrir_de_novo(const std::string& dado) {
  try {
    const std::string banco = iniciar(dado);
    {
      Databank b(banco);
      EXPECT_EQ(b.con().execute("PRAGMA integrity_check").scalar(), "ok");
    }
    return contar(banco);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the bank did not open again: " << e.what();
    return Contagem{-1, -1, -1};
  }
}

}  // namespace quarnet::factory::bank::teste
