// A write-ahead log left by a killed program beside a bank file: replayed when it is the file's own,
// set aside (never replayed, never deleted) when a copy was restored over the file meanwhile. The
// bank here is a new one, killed before it ever closed cleanly, as on a new computer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bank_fixture.hpp"
#include "quarnet/factory/bank/wal_alheio.hpp"
#include "support/banco_antigo.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::bank {
namespace {

namespace fs = std::filesystem;

class WalAlheio : public teste::BankTest {
 protected:
  struct Contagem {
    int64_t runs = 0;
    int64_t strategies = 0;
    int64_t portfolios = 0;
  };

  static Contagem contar(const std::string& banco) {
    sqlite::Connection con(banco);
    const auto n = [&](const char* tabela) {
      return con.execute(std::string("SELECT COUNT(*) FROM ") + tabela).scalar().get<int64_t>();
    };
    return Contagem{n("runs"), n("strategies"), n("portfolios")};
  }

  // A bank of the current layout, closed cleanly: 3 factories, 40 strategies, 5 portfolios.
  std::string copia_atual() {
    const std::string banco = (dir / "copia-atual" / "databank.sqlite").string();
    fs::create_directories(fs::path(banco).parent_path());
    Databank b(banco);
    teste::encher_como_copia(b);
    return banco;
  }

  // A bank of the oldest layout (no contexts, sessions, collections or archive): 2 factories, 62
  // strategies, 7 portfolios.
  std::string copia_antiga() {
    const std::string banco = (dir / "copia-antiga" / "databank.sqlite").string();
    fs::create_directories(fs::path(banco).parent_path());
    const std::string sql = quarnet::testing::banco_v0_com_62_estrategias();
    {
      sqlite::Connection con(banco);
      con.executescript(sql);
    }
    EXPECT_FALSE(fs::exists(banco + "-wal"));
    return banco;
  }

  // A program that makes a new bank at `banco`, writes with `escrever` and is killed with its
  // connection open: its last transactions are only in the log.
  static void morrer_escrevendo(const std::string& banco, const std::function<void(Databank&)>& escrever) {
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
      separar_wal_alheio(banco);  // the program's start, before the bank exists
      Databank b(banco);
      escrever(b);
      ::raise(SIGKILL);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(filho, &st, 0), filho);
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    ASSERT_GT(fs::file_size(banco + "-wal"), 32u);
  }
};

// A factory made and the program left idle.
void criar_fabrica(Databank& b) { b.create_run("Nova", "EURUSD", "H1"); }

