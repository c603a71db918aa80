// The terminal link on the simulated terminal: sessions, failure records, accounts and status,
// symbols, M1 windows, bar export, the server clock in passing and the accounts file.
#include "quarnet/factory/data/mt5.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/mt5_diagnostico.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/json.hpp"
#include "support/simulador.hpp"
#include "support/test_clock.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::data {
namespace {
namespace fs = std::filesystem;
namespace term = platform::terminal;
namespace diag = mt5_diagnostico;
using py::Json;

constexpr int64_t kFim = 1718323200;  // 2024-06-14 00:00 UTC (the simulated history ends here)

using Env = testing::VariavelTemporaria;

// Gives each test its own data folder and settings file through environment variables, and clears
// the failure records and remembered state that live outside the object. dir_ is declared before
// the variables because their values are paths inside it; it also outlives them. tentativas_ holds
// the attempts at measuring server clocks, so a fresh one means no test inherits another's waiting
// time.
class Mt5 : public ::testing::Test {
 protected:
  Mt5()
      : dados_("QUARNET_DATA", (dir_.path() / "dados").string()),
        ajustes_("QUARNET_SETTINGS", (dir_.path() / "cfg/settings.json").string()) {
    // The variables are already set when this runs, since members are initialised before the body;
    // whatever is loaded afterwards comes from the temporary folders.
    diag::esquecer();
    esquecer_lembrados();
  }
  ~Mt5() override { diag::esquecer(); }
  // Counts the logged library calls whose text starts with the prefix. "symbol" therefore covers
  // the whole family of calls with that beginning, and "initialize" matches with or without a
  // path.
  int contar(const std::string& prefixo) {
    int n = 0;
    for (const auto& c : term::chamadas()) n += c.rfind(prefixo, 0) == 0;
    return n;
  }

