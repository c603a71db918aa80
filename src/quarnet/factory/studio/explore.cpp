/*
 * Throws ExploreNotYetAvailable on every call to explore, whatever the arguments, so no Superficie
 * is returned.
 */
#include "quarnet/factory/studio/explore.hpp"

namespace quarnet::factory::studio {

Superficie explore(const genome::Genome&, indicators::IndicatorCache&, const backtest::ExecConfig&,
                   const std::vector<std::string>&, int, const std::vector<double>&) {
  throw ExploreNotYetAvailable();
}

}  // namespace quarnet::factory::studio
