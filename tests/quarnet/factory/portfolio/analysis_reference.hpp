#pragma once
// The Python and numpy reference of the portfolio analysis (tests/fixtures/portfolio/
// make_analysis_reference.py), read once.
#include "quarnet/py/json.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::portfolio::teste {

inline const py::Json& analysis_reference() {
  static const py::Json ref =
      py::loads(quarnet::testing::read_text(quarnet::testing::fixture("portfolio/analysis_reference.json")));
  return ref;
}

}  // namespace quarnet::factory::portfolio::teste
