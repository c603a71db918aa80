// Several banks on one file: each thread opens its own, readers never block the writer, and a
// failed write leaves nothing behind.
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "bank_fixture.hpp"

namespace quarnet::factory::bank::teste {
namespace {

using Concurrency = BankTest;

TEST_F(Concurrency, ReadersSeeOnlyCommittedRowsWhileAWriterWorks) {
  { Databank b(db()); b.create_run("f"); }
  std::atomic<bool> fim{false};
  std::atomic<int> erros{0};
  std::atomic<int64_t> escritas{0};
  std::thread writer([&] {
    Databank b(db());
    const int64_t sid = b.abrir_sessao(1);
    for (int i = 0; i < 200; ++i) {
      std::string hash = "h";
      hash += std::to_string(i);
      b.add_strategy(1, hash, Json{{"i", i}}, "RESULTADO", Json{{"retdd", i * 1.0}},
                     {.context = Json::object(), .session_id = sid});
      escritas = i + 1;
    }
    fim = true;
  });
  std::vector<std::thread> readers;
  for (int k = 0; k < 3; ++k)
    readers.emplace_back([&] {
      try {
        while (!fim) {
          Databank b(db());  // one bank per step, as a request handler does
          const int64_t antes = escritas;
          const int64_t n = b.count_strategies(1);
          const auto lista = b.list_strategies(1);
          if (n < antes || static_cast<int64_t>(lista.size()) < n) ++erros;
          for (const Json& r : lista)
            if (!r["metrics_json"].is_string()) ++erros;
        }
      } catch (const std::exception&) {
        ++erros;
      }
    });
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(erros.load(), 0);
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM strategies"), 200);
}

TEST_F(Concurrency, TwoConnectionsFindingNoSessionEachOpenOne) {
  // Kept as designed: no lock between finding no session and opening one.
  Databank a(db());
  Databank b(db());
  const int64_t f = a.create_run("f");
  EXPECT_TRUE(a.sessao_atual(f).is_null());
  EXPECT_TRUE(b.sessao_atual(f).is_null());
  const int64_t sa = a.abrir_sessao(f);
  const int64_t sb = b.abrir_sessao(f);
  EXPECT_NE(sa, sb);
  EXPECT_EQ(a.sessao_atual(f)["id"], std::max(sa, sb)) << "the higher id is current";
}

TEST_F(Concurrency, ABankBelongsToTheThreadThatOpenedIt) {
  Databank b(db());
  bool recusou = false;
  std::thread([&] {
    try {
      b.list_runs();
    } catch (const sqlite::ProgrammingError&) {
      recusou = true;
    }
  }).join();
  EXPECT_TRUE(recusou);
}

TEST_F(Concurrency, AThreadKeepingItsConnectionSeesTheFileAsItIsNow) {
  // A worker that keeps its connection between banks must never answer from a file that was
  // replaced, removed or rolled back in the meantime.
  const std::string outro = (dir / "outro.sqlite").string();
  {
    Databank b(outro);
    b.create_run("do outro arquivo");
  }
  const struct {
    const char* nome;
    std::function<void(Databank&)> antes;  // runs on the first bank, before it ends
    std::function<void()> entre;           // runs between the two banks
    std::vector<std::string> esperadas;    // the runs the second bank lists
    bool mesma_conexao;
  } casos[] = {
      {"untouched", nullptr, nullptr, {"primeira"}, true},
      {"written by another connection", nullptr, [&] { Databank(db()).create_run("de fora"); },
       {"primeira", "de fora"}, true},
      {"transaction left open", [](Databank& b) {
         b.con().execute("INSERT INTO runs(name, created_at) VALUES('sem commit', '')");
       }, nullptr, {"primeira"}, true},
      {"closed", [](Databank& b) { b.close(); }, nullptr, {"primeira"}, false},
      {"removed and created anew", nullptr, [&] {
         for (const char* fim : {"", "-wal", "-shm"}) std::filesystem::remove(db() + fim);
       }, {}, false},
      // A copy put in place the way a WAL bank must be (its journal files removed with the old file).
      {"replaced by another file", nullptr, [&] {
         std::filesystem::copy_file(outro, db() + ".novo");
         for (const char* fim : {"-wal", "-shm"}) std::filesystem::remove(db() + fim);
         std::filesystem::rename(db() + ".novo", db());
       }, {"do outro arquivo"}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    for (const char* fim : {"", "-wal", "-shm"}) std::filesystem::remove(db() + fim);
    std::thread([&] {
      manter_conexoes_nesta_thread(true);
      sqlite3* primeira = nullptr;
      {
        Databank b(db());
        b.create_run("primeira");
        primeira = b.con().handle();
        if (c.antes) c.antes(b);
      }
      if (c.entre) c.entre();
      Databank b(db());
      std::vector<std::string> nomes;
      for (const auto& r : b.list_runs()) nomes.push_back(r.columns["name"].get<std::string>());
      std::sort(nomes.begin(), nomes.end());
      auto esperadas = c.esperadas;
      std::sort(esperadas.begin(), esperadas.end());
      EXPECT_EQ(nomes, esperadas);
      if (c.mesma_conexao) EXPECT_EQ(b.con().handle(), primeira);
      b.create_run("ainda grava");
      manter_conexoes_nesta_thread(false);
    }).join();
  }
}

// Runs `f` as a user without the rights of the file's owner when the tests run as root (which
// ignores file modes): in a child process that gives up its rights first. The child's exit code
// is f's result.
int como_outro_usuario(const std::function<int()>& f) {
  if (::geteuid() != 0) return f();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(f());
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 99;
}

TEST_F(Concurrency, AReadOnlyFileOpensAndRefusesWritesNamingTheFile) {
  { Databank b(db()); b.create_run("f"); }
  { Databank b(db()); }
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  ::chmod(db().c_str(), 0444);
  const int rc = como_outro_usuario([&] {
    try {
      Databank b(db());
      if (b.list_runs().size() != 1) return 1;
      try {
        b.create_run("g");
        return 2;
      } catch (const sqlite::OperationalError& e) {
        if (std::string(e.what()).find(db()) == std::string::npos) return 3;
        if (b.con().in_transaction()) return 4;
        return 0;
      }
    } catch (const std::exception&) {
      return 5;
    }
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM runs"), 1);
}

}  // namespace
}  // namespace quarnet::factory::bank::teste
