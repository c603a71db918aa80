// Request validation: a typical mining-start body through the one validation helper, after parsing.
// Each iteration checks a different body (the seed and target vary), so nothing is reused.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quarnet/app/server/modelos.hpp"
#include "quarnet/app/server/validacao.hpp"
#include "quarnet/py/json.hpp"

namespace {

using quarnet::py::Json;
namespace sv = quarnet::app::server;

Json corpo(int k) {
  Json b = Json::object();
  b["csv_path"] = "/home/u/.quarnet/dados/EURUSD__Broker/M1.csv";
  b["symbol"] = "EURUSD";
  b["broker"] = "Broker";
  b["timeframe"] = "H1";
  b["date_from"] = "2019-01-01";
  b["date_to"] = "2024-06-30";
  b["is_pct"] = "60";
  b["oos2_pct"] = 20.0;
  b["seed"] = k;
  b["wf_mode"] = "standard";
  b["preset"] = "tendencia";
  b["continuous"] = "true";
  b["target_results"] = 20 + k % 7;
  b["builder"] = Json::parse(R"({"blocks":["EMA","RSI","ADX"],"directions":["long","short"],"max_conditions":3})");
  b["robustez_ids"] = Json::array({1, 2, "3"});
  return b;
}

void BM_validar_mine_in(benchmark::State& st) {
  std::vector<Json> corpos;
  for (int k = 0; k < 256; ++k) corpos.push_back(corpo(k));
  if (!sv::validar<sv::MineIn>(corpos[0]).ok()) {
    st.SkipWithError("the sample body does not validate");
    return;
  }
  std::size_t i = 0;
  for (auto _ : st) {
    auto v = sv::validar<sv::MineIn>(corpos[i++ % corpos.size()]);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_validar_mine_in)->Unit(benchmark::kMicrosecond);

}  // namespace
