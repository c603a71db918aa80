#include "quarnet/app/janela/inicio.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/filhos.hpp"
#include "platform/instancia.hpp"
#include "quarnet/app/atualizar/registro.hpp"
#include "quarnet/app/identidade.hpp"
#include "quarnet/app/janela/ajuda.hpp"
#include "quarnet/app/janela/portas.hpp"
#include "quarnet/app/janela/processo.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/sqlite/connection.hpp"
#include "support/sem_recurso.hpp"

namespace quarnet::app::janela {
namespace {

namespace fs = std::filesystem;
using teste::ate;
using teste::porta_qualquer;

// What `sair` was asked, instead of ending the test process.
struct Saida {
  int codigo;
};

class Inicio : public teste::ComPasta {
 protected:
  void SetUp() override {
    teste::ComPasta::SetUp();
    // Each test its own bank: a server holds its bank's lock for the life of the process.
    ::setenv("QUARNET_DB", (dir / "databank.sqlite").c_str(), 1);
    // Thrown only on the test's own thread: the shutdown's watchdog runs on a detached thread that
    // outlives the test (prazo + MARGEM_DO_VIGIA_S later), and a throw there would end the whole run.
    amb.sair = [dono = std::this_thread::get_id()](int c) {
      if (std::this_thread::get_id() == dono) throw Saida{c};
    };
    amb.prazo = 5;
  }
  void TearDown() override {
    ::unsetenv("QUARNET_DB");
    teste::ComPasta::TearDown();
  }
  std::string log() {
    erros::arquivo()->fechar();
    return fs::exists(erros::caminho()) ? quarnet::testing::read_text(erros::caminho()) : "";
  }
  Ambiente amb;
};

TEST(PortaSemJanela, Valores) {
  struct Caso {
    std::vector<std::string> argv;
    std::optional<int> porta;
  } casos[] = {
      {{"--servidor"}, 8770},
      {{"--servidor", "--porta", "8770"}, 8770},
      {{"--servidor", "--porta", "1024"}, 1024},
      {{"--porta", "65535", "--porta", "1"}, 65535},
      {{"--servidor", "--porta", "1023"}, std::nullopt},
      {{"--servidor", "--porta", "65536"}, std::nullopt},
      {{"--servidor", "--porta", "abc"}, std::nullopt},
      {{"--servidor", "--porta", "80.0"}, std::nullopt},
      {{"--servidor", "--porta"}, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    EXPECT_EQ(porta_sem_janela(c.argv), c.porta);
  }
}

TEST_F(Inicio, SemJanelaPortaRuim) {
  for (const char* ruim : {"1023", "abc"}) {
    SCOPED_TRACE(ruim);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(main({"--servidor", "--porta", ruim}, amb), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "--porta precisa de um numero de 1024 a 65535\n");
  }
  EXPECT_EQ(log(), "");
}

TEST_F(Inicio, SemJanelaPortaPresa) {
  const int p = porta_qualquer();
  const int fd = abrir_socket(p);
  ::testing::internal::CaptureStderr();
  try {
    main({"--porta", std::to_string(p), "--servidor"}, amb);
    ADD_FAILURE() << "sair was not called";
  } catch (const Saida& s) {
    EXPECT_EQ(s.codigo, 1);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("a porta " + std::to_string(p) + " nao abriu: ", 0), 0u) << err;
  const std::string l = log();
  EXPECT_NE(l.find("servidor"), std::string::npos);
  EXPECT_NE(l.find("a porta do app nao abriu"), std::string::npos);
  ::close(fd);
}

TEST_F(Inicio, SemJanelaServeAteInterromper) {
  const int p = porta_qualquer();
  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  amb.fd_de_interrupcao = tubo[0];
  amb.criar_app = fabrica();
  std::thread interromper([&] {
    ate([&] {
      try {
        return perguntar(base_url(p), "/api/versao").first == 200;
      } catch (const std::exception&) {
        return false;
      }
    });
    (void)!::write(tubo[1], "x", 1);
  });
  int codigo = -1;
  try {
    main({"--servidor", "--porta", std::to_string(p)}, amb);
  } catch (const Saida& s) {
    codigo = s.codigo;
  }
  interromper.join();
  EXPECT_EQ(codigo, 0);
  EXPECT_TRUE(porta_livre(p));
  ::close(tubo[0]);
  ::close(tubo[1]);
}

TEST_F(Inicio, SemJanelaFechaParaAtualizar) {
  // The updater's way in: let the installer out of the tie, then close the program.
  const int p = porta_qualquer();
  amb.criar_app = fabrica();
  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  amb.fd_de_interrupcao = tubo[0];
  std::atomic<bool> solto{false};
  std::thread atualizador([&] {
    ate([&] {
      try {
        return atualizar::fechamento_registrado().fechar && perguntar(base_url(p), "/api/versao").first == 200;
      } catch (const std::exception&) {
        return false;
      }
    });
    const auto f = atualizar::fechamento_registrado();
    {
      auto escopo = f.soltar();
      solto = platform::filhos_amarrados();
    }
    f.fechar();
  });
  int codigo = -1;
  try {
    main({"--servidor", "--porta", std::to_string(p)}, amb);
  } catch (const Saida& s) {
    codigo = s.codigo;
  }
  atualizador.join();
  EXPECT_EQ(codigo, 0);
  EXPECT_TRUE(solto);  // the program tied its children before it served
  EXPECT_TRUE(porta_livre(p));
  // Once the server is gone nothing can close it any more.
  EXPECT_FALSE(atualizar::fechamento_registrado().fechar);
  ::close(tubo[0]);
  ::close(tubo[1]);
}

TEST_F(Inicio, Janela) {
  struct Caso {
    const char* nome;
    bool trava;
    bool trazer;
    EstadoDaPorta estado;
    int janela;  // what the window returns (-1: it throws)
    int codigo;
    bool abriu_janela;
    bool servidor_proprio;
    std::string aviso;
  } casos[] = {
      {"outra copia trazida", false, true, EstadoDaPorta::livre, 0, 0, false, false, ""},
      {"outra copia sem janela", false, false, EstadoDaPorta::livre, 5, 5, true, true, ""},
      {"porta de outro", true, false, EstadoDaPorta::outro, 0, 1, false, false, "porta"},
      {"outra conta", true, false, EstadoDaPorta::outra_conta, 0, 1, false, false, "outra conta"},
      {"nosso trazido", true, true, EstadoDaPorta::nosso, 0, 0, false, false, ""},
      {"nosso sem janela", true, false, EstadoDaPorta::nosso, 4, 4, true, false, ""},
      {"livre", true, false, EstadoDaPorta::livre, 0, 0, true, true, ""},
      {"a janela caiu", true, false, EstadoDaPorta::livre, -1, 1, true, true, ""},
  };
  const int p = porta_qualquer();
  amb.porta = p;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<std::string> avisos;
    bool abriu = false, proprio = false;
    amb.pegar_trava = [&] { return c.trava; };
    amb.trazer_janela_existente = [&] { return c.trazer; };
    amb.espera_outra_copia = 0.1;
    amb.aviso = [&](const std::string& t) { avisos.push_back(t); };
    amb.estado_da_porta = [&](int q) {
      EXPECT_EQ(q, p);
      return c.estado;
    };
    amb.criar_app = fabrica();
    amb.abrir_janela = [&](const std::string& base, Servidor* s, const std::string& lang) {
      abriu = true;
      EXPECT_EQ(base, base_url(p));
      EXPECT_EQ(lang, "en");
      proprio = s != nullptr;
      if (s) EXPECT_TRUE(s->vivo());
      if (c.janela < 0) throw std::runtime_error("sem tela");
      return c.janela;
    };
    int codigo = -1;
    bool saiu = false;
    try {
      codigo = main({}, amb);
    } catch (const Saida& s) {
      codigo = s.codigo;
      saiu = true;
    }
    EXPECT_EQ(codigo, c.codigo);
    EXPECT_EQ(abriu, c.abriu_janela);
    EXPECT_EQ(proprio, c.servidor_proprio);
    // Only a launch with a server of its own ends the process itself.
    EXPECT_EQ(saiu, c.servidor_proprio);
    if (c.aviso == "porta") {
      ASSERT_EQ(avisos.size(), 1u);
      EXPECT_NE(avisos[0].find(std::to_string(p)), std::string::npos) << avisos[0];
    } else {
      EXPECT_EQ(avisos.size(), c.aviso.empty() ? 0u : 1u);
    }
    if (c.janela < 0) EXPECT_NE(log().find("a janela caiu"), std::string::npos);
    EXPECT_TRUE(porta_livre(p));
  }
}

// The window's launch takes the bank's lock as the server alone does: with another process on the
// bank (here, a lock held through another open file), it says so and opens no server or window.
TEST_F(Inicio, JanelaComBancoDeOutroProcesso) {
  const std::string banco = (dir / "databank.sqlite").string();
  const int outro = ::open((banco + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(outro, 0);
  ASSERT_EQ(::flock(outro, LOCK_EX | LOCK_NB), 0);
  const int p = porta_qualquer();
  amb.porta = p;
  std::vector<std::string> avisos;
  bool abriu = false;
  amb.pegar_trava = [] { return true; };
  amb.estado_da_porta = [](int) { return EstadoDaPorta::livre; };
  amb.aviso = [&](const std::string& t) { avisos.push_back(t); };
  amb.criar_app = fabrica();
  amb.abrir_janela = [&](const std::string&, Servidor*, const std::string&) {
    abriu = true;
    return 0;
  };
  EXPECT_EQ(main({}, amb), 1);
  EXPECT_FALSE(abriu);
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_NE(avisos[0].find(banco), std::string::npos) << avisos[0];
  EXPECT_TRUE(porta_livre(p));
  ::close(outro);
}

// A bank reached through a link (kept on another disk) and by its own path is one bank: its lock
// sits beside the real file, so a second program is refused whichever path either was given.
TEST_F(Inicio, TravaDoBancoPorUmLink) {
  const fs::path disco = dir / "disco";
  const fs::path pasta = dir / "pasta";
  fs::create_directories(disco);
  fs::create_directories(pasta);
  const std::string real = (disco / "databank.sqlite").string();
  const std::string link = (pasta / "databank.sqlite").string();
  fs::create_symlink(real, link);  // the bank not made yet: a new bank on the other disk
  const struct {
    const char* nome;
    std::string segura;  // the lock file the first program holds
    std::string pede;    // the path the second program was given
  } casos[] = {
      {"the first program given the real path, the second the link", real + ".lock", link},
      {"the first program given the link, the second the link through another folder",
       real + ".lock", (dir / "pasta" / ".." / "pasta" / "databank.sqlite").string()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const int outro = ::open(c.segura.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(outro, 0);
    ASSERT_EQ(::flock(outro, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(travar_banco(c.pede));
    EXPECT_FALSE(fs::exists(link + ".lock"));
    ::close(outro);
  }
}

// One bank file reached by two names (a hard link in another home, a bind mount of its folder): the
// lock sits on the file itself, so a second program is refused whichever name either was given.
TEST_F(Inicio, TravaDoBancoPorOutroNomeDoMesmoArquivo) {
  const fs::path casa = dir / "casa-a";
  fs::create_directories(casa);
  const std::string banco = (casa / "databank.sqlite").string();
  {
    sqlite::Connection con(banco);
    con.executescript("CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  }
  const auto ligado = [&]() -> std::optional<std::string> {
    const fs::path outra = dir / "casa-b";
    fs::create_directories(outra);
    fs::create_hard_link(banco, outra / "databank.sqlite");
    return (outra / "databank.sqlite").string();
  };
  const auto montado = [&]() -> std::optional<std::string> {
    const fs::path ponto = dir / "montada";
    fs::create_directories(ponto);
    if (::mount(casa.c_str(), ponto.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::nullopt;
    return (ponto / "databank.sqlite").string();
  };
  const struct {
    const char* nome;
    std::function<std::optional<std::string>()> outro_nome;
  } casos[] = {
      {"a hard link in another home", ligado},
      {"a bind mount of the bank's folder", montado},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto pede = c.outro_nome();
    if (!pede) {
      std::printf("skipped here (no bind mount allowed): %s\n", c.nome);
      continue;
    }
    int relato[2];
    int sinal[2];
    ASSERT_EQ(::pipe(relato), 0);
    ASSERT_EQ(::pipe(sinal), 0);
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {  // the first program, given the bank's own path
      ::close(relato[0]);
      ::close(sinal[1]);
      const char ok = travar_banco(banco) ? '1' : '0';
      (void)!::write(relato[1], &ok, 1);
      char x;
      (void)!::read(sinal[0], &x, 1);
      ::_exit(0);
    }
    ::close(relato[1]);
    ::close(sinal[0]);
    char ok = 0;
    ASSERT_EQ(::read(relato[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    EXPECT_FALSE(travar_banco(*pede));
    ASSERT_EQ(::write(sinal[1], "x", 1), 1);
    ::close(sinal[1]);
    ::close(relato[0]);
    int st = 0;
    ASSERT_EQ(::waitpid(filho, &st, 0), filho);
    if (std::string(c.nome).find("bind") != std::string::npos) ::umount2((dir / "montada").c_str(), MNT_DETACH);
  }
}

TEST_F(Inicio, JanelaComPortaQueNaoAbre) {
  const int p = porta_qualquer();
  amb.porta = p;
  const int fd = abrir_socket(p);
  std::vector<std::string> avisos;
  amb.pegar_trava = [] { return true; };
  amb.estado_da_porta = [](int) { return EstadoDaPorta::livre; };  // looked free a moment ago
  amb.aviso = [&](const std::string& t) { avisos.push_back(t); };
  amb.abrir_janela = [](const std::string&, Servidor*, const std::string&) -> int { throw std::logic_error("no"); };
  EXPECT_EQ(main({}, amb), 1);
  EXPECT_EQ(avisos.size(), 1u);
  EXPECT_NE(log().find("a porta do app nao abriu"), std::string::npos);
  ::close(fd);
}

TEST_F(Inicio, EncerrarSegueMesmoComFalhaAoPararTrabalhos) {
  const int p = porta_qualquer();
  FonteDeTrabalhos fonte;
  fonte.jobs = [] {
    return std::vector<Trabalho>{{"rodando", false, 1, [] { throw std::runtime_error("preso"); }}};
  };
  Servidor s(p, fabrica(), fonte);
  s.iniciar();
  ASSERT_TRUE(ate([&] { return s.pronto(); }));
  auto chamado = std::make_shared<std::atomic<int>>(-1);
  encerrar(&s, 5, [chamado](int c) { *chamado = c; });
  EXPECT_FALSE(s.vivo());
  EXPECT_TRUE(porta_livre(p));
  EXPECT_NE(log().find("parar os trabalhos"), std::string::npos);
  EXPECT_EQ(*chamado, -1);  // the watchdog waits 20 s here
}

TEST_F(Inicio, Idioma) {
  struct Caso {
    const char* settings;
    const char* lang;
  } casos[] = {
      {R"({"language": "pt"})", "pt"},
      {R"({"language": "en"})", "en"},
      {"{nao e json", "en"},
  };
  ::setenv("LANG", "C", 1);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.settings);
    escrever("settings.json", c.settings);
    EXPECT_EQ(idioma(), c.lang);
  }
}

TEST_F(Inicio, AmbienteDoPacote) {
  if (de_fonte()) GTEST_SKIP() << "development build";
  for (std::string_view v : VARIAVEIS_DO_WEBVIEW2) ::unsetenv(std::string(v).c_str());
  ::setenv("WEBVIEW2_USER_DATA_FOLDER", "", 1);
  ::setenv("WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER", "1", 1);
  EXPECT_EQ(limpar_ambiente_do_webview2(),
            (std::vector<std::string>{"WEBVIEW2_USER_DATA_FOLDER", "WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER"}));
  EXPECT_EQ(std::getenv("WEBVIEW2_USER_DATA_FOLDER"), nullptr);
  ::setenv("NUMBA_CACHE_DIR", "/antes", 1);
  const auto pasta = preparar_cache_do_numba();
  ASSERT_TRUE(pasta);
  EXPECT_EQ(*pasta, (dir.path() / "numba").string());
  EXPECT_EQ(std::string(std::getenv("NUMBA_CACHE_DIR")), *pasta);
  ::unsetenv("NUMBA_CACHE_DIR");
}

TEST_F(Inicio, TravaUnica) {
  // Two holders in one process stand in for two processes: flock locks belong to the open file.
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  const pid_t filho = ::fork();
  if (filho == 0) ::_exit(pegar_trava() ? 0 : 1);
  int st = 0;
  ::waitpid(filho, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);  // free: the child took it, and lost it when it ended
  EXPECT_TRUE(pegar_trava());
  const pid_t segundo = ::fork();
  if (segundo == 0) ::_exit(pegar_trava() ? 0 : 1);
  ::waitpid(segundo, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 1);  // held by this process for its whole life
  const int fd = ::open((dir.path() / "Vorlith.Factory.Janela.lock").c_str(), O_RDONLY);
  struct stat info {};
  ::fstat(fd, &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ::close(fd);
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(Inicio, SegundaCopiaTrazAPrimeira) {
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  ASSERT_TRUE(pegar_trava());
  std::atomic<int> toques{0};
  {
    platform::Campainha primeira(caminho_da_campainha(), [&] {
      ++toques;
      return true;
    });
    // The lock is taken (by the "first copy"): this launch rings, and ends with 0 without a server.
    amb.abrir_janela = [](const std::string&, Servidor*, const std::string&) -> int { throw std::logic_error("no"); };
    amb.estado_da_porta = [](int) -> EstadoDaPorta { throw std::logic_error("the port is not probed"); };
    EXPECT_EQ(main({}, amb), 0);
    EXPECT_EQ(toques, 1);
  }
  // The first copy shows no window: after the wait the launch goes on to the port probe.
  amb.espera_outra_copia = 0.2;
  amb.estado_da_porta = [](int) { return EstadoDaPorta::outro; };
  amb.aviso = [](const std::string&) {};
  EXPECT_EQ(main({}, amb), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace quarnet::app::janela

namespace quarnet::app::janela {
namespace {
using teste::Processo;

TEST_F(Processo, SemJanela) {
  const int p = porta_qualquer();
  const pid_t pid = lancar({"--servidor", "--porta", std::to_string(p)});
  ASSERT_TRUE(ate([&] {
    try {
      return perguntar(base_url(p), "/api/versao").first == 200;
    } catch (const std::exception&) {
      return false;
    }
  }));
  // The start log describes this launch.
  const std::string registro = quarnet::testing::read_text(dir / "Vorlith Factory" / "ultima-abertura.txt");
  EXPECT_NE(registro.find("argv ['--servidor', '--porta', '" + std::to_string(p) + "']"), std::string::npos);
  ::kill(pid, SIGINT);
  EXPECT_EQ(esperar_status(pid), 0);
  EXPECT_TRUE(porta_livre(p));

  EXPECT_EQ(esperar_status(lancar({"--servidor", "--porta", "80"})), 2);
  EXPECT_EQ(erro(), "--porta precisa de um numero de 1024 a 65535\n");

  const int fd = abrir_socket(p);
  EXPECT_EQ(esperar_status(lancar({"--servidor", "--porta", std::to_string(p)})), 1);
  EXPECT_EQ(erro().rfind("a porta " + std::to_string(p) + " nao abriu: ", 0), 0u) << erro();
  ::close(fd);
  erros::arquivo()->fechar();
  const std::string l = quarnet::testing::read_text(erros::caminho());
  EXPECT_NE(l.find("a porta do app nao abriu"), std::string::npos);
}

// Two servers on one bank: the second refuses at once with status 1 and says why; the first keeps
// serving, and once it has ended the bank can be served again.
TEST_F(Processo, DoisServidoresNoMesmoBanco) {
  const int p1 = porta_qualquer();
  const pid_t primeiro = lancar({"--servidor", "--porta", std::to_string(p1)});
  const auto responde = [](int p) {
    try {
      return perguntar(base_url(p), "/api/versao").first == 200;
    } catch (const std::exception&) {
      return false;
    }
  };
  ASSERT_TRUE(ate([&] { return responde(p1); }));
  const int p2 = porta_qualquer();
  EXPECT_EQ(esperar_status(lancar({"--servidor", "--porta", std::to_string(p2)})), 1);
  EXPECT_NE(erro().find((dir / "databank.sqlite").string()), std::string::npos) << erro();
  EXPECT_TRUE(responde(p1));
  EXPECT_TRUE(porta_livre(p2));
  ::kill(primeiro, SIGINT);
  EXPECT_EQ(esperar_status(primeiro), 0);

  const pid_t de_novo = lancar({"--servidor", "--porta", std::to_string(p2)});
  EXPECT_TRUE(ate([&] { return responde(p2); })) << relato();
  ::kill(de_novo, SIGINT);
  EXPECT_EQ(esperar_status(de_novo), 0) << relato();
}

}  // namespace
}  // namespace quarnet::app::janela

namespace quarnet::app::janela {
namespace {
using teste::postar;
using teste::Processo;

// The refusal of a second program on the same bank is in the settings' language, English when the
// settings name none.
TEST_F(Processo, RecusaDoBancoEmUsoNoIdiomaDosAjustes) {
  const auto responde = [](int p) {
    try {
      return perguntar(base_url(p), "/api/versao").first == 200;
    } catch (const std::exception&) {
      return false;
    }
  };
  const struct {
    const char* ajustes;  // nullptr: no settings file
    const char* idioma;
  } casos[] = {{nullptr, "en"}, {R"({"language": "pt"})", "pt"}, {R"({"language": "en"})", "en"}, {"{}", "en"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ajustes ? c.ajustes : "no settings");
    std::error_code ec;
    std::filesystem::remove(settings_, ec);
    if (c.ajustes) escrever("settings.json", c.ajustes);
    const int p1 = porta_qualquer();
    const pid_t primeiro = lancar({"--servidor", "--porta", std::to_string(p1)});
    ASSERT_TRUE(ate([&] { return responde(p1); }, 120.0)) << erro();
    EXPECT_EQ(esperar_status(lancar({"--servidor", "--porta", std::to_string(porta_qualquer())})), 1);
    EXPECT_EQ(erro(), i18n::t("app.erro.banco_em_uso", {{"arquivo", (dir / "databank.sqlite").string()}}, c.idioma) + "\n");
    ::kill(primeiro, SIGTERM);
    EXPECT_EQ(esperar_status(primeiro), 0);
  }
}

// A bank whose folder takes no file locks, or allows no shared memory maps (a network share, a
// virtual machine's shared folder): the program says so at once, in the settings' language, and
// stops with status 1 before anything opens the bank, instead of waiting on locks that never come.
TEST_F(Processo, UmaPastaSemTravasOuSemMapasParaAoIniciarEmPalavras) {
  const struct {
    const char* nome;
    bool travas, mapas;
    const char* chave;
    int erro;
  } casos[] = {{"no file locks", true, false, "app.erro.banco_sem_travas", ENOLCK},
               {"no shared memory maps", false, true, "app.erro.banco_sem_mapas", ENODEV}};
  const std::string pasta = fs::weakly_canonical(dir.path()).string();
  for (const auto& c : casos) {
    for (const char* idioma : {"en", "pt"}) {
      SCOPED_TRACE(std::string(c.nome) + ", " + idioma);
      escrever("settings.json", std::string(R"({"language": ")") + idioma + "\"}");
      const pid_t pid = lancar({"--servidor", "--porta", std::to_string(porta_qualquer())}, [&] {
        if (!quarnet::testing::negar_recursos_de_arquivo(c.travas, c.mapas)) ::_exit(125);
      });
      const int status = esperar_ate(pid, 20.0);
      ASSERT_NE(status, 125) << "no seccomp filter here";
      EXPECT_EQ(status, 1) << erro();
      EXPECT_EQ(erro(), i18n::t(c.chave, {{"pasta", pasta}, {"motivo", std::generic_category().message(c.erro)}}, idioma) +
                            "\n");
    }
  }
}

// A file-size limit below the bank's size (ulimit -f): the program serves; a backup, which would
// pass it, is refused in words naming the limit (the daily one at start too), never by the signal
// that would end the program; and the program still ends cleanly on SIGTERM.
TEST_F(Processo, UmLimiteDeTamanhoDeArquivoRecusaOBackupEmPalavras) {
  constexpr rlim_t kLimite = 1 << 20;
  const std::string banco = (dir / "databank.sqlite").string();
  {
    sqlite::Connection con(banco);
    con.execute("CREATE TABLE lastro(x BLOB)");
    for (int i = 0; i < 24; ++i) con.execute("INSERT INTO lastro VALUES(zeroblob(100000))");
    con.commit();
  }
  ASSERT_GT(fs::file_size(banco), kLimite);
  const int p = porta_qualquer();
  const pid_t pid = lancar({"--servidor", "--porta", std::to_string(p)}, [] {
    const struct rlimit limite {kLimite, kLimite};
    ::setrlimit(RLIMIT_FSIZE, &limite);
  });
  const auto responde = [&] {
    try {
      return perguntar(base_url(p), "/api/versao").first == 200;
    } catch (const std::exception&) {
      return false;
    }
  };
  ASSERT_TRUE(ate(responde, 120.0)) << erro();
  const std::string dito = std::to_string(kLimite) + " bytes, ulimit -f";
  std::string resposta;
  EXPECT_EQ(postar(p, "/api/backups", "{}", &resposta), 503) << resposta;
  EXPECT_NE(resposta.find(dito), std::string::npos) << resposta;
  // The bank's own log grows past the limit too: its write is refused in the same words.
  std::string criada;
  ASSERT_EQ(postar(p, "/api/runs", R"({"name": "G"})", &criada), 200);
  const auto id = criada.find("\"id\":");
  ASSERT_NE(id, std::string::npos) << criada;
  const std::string alvo = "/api/runs/" + std::to_string(std::atoll(criada.c_str() + id + 5)) + "/config";
  int status = 200;
  for (int i = 0; i < 12 && status == 200; ++i) {
    std::string grande = R"({"builder": {)";
    for (int k = 0; k < 30; ++k)
      grande += (k ? ", " : "") + std::string(R"("t)") + std::to_string(k) + R"(": ")" +
                std::string(8000, static_cast<char>('a' + i)) + R"(")";
    status = postar(p, alvo, grande + "}}", &resposta);
  }
  EXPECT_EQ(status, 503) << resposta;
  EXPECT_NE(resposta.find(dito), std::string::npos) << resposta;
  EXPECT_TRUE(responde());
  ::kill(pid, SIGTERM);
  EXPECT_EQ(esperar_status(pid), 0) << erro();
}

// SIGTERM after writes, again and again on the same bank: every exit is clean (0), leaves no
// write-ahead log, and the bank file alone (copied without anything beside it) holds every row.
TEST_F(Processo, CadaSaidaPorSigtermDeixaTudoNoArquivoDoBanco) {
  const std::string banco = (dir / "databank.sqlite").string();
  const auto responde = [](int p) {
    try {
      return perguntar(base_url(p), "/api/versao").first == 200;
    } catch (const std::exception&) {
      return false;
    }
  };
  int64_t fabricas = 0;
  for (int vez = 1; vez <= 3; ++vez) {
    SCOPED_TRACE("exit " + std::to_string(vez));
    const int p = porta_qualquer();
    const pid_t pid = lancar({"--servidor", "--porta", std::to_string(p)});
    ASSERT_TRUE(ate([&] { return responde(p); }, 120.0)) << erro();
    // Factories with large configurations first, so that the program's own checkpoint runs, then a
    // few that only its log holds until the end.
    std::string grande = R"({"symbol": "EURUSD", "builder": {)";
    for (int k = 0; k < 30; ++k) grande += (k ? ", " : "") + std::string(R"("t)") + std::to_string(k) + R"(": ")" +
                                           std::string(8000, 'g') + R"(")";
    grande += "}}";
    for (int i = 0; i < 20; ++i, ++fabricas) {
      std::string criada;
      ASSERT_EQ(postar(p, "/api/runs", R"({"name": "G)" + std::to_string(i) + R"("})", &criada), 200);
      const auto id = criada.find("\"id\":");
      ASSERT_NE(id, std::string::npos) << criada;
      const std::string alvo = "/api/runs/" + std::to_string(std::atoll(criada.c_str() + id + 5)) + "/config";
      ASSERT_EQ(postar(p, alvo, grande), 200);
    }
    for (int i = 0; i < 5; ++i, ++fabricas)
      ASSERT_EQ(postar(p, "/api/runs", R"({"name": "P)" + std::to_string(i) + R"("})"), 200);
    ::kill(pid, SIGTERM);
    ASSERT_EQ(esperar_status(pid), 0) << erro();
    EXPECT_FALSE(std::filesystem::exists(banco + "-wal"));

    const auto so_o_arquivo = dir / ("copia-" + std::to_string(vez));
    std::filesystem::create_directories(so_o_arquivo);
    std::filesystem::copy_file(banco, so_o_arquivo / "databank.sqlite");
    sqlite::Connection con((so_o_arquivo / "databank.sqlite").string());
    EXPECT_EQ(con.execute("SELECT COUNT(*) FROM runs").scalar(), fabricas);
    EXPECT_EQ(con.execute("PRAGMA integrity_check").scalar(), "ok");
  }
}

}  // namespace
}  // namespace quarnet::app::janela
