#pragma once
// The entry order of a strategy ("entry_order"): parsed once where a genome is read by an engine or
// drawn by the sampler; the genome and stored files keep the text.
#include <array>
#include <cstdint>
#include <string_view>

namespace quarnet::factory::genome {

enum class OrderKind : uint8_t {
  Market,  // "market": filled at the next bar's open
  Stop,    // "stop": a pending order beyond the market, filled when price reaches it
  Limit,   // "limit": a pending order on the near side of the market
  Other,   // any other text; each engine says how it treats one
};

// Text of each kind, in enum order (Other has none).
inline constexpr std::array<std::string_view, 3> ORDER_KIND_TEXTS = {"market", "stop", "limit"};

constexpr OrderKind parse_order_kind(std::string_view text) {
  for (std::size_t i = 0; i < ORDER_KIND_TEXTS.size(); ++i) {
    if (text == ORDER_KIND_TEXTS[i]) return static_cast<OrderKind>(i);
  }
  return OrderKind::Other;
}

// "market", "stop" or "limit"; "" for Other.
constexpr std::string_view to_text(OrderKind k) {
  const auto i = static_cast<std::size_t>(k);
  return i < ORDER_KIND_TEXTS.size() ? ORDER_KIND_TEXTS[i] : std::string_view();
}

}  // namespace quarnet::factory::genome
