#pragma once
// Helpers shared by the price-data tests.
#include <functional>
#include <string>

#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::datatest {

// A wall-clock instant as nanoseconds since the epoch.
inline py::TimeNs at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return py::ns_from_civil({y, mo, d, h, mi, s, 0});
}

// The key of the screen error that `f` raises, or "" when it raises none.
inline std::string key_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const i18n::ErroDeTela& e) {
    return e.chave();
  }
  return "";
}

}  // namespace quarnet::datatest
