/*
 * Compares the tab and icon that aba_e_icone derives from a symbol and its folder path with
 * expected JSON text. The first table mixes symbols settled by name, such as EURUSD under an
 * Indices folder, with unknown ones whose folder picks the tab. The second test takes monograma
 * alone, the icon used when no pair, art or index icon applies.
 */
#include "quarnet/factory/data/aba_do_ativo.hpp"

#include <gtest/gtest.h>

namespace quarnet::factory::data {
namespace {

using py::Json;

TEST(AbaDoAtivo, TabelasDepoisPastaEMonograma) {
  struct Caso {
    const char* simbolo;
    const char* caminho;
    // Compared with dump() as text, so the order of members matters as well as their values.
    const char* esperado;
  } casos[] = {
      {"EURUSD", "Indices\\EURUSD", R"({"aba":"forex","icone":{"tipo":"par","base":"EUR","cotada":"USD"}})"},
      {"USDTRY", "Forex\\Exotics\\USDTRY", R"({"aba":"forex","icone":{"tipo":"monograma","letras":"USD"}})"},
      {"XAUUSD", "", R"({"aba":"metais","icone":{"tipo":"arte","arte":"ouro"}})"},
      {"XAGEUR", "", R"({"aba":"metais","icone":{"tipo":"arte","arte":"prata"}})"},
      {"XNGUSD", "", R"({"aba":"energia","icone":{"tipo":"arte","arte":"gas"}})"},
      {"US30", "", R"({"aba":"indices","icone":{"tipo":"indice","pais":"us","numero":"30"}})"},
      {"DXY", "", R"({"aba":"indices","icone":{"tipo":"indice","pais":"us","numero":"DX"}})"},
      {"BTCUSD", "", R"({"aba":"cripto","icone":{"tipo":"arte","arte":"bitcoin"}})"},
      {"BTCEUR", "Crypto\\BTCEUR", R"({"aba":"cripto","icone":{"tipo":"monograma","letras":"BTC"}})"},
      // four letters: never a metal by the name, the folder decides
      // six characters that are not all letters: no metal, no pair
      {"XAU\u00b2\u00b3Z", "", R"({"aba":"outros","icone":{"tipo":"monograma","letras":"XAU"}})"},
      {"QWZK", "Metals\\QWZK", R"({"aba":"metais","icone":{"tipo":"monograma","letras":"QWZ"}})"},
      {"QWZ", "Indices/Cash/QWZ", R"({"aba":"indices","icone":{"tipo":"monograma","letras":"QWZ"}})"},
      {"QWZ", "Metals FX\\QWZ", R"({"aba":"forex","icone":{"tipo":"monograma","letras":"QWZ"}})"},
      {"QWZ", "Commodities\\Wheat", R"({"aba":"energia","icone":{"tipo":"monograma","letras":"QWZ"}})"},
      {"QWZ", "Stocks\\QWZ", R"({"aba":"outros","icone":{"tipo":"monograma","letras":"QWZ"}})"},
      {"QWZ", "", R"({"aba":"outros","icone":{"tipo":"monograma","letras":"QWZ"}})"},
      {"", "Crypto\\X", R"({"aba":"cripto","icone":{"tipo":"monograma","letras":""}})"},
  };
  for (const auto& c : casos) {
    // QWZ occurs in several rows, so the path is needed to tell which one failed.
    SCOPED_TRACE(std::string(c.simbolo) + " " + c.caminho);
    EXPECT_EQ(aba_e_icone(c.simbolo, c.caminho).dump(), c.esperado);
  }
}

TEST(AbaDoAtivo, Monograma) {
  // Separators are skipped before counting: 1, A and B fill the three places and C is dropped.
  EXPECT_EQ(monograma("1A.B-C")["letras"], "1AB");
  EXPECT_EQ(monograma("")["letras"], "");
  // Counting goes by character, not byte, and upper-casing covers accented letters.
  EXPECT_EQ(monograma("ação")["letras"], "AÇÃ");
}

}  // namespace
}  // namespace quarnet::factory::data
