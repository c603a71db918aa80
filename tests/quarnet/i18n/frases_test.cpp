/*
 * Checks phrases that are stored as a key plus values and become words when shown, in the language
 * current at that moment. congelar_frase writes the JSON form; frase_de_tela, texto_do_erro and
 * traduzir_frases read it back, and ErroDeTela carries the same pair as an exception with a
 * status. The words come from the catalogues written by the fixture.
 */
#include "quarnet/i18n/frases.hpp"

#include <gtest/gtest.h>

#include "catalogo_fixture.hpp"

namespace quarnet::i18n::teste {
namespace {

using py::Json;

class Frases : public ComCatalogo {
 protected:
  void SetUp() override {
    // The base has to run first: it writes its own catalogues and resets the state, and the files
    // written next replace its texts entirely.
    ComCatalogo::SetUp();
    escrever("pt", R"({"erro.idioma": "Idioma inválido: {idioma}", "v": "[{a}] [{b}] [{c}] [{net_d}]",
      "sem": "Sem valores", "um": "{x}"})");
    escrever("en", R"({"erro.idioma": "Invalid language: {idioma}"})");
    definir_idioma("pt");
  }
};

TEST_F(Frases, ScreenErrorStatus) {
  EXPECT_EQ(ErroDeTela("erro.idioma").status(), 400);
  EXPECT_EQ(ErroDeTela("erro.idioma", Json::object(), 409).status(), 409);
  // A status of 0 counts as not given and becomes 400, while -1 is kept.
  EXPECT_EQ(ErroDeTela("erro.idioma", Json::object(), 0).status(), 400);
  EXPECT_EQ(ErroDeTela("erro.idioma", Json::object(), -1).status(), -1);
  EXPECT_STREQ(ErroDeTela("erro.idioma").what(), "erro.idioma");
  try {
    throw ErroDeTela("erro.idioma", Json{{"idioma", "fr"}});
  } catch (const py::ValueError& e) {
    EXPECT_STREQ(e.what(), "erro.idioma");
  }
}

TEST_F(Frases, ScreenErrorTextFollowsTheCurrentLanguage) {
  const ErroDeTela e("erro.idioma", Json{{"idioma", "fr"}});
  EXPECT_EQ(e.texto(), "Idioma inválido: fr");
  definir_idioma("en");
  EXPECT_EQ(e.texto(), "Invalid language: fr");
}

TEST_F(Frases, FrozenForm) {
  EXPECT_EQ(congelar_frase("erro.idioma", Json{{"idioma", "fr"}}),
            R"({"k": "erro.idioma", "v": {"idioma": "fr"}})");
  EXPECT_EQ(congelar_frase("erro.idioma"), R"({"k": "erro.idioma", "v": {}})");
  EXPECT_EQ(ErroDeTela("erro.idioma", Json{{"idioma", "fr"}}, 409).congelar(),
            R"({"k": "erro.idioma", "v": {"idioma": "fr"}})");
  Json v = Json::object();
  v["z"] = "ção";
  v["q"] = "a\"b";
  v["tab"] = "a\tb";
  // The literal is split because \x01b would be read as the single escape 0x1b.
  v["ctl"] = std::string(
      "a\x01"
      "b");
  v["i"] = 3;
  v["f"] = 3.0;
  v["small"] = 1e-05;
  v["nan"] = std::nan("");
  v["b"] = true;
  v["nul"] = nullptr;
  v["lst"] = Json::array({1, "x"});
  // Values keep their insertion order, non-ASCII text stays as it is, control characters are
  // escaped, and 3.0 keeps its fraction, unlike the integer 3.
  EXPECT_EQ(
      congelar_frase("k", v),
      "{\"k\": \"k\", \"v\": {\"z\": \"ção\", \"q\": \"a\\\"b\", \"tab\": \"a\\tb\", \"ctl\": \"a\\u0001b\", "
      "\"i\": 3, \"f\": 3.0, \"small\": 1e-05, \"nan\": NaN, \"b\": true, \"nul\": null, \"lst\": [1, "
      "\"x\"]}}");
}

TEST_F(Frases, ScreenRendering) {
  struct Caso {
    std::string guardado;
    std::string texto;
  };
  // Text that is not a JSON object with a "k" comes back unchanged. Among the values, integers are
  // grouped, 2.5 gets two decimals, 3.0 loses its fraction, net_d is written as money, and the
  // string "12" is left alone.
  const Caso casos[] = {
      {"", ""},
      {"Uma frase pronta.", "Uma frase pronta."},
      {R"(   {"k": "erro.idioma", "v": {"idioma": "fr"}})", "Idioma inválido: fr"},
      {"{não é json", "{não é json"},
      {"{}", "{}"},
      {R"({"k": "sem"})", "Sem valores"},
      {R"({"k": "sem", "v": []})", "Sem valores"},
      {R"({"k": "v", "v": {"a": 2.5, "b": 3, "c": 3.0, "net_d": -1234.5}})",
       "[2,50] [3] [3] [\u2212$1.234,50]"},
      {R"({"k": "v", "v": {"a": true, "b": "12", "c": 1234567, "net_d": 2}})",
       "[True] [12] [1.234.567] [$2,00]"},
      {R"({"k": "v", "v": {"a": NaN, "b": 1, "c": 1, "net_d": 1}})", "[\u2014] [1] [1] [$1,00]"},
  };
  for (const auto& c : casos) EXPECT_EQ(frase_de_tela(c.guardado), c.texto) << c.guardado;
  // The count below is for one call, so records from the table must go first.
  guarda->registros.clear();
  EXPECT_EQ(frase_de_tela(R"({"k": "um", "v": {"x": null}})"), "{x}");
  EXPECT_EQ(registros().size(), 1u);
  // A "v" that is neither empty nor an object reaches the caller.
  EXPECT_THROW(frase_de_tela(R"({"k": "um", "v": [1]})"), py::TypeError);
}

TEST_F(Frases, StoredErrorRendering) {
  EXPECT_EQ(texto_do_erro(""), "");
  EXPECT_EQ(texto_do_erro("falhou"), "falhou");
  EXPECT_EQ(texto_do_erro(R"({"k": "um", "v": {"x": 3}})"), "3");
  // Unlike frase_de_tela, this path does not apply the number format, so 3.0 stays 3.0. A "v" list
  // with content gives the stored text back instead of throwing.
  EXPECT_EQ(texto_do_erro(R"({"k": "um", "v": {"x": 3.0}})"), "3.0");
  EXPECT_EQ(texto_do_erro(R"({"k": "um", "v": [1]})"), R"({"k": "um", "v": [1]})");
  EXPECT_EQ(texto_do_erro(R"({"k": "sem", "v": []})"), "Sem valores");
  EXPECT_EQ(texto_do_erro("{quebrado"), "{quebrado");
  EXPECT_EQ(texto_do_erro(R"({"v": {}})"), R"({"v": {}})");
  // A catalogue with invalid content gives the stored text back; a missing one reaches the caller.
  escrever("pt", "{ruim");
  EXPECT_EQ(texto_do_erro(R"({"k": "sem"})"), R"({"k": "sem"})");
  std::filesystem::remove(dir / "pt.json");
  // Drops what was loaded earlier; a catalogue already read could otherwise go on serving after
  // its file is deleted.
  catalogos.esquecer();
  EXPECT_THROW(texto_do_erro(R"({"k": "sem"})"), std::filesystem::filesystem_error);
}

TEST_F(Frases, WholeResultRendering) {
  Json dado = Json::object();
  dado["motivo"] = congelar_frase("erro.idioma", Json{{"idioma", "fr"}});
  dado["lista"] = Json::array({congelar_frase("sem"), 7, Json::array({"a", "b"})});
  // A frozen phrase used as an object key keeps its stored form; rendering applies to values,
  // including those inside lists.
  dado[congelar_frase("sem")] = 1;
  dado["n"] = 2.5;
  const Json antes = dado;
  const Json r = traduzir_frases(dado);
  EXPECT_EQ(dado, antes);
  EXPECT_EQ(r["motivo"], "Idioma inválido: fr");
  EXPECT_EQ(r["lista"][0], "Sem valores");
  EXPECT_EQ(r["lista"][1], 7);
  EXPECT_EQ(r["lista"][2], Json::array({"a", "b"}));
  EXPECT_EQ(r[congelar_frase("sem")], 1);
  EXPECT_EQ(r["n"], 2.5);
}

}  // namespace
}  // namespace quarnet::i18n::teste
