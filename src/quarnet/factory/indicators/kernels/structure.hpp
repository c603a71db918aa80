#pragma once
// Market structure from the confirmed swing pivots: the structure state, the break of structure
// (bos) and the change of character (choch).
#include <span>

#include "quarnet/factory/indicators/kernels/swings.hpp"

namespace quarnet::factory::indicators::kernels {

// +1.0 where the latest swing high and low are both strictly above their predecessors, -1.0 where
// both are strictly below, 0.0 otherwise, NaN until both previous pivots exist. n bars.
Series estado_de(const SwingLevels& piv, std::size_t n);
// estado_de(swings(high, low, k), high.size()).
Series estado(std::span<const double> high, std::span<const double> low, double k = 3);

// Break of the latest swing high (cima) / low on a bar whose state is +1 (cima) / -1.
// Throws std::out_of_range on a series without bars.
Mask bos(std::span<const double> close, std::span<const double> high, std::span<const double> low, double k = 3,
         bool cima = true);

// Break of the latest swing high (cima) / low on a bar whose state is against it (-1 / +1), with no
// break of the same level series on the max(1, trunc(mem)) bars before. Throws std::out_of_range on a
// series without bars and py::ValueError when mem is not finite.
Mask choch(std::span<const double> close, std::span<const double> high, std::span<const double> low, double k = 3,
           double mem = 8, bool cima = true);

}  // namespace quarnet::factory::indicators::kernels