  testing::TempDir dir_;
  Env dados_, ajustes_;
  mt5::Tentativas tentativas_;
};

// ---- Session ------------------------------------------------------------------------------------

TEST_F(Mt5, SessionPassesThePathOnlyWhenGivenAndShutsDownOnEveryExit) {
  testing::SimuladorTemporario sim;
  const std::string exe = sim.terminal("Acme MT5").string();
  struct Caso {
    std::optional<std::string> path;
    const char* chamada;
  };
  // An empty path must behave like no path: the call goes out without an argument. The null
  // expectation marks the case where the path itself is expected in the call.
  for (const Caso& c : {Caso{std::nullopt, "initialize()"}, Caso{std::string(), "initialize()"},
                        Caso{exe, nullptr}}) {
    SCOPED_TRACE(c.path.value_or("<none>"));
    term::esquecer_chamadas();
    { mt5::Sessao s(c.path ? mt5::Caminho(*c.path) : std::nullopt); }
    // The session lives in its own block, so it has been destroyed and its shutdown logged before
    // the calls are read.
    const auto ch = term::chamadas();
    ASSERT_FALSE(ch.empty());
    EXPECT_EQ(ch.front(), c.chamada ? std::string(c.chamada) : "initialize(" + exe + ")");
    EXPECT_EQ(contar("shutdown"), 1);
  }
  term::esquecer_chamadas();
  // The exception leaves the block after the session opened, so the shutdown has to come from the
  // destructor during unwinding.
  EXPECT_THROW(
      {
        mt5::Sessao s(exe);
        throw std::runtime_error("work failed");
      },
      std::runtime_error);
  EXPECT_EQ(contar("shutdown"), 1) << "the work's error still shuts down";
  // The lock is re-entrant: a nested session on the same thread opens at once.
  {
    mt5::Sessao fora(exe);
    mt5::Sessao dentro(exe);
    EXPECT_FALSE(dentro.mt5().account_info().is_null());
  }
  // The account seen at connection is stored under the executable's key.
  const Json conta = conta_do_terminal(exe);
  ASSERT_TRUE(conta.is_object());
  EXPECT_EQ(conta["corretora"], "Acme Markets");
}

TEST_F(Mt5, FailedConnectionsLeaveOneRecordRaiseTheirKeyAndNoShutdown) {
  struct Caso {
    const char* nome;
    Json falhas;
    bool caminho_desconhecido;
    const char* chave;
    Json codigo;
    const char* mensagem;
  };
  // Each row scripts what initialize and last_error answer, then gives the expected screen key,
  // code and message. Messages are trimmed, as " IPC timeout " shows. A success code, an empty
  // list or a code that is text says nothing about the cause, so these end in the general
  // connection key with no code.
  const Caso casos[] = {
      {"bare code", Json{{"initialize", "falso"}, {"last_error", -10003}}, false, "erro.mt5_falha.ipc_init", -10003, ""},
      {"ipc pair", Json{{"initialize", "falso"}, {"last_error", Json::array({-10005, " IPC timeout "})}}, false,
       "erro.mt5_falha.ipc", -10005, "IPC timeout"},
      {"success code", Json{{"initialize", "falso"}, {"last_error", Json::array({1, "Success"})}}, false,
       "erro.mt5_conexao", nullptr, ""},
      {"empty list", Json{{"initialize", "falso"}, {"last_error", Json::array()}}, false, "erro.mt5_conexao",
       nullptr, ""},
      {"text code", Json{{"initialize", "falso"}, {"last_error", Json::array({"abc", "x"})}}, false,
       "erro.mt5_conexao", nullptr, "x"},
      {"auth", Json{{"initialize", "falso"}, {"last_error", Json::array({-6, "Authorization failed"})}}, false,
       "erro.mt5_falha.autorizacao", -6, "Authorization failed"},
      {"raises", Json{{"initialize", "erro"}, {"mensagem", "boom"}}, false, "erro.mt5_conexao", 1 /* success */,
       "RuntimeError: boom"},
      {"unknown path", Json::object(), true, "erro.mt5_falha.nao_achado", -4, "Terminal: Not found"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    testing::SimuladorTemporario sim;
    const std::string exe = sim.terminal("T", Json{{"falhas", c.falhas}}).string();
    // The suffix yields a path where no terminal exists, while the simulator itself is healthy.
    const std::string alvo = c.caminho_desconhecido ? exe + ".nada" : exe;
    diag::esquecer();
    term::esquecer_chamadas();
    try {
      mt5::Sessao s(alvo);
      FAIL() << "connected";
    } catch (const i18n::ErroDeTela& e) {
      EXPECT_EQ(e.chave(), c.chave);
      const Json& f = e.falha();
      ASSERT_TRUE(f.is_object());
      EXPECT_EQ(f.size(), 13u);
      EXPECT_EQ(f["etapa"], "initialize");
      // A 1 in the table is the library's success code, still reported when initialize raised; the
      // record must hold null there, as it does for codes that are not numbers.
      EXPECT_EQ(f["codigo"], c.codigo.is_number() && c.codigo != 1 ? c.codigo : Json(nullptr));
      EXPECT_EQ(f["mensagem"], c.mensagem);
      EXPECT_EQ(f["caminho"], alvo);
      EXPECT_EQ(f["pacote"], "");
      // The same record is reachable under the terminal's path and as the newest failure overall,
      // and it equals the one the exception carries.
      EXPECT_EQ(diag::ultima(alvo), f);
      EXPECT_EQ(diag::ultima(), f);
    }
    // initialize did not succeed, so there is no connection to close.
    EXPECT_EQ(contar("shutdown"), 0);
    // The lock is free for the next session, on any thread.
    std::thread([] { EXPECT_TRUE(mt5::trava().try_lock()); mt5::trava().unlock(); }).join();
  }
}

TEST_F(Mt5, AShutdownThatRaisesEndsTheSessionAndIsRecorded) {
  testing::SimuladorTemporario sim;
  const std::string exe = sim.terminal("T", Json{{"falhas", Json{{"shutdown", true}}}}).string();
  // The failure happens in the session's destructor, where an escaping exception would end the
  // program. It has to become a record instead.
  EXPECT_NO_THROW({ mt5::Sessao s(exe); });
  EXPECT_EQ(diag::ultima(exe)["etapa"], "shutdown");
  EXPECT_EQ(diag::ultima(exe)["mensagem"], "RuntimeError: shutdown failed");
}

TEST_F(Mt5, AvailableIsSilentWithoutTheLibraryAndRecordsAMissingComponent) {
  {
    ::unsetenv(term::VARIAVEL_DO_SIMULADOR);
    // With no library at all, being unavailable is a normal state: no failure is recorded, status
    // explains it with a translated reason, and the symbol list is empty instead of throwing.
    EXPECT_FALSE(mt5::available());
    EXPECT_TRUE(diag::ultima().is_null());
    const Json st = mt5::status(platform::system_clock(), tentativas_);
    EXPECT_EQ(st["available"], false);
    EXPECT_EQ(st["reason"], i18n::t("erro.mt5_sem_pacote"));
    EXPECT_TRUE(st["falha"].is_null());
    EXPECT_EQ(mt5::list_symbols().linhas.size(), 0u);
  }
  // Here the library is present but one of its components fails to load. That is a fault worth
  // reporting, so the same call now leaves a record, and status carries it.
  testing::SimuladorTemporario sim(Json{{"falha_de_carga", "numpy.core"}});
  EXPECT_FALSE(mt5::available());
  EXPECT_EQ(diag::ultima()["etapa"], "importar");
  EXPECT_EQ(diag::ultima()["motivo"], "sem_pacote");
  EXPECT_EQ(mt5::status(platform::system_clock(), tentativas_)["falha"]["etapa"], "importar");
}

TEST_F(Mt5, OpenAccountReadsEveryFieldWithItsDefault) {
  struct Caso {
    const char* nome;
    Json conta;
    Json esperado;
  };
  // Company and server are trimmed but the currency is kept as sent, spaces included. Text digits
  // become a login number and other text becomes 0. A missing trade mode gives a null demo flag,
  // which is different from false. When company and server are both blank there is no account, and
  // the whole result is null.
  const Caso casos[] = {
      {"full", Json{{"company", "  Acme Markets Ltd. "}, {"server", " Acme-Demo "}, {"trade_mode", 2}, {"login", "77"},
                    {"currency", " USD "}},
       Json{{"corretora", "Acme Markets"}, {"empresa", "Acme Markets Ltd."}, {"servidor", "Acme-Demo"}, {"login", 77},
            {"demo", false}, {"moeda", " USD "}}},
      {"server only", Json{{"server", "S"}, {"login", "abc"}, {"trade_mode", 0}},
       Json{{"corretora", ""}, {"empresa", ""}, {"servidor", "S"}, {"login", 0}, {"demo", true}, {"moeda", ""}}},
      {"no trade mode", Json{{"company", "X"}},
       Json{{"corretora", "X"}, {"empresa", "X"}, {"servidor", ""}, {"login", 0}, {"demo", nullptr}, {"moeda", ""}}},
      {"nothing", Json{{"company", " "}, {"server", ""}}, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    testing::SimuladorTemporario sim;
    const std::string exe = sim.terminal("T", Json{{"conta", c.conta}}).string();
    mt5::Sessao s(exe);
    EXPECT_EQ(mt5::conta_aberta(s.mt5()), c.esperado);
  }
}

TEST_F(Mt5, OpenPathIsTheGivenPathElseTheExecutableInTheInstallationFolder) {
  // "padrao" names the terminal that a session opened without a path connects to.
  testing::SimuladorTemporario sim(Json{{"padrao", "Program Files/T/terminal64.exe"}});
  const fs::path exe = sim.terminal("T");
  {
    mt5::Sessao s;
    // A given path is returned as it stands, without checking that the file exists; the folder
    // reported by the terminal matters only when the path is missing or empty.
    EXPECT_EQ(mt5::caminho_aberto(s.mt5(), "/nao/existe.exe"), "/nao/existe.exe");
    EXPECT_EQ(mt5::caminho_aberto(s.mt5(), std::nullopt), exe.string());
    // With terminal64.exe gone, the lookup has to move on to terminal.exe in the same folder.
    fs::remove(exe);
    testing::write_text(exe.parent_path() / "terminal.exe", "");
    EXPECT_EQ(mt5::caminho_aberto(s.mt5(), ""), (exe.parent_path() / "terminal.exe").string());
  }
  testing::SimuladorTemporario sem_info;
  const fs::path outro = sem_info.terminal("U", Json{{"falhas", Json{{"terminal_info", true}}}});
  mt5::Sessao s(outro.string());
  EXPECT_EQ(mt5::caminho_aberto(s.mt5(), std::nullopt), "");
  EXPECT_EQ(diag::ultima(outro.string())["etapa"], "terminal_info") << "conectou records a missing terminal_info";
}

// ---- Diagnosis ------------------------------------------------------------------------------------

TEST(Mt5Diagnostico, PathKeysMatchTheReference) {
  const Json casos = py::loads(testing::read_text(testing::fixture("mt5/chave_do_terminal.json")));
  for (const auto& c : casos) {
    SCOPED_TRACE(c[0].dump());
    const std::optional<std::string> p = c[0].is_null() ? std::nullopt : std::optional(c[0].get<std::string>());
    // The view points into p, so p must stay alive until both calls below are done.
    const auto v = p ? std::optional<std::string_view>(*p) : std::nullopt;
    EXPECT_EQ(diag::chave(v), c[1].get<std::string>());
    // Failure records and stored accounts must use the same key for a path; otherwise one terminal
    // would appear as two.
    EXPECT_EQ(chave_do_terminal(v), c[1].get<std::string>());
  }
}

TEST(Mt5Diagnostico, ReasonsFollowTheirRulesInOrder) {
  struct Caso {
    const char* etapa;
    std::optional<int64_t> codigo;
    const char* mensagem;
    Json elev;
    const char* motivo;
  };
  const Json sim_nao{{"mt5_admin", true}, {"factory_admin", false}};
  // The rules are tried in order, and the rows pin that order. The stage comes first: -6 means no
  // login in "conta" but refused authorization in "initialize". Authorization also wins over
  // elevation, as the row with sim_nao shows. For -10003 elevation decides the reason, but only if
  // both sides are known: a null factory_admin leaves "ipc_init". The text "CreateFile failed [5]"
  // matches in either case of letters and works without a code.
  const Caso casos[] = {
      {"conta", -6, "", Json::object(), "sem_login"},
      {"importar", -4, "not found", Json::object(), "sem_pacote"},
      {"initialize", -6, "", sim_nao, "autorizacao"},
      {"initialize", -5, "", Json::object(), "versao"},
      {"initialize", std::nullopt, "Terminal NOT FOUND", Json::object(), "nao_achado"},
      {"initialize", -10003, "", sim_nao, "admin_mt5"},
      {"initialize", -10003, "", Json{{"mt5_admin", true}, {"mt5_admin_provavel", true}, {"factory_admin", false}},
       "admin_mt5_provavel"},
      {"initialize", -10003, "", Json{{"mt5_admin", false}, {"factory_admin", true}}, "admin_factory"},
      {"initialize", -10003, "", Json{{"mt5_admin", true}, {"factory_admin", nullptr}}, "ipc_init"},
      {"initialize", std::nullopt, "CreateFile failed [5]", Json::object(), "admin_mt5_provavel"},
      {"shutdown", std::nullopt, "createfile FAILED [5]", Json{{"factory_admin", true}}, "admin_factory"},
      {"initialize", -10000, "", Json::object(), "ipc"},
      {"initialize", -10005, "", Json::object(), "ipc"},
      {"initialize", -1, "", Json::object(), "falhou"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.etapa) + " " + (c.codigo ? std::to_string(*c.codigo) : "None") + " '" + c.mensagem +
                 "' " + c.elev.dump());
    EXPECT_EQ(diag::motivo_de(c.etapa, c.codigo, c.mensagem, c.elev), c.motivo);
  }
}

TEST(Mt5Diagnostico, LogLineScreenKeyAndPackageBuild) {
  const Json f{{"etapa", "initialize"}, {"motivo", "ipc_init"}, {"codigo", -10003}, {"mensagem", ""},
               {"caminho", ""}, {"pacote", "5.0.5735"}, {"build", 5735}, {"mt5_admin", false},
               {"mt5_admin_provavel", false}, {"factory_admin", false}};
  EXPECT_EQ(diag::linha_do_registro(f),
            "MT5 initialize falhou: -10003 | motivo ipc_init | terminal automatico | pacote 5.0.5735 | build 5735 | "
            "admin MT5 nao Factory nao");
  // Fields that are absent print "?", except the reason, which prints empty, and the elevation
  // part, which drops out altogether.
  EXPECT_EQ(diag::linha_do_registro(Json{{"etapa", "conta"}}),
            "MT5 conta falhou: ? | motivo  | terminal automatico | pacote ? | build ?");
  // A reason without a text of its own, or a value that is not a record, falls back to the general
  // connection key.
  EXPECT_EQ(diag::erro_de_tela(Json{{"motivo", "sem_pacote"}}).chave(), "erro.mt5_conexao");
  EXPECT_EQ(diag::erro_de_tela(Json{{"motivo", "versao"}}).chave(), "erro.mt5_falha.versao");
  EXPECT_EQ(diag::erro_de_tela(Json("not a record")).chave(), "erro.mt5_conexao");
  // The last dotted part gives the build, so "5.0.45" and "45" both yield 45. An ending of 0, as
  // in "5.0", or one with a letter yields none.
  for (const auto& [v, b] : std::vector<std::pair<std::string, std::optional<int64_t>>>{
           {"5.0.45", 45}, {"45", 45}, {"5.0", std::nullopt}, {"", std::nullopt}, {"5.0.45b", std::nullopt}}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(diag::build_do_pacote(v), b);
  }
}

TEST_F(Mt5, ConnectionCachesTheBuildAndClearsOnlyItsTerminalsFailure) {
  testing::SimuladorTemporario sim;
  const std::string a = sim.terminal("A", Json{{"build", 4424}}).string();
  // Plants a failure for this terminal, so that the successful session below has something to
  // clear.
  diag::registrar("conta", nullptr, a);
  ASSERT_FALSE(diag::ultima(a).is_null());
  { mt5::Sessao s(a); }
  EXPECT_TRUE(diag::ultima(a).is_null());
  EXPECT_FALSE(diag::ultima().is_null()) << "the newest failure overall stays";
  EXPECT_EQ(diag::build_do_terminal(a), 4424);
  {
    // Guards nest: when the inner one ends, the outer still holds. registrar must return a
    // complete record even while silenced, because callers use the returned value.
    diag::SemAnotar fora;
    {
      diag::SemAnotar dentro;
    }
    const Json f = diag::registrar("conta", nullptr, "x");
    EXPECT_EQ(f["motivo"], "sem_login");
  }
  EXPECT_EQ(diag::ultima("")["etapa"], nullptr) << "the automatic terminal has no record";
}

TEST_F(Mt5, ElevationReportFromTheRunningTerminals) {
  struct Terminal {
    Json elevado;
    bool recusado;
    int sessao;
  };
  struct Caso {
    const char* nome;
    std::vector<Terminal> terminais;
    Json mt5_admin;
    bool provavel;
  };
  // The answer has three states. One elevated terminal is enough for true, all known to be normal
  // gives false, and an unknown one leaves null. A refused token counts as a sign of elevation
  // only within the same Windows session, 1 here, and sets the "probable" flag unless another
  // terminal was read as elevated directly. A refusal from session 2 proves nothing.
  const Caso casos[] = {
      {"none running", {}, nullptr, false},
      {"read and inferred", {{true, false, 1}, {nullptr, true, 1}}, true, false},
      {"only inferred", {{nullptr, true, 1}, {false, false, 1}}, true, true},
      {"two not elevated", {{false, false, 1}, {false, false, 1}}, false, false},
      {"one unknown", {{false, false, 1}, {nullptr, false, 1}}, nullptr, false},
      {"refused in another session", {{nullptr, true, 2}}, nullptr, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    testing::SimuladorTemporario sim(Json{{"elevacao", Json{{"factory", false}, {"sessao", 1}}}});
    // Each terminal gets a process number of its own, which marks it as running.
    int pid = 100;
    for (std::size_t i = 0; i < c.terminais.size(); ++i) {
      const auto& t = c.terminais[i];
      sim.terminal("T" + std::to_string(i),
                   Json{{"pid", pid++}, {"elevado", t.elevado}, {"token_recusado", t.recusado}, {"sessao", t.sessao}});
    }
    const Json e = diag::elevacao();
    EXPECT_EQ(e["mt5_admin"], c.mt5_admin);
    EXPECT_EQ(e["mt5_admin_provavel"], c.provavel);
    EXPECT_EQ(e["factory_admin"], false);
    EXPECT_EQ(e["abertos"], c.terminais.size());
    EXPECT_EQ(diag::elevacao("/outro/terminal64.exe")["abertos"], 0) << "a path not running considers none";
  }
}

// ---- Discovery, accounts and status ----------------------------------------------------------------

TEST_F(Mt5, DiscoveryReadsOriginFilesFirstAndSkipsOnesThatDoNotDecode) {
  testing::SimuladorTemporario sim;
  const fs::path a = sim.terminal("b-term");
  // A null pid means installed but not running: the terminal appears in the full list and is
  // missing from the open ones. It is created second yet listed first, so the order comes from the
  // name.
  sim.terminal("A-term", Json{{"pid", nullptr}});
  // A data folder whose origin.txt is not UTF-16 (odd length) adds nothing.
  const fs::path ruim = sim.pasta() / "AppData/MetaQuotes/Terminal/RUIM";
  fs::create_directories(ruim);
  testing::write_text(ruim / "origin.txt", "C:\\x");
  const Json t = mt5::terminais();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0]["nome"], "A-term");
  EXPECT_EQ(t[1]["path"], a.string());
  EXPECT_EQ(mt5::terminais_abertos(), std::vector<std::string>{a.string()});
  // The lengths are spelled out because the bytes contain zeros, where a plain C string would end.
  // The literal is split after \xFE since the letter a would otherwise be read as another hex
  // digit. The byte order mark is dropped from the result.
  EXPECT_EQ(mt5::texto_utf16(std::string("\xFF\xFE" "a\0b\0", 6)), "ab");
  EXPECT_EQ(mt5::texto_utf16(std::string("a\0\0\xD8", 4)), std::nullopt) << "a lone surrogate";
}

TEST_F(Mt5, AccountReadingsAndStatusReportFailuresAsData) {
  testing::SimuladorTemporario sim(Json{{"versao", "5.0.4424"}});
  const std::string com = sim.terminal("Com", Json{{"pid", 1}}).string();
  const std::string sem = sim.terminal("Sem", Json{{"pid", 2}, {"conta", nullptr}, {"build", -3}}).string();
  const std::string quebrado =
      sim.terminal("Quebrado", Json{{"pid", 3}, {"falhas", Json{{"initialize", "falso"}}}}).string();
  // One reading per entry comes back, in the order asked: a terminal that fails does not stop the
  // others and is reported through "motivo" and "falha". A missing name becomes empty, but an
  // entry without a path is a caller's error and throws.
  const Json lidas = mt5::ler_contas(
      Json::array({Json{{"path", com}, {"nome", "a"}}, Json{{"path", sem}}, Json{{"path", quebrado}}}),
      platform::system_clock(), tentativas_);
  ASSERT_EQ(lidas.size(), 3u);
  EXPECT_EQ(lidas[0]["motivo"], "ok");
  EXPECT_EQ(lidas[0].size(), 4u) << "ok carries no falha";
  EXPECT_EQ(lidas[1]["nome"], "");
  EXPECT_EQ(lidas[1]["motivo"], "sem_conta");
  EXPECT_EQ(lidas[1]["falha"]["motivo"], "sem_login");
  EXPECT_EQ(lidas[2]["motivo"], "falhou");
  EXPECT_EQ(lidas[2]["falha"]["etapa"], "initialize");
  EXPECT_THROW(mt5::ler_contas(Json::array({Json{{"nome", "x"}}}), platform::system_clock(), tentativas_), py::KeyError);

  const Json ok = mt5::status(platform::system_clock(), tentativas_, com);
  EXPECT_EQ(ok["available"], true);
  EXPECT_EQ(ok["company"], "Acme Markets Ltd");
  EXPECT_EQ(ok["conta"]["empresa"], "Acme Markets Ltd");
  EXPECT_EQ(ok["pacote"], "5.0.4424");
  EXPECT_EQ(ok["build"], 4424);
  EXPECT_TRUE(ok["falha"].is_null());
  // A terminal that connects without an account still counts as available; what is missing shows
  // up as a failure of the "conta" stage.
  const Json vazio = mt5::status(platform::system_clock(), tentativas_, sem);
  EXPECT_EQ(vazio["available"], true);
  EXPECT_TRUE(vazio["build"].is_null()) << "a negative build";
  EXPECT_EQ(vazio["falha"]["etapa"], "conta");
  const Json falhou = mt5::status(platform::system_clock(), tentativas_, quebrado);
  EXPECT_EQ(falhou["available"], false);
  EXPECT_EQ(falhou["reason"], i18n::t("erro.mt5_falha.ipc"));
  EXPECT_EQ(falhou["falha"]["codigo"], -10005);
  // With no account there is no company to shorten, so the generic name "MT5" is used.
  EXPECT_EQ(mt5::broker_name(sem), "MT5");
  EXPECT_EQ(mt5::broker_name(com), "Acme Markets");
}

TEST(Mt5Corretora, ShortNamesAndKeys) {
  // One legal ending is removed from the end of the trimmed name: "Acme Group Ltd" keeps "Group".
  // A name that is nothing but such an ending stays whole, so the result does not become empty.
  const std::pair<const char*, const char*> curtos[] = {
      {"", "MT5"},          {"  Acme Markets Ltd.  ", "Acme Markets"}, {"Acme Ltda", "Acme"},
      {"Acme Group Ltd", "Acme Group"}, {"Acme (Pty) Ltd", "Acme (Pty)"}, {"Acme S.A.", "Acme"},
      {"Acme SA", "Acme"},  {"Acme  Inc", "Acme"}, {"Ltd", "Ltd"}, {"ACME CORP.", "ACME"}};
  for (const auto& [nome, curto] : curtos) {
    SCOPED_TRACE(nome);
    EXPECT_EQ(mt5::short_broker(nome), curto);
  }
  // The key goes further than the short name, so that different spellings of one broker compare
  // equal. It drops "Group", spaces and hyphens and folds case, which turns ß into ss: "Acme
  // Markets Group Ltd." and "Acme-Markets Ltd" both give "acmemarkets".
  const std::pair<const char*, const char*> chaves[] = {{"Acme Markets Group Ltd.", "acmemarkets"},
                                                        {"ACME MARKETS", "acmemarkets"},
                                                        {"Acme-Markets Ltd", "acmemarkets"},
                                                        {"  Acme  ", "acme"},
                                                        {"", ""},
                                                        {"Ltd", "ltd"},
                                                        {"Straße GmbH", "strasse"}};
  for (const auto& [nome, chave] : chaves) {
    SCOPED_TRACE(nome);
    EXPECT_EQ(mt5::chave_da_corretora(nome), chave);
  }
}

// ---- Symbols ------------------------------------------------------------------------------------

TEST_F(Mt5, SymbolSpecificationSelectionAndListing) {
  testing::SimuladorTemporario sim;
  const fs::path exe = sim.terminal("T", Json{{"falhas", Json{{"simbolos_recusados", Json::array({"XX"})}}}});
  // This name differs from the simulator's EURUSD in case alone. The two must stay separate
  // symbols, with 3 and 5 digits.
  term::escrever_simbolo(exe, "eurusd", Json{{"name", "eurusd"}, {"digits", 3}, {"point", 0.001}}, {});
  term::escrever_simbolo(exe, "GBPUSD", Json{{"name", "GBPUSD"}, {"digits", 5}, {"point", 1e-5}, {"path", ""}}, {});
  term::escrever_simbolo(exe, "XX", Json{{"name", "XX"}, {"digits", 2}, {"point", 0.01}}, {});
  {
    mt5::Sessao s(exe.string());
    auto& m = s.mt5();
    try {
      mt5::info_do_simbolo(m, "XX");
      FAIL();
    } catch (const i18n::ErroDeTela& e) {
      EXPECT_EQ(e.chave(), "erro.simbolo_mt5");
      EXPECT_EQ(e.valores()["simbolo"], "XX");
    }
    const Json g = mt5::info_do_simbolo(m, "GBPUSD");
    // Fields that the symbol's file leaves out come back with defaults instead of being absent, so
    // the record has its 16 fields in any case.
    EXPECT_EQ(g["trade_tick_size"], 0.0);
    EXPECT_EQ(g["swap_rollover3days"], 3);
    EXPECT_EQ(g["currency_profit"], "");
    EXPECT_EQ(g["path"], "");
    EXPECT_EQ(g.size(), 16u);
    // The return value tells whether the symbol was already visible. GBPUSD was, because reading
    // its data selected it; eurusd was not, so this call is what shows it, and esconder then puts
    // it back.
    EXPECT_TRUE(mt5::selecionar(m, "GBPUSD")) << "left visible by the reading";
    EXPECT_FALSE(mt5::selecionar(m, "eurusd"));
    mt5::esconder(m, "eurusd");
    // Hiding a symbol that does not exist must pass without an error.
    mt5::esconder(m, "NADA");
    EXPECT_FALSE(mt5::tem_simbolo(m, "NADA"));
    const auto spec = mt5::como_mt5_symbol_info(mt5::info_do_simbolo(m, "EURUSD"));
    EXPECT_EQ(spec.name, "EURUSD");
    EXPECT_EQ(spec.digits, 5.0);
    EXPECT_FALSE(spec.volume_min.has_value() && *spec.volume_min != 0.0);
    // Names sort by character code, so lower-case eurusd comes after XX.
    EXPECT_EQ(mt5::nomes_dos_simbolos(m), (std::vector<std::string>{"EURUSD", "GBPUSD", "XX", "eurusd"}));
  }
  // The visible list depends on the steps above: EURUSD and GBPUSD were left selected by their
  // readings, eurusd was hidden again and XX was refused.
  const auto visiveis = mt5::list_symbols(true, 600, exe.string());
  ASSERT_EQ(visiveis.linhas.size(), 2u);
  EXPECT_EQ(visiveis.linhas[0]["name"], "EURUSD");
  EXPECT_EQ(visiveis.linhas[1]["group"], "");
  EXPECT_EQ(visiveis.conta["corretora"], "Acme Markets");
  // The limit applies after sorting: of four names the first three remain, and eurusd is cut.
  const auto todos = mt5::list_symbols(false, 3, exe.string());
  ASSERT_EQ(todos.linhas.size(), 3u);
  EXPECT_EQ(todos.linhas[2]["name"], "XX");
  EXPECT_EQ(todos.linhas[2]["visible"], false);
}

// ---- Minute history -----------------------------------------------------------------------------

TEST_F(Mt5, WindowsAreContiguousDuplicatesDropAndEmptyWindowsAreSkipped) {
  testing::SimuladorTemporario sim;
  const fs::path exe = sim.terminal("T");
  mt5::Sessao s(exe.string());
  struct Caso {
    const char* nome;
    int64_t de, ate, dias;
    int janelas;
  };
  // The number of requests follows from range and window length. Three days in windows of two need
  // two requests, the second covering the one day left. A start after the end makes no request and
  // gives no series.
  const Caso casos[] = {{"start after end", kFim, kFim - 10, 30, 0},
                        {"shorter than a window", kFim - 3 * 86400, kFim, 30, 1},
                        {"last window shorter", kFim - 3 * 86400, kFim, 2, 2},
                        {"one-day windows", kFim - 3 * 86400, kFim, 1, 3}};
  std::optional<size_t> barras;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    term::esquecer_chamadas();
    const auto o = mt5::barras_m1(s.mt5(), "EURUSD", c.de, c.ate, 12, c.dias);
    EXPECT_EQ(contar("copy_rates_range"), c.janelas);
    if (c.janelas == 0) {
      EXPECT_FALSE(o);
      continue;
    }
    ASSERT_TRUE(o);
    ASSERT_TRUE(o->time && o->spread);
    for (std::size_t i = 1; i < o->size(); ++i) ASSERT_LT((*o->time)[i - 1], (*o->time)[i]);
    // The first case with data sets the bar count and the later ones must match it, however the
    // range is cut. A bar returned by two neighbouring windows would otherwise raise the count.
    if (barras) EXPECT_EQ(o->size(), *barras) << "bars at window boundaries come once";
    barras = o->size();
  }
  term::esquecer_chamadas();
  mt5::barras_m1(s.mt5(), "EURUSD", std::nullopt, std::nullopt);
  // Without bounds the call uses its own default range. Windows with no bars in the simulated
  // history are still requested, so the count does not depend on the data.
  EXPECT_EQ(contar("copy_rates_range"), 146);
  // A window of zero or negative length would never move the start forward, so it is refused.
  EXPECT_THROW(mt5::barras_m1(s.mt5(), "EURUSD", kFim - 86400, kFim, 12, 0), py::ValueError);
  EXPECT_THROW(mt5::barras_m1(s.mt5(), "EURUSD", kFim - 86400, kFim, 12, -1), py::ValueError);
}

