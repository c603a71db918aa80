/*
 * Checks the lookup of translated texts: which catalogue answers, how placeholders are filled,
 * what is logged, and what happens when a file changes or cannot be read. A lookup takes the
 * catalogues in use on its thread, picks the language, falls back to Portuguese and then to the
 * key itself, and finally inserts the values. The fixture gives each test fresh files and
 * catalogues, and its handler collects the records that the tests count.
 */
#include "quarnet/app/i18n.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "catalogo_fixture.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::i18n::teste {
namespace {

using platform::log::ERROR;
using platform::log::WARNING;
using py::Json;

using Lookup = ComCatalogo;

TEST_F(Lookup, EnglishFallsBackToPortugueseWithOneWarning) {
  definir_idioma("en");
  EXPECT_EQ(t("so.pt"), "Só em português");
  auto r = registros();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].level, WARNING);
  EXPECT_EQ(r[0].texto, "i18n: chave 'so.pt' sem tradução em 'en'");
}

TEST_F(Lookup, MissingEverywhereGivesReadableKeyAndOneError) {
  definir_idioma("pt");
  EXPECT_EQ(t("job.criador.fora_do_teto", Json{{"x", 1}}), "Fora do teto");
  EXPECT_EQ(t("sem_ponto_nenhum"), "Sem ponto nenhum");
  auto r = registros();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].level, ERROR);
  EXPECT_EQ(r[0].texto, "i18n: chave inexistente: job.criador.fora_do_teto");
}

TEST_F(Lookup, LanguageArgumentOnlyHonouredForKnownCodes) {
  definir_idioma("pt");
  EXPECT_EQ(t("a.um_texto", Json::object(), "en"), "Hello");
  // An unknown code, "EN" included, means the current language rather than Portuguese: with en
  // current, "fr" gives "Hello" further down.
  EXPECT_EQ(t("a.um_texto", Json::object(), "fr"), "Olá");
  EXPECT_EQ(t("a.um_texto", Json::object(), "EN"), "Olá");
  EXPECT_EQ(t("a.um_texto"), "Olá");
  definir_idioma("en");
  EXPECT_EQ(t("a.um_texto", Json::object(), "fr"), "Hello");
  EXPECT_EQ(t("a.um_texto", Json::object(), "pt"), "Olá");
}

TEST_F(Lookup, MissingOrNullValueKeepsPlaceholderAndWarns) {
  for (const Json& valores : {Json{{"idioma", "fr"}}, Json{{"idioma", "fr"}, {"n", nullptr}}}) {
    // Records pile up across rounds, so each round starts from none. The second round warns again
    // for the same key and placeholder.
    guarda->registros.clear();
    EXPECT_EQ(t("par", valores), "fr e {n}");
    auto r = registros();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].texto, "i18n: valor ausente para {n} em 'par'");
  }
}

TEST_F(Lookup, NoValuesLeavesPlaceholdersAndLogsNothing) {
  // With no values the filling step leaves the text alone, so the two open placeholders cause no
  // warning, unlike a partly filled set.
  EXPECT_EQ(t("par"), "{idioma} e {n}");
  EXPECT_TRUE(registros().empty());
}

TEST_F(Lookup, OnlyLowerCasePlaceholdersAreFilledAndInsertionsNotRescanned) {
  // Digits, capitals and inner spaces keep a brace pair from being a placeholder, so just the last
  // {n} is replaced.
  EXPECT_EQ(t("estranhos", Json{{"n", 5}}), "{n2} {N} { n } 5");
  EXPECT_EQ(t("chaves", Json{{"v", "{n}"}}), "[{n}]");
  // Doubled braces are not an escape: the inner {n} is replaced and the outer pair stays, giving
  // {x}.
  EXPECT_EQ(t("dupla", Json{{"n", "x"}}), "{x}");
}

