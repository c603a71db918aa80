// Speed of the portfolio analysis: the correlation matrix of 500 strategies over 2,500 days read
// from a bank (parsing included) beside parsing the same columns alone; the shared account of
// 20,000 trades with 50 open at once and 14 exposure-cap replays of 4,000 trades, beside one sort of
// the same trades.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/portfolio/gestao.hpp"
#include "quarnet/py/json.hpp"

#include "pasta_temporaria.hpp"

namespace {

namespace fs = std::filesystem;
using quarnet::py::Json;
namespace bank = quarnet::factory::bank;

constexpr char kPrefixo[] = "bench-portfolio";
const fs::path& pasta() { return quarnet::bench::pasta_temporaria<kPrefixo>(); }

constexpr int kEstrategias = 500;
constexpr int kDias = 2500;

// A bank of 500 strategies, each with a daily_pnl of about 2,500 days of a 2,600-day calendar.
struct BancoDeDiarios {
  std::string db;
  std::vector<int64_t> ids;
};
const BancoDeDiarios& banco_de_diarios() {
  static const BancoDeDiarios banco = [] {
    BancoDeDiarios out{(pasta() / "diarios.sqlite").string(), {}};
    bank::Databank b(out.db);
    const int64_t f = b.create_run("bench");
    std::mt19937_64 rng(7);
    std::normal_distribution<double> pnl(0.0, 40.0);
    std::vector<std::string> dias;
    for (int d = 0; d < kDias + 100; ++d) dias.push_back(fmt::format("{:04}-{:02}-{:02}", 2010 + d / 336, 1 + d / 28 % 12, 1 + d % 28));
    b.con().execute("BEGIN");
    for (int i = 0; i < kEstrategias; ++i) {
      const int64_t s = b.add_strategy(f, "h" + std::to_string(i), Json::object(), "APROVADO", Json::object());
      Json daily = Json::object();
      for (const auto& d : dias)
        if (rng() % 26 != 0) daily[d] = std::round(pnl(rng) * 100.0) / 100.0;
      b.con().execute("UPDATE strategies SET daily_pnl = ? WHERE id = ?", {bank::json_text(daily), s});
      out.ids.push_back(s);
    }
    b.con().commit();
    return out;
  }();
  return banco;
}

void BM_Correlation500x2500(benchmark::State& state) {
  const auto& banco = banco_de_diarios();
  bank::Databank b(banco.db);
  for (auto _ : state) benchmark::DoNotOptimize(b.correlation(banco.ids));
}
BENCHMARK(BM_Correlation500x2500)->Unit(benchmark::kMillisecond);

// Reference: reading and parsing the same 500 columns, nothing else.
void BM_ReferenciaLerDiarios(benchmark::State& state) {
  const auto& banco = banco_de_diarios();
  bank::Databank b(banco.db);
  for (auto _ : state) {
    for (const int64_t id : banco.ids) {
      const Json v = b.con().execute("SELECT daily_pnl FROM strategies WHERE id = ?", {id}).scalar();
      benchmark::DoNotOptimize(quarnet::py::loads(v.get<std::string>()));
    }
  }
}
BENCHMARK(BM_ReferenciaLerDiarios)->Unit(benchmark::kMillisecond);

// `n` trades on minute stamps, each open about `abertos` trades' worth of entries, on 6 assets.
std::vector<Json> conjuntos(int n, int abertos, int quantos) {
  std::vector<Json> out;
  for (int k = 0; k < quantos; ++k) {
    std::mt19937_64 rng(static_cast<uint64_t>(100 + k));
    std::uniform_int_distribution<int> dur(1, 2 * abertos);
    std::normal_distribution<double> pnl(1.0, 30.0);
    Json trades = Json::array();
    for (int i = 0; i < n; ++i) {
      const int e = i + static_cast<int>(rng() % 3);
      const int x = e + dur(rng);
      trades.push_back(Json{{"entry_time", fmt::format("2024-{:07}", e)},
                            {"exit_time", fmt::format("2024-{:07}", x)},
                            {"pnl", std::round(pnl(rng) * 100.0) / 100.0},
                            {"mae", -std::fabs(pnl(rng))},
                            {"ativo", fmt::format("A{}", rng() % 6)}});
    }
    out.push_back(std::move(trades));
  }
  return out;
}

void BM_ContaCompartilhada20k(benchmark::State& state) {
  static const auto sets = conjuntos(20000, 50, 4);
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(quarnet::factory::backtest::conta_compartilhada(sets[k++ % sets.size()], 1000.0));
}
BENCHMARK(BM_ContaCompartilhada20k)->Unit(benchmark::kMillisecond);

void BM_SimularGestao14x4000(benchmark::State& state) {
  static const auto sets = conjuntos(4000, 10, 4);
  std::size_t k = 0;
  for (auto _ : state) {
    // The rows are read once for the 14 replays, as the money view does.
    const auto t = quarnet::factory::portfolio::linhas_de_gestao(sets[k++ % sets.size()]);
    benchmark::DoNotOptimize(quarnet::factory::portfolio::simular_gestao(t, 1000.0));
    for (const int teto : {2, 3, 4, 5, 6, 8, 10, 15})
      benchmark::DoNotOptimize(quarnet::factory::portfolio::simular_gestao(t, 1000.0, teto));
    for (int a = 1; a <= 5; ++a) benchmark::DoNotOptimize(quarnet::factory::portfolio::simular_gestao(t, 1000.0, 0, a));
  }
}
BENCHMARK(BM_SimularGestao14x4000)->Unit(benchmark::kMillisecond);

// Reference: one stable sort of the 20,000 trades' 40,000 events by time text.
void BM_ReferenciaOrdenar20k(benchmark::State& state) {
  static const auto sets = conjuntos(20000, 50, 4);
  std::size_t k = 0;
  for (auto _ : state) {
    const Json& t = sets[k++ % sets.size()];
    std::vector<std::pair<std::string, int>> ev;
    ev.reserve(2 * t.size());
    for (const Json& r : t) {
      ev.emplace_back(r["entry_time"].get<std::string>(), 0);
      ev.emplace_back(r["exit_time"].get<std::string>(), 1);
    }
    std::stable_sort(ev.begin(), ev.end());
    benchmark::DoNotOptimize(ev.data());
  }
}
BENCHMARK(BM_ReferenciaOrdenar20k)->Unit(benchmark::kMillisecond);

}  // namespace
