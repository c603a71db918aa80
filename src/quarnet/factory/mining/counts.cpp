#include "quarnet/factory/mining/counts.hpp"

#include <algorithm>

namespace quarnet::factory::mining {

void DeathsByStage::bump(std::string_view stage) {
  const auto it =
      std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == stage; });
  if (it != counts_.end())
    it->second += 1;
  else
    counts_.emplace_back(std::string(stage), 1);
}

int64_t DeathsByStage::count(std::string_view stage) const {
  for (const auto& [s, n] : counts_)
    if (s == stage) return n;
  return 0;
}

bool DeathsByStage::any() const {
  return std::any_of(counts_.begin(), counts_.end(), [](const auto& c) { return c.second != 0; });
}

py::Json to_json(const DeathsByStage& d) {
  py::Json out = py::Json::object();
  for (const auto& [stage, n] : d.stages()) out[stage] = n;
  return out;
}

py::Json to_json(const Tier1Cuts& t) {
  py::Json out = py::Json::object();
  for (const auto& [name, field] : TIER1_FIELDS) out[std::string(name)] = t.*field;
  return out;
}

}  // namespace quarnet::factory::mining
