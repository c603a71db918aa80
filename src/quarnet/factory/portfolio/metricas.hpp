#pragma once
// A portfolio's merged report condensed into the flat metrics its rows and grids show.
#include <cstddef>
#include <optional>
#include <span>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::portfolio {

// Points of the equity sparkline.
inline constexpr std::size_t SPARK_PONTOS = 40;

// The 25 metrics (26 with buy_hold_net for a single-symbol portfolio whose report carries one) of a
// merged report `rep` at `capital` (null or 0: 1000.0) over the portfolio context `contexto`. The
// shared account is the report's `conta`, else computed from its `trades`. A value present but not
// convertible raises as Python's float()/int() would. Changes neither argument.
py::Json metricas_do_portfolio(const py::Json& rep, std::optional<double> capital, const py::Json& contexto);

// At most `pontos` evenly spread points of a curve (first and last kept), rounded to 2 decimals.
py::Json spark(std::span<const double> eq, std::size_t pontos = SPARK_PONTOS);

// Share of the variation of `y` (over x = 0, 1, ...) explained by its least-squares line, at least
// 0.0; 0.0 for fewer than 3 points or a flat curve.
double estabilidade(std::span<const double> y);

}  // namespace quarnet::factory::portfolio