TEST_F(Mt5, FetchChecksTheBrokerSelectsAndRaisesWithoutBars) {
  testing::SimuladorTemporario sim;
  // The windows are scripted to be empty, so a fetch that gets past the broker check ends in
  // "erro.mt5_sem_m1". That key therefore proves the check let it through.
  const fs::path exe = sim.terminal("T", Json{{"conta", Json{{"company", "ACME MARKETS GROUP LTD"}, {"server", "s"}}},
                                              {"falhas", Json{{"janelas_vazias", true}}}});
  struct Caso {
    std::optional<std::string> esperada;
    const char* chave;
  };
  // No expected broker and "IMPORTADO" both skip the comparison. "Acme Markets" matches "ACME
  // MARKETS GROUP LTD" because the normalised keys are compared, not the texts.
  for (const auto& c : {Caso{std::nullopt, "erro.mt5_sem_m1"}, Caso{"IMPORTADO", "erro.mt5_sem_m1"},
                        Caso{"Acme Markets", "erro.mt5_sem_m1"}, Caso{"Other Broker", "erro.ativo_outra_corretora"}}) {
    SCOPED_TRACE(c.esperada.value_or("<none>"));
    try {
      mt5::fetch_m1("EURUSD", kFim - 86400, exe.string(), 12, 30,
                    c.esperada ? std::optional<std::string_view>(*c.esperada) : std::nullopt);
      FAIL();
    } catch (const i18n::ErroDeTela& e) {
      EXPECT_EQ(e.chave(), c.chave);
      if (std::string(c.chave) == "erro.ativo_outra_corretora") {
        // The message shows the short name of the terminal's company, in its own capitals, and not
        // the comparison key.
        EXPECT_EQ(e.valores()["terminal"], "ACME MARKETS GROUP");
        EXPECT_EQ(e.valores()["ativo"], "Other Broker");
      }
    }
  }
}

