/*
 * Chooses the tab and the icon shown for a market symbol. The name that mercado returns is tried
 * against the metal prefixes, then the exact energy, index and crypto names, then as a pair of two
 * flagged currencies. The first match wins, and only when none fits does the symbol's folder path
 * choose the tab, with a monogram of the name as icon.
 */
#include "quarnet/factory/data/aba_do_ativo.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "quarnet/factory/data/simbolos.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::data {

namespace {

using py::Json;

// Metal names are six letters; the prefix names the metal.
const std::vector<std::pair<std::string, std::string>> METAIS = {
    {"XAU", "ouro"}, {"XAG", "prata"}, {"XPT", "platina"}, {"XPD", "paladio"}};
const std::vector<std::pair<std::string, std::string>> ENERGIA = {
    {"XTIUSD", "petroleo"}, {"XBRUSD", "petroleo"}, {"XNGUSD", "gas"}};
const std::vector<std::pair<std::string, std::string>> CRIPTO = {
    {"BTCUSD", "bitcoin"}, {"ETHUSD", "ethereum"}, {"SOLUSD", "solana"}};
// One index: the exact name to match, then the country and the text its icon carries, which need
// not be digits (DXY shows DX).
struct Indice {
  const char* nome;
  const char* pais;  // two-letter code, "eu" for the euro area
  const char* numero;
};
constexpr Indice INDICES[] = {
    {"US30", "us", "30"},   {"US100", "us", "100"}, {"US500", "us", "500"}, {"US2000", "us", "2000"},
    {"GER40", "de", "40"},  {"UK100", "gb", "100"}, {"JP225", "jp", "225"}, {"FRA40", "fr", "40"},
    {"EU50", "eu", "50"},   {"AUS200", "au", "200"}, {"HK50", "hk", "50"}, {"ESP35", "es", "35"},
    {"DXY", "us", "DX"},    {"USDX", "us", "DX"},   {"USDIDX", "us", "DX"},
};
// Keys looked for inside the lower-cased top-level folder name; the first matching row wins.
const std::vector<std::pair<std::vector<std::string>, std::string>> PASTAS = {
    {{"forex", "fx"}, "forex"},
    {{"metal"}, "metais"},
    {{"indic", "index"}, "indices"},
    {{"crypto", "cripto"}, "cripto"},
    {{"energ", "oil", "commod"}, "energia"},
};

// Exact, case-sensitive lookup. The result points into the table itself, so it stays valid after
// the call; null means no such name.
const std::string* achar(const std::vector<std::pair<std::string, std::string>>& t, const std::string& k) {
  for (const auto& [nome, valor] : t)
    if (nome == k) return &valor;
  return nullptr;
}

Json arte(const std::string& aba, const std::string& desenho) {
  return Json{{"aba", aba}, {"icone", Json{{"tipo", "arte"}, {"arte", desenho}}}};
}

bool com_bandeira(const std::string& codigo) {
  return std::find(MOEDAS_COM_BANDEIRA.begin(), MOEDAS_COM_BANDEIRA.end(), codigo) != MOEDAS_COM_BANDEIRA.end();
}

}  // namespace

// Only the folder before the first separator counts: Forex/Majors/EURUSD gives forex, whatever the
// deeper folders are called.
std::string aba_do_caminho(std::string_view mt5_path) {
  std::string p(mt5_path);
  // Both separators are accepted by turning one into the other before the cut; a path with neither
  // is taken whole.
  std::replace(p.begin(), p.end(), '/', '\\');
  const std::string topo = py::lower(py::strip(p.substr(0, p.find('\\'))));
  // Row order matters: a folder named FX Indices contains both fx and indic and lands in forex. An
  // empty top folder, as in a path starting with a separator, matches nothing.
  for (const auto& [chaves, aba] : PASTAS)
    for (const auto& k : chaves)
      if (!topo.empty() && topo.find(k) != std::string::npos) return aba;
  return "outros";
}

Json monograma(std::string_view nome) {
  std::string letras;
  std::size_t i = 0, n = 0;
  while (i < nome.size() && n < 3) {
    const std::size_t ini = i;
    // Moves i past one whole character, so um may span several bytes and n counts characters, not
    // bytes. For example, eu-50x gives EU5.
    py::decode_utf8(nome, i);
    const std::string_view um = nome.substr(ini, i - ini);
    if (py::isalnum(um)) {
      letras += um;
      ++n;
    }
  }
  return Json{{"tipo", "monograma"}, {"letras", py::upper(letras)}};
}

Json aba_e_icone(std::string_view simbolo, std::string_view mt5_path) {
  const std::string nome = mercado(simbolo);
  // The prefix alone decides here, so XAUUSD and XAUEUR both get the ouro art, while a longer name
  // starting with XAU goes on to the later checks.
  if (py::len(nome) == 6 && py::isalpha(nome))
    for (const auto& [prefixo, desenho] : METAIS)
      if (nome.starts_with(prefixo)) return arte("metais", desenho);
  if (const auto* d = achar(ENERGIA, nome)) return arte("energia", *d);
  for (const auto& x : INDICES)
    if (nome == x.nome) return Json{{"aba", "indices"}, {"icone", Json{{"tipo", "indice"}, {"pais", x.pais}, {"numero", x.numero}}}};
  if (const auto* d = achar(CRIPTO, nome)) return arte("cripto", *d);
  // The length is tested first because both halves must be three bytes long and substr(3) throws
  // on a name shorter than that.
  if (nome.size() == 6 && com_bandeira(nome.substr(0, 3)) && com_bandeira(nome.substr(3)))
    return Json{{"aba", "forex"}, {"icone", Json{{"tipo", "par"}, {"base", nome.substr(0, 3)}, {"cotada", nome.substr(3)}}}};
  return Json{{"aba", aba_do_caminho(mt5_path)}, {"icone", monograma(nome)}};
}

}  // namespace quarnet::factory::data
