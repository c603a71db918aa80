#include "quarnet/factory/funnel/stages.hpp"

namespace quarnet::factory::funnel {
namespace {

StageFn not_yet(const std::string& name) {
  return [name](const genome::Genome&, Context&) -> StageResult { throw StageNotYetAvailable(name); };
}

}  // namespace

std::vector<RegisteredStage> builtin_stages() {
  std::vector<RegisteredStage> out;
  for (const char* name : {"is_oos", "oos2", "look_ahead", "pendente_legal", "stability", "mc_shuffle", "mc_jitter",
                           "whatif", "stress"}) {
    out.push_back({name, not_yet(name)});
  }
  out.push_back({"benchmark", stage_benchmark});
  for (const char* name : {"multi_tf", "cross_market", "walk_forward"}) out.push_back({name, not_yet(name)});
  return out;
}

}  // namespace quarnet::factory::funnel