// ---- Bar export ---------------------------------------------------------------------------------

TEST_F(Mt5, BarExportNamesRefusesAndWritesTheWholeFile) {
  testing::SimuladorTemporario sim(Json{{"padrao", "Program Files/T/terminal64.exe"}});
  const fs::path exe = sim.terminal("T");
  const fs::path destino = dir_.path() / "saida" / "sub";
  struct Caso {
    const char* simbolo;
    const char* tf;
    const char* chave;  // nullptr: written
    const char* arquivo;
  };
  // Timeframes match by case, so "m1" is refused just as "W1" is. Names with nothing usable left,
  // such as dots, blanks or a lone slash, are refused too. "EUR/USD" and " .EURUSD. " are
  // acceptable as file names, so they reach the terminal and fail there as unknown symbols.
  const Caso casos[] = {{"EURUSD", "m1", "erro.tf_invalido", nullptr},
                        {"EURUSD", "W1", "erro.tf_invalido", nullptr},
                        {"...", "M5", "erro.nome_de_arquivo", nullptr},
                        {"  ", "M5", "erro.nome_de_arquivo", nullptr},
                        {"/", "M5", "erro.nome_de_arquivo", nullptr},
                        {"EUR/USD", "M5", "erro.simbolo_mt5", "EUR_USD_M5.csv"},
                        {" .EURUSD. ", "M5", "erro.simbolo_mt5", "EURUSD_M5.csv"},
                        {"EURUSD", "H1", nullptr, "EURUSD_H1.csv"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.simbolo) + " " + c.tf);
    term::esquecer_chamadas();
    try {
      const Json r = mt5::import_symbol(c.simbolo, c.tf, 10, destino);
      ASSERT_EQ(c.chave, nullptr);
      EXPECT_EQ(r["name"], "EURUSD_H1");
      EXPECT_EQ(r["path"], (destino / c.arquivo).string());
      EXPECT_EQ(r["bars"], 10);
      EXPECT_EQ(r["date_to"].get<std::string>().size(), 10u);
      const std::string csv = testing::read_text(destino / c.arquivo);
      // The header takes 36 characters and its line break one more, so position 38 is the first
      // digit of the year.
      EXPECT_EQ(csv.substr(0, 38), "Date,Time,Open,High,Low,Close,Volume\n2");
      // Ten bars and the header make eleven lines, each ending in a line break.
      EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 11);
      EXPECT_TRUE(fs::is_empty(destino) == false);
    } catch (const i18n::ErroDeTela& e) {
      ASSERT_NE(c.chave, nullptr) << e.chave();
      EXPECT_EQ(e.chave(), c.chave);
      if (std::string(c.chave) != "erro.simbolo_mt5") EXPECT_EQ(contar("initialize"), 0) << "refused before the terminal";
    }
  }
  // A leftover temporary file from writing would show up here with another extension.
  for (const auto& d : fs::directory_iterator(destino)) EXPECT_EQ(d.path().extension(), ".csv") << d.path();
}