TEST_F(Lookup, ValuesBecomeText) {
  struct Caso {
    Json valor;
    const char* texto;
  };
  // Values take Python's text form, without the language's number format: true is "True", 2.0
  // keeps its fraction, and 1e-05 uses an exponent where 0.0001 does not.
  const Caso casos[] = {
      {"abc", "[abc]"},   {42, "[42]"},      {-7, "[-7]"},     {2.0, "[2.0]"},     {0.25, "[0.25]"},
      {1e-05, "[1e-05]"}, {1e16, "[1e+16]"}, {true, "[True]"}, {false, "[False]"}, {0.0001, "[0.0001]"},
  };
  for (const auto& c : casos) EXPECT_EQ(t("chaves", Json{{"v", c.valor}}), c.texto) << c.valor.dump();
}

TEST(Plural, SuffixByCount) {
  // The count is compared by size, without its sign, and a numeric string counts as its number.
  for (const Json& um : {Json(1), Json(-1), Json(1.0), Json("1")})
    EXPECT_EQ(sufixo_plural(um), "um") << um.dump();
  // true is not taken as 1, and zero or anything that is not a number takes the plural.
  for (const Json& v : {Json(0), Json(2), Json(1.5), Json("abc"), Json(true), Json(nullptr), Json::array()})
    EXPECT_EQ(sufixo_plural(v), "varios") << v.dump();
}

TEST_F(Lookup, CountDependentLookup) {
  definir_idioma("pt");
  EXPECT_EQ(tn("job.x", 1), "1 item");
  // The count selects job.x.varios and also fills {n}, formatted for the language of the call.
  EXPECT_EQ(tn("job.x", 1234), "1.234 itens");
  EXPECT_EQ(tn("job.x", 1234, Json::object(), "en"), "1,234 items");
  // A given "n" replaces the inserted number, but the suffix still comes from the count 3.
  EXPECT_EQ(tn("job.x", 3, Json{{"n", "três"}}), "três itens");
}

TEST_F(Lookup, CurrentLanguage) {
  EXPECT_EQ(idioma_atual(), "pt");
  EXPECT_EQ(definir_idioma("en"), "en");
  EXPECT_EQ(idioma_atual(), "en");
  // An unknown language sets pt instead of keeping en, and the return value tells which one took
  // effect.
  EXPECT_EQ(definir_idioma("fr"), "pt");
  EXPECT_EQ(idioma_atual(), "pt");
}

TEST_F(Lookup, MergedCatalogue) {
  Json en = catalogo("en");
  EXPECT_EQ(en["a.um_texto"], "Hello");
  // The English result is laid over the Portuguese one, so a key that English lacks still appears.
  EXPECT_EQ(en["so.pt"], "Só em português");
  EXPECT_EQ(catalogo("fr"), catalogo("pt"));
  EXPECT_EQ(catalog("pt"), *_carrega("pt"));
  // en is the test's own copy; changing it must not reach later lookups.
  en["a.um_texto"] = "changed";
  EXPECT_EQ(t("a.um_texto", Json::object(), "en"), "Hello");
}

TEST_F(Lookup, EditedCatalogueIsReloadedDeletedOneStays) {
  // This first read matters: it loads the catalogue, so the later steps test a reload and then the
  // loss of a file already read.
  EXPECT_EQ(t("a.um_texto"), "Olá");
  escrever("pt", R"({"a.um_texto": "Olá de novo, mais comprido"})");
  EXPECT_EQ(t("a.um_texto"), "Olá de novo, mais comprido");
  std::filesystem::remove(dir / "pt.json");
  EXPECT_EQ(t("a.um_texto"), "Olá de novo, mais comprido");
}

// While pinned, a thread keeps the catalogue it read; the edit shows once the outermost pin ends.
TEST_F(Lookup, PinnedCatalogueIsOneSnapshot) {
  {
    Fixado fora;
    // The read has to precede the edit, since it fixes the text that the pin then holds.
    EXPECT_EQ(t("a.um_texto"), "Olá");
    escrever("pt", R"({"a.um_texto": "Olá de novo, mais comprido"})");
    {
      Fixado dentro;
      EXPECT_EQ(t("a.um_texto"), "Olá");
    }
    // The inner pin has ended but the outer one still holds, so the edit stays hidden.
    EXPECT_EQ(t("a.um_texto"), "Olá");
  }
  EXPECT_EQ(t("a.um_texto"), "Olá de novo, mais comprido");
}

