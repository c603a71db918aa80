// A bank folder that takes no new file (the home's data folder on a read-only mount, or a folder the
// account may not write): what the owner and a device on the network get from the routes that read
// and write the bank and from the settings save, whatever the bank's log left beside the file.
//
// Each case runs in a child process (a death test), which prepares the folder, snapshots it and
// hands the requests to a grandchild that cannot write there: one in a mount namespace of its own
// where the folder is bound read-only (where the system lets a process make one), or one that runs
// as an unprivileged account over a folder without write permission (root, who writes anywhere,
// first becomes "nobody"). The child then checks that nothing in the folder changed.
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/pedido_direto.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/backup/backup.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/bank/wal_alheio.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/settings/settings.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
using py::Json;

// How the folder refuses new files.
enum class Recusa { MontagemSoDeLeitura, SemPermissao };

// What the bank's log left beside the file.
struct Disposicao {
  const char* nome;
  bool log;     // "<bank>-wal" holding a factory the file lacks ("Depois"), left by a program that died
  bool indice;  // "<bank>-shm"
  bool outro_cliente = false;  // the log is another SQLite program's (the sqlite3 tool, a script)
};
constexpr Disposicao kDisposicoes[] = {
    {"closed cleanly: neither log nor index", false, false},
    {"stopped abruptly: log with rows and its index", true, true},
    {"another SQLite program stopped abruptly: its log with rows and its index", true, true, true},
    {"log with rows, its index gone", true, false},
    {"an index left without its log", false, true},
};