// The first mining writes: enough strategies for the writer's own checkpoint, then a few more that
// only the log holds.
void minerar(Databank& b) {
  const int64_t run = b.create_run("Nova", "EURUSD", "H1");
  for (int i = 0; i < 60; ++i)
    b.add_strategy(run, "n" + std::to_string(i), Json{{"g", std::string(90'000, 'g')}}, "RESULTADO", Json::object());
  for (int i = 60; i < 70; ++i) b.add_strategy(run, "n" + std::to_string(i), Json{{"g", i}}, "RESULTADO", Json::object());
}

TEST_F(WalAlheio, ACopyRestoredOverANewBanksLogKeepsEveryRow) {
  const std::string atual = copia_atual();
  const std::string antiga = copia_antiga();
  const struct {
    const char* nome;
    std::function<void(Databank&)> escrever;
    std::string copia;
  } casos[] = {
      {"idle after creating a factory", criar_fabrica, atual},
      {"during the first mining writes", minerar, atual},
      {"an older-layout copy", criar_fabrica, antiga},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const fs::path pasta = dir / ("c" + std::to_string(++n));
    const std::string banco = (pasta / "databank.sqlite").string();
    fs::create_directories(pasta);
    morrer_escrevendo(banco, c.escrever);
    const Contagem esperada = contar(c.copia);
    // The copy put in place as the program's hint says: the bank file replaced, the two files
    // beside it left where they are.
    fs::copy_file(c.copia, banco, fs::copy_options::overwrite_existing);

    const auto separado = separar_wal_alheio(banco);
    ASSERT_TRUE(separado.has_value());
    EXPECT_FALSE(fs::exists(banco + "-wal"));
    EXPECT_GT(fs::file_size(*separado), 32u);  // kept, not deleted
    {
      Databank b(banco);
      EXPECT_EQ(b.con().execute("PRAGMA integrity_check").scalar(), "ok");
    }
    const Contagem lida = contar(banco);
    EXPECT_EQ(lida.runs, esperada.runs);
    EXPECT_EQ(lida.strategies, esperada.strategies);
    EXPECT_EQ(lida.portfolios, esperada.portfolios);
  }
}

TEST_F(WalAlheio, TheBanksOwnLogAfterACrashIsReplayed) {
  const struct {
    const char* nome;
    std::function<void(Databank&)> escrever;
    Contagem esperada;
  } casos[] = {
      {"idle after creating a factory", criar_fabrica, {1, 0, 0}},
      {"during the first mining writes", minerar, {1, 70, 0}},
      {"a bank closed cleanly, then opened again", [](Databank& b) {
         b.create_run("Nova", "EURUSD", "H1");
         b.close();  // the last connection: the log checkpointed into the file and removed
         Databank outra(b.path());
         outra.create_run("Outra", "EURUSD", "H1");
         ::raise(SIGKILL);
       }, {2, 0, 0}},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const fs::path pasta = dir / ("p" + std::to_string(++n));
    const std::string banco = (pasta / "databank.sqlite").string();
    fs::create_directories(pasta);
    morrer_escrevendo(banco, c.escrever);

    EXPECT_FALSE(separar_wal_alheio(banco).has_value());
    {
      Databank b(banco);
      EXPECT_EQ(b.con().execute("PRAGMA integrity_check").scalar(), "ok");
    }
    const Contagem lida = contar(banco);
    EXPECT_EQ(lida.runs, c.esperada.runs);
    EXPECT_EQ(lida.strategies, c.esperada.strategies);
    EXPECT_EQ(lida.portfolios, c.esperada.portfolios);
    for (const auto& e : fs::directory_iterator(pasta))
      EXPECT_EQ(e.path().filename().string().find(".alheio"), std::string::npos) << e.path();
  }
}

// The program's clean end: the log is checkpointed into the bank file, which alone then holds every
// row, and removed when no connection is left on it.
TEST_F(WalAlheio, TheCleanEndLeavesEveryRowInTheBankFile) {
  const auto escrever = [](Databank& b) {
    const int64_t run = b.create_run("F", "EURUSD", "H1");
    for (int i = 0; i < 60; ++i)  // past the writer's own checkpoint...
      b.add_strategy(run, "n" + std::to_string(i), Json{{"g", std::string(90'000, 'g')}}, "RESULTADO", Json::object());
    for (int i = 60; i < 65; ++i)  // ...and some only in the log
      b.add_strategy(run, "n" + std::to_string(i), Json{{"g", i}}, "RESULTADO", Json::object());
  };
  const struct {
    const char* nome;
    bool conexao_aberta;  // one of this process's connections is still open at the end
  } casos[] = {{"a process that ended without closing its connection", false},
               {"a connection of this process still open (a task that outlived its stop)", true}};
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const fs::path pasta = dir / ("f" + std::to_string(++n));
    const std::string banco = (pasta / "databank.sqlite").string();
    fs::create_directories(pasta);
    std::unique_ptr<Databank> aberta;
    if (c.conexao_aberta) {
      aberta = std::make_unique<Databank>(banco);
      escrever(*aberta);
    } else {
      const pid_t filho = ::fork();
      ASSERT_GE(filho, 0);
      if (filho == 0) {
        Databank b(banco);
        escrever(b);
        ::_exit(0);
      }
      int st = 0;
      ASSERT_EQ(::waitpid(filho, &st, 0), filho);
    }
    ASSERT_GT(fs::file_size(banco + "-wal"), 32u);

    EXPECT_EQ(fechar_banco(banco), !c.conexao_aberta);
    if (c.conexao_aberta)
      EXPECT_EQ(fs::file_size(banco + "-wal"), 0u);  // kept for the open connection, with nothing in it
    else
      EXPECT_FALSE(fs::exists(banco + "-wal"));
    const fs::path so_o_arquivo = pasta / "copia";
    fs::create_directories(so_o_arquivo);
    fs::copy_file(banco, so_o_arquivo / "databank.sqlite");
    const Contagem lida = contar((so_o_arquivo / "databank.sqlite").string());
    EXPECT_EQ(lida.runs, 1);
    EXPECT_EQ(lida.strategies, 65);
    // The next start takes what is left beside the file as the file's own.
    EXPECT_FALSE(separar_wal_alheio(banco).has_value());
  }
}

// An older file in a rollback journal, read by another connection of the process (the start's daily
// backup) while the program opens it as the bank: the opening waits for that reader to let go before
// it turns the file to WAL, and the reader's close must not wait for the opening in turn.
TEST_F(WalAlheio, AReaderClosingWhileTheBankOpensIsNotHeldByTheOpening) {
  const std::string banco = (dir / "antigo" / "databank.sqlite").string();
  fs::create_directories(fs::path(banco).parent_path());
  {
    sqlite::Connection con(banco);
    con.executescript(quarnet::testing::banco_v0_com_62_estrategias());
  }
  { Databank instala_o_fechamento((dir / "outro.sqlite").string()); }
  auto leitor = std::make_unique<sqlite::Connection>(banco);
  leitor->execute("BEGIN");
  EXPECT_EQ(leitor->execute("SELECT COUNT(*) FROM strategies").scalar().get<int64_t>(), 62);
  std::atomic<pid_t> abrindo{0};
  std::atomic<bool> aberto{false};
  std::thread t([&] {
    abrindo = quarnet::testing::id_da_thread();
    Databank b(banco);
    aberto = true;
  });
  ASSERT_TRUE(quarnet::testing::ate_que([&] { return abrindo.load() != 0; }));
  // The opening goes to sleep in SQLite's wait for the reader's lock (a wait of up to 30 s).
  const auto dormindo = [&] {
    std::ifstream stat("/proc/self/task/" + std::to_string(abrindo.load()) + "/stat");
    std::string linha;
    std::getline(stat, linha);
    const auto fim = linha.rfind(')');
    return fim != std::string::npos && fim + 2 < linha.size() && linha[fim + 2] == 'S';
  };
  ASSERT_TRUE(quarnet::testing::ate_que([&] { return aberto || dormindo(); }));
  const auto antes = std::chrono::steady_clock::now();
  leitor.reset();  // closed inside its read: it holds the file until its close is through
  t.join();
  EXPECT_TRUE(aberto);
  EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(10));
  sqlite::Connection con(banco);
  EXPECT_EQ(con.execute("PRAGMA journal_mode").scalar().get<std::string>(), "wal");
  EXPECT_EQ(contar(banco).strategies, 62);
}

// Whether another process sees a lock on byte `byte` of `arquivo` (the look runs in a child, so that
// its own open and close of the file touch none of this process's locks).
bool trancado_para_outro(const std::string& arquivo, off_t byte) {
  const pid_t filho = ::fork();
  if (filho == 0) {
    const int fd = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    ::_exit(fd >= 0 && ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK ? 0 : 1);
  }
  int st = 0;
  return filho > 0 && ::waitpid(filho, &st, 0) == filho && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The checks read the bank's files beside SQLite while the program's connections hold them: they
// must leave those connections' locks in place (closing any descriptor of a file drops every lock
// the process holds on it). Without its lock on the index, the next process to open the bank takes
// the index as its own and starts it over under this one, which then faults writing through its
// mapping of it.
TEST_F(WalAlheio, TheChecksLeaveTheConnectionsLocksOnTheIndex) {
  const std::string banco = (dir / "vivo" / "databank.sqlite").string();
  fs::create_directories(fs::path(banco).parent_path());
  Databank b(banco);
  b.create_run("Viva", "EURUSD", "H1");
  constexpr off_t kUso = 128;  // the byte every connection holds a shared lock on while it is open
  ASSERT_TRUE(trancado_para_outro(banco + "-shm", kUso));
  const struct {
    const char* nome;
    std::function<void()> chamar;
  } casos[] = {
      {"the mark recorded", [&] { registrar_marca(banco); }},
      {"the replaced-bank check", [&] { banco_substituido(banco); }},
      {"the start's look for another bank's log", [&] { separar_wal_alheio(banco); }},
      {"a checkpoint of the open bank", [&] { b.con().execute("PRAGMA wal_checkpoint(PASSIVE)"); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    for (int i = 0; i < 3; ++i) b.create_run("Mais", "EURUSD", "H1");
    c.chamar();
    EXPECT_TRUE(trancado_para_outro(banco + "-shm", kUso)) << "the connection lost its lock on the index";
  }
  EXPECT_EQ(contar(banco).runs, 1 + 3 * 4);
}

// A bank that is one of its backups (a restore made with ln) becomes a copy of its own through the
// one atomic writer: with room, the bank is a file of its own and the backup is as it was; on a disk
// without room for the copy, the start says so, the two stay one file as they were, and nothing
// is left beside them.
TEST_F(WalAlheio, ABankPartedFromItsBackupLeavesNothingBesideIt) {
  const std::string modelo = copia_atual();
  ASSERT_TRUE(fechar_banco(modelo));
  const auto tamanho = fs::file_size(modelo);
  const auto nomes = [](const fs::path& pasta) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(pasta)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  };
  const auto inode = [](const fs::path& f) {
    struct stat st {};
    return ::stat(f.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const struct {
    const char* nome;
    bool sem_espaco;
  } casos[] = {{"room for the copy", false}, {"a disk without room for the copy", true}};
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const fs::path pasta = dir / ("ln" + std::to_string(++n));
    fs::create_directories(pasta);
    struct Desmontar {
      fs::path p;
      bool montado = false;
      ~Desmontar() {
        if (montado) ::umount2(p.c_str(), MNT_DETACH);
      }
    } desmontar{pasta};
    if (c.sem_espaco) {
      // Room for the bank and a little more, not for a second bank.
      const std::string opcoes = "size=" + std::to_string(tamanho + tamanho / 2);
      if (::mount("tmpfs", pasta.c_str(), "tmpfs", 0, opcoes.c_str()) != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
      desmontar.montado = true;
    }
    const fs::path banco = pasta / "databank.sqlite";
    const fs::path backup = pasta / "backups" / "databank-20260101-000000-manual.sqlite";
    fs::create_directories(backup.parent_path());
    fs::copy_file(modelo, backup);
    fs::create_hard_link(backup, banco);
    if (c.sem_espaco) {
      EXPECT_THROW(desligar_do_backup(banco.string(), backup.parent_path().string()), std::system_error);
      EXPECT_EQ(inode(banco), inode(backup));
    } else {
      EXPECT_EQ(desligar_do_backup(banco.string(), backup.parent_path().string()), backup);
      EXPECT_NE(inode(banco), inode(backup));
      EXPECT_EQ(quarnet::testing::read_text(banco), quarnet::testing::read_text(modelo));
    }
    EXPECT_EQ(quarnet::testing::read_text(backup), quarnet::testing::read_text(modelo));
    EXPECT_EQ(nomes(pasta), (std::vector<std::string>{"backups", "databank.sqlite"}));
    EXPECT_EQ(nomes(backup.parent_path()), (std::vector<std::string>{backup.filename().string()}));
  }
}

}  // namespace
}  // namespace quarnet::factory::bank