// Catalogues put in use hold on this thread alone, the innermost ones while they last; a thread's
// snapshot keeps each catalogue's own texts.
TEST_F(Lookup, CataloguesInUseAreTheThreadsOwn) {
  const auto outra = dir / "outra";
  std::filesystem::create_directories(outra);
  quarnet::testing::write_text(outra / "pt.json", R"({"a.um_texto": "Outro"})");
  quarnet::testing::write_text(outra / "en.json", "{}");
  Catalogos outros(outra);
  EXPECT_EQ(pasta_do_catalogo(), dir.path());
  {
    Usando dentro(outros);
    EXPECT_EQ(pasta_do_catalogo(), outra);
    EXPECT_EQ(t("a.um_texto"), "Outro");
  }
  EXPECT_EQ(t("a.um_texto"), "Olá");

  // A thread that puts nothing in use reads the program's catalogues, which lack the test's key.
  std::filesystem::path pasta_la;
  std::string texto_la;
  // join in the same statement makes both results ready before they are checked, and keeps the
  // captured locals alive while the thread runs.
  std::thread([&] {
    pasta_la = pasta_do_catalogo();
    texto_la = t("a.um_texto");
  }).join();
  EXPECT_EQ(pasta_la, do_programa().pasta());
  // "Um texto" is the readable form of the missing key a.um_texto, which shows that the fixture's
  // "Olá" did not reach that thread.
  EXPECT_EQ(texto_la, "Um texto");

  {
    Fixado fixo;
    EXPECT_EQ(t("a.um_texto"), "Olá");
    {
      Usando dentro(outros);
      EXPECT_EQ(t("a.um_texto"), "Outro");
    }
    escrever("pt", R"({"a.um_texto": "Olá de novo, mais comprido"})");
    // Switching to other catalogues and back did not drop the pinned snapshot, so the edit is not
    // seen yet.
    EXPECT_EQ(t("a.um_texto"), "Olá");
    // Declared after fixo, so it is destroyed first: the fixture's catalogues are back in use
    // before the pin ends.
    Usando dentro(outros);
    EXPECT_EQ(t("a.um_texto"), "Outro");
  }
  EXPECT_EQ(t("a.um_texto"), "Olá de novo, mais comprido");
}

TEST_F(Lookup, UnreadableCatalogueFailsTheLookup) {
  // English has not been read yet in this test, so there is no earlier copy to serve and the
  // missing file fails the lookup.
  std::filesystem::remove(dir / "en.json");
  EXPECT_THROW(t("a.um_texto", Json::object(), "en"), std::filesystem::filesystem_error);
  escrever("en", "{not json");
  EXPECT_THROW(t("a.um_texto", Json::object(), "en"), py::ValueError);
  // The JSON itself is valid here; the leading UTF-8 byte order mark is what makes it fail. The
  // next case fails on a byte that is not valid UTF-8.
  escrever("en", "\xEF\xBB\xBF{\"a.um_texto\": \"Hello\"}");
  EXPECT_THROW(t("a.um_texto", Json::object(), "en"), py::ValueError);
  escrever("en", "{\"a.um_texto\": \"\xff\"}");
  EXPECT_THROW(t("a.um_texto", Json::object(), "en"), py::ValueError);
  // A failed read is not remembered: once the file is good again, the same lookup succeeds.
  escrever("en", R"({"a.um_texto": "Hello again"})");
  EXPECT_EQ(t("a.um_texto", Json::object(), "en"), "Hello again");
}

