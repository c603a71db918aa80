#include "quarnet/remoto/pagina.hpp"

#include <gtest/gtest.h>

#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace quarnet::remoto::pagina {
namespace {

using py::Json;

// A catalogue whose texts hold what must not break the page.
class Pagina : public ::testing::Test {
 protected:
  void SetUp() override {
    const Json pt = {{"remoto.entrar.titulo", "Fábrica & \"Cia\" 'x'"},
                     {"remoto.entrar.lede", "Digite </script><script>alert(1)</script>"},
                     {"remoto.erro.senha", "Senha <b>inválida</b>"}};
    quarnet::testing::write_text(dir / "pt.json", pt.dump());
    quarnet::testing::write_text(dir / "en.json", "{}");
    i18n::_esquecer();
    i18n::definir_idioma("pt");
  }
  void TearDown() override { i18n::_esquecer(); }
  quarnet::testing::TempDir dir;
  i18n::Catalogos catalogos{dir.path()};
  i18n::Usando usando{catalogos};
};

TEST_F(Pagina, TextsReachTheScriptWithoutEndingIt) {
  for (const std::string& html : {entrar(), par()}) {
    SCOPED_TRACE(html.substr(html.find("<body>"), 60));
    // One script element, whose end is the document's own.
    EXPECT_EQ(html.find("</script>"), html.rfind("</script>"));
    EXPECT_EQ(html.rfind("</script>") + std::string("</script></body></html>").size(), html.size());
    EXPECT_NE(html.find(R"("remoto.entrar.lede": "Digite \u003c/script>\u003cscript>alert(1)\u003c/script>")"),
              std::string::npos);
    EXPECT_NE(html.find(R"("remoto.erro.senha": "Senha \u003cb>inválida\u003c/b>")"), std::string::npos);
    EXPECT_NE(html.find("<title>Fábrica &amp; &quot;Cia&quot; &#x27;x&#x27;</title>"), std::string::npos);
    EXPECT_EQ(html.rfind("<!doctype html><html lang=\"pt\"><head><meta charset=\"utf-8\">", 0), 0u);
    EXPECT_NE(html.find("const T={\"remoto.entrar.titulo\": "), std::string::npos);
  }
  const std::string login = entrar();
  EXPECT_NE(login.find("<p>Digite &lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;</p>"), std::string::npos);
  EXPECT_NE(login.find("<input type=\"password\" id=\"s\""), std::string::npos);
  EXPECT_NE(login.find("<input id=\"c\" inputmode=\"numeric\" maxlength=\"6\""), std::string::npos);
  EXPECT_NE(par().find("<p id=\"m\">"), std::string::npos);
}

TEST_F(Pagina, TextsInKeyOrder) {
  const Json t = _textos();
  ASSERT_EQ(t.size(), CHAVES.size());
  std::size_t i = 0;
  for (auto it = t.begin(); it != t.end(); ++it, ++i) EXPECT_EQ(it.key(), CHAVES[i]);
}

}  // namespace
}  // namespace quarnet::remoto::pagina
