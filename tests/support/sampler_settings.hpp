#pragma once
// Generation constraints that between them let the sampler draw every kind of strategy the export
// meets: the defaults; every direction and entry order with higher timeframes, trailing and
// break-even; break-even in R with steps and no time exit.
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::testing {

inline std::vector<py::Json> varied_sampler_settings() {
  using py::Json;
  return {
      Json::object(),
      Json{{"directions", {"long", "short", "both"}}, {"order_types", {"market", "stop", "limit"}}, {"mtf_on", true},
           {"base_tf", "H1"}, {"trail_on", true}, {"be_on", true}},
      Json{{"be_on", true}, {"be_gatilho", "r"}, {"be_degrau", true}, {"use_time_exit", false}},
  };
}

}  // namespace quarnet::testing
