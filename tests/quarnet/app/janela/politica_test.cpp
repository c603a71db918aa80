/*
 * Checks the window's policy decisions through tables of inputs and expected answers: where a link
 * goes, whether the system browser is called, which menu entries are removed, which permissions
 * are granted and when the developer tools are on. Each row is labelled with SCOPED_TRACE, so a
 * failure names its case. BASE plays the window's own origin in the link and permission tables.
 * The opener test alone needs a folder fixture, since it reads the error log back.
 */
#include "quarnet/app/janela/politica.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "quarnet/app/janela/ajuda.hpp"
#include "quarnet/app/janela/portas.hpp"

namespace quarnet::app::janela {
namespace {

constexpr const char* BASE = "http://127.0.0.1:8770";

TEST(Politica, RotaDoLink) {
  struct Caso {
    const char* url;
    const char* base;
    const char* rota;
  } casos[] = {
      {"  about:blank  ", BASE, "dentro"},
      {"ABOUT:srcdoc", BASE, "dentro"},
      {"data:text/html,<b>x</b>", BASE, "dentro"},
      {"blob:http://127.0.0.1:8770/1234-abcd", BASE, "dentro"},
      {"blob:https://127.0.0.1:8770/1234", BASE, "recusa"},
      {"HTTP://127.0.0.1:8770/web/", BASE, "dentro"},
      {"http://127.0.0.1:8770", BASE, "dentro"},
      {"http://127.0.0.1:8771/", BASE, "fora"},
      {"http://localhost:8770/", BASE, "fora"},
      {"https://vorlith.com/docs", BASE, "fora"},
      {"https:///sem-host", BASE, "recusa"},
      {"http:sem-barras", BASE, "recusa"},
      {"//127.0.0.1:8770/x", BASE, "recusa"},
      {"mailto:suporte@vorlith.com", BASE, "fora"},
      {"file:///etc/passwd", BASE, "recusa"},
      {"ftp://host/x", BASE, "recusa"},
      {"", BASE, "recusa"},
      {"", "", "dentro"},
      {"http://[::1/", BASE, "recusa"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.url) + " @ " + c.base);
    EXPECT_EQ(rota_do_link(c.url, c.base), c.rota);
  }
}

class AbrirFora : public teste::ComPasta {};

// A refused address must never reach the opener, which is why the calls are recorded beside the
// result. An opener that throws counts as one that answered false: the exception does not leave
// abrir_fora.
TEST_F(AbrirFora, SoEsquemasDeFora) {
  struct Caso {
    const char* url;
    int opener;  // 1: answers true, 0: false, -1: fails
    bool chamado;
    bool resultado;
  } casos[] = {
      {"ftp://host/x", 1, false, false},
      {"http:sem-host", 1, false, false},
      {"mailto:a@b.c", 1, true, true},
      {"https://vorlith.com", 0, true, false},
      {"https://vorlith.com", -1, true, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.url) + " " + std::to_string(c.opener));
    std::vector<std::string> chamadas;
    const bool r = abrir_fora(c.url, [&](const std::string& u) {
      chamadas.push_back(u);
      if (c.opener < 0) throw std::runtime_error("sem navegador");
      return c.opener == 1;
    });
    EXPECT_EQ(r, c.resultado);
    EXPECT_EQ(chamadas, c.chamado ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
  erros::arquivo()->fechar();
  const std::string log = quarnet::testing::read_text(erros::caminho());
  EXPECT_NE(log.find("nao abriu o navegador do sistema"), std::string::npos);
  // The second search starts one character past the first hit, so the phrase must occur exactly
  // once after all the cases, although two of them end without a browser.
  EXPECT_EQ(log.find("nao abriu o navegador do sistema", log.find("nao abriu o navegador do sistema") + 1),
            std::string::npos);
}

// Separators are judged after the forbidden entries are gone. In the first row, dropping "print"
// (0) leaves separator 1 leading and 5 trailing, so both go, while 3 stays between copy and paste.
// The indexes refer to the original list, in ascending order.
TEST(Politica, ItensATirar) {
  using Itens = std::vector<std::pair<std::string, std::string>>;
  const std::pair<std::string, std::string> sep{"separator", "Separator"};
  struct Caso {
    const char* nome;
    Itens itens;
    std::vector<int> tirar;
  } casos[] = {
      {"fora, sep, copy, sep, paste, sep",
       {{"print", "Command"}, sep, {"copy", "Command"}, sep, {"paste", "Command"}, sep},
       {0, 1, 5}},
      {"copy, sep, sep, paste", {{"copy", "Command"}, sep, sep, {"paste", "Command"}}, {2}},
      {"copy, sep, fora", {{"copy", "Command"}, sep, {"inspectElement", "Command"}}, {1, 2}},
      {"dois de fora", {{"print", "Command"}, {"saveAs", "Command"}}, {0, 1}},
      {"submenu de fora", {{"copy", "Command"}, {"share", "Submenu"}, {"paste", "Command"}}, {1}},
      {"separador com nome permitido", {{"copy", "Separator"}, {"cut", "Command"}}, {0}},
      {"caixa permitida fica", {{"undo", "CheckBox"}}, {}},
      {"vazio", {}, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(itens_a_tirar(c.itens), c.tirar);
  }
}

// Both the kind and the page's origin must match. A blob of our own origin is denied here,
// although rota_do_link lets the same kind of address open inside.
TEST(Politica, Permissao) {
  struct Caso {
    const char* tipo;
    const char* url;
    bool concede;
  } casos[] = {
      {"MultipleAutomaticDownloads", "http://127.0.0.1:8770/web/", true},
      {"Camera", "http://127.0.0.1:8770/web/", false},
      {"Notifications", "http://127.0.0.1:8770/", false},
      {"MultipleAutomaticDownloads", "about:blank", false},
      {"MultipleAutomaticDownloads", "blob:http://127.0.0.1:8770/x", false},
      {"MultipleAutomaticDownloads", "http://127.0.0.1:8771/", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.tipo) + " " + c.url);
    EXPECT_EQ(decidir_permissao(c.tipo, c.url, BASE), c.concede);
  }
}

TEST(Politica, Devtools) {
  struct Caso {
    bool fonte;
    const char* valor;
    bool liga;
  } casos[] = {{true, "1", true}, {false, "1", false}, {true, " 1 ", false}, {true, "true", false}, {true, nullptr, false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.fonte ? "fonte " : "pacote ") + (c.valor ? c.valor : "(unset)"));
    // The value must be exactly "1", without trimming, and a null pointer stands for an unset
    // variable.
    EXPECT_EQ(devtools_de(c.fonte, c.valor), c.liga);
  }
  ::setenv("QUARNET_JANELA_DEVTOOLS", "1", 1);
  // With the variable at "1" the answer depends on the kind of build alone, so this holds for both
  // kinds.
  EXPECT_EQ(devtools_de_desenvolvimento(), de_fonte());
  ::unsetenv("QUARNET_JANELA_DEVTOOLS");
}

}  // namespace
}  // namespace quarnet::app::janela
