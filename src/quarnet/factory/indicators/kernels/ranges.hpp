#pragma once
// Shape of the recent market: range width in ATR, inside-bar and absorption counts, hour windows
// and the extremes of the latest completed session window.
// Integer parameters are truncated toward zero, then raised to their minimum; a parameter that is
// not finite throws py::ValueError. Counts are NaN (never 0) until enough bars exist.
#include <span>

#include "quarnet/factory/indicators/kernels/primitives.hpp"

namespace quarnet::factory::indicators::kernels {

// (highest high - lowest low of the n bars before t) / (atr[t] * sqrt(n)), n >= 2; NaN where
// |atr[t]| <= 1e-12, on bars 0 .. n-1 and where the window holds a NaN.
Series range_amp(std::span<const double> high, std::span<const double> low, std::span<const double> atr,
                 double n = 20);

// Number of inside bars (high <= previous high and low >= previous low) among the n bars ending at
// t, n >= 1; NaN on bars 0 .. n-1.
Series inside_count(std::span<const double> high, std::span<const double> low, double n = 8);

// Number of absorption bars among the `janela` bars ending at t (janela >= 1): bars whose low pierces
// the lowest close of the n_ext bars before (fundo; n_ext >= 2) and close back above it, or the
// mirror with the highest close. NaN on bars 0 .. n_ext + janela - 2.
Series absorb_count(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                    double n_ext = 20, double janela = 8, bool fundo = true);

// Bars whose hour lies in [a, b) with a = h_ini mod 24, b = h_fim mod 24 (trunc first, result in
// 0 .. 23); a == b: every bar; a > b: the window wraps past midnight.
Mask janela_hora(std::span<const double> hora, double h_ini, double h_fim);

// Highest high (topo) / lowest low of the latest hour window (maximal run of inside bars) that has
// ended, shown from the first bar after it; a window already running at bar 0 or still running at the
// last bar is not used. All NaN when no bar or every bar is inside.
Series sessao_extremo(std::span<const double> high, std::span<const double> low, std::span<const double> hora,
                      double h_ini = 2, double h_fim = 10, bool topo = true);

}  // namespace quarnet::factory::indicators::kernels
