/*
 * Checks how web files are packed into generated C++ source, unpacked again and chosen at run
 * time. The packing side goes from listar, which reads a folder into a sorted list, through
 * comprimir to the text made by gerar or gerar_textos. The serving side goes from table entries
 * through descompactar to a map from key to bytes and type. arquivos() returns that map, or null
 * when the folder is to be served, and remembers its choice until esquecer() is called. Tests that
 * change the environment therefore have to call esquecer() before the change counts.
 */
#include "quarnet/web_embutido/web_embutido.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "support/testing.hpp"
#include "tools/empacotar_web.hpp"

namespace quarnet::web_embutido {
namespace {
namespace fs = std::filesystem;
namespace emp = quarnet::tools::empacotar;

// The suffix is compared without regard to letter case, and a name that is only a suffix, such as
// ".js", still has a type. Only the part after the last dot counts: "dados.tar.gz" is looked up as
// "gz", which has no entry and falls back to the binary type.
TEST(TipoDoArquivo, PelaExtensaoAposOUltimoPonto) {
  const struct {
    const char* nome;
    const char* tipo;
  } casos[] = {
      {"LEIAME", "application/octet-stream"},
      {"arquivo.", "application/octet-stream"},
      {"/web/marca/LOGO.SVG", "image/svg+xml"},
      {".js", "text/javascript; charset=utf-8"},
      {"/web/app.mjs", "text/javascript; charset=utf-8"},
      {"/web/fonts/dmsans.woff2", "font/woff2"},
      {"/web/fonts/x.woff", "font/woff"},
      {"/web/blocos.json", "application/json"},
      {"/web/marca/vorlith-factory.ico", "image/x-icon"},
      {"foto.JPEG", "image/jpeg"},
      {"notas.md", "text/markdown; charset=utf-8"},
      // A dot only in a folder name leaves a suffix that runs into the file name.
      {"/web/v1.2/arquivo", "application/octet-stream"},
      {"dados.tar.gz", "application/octet-stream"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(tipo_do_arquivo(c.nome), c.tipo);
  }
  // Pins the size of the table, so adding or removing a type means changing this number as well.
  EXPECT_EQ(TIPOS.size(), 17u);
}

TEST(Etag, VinteDigitosEntreAspas) {
  const std::regex forma("\"[0-9a-f]{20}\"");
  for (const std::string corpo : {std::string(), std::string("a"), std::string(100000, '\0')}) {
    SCOPED_TRACE(corpo.size());
    const std::string t = etag(corpo);
    // Twenty hex digits plus the two quotes make 22. The quotes belong to the value because HTTP
    // requires them around an entity tag.
    EXPECT_EQ(t.size(), 22u);
    EXPECT_TRUE(std::regex_match(t, forma)) << t;
  }
  // SHA-256 of no bytes begins e3b0c44298fc1c149afb.
  EXPECT_EQ(etag(""), "\"e3b0c44298fc1c149afb\"");
  EXPECT_NE(etag("a"), etag("b"));
}

// Builds a small web folder in which each file brings its own difficulty: a nested path, a capital
// letter, no content, a name outside ASCII, or bytes that are not text. Later tests rely on the
// exact contents, sizes and number of these files.
class Empacotar : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "web" / "screens" / "fabrica");
    quarnet::testing::write_text(dir / "web" / "index.html", "<!doctype html><p>oi</p>");
    // 20,000 letters and a newline make the 20,001 bytes that the decompression test later gives
    // as the original size. The repetition lets it shrink to almost nothing.
    quarnet::testing::write_text(dir / "web" / "app.js", std::string(20000, 'x') + "\n");
    quarnet::testing::write_text(dir / "web" / "Zeta.css", "p{}");
    quarnet::testing::write_text(dir / "web" / "vazio.txt", "");
    quarnet::testing::write_text(dir / "web" / "screens" / "fabrica" / "passo.js", "export {};");
    quarnet::testing::write_text(dir / "web" / "\xc3\xa7" ".json", "{}");
    std::string binario;
    // One of each byte value, so zero bytes, quotes and line ends all have to survive packing.
    for (int i = 0; i < 256; ++i) binario += static_cast<char>(i);
    quarnet::testing::write_text(dir / "web" / "icone.ico", binario);
  }
  quarnet::testing::TempDir dir;
};

