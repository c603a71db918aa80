/*
 * Takes a broker's symbol apart and rebuilds a market name from the pieces. mercado drives the
 * rest: partes yields prefix, root and suffix, apelido maps the upper-cased root to its canonical
 * name, and decoracao_de_conta decides whether the outer pieces are dropped or stay in the name.
 * The joined alias table is built once and only read afterwards.
 */
#include "quarnet/factory/data/simbolos.hpp"

#include <algorithm>
#include <iterator>

#include "quarnet/py/text.hpp"

namespace quarnet::factory::data {

namespace {

constexpr std::pair<std::string_view, std::string_view> APELIDOS_PROPRIOS[] = {
    {"WS30", "US30"},          {"DJI30", "US30"},        {"DOW30", "US30"},       {"DJIA", "US30"},
    {"USA30", "US30"},         {"WALLST30", "US30"},     {"DJI", "US30"},         {"NDX100", "US100"},
    {"NASDAQ100", "US100"},    {"NASDAQ", "US100"},      {"USTECH", "US100"},     {"USTECH100", "US100"},
    {"TECH100", "US100"},      {"USA100", "US100"},      {"NAS", "US100"},        {"SPX", "US500"},
    {"USA500", "US500"},       {"DE30", "GER40"},        {"GER30", "GER40"},      {"DAX", "GER40"},
    {"DAX30", "GER40"},        {"GERMANY40", "GER40"},   {"GERMANY30", "GER40"},  {"DEU40", "GER40"},
    {"US2000", "US2000"},      {"RUSSELL2000", "US2000"}, {"RUS2000", "US2000"},  {"UK100", "UK100"},
    {"FTSE100", "UK100"},      {"FTSE", "UK100"},        {"JP225", "JP225"},      {"JPN225", "JP225"},
    {"NIKKEI225", "JP225"},    {"NIKKEI", "JP225"},      {"NI225", "JP225"},      {"FRA40", "FRA40"},
    {"FR40", "FRA40"},         {"CAC40", "FRA40"},       {"F40", "FRA40"},        {"EU50", "EU50"},
    {"EUSTX50", "EU50"},       {"ESTX50", "EU50"},       {"STOXX50", "EU50"},     {"STOXX50E", "EU50"},
    {"EUROSTOXX50", "EU50"},   {"AUS200", "AUS200"},     {"AU200", "AUS200"},     {"ASX200", "AUS200"},
    {"HK50", "HK50"},          {"HSI", "HK50"},          {"HSI50", "HK50"},       {"ESP35", "ESP35"},
    {"SPA35", "ESP35"},        {"ES35", "ESP35"},        {"IBEX35", "ESP35"},     {"XTIUSD", "XTIUSD"},
    {"USOIL", "XTIUSD"},       {"WTI", "XTIUSD"},        {"USCRUDE", "XTIUSD"},   {"XBRUSD", "XBRUSD"},
    {"UKOIL", "XBRUSD"},       {"BRENT", "XBRUSD"},      {"UKBRENT", "XBRUSD"},   {"XNGUSD", "XNGUSD"},
    {"NATGAS", "XNGUSD"},      {"NGAS", "XNGUSD"},       {"XPTUSD", "XPTUSD"},    {"PLATINUM", "XPTUSD"},
    {"XPDUSD", "XPDUSD"},      {"PALLADIUM", "XPDUSD"},  {"XBTUSD", "BTCUSD"},    {"BTC", "BTCUSD"},
    {"ETH", "ETHUSD"},
};
// The header's total of 96 includes these 73 rows, so adding one changes both numbers.
static_assert(std::size(APELIDOS_PROPRIOS) == 73);

template <std::size_t N>
bool um_de(const std::array<std::string_view, N>& tabela, std::string_view s) {
  return std::find(tabela.begin(), tabela.end(), s) != tabela.end();
}

bool ascii_minuscula(char c) { return c >= 'a' && c <= 'z'; }

// Touches ASCII letters only, so the bytes of multi-byte characters pass through unchanged and the
// length stays the same.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (ascii_minuscula(c)) c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}


}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& apelidos_da_fabrica() {
  // Initialised on the first call; C++ makes that thread-safe for a function-local static.
  static const auto tabela = [] {
    std::vector<std::pair<std::string_view, std::string_view>> t(ALIASES.begin(), ALIASES.end());
    t.insert(t.end(), std::begin(APELIDOS_PROPRIOS), std::end(APELIDOS_PROPRIOS));
    return t;
  }();
  return tabela;
}

// The match is exact and case-sensitive, so callers upper-case first: "DAX" gives "GER40", "dax"
// gives nothing.
std::optional<std::string_view> apelido(std::string_view up) {
  for (const auto& [k, v] : apelidos_da_fabrica()) {
    if (k == up) return v;
  }
  return std::nullopt;
}

// ---- Symbol anatomy -------------------------------------------------------------------------------
bool alfanum(char32_t ch) { return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

Partes partes(std::string_view simbolo) {
  std::string s = py::strip(simbolo);
  if (const auto p = s.find("__"); p != std::string::npos) s.resize(p);
  // The root is ASCII, so walking bytes finds the same borders as walking characters: no byte of a
  // multi-byte character is an ASCII letter or digit.
  const std::size_t n = s.size();
  // Without any ASCII letter or digit, i reaches n: the whole text becomes the prefix and the root
  // stays empty.
  std::size_t i = 0;
  while (i < n && !alfanum(static_cast<unsigned char>(s[i]))) ++i;
  std::size_t j = i;
  while (j < n && alfanum(static_cast<unsigned char>(s[j]))) ++j;
  Partes p{s.substr(0, i), s.substr(i, j - i), s.substr(j)};

  // Glued account suffixes: one pass over the table, each tried once against the current root.
  for (const auto sx : SUFIXOS_COLADOS) {
    // Recomputed on each pass because an earlier match may have shortened the root.
    const std::string up = ascii_upper(p.raiz);
    // At least three characters must remain: "US30CASH" (8 > 6) splits, "XPRO" (4 > 5 fails) does
    // not. Table order matters too: "EURUSDPROECN" loses ECN and then PRO, while "EURUSDECNPRO"
    // loses only PRO, as ECN was already tried.
    if (up.size() > sx.size() + 2 && up.ends_with(sx)) {
      // Put in front of the suffix, so that prefix + root + suffix still spells the trimmed
      // symbol.
      p.suf = p.raiz.substr(p.raiz.size() - sx.size()) + p.suf;
      p.raiz.resize(p.raiz.size() - sx.size());
    }
  }
  // A lower-case tail after a head of at least three capitals and digits.
  std::size_t k = p.raiz.size();
  while (k > 0 && ascii_minuscula(p.raiz[k - 1])) --k;
  // "EURUSDm" has k = 6 and gives "EURUSD" and "m". "eurusd" has k = 0 and stays whole, as does a
  // root with a lower-case letter in its head.
  if (k >= 3 && k < p.raiz.size() &&
      std::none_of(p.raiz.begin(), p.raiz.begin() + static_cast<std::ptrdiff_t>(k), ascii_minuscula)) {
    p.suf = p.raiz.substr(k) + p.suf;
    p.raiz.resize(k);
  }
  return p;
}

bool decoracao_de_conta(std::string_view pre, std::string_view suf) {
  // The prefix is compared whole, so "#" passes but "##" does not.
  if (!pre.empty() && !um_de(PREFIXOS, pre)) return false;
  std::string s = py::lower(suf);
  while (!s.empty() && um_de(MARCAS, std::string_view(s).substr(s.size() - 1))) s.pop_back();
  // Only one separator is removed, after the trailing marks: ".ecn+" becomes "ecn" and passes,
  // "..m" becomes ".m" and fails.
  if (!s.empty() && (s[0] == '.' || s[0] == '-' || s[0] == '_')) s.erase(0, 1);
  return s.empty() || um_de(DECORACOES, s);
}

std::string mercado(std::string_view simbolo) {
  const Partes p = partes(simbolo);
  if (p.raiz.empty()) return "";
  const std::string up = ascii_upper(p.raiz);
  const std::string nome = apelido(up) ? std::string(*apelido(up)) : up;
  if (decoracao_de_conta(p.pre, p.suf)) return nome;
  // An unrecognised piece stays in the name to keep such symbols apart: "#DJI30.ecn" gives "US30",
  // but "DJI30.x1" gives "US30.X1".
  return py::upper(p.pre + nome + p.suf);
}

}  // namespace quarnet::factory::data
