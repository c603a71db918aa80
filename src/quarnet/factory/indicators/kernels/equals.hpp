#pragma once
// Equal highs and lows within an ATR tolerance, and the neckline between the latest two pivots.
// Pattern pivots: pivot highs of `high` (topo) or pivot lows of `low`; opposite pivots: pivot lows
// of `low` (topo) or pivot highs of `high`. Pivot width and confirmation as in swings.hpp.
#include <span>

#include "quarnet/factory/indicators/kernels/swings.hpp"

namespace quarnet::factory::indicators::kernels {

// 1 on the confirmation bar of a pattern pivot whose value lies within tol_atr * atr (of that bar,
// inclusive) of the pivot confirmed before it; atr must be finite there. atr has one value per bar.
Mask iguais(std::span<const double> high, std::span<const double> low, std::span<const double> atr, double k = 3,
            double tol_atr = 0.25, bool topo = true);

// Lowest (topo) / highest opposite pivot between the two latest confirmed pattern pivots (the later
// one's bar included), carried from the confirmation of the later one; NaN while fewer than two
// pattern pivots are confirmed or the interval holds no opposite pivot.
Series neckline(std::span<const double> high, std::span<const double> low, double k = 3, bool topo = true);

}  // namespace quarnet::factory::indicators::kernels
