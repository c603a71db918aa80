/*
 * Keeps deaths per stage in a vector searched linearly and turns the job's counts into JSON.
 */
#include "quarnet/factory/mining/counts.hpp"

#include <algorithm>

#include "quarnet/py/json_writer.hpp"

namespace quarnet::factory::mining {

// Appending to a vector keeps the order of first deaths, which a sorted map would lose: bumping b,
// a, b gives b 2, then a 1.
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
  py::JsonBuilder b;
  write_json(b, d);
  return b.take();
}

py::Json to_json(const Tier1Cuts& t) { return py::record_json(t); }

}  // namespace quarnet::factory::mining
