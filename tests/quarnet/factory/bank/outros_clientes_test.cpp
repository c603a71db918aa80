// Another SQLite client on the bank, doing what such a client does (the sqlite3 tool, a database
// browser, a backup program, a script): a checkpoint at any moment, one still writing the file
// while the program commits, its own commits with their checkpoints, and a crash before its
// checkpoint. The program goes on writing, its next start sets nothing aside that was written for
// the bank, and every row of both is kept. The clients are plain SQLite connections with nothing of
// the program's: threads of the test (SQLite's locks reach them as they reach any other
// connection) or a child process that is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bank_fixture.hpp"
#include "camada_de_arquivos.hpp"
#include "inicio_do_programa.hpp"
#include "quarnet/factory/bank/wal_alheio.hpp"

// Allocations of the test binary fail on a thread that asks for it: C++'s own (SQLite's go through
// malloc and still succeed), so that a want of memory meets the program's code alone. Not under
// AddressSanitizer, whose own allocator these would stand beside.
namespace {
thread_local bool t_sem_memoria = false;
}  // namespace
#if !defined(__SANITIZE_ADDRESS__)
namespace {
void* alocar(std::size_t n) {
  if (t_sem_memoria) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace
void* operator new(std::size_t n) { return alocar(n); }
void* operator new[](std::size_t n) { return alocar(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace quarnet::factory::bank {
namespace {

namespace fs = std::filesystem;

// A plain SQLite connection to the bank, of another program: none of the bank's own settings,
// hooks or checks; SQLite's default busy wait of a tool (5 s).
class Cliente {
 public:
  explicit Cliente(const std::string& banco, const char* vfs = nullptr) {
    teste::registrar_camada_de_arquivos(false);
    rc_ = sqlite3_open_v2(banco.c_str(), &db_, SQLITE_OPEN_READWRITE, vfs);
    if (rc_ == SQLITE_OK) sqlite3_busy_timeout(db_, 5000);
  }
  ~Cliente() { sqlite3_close_v2(db_); }
  Cliente(const Cliente&) = delete;
  Cliente& operator=(const Cliente&) = delete;
  // SQLite's result of `sql`, with its message when it failed.
  std::string executar(const std::string& sql) {
    if (rc_ != SQLITE_OK) return "open: " + std::string(sqlite3_errstr(rc_));
    char* erro = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &erro);
    const std::string texto = rc == SQLITE_OK ? "ok" : sql + ": " + (erro ? erro : sqlite3_errstr(rc));
    sqlite3_free(erro);
    return texto;
  }

 private:
  sqlite3* db_ = nullptr;
  int rc_ = SQLITE_OK;
};

// One moment the outside client's thread stops at until the test lets it go on.
class Parada {
 public:
  void chegar() {
    std::unique_lock l(m_);
    chegou_ = true;
    cv_.notify_all();
    cv_.wait(l, [&] { return solta_; });
  }
  void esperar_chegada() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return chegou_; });
  }
  void soltar() {
    std::lock_guard l(m_);
    solta_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool chegou_ = false;
  bool solta_ = false;
};

using teste::abrir_de_novo;
using teste::Contagem;
using teste::iniciar;

class OutrosClientes : public teste::BankTest {
 protected:
  void TearDown() override {
    teste::camada_de_arquivos() = {};
    teste::BankTest::TearDown();
  }

  // Strategies of `bytes` of genome each, from the `de`-th on, each in its own commit; the failure
  // of the first that fails (empty when every one was written).
  static std::string escrever(Databank& b, int64_t run, int de, int quantas, std::size_t bytes = 8'000) {
    for (int i = de; i < de + quantas; ++i) {
      try {
        b.add_strategy(run, "n" + std::to_string(i), Json{{"g", std::string(bytes, 'g')}}, "RESULTADO", Json::object());
      } catch (const std::exception& e) {
        return "strategy " + std::to_string(i) + ": " + e.what();
      }
    }
    return "";
  }

  // A folder of its own for the case at hand, and the bank's path in it.
  std::string novo_banco() {
    const fs::path pasta = dir / ("c" + std::to_string(++casos_));
    fs::create_directories(pasta);
    return (pasta / "databank.sqlite").string();
  }

  // A factory of the program with 20 strategies, each written in its own commit; its id.
  static int64_t fabrica_com_vinte(Databank& b) {
    const int64_t run = b.create_run("Nova", "EURUSD", "H1");
    EXPECT_EQ(escrever(b, run, 0, 20), "");
    return run;
  }

  // The program's clean end, then its next start: the rows it finds, and nothing set aside.
  static Contagem no_fim(Databank& b, const std::string& banco) {
    EXPECT_FALSE(banco_substituido(banco));
    b.close();
    EXPECT_TRUE(fechar_banco(banco));
    const Contagem c = abrir_de_novo(banco);
    nada_separado(banco);
    return c;
  }

  static void nada_separado(const std::string& banco) {
    for (const auto& e : fs::directory_iterator(fs::path(banco).parent_path()))
      EXPECT_EQ(e.path().filename().string().find(".alheio"), std::string::npos) << e.path();
  }

  int casos_ = 0;
};

// A checkpoint another program runs is still writing the bank file (it stopped at one of its page
// writes, or after the last one, before it records them copied) while the program commits, on the
// connection it has open and on new ones: every commit is written, no route or job hears of a
// replaced bank, and after the checkpoint ends the program goes on as before.
TEST_F(OutrosClientes, ACheckpointStillWritingTheFileCostsNoCommit) {
  const struct {
    const char* nome;
    int gravacao;  // stopped before this page write
    int sincronia;  // or after this sync of the file
  } casos[] = {
      {"stopped before its first page write", 1, 0},
      {"stopped halfway through its page writes", 6, 0},
      {"stopped after its last page write, before it records them copied", 0, 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string banco = iniciar(novo_banco());
    Databank b(banco);
    const int64_t run = fabrica_com_vinte(b);
    Parada parada;
    int gravacoes = 0;
    int sincronias = 0;
    auto& camada = teste::camada_de_arquivos();
    camada.antes_de_gravar = [&](teste::ArquivoDoBanco t) {
      if (t == teste::ArquivoDoBanco::principal && ++gravacoes == c.gravacao) parada.chegar();
    };
    camada.depois_de_sincronizar = [&](teste::ArquivoDoBanco t) {
      if (t == teste::ArquivoDoBanco::principal && ++sincronias == c.sincronia) parada.chegar();
    };
    std::string checkpoint;
    std::thread outro([&] { checkpoint = Cliente(banco, "camada").executar("PRAGMA wal_checkpoint"); });
    parada.esperar_chegada();
    EXPECT_EQ(escrever(b, run, 20, 10), "");
    EXPECT_NO_THROW(Databank(banco).create_run("Durante", "EURUSD", "H1"));
    EXPECT_FALSE(banco_substituido(banco));
    parada.soltar();
    outro.join();
    EXPECT_EQ(checkpoint, "ok");
    EXPECT_EQ(escrever(b, run, 30, 5), "");
    EXPECT_EQ(no_fim(b, banco), (Contagem{2, 35, 0}));
  }
}

// Checkpoints of another program over and over, of every kind, fast and with slow page writes,
// while the program writes past its own checkpoints: nothing it writes is refused.
TEST_F(OutrosClientes, CheckpointsOverAndOverWhileTheProgramWritesCostNoCommit) {
  const struct {
    const char* nome;
    bool lentas;  // each page write of the outside checkpoint takes a moment
  } casos[] = {{"fast checkpoints", false}, {"checkpoints with slow page writes", true}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string banco = iniciar(novo_banco());
    Databank b(banco);
    const int64_t run = b.create_run("Nova", "EURUSD", "H1");
    if (c.lentas)
      teste::camada_de_arquivos().antes_de_gravar = [](teste::ArquivoDoBanco t) {
        if (t == teste::ArquivoDoBanco::principal) std::this_thread::sleep_for(std::chrono::microseconds(500));
      };
    std::atomic<bool> parar{false};
    std::atomic<int> feitos{0};
    std::string falha;
    std::thread outro([&] {
      Cliente cli(banco, "camada");
      const char* modos[] = {"PRAGMA wal_checkpoint", "PRAGMA wal_checkpoint(FULL)", "PRAGMA wal_checkpoint(RESTART)",
                             "PRAGMA wal_checkpoint(TRUNCATE)"};
      for (int i = 0; !parar; ++i) {
        const std::string r = cli.executar(modos[i % 4]);
        if (r != "ok" && r.find("locked") == std::string::npos && r.find("busy") == std::string::npos) falha = r;
        ++feitos;
      }
    });
    // Large strategies cross the program's own checkpoint threshold more than once.
    std::string escrita;
    for (int lote = 0; lote < 12 && escrita.empty(); ++lote) {
      escrita = escrever(b, run, lote * 10, 10, lote % 3 == 0 ? 200'000 : 2'000);
      if (escrita.empty()) {
        Databank nova(banco);  // a route's own opening
        escrita = escrever(nova, run, 1000 + lote, 1);
      }
    }
    parar = true;
    outro.join();
    EXPECT_EQ(escrita, "");
    EXPECT_EQ(falha, "");
    EXPECT_GT(feitos.load(), 4);
    EXPECT_EQ(no_fim(b, banco), (Contagem{1, 132, 0}));
  }
}

// Another program's own commits between two of the program's, followed by its checkpoints, which
// may start the log over and write it again before the program commits next: the program goes on
// writing, and both programs' rows are kept.
TEST_F(OutrosClientes, AnotherProgramsCommitsAndCheckpointsBetweenTheProgramsOwnCostNothing) {
  const struct {
    const char* nome;
    std::vector<std::string> sql;
    Contagem esperada;
  } casos[] = {
      {"a commit", {"INSERT INTO runs(name, created_at) VALUES('de fora', 'x')"}, {2, 25}},
      {"a commit, then a checkpoint",
       {"INSERT INTO runs(name, created_at) VALUES('de fora', 'x')", "PRAGMA wal_checkpoint"}, {2, 25}},
      {"deletes that free pages, then a checkpoint that starts the log over",
       {"DELETE FROM strategies WHERE hash IN ('n1', 'n2', 'n3')", "PRAGMA wal_checkpoint(TRUNCATE)"}, {1, 22}},
      {"a commit and a checkpoint, twice: the log started over and written again",
       {"UPDATE runs SET name = 'um'", "PRAGMA wal_checkpoint", "INSERT INTO runs(name, created_at) VALUES('b', 'x')",
        "DELETE FROM strategies WHERE hash = 'n4'", "PRAGMA wal_checkpoint"},
       {2, 24}},
      {"the user version set, then a checkpoint", {"PRAGMA user_version = 7", "PRAGMA wal_checkpoint"}, {1, 25}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string banco = iniciar(novo_banco());
    {
      Databank b(banco);
      const int64_t run = fabrica_com_vinte(b);
      std::thread outro([&] {
        Cliente cli(banco);
        for (const auto& s : c.sql) EXPECT_EQ(cli.executar(s), "ok");
      });
      outro.join();
      EXPECT_EQ(escrever(b, run, 20, 3), "");
      Databank nova(banco);
      EXPECT_EQ(escrever(nova, run, 23, 2), "");
      EXPECT_FALSE(banco_substituido(banco));
    }
    EXPECT_TRUE(fechar_banco(banco));
    EXPECT_EQ(abrir_de_novo(banco), c.esperada);
    nada_separado(banco);
  }
}

// Another program's edits of the bank, committed, and the program killed before its checkpoint (a
// script, the sqlite3 tool, a database browser that crashed): its log is this bank's own whether or
// not it holds the first page, and the next start applies it as SQLite would. The log another
// program left beside another bank, holding that bank's first page, is still set aside.
TEST_F(OutrosClientes, AnotherProgramsCrashBeforeItsCheckpointKeepsItsEdits) {
  const struct {
    const char* nome;
    std::vector<std::string> sql;
    int64_t estrategias;  // after its edits
    bool de_outro_banco;  // its log put beside another bank of the program
  } casos[] = {
      {"five strategies deleted (their pages freed: the first page written) and a factory renamed",
       {"DELETE FROM strategies WHERE hash IN ('n0', 'n1', 'n2', 'n3', 'n4')", "UPDATE runs SET name = 'Editada'"},
       15, false},
      {"the user version set and a factory renamed", {"PRAGMA user_version = 7", "UPDATE runs SET name = 'Editada'"},
       20, false},
      {"a factory renamed (the first page left alone)", {"UPDATE runs SET name = 'Editada'"}, 20, false},
      {"a factory renamed, a checkpoint, then a strategy's rule changed: the log started over",
       {"UPDATE runs SET name = 'Editada'", "PRAGMA wal_checkpoint", "UPDATE strategies SET rule = 'x' WHERE hash = 'n7'"},
       20, false},
      {"five strategies deleted in another bank, its log put beside this one",
       {"DELETE FROM strategies WHERE hash IN ('n0', 'n1', 'n2', 'n3', 'n4')", "UPDATE runs SET name = 'Editada'"},
       20, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string banco = iniciar(novo_banco());
    const std::string outro = c.de_outro_banco ? iniciar(novo_banco()) : banco;
    for (const std::string& b : c.de_outro_banco ? std::vector{banco, outro} : std::vector{banco}) {
      {
        Databank d(b);
        fabrica_com_vinte(d);
      }
      ASSERT_TRUE(fechar_banco(b));
    }
    // The other program, killed with its edits committed and only in the log.
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
      Cliente cli(outro);
      for (const auto& s : c.sql)
        if (cli.executar(s) != "ok") ::_exit(1);
      ::raise(SIGKILL);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(filho, &st, 0), filho);
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    ASSERT_GT(fs::file_size(outro + "-wal"), 32u);
    if (c.de_outro_banco)
      for (const char* resto : {"-wal", "-shm"}) fs::copy_file(outro + resto, banco + resto);
    const auto separado = separar_wal_alheio(banco);
    EXPECT_EQ(separado.has_value(), c.de_outro_banco);
    EXPECT_EQ(abrir_de_novo(banco), (Contagem{1, c.estrategias, 0}));
    sqlite::Connection con(banco);
    EXPECT_EQ(con.execute("SELECT name FROM runs").scalar(), c.de_outro_banco ? "Nova" : "Editada");
    if (!c.de_outro_banco) nada_separado(banco);
  }
}

// A want of memory in the checks the bank makes after each commit (they run inside SQLite's own
// frames): the commit stands, the program goes on writing, and every row is kept.
TEST_F(OutrosClientes, AWantOfMemoryInTheCheckAfterACommitCostsTheCommitNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "allocations are made to fail only beside the plain allocator";
#endif
  const std::string banco = iniciar(novo_banco());
  const pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    int rc = SQLITE_ERROR;
    {
      Databank b(banco);
      b.create_run("Antes", "EURUSD", "H1");
      t_sem_memoria = true;
      rc = sqlite3_exec(b.con().handle(), "INSERT INTO runs(name, created_at) VALUES('Sem memoria', 'x')", nullptr,
                        nullptr, nullptr);
      t_sem_memoria = false;
      b.create_run("Depois", "EURUSD", "H1");
    }
    ::_exit(rc == SQLITE_OK && fechar_banco(banco) ? 0 : 2);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(filho, &st, 0), filho);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(abrir_de_novo(banco), (Contagem{3, 0, 0}));
}

// Where another program's checkpoint ran, the file is still told from another one: a copy of another
// bank, or a backup of this one taken before the program ran, written over the file (in place, as
// cp does) after the checkpoint is refused at the next write in words, and the copy stays whole.
TEST_F(OutrosClientes, ACopyWrittenOverTheFileAfterAnotherProgramsCheckpointIsStillTheCopy) {
  const struct {
    const char* nome;
    const char* checkpoint;
    bool backup_deste;  // a backup of this bank taken before the program ran, else another bank
  } casos[] = {
      {"another bank, after a checkpoint", "PRAGMA wal_checkpoint", false},
      {"another bank, after a checkpoint that started the log over", "PRAGMA wal_checkpoint(TRUNCATE)", false},
      {"a backup of this bank taken before it ran, after a checkpoint that started the log over",
       "PRAGMA wal_checkpoint(TRUNCATE)", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string banco = iniciar(novo_banco());
    const std::string copia = fs::path(banco).parent_path() / "copia.sqlite";
    if (c.backup_deste) {
      {
        Databank d(banco);
        d.create_run("Antiga", "EURUSD", "H1");
      }
      ASSERT_TRUE(fechar_banco(banco));
      fs::copy_file(banco, copia);
      iniciar(banco);
    } else {
      {
        Databank d(copia);
        d.create_run("Outra", "EURUSD", "H1");
      }
      ASSERT_TRUE(fechar_banco(copia));
    }
    {
      Databank b(banco);
      const int64_t run = fabrica_com_vinte(b);
      EXPECT_EQ(Cliente(banco).executar(c.checkpoint), "ok");
      ASSERT_EQ(escrever(b, run, 20, 2), "");
      {
        std::ifstream in(copia, std::ios::binary);
        std::ofstream out(banco, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        out << in.rdbuf();
      }
      EXPECT_EQ(escrever(b, run, 22, 1), "strategy 22: erro.banco_substituido");
      EXPECT_TRUE(banco_substituido(banco));
    }
    // Nothing more written to it: the file is the copy, byte for byte (the next start sets the
    // log aside; this process keeps refusing the file until it ends).
    EXPECT_FALSE(fechar_banco(banco));
    EXPECT_EQ(quarnet::testing::read_text(banco), quarnet::testing::read_text(copia));
  }
}

}  // namespace
}  // namespace quarnet::factory::bank
