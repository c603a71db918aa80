// The program's own front-end table against the folder on disk, through real HTTP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/web_embutido/web_embutido.hpp"

namespace quarnet::app::server {
namespace {
using teste::Recebida;
using teste::ServidorDeTeste;

// The environment belongs to the whole process, so what a test sets here is undone in TearDown and
// cannot leak into the next one.
class Embutido : public app::teste::ComPasta {
 protected:
  void SetUp() override {
    // The base goes first because the database path below is built from dir.
    ComPasta::SetUp();
    ::setenv("QUARNET_DB", (dir / "banco" / "databank.sqlite").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(web_embutido::FORCAR_ENV);
    // Comes after the variable is cleared, so a later lookup starts from the unforced state.
    web_embutido::esquecer();
    ::unsetenv("QUARNET_DB");
    ComPasta::TearDown();
  }
};

// Both passes are compared with one copy of index.html read from the source tree, so a forced
// table that differs from the folder fails.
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
    // Built after the variable is settled, with a new server for each pass.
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
      // The three cache headers are checked before the status filter, so the 404 must carry them
      // too.
      EXPECT_EQ(r.cabecalho("Cache-Control"), "no-cache, no-store, must-revalidate");
      EXPECT_EQ(r.cabecalho("Pragma"), "no-cache");
      EXPECT_EQ(r.cabecalho("Expires"), "0");
      if (c.status != 200) continue;
      EXPECT_EQ(r.cabecalho("etag"), web_embutido::etag(index));
      // A HEAD answer has no body; its content-length must still equal the full file size.
      if (std::string(c.metodo) == "HEAD")
        EXPECT_EQ(r.cabecalho("content-length"), std::to_string(index.size()));
      else
        EXPECT_EQ(r.corpo, index);
    }
    // The no-cache headers must not spread to the API.
    EXPECT_FALSE(s.get("/api/health").cabecalho("Cache-Control").has_value());
  }
}

// Brotli at the library's setting takes hundreds of milliseconds for the larger answers: a client
// offering it gets gzip, or the plain body when gzip is not on its list.
TEST_F(Embutido, BrotliOferecidoRecebeGzip) {
  Opcoes o;
  o.database = (dir / "banco" / "databank.sqlite").string();
  ServidorDeTeste s(std::move(o));
  const std::string index =
      quarnet::testing::read_text(quarnet::testing::source_dir() / "web" / "index.html");
  // In "BR;q=1.0, gzip;q=0.5" the client prefers brotli, in capitals, and gzip is still expected;
  // "brotli-ish, br" names no gzip, so the body stays plain.
  const struct {
    const char* aceita;
    const char* codificacao;  // "" = none
  } casos[] = {{"gzip, deflate, br", "gzip"}, {"br", ""},         {"BR;q=1.0, gzip;q=0.5", "gzip"},
               {"identity", ""},             {"gzip", "gzip"}, {"brotli-ish, br", ""}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.aceita);
    const Recebida r = s.pedir("GET", "/", {{"Accept-Encoding", c.aceita}});
    ASSERT_EQ(r.status, 200);
    // A missing header becomes "", which matches the plain cases.
    EXPECT_EQ(r.cabecalho("Content-Encoding").value_or(""), c.codificacao);
    // Gzip cases check the header alone.
    if (std::string(c.codificacao).empty()) EXPECT_EQ(r.corpo, index);
  }
}

}  // namespace
}  // namespace quarnet::app::server