// ---- Server clock in passing --------------------------------------------------------------------

TEST_F(Mt5, ClockMeasuredInPassingIsStoredOnceAndAFailedServerWaits) {
  const double quarta = 1718193600;  // 2024-06-12 12:00 UTC, a Wednesday
  testing::SimuladorTemporario sim(Json{{"relogio", quarta}});
  const fs::path exe = sim.terminal("T", Json{{"relogio_do_servidor", "ny_close"}, {"atraso_ms", 20000}});
  const fs::path parado =
      sim.terminal("P", Json{{"conta", Json{{"server", "Parado-Live"}}}, {"falhas", Json{{"ticks_parados", true}}}});
  // Made once the terminals are written, so that the stamp below is within its first second.
  const testing::ShiftedClock relogio(quarta);
  {
    mt5::Sessao s(exe.string());
    const Json conta = mt5::conta_aberta(s.mt5());
    // In June the "ny_close" clock is three hours ahead of UTC, 10800 s. The scripted delay of
    // 20000 ms must not shift the result, since readings snap to a half-hour grid.
    EXPECT_EQ(mt5::medir_fuso_de_passagem(s.mt5(), conta, relogio, tentativas_, {}), 10800);
    const Json salvo = fuso_salvo_do_servidor("AcmeMarkets-Demo");
    EXPECT_EQ(salvo["fuso_s"], 10800);
    EXPECT_EQ(salvo["fuso_verao_s"], 10800);
    EXPECT_EQ(salvo["medido_em"].get<std::string>().substr(0, 19), "2024-06-12T12:00:00");
    term::esquecer_chamadas();
    EXPECT_EQ(mt5::medir_fuso_de_passagem(s.mt5(), conta, relogio, tentativas_, {}), std::nullopt)
        << "current for 6 hours";
    // No symbol call at all shows that the saved value was enough; the terminal was not asked
    // again.
    EXPECT_EQ(contar("symbol"), 0);
    // Without an account there is no server name to store an offset under, so nothing is measured.
    EXPECT_EQ(mt5::medir_fuso_de_passagem(s.mt5(), Json(nullptr), relogio, tentativas_, {}), std::nullopt);
  }
  mt5::Sessao s(parado.string());
  const Json conta = mt5::conta_aberta(s.mt5());
  EXPECT_EQ(mt5::medir_fuso_de_passagem(s.mt5(), conta, relogio, tentativas_, {}), std::nullopt) << "a stale tick";
  // The successful server is not in here: only a failed attempt remains, and it is what holds back
  // the next try below.
  EXPECT_EQ(tentativas_.size(), 1u) << "the attempt stays";
  term::esquecer_chamadas();
  EXPECT_EQ(mt5::medir_fuso_de_passagem(s.mt5(), conta, relogio, tentativas_, {}), std::nullopt);
  EXPECT_EQ(contar("symbol"), 0) << "a failed server waits 900 seconds";
}

