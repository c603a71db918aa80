#pragma once
// The modes in which a strategy's stop ("sl_mode"), target ("tp_mode") and lot ("sizing") are
// read: parsed once where an execution configuration or an export's arguments are read, compared
// as enums by the backtest, the rule's words and the advisor's writer; settings, stored files and
// answers keep the texts (py::TextEnum keeps a text outside the table as it was read).
#include <array>
#include <cstdint>
#include <string_view>

#include "quarnet/py/described.hpp"

namespace quarnet::factory::genome {

// Stop modes: the stop is sl_atr ATRs, per cent of the price, ticks, or a sum of money.
inline constexpr std::array<std::string_view, 4> SL_MODES = {"atr", "pct", "pips", "money"};
enum class StopMode : uint8_t { Atr, Pct, Pips, Money, Other };
constexpr const auto& texts_of(StopMode) { return SL_MODES; }
constexpr StopMode parse_stop_mode(std::string_view text) {
  return py::parse_enum(SL_MODES, text, StopMode::Other);
}

// Target modes: the target is rr times the risk, or rr ATRs, per cent of the price, ticks. Any
// other text (a money target among them) is read by the backtest as a multiple of the risk.
inline constexpr std::array<std::string_view, 4> TP_MODES = {"rr", "atr", "pct", "pips"};
enum class TargetMode : uint8_t { Rr, Atr, Pct, Pips, Other };
constexpr const auto& texts_of(TargetMode) { return TP_MODES; }

// Lot sizing modes, in this order: a fixed lot, a share of the capital at risk, a sum of money at
// risk. An unknown text sizes as a fixed lot.
inline constexpr std::array<std::string_view, 3> SIZING_TEXTS = {"fixed", "risk", "risk_money"};
enum class Sizing : uint8_t { Fixed, Risk, RiskMoney, Other };
constexpr const auto& texts_of(Sizing) { return SIZING_TEXTS; }
constexpr Sizing parse_sizing(std::string_view text) {
  return py::parse_enum(SIZING_TEXTS, text, Sizing::Other);
}

using StopModeText = py::TextEnum<StopMode>;
using TargetModeText = py::TextEnum<TargetMode>;
using SizingText = py::TextEnum<Sizing>;

}  // namespace quarnet::factory::genome
