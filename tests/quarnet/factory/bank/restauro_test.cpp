// A bank killed at each point where its files are written, then started again as it was, after a
// copy was put in its place (copied over the file, written through a link to it, moved in), or with
// its whole folder copied elsewhere (by cp -a, as rsync does, to another file system), and a copy
// put in place under a program still running. The copy's rows are all kept after every
// restore; a plain restart keeps every row the killed program had committed. The programs are
// real child processes killed with SIGKILL, mid-write where the point is inside a checkpoint: a
// file layer in front of SQLite's own kills the child at a chosen write to the bank file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bank_fixture.hpp"
#include "camada_de_arquivos.hpp"
#include "inicio_do_programa.hpp"
#include "quarnet/factory/bank/wal_alheio.hpp"
#include "quarnet/i18n/frases.hpp"
#include "support/banco_antigo.hpp"

namespace quarnet::factory::bank {
namespace {

namespace fs = std::filesystem;

// ---- The file layer (camada_de_arquivos.hpp) set to kill the process at the n-th write (or after
// the n-th sync) to a main database file. Installed only in the child that is to be killed.
struct Golpe {
  bool sync = false;  // after the n-th sync instead of before the n-th write
  int n = 0;          // 0: never
  bool desde_o_inicio = false;  // counted from the program's start, not from contar_golpe()
  bool no_log = false;  // the writes (or syncs) of the write-ahead log, not of the bank file
};
Golpe g_golpe;
std::atomic<int> g_vezes{0};
// Writes are counted from here on (the program's own moment, past its opening).
std::atomic<bool> g_contando{false};
void contar_golpe() { g_contando = true; }

void armar(Golpe g) {
  g_golpe = g;
  g_vezes = 0;
  g_contando = g.desde_o_inicio;
  // The file whose writes the blow counts.
  const auto golpe = [](teste::ArquivoDoBanco t, bool na_sincronia) {
    const auto alvo = g_golpe.no_log ? teste::ArquivoDoBanco::log : teste::ArquivoDoBanco::principal;
    if (t == alvo && g_contando && g_golpe.sync == na_sincronia && g_golpe.n > 0 && ++g_vezes == g_golpe.n)
      ::raise(SIGKILL);
  };
  teste::camada_de_arquivos().antes_de_gravar = [golpe](teste::ArquivoDoBanco t) { golpe(t, false); };
  teste::camada_de_arquivos().depois_de_sincronizar = [golpe](teste::ArquivoDoBanco t) { golpe(t, true); };
  teste::registrar_camada_de_arquivos(true);
}

using teste::abrir_de_novo;
using teste::Contagem;
using teste::contar;
using teste::iniciar;

// The child's reports to the parent: one number per line, the last one standing.
struct Relato {
  int fd = -1;
  void operator()(int64_t n) const {
    const std::string t = std::to_string(n) + "\n";
    (void)!::write(fd, t.data(), t.size());
  }
};

std::vector<int64_t> ler_relatos(int fd) {
  std::string tudo;
  char buf[256];
  for (ssize_t r; (r = ::read(fd, buf, sizeof buf)) > 0;) tudo.append(buf, static_cast<std::size_t>(r));
  std::vector<int64_t> v;
  std::size_t i = 0;
  for (std::size_t j; (j = tudo.find('\n', i)) != std::string::npos; i = j + 1) v.push_back(std::stoll(tudo.substr(i, j - i)));
  return v;
}

// Writes `origem` into `destino` byte for byte, following a link at `destino` (as a shell's cp does).
void copiar_por_cima(const std::string& origem, const std::string& destino) {
  std::ifstream in(origem, std::ios::binary);
  std::ofstream out(destino, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.flush();
  ASSERT_TRUE(out.good());
}

// `sql` run on the bank by another program (a child process with SQLite alone, no mark of ours),
// which then closes.
void de_outro_programa(const std::string& banco, const std::string& sql) {
  const pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(banco.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) sqlite3_busy_timeout(db, 5000);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ::_exit(rc == SQLITE_OK ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(filho, &st, 0), filho);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << sql;
}

// A new bank's first mining: strategies large enough to reach the writer's own checkpoint (1,000
// pages of log), each reported before it is written. The checkpoint runs in the commit of the
// strategy that crossed the threshold, so every reported strategy is committed when it is killed.
void minerar(Databank& b, const Relato& relatar, int quantas = 70) {
  contar_golpe();
  const int64_t run = b.create_run("Nova", "EURUSD", "H1");
  for (int i = 0; i < quantas; ++i) {
    relatar(i + 1);
    b.add_strategy(run, "n" + std::to_string(i), Json{{"g", std::string(60'000, 'g')}}, "RESULTADO", Json::object());
  }
}

class Restauro : public teste::BankTest {
 protected:
  // A bank of the current layout, closed cleanly: 3 factories, 40 strategies, 5 portfolios.
  std::string copia_atual() {
    const std::string banco = (dir / "copias" / "atual.sqlite").string();
    if (fs::exists(banco)) return banco;
    fs::create_directories(fs::path(banco).parent_path());
    {
      Databank b(banco);
      teste::encher_como_copia(b);
    }
    EXPECT_TRUE(fechar_banco(banco));
    EXPECT_FALSE(fs::exists(banco + "-wal"));
    return banco;
  }

  // A bank of the oldest layout in a rollback journal: 2 factories, 62 strategies, 7 portfolios.
  void escrever_antigo(const std::string& banco) {
    const std::string sql = quarnet::testing::banco_v0_com_62_estrategias();
    sqlite::Connection con(banco);
    con.executescript(sql);
  }

  // Where the program is told its bank is: the file itself, or a link to it in another folder.
  struct Lugar {
    std::string dado;  // the path the program is given
    std::string real;  // the file
  };
  Lugar lugar(const std::string& nome, bool por_link) {
    const fs::path disco = dir / nome / "disco";
    fs::create_directories(disco);
    const std::string real = (disco / "databank.sqlite").string();
    if (!por_link) return {real, real};
    const fs::path pasta = dir / nome / "pasta";
    fs::create_directories(pasta);
    fs::create_symlink(real, pasta / "databank.sqlite");
    return {(pasta / "databank.sqlite").string(), real};
  }

  // Runs the program in a child killed with SIGKILL at `golpe` (or by `programa` itself); returns
  // what it reported.
  static std::vector<int64_t> morrer(const std::string& dado, Golpe golpe,
                                     const std::function<void(const std::string&, const Relato&)>& programa) {
    int tubo[2];
    EXPECT_EQ(::pipe(tubo), 0);
    const pid_t filho = ::fork();
    EXPECT_GE(filho, 0);
    if (filho == 0) {
      ::close(tubo[0]);
      armar(golpe);
      programa(iniciar(dado), Relato{tubo[1]});
      if (golpe.n > 0) Relato{tubo[1]}(-1);  // the point was never reached
      ::raise(SIGKILL);
    }
    ::close(tubo[1]);
    const auto relatos = ler_relatos(tubo[0]);
    ::close(tubo[0]);
    int st = 0;
    EXPECT_EQ(::waitpid(filho, &st, 0), filho);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
    return relatos;
  }
};

enum class Restaurar {
  nada,
  copia_por_cima,
  copia_pelo_link,
  movida_para_o_lugar,
  pasta_por_cp_a,
  pasta_por_rsync,
  pasta_noutro_disco,
  tres_arquivos_sem_marca,
  marca_apagada,
  backup_da_pasta_por_cima,
  log_ao_lado_de_outro_banco
};
const char* nome(Restaurar r) {
  switch (r) {
    case Restaurar::nada: return "a plain restart";
    case Restaurar::copia_por_cima: return "a copy written over the file";
    case Restaurar::copia_pelo_link: return "a copy written through the link the program was given";
    case Restaurar::movida_para_o_lugar: return "a copy moved into place";
    case Restaurar::pasta_por_cp_a: return "the bank's folder copied whole by cp -a, the copy started";
    case Restaurar::pasta_por_rsync: return "the bank's folder copied whole as rsync -a does, the copy started";
    case Restaurar::pasta_noutro_disco: return "the bank's folder copied whole to another file system, the copy started";
    case Restaurar::tres_arquivos_sem_marca:
      return "the bank file, its log and its index copied by cp to another folder without the mark, the copy started";
    case Restaurar::marca_apagada: return "the mark deleted by hand";
    case Restaurar::backup_da_pasta_por_cima:
      return "the folder's backup taken by cp -a before the program ran put back over the log it left";
    case Restaurar::log_ao_lado_de_outro_banco:
      return "the log and its index put beside another bank, closed cleanly with its own mark";
  }
  return "";
}
bool copia_a_pasta(Restaurar r) {
  return r == Restaurar::pasta_por_cp_a || r == Restaurar::pasta_por_rsync || r == Restaurar::pasta_noutro_disco;
}
// The kinds after which the bank's own rows are the ones expected.
bool das_proprias(Restaurar r) {
  return r == Restaurar::nada || copia_a_pasta(r) || r == Restaurar::tres_arquivos_sem_marca ||
         r == Restaurar::marca_apagada;
}

// The files SQLite keeps of the bank (the file, its log, its index, a rollback journal), copied by
// cp into `para`, the mark left behind.
std::string copiar_os_arquivos_do_sqlite(const std::string& banco, const fs::path& para) {
  fs::create_directories(para);
  const fs::path destino = para / fs::path(banco).filename();
  for (const char* resto : {"", "-wal", "-shm", "-journal"})
    if (fs::exists(banco + resto)) fs::copy_file(banco + resto, destino.string() + resto);
  return destino.string();
}

// Another file system to copy a bank folder to (the shared-memory one), when this machine has one
// apart from the tests' folder.
std::optional<fs::path> outro_disco(const fs::path& daqui) {
  struct stat a {};
  struct stat b {};
  if (::stat(daqui.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return std::nullopt;
  if (::access("/dev/shm", W_OK) != 0) return std::nullopt;
  return fs::path("/dev/shm");
}

// The folder `de` copied whole into `para`, every file of it (the bank, its log, its index and
// its mark) with its times: by the shell's cp -a, or as rsync -a writes each file (into a hidden
// file beside it, its times set, then renamed into place).
void copiar_a_pasta(const fs::path& de, const fs::path& para, bool como_rsync) {
  if (!como_rsync) {
    const std::string cmd = "cp -a '" + de.string() + "' '" + para.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return;
  }
  fs::create_directories(para);
  for (const auto& e : fs::directory_iterator(de)) {
    if (!e.is_regular_file()) continue;
    const fs::path oculto = para / ("." + e.path().filename().string() + ".Xa1b2c");
    fs::copy_file(e.path(), oculto);
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    const struct timespec tempos[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, oculto.c_str(), tempos, 0), 0);
    fs::rename(oculto, para / e.path().filename());
  }
}

TEST_F(Restauro, EveryCrashPointKeepsTheCopyAfterARestoreAndTheBanksOwnRowsOtherwise) {
  const std::string copia = copia_atual();
  const Contagem da_copia = contar(copia);
  ASSERT_EQ(da_copia, (Contagem{3, 40, 5}));

  struct Ponto {
    const char* nome;
    bool antigo;  // the bank is an older-layout file before the program starts
    Golpe golpe;
    std::function<void(const std::string&, const Relato&)> programa;
    // The bank's own rows from what the program reported (the last number it sent).
    std::function<Contagem(int64_t)> proprias;
  };
  const Ponto pontos[] = {
      {"opening a new bank", false, {}, [](const std::string& b, const Relato& r) {
         Databank banco(b);
         r(0);
         ::raise(SIGKILL);
       }, [](int64_t) { return Contagem{0, 0, 0}; }},
      {"opening a new bank, in the middle of its first write to the file", false, {false, 1, true},
       [](const std::string& b, const Relato& r) {
         r(0);
         Databank banco(b);
       }, [](int64_t) { return Contagem{0, 0, 0}; }},
      {"the first write of a new bank", false, {}, [](const std::string& b, const Relato& r) {
         Databank banco(b);
         const int64_t run = banco.create_run("Nova", "EURUSD", "H1");
         for (int i = 0; i < 5; ++i) banco.add_strategy(run, "n" + std::to_string(i), Json{{"g", i}}, "RESULTADO", Json::object());
         r(5);
         ::raise(SIGKILL);
       }, [](int64_t) { return Contagem{1, 5, 0}; }},
      {"the first checkpoint, before it writes the file", false, {false, 1},
       [](const std::string& b, const Relato& r) {
         Databank banco(b);
         minerar(banco, r);
       }, [](int64_t n) { return Contagem{1, n, 0}; }},
      {"the first checkpoint, in the middle of writing the file", false, {false, 4},
       [](const std::string& b, const Relato& r) {
         Databank banco(b);
         minerar(banco, r);
       }, [](int64_t n) { return Contagem{1, n, 0}; }},
      {"the first checkpoint, after the file was written and synced", false, {true, 1},
       [](const std::string& b, const Relato& r) {
         Databank banco(b);
         minerar(banco, r);
       }, [](int64_t n) { return Contagem{1, n, 0}; }},
      {"a later checkpoint, in the middle of writing the file", false, {false, 1100},
       [](const std::string& b, const Relato& r) {
         Databank banco(b);
         minerar(banco, r, 150);
       }, [](int64_t n) { return Contagem{1, n, 0}; }},
      {"a checkpoint run by another program while the log holds rows", false, {},
       [](const std::string& b, const Relato& r) {
         Databank banco(b);
         minerar(banco, r, 80);
         de_outro_programa(b, "PRAGMA wal_checkpoint");
         ::raise(SIGKILL);
       }, [](int64_t n) { return Contagem{1, n, 0}; }},
      {"the clean close: the last connection's checkpoint cut off", false, {false, 3},
       [](const std::string& b, const Relato& r) {
         Databank banco(b);
         const int64_t run = banco.create_run("Nova", "EURUSD", "H1");
         for (int i = 0; i < 30; ++i) banco.add_strategy(run, "n" + std::to_string(i), Json{{"g", i}}, "RESULTADO", Json::object());
         r(30);
         contar_golpe();
         banco.close();
       }, [](int64_t) { return Contagem{1, 30, 0}; }},
      {"the clean close: the end's own checkpoint cut off", false, {false, 3},
       [](const std::string& b, const Relato& r) {
         Databank banco(b);
         const int64_t run = banco.create_run("Nova", "EURUSD", "H1");
         for (int i = 0; i < 30; ++i) banco.add_strategy(run, "n" + std::to_string(i), Json{{"g", i}}, "RESULTADO", Json::object());
         sqlite::Connection outra(b);  // keeps the bank's own close from checkpointing first
         outra.execute("PRAGMA schema_version");
         banco.close();
         r(30);
         contar_golpe();
         fechar_banco(b);
       }, [](int64_t) { return Contagem{1, 30, 0}; }},
      {"an older layout, in the middle of its switch to a write-ahead log", true, {false, 1, true},
       [](const std::string& b, const Relato& r) {
         r(0);
         Databank banco(b);
       }, [](int64_t) { return Contagem{2, 62, 7}; }},
      {"an older layout upgraded, then written", true, {}, [](const std::string& b, const Relato& r) {
         Databank banco(b);
         banco.create_run("Nova", "EURUSD", "H1");
         r(1);
         ::raise(SIGKILL);
       }, [](int64_t) { return Contagem{3, 62, 7}; }},
  };
  const Restaurar restauros[] = {Restaurar::nada,
                                 Restaurar::copia_por_cima,
                                 Restaurar::copia_pelo_link,
                                 Restaurar::movida_para_o_lugar,
                                 Restaurar::pasta_por_cp_a,
                                 Restaurar::pasta_por_rsync,
                                 Restaurar::pasta_noutro_disco,
                                 Restaurar::tres_arquivos_sem_marca,
                                 Restaurar::marca_apagada,
                                 Restaurar::backup_da_pasta_por_cima,
                                 Restaurar::log_ao_lado_de_outro_banco};
  const auto disco = outro_disco(dir.path());
  int n = 0;
  for (const auto& p : pontos) {
    for (const Restaurar r : restauros) {
      SCOPED_TRACE(std::string(p.nome) + ", then " + nome(r));
      for (const bool por_link : {false, true}) {
        if (r == Restaurar::copia_pelo_link && !por_link) continue;
        if ((r != Restaurar::nada && r != Restaurar::copia_pelo_link) && por_link) continue;
        if (r == Restaurar::pasta_noutro_disco && !disco) continue;  // no second file system here
        SCOPED_TRACE(por_link ? "the program given a link to the bank" : "the program given the bank's path");
        const Lugar l = lugar("c" + std::to_string(++n), por_link);
        if (p.antigo) escrever_antigo(l.real);
        // A bank the program closed cleanly, backed up with its folder before the program runs on it.
        const fs::path backup = fs::path(l.real).parent_path().parent_path() / "backup";
        Contagem do_backup = da_copia;
        if (r == Restaurar::backup_da_pasta_por_cima) {
          if (p.antigo) {
            do_backup = Contagem{2, 62, 7};
          } else {
            fs::copy_file(copia, l.real);
            fs::copy_file(copia + ".ident", l.real + ".ident");
          }
          copiar_a_pasta(fs::path(l.real).parent_path(), backup, false);
        }
        const auto relatos = morrer(l.dado, p.golpe, p.programa);
        // On the backed-up bank, a point counted from the start may come in the start itself (its
        // own checkpoint), before the program reports anything.
        if (r != Restaurar::backup_da_pasta_por_cima || !p.golpe.desde_o_inicio) {
          ASSERT_FALSE(relatos.empty());
          ASSERT_NE(relatos.back(), -1) << "the program was not killed where it should have been";
        }
        std::string aberto = l.dado;  // the bank the next start is given
        switch (r) {
          case Restaurar::nada:
            break;
          case Restaurar::pasta_por_cp_a:
          case Restaurar::pasta_por_rsync:
          case Restaurar::pasta_noutro_disco: {
            const fs::path de = fs::path(l.real).parent_path();
            const fs::path para = r == Restaurar::pasta_noutro_disco
                                      ? *disco / ("quarnet-restauro-" + std::to_string(::getpid()) + "-" + std::to_string(n))
                                      : de.parent_path() / "copiada";
            fs::remove_all(para);
            copiar_a_pasta(de, para, r == Restaurar::pasta_por_rsync);
            aberto = (para / "databank.sqlite").string();
            break;
          }
          case Restaurar::copia_por_cima:
          case Restaurar::copia_pelo_link:
            copiar_por_cima(copia, l.dado);
            break;
          case Restaurar::movida_para_o_lugar:
            fs::copy_file(copia, l.real + ".restaurada");
            fs::rename(l.real + ".restaurada", l.real);
            break;
          case Restaurar::tres_arquivos_sem_marca:
            aberto = copiar_os_arquivos_do_sqlite(l.real, fs::path(l.real).parent_path().parent_path() / "copiada");
            ASSERT_FALSE(fs::exists(aberto + ".ident"));
            break;
          case Restaurar::marca_apagada:
            fs::remove(l.real + ".ident");
            break;
          case Restaurar::backup_da_pasta_por_cima: {
            // cp -a writes each file of the backup over the one in place; the log and its index stay.
            const std::string cmd = "cp -a '" + backup.string() + "/.' '" + fs::path(l.real).parent_path().string() + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            break;
          }
          case Restaurar::log_ao_lado_de_outro_banco: {
            const fs::path outro = fs::path(l.real).parent_path().parent_path() / "outro";
            fs::create_directories(outro);
            aberto = (outro / "databank.sqlite").string();
            fs::copy_file(copia, aberto);
            fs::copy_file(copia + ".ident", aberto + ".ident");
            for (const char* resto : {"-wal", "-shm"})
              if (fs::exists(l.real + resto)) fs::copy_file(l.real + resto, aberto + resto);
            break;
          }
        }
        const bool proprias = das_proprias(r);
        const Contagem esperada =
            proprias ? p.proprias(relatos.back()) : r == Restaurar::backup_da_pasta_por_cima ? do_backup : da_copia;
        EXPECT_EQ(abrir_de_novo(aberto), esperada);
        if (proprias)
          for (const auto& e : fs::directory_iterator(fs::path(aberto).parent_path()))
            EXPECT_EQ(e.path().filename().string().find(".alheio"), std::string::npos) << e.path();
        if (r == Restaurar::pasta_noutro_disco) fs::remove_all(fs::path(aberto).parent_path());
      }
    }
  }
}

// A copy put in place while the program still runs: the program sees it at its next write or
// opening, refuses both in words, writes nothing more to the file, and leaves the copy whole at
// its end, whether it ends cleanly or is killed.
TEST_F(Restauro, ACopyPutInPlaceUnderARunningProgramIsKeptWhole) {
  const std::string copia = copia_atual();
  const Contagem da_copia = contar(copia);
  enum Resposta : int64_t { recusou_em_palavras = 1, gravou = 2, outro_erro = 3 };
  const struct {
    Restaurar restauro;
    bool por_link;
    bool morto;  // killed after the copy was put in place, instead of ending cleanly
  } casos[] = {
      {Restaurar::copia_por_cima, false, false},     {Restaurar::copia_por_cima, false, true},
      {Restaurar::copia_pelo_link, true, false},     {Restaurar::movida_para_o_lugar, false, false},
      {Restaurar::movida_para_o_lugar, false, true},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(nome(c.restauro)) + (c.morto ? ", then the program killed" : ", then a clean end"));
    const Lugar l = lugar("r" + std::to_string(++n), c.por_link);
    int relato[2];
    int sinal[2];
    ASSERT_EQ(::pipe(relato), 0);
    ASSERT_EQ(::pipe(sinal), 0);
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
      ::close(relato[0]);
      ::close(sinal[1]);
      const Relato r{relato[1]};
      const std::string banco = iniciar(l.dado);
      {
        Databank b(banco);
        const int64_t run = b.create_run("Nova", "EURUSD", "H1");
        // Enough to have checkpointed once, and more only in the log.
        for (int i = 0; i < 80; ++i)
          b.add_strategy(run, "n" + std::to_string(i), Json{{"g", std::string(i < 60 ? 60'000 : 10, 'g')}}, "RESULTADO",
                         Json::object());
        r(0);
        char x;
        if (::read(sinal[0], &x, 1) != 1) ::_exit(9);
        // A write on the connection that was open all along, then an opening.
        const auto tentar = [&](const std::function<void()>& f) {
          try {
            f();
            r(gravou);
          } catch (const i18n::ErroDeTela& e) {
            r(e.chave() == "erro.banco_substituido" && e.status() == 503 ? recusou_em_palavras : outro_erro);
          } catch (const std::exception&) {
            r(outro_erro);
          }
        };
        tentar([&] { b.add_strategy(run, "depois", Json{{"g", 1}}, "RESULTADO", Json::object()); });
        tentar([&] { Databank(banco).create_run("Outra", "EURUSD", "H1"); });
        // A statement run straight on the connection: its commit fails, and the failure is known
        // for what it is.
        try {
          b.con().execute("INSERT INTO runs(name, created_at) VALUES ('crua', 'x')");
          b.con().commit();
          r(gravou);
        } catch (const sqlite::DatabaseError& e) {
          r(banco_substituido(e.path()) ? recusou_em_palavras : outro_erro);
        }
        if (c.morto) ::raise(SIGKILL);
      }
      r(fechar_banco(banco) ? gravou : recusou_em_palavras);
      ::_exit(0);
    }
    ::close(relato[1]);
    ::close(sinal[0]);
    char primeiro[2] = {};
    ASSERT_EQ(::read(relato[0], primeiro, 2), 2);  // "0\n": written, and waiting
    switch (c.restauro) {
      case Restaurar::copia_por_cima:
      case Restaurar::copia_pelo_link:
        copiar_por_cima(copia, l.dado);
        break;
      case Restaurar::movida_para_o_lugar:
        fs::copy_file(copia, l.real + ".restaurada");
        fs::rename(l.real + ".restaurada", l.real);
        break;
      case Restaurar::nada:
        break;
    }
    ASSERT_EQ(::write(sinal[1], "x", 1), 1);
    ::close(sinal[1]);
    const auto relatos = ler_relatos(relato[0]);
    ::close(relato[0]);
    int st = 0;
    ASSERT_EQ(::waitpid(filho, &st, 0), filho);
    const std::vector<int64_t> esperados =
        c.morto ? std::vector<int64_t>{recusou_em_palavras, recusou_em_palavras, recusou_em_palavras}
                : std::vector<int64_t>{recusou_em_palavras, recusou_em_palavras, recusou_em_palavras, recusou_em_palavras};
    EXPECT_EQ(relatos, esperados);
    EXPECT_EQ(abrir_de_novo(l.dado), da_copia);
  }
}

// Another program on the bank while this one mines: a touch of the file, a reader, a checkpoint run
// from outside (what a database browser does when it closes), which writes the log's pages into the
// file and may start the log over. The program goes on writing, and a kill afterwards loses nothing:
// the file is the same one, told by what it holds.
TEST_F(Restauro, ATouchAReaderOrAnOutsideCheckpointLeavesTheProgramWriting) {
  enum Resposta : int64_t { gravou = 1, recusou = 2 };
  const struct {
    const char* nome;
    std::function<void(const std::string&)> fora;
    bool morto_logo = false;  // killed right after, before it writes again
  } casos[] = {
      {"a touch of the bank file", [](const std::string& banco) {
         ASSERT_EQ(::utimensat(AT_FDCWD, banco.c_str(), nullptr, 0), 0);
       }},
      {"a reader that reads and closes", [](const std::string& banco) { de_outro_programa(banco, "SELECT COUNT(*) FROM strategies"); }},
      {"a checkpoint run from outside", [](const std::string& banco) { de_outro_programa(banco, "PRAGMA wal_checkpoint"); }},
      {"a checkpoint from outside that starts the log over",
       [](const std::string& banco) { de_outro_programa(banco, "PRAGMA wal_checkpoint(TRUNCATE)"); }},
      {"a checkpoint from outside, then a touch", [](const std::string& banco) {
         de_outro_programa(banco, "PRAGMA wal_checkpoint(RESTART)");
         ASSERT_EQ(::utimensat(AT_FDCWD, banco.c_str(), nullptr, 0), 0);
       }},
      {"a touch, the program killed before it writes again", [](const std::string& banco) {
         ASSERT_EQ(::utimensat(AT_FDCWD, banco.c_str(), nullptr, 0), 0);
       }, true},
      {"a checkpoint from outside, the program killed before it writes again",
       [](const std::string& banco) { de_outro_programa(banco, "PRAGMA wal_checkpoint"); }, true},
      {"a checkpoint from outside that starts the log over, the program killed before it writes again",
       [](const std::string& banco) { de_outro_programa(banco, "PRAGMA wal_checkpoint(RESTART)"); }, true},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const Lugar l = lugar("f" + std::to_string(++n), false);
    int relato[2];
    int sinal[2];
    ASSERT_EQ(::pipe(relato), 0);
    ASSERT_EQ(::pipe(sinal), 0);
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
      ::close(relato[0]);
      ::close(sinal[1]);
      const Relato r{relato[1]};
      const std::string banco = iniciar(l.dado);
      Databank b(banco);
      const int64_t run = b.create_run("Nova", "EURUSD", "H1");
      // Enough to have checkpointed once, and more only in the log.
      for (int i = 0; i < 80; ++i)
        b.add_strategy(run, "n" + std::to_string(i), Json{{"g", std::string(i < 60 ? 60'000 : 10, 'g')}}, "RESULTADO",
                       Json::object());
      r(0);
      char x;
      if (::read(sinal[0], &x, 1) != 1) ::_exit(9);
      if (c.morto_logo) ::raise(SIGKILL);
      // Written on the connection open all along and on a new one, past the next checkpoint, then
      // killed with the last rows only in the log.
      for (int i = 0; i < 30; ++i) {
        try {
          if (i % 2 == 0)
            b.add_strategy(run, "d" + std::to_string(i), Json{{"g", std::string(60'000, 'h')}}, "RESULTADO", Json::object());
          else
            Databank(banco).add_strategy(run, "d" + std::to_string(i), Json{{"g", i}}, "RESULTADO", Json::object());
          r(gravou);
        } catch (const std::exception&) {
          r(recusou);
        }
      }
      ::raise(SIGKILL);
    }
    ::close(relato[1]);
    ::close(sinal[0]);
    char primeiro[2] = {};
    ASSERT_EQ(::read(relato[0], primeiro, 2), 2);  // "0\n": written, and waiting
    c.fora(l.real);
    ASSERT_EQ(::write(sinal[1], "x", 1), 1);
    ::close(sinal[1]);
    const auto relatos = ler_relatos(relato[0]);
    ::close(relato[0]);
    int st = 0;
    ASSERT_EQ(::waitpid(filho, &st, 0), filho);
    EXPECT_EQ(relatos, std::vector<int64_t>(c.morto_logo ? 0 : 30, gravou));
    EXPECT_EQ(abrir_de_novo(l.dado), (Contagem{1, c.morto_logo ? 80 : 110, 0}));
    for (const auto& e : fs::directory_iterator(fs::path(l.real).parent_path()))
      EXPECT_EQ(e.path().filename().string().find(".alheio"), std::string::npos) << e.path();
  }
}

// A disk that fills up while the bank's log is checkpointed: the checkpoint and the mark after it
// find no room, the writes after that say the disk is full (never that the bank was replaced), and
// once there is room again every row written before is there.
TEST_F(Restauro, ADiskThatFillsUpInACheckpointIsSaidToBeFull) {
  const fs::path pasta = dir / "cheio";
  fs::create_directories(pasta);
  if (::mount("tmpfs", pasta.c_str(), "tmpfs", 0, "size=6m") != 0)
    GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
  const struct Desmontar {
    fs::path p;
    ~Desmontar() { ::umount2(p.c_str(), MNT_DETACH); }
  } desmontar{pasta};
  const std::string banco = iniciar((pasta / "databank.sqlite").string());
  int64_t escritas = 0;
  std::string falha;
  {
    Databank b(banco);
    const int64_t run = b.create_run("Nova", "EURUSD", "H1");
    for (int i = 0; i < 200 && falha.empty(); ++i) {
      try {
        b.add_strategy(run, "n" + std::to_string(i), Json{{"g", std::string(60'000, 'g')}}, "RESULTADO", Json::object());
        ++escritas;
      } catch (const i18n::ErroDeTela& e) {
        falha = e.chave();
      } catch (const sqlite::DatabaseError& e) {
        falha = e.code() == SQLITE_FULL || e.system_errno() == ENOSPC ? "full" : e.what();
      }
    }
    EXPECT_GT(fs::file_size(banco), 1'000'000u);  // a checkpoint began writing the file
    EXPECT_FALSE(banco_substituido(banco));
  }
  EXPECT_EQ(falha, "full");
  ASSERT_EQ(::mount("tmpfs", pasta.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0) << std::strerror(errno);
  EXPECT_EQ(abrir_de_novo(banco), (Contagem{1, escritas, 0}));
}

// Phase two's own writes killed at every kind of point: its move of the round's results to
// ROBUSTEZ, its promotions and its deletes, each one transaction, the log written frame by frame
// and checkpointed on the way. A kill loses no row: after a plain restart every strategy is there
// in the status it had or the one it was being given, but those whose delete had begun, and so
// after the bank's files SQLite keeps were copied without the mark, or the mark was deleted.
TEST_F(Restauro, AKillInPhaseTwosMovesPromotionsOrDeletesLosesNoRow) {
  constexpr int kLinhas = 90;
  const auto apagada = [](int i) { return i % 3 == 0; };
  const struct {
    const char* nome;
    Golpe golpe;
  } casos[] = {
      {"in the move to ROBUSTEZ", {false, 1, false, true}},
      {"in the first promotion", {false, 4, false, true}},
      {"in a delete", {false, 40, false, true}},
      {"among the promotions", {false, 301, false, true}},
      {"late in the promotions", {false, 1500, false, true}},
      {"in the checkpoint the promotions reach", {false, 2, false, false}},
      {"after the checkpoint wrote the file", {true, 1, false, false}},
  };
  int n = 0;
  for (const auto& c : casos) {
    for (const Restaurar restauro : {Restaurar::nada, Restaurar::tres_arquivos_sem_marca, Restaurar::marca_apagada}) {
      SCOPED_TRACE(std::string(c.nome) + ", then " + nome(restauro));
      const Lugar l = lugar("p" + std::to_string(++n), false);
      const auto relatos = morrer(l.dado, c.golpe, [&](const std::string& b, const Relato& r) {
        Databank banco(b);
        const int64_t run = banco.create_run("Nova", "EURUSD", "H1");
        std::vector<int64_t> ids;
        for (int i = 0; i < kLinhas; ++i)
          ids.push_back(banco.add_strategy(run, "n" + std::to_string(i), Json{{"g", i}}, "RESULTADO", Json::object()));
        r(0);
        contar_golpe();
        Json todos = Json::array();
        for (const int64_t id : ids) todos.push_back(id);
        banco.move_status(run, "RESULTADO", "ROBUSTEZ", todos);
        for (int i = 0; i < kLinhas; ++i) {
          r(i + 1);  // the i-th strategy's promotion or delete begins
          if (apagada(i))
            banco.delete_strategy(ids[static_cast<std::size_t>(i)]);
          else
            banco.promote_strategy(ids[static_cast<std::size_t>(i)], "APROVADO", Json{{"m", std::string(60'000, 'm')}});
        }
      });
      ASSERT_FALSE(relatos.empty());
      ASSERT_NE(relatos.back(), -1) << "the program was not killed where it should have been";
      const int64_t comecadas = relatos.back();
      std::string aberto = l.dado;
      if (restauro == Restaurar::tres_arquivos_sem_marca)
        aberto = copiar_os_arquivos_do_sqlite(l.real, fs::path(l.real).parent_path().parent_path() / "copiada");
      else if (restauro == Restaurar::marca_apagada)
        fs::remove(l.real + ".ident");
      ASSERT_EQ(abrir_de_novo(aberto).runs, 1);
      sqlite::Connection con(real_path(aberto));
      std::map<std::string, std::string> estados;
      for (const Json& row : con.execute("SELECT hash, status FROM strategies").rows)
        estados[row["hash"].get<std::string>()] = row["status"].get<std::string>();
      for (int i = 0; i < kLinhas; ++i) {
        SCOPED_TRACE("strategy " + std::to_string(i));
        const auto it = estados.find("n" + std::to_string(i));
        if (i < comecadas && apagada(i)) {
          if (i + 1 < comecadas) EXPECT_EQ(it, estados.end());  // its delete ended before the kill
          continue;
        }
        ASSERT_NE(it, estados.end()) << "lost";
        if (i < comecadas - 1) EXPECT_EQ(it->second, "APROVADO");
        else if (i >= comecadas) EXPECT_TRUE(it->second == "ROBUSTEZ" || (comecadas == 0 && it->second == "RESULTADO")) << it->second;
      }
    }
  }
}

// A copy identical byte for byte to the file a log was written for cannot be told from that file:
// put back beside the log it takes the log's rows, as the file itself would. The hand restore the
// program documents (the log and its index deleted first) gives the copy's rows exactly.
TEST_F(Restauro, ACopyIdenticalToTheFileTakesItsLogUnlessTheLogIsDeletedFirst) {
  const struct {
    const char* nome;
    bool apagar_o_log;
    Contagem esperada;
  } casos[] = {
      {"the copy put back beside the log", false, Contagem{1, 5, 0}},
      {"the log and its index deleted, then the copy put back", true, Contagem{0, 0, 0}},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const Lugar l = lugar("i" + std::to_string(++n), false);
    // The bank made and closed cleanly; at the next start, once it is open and before anything is
    // written, the copy of the file the log then builds on. Read through a descriptor never closed:
    // closing one would drop the connection's locks on the file.
    {
      Databank b(iniciar(l.dado));
    }
    ASSERT_TRUE(fechar_banco(l.real));
    const std::string copia = (fs::path(l.real).parent_path().parent_path() / "copia.sqlite").string();
    const auto relatos = morrer(l.dado, {}, [&](const std::string& b, const Relato& r) {
      Databank banco(b);
      const int fd = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
      std::string bytes(static_cast<std::size_t>(fs::file_size(b)), '\0');
      if (fd < 0 || ::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return;
      std::ofstream(copia, std::ios::binary) << bytes;
      const int64_t run = banco.create_run("Nova", "EURUSD", "H1");
      for (int i = 0; i < 5; ++i) banco.add_strategy(run, "n" + std::to_string(i), Json{{"g", i}}, "RESULTADO", Json::object());
      r(5);
      ::raise(SIGKILL);  // the rows only in the log
    });
    ASSERT_EQ(relatos, std::vector<int64_t>{5});
    ASSERT_GT(fs::file_size(l.real + "-wal"), 32u);
    if (c.apagar_o_log)
      for (const char* resto : {"-wal", "-shm"}) fs::remove(l.real + resto);
    copiar_por_cima(copia, l.real);
    EXPECT_EQ(abrir_de_novo(l.dado), c.esperada);
  }
}

// A mark written by the previous build (its first line only) still opens the bank: the bank's own
// log is replayed when the file is as marked or shows a first page the log holds; a copy restored
// beside a log cut off in a checkpoint is never replayed over.
TEST_F(Restauro, AMarkOfThePreviousBuildIsReadConservatively) {
  const std::string copia = copia_atual();
  const struct {
    const char* nome;
    Golpe golpe;
    bool marca_de_checkpoint;  // the old mark reads "checkpoint" (else the file's stat mark)
    bool restaurar;
    bool do_arquivo;  // the log must be replayed
  } casos[] = {
      {"the file as marked", {}, false, false, true},
      {"a checkpoint cut off after it wrote the first page", {false, 4}, true, false, true},
      {"a checkpoint cut off, then a copy written over the file", {false, 4}, true, true, false},
      {"the file as marked, then a copy written over it", {}, false, true, false},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const Lugar l = lugar("m" + std::to_string(++n), false);
    const auto relatos = morrer(l.dado, c.golpe, [&](const std::string& b, const Relato& r) {
      Databank banco(b);
      if (c.golpe.n > 0) {
        minerar(banco, r);
      } else {
        banco.create_run("Nova", "EURUSD", "H1");
        r(0);
      }
    });
    ASSERT_FALSE(relatos.empty());
    // As the previous build wrote it: one line.
    {
      std::ofstream marca(l.real + ".ident", std::ios::trunc);
      marca << (c.marca_de_checkpoint ? std::string("checkpoint") : marca_do_arquivo(l.real)) << "\n";
    }
    if (c.restaurar) copiar_por_cima(copia, l.real);
    const Contagem lida = abrir_de_novo(l.dado);
    if (!c.do_arquivo)
      EXPECT_EQ(lida, contar(copia));
    else if (c.golpe.n > 0)
      EXPECT_EQ(lida, (Contagem{1, relatos.back(), 0}));
    else
      EXPECT_EQ(lida, (Contagem{1, 0, 0}));
  }
}

}  // namespace
}  // namespace quarnet::factory::bank
