#include "quarnet/factory/studio/explore.hpp"

#include <cmath>
#include <limits>

namespace quarnet::factory::studio {

std::vector<double> faixa_do_stop(const py::Json& sl_range) {
  if (!sl_range.is_array() || sl_range.size() != 2) return {};
  std::vector<double> out;
  bool alguma = false;
  for (const py::Json& v : sl_range) {
    if (!v.is_number() || v.is_boolean()) return {};
    const double x = v.get<double>();
    const bool positiva = x > 0;  // false for NaN
    alguma = alguma || positiva;
    out.push_back(positiva ? x : std::numeric_limits<double>::quiet_NaN());
  }
  return alguma ? out : std::vector<double>{};
}

Superficie explore(const genome::Genome&, indicators::IndicatorCache&, const backtest::ExecConfig&,
                   const std::vector<std::string>&, int, const std::vector<double>&) {
  throw ExploreNotYetAvailable();
}

}  // namespace quarnet::factory::studio