// ---- Accounts and server files ------------------------------------------------------------------

TEST_F(Mt5, AccountsFileWritesOnlyChangesAndKeepsAnUnreadableFileAside) {
  const Json a{{"corretora", "Acme"}, {"login", 1}};
  guardar_conta_do_terminal("C:/MT5/terminal64.exe", a);
  const fs::path arq = arquivo_de_contas();
  const auto antes = fs::last_write_time(arq);
  // Replacing a file through a temporary one gives it a new inode. Comparing inodes therefore
  // detects a rewrite even when it falls within the resolution of the file time.
  const auto inode = [&] {
    struct stat st {};
    ::stat(arq.c_str(), &st);
    return st.st_ino;
  };
  const auto i0 = inode();
  // The path differs in case, slash direction and a doubled separator, yet it leads to the same
  // key. Accounts compare by value, so 1 and 1.0 are equal and key order does not matter.
  guardar_conta_do_terminal("c:\\mt5\\\\TERMINAL64.EXE", Json{{"login", 1.0}, {"corretora", "Acme"}});
  EXPECT_EQ(inode(), i0) << "an equal account (other order, 1.0) rewrites nothing";
  EXPECT_EQ(fs::last_write_time(arq), antes);
  // An empty path or an account that is not an object is ignored without an error, and nothing can
  // be read back for it.
  guardar_conta_do_terminal("", a);
  EXPECT_TRUE(conta_do_terminal("").is_null());
  guardar_conta_do_terminal("D:/Outro/terminal64.exe", Json("texto"));
  EXPECT_TRUE(conta_do_terminal("D:/Outro/terminal64.exe").is_null());
  EXPECT_EQ(conta_do_terminal("C:\\MT5\\terminal64.exe"), a);

  testing::write_text(arq, "{ not json");
  // Saving over an unreadable file starts a new one holding just this account. The old bytes are
  // moved aside under another name, so nobody's data is destroyed by the save.
  guardar_conta_do_terminal("C:/MT5/terminal64.exe", a);
  EXPECT_EQ(contas_conhecidas().size(), 1u);
  int copias = 0;
  for (const auto& d : fs::directory_iterator(arq.parent_path())) {
    const std::string n = d.path().filename().string();
    EXPECT_NE(n.rfind(".contas-", 0), 0u) << "no temporary left: " << n;
    if (n.find("_contas_mt5.json.ilegivel-") == 0) {
      ++copias;
      EXPECT_EQ(testing::read_text(d.path()), "{ not json");
    }
  }
  EXPECT_EQ(copias, 1);
}

TEST_F(Mt5, ServerFileKeepsBothSeasonsReplacesABadRecordAndLosesNothingUnderRaces) {
  const fs::path raiz = dir_.path() / "raiz";
  const Json conta{{"servidor", " Acme-Live "}, {"empresa", "Acme"}};
  // The date decides the season: July fills fuso_verao_s and January, in the next save, fills
  // fuso_inverno_s, while fuso_s follows the latest save. The server name is trimmed and compared
  // without case, so both saves reach one record. 7200.9 is cut to 7200, and the company survives
  // although the second save brings none.
  guardar_fuso_do_servidor(conta, 10800, "2024-07-01T10:00:00+00:00", raiz);
  guardar_fuso_do_servidor(Json{{"servidor", "ACME-LIVE"}}, 7200.9, "2025-01-10T10:00:00+00:00", raiz);
  Json r = fuso_salvo_do_servidor("Acme-Live", raiz);
  EXPECT_EQ(r["fuso_s"], 7200);
  EXPECT_EQ(r["fuso_verao_s"], 10800);
  EXPECT_EQ(r["fuso_inverno_s"], 7200);
  EXPECT_EQ(r["empresa"], "Acme");
  EXPECT_EQ(r["servidor"], "ACME-LIVE");
  // An unreadable date cannot be assigned to a season: the current offset changes to 3600 and the
  // winter value stays at 7200.
  guardar_fuso_do_servidor(conta, 3600, "not a date", raiz);
  r = fuso_salvo_do_servidor("Acme-Live", raiz);
  EXPECT_EQ(r["fuso_s"], 3600);
  EXPECT_EQ(r["fuso_inverno_s"], 7200);
  // A null account or a null offset saves nothing, so the file still holds one record. Text in
  // place of an account is a caller's error and throws.
  guardar_fuso_do_servidor(Json(nullptr), 3600, "x", raiz);
  guardar_fuso_do_servidor(conta, nullptr, "x", raiz);
  EXPECT_EQ(fusos_conhecidos(raiz).size(), 1u);
  EXPECT_THROW(guardar_fuso_do_servidor(Json("texto"), 3600, "x", raiz), py::TypeError);

  // A record that is not an object is replaced.
  testing::write_text(arquivo_de_fusos(raiz), R"({"outro": 5, "acme-live": {"fuso_s": 1}})");
  guardar_fuso_do_servidor(Json{{"servidor", "Outro"}}, 7200, "2024-07-01T10:00:00", raiz);
  EXPECT_EQ(fuso_salvo_do_servidor("Outro", raiz)["fuso_s"], 7200);

  // Saves from many threads: each read-change-write is whole, so no record is lost.
  std::vector<std::thread> ts;
  // Every third thread saves an offset of 0, which is a valid value and must create a record. The
  // 16 new servers plus acme-live and outro make the 18 counted below.
  for (int i = 0; i < 16; ++i)
    ts.emplace_back([&, i] {
      guardar_fuso_do_servidor(Json{{"servidor", "srv" + std::to_string(i)}}, 3600 * (i % 3), "2024-07-01", raiz);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(fusos_conhecidos(raiz).size(), 18u);
  const std::string texto = testing::read_text(arquivo_de_fusos(raiz));
  // The layout on disk is fixed as well: two spaces of indent and no line break at the end.
  EXPECT_NE(texto.back(), '\n');
  EXPECT_NE(texto.find("\n  \"acme-live\": {\n    \"fuso_s\""), std::string::npos) << texto.substr(0, 200);

  // Known offset keys are carried over only where the new record lacks them. The null already in
  // fuso_s counts as present and stays, and "outro" is not an offset key, so it is left behind.
  Json novo{{"fuso_s", nullptr}};
  manter_fuso(novo, Json{{"fuso_s", 7200}, {"fuso_verao_s", 10800}, {"outro", 1}});
  EXPECT_EQ(novo, (Json{{"fuso_s", nullptr}, {"fuso_verao_s", 10800}}));
}

TEST_F(Mt5, TerminalNameOfAnAsset) {
  const fs::path raiz = dir_.path() / "ativos";
  const fs::path d = asset_dir("EURUSD", "Acme", raiz);
  fs::create_directories(d);
  testing::write_text(d / "manifest.json", R"({"mt5_symbol": "  EURUSD.m "})");
  // The asset name is trimmed and split at the double underscore into symbol and broker, which
  // locate the manifest. Its mt5_symbol wins, trimmed as well; without a manifest the symbol part
  // itself is the answer.
  EXPECT_EQ(nome_no_terminal(" EURUSD__Acme ", raiz), "EURUSD.m");
  EXPECT_EQ(nome_no_terminal("GBPUSD__Acme", raiz), "GBPUSD") << "no manifest";
  EXPECT_EQ(nome_no_terminal("  XAUUSD ", raiz), "XAUUSD");
  EXPECT_EQ(nome_no_terminal("", raiz), "");
}

}  // namespace
}  // namespace quarnet::factory::data