// Whether a process here may bind a folder read-only in a mount namespace of its own (root with
// the capability for it): tried in a child that makes only system calls.
bool montagem_possivel(const fs::path& pasta) {
  const std::string p = pasta.string();
  const pid_t filho = ::fork();
  if (filho == 0) {
    const bool ok = ::unshare(CLONE_NEWNS) == 0 &&
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    ::mount(p.c_str(), p.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                    ::mount(nullptr, p.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int estado = 0;
  return filho > 0 && ::waitpid(filho, &estado, 0) == filho && WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
}

// Every file and folder under `pasta` with its bytes ("" for a folder).
std::map<std::string, std::string> retrato(const fs::path& pasta) {
  std::map<std::string, std::string> r;
  for (const auto& e : fs::recursive_directory_iterator(pasta)) {
    const std::string nome = fs::relative(e.path(), pasta).string();
    r[nome] = e.is_directory() ? "" : "arquivo:" + quarnet::testing::read_text(e.path());
  }
  return r;
}

void modos(const fs::path& pasta, fs::perms arquivos, fs::perms pastas) {
  for (const auto& e : fs::recursive_directory_iterator(pasta))
    fs::permissions(e.path(), e.is_directory() ? pastas : arquivos);
  fs::permissions(pasta, pastas);
}

struct Ids {
  int64_t fabrica = 0, outra = 0, estrategia = 0, central = 0;
};

// The bank of a trader's home, with a factory holding one strategy and another factory, closed
// cleanly, and the settings saved beside it; then the log and index the case names.
Ids preparar(const fs::path& pasta, const Disposicao& d) {
  fs::create_directories(pasta / "data");  // where the trader's price files go
  const std::string banco = (pasta / "databank.sqlite").string();
  Ids ids;
  {
    factory::bank::Databank b(banco);
    ids.fabrica = b.create_run("F", "EURUSD", "H1");
    ids.outra = b.create_run("G", "EURUSD", "H1");
    ids.estrategia = b.add_strategy(ids.fabrica, "h1", Json{{"g", 1}}, "APROVADO", Json::object());
    ids.central = b.create_run("__hub__");
    b.con().execute("UPDATE runs SET hub = 1 WHERE id = ?", {ids.central});
    b.con().commit();
  }
  if (!backup::fazer_backup(banco, "diario").value("ok", false))  // the day's copy, in its folder
    throw std::runtime_error("the day's copy was not made");
  factory::bank::fechar_banco(banco);
  settings::save(Json{{"language", "pt"}});
  const auto morrer_escrevendo = [&d](const std::string& alvo) {
    // A program that stops abruptly after a commit: its log keeps the row, with the log's index.
    const pid_t w = ::fork();
    if (w == 0) {
      if (d.outro_cliente) {
        sqlite3* db = nullptr;
        const bool ok = sqlite3_open(alvo.c_str(), &db) == SQLITE_OK &&
                        sqlite3_exec(db,
                                     "INSERT INTO runs(name, symbol, timeframe, config_json, created_at) "
                                     "VALUES('Depois', 'EURUSD', 'H1', '{}', '2027-01-02T08:00:00+00:00')",
                                     nullptr, nullptr, nullptr) == SQLITE_OK;
        ::_exit(ok ? 0 : 1);
      }
      factory::bank::Databank b(alvo);
      b.create_run("Depois", "EURUSD", "H1");
      ::_exit(0);
    }
    int estado = 0;
    ::waitpid(w, &estado, 0);
  };
  if (d.log) {
    morrer_escrevendo(banco);
    if (!d.indice) fs::remove(banco + "-shm");
  } else if (d.indice) {
    const fs::path outra = pasta.parent_path() / "outra";
    fs::create_directories(outra);
    fs::copy_file(banco, outra / "databank.sqlite");
    morrer_escrevendo((outra / "databank.sqlite").string());
    fs::copy_file(outra / "databank.sqlite-shm", banco + "-shm");
    fs::remove_all(outra);
  }
  std::error_code ec;
  const bool com_log = fs::file_size(banco + "-wal", ec) > 32 && !ec;  // frames past the log's header
  if (com_log != d.log || fs::exists(banco + "-shm") != d.indice)
    throw std::runtime_error(std::string("the folder was not left as the case says: ") + d.nome);
  return ids;
}

// What a request must get.
enum class Espera { Le, Banco, Ajustes, Backups, Central };
struct Pedida {
  const char* metodo;
  std::string alvo;
  std::string corpo;
  Espera espera;
  // For a read that is served: whether the answer holds what the bank holds.
  std::function<bool(const Json&, bool com_log)> confere = {};
};

std::vector<Pedida> pedidas(const Ids& i) {
  const std::string f = std::to_string(i.fabrica), g = std::to_string(i.outra),
                    s = std::to_string(i.estrategia);
  const auto nomes = [](const Json& r, bool com_log) {
    std::vector<std::string> n;
    for (const Json& x : r) n.push_back(x.value("name", ""));
    return n == (com_log ? std::vector<std::string>{"Depois", "G", "F"} : std::vector<std::string>{"G", "F"});
  };
  return {
      {"GET", "/api/runs", "", Espera::Le, nomes},
      {"GET", "/api/runs/" + f, "", Espera::Le,
       [](const Json& r, bool) { return r.value("name", "") == "F"; }},
      {"GET", "/api/runs/" + f + "/strategies", "", Espera::Le,
       [](const Json& r, bool) { return r.is_array() && r.size() == 1 && r[0].value("hash", "") == "h1"; }},
      {"GET", "/api/runs/" + std::to_string(i.central) + "/strategies", "", Espera::Central},
      {"POST", "/api/runs", R"({"name": "Nova"})", Espera::Banco},
      {"POST", "/api/runs/" + f + "/config", R"({"builder": {"spread_points": 20}})", Espera::Banco},
      {"POST", "/api/runs/" + f + "/rename", R"({"name": "Outro nome"})", Espera::Banco},
      {"POST", "/api/runs/" + g + "/delete", "", Espera::Banco},
      {"POST", "/api/strategies/delete", R"({"ids": [)" + s + "]}", Espera::Banco},
      {"POST", "/api/strategies/arquivar", R"({"ids": [)" + s + "]}", Espera::Banco},
      {"POST", "/api/runs/" + f + "/portfolios", R"({"name": "P", "strategy_ids": [)" + s + "]}",
       Espera::Banco},
      {"POST", "/api/collections", R"({"name": "B", "run_id": )" + f + "}", Espera::Banco},
      {"PUT", "/api/settings", R"({"language": "en"})", Espera::Ajustes},
      {"GET", "/api/backups", "", Espera::Le,
       [](const Json& r, bool) { return r.contains("arquivos") && r["arquivos"].size() == 1; }},
      {"POST", "/api/backups", "", Espera::Backups},
  };
}

// In the grandchild that cannot write the folder: the owner and a device ask each route, on a
// thread that keeps its bank connections from one request to the next as a server's worker does;
// then `liberar` returns once the folder takes writes again, and a new factory is made. Every answer
// that is not what the trader must see is said on the error output; the number of them.
int pedir_tudo(const fs::path& pasta, const Ids& ids, const Disposicao& d, const std::string& motivo,
               const std::function<void()>& liberar) {
  factory::bank::manter_conexoes_nesta_thread(true);
  Opcoes o;
  o.database = (pasta / "databank.sqlite").string();
  o.da_mesma_conta = [](const Pedido&) { return true; };
  o.porteiro = [](const Pedido&) { return Decisao{true, "", 403, ""}; };
  auto app = create_app(std::move(o));
  teste::sem_backup_diario(*app);
  app->iniciar();
  const std::string real = fs::weakly_canonical(pasta).string();
  // A log's rows are read only through its index; the backups list reads no bank.
  const bool le_o_banco = !d.log || d.indice;
  int falhas = 0;
  for (const bool do_aparelho : {false, true}) {
    const std::string pasta_dita = do_aparelho ? pasta.filename().string() : real;
    const std::string ajustes_ditos = do_aparelho ? "settings.json" : real + "/settings.json";
    for (const Pedida& c : pedidas(ids)) {
      Resposta r = app->atender(teste::pedido_direto(c.metodo, c.alvo, c.corpo, do_aparelho));
      if (r.resto_do_corpo)  // a list written as it is read
        r.resto_do_corpo([&r](std::string&& pedaco) {
          r.corpo += pedaco;
          return true;
        });
      Json corpo;
      try {
        corpo = py::loads(r.corpo);
      } catch (const std::exception&) {
      }
      const std::string detalhe = corpo.is_object() && corpo.contains("detail") && corpo["detail"].is_string()
                                      ? corpo["detail"].get<std::string>()
                                      : "";
      bool certo = false;
      std::string esperado;
      if (c.espera == Espera::Le && (le_o_banco || c.alvo == "/api/backups")) {
        certo = r.status == 200 && c.confere(corpo, d.log);
        esperado = "200 with what the bank holds";
      } else if (c.espera == Espera::Central && le_o_banco) {  // the Central is no factory, read alone or not
        esperado = i18n::t("erro.fabrica");
        certo = r.status == 404 && detalhe == esperado;
      } else if (c.espera == Espera::Backups) {
        const std::string backups = do_aparelho ? "backups" : real + "/backups";
        esperado = i18n::t("erro.backup_somente_leitura", Json{{"caminho", backups}, {"motivo", motivo}});
        certo = r.status == 503 && detalhe == esperado;
      } else if (c.espera == Espera::Ajustes) {
        esperado =
            i18n::t("erro.ajustes_somente_leitura", Json{{"arquivo", ajustes_ditos}, {"motivo", motivo}});
        certo = r.status == 503 && detalhe == esperado;
      } else {
        esperado = i18n::t("erro.banco_somente_leitura", Json{{"pasta", pasta_dita}, {"motivo", motivo}});
        certo = r.status == 503 && detalhe == esperado && corpo.value("banco", false);
      }
      if (certo) continue;
      ++falhas;
      std::fprintf(stderr, "%s | %s | %s %s: status %d, answer %.600s\n  expected: %s\n", d.nome,
                   do_aparelho ? "a device" : "the owner", c.metodo, c.alvo.c_str(), r.status,
                   r.corpo.c_str(), esperado.c_str());
    }
  }
  liberar();
  // Writable again: the write is made, not refused by a connection kept from before.
  const Resposta r = app->atender(teste::pedido_direto("POST", "/api/runs", R"({"name": "De volta"})"));
  if (r.status != 200) {
    ++falhas;
    std::fprintf(stderr, "%s | the folder writable again | POST /api/runs: status %d, answer %.600s\n",
                 d.nome, r.status, r.corpo.c_str());
  }
  app->encerrar();
  factory::bank::manter_conexoes_nesta_thread(false);
  return falhas;
}

// The child's whole case: 0 when every answer was right and nothing in the folder changed while
// it could not be written.
int caso(Recusa recusa, const Disposicao& d) {
  quarnet::testing::TempDir raiz;
  fs::permissions(raiz.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const fs::path pasta = raiz / "casa" / ".quarnet";
  ::setenv("QUARNET_SETTINGS", (pasta / "settings.json").c_str(), 1);
  ::setenv("QUARNET_DATA", (pasta / "data").c_str(), 1);
  i18n::definir_idioma("pt");
  const Ids ids = preparar(pasta, d);
  const auto antes = retrato(pasta);
  // Every catalogue read before the rights go: the clone may sit where others cannot enter.
  for (const auto lang : i18n::LANGS) (void)i18n::_carrega(lang);
  const bool sem_permissao = recusa == Recusa::SemPermissao;
  using fs::perms;
  if (sem_permissao)
    modos(pasta, perms::owner_read | perms::group_read | perms::others_read,
          perms::owner_read | perms::owner_exec | perms::group_read | perms::group_exec | perms::others_read |
              perms::others_exec);
  // The grandchild says when its answers are taken; the child answers once it has looked at the
  // folder (from a process of its own, so that the program's locks on the bank stay as they are)
  // and made it writable again where that is the child's to do.
  int ida[2], volta[2];
  if (::pipe(ida) != 0 || ::pipe(volta) != 0) return 3;
  const pid_t neto = ::fork();
  if (neto == 0) {
    const std::string p = pasta.string();
    if (!sem_permissao) {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(p.c_str(), p.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, p.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        std::fprintf(stderr, "the read-only mount failed: %s\n", std::strerror(errno));
        ::_exit(2);
      }
    } else if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      std::fprintf(stderr, "could not become nobody: %s\n", std::strerror(errno));
      ::_exit(2);
    }
    const auto liberar = [&] {
      char c = 0;
      if (::write(ida[1], "x", 1) != 1 || ::read(volta[0], &c, 1) != 1) ::_exit(4);
      if (!sem_permissao && ::mount(nullptr, p.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) != 0) {
        std::fprintf(stderr, "the folder could not be mounted writable again: %s\n", std::strerror(errno));
        ::_exit(2);
      }
    };
    const int falhas = pedir_tudo(pasta, ids, d, std::strerror(sem_permissao ? EACCES : EROFS), liberar);
    std::fflush(stderr);
    ::_exit(falhas == 0 ? 0 : 1);
  }
  int resultado = 0;
  char c = 0;
  if (::read(ida[0], &c, 1) == 1) {
    const auto depois = retrato(pasta);
    for (const auto& [nome, bytes] : depois)
      if (!antes.count(nome) || antes.at(nome) != bytes) {
        std::fprintf(stderr, "%s: %s was written\n", d.nome, nome.c_str());
        resultado = 1;
      }
    for (const auto& [nome, bytes] : antes)
      if (!depois.count(nome)) {
        std::fprintf(stderr, "%s: %s went\n", d.nome, nome.c_str());
        resultado = 1;
      }
    if (sem_permissao)  // writable by the grandchild's account too
      modos(pasta,
            perms::owner_read | perms::owner_write | perms::group_read | perms::group_write |
                perms::others_read | perms::others_write,
            perms::all);
    if (::write(volta[1], "x", 1) != 1) resultado = 3;
  }
  int estado = 0;
  ::waitpid(neto, &estado, 0);
  const int do_neto = WIFEXITED(estado) ? WEXITSTATUS(estado) : 100 + WTERMSIG(estado);
  std::fflush(stderr);
  return do_neto ? do_neto : resultado;
}

class PastaDoBancoSemGravacao : public ::testing::TestWithParam<Recusa> {};

TEST_P(PastaDoBancoSemGravacao, CadaRotaDizEmPalavrasELeOQueOArquivoGuarda) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (GetParam() == Recusa::MontagemSoDeLeitura) {
    quarnet::testing::TempDir sonda;
    if (!montagem_possivel(sonda.path()))
      GTEST_SKIP() << "this system lets no process here bind a folder read-only in a namespace of its own";
  }
  for (const Disposicao& d : kDisposicoes) {
    SCOPED_TRACE(d.nome);
    EXPECT_EXIT(::_exit(caso(GetParam(), d)), ::testing::ExitedWithCode(0), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Recusas, PastaDoBancoSemGravacao,
                         ::testing::Values(Recusa::MontagemSoDeLeitura, Recusa::SemPermissao),
                         [](const auto& i) {
                           return i.param == Recusa::MontagemSoDeLeitura ? std::string("MontagemSoDeLeitura")
                                                                         : std::string("SemPermissao");
                         });

}  // namespace
}  // namespace quarnet::app::server
