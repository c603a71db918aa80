/*
 * Checks the first moments of a launch: the line that records it, the folder its log goes to, the
 * language of the failure message, and `rodar`, which wraps the program's main function. `rodar`
 * writes the launch line, calls main, turns a return value, an exit request or an exception into
 * an exit code, and on an exception hands a path to the message callback. Several tests change
 * environment variables of the whole process, so they set or clear each variable they depend on.
 */
#include "quarnet/app/janela/abertura.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>

#include "platform/system.hpp"
#include "support/testing.hpp"

namespace quarnet::app::janela {
namespace {

namespace fs = std::filesystem;

TEST(Abertura, LinhaDeAbertura) {
  // Fixes the shape of the whole line, ending newline included; only the argument list is
  // captured.
  const std::regex forma(R"(abertura \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d \| Linux-[^|]+ \| [^ |]+ \| argv (.*)\n)");
  // The list is printed the way Python prints a list of strings: single quotes, or double ones
  // when the text holds a single quote, with backslash, tab and newline escaped and accented
  // letters left alone.
  struct Caso {
    std::vector<std::string> argv;
    std::string lista;
  } casos[] = {
      {{}, "[]"},
      {{"--servidor", "--porta", "8771"}, "['--servidor', '--porta', '8771']"},
      {{"it's"}, "[\"it's\"]"},
      {{"c:\\pasta"}, "['c:\\\\pasta']"},
      {{"a\tb\nc"}, "['a\\tb\\nc']"},
      {{"ção"}, "['ção']"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.lista);
    std::smatch m;
    // Kept in a named string because the match results point into it and are read afterwards.
    const std::string linha = linha_de_abertura(c.argv);
    ASSERT_TRUE(std::regex_match(linha, m, forma)) << linha;
    EXPECT_EQ(m[1], c.lista);
  }
}

TEST(Abertura, PastaDoRegistro) {
  const char* antes = std::getenv("XDG_STATE_HOME");
  // Copied at once, since the pointer from getenv may stop being valid when the variable is set
  // below.
  const std::string guardado = antes ? antes : "";
  // Only an absolute path is taken from the variable; unset, empty and relative values all lead to
  // the same folder under the home directory.
  struct Caso {
    const char* valor;  // nullptr: unset
    std::string pasta;
  } casos[] = {
      {"/tmp/estado", "/tmp/estado/Vorlith Factory"},
      {"", (platform::home_dir() / ".local/state/Vorlith Factory").string()},
      {nullptr, (platform::home_dir() / ".local/state/Vorlith Factory").string()},
      {"relativo", (platform::home_dir() / ".local/state/Vorlith Factory").string()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor ? c.valor : "(unset)");
    if (c.valor)
      ::setenv("XDG_STATE_HOME", c.valor, 1);
    else
      ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(pasta_do_registro(), c.pasta);
  }
  // Unset and empty are different states, so the variable is restored to the one it had.
  if (antes)
    ::setenv("XDG_STATE_HOME", guardado.c_str(), 1);
  else
    ::unsetenv("XDG_STATE_HOME");
}

// LC_ALL outranks LANG in both directions: en_GB over pt_BR is not Portuguese, pt_BR over en_US
// is. The language part must be exactly "pt", so "ptx" does not count, and with nothing set the
// answer is no.
TEST(Abertura, Idioma) {
  struct Caso {
    const char* lc_all;
    const char* lang;
    bool pt;
  } casos[] = {
      {nullptr, "pt_BR.UTF-8", true}, {nullptr, "pt_PT", true}, {nullptr, "pt", true},
      {nullptr, "en_US.UTF-8", false}, {nullptr, "ptx", false}, {"en_GB", "pt_BR", false},
      {"pt_BR", "en_US", true},        {nullptr, nullptr, false},
  };
  // Each round sets or clears all the variables involved, so no value leaks in from the previous
  // round or from the machine running the test.
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " + (c.lang ? c.lang : "-"));
    ::unsetenv("LC_MESSAGES");
    c.lc_all ? ::setenv("LC_ALL", c.lc_all, 1) : ::unsetenv("LC_ALL");
    c.lang ? ::setenv("LANG", c.lang, 1) : ::unsetenv("LANG");
    EXPECT_EQ(em_portugues(), c.pt);
  }
  ::unsetenv("LC_ALL");
  EXPECT_EQ(texto_da_falha("/x/ultima-abertura.txt", true),
            "A Vorlith Factory não conseguiu abrir.\n\nO motivo foi gravado em:\n/x/ultima-abertura.txt\n\n"
            "Mande esse arquivo para suporte@vorlith.com.");
  EXPECT_EQ(texto_da_falha("/x/ultima-abertura.txt", false),
            "Vorlith Factory could not start.\n\nThe reason was saved to:\n/x/ultima-abertura.txt\n\n"
            "Please send this file to suporte@vorlith.com.");
}

TEST(Abertura, Rodar) {
  quarnet::testing::TempDir dir;
  const std::string pasta = (dir / "estado").string();
  const std::string arquivo = pasta + "/ultima-abertura.txt";
  // An exit request is a normal end: its code is returned and no message is shown. Only another
  // exception counts as a crash, giving code 1, the message and the error text in the log.
  struct Caso {
    const char* nome;
    std::vector<std::string> argv;
    int acao;  // >= 0: main returns it; -1: throws; -2: asks to exit with 3
    int codigo;
    bool mensagem;
    bool caiu;
  } casos[] = {
      {"devolve 2", {"x"}, 2, 2, false, false},
      {"devolve 0", {}, 0, 0, false, false},
      {"pedido de saida", {}, -2, 3, false, false},
      {"lanca", {"--servidor"}, -1, 1, true, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<std::string> mensagens;
    const int r = rodar(
        c.argv,
        [&]() -> int {
          if (c.acao == -1) throw std::runtime_error("boom");
          if (c.acao == -2) throw PedidoDeSaida{3};
          return c.acao;
        },
        [&](const std::string& m) { mensagens.push_back(m); }, pasta);
    EXPECT_EQ(r, c.codigo);
    // The callback receives the path of the log, not the text of the error.
    EXPECT_EQ(mensagens, c.mensagem ? std::vector<std::string>{arquivo} : std::vector<std::string>{});
    const std::string texto = quarnet::testing::read_text(arquivo);
    // Each launch rewrites the file: one launch line only.
    EXPECT_EQ(texto.find("abertura "), 0u);
    // The search starts after the first character to skip the expected line. The crash text says
    // "abertura:" with a colon, so it is not taken for a second launch.
    EXPECT_EQ(texto.find("abertura ", 1), std::string::npos);
    EXPECT_EQ(texto.find("o app caiu na abertura:\nstd::runtime_error: boom") != std::string::npos, c.caiu) << texto;
  }
  // Folder and file are for the owner alone, 0700 and 0600.
  EXPECT_EQ(fs::status(pasta).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(arquivo).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Abertura, Trabalhador) {
  // A worker never touches the start log: no folder, the old file kept.
  quarnet::testing::TempDir dir;
  const std::string pasta = (dir / "estado").string();
  // The marker counts at any position, here the second, and main's result is still passed through.
  EXPECT_EQ(rodar({"a", "--multiprocessing-fork"}, [] { return 7; }, {}, pasta), 7);
  EXPECT_FALSE(fs::exists(pasta));
  // Only the exact marker counts.
  EXPECT_EQ(rodar({"--multiprocessing-forkx"}, [] { return 7; }, {}, pasta), 7);
  EXPECT_TRUE(fs::exists(pasta));
}

TEST(Abertura, SemRegistro) {
  quarnet::testing::TempDir dir;
  std::vector<std::string> mensagens;
  // Needs the explicit return type, as the body only throws and would otherwise be deduced as
  // void.
  auto cai = []() -> int { throw std::runtime_error("boom"); };
  auto anota = [&](const std::string& m) { mensagens.push_back(m); };
  // The folder's place is taken by a file: the path was never formed, the default folder is named.
  quarnet::testing::write_text(dir / "arquivo", "x");
  // Failing to write the log must not hide the crash: the code is still 1 and the message is still
  // given.
  EXPECT_EQ(rodar({}, cai, anota, (dir / "arquivo").string()), 1);
  // A link planted where the log goes is not followed: its target stays as it was.
  fs::create_directories(dir / "estado");
  quarnet::testing::write_text(dir / "alvo", "intacto");
  fs::create_symlink(dir / "alvo", dir / "estado" / "ultima-abertura.txt");
  EXPECT_EQ(rodar({}, cai, anota, (dir / "estado").string()), 1);
  EXPECT_EQ(quarnet::testing::read_text(dir / "alvo"), "intacto");
  // In order of the two launches. The second names the log's own path, although nothing was
  // written through the link.
  EXPECT_EQ(mensagens, (std::vector<std::string>{pasta_do_registro(),
                                                  (dir / "estado" / "ultima-abertura.txt").string()}));
}

}  // namespace
}  // namespace quarnet::app::janela
