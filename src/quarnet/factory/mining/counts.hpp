#pragma once
// The counts a mining job keeps while it runs and reports to its caller: its deaths by stage and
// the first tier's cuts. The job record, the bank and the stored notes hold them as JSON, made by
// the to_json functions here.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::mining {

// Deaths counted by stage, the stages in the order of their first death (the JSON object's order).
class DeathsByStage {
 public:
  // One more death at `stage`; a stage seen for the first time goes last.
  void bump(std::string_view stage);
  // The deaths counted at `stage` (0 for a stage with none).
  int64_t count(std::string_view stage) const;
  // Whether some stage has a death.
  bool any() const;
  const std::vector<std::pair<std::string, int64_t>>& stages() const { return counts_; }
  bool operator==(const DeathsByStage&) const = default;

 private:
  std::vector<std::pair<std::string, int64_t>> counts_;
};

// {stage: count, ...} in the record's order.
py::Json to_json(const DeathsByStage& d);
// The same object through the calls of a py::JsonWriter or py::JsonBuilder.
template <class W>
void write_json(W& w, const DeathsByStage& d) {
  w.begin_object(d.stages().size());
  for (const auto& [stage, n] : d.stages()) {
    w.key(stage);
    w.integer(n);
  }
  w.end_object();
}

// The first tier's cuts summed over a job's batches: the strategies tried and those cut for each
// reason.
struct Tier1Cuts {
  int64_t tried = 0;
  int64_t no_trades = 0;
  int64_t low_pf = 0;
  int64_t low_net = 0;
  int64_t fora_banda = 0;
  int64_t sem_vizinho = 0;
  bool operator==(const Tier1Cuts&) const = default;
};

// The cuts' names, as the mining call's statistics and the JSON record name them, in the record's
// order.
inline constexpr std::array<std::pair<std::string_view, int64_t Tier1Cuts::*>, 6> TIER1_FIELDS{{
    {"tried", &Tier1Cuts::tried},
    {"no_trades", &Tier1Cuts::no_trades},
    {"low_pf", &Tier1Cuts::low_pf},
    {"low_net", &Tier1Cuts::low_net},
    {"fora_banda", &Tier1Cuts::fora_banda},
    {"sem_vizinho", &Tier1Cuts::sem_vizinho},
}};

// The record's members are the cuts' names in that order.
constexpr auto json_members(const Tier1Cuts*) {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple{py::member(TIER1_FIELDS[I].first, TIER1_FIELDS[I].second)...};
  }(std::make_index_sequence<TIER1_FIELDS.size()>{});
}

// {"tried", "no_trades", "low_pf", "low_net", "fora_banda", "sem_vizinho"}.
py::Json to_json(const Tier1Cuts& t);

}  // namespace quarnet::factory::mining
