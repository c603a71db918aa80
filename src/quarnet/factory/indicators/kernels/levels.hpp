#pragma once
// Events of the closes (and wicks) against a horizontal level that may move bar to bar: breaks,
// false breaks, reclaims, retests, sweeps, and the distance of the close in ATR.
//
// `ancora` is the level in force at each bar (NaN where none exists); a level is valid when finite.
// `cima` picks the side: true for breaks above the level, false for breaks below. A close beyond
// (`alem`) is strictly above (cima) / below the level; a close back inside (`dentro`) strictly below
// / above; a close on the level is neither, and so is a NaN close. Each bar's comparison uses that
// bar's level. Results are Mask event series, except dist_atr.
#include <span>

#include "quarnet/factory/indicators/kernels/primitives.hpp"

namespace quarnet::factory::indicators::kernels {

// The side comparisons (alem, dentro) of `cima`.
struct Side {
  bool cima;
  bool alem(double a, double b) const { return cima ? a > b : a < b; }
  bool dentro(double a, double b) const { return cima ? a < b : a > b; }
};
inline Side lado(bool cima) { return Side{cima}; }

// First close beyond a valid level after a bar that was not beyond one (bar 0 needs only to be
// beyond). Throws std::out_of_range on a series without bars.
Mask break_close(std::span<const double> close, std::span<const double> ancora, bool cima);

// The first close back inside a valid level within the k bars after each break.
Mask false_break(std::span<const double> close, std::span<const double> ancora, bool cima, Period k = 3);

// false_break of the opposite side.
Mask reclaim(std::span<const double> close, std::span<const double> ancora, bool cima, Period k = 3);

// The bar right after the first touch (|extremo - level| <= |level| * tol_frac) within k bars of a
// break, every bar from the break on closing strictly beyond a valid level.
Mask retest(std::span<const double> close, std::span<const double> extremo, std::span<const double> ancora,
            bool cima, Period k = 5, double tol_frac = 0.01);

// First bar of each run of bars whose wick pierces a valid level while the close stays on the near
// side. Throws std::out_of_range on a series without bars.
Mask sweep(std::span<const double> high, std::span<const double> low, std::span<const double> close,
           std::span<const double> ancora, bool cima);

// (close - ancora) / atr, NaN where |atr| <= 1e-12 or an operand is NaN.
Series dist_atr(std::span<const double> close, std::span<const double> ancora, std::span<const double> atr);

}  // namespace quarnet::factory::indicators::kernels
