#pragma once
// Helpers shared by the price-data tests.
#include "quarnet/py/time.hpp"

namespace quarnet::datatest {

// A wall-clock instant as nanoseconds since the epoch.
inline py::TimeNs at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return py::ns_from_civil({y, mo, d, h, mi, s, 0});
}

}  // namespace quarnet::datatest