// The text of an error never fails on its way to the user: with a catalogue that cannot be read, the
// key comes back with its values, and the failure is logged once per catalogue file.
TEST_F(Lookup, ErrorTextIsTheKeyWhenTheCatalogueCannotBeRead) {
  struct Caso {
    const char* nome;
    const char* lang;
    const char* conteudo;  // nullptr: the file is removed
  };
  int n = 0;
  for (const Caso& c : {Caso{"English file missing", "en", nullptr}, Caso{"English file not JSON", "en", "{not json"},
                        Caso{"Portuguese file missing", "pt", nullptr}}) {
    SCOPED_TRACE(c.nome);
    const auto pasta = dir / ("caso" + std::to_string(++n));  // a new file each case, so a new first log
    std::filesystem::create_directories(pasta);
    // Both files start out readable, so each case fails through the one file it then damages or
    // removes.
    for (const std::string lang : {"pt", "en"}) std::filesystem::copy_file(dir / (lang + ".json"), pasta / (lang + ".json"));
    Catalogos do_caso(pasta);
    // Ends with each round, before do_caso is destroyed, which puts the fixture's catalogues back
    // in use for the check after the loop.
    Usando usando_o_caso(do_caso);
    definir_idioma(c.lang);
    const auto alvo = pasta / (std::string(c.lang) + ".json");
    if (c.conteudo) quarnet::testing::write_text(alvo, c.conteudo);
    else std::filesystem::remove(alvo);
    guarda->registros.clear();
    EXPECT_EQ(t_or_key("a.um_texto"), "a.um_texto");
    // Values follow the key as JSON in the frozen form's spacing; without values the key stands
    // alone.
    EXPECT_EQ(t_or_key("erro.idioma", Json{{"idioma", "fr"}, {"n", 3}}), R"(erro.idioma {"idioma": "fr", "n": 3})");
    EXPECT_EQ(ErroDeTela("erro.idioma", Json{{"idioma", "fr"}}, 409).texto(), R"(erro.idioma {"idioma": "fr"})");
    const auto r = registros();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].level, ERROR);
    EXPECT_NE(r[0].texto.find("cannot be read"), std::string::npos) << r[0].texto;
  }
  // The test's own catalogues again, readable: the words come back.
  definir_idioma("en");
  EXPECT_EQ(t_or_key("erro.idioma", Json{{"idioma", "fr"}}), "Invalid language: fr");
}

TEST_F(Lookup, MissingKeysPerLanguage) {
  escrever("pt", R"({"a": "1", "b": "2"})");
  escrever("en", R"({"b": "2", "c": "3"})");
  // Each language lists the keys that the other has and it lacks: pt has no "c", en has no "a".
  // The pairs come in the order pt, en.
  const auto f = chaves_faltando();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].first, "pt");
  EXPECT_EQ(f[0].second, std::vector<std::string>{"c"});
  EXPECT_EQ(f[1].first, "en");
  EXPECT_EQ(f[1].second, std::vector<std::string>{"a"});
}

TEST_F(Lookup, ApplicationLayerOffersTheSameObjects) {
  EXPECT_EQ(app::i18n::DEFAULT, "pt");
  EXPECT_EQ(app::i18n::t("a.um_texto", Json::object(), "en"), "Hello");
}

TEST_F(Lookup, ConcurrentLookupsAndLanguageChanges) {
  std::vector<std::thread> ts;
  for (int k = 0; k < 4; ++k)
    ts.emplace_back([this, k] {
      // Use of catalogues is per thread, so without this line the thread would read the program's
      // own and get "Um texto".
      Usando nesta_thread(catalogos);
      for (int i = 0; i < 200; ++i) {
        if (k == 0) definir_idioma(i % 2 ? "en" : "pt");
        const std::string s = t("a.um_texto");
        EXPECT_TRUE(s == "Olá" || s == "Hello") << s;
      }
    });
  // The threads use catalogos through this, so they must end before the fixture is torn down.
  for (auto& th : ts) th.join();
}

// The catalogues shipped beside the program hold the same keys in both languages.
TEST(ShippedCatalogues, CompleteInBothLanguages) {
  // No fixture here, so the program's own catalogues are read. The message calls front() on
  // failure alone, when the list is known to hold a key.
  for (const auto& [lang, faltam] : chaves_faltando())
    EXPECT_TRUE(faltam.empty()) << lang << ": " << faltam.front();
}

}  // namespace
}  // namespace quarnet::i18n::teste
