#pragma once
// What a generated advisor class needs besides the MQL5 stand-in: its base and the registry the
// replay finds it in by case number.
#include <functional>
#include <map>
#include <memory>

#include "mql5_shim/shim.hpp"

namespace mql5_shim {

template <class T>
inline int ArraySize(const std::vector<T>& v) {
  return static_cast<int>(v.size());
}

struct Advisor {
  virtual ~Advisor() = default;
  virtual int init() = 0;
  virtual void tick() = 0;
  virtual void deinit() = 0;
};
using AdvisorFactory = std::function<std::unique_ptr<Advisor>()>;
std::map<int, AdvisorFactory>& advisor_registry();
bool register_advisor(int k, AdvisorFactory make);

}  // namespace mql5_shim
