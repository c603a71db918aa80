#pragma once
// Helpers of the time-zone tests: a fixed clock and asset folders in a temporary data folder.
#include <filesystem>
#include <string>

#include "quarnet/factory/codegen/fuso_da_ea.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/py/time.hpp"
#include "support/test_clock.hpp"

namespace fuso_testing {

inline int64_t utc(int y, int mo, int d, int h = 0) { return quarnet::py::days_from_civil(y, mo, d) * 86400 + h * 3600; }

// A clock held at `t` seconds since the epoch, for the time-zone code.
class RelogioFixo : public quarnet::testing::TestClock {
 public:
  explicit RelogioFixo(int64_t t) : TestClock(static_cast<double>(t)) {}
};

inline std::filesystem::path instalar(const std::filesystem::path& root, const std::string& symbol,
                                      const std::string& broker, const quarnet::py::Json& man) {
  const auto d = quarnet::factory::data::asset_dir(symbol, broker, root);
  std::filesystem::create_directories(d);
  quarnet::factory::data::write_manifest(d, man);
  return d;
}

inline const quarnet::py::Json& oito(int64_t v = -1) {
  static const quarnet::py::Json sem = quarnet::py::Json::array({-1, -1, -1, -1, -1, -1, -1, -1});
  static const quarnet::py::Json zero = quarnet::py::Json::array({0, -1, 0, 0, 60, -1, 60, 60});
  return v < 0 ? sem : zero;
}

}  // namespace fuso_testing
