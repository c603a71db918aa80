/*
 * Covers what the window looks like before and around the page: its first size, the theme, the
 * title bar's colours, the loading page and the icon. The saved theme and the reduced-animation
 * switch come from settings.json, which the fixture places in a temporary data folder. Painting
 * the bar goes through two functions passed in, one to set an attribute and one to redraw the
 * frame, so the order of calls can be recorded without a real window.
 */
#include "quarnet/app/janela/aparencia.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "quarnet/app/server/constantes.hpp"

#include "quarnet/app/janela/ajuda.hpp"

namespace quarnet::app::janela {
namespace {

// The size is 90% of the work area with fractions cut off, at most 1440x900 and at least 1024x640.
// For 1536x831 that is 1382.4 and 747.9, hence 1382x747. For 1280x680 the height of 612 is raised
// to 640. The minimum wins even when the area is smaller, as with 1024x600, and an unknown area
// gives the maximum.
TEST(Aparencia, TamanhoInicial) {
  // Work areas in logical pixels: the window module has already undone the display's scale.
  struct Caso {
    std::optional<std::pair<int, int>> area;
    std::pair<int, int> tamanho;
  } casos[] = {
      {std::pair{1920, 1040}, {1440, 900}}, {std::pair{1366, 728}, {1229, 655}},
      {std::pair{1600, 860}, {1440, 774}},  {std::pair{1280, 680}, {1152, 640}},
      {std::pair{1024, 600}, {1024, 640}},  {std::pair{1536, 831}, {1382, 747}},
      {std::nullopt, {1440, 900}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.area ? std::to_string(c.area->first) + "x" + std::to_string(c.area->second) : "?");
    EXPECT_EQ(tamanho_inicial(c.area), c.tamanho);
  }
}

TEST(Aparencia, TemasECores) {
  EXPECT_EQ(tema_valido("light"), "light");
  // Theme names are matched with their letter case, and a value of another JSON type is refused,
  // not converted.
  for (const py::Json& ruim : {py::Json("Dark"), py::Json(""), py::Json(3), py::Json(nullptr)}) {
    SCOPED_TRACE(ruim.dump());
    EXPECT_FALSE(tema_valido(ruim));
  }
  // The bytes are stored in reverse: red 0a ends up lowest and blue 18 highest, so #0a0e18 becomes
  // 0x180E0A.
  EXPECT_EQ(colorref("#0a0e18"), 0x00180E0Au);
  EXPECT_EQ(colorref("#dfe4ec"), 0x00ECE4DFu);
}

// Attribute 20 is tried first and 19 only when 20 is refused; 35 and 36 are set in either case.
// The result tells whether 20 or 19 was taken: "so o antigo" succeeds although both colours are
// refused. A missing window or an unknown theme ends before any call.
TEST(Aparencia, PintarBarra) {
  struct Caso {
    const char* nome;
    std::uint64_t hwnd;
    py::Json tema;
    std::set<int> aceitos;  // attributes the setter accepts; -1 makes it throw
    bool redesenhar;
    bool resultado;
    std::vector<std::pair<int, std::uint32_t>> chamadas;
    // Follows the request, not the outcome: "setter falha" asks for a redraw and gets one though
    // every attribute failed.
    int redesenhos;
  } casos[] = {
      {"sem janela", 0, "dark", {20, 35, 36}, true, false, {}, 0},
      {"tema de fora", 7, "Dark", {20, 35, 36}, true, false, {}, 0},
      {"aceita 20", 7, "dark", {20, 35, 36}, false, true, {{20, 1}, {35, 0x100D0B}, {36, 0xF1ECE9}}, 0},
      {"so o antigo", 7, "vorlith", {19}, true, true, {{20, 1}, {19, 1}, {35, 0x180E0A}, {36, 0xF7ECE6}}, 1},
      {"recusa tudo", 7, "light", {}, false, false, {{20, 0}, {19, 0}, {35, 0xECE4DF}, {36, 0x32241B}}, 0},
      {"setter falha", 7, "light", {-1}, true, false, {{20, 0}, {19, 0}, {35, 0xECE4DF}, {36, 0x32241B}}, 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<std::pair<int, std::uint32_t>> chamadas;
    std::vector<std::string> ordem;
    int redesenhos = 0;
    const bool r = pintar_barra(
        c.hwnd, c.tema, c.redesenhar,
        [&](std::uint64_t h, int qual, std::uint32_t valor) {
          EXPECT_EQ(h, c.hwnd);
          // Recorded before the throw, so the list also shows that an exception in one attribute
          // does not stop the next ones.
          chamadas.emplace_back(qual, valor);
          ordem.push_back("atributo");
          if (c.aceitos.count(-1)) throw std::runtime_error("sem gerenciador");
          // Zero means accepted; the negative value plays a refusal.
          return c.aceitos.count(qual) ? 0 : -2147467259;
        },
        [&](std::uint64_t) {
          ++redesenhos;
          ordem.push_back("moldura");
        });
    EXPECT_EQ(r, c.resultado);
    EXPECT_EQ(chamadas, c.chamadas);
    EXPECT_EQ(redesenhos, c.redesenhos);
    if (redesenhos) {
      // The redraw must come after the last attribute, or the frame would be drawn with the old
      // colours.
      EXPECT_EQ(ordem.back(), "moldura");
    }
  }
}

class AparenciaSalva : public teste::ComPasta {};

TEST_F(AparenciaSalva, TemaEAnimacoes) {
  // An unknown theme falls back to "vorlith". The switch goes by truthiness, so the text "sim"
  // turns it on and 0 leaves it off. A null or absent section gives the defaults.
  struct Caso {
    const char* settings;
    const char* tema;
    bool reduz;
  } casos[] = {
      {R"({"appearance": {"theme": "light", "reduzir_animacoes": true}})", "light", true},
      {R"({"appearance": {"theme": "sepia", "reduzir_animacoes": 0}})", "vorlith", false},
      {R"({"appearance": {"theme": "dark", "reduzir_animacoes": "sim"}})", "dark", true},
      {R"({"appearance": null})", "vorlith", false},
      {R"({})", "vorlith", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.settings);
    // The file is rewritten within one process, so these functions must read it again at each
    // call.
    escrever("settings.json", c.settings);
    EXPECT_EQ(tema_salvo(), c.tema);
    EXPECT_EQ(reduzir_animacoes(), c.reduz);
  }
}

TEST_F(AparenciaSalva, PaginaDeEspera) {
  // The page is cut here because the optional class attribute goes between the tag's name and its
  // closing bracket.
  const std::string cabeca = "<!doctype html><html";
  const std::string resto =
      "><head><meta charset='utf-8'><style>html,body{margin:0;height:100%;background:#0a0e18;color:#c9d2e3;"
      "font:15px 'Segoe UI',system-ui,sans-serif}body{display:grid;place-items:center}.c{display:flex;"
      "flex-direction:column;align-items:center;gap:18px}.m{width:56px;height:56px;border-radius:14px;"
      "background:#f0a12e}.b{width:160px;height:3px;border-radius:2px;background:#1c2436;overflow:hidden}.b "
      "i{display:block;width:40%;height:100%;background:#f0a12e;animation:a 1.1s ease-in-out infinite "
      "alternate}@keyframes a{from{transform:translateX(-10%)}to{transform:translateX(160%)}}@media "
      "(prefers-reduced-motion:reduce){.b i{animation:none}}html.reduz .b i{animation:none}</style></head><body>"
      "<div class='c'><div class='m'></div><div>";
  const std::string fim = "</div><div class='b'><i></i></div></div></body></html>";
  // The whole page is compared as text, so any change to its markup or style has to be made here
  // too.
  EXPECT_EQ(pagina_de_espera("en", false), cabeca + resto + "Loading…" + fim);
  EXPECT_EQ(pagina_de_espera("pt", true), cabeca + " class='reduz'" + resto + "Carregando…" + fim);
  escrever("settings.json", R"({"appearance": {"reduzir_animacoes": true}})");
  // Without the second argument the choice comes from the saved settings.
  EXPECT_NE(pagina_de_espera("en").find("<html class='reduz'>"), std::string::npos);
  // The message is escaped for HTML.
  const std::string catalogo = (dir / "i18n").string();
  std::filesystem::create_directories(catalogo);
  quarnet::testing::write_text(dir / "i18n" / "pt.json", R"({"janela.carregando": "A & B <c> \"d\" 'e'"})");
  quarnet::testing::write_text(dir / "i18n" / "en.json", R"({"janela.carregando": "x"})");
  i18n::Catalogos catalogos(catalogo);
  i18n::Usando usando(catalogos);
  // Both kinds of quote are escaped as well as the ampersand and angle brackets.
  EXPECT_NE(pagina_de_espera("pt", false).find("<div>A &amp; B &lt;c&gt; &quot;d&quot; &#x27;e&#x27;</div>"),
            std::string::npos);
}

TEST_F(AparenciaSalva, Icone) {
  namespace fs = std::filesystem;
  const fs::path solto = dir / "web" / "marca" / "vorlith-factory.ico";
  const fs::path copia = dir / "janela" / "vorlith-factory.ico";
  // Passed as a function so that the data folder is looked up only when a copy is needed.
  const auto pasta = [this] { return dir.path().string(); };
  const web_embutido::Arquivos embutidos = {{"/web/marca/vorlith-factory.ico", {"ICO-NOVO", "image/x-icon"}}};
  const web_embutido::Arquivos sem_icone = {{"/web/index.html", {"x", "text/html"}}};

  // Without a loose icon and without packed files (a development tree): none.
  EXPECT_EQ(icone(solto, nullptr, pasta), std::nullopt);
  EXPECT_EQ(icone(solto, &sem_icone, pasta), std::nullopt);

  // The packed icon is copied into the data folder, and an older copy is overwritten.
  EXPECT_EQ(icone(solto, &embutidos, pasta), copia.string());
  EXPECT_EQ(quarnet::testing::read_text(copia), "ICO-NOVO");
  // Longer than the new content on purpose: overwriting without truncating would leave the old
  // tail behind.
  quarnet::testing::write_text(copia, "ICO-ANTIGO-E-MAIOR");
  EXPECT_EQ(icone(solto, &embutidos, pasta), copia.string());
  EXPECT_EQ(quarnet::testing::read_text(copia), "ICO-NOVO");
  // An equal copy is left as it is.
  const auto antes = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Set an hour back so that any rewrite, even with equal bytes, would show in the time.
  fs::last_write_time(copia, antes);
  EXPECT_EQ(icone(solto, &embutidos, pasta), copia.string());
  EXPECT_EQ(fs::last_write_time(copia), antes);

  // A folder in the copy's place, or a data folder that cannot be had: none.
  fs::remove(copia);
  // A directory under the icon's name cannot be replaced by a file, and the failure must end as no
  // icon, not as an exception.
  fs::create_directories(copia);
  EXPECT_EQ(icone(solto, &embutidos, pasta), std::nullopt);
  EXPECT_EQ(icone(solto, &embutidos, []() -> std::string { throw std::runtime_error("no home"); }), std::nullopt);

  // A loose icon wins and the data folder is not touched.
  fs::remove_all(dir / "janela");
  fs::create_directories(solto.parent_path());
  quarnet::testing::write_text(solto, "ICO-SOLTO");
  EXPECT_EQ(icone(solto, &embutidos, pasta), solto.string());
  EXPECT_FALSE(fs::exists(dir / "janela"));

  // The program's own: a build in its source tree finds the front-end's source icon.
  EXPECT_EQ(icone(), (server::STATIC_DIR() / "marca" / "vorlith-factory.ico").string());
}

}  // namespace
}  // namespace quarnet::app::janela
