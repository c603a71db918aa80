// The program's own front-end table against the folder on disk, through real HTTP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/app/web_embutido/web_embutido.hpp"

namespace quarnet::app::server {
namespace {
using teste::Recebida;
using teste::ServidorDeTeste;

class Embutido : public app::teste::ComPasta {
 protected:
  void SetUp() override {
    ComPasta::SetUp();
    ::setenv("QUARNET_DB", (dir / "banco" / "databank.sqlite").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(web_embutido::FORCAR_ENV);
    web_embutido::esquecer();
    ::unsetenv("QUARNET_DB");
    ComPasta::TearDown();
  }
};

TEST_F(Embutido, TabelaForcadaOuPastaServemOMesmoIndex) {
  const std::string index =
      quarnet::testing::read_text(quarnet::testing::source_dir() / "web" / "index.html");
  for (const bool forcar : {true, false}) {
    SCOPED_TRACE(forcar);
    if (forcar)
      ::setenv(web_embutido::FORCAR_ENV, "1", 1);
    else
      ::unsetenv(web_embutido::FORCAR_ENV);
    web_embutido::esquecer();
    Opcoes o;
    o.database = (dir / "banco" / "databank.sqlite").string();
    ServidorDeTeste s(std::move(o));
    const struct {
      const char* metodo;
      const char* alvo;
      int status;
    } casos[] = {{"GET", "/", 200}, {"GET", "/web/index.html?v=2", 200}, {"HEAD", "/web/index.html", 200},
                 {"GET", "/web/nada.js", 404}};
    for (const auto& c : casos) {
      SCOPED_TRACE(c.alvo);
      Recebida r = s.pedir(c.metodo, c.alvo);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.cabecalho("Cache-Control"), "no-cache, no-store, must-revalidate");
      EXPECT_EQ(r.cabecalho("Pragma"), "no-cache");
      EXPECT_EQ(r.cabecalho("Expires"), "0");
      if (c.status != 200) continue;
      EXPECT_EQ(r.cabecalho("etag"), web_embutido::etag(index));
      if (std::string(c.metodo) == "HEAD")
        EXPECT_EQ(r.cabecalho("content-length"), std::to_string(index.size()));
      else
        EXPECT_EQ(r.corpo, index);
    }
    EXPECT_FALSE(s.get("/api/health").cabecalho("Cache-Control").has_value());
  }
}

}  // namespace
}  // namespace quarnet::app::server