TEST_F(Empacotar, ChavesEmOrdemDeCodigoETiposPorExtensao) {
  const auto lista = emp::listar(dir / "web");
  std::vector<std::string> chaves;
  for (const auto& a : lista) chaves.push_back(a.chave);
  // Keys sort by byte value, not by alphabet: "Z" (0x5A) comes before "a" (0x61), and the two-byte
  // letter, starting with 0xC3, comes last. Other tests use the positions, with app.js at index 1.
  EXPECT_EQ(chaves, (std::vector<std::string>{"/web/Zeta.css", "/web/app.js", "/web/icone.ico", "/web/index.html",
                                              "/web/screens/fabrica/passo.js", "/web/vazio.txt",
                                              "/web/\xc3\xa7.json"}));
  EXPECT_EQ(lista[0].tipo, "text/css; charset=utf-8");
  EXPECT_EQ(lista[2].tipo, "image/x-icon");
}

TEST_F(Empacotar, FonteGeradaRepeteByteAByteEGuardaBytesComprimidos) {
  const auto lista = emp::listar(dir / "web");
  const std::string texto = emp::gerar(lista);
  // Listing and generating a second time must give the same text to the byte, the GERADO stamp
  // included.
  EXPECT_EQ(emp::gerar(emp::listar(dir / "web")), texto);
  EXPECT_NE(texto.find("const bool MINIFICADO = false;"), std::string::npos);
  EXPECT_TRUE(std::regex_search(texto, std::regex("FONTE_SHA256 = \"[0-9a-f]{64}\"")));
  EXPECT_TRUE(std::regex_search(texto, std::regex("GERADO = \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\"")));
  // The long script is stored compressed, not as its 20,001 bytes.
  EXPECT_NE(texto.find("\"/web/app.js\", \"text/javascript; charset=utf-8\", d1, "), std::string::npos);
  EXPECT_LT(emp::comprimir(lista[1].bytes).size(), 200u);
  // A changed file changes the digest.
  quarnet::testing::write_text(dir / "web" / "Zeta.css", "p{ }");
  // lista still holds the bytes read before the rewrite, so this compares the old content with a
  // new listing of the folder.
  EXPECT_NE(emp::fonte_sha256(emp::listar(dir / "web")), emp::fonte_sha256(lista));
}

// The text table keeps the paths relative to the folder and every byte as an escaped literal; an
// empty folder still gives a valid array.
TEST_F(Empacotar, TabelaDeTextosSemPrefixoEComPastaVazia) {
  const std::string texto = emp::gerar_textos(emp::listar(dir / "web", ""), "x/h.hpp", "a::b");
  EXPECT_NE(texto.find("#include \"x/h.hpp\"\n\nnamespace a::b {"), std::string::npos);
  // The number after each literal is its length in bytes, 3 for "p{}" and 10 for "export {};". The
  // capital letter again sorts first.
  EXPECT_LT(texto.find("{\"Zeta.css\", {\"p{}\", 3}}"), texto.find("{\"screens/fabrica/passo.js\", {\"export {};\", 10}}"));
  EXPECT_NE(texto.find("{\"vazio.txt\", {\"\", 0}}"), std::string::npos);
  // The bytes 0xC3 and 0xA7 are written in octal as 303 and 247. An octal escape ends after three
  // digits, so a digit that follows in the name could not be drawn into it, as it could with a hex
  // escape.
  EXPECT_NE(texto.find("{\"\\303\\247.json\", {\"{}\", 2}}"), std::string::npos);
  EXPECT_NE(texto.find("const std::size_t N_TEXTOS = 7;"), std::string::npos);
  EXPECT_EQ(texto.find("/web/"), std::string::npos);
  fs::create_directories(dir / "nada");
  const std::string vazio = emp::gerar_textos(emp::listar(dir / "nada", ""), "x/h.hpp", "a::b");
  // C++ has no arrays of length zero, so a blank element fills the place while N_TEXTOS stays 0. A
  // reader must go by N_TEXTOS and not by the size of the array.
  EXPECT_NE(vazio.find("TEXTOS[] = {\n  {{}, {}},\n};"), std::string::npos);
  EXPECT_NE(vazio.find("N_TEXTOS = 0;"), std::string::npos);
}

