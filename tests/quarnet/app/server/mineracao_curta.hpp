#pragma once
// A short mining run of the job runner on the sample prices, with lax in-sample/out-of-sample gates
// so that a few strategies are approved quickly: the banked strategies of a real run for the tests
// of the routes that read them.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/py/json.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server::teste {

// The sample H1 prices of EURUSD (2020 to 2024), as an absolute path.
inline std::string amostra_eurusd_h1() {
  return std::filesystem::weakly_canonical(quarnet::testing::fixture("../../data/sample/EURUSD_H1.csv"))
      .string();
}

// Mines factory "real" (EURUSD H1, created in `banco`) over January to August 2020 until `alvo`
// strategies are approved, each with at least `min_trades` trades; the run's final record. The
// settings file must already ask for a small population.
inline py::Json mineracao_curta(const std::string& banco, int64_t& fabrica, int64_t alvo,
                                int64_t min_trades) {
  {
    factory::bank::Databank b(banco);
    fabrica = b.create_run("real", "EURUSD", "H1");
  }
  auto cfg = std::make_shared<factory::funnel::FunnelConfig>();
  cfg->pipeline = py::Json::array({py::Json{{"key", "is_oos"}, {"params", py::Json::object()}}});
  cfg->gates.min_trades = min_trades;
  cfg->gates.min_trades_oos = 1;
  cfg->gates.min_pf_is = 0.0;
  cfg->gates.min_pf_oos = 0.0;
  cfg->gates.require_oos_positive = false;
  jobs::JobRunner runner(banco, quarnet::platform::system_clock());
  jobs::StartArgs a;
  a.run_id = fabrica;
  a.csv_path = amostra_eurusd_h1();
  a.seed = 11;
  a.funnel_cfg = cfg;
  a.target_results = alvo;
  a.continuous = false;
  a.window = std::make_pair(std::string("2020-01-01"), std::string("2020-08-31"));
  a.sync = true;
  return runner.start(a)->as_dict();
}

}  // namespace quarnet::app::server::teste