namespace quarnet::factory::data {
namespace {

// A library whose ticks and rate tables the test sets: for the clock arithmetic and for answers
// the simulated terminal never gives (rows out of order).
class Roteiro final : public platform::terminal::Biblioteca {
 public:
  // Answers handed out one per request; after the last one it repeats, which is how a market with
  // no newer tick is played.
  std::vector<Json> ticks;
  // One table per requested window, whatever range is asked for; once they run out, the answer is
  // empty.
  std::vector<platform::terminal::Taxas> tabelas;
  int pedidos_de_tick = 0;
  std::size_t proxima = 0;

  bool initialize(const std::optional<std::string>&) override { return true; }
  void shutdown() override {}
  Json last_error() override { return Json::array({1, "Success"}); }
  Json terminal_info() override { return nullptr; }
  Json account_info() override { return nullptr; }
  Json symbols_get() override { return Json::array(); }
  bool symbol_select(const std::string&, bool) override { return true; }
  Json symbol_info(const std::string&) override { return nullptr; }
  Json symbol_info_tick(const std::string&) override {
    // The request is counted before the empty check, so a test can see how often a symbol without
    // ticks was asked for.
    const auto i = static_cast<std::size_t>(pedidos_de_tick++);
    return ticks.empty() ? Json(nullptr) : ticks[std::min(i, ticks.size() - 1)];
  }
  std::optional<platform::terminal::Taxas> copy_rates_range(const std::string&, int, int64_t, int64_t) override {
    if (proxima >= tabelas.size()) return std::nullopt;
    return tabelas[proxima++];
  }
  std::optional<platform::terminal::Taxas> copy_rates_from_pos(const std::string&, int, int64_t, int64_t) override {
    return std::nullopt;
  }
  std::optional<std::string> versao() override { return std::nullopt; }
};

TEST(Mt5Relogio, OffsetOfTheNextNewerTickOnTheHalfHourGrid) {
  constexpr double kQuarta = 1718193600;  // 2024-06-12 12:00 UTC
  struct Caso {
    const char* nome;
    double agora;
    double r0;              // first raw reading
    std::optional<double> r;  // raw reading of the newer tick; none: no newer tick
    double espera;
    std::optional<int64_t> fuso;
    int dormidas;           // sleeps taken (-1: not checked)
  };
  // A raw reading is the tick's time minus the current time, and it must lie within 120 s of a
  // half hour: 10680 snaps to 10800, while 10679 does not. The first tick has to pass too, or the
  // measurement stops without sleeping. From Friday 21:00 to Sunday 21:00 UTC no measurement is
  // made. With no newer tick, the 3 s limit allows 15 sleeps of 0.2 s.
  const Caso casos[] = {
      {"30 s old, then 10790", kQuarta, 10770, 10790, 3.0, 10800, 1},
      {"10679 is 121 s off", kQuarta, 9000, 10679, 3.0, std::nullopt, 1},
      {"10680 is within", kQuarta, 9000, 10680, 3.0, 10800, 1},
      {"Friday 20:59", 1718398740, 10800, 10800, 3.0, 10800, -1},
      {"Friday 21:00", 1718398800, 10800, 10800, 3.0, std::nullopt, 0},
      {"Sunday 20:59", 1718571540, 10800, 10800, 3.0, std::nullopt, 0},
      {"Sunday 21:00", 1718571600, 10800, 10800, 3.0, 10800, -1},
      {"first tick 121 s off", kQuarta, 10679, 10800, 3.0, std::nullopt, 0},
      {"no newer tick", kQuarta, 10800, std::nullopt, 3.0, std::nullopt, 15},
      {"no wait", kQuarta, 10800, 10800, 0.0, std::nullopt, 0},
      {"UTC+15 is not plausible", kQuarta, 54000, 54000, 3.0, std::nullopt, 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Roteiro lib;
    // Sleeping moves this clock forward instead of blocking, so waits cost no real time and can be
    // measured exactly.
    testing::TestClock relogio(c.agora, testing::TestClock::Sleeps::Advance);
    const auto ms = [](double s) { return static_cast<int64_t>(std::llround(s * 1000)); };
    lib.ticks.push_back(Json{{"time_msc", ms(c.agora + c.r0)}});
    // The newer tick is stamped 0.2 s later, since one sleep has passed when it is read. Without
    // one, the first time stamp is repeated and must not be taken for a new tick.
    lib.ticks.push_back(Json{{"time_msc", c.r ? ms(c.agora + 0.2 + *c.r) : ms(c.agora + c.r0)}});
    const auto f = mt5::fuso_do_servidor(lib, "EURUSD", relogio, c.espera);
    EXPECT_EQ(f, c.fuso);
    if (c.dormidas >= 0) EXPECT_NEAR(relogio.monotonic(), 0.2 * c.dormidas, 1e-9);  // the time slept
  }
  Roteiro sem_tick;
  EXPECT_EQ(
      mt5::fuso_do_servidor(sem_tick, "X", testing::TestClock(0.0, testing::TestClock::Sleeps::Advance), 3.0),
      std::nullopt);
  // One question is enough: a symbol without a tick is given up at once, with no waiting.
  EXPECT_EQ(sem_tick.pedidos_de_tick, 1);
}

TEST(Mt5Janelas, RowsOutOfOrderComeSortedAndTheEarlierWindowsDuplicateStays) {
  Roteiro lib;
  const auto tabela = [](std::vector<int64_t> t, double abertura) {
    platform::terminal::Taxas x;
    x.time = t;
    // Spread and tick volume are left unset on purpose, for the two checks at the end.
    x.open.assign(t.size(), abertura);
    x.high = x.low = x.close = x.open;
    return x;
  };
  // The opening price marks which window a row came from. The bar at 180 s is in both tables, and
  // the result must keep the 1.0 of the earlier one; the swapped 120 and 60 must come out in
  // order.
  lib.tabelas = {tabela({120, 60, 180}, 1.0), tabela({180, 240}, 2.0)};
  const auto o = mt5::barras_m1(lib, "X", 0, 2 * 86400, 12, 1);
  ASSERT_TRUE(o);
  EXPECT_EQ(*o->time, (std::vector<py::TimeNs>{60'000'000'000, 120'000'000'000, 180'000'000'000, 240'000'000'000}));
  EXPECT_EQ(o->open, (std::vector<double>{1.0, 1.0, 1.0, 2.0}));
  EXPECT_FALSE(o->spread) << "tables without a spread give a series without one";
  EXPECT_EQ(o->volume, std::vector<double>(4, 0.0)) << "no tick volume: zeros";
}

TEST_F(Mt5, ASecondThreadsSessionWaitsForTheFirstOnesShutdown) {
  testing::SimuladorTemporario sim;
  const std::string exe = sim.terminal("T").string();
  std::atomic<bool> aberta{false}, segunda{false};
  std::atomic<pid_t> id{0};
  std::thread outra;
  {
    mt5::Sessao s(exe);
    // The thread publishes its system id first and then spins until told to go on, so its attempt
    // to open a session starts while the first session certainly holds the lock.
    outra = std::thread([&] {
      id = testing::id_da_thread();
      while (!aberta) std::this_thread::yield();
      mt5::Sessao t(exe);
      segunda = true;
    });
    aberta = true;
    while (id == 0) std::this_thread::yield();
    // Checking that the thread is blocked matters: without it, a false "segunda" might only mean
    // that the thread had not got that far yet.
    EXPECT_TRUE(testing::bloqueada(id)) << "the second session's thread never waited";
    EXPECT_FALSE(segunda) << "the second session started while the first was open";
  }
  // The join stands outside the block because the second session can open only after s is
  // destroyed; waiting for it inside would never end.
  outra.join();
  EXPECT_TRUE(segunda);
}

}  // namespace
}  // namespace quarnet::factory::data

namespace quarnet::factory::data {
namespace {

TEST_F(Mt5, BarExportFileMatchesTheReferenceCsv) {
  const Json ref = py::loads(testing::read_text(testing::fixture("mt5/exportacao_csv.json")));
  testing::SimuladorTemporario sim(Json{{"padrao", "Program Files/T/terminal64.exe"}});
  const fs::path exe = sim.terminal("T");
  std::vector<term::Barra> barras;
  // Each reference row holds time, open, high, low, close and tick volume, in that order.
  for (const auto& b : ref["barras"]) {
    term::Barra x;
    x.time = b[0].get<int64_t>();
    x.open = b[1].get<double>();
    x.high = b[2].get<double>();
    x.low = b[3].get<double>();
    x.close = b[4].get<double>();
    x.tick_volume = b[5].get<int64_t>();
    barras.push_back(x);
  }
  term::escrever_simbolo(exe, "EURUSD", Json{{"name", "EURUSD"}, {"digits", 5}, {"point", 1e-5}}, barras);
  sim.esquecer();
  const fs::path destino = dir_.path() / "csv";
  fs::create_directories(destino);
  // A file of the same name is already there, so the export must replace its content completely
  // and not append to it.
  testing::write_text(destino / "EURUSD_M1.csv", "old file");
  const Json r = mt5::import_symbol("EURUSD", "M1", 1000, destino);
  EXPECT_EQ(testing::read_text(destino / "EURUSD_M1.csv"), ref["csv"].get<std::string>());
  EXPECT_EQ(r["bars"], barras.size()) << "more bars asked than the terminal holds";
  EXPECT_EQ(r["date_from"], ref["date_from"]);
  EXPECT_EQ(r["date_to"], ref["date_to"]);
}

TEST_F(Mt5, RecordMessagesAreCutAndSilencedRecordsWriteNoLogLine) {
  const std::string longo(1000, 'x');
  const term::ErroDoTerminal e(longo);
  const Json f = diag::registrar("shutdown", nullptr, "a", &e);
  // The limit of 300 covers the whole message: 14 characters of prefix and 286 of the text.
  EXPECT_EQ(f["mensagem"].get<std::string>().size(), 300u);
  EXPECT_EQ(f["mensagem"].get<std::string>().substr(0, 14), "RuntimeError: ");
  const term::ErroDoTerminal vazio("");
  // An empty text leaves the type name and colon; the space after the colon is trimmed away.
  EXPECT_EQ(diag::registrar("shutdown", nullptr, "b", &vazio)["mensagem"], "RuntimeError:");
  EXPECT_EQ(diag::registrar("shutdown", nullptr, "c")["motivo"], "falhou");

  // The log sits beside the settings file, so the fixture's settings variable also keeps this
  // output inside the temporary folder.
  const fs::path log = dir_.path() / "cfg" / "logs" / "erros.log";
  const auto linhas_com = [&](const std::string& s) {
    if (!fs::exists(log)) return 0;
    const std::string t = testing::read_text(log);
    int n = 0;
    for (auto p = t.find(s); p != std::string::npos; p = t.find(s, p + 1)) ++n;
    return n;
  };
  {
    // The silence lasts as long as this object. The same kind of failure recorded after the block
    // must write its line, which shows that the guard does not linger.
    diag::SemAnotar calar;
    diag::registrar("conta", nullptr, "/silencio/terminal64.exe");
  }
  EXPECT_EQ(linhas_com("/silencio/terminal64.exe"), 0);
  diag::registrar("conta", nullptr, "/falado/terminal64.exe");
  EXPECT_EQ(linhas_com("MT5 conta falhou: ? | motivo sem_login | terminal /falado/terminal64.exe"), 1);
}

}  // namespace
}  // namespace quarnet::factory::data

namespace quarnet::factory::data {
namespace {

TEST_F(Mt5, TheGeneratedSampleServesEveryTerminalOperation) {
  testing::SimuladorTemporario sim;
  // A fixed seed and end time make the generated history the same on each run, so the comparisons
  // between the two feeds below are stable.
  term::gerar_amostra(sim.pasta(), term::Amostra{.semente = 5, .dias = 10, .fim_utc = kFim});
  sim.esquecer();
  const Json t = mt5::terminais();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0]["nome"], "Acme MT5");
  EXPECT_EQ(mt5::terminais_abertos().size(), 2u) << "the third is installed, not running";
  const Json st = mt5::status(platform::system_clock(), tentativas_);
  EXPECT_EQ(st["available"], true);
  EXPECT_EQ(st["conta"]["corretora"], "Acme Markets");
  EXPECT_EQ(st["pacote"], "5.0.4424");
  const std::string outro = t[1]["path"].get<std::string>();
  const Json conta = mt5::ler_conta(outro, platform::system_clock(), tentativas_);
  EXPECT_EQ(conta["conta"]["demo"], false);
  EXPECT_EQ(conta["conta"]["corretora"], "Outra Corretora");
  // Both fetches name the broker they expect, so each also checks that the sample's accounts
  // match. The last line of the test asks the second terminal for the first one's broker and must
  // be refused.
  const Ohlcv a = mt5::fetch_m1("EURUSD", kFim - 10 * 86400, std::nullopt, 12, 30, "Acme Markets");
  const Ohlcv b = mt5::fetch_m1("EURUSD", kFim - 10 * 86400, outro, 12, 30, "Outra Corretora");
  ASSERT_GT(a.size(), 5000u);
  EXPECT_LT(b.size(), a.size()) << "the derived feed has a gap";
  // Bar times are in nanoseconds, so the hour of difference is 3600 times one thousand million.
  EXPECT_EQ((*b.time)[0], (*a.time)[0] - 3600 * 1'000'000'000LL) << "its clock runs an hour behind";
  EXPECT_NEAR(b.close[0] - a.close[0], 0.00003, 1e-9);
  // Connecting with its path starts an installed terminal, as the library does; it has no account.
  EXPECT_EQ(mt5::ler_conta(t[2]["path"].get<std::string>(), platform::system_clock(), tentativas_)["motivo"], "sem_conta");
  EXPECT_THROW(mt5::fetch_m1("EURUSD", kFim - 86400, outro, 12, 30, "Acme Markets"), i18n::ErroDeTela);
}

}  // namespace
}  // namespace quarnet::factory::data
