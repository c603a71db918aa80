#pragma once
// The entry order of a strategy ("entry_order"): parsed once where a genome is read by an engine or
// drawn by the sampler; the genome and stored files keep the text.
#include <array>
#include <cstdint>
#include <string_view>

#include "quarnet/py/described.hpp"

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
  return py::parse_enum(ORDER_KIND_TEXTS, text, OrderKind::Other);
}

// "market", "stop" or "limit"; "" for Other.
constexpr std::string_view to_text(OrderKind k) { return py::enum_text(ORDER_KIND_TEXTS, k); }

}  // namespace quarnet::factory::genome
