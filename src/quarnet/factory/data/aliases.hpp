#pragma once
// Market aliases: the names under which brokers and users know the same market, upper case, to
// the canonical root. The cross-market validation reads it to match symbols, and exported expert
// advisors carry its pairs, in this order, to find a peer symbol on another broker.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace quarnet::factory::data {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 23> ALIASES = {{
    {"SILVER", "XAGUSD"}, {"PRATA", "XAGUSD"},  {"XAGUSD", "XAGUSD"},
    {"GOLD", "XAUUSD"},   {"OURO", "XAUUSD"},   {"XAUUSD", "XAUUSD"},
    {"NAS100", "US100"},  {"NDX", "US100"},     {"USTEC", "US100"},   {"US100", "US100"},
    {"SPX500", "US500"},  {"SP500", "US500"},   {"US500", "US500"},
    {"DJ30", "US30"},     {"DOW", "US30"},      {"US30", "US30"},
    {"DAX40", "GER40"},   {"DE40", "GER40"},    {"GER40", "GER40"},
    {"BITCOIN", "BTCUSD"}, {"BTCUSD", "BTCUSD"},
    {"ETHEREUM", "ETHUSD"}, {"ETHUSD", "ETHUSD"},
}};

// The canonical root of an upper-case alias, or nothing.
constexpr std::optional<std::string_view> alias_root(std::string_view alias) noexcept {
  for (const auto& [k, v] : ALIASES)
    if (k == alias) return v;
  return std::nullopt;
}

}  // namespace quarnet::factory::data
