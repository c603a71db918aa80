#pragma once
// The anatomy of a broker's symbol name: brokers spell one market many ways (#EURUSD, EURUSD.ecn,
// EURUSDm, US30CASH, NAS100, GOLD). A symbol is taken apart into prefix, root and suffix, and
// `mercado` is the market name shown to the user. The cross-market validation builds its canonical
// roots on it; the asset tabs sort assets by it.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/data/aliases.hpp"

namespace quarnet::factory::data {

// Account suffixes glued to the root without a separator (matched in upper case at its end).
inline constexpr std::array<std::string_view, 5> SUFIXOS_COLADOS = {"CASH", "SPOT", "RAW", "ECN", "PRO"};
// Suffix words that are only account decorations.
inline constexpr std::array<std::string_view, 24> DECORACOES = {
    "m",   "c",   "i",    "a",    "b",    "e",     "n",   "r",   "s",    "x",  "z",  "p",
    "pro", "ecn", "raw",  "std",  "cash", "spot",  "plus", "prime", "vip", "stp", "zero", "sb"};
inline constexpr std::array<std::string_view, 5> MARCAS = {"#", "+", "!", "$", "@"};
inline constexpr std::array<std::string_view, 6> PREFIXOS = {"#", "+", "!", "$", "@", "."};
// ALIASES followed by the factory's own 73 aliases, in order (96 entries, no key twice).
const std::vector<std::pair<std::string_view, std::string_view>>& apelidos_da_fabrica();
// The canonical root of an upper-case alias, or nothing.
std::optional<std::string_view> apelido(std::string_view up);

// "0".."9", "A".."Z", "a".."z" only.
bool alfanum(char32_t ch);
struct Partes {
  std::string pre, raiz, suf;
  bool operator==(const Partes&) const = default;
};
// Prefix (leading run of non-ASCII-alphanumerics), root and suffix of the trimmed symbol cut at its
// first "__"; glued account suffixes and a lower-case tail move from the root to the suffix.
Partes partes(std::string_view simbolo);
// Whether a prefix and suffix are only account decorations.
bool decoracao_de_conta(std::string_view pre, std::string_view suf);
// The market name shown for a symbol, upper case; "" without a root.
std::string mercado(std::string_view simbolo);
}  // namespace quarnet::factory::data