TEST_F(Empacotar, DescompactarDevolveCadaArquivo) {
  const auto lista = emp::listar(dir / "web");
  std::vector<std::string> comprimidos;
  for (const auto& a : lista) comprimidos.push_back(emp::comprimir(a.bytes));
  // The entries hold bare pointers into lista and comprimidos, so both must outlive them.
  // comprimidos is filled completely first, because growing the vector could move its strings and
  // leave earlier pointers dangling.
  std::vector<tabela::Entrada> entradas;
  for (std::size_t i = 0; i < lista.size(); ++i)
    entradas.push_back({lista[i].chave.c_str(), lista[i].tipo.c_str(),
                        reinterpret_cast<const unsigned char*>(comprimidos[i].data()), comprimidos[i].size(),
                        lista[i].bytes.size()});
  const Arquivos t = descompactar(entradas);
  ASSERT_EQ(t.size(), lista.size());
  for (const auto& a : lista) {
    SCOPED_TRACE(a.chave);
    // Stops the test on a missing key, before at() would throw.
    ASSERT_TRUE(t.count(a.chave));
    EXPECT_EQ(t.at(a.chave).first, a.bytes);
    EXPECT_EQ(t.at(a.chave).second, a.tipo);
  }
  // A damaged stream, or one whose length disagrees with the record, is refused.
  std::string estragado = comprimidos[1];
  // Flipping bits in the middle keeps the length unchanged, so only a check of the stream itself
  // can notice the damage.
  estragado[estragado.size() / 2] ^= 0x55;
  // The first record has the right size with a damaged stream; the second has an intact stream and
  // a size one byte short, 20000 for 20001.
  std::vector<tabela::Entrada> ruins = {
      {"/web/a.js", "x", reinterpret_cast<const unsigned char*>(estragado.data()), estragado.size(), 20001},
      {"/web/a.js", "x", reinterpret_cast<const unsigned char*>(comprimidos[1].data()), comprimidos[1].size(), 20000},
  };
  for (const auto& r : ruins) {
    SCOPED_TRACE(r.tamanho_original);
    // Each record is passed alone as a span of one, so neither refusal can hide the other.
    EXPECT_THROW(descompactar({&r, 1}), std::runtime_error);
  }
}

// The tests run from a build inside the checkout: the folder is served unless the table is forced.
class Memo : public ::testing::Test {
 protected:
  // Clears both the variable and the remembered choice, so the next arquivos() decides afresh
  // whatever ran earlier in the process.
  void SetUp() override {
    ::unsetenv(FORCAR_ENV);
    esquecer();
  }
  void TearDown() override {
    ::unsetenv(FORCAR_ENV);
    // Leaves no choice behind for tests that run later in the same process.
    esquecer();
  }
};

TEST_F(Memo, NoCheckoutSoOValor1ForcaATabela) {
  // The rows that expect null hold only when running from source, so the test stops here
  // otherwise.
  ASSERT_TRUE(de_fonte());
  const struct {
    const char* valor;  // null: unset
    bool tabela;
  } casos[] = {{nullptr, false}, {"true", false}, {"yes", false}, {"0", false}, {"1", true}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor ? c.valor : "(unset)");
    if (c.valor)
      ::setenv(FORCAR_ENV, c.valor, 1);
    else
      ::unsetenv(FORCAR_ENV);
    // Without this, arquivos() would go on giving the answer chosen for the previous row.
    esquecer();
    EXPECT_EQ(arquivos() != nullptr, c.tabela);
  }
}

TEST_F(Memo, TabelaTemOIndexDaPastaWebEDecideUmaVez) {
  ::setenv(FORCAR_ENV, "1", 1);
  const auto t = arquivos();
  ASSERT_NE(t, nullptr);
  const char* fonte = std::getenv("QUARNET_SOURCE_DIR");
  ASSERT_NE(fonte, nullptr);
  ASSERT_TRUE(t->count("/web/index.html"));
  // The packed page must equal the one in the source folder, so a table generated before an edit
  // to index.html fails here.
  EXPECT_EQ(t->at("/web/index.html").first, quarnet::testing::read_text(fs::path(fonte) / "web" / "index.html"));
  EXPECT_EQ(t->at("/web/index.html").second, "text/html; charset=utf-8");
  // Equal counts show that no two entries share a key, since the map would have merged them.
  EXPECT_EQ(t->size(), tabela::N_ENTRADAS);
  // The environment is read once: the same table until esquecer().
  ::unsetenv(FORCAR_ENV);
  EXPECT_EQ(arquivos(), t);
  esquecer();
  EXPECT_EQ(arquivos(), nullptr);
  ::setenv(FORCAR_ENV, "1", 1);
  // Null is remembered as well: setting the variable again has no effect until esquecer().
  EXPECT_EQ(arquivos(), nullptr);
  esquecer();
  EXPECT_EQ(arquivos(), t);  // decompressed once for the process
}

}  // namespace
}  // namespace quarnet::web_embutido
