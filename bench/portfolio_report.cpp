// Portfolio report of 20 members over five years of hourly bars, and the members' correlation and
// overlap; beside them, the shared account of one member's rows. The argument is the number of
// trades of each member: 2,000 (40,000 merged rows), 600 (the five-year share of a strategy
// trading 2,000 times on 100,000 hourly bars) and 100 (2,000 merged rows). Three portfolios of
// different seeds take turns, so no iteration sees the rows of the one before.
#include "quarnet/factory/report/portfolio_report.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <random>
#include <vector>

#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/portfolio/montecarlo.hpp"
#include "quarnet/py/json_writer.hpp"
#include "quarnet/py/time.hpp"

namespace rp = quarnet::factory::report;
namespace py = quarnet::py;

namespace {

constexpr int kMembers = 20;

std::string stamp(py::TimeNs t) { return py::strftime(t, "%Y-%m-%d %H:%M"); }

// A member report's trade rows: entries spread over 2019-2023, held 1 to 30 hours.
py::Json member_report(std::mt19937_64& gen, int64_t n_trades) {
  const py::TimeNs start = py::ns_from_civil({.year = 2019, .month = 1, .day = 1});
  const py::TimeNs span = 5 * 365 * py::kNsPerDay;
  std::uniform_int_distribution<int64_t> hour_of(0, span / py::kNsPerHour);
  std::uniform_int_distribution<int64_t> hold(1, 30);
  std::normal_distribution<double> r_of(0.1, 1.3);
  std::vector<int64_t> entries(static_cast<std::size_t>(n_trades));
  for (auto& e : entries) e = hour_of(gen);
  std::sort(entries.begin(), entries.end());
  py::Json rows = py::Json::array();
  double balance = 1000.0;
  for (const int64_t e : entries) {
    const double r = std::round(r_of(gen) * 1000) / 1000;
    const double pnl = std::round(r * 3750) / 100;
    balance += pnl;
    const int64_t h = hold(gen);
    rows.push_back(py::Json{{"side", r > 0.3 ? "long" : "short"},
                            {"entry_price", 1.10321},
                            {"exit_price", 1.10421},
                            {"casas", 5},
                            {"pnl", pnl},
                            {"r", r},
                            {"balance", std::round(balance * 100) / 100},
                            {"bars", h},
                            {"lot", 0.1},
                            {"reason", "tp"},
                            {"mae", -std::abs(std::round(r * 1000) / 100)},
                            {"mfe", std::abs(std::round(r * 2000) / 100)},
                            {"cost", 0.7},
                            {"cesta_id", 0},
                            {"slice", "is"},
                            {"entry_time", stamp(start + e * py::kNsPerHour)},
                            {"exit_time", stamp(start + (e + h) * py::kNsPerHour)}});
  }
  return py::Json{{"money", {{"buy_hold_net", 12.5}}}, {"trades", std::move(rows)}};
}

const std::vector<std::vector<rp::MemberReport>>& portfolios(int64_t n_trades) {
  static std::map<int64_t, std::vector<std::vector<rp::MemberReport>>> all;
  auto& out = all[n_trades];
  if (out.empty()) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      std::mt19937_64 gen(seed);
      std::vector<rp::MemberReport> p;
      for (int m = 0; m < kMembers; ++m) p.emplace_back(100 + m, member_report(gen, n_trades));
      out.push_back(std::move(p));
    }
  }
  return out;
}

void BM_MergePortfolioReport(benchmark::State& state) {
  const auto& all = portfolios(state.range(0));
  std::size_t k = 0;
  for (auto _ : state) {
    auto rep = rp::merge_portfolio_report(all[k++ % all.size()], 1000.0);
    benchmark::DoNotOptimize(rep);
  }
}
BENCHMARK(BM_MergePortfolioReport)->Arg(2000)->Arg(100)->Unit(benchmark::kMillisecond);

// The merge held as typed rows and curves (argument 1: its text written as an answer is, compact
// with non-finite reals as null), beside the merge built as JSON values and then written as text
// (argument 0, the way a report left before).
void BM_MergedPortfolio(benchmark::State& state) {
  const auto& all = portfolios(2000);
  const bool text = state.range(0) == 1;
  std::size_t k = 0;
  for (auto _ : state) {
    rp::MergedPortfolio merged(all[k++ % all.size()], 1000.0);
    if (text) {
      std::string out;
      py::JsonWriter w(out, py::DumpOptions{.ensure_ascii = false, .compact = true}, true);
      w.begin_object();
      merged.write_members(w);
      w.end_object();
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_MergedPortfolio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MergePortfolioReportText(benchmark::State& state) {
  const auto& all = portfolios(2000);
  std::size_t k = 0;
  for (auto _ : state) {
    const py::Json rep = rp::merge_portfolio_report(all[k++ % all.size()], 1000.0);
    std::string out = py::dumps(rep, py::DumpOptions{.ensure_ascii = false, .compact = true});
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MergePortfolioReportText)->Unit(benchmark::kMillisecond);

void BM_PortfolioCorrelation(benchmark::State& state) {
  const auto& all = portfolios(state.range(0));
  std::size_t k = 0;
  for (auto _ : state) {
    auto c = rp::portfolio_correlation(all[k++ % all.size()]);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_PortfolioCorrelation)->Arg(2000)->Arg(600)->Arg(100)->Unit(benchmark::kMillisecond);

// The shared account of a merged portfolio's rows: read from the rows as JSON values (each member
// looked up again, the former way of the merge; argument 0) beside the typed rows the merge now
// fills in its own walk over the rows (argument 1).
void BM_SharedAccountOfMergedRows(benchmark::State& state) {
  struct Merged {
    py::Json rows;
    std::vector<quarnet::factory::backtest::TradeRow> typed;
  };
  static const std::vector<Merged> merged = [] {
    std::vector<Merged> out;
    for (const auto& p : portfolios(2000)) {
      Merged m{rp::merge_portfolio_report(p, 1000.0)["trades"], {}};
      for (const auto& row : m.rows) m.typed.push_back(quarnet::factory::backtest::TradeRow::from(row));
      out.push_back(std::move(m));
    }
    return out;
  }();
  const bool typed = state.range(0) == 1;
  std::size_t k = 0;
  for (auto _ : state) {
    const Merged& m = merged[k++ % merged.size()];
    auto c = typed ? quarnet::factory::backtest::conta_compartilhada(m.typed, 1000.0)
                   : quarnet::factory::backtest::conta_compartilhada(m.rows, 1000.0);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_SharedAccountOfMergedRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What the merge waits for: the Monte Carlo of the 40,000 merged money results (it runs on a
// thread of its own beside the merge's other sections).
void BM_MonteCarloOfMergedRows(benchmark::State& state) {
  static const std::vector<std::vector<double>> pnls = [] {
    std::vector<std::vector<double>> out;
    for (const auto& p : portfolios(2000)) {
      std::vector<double> pnl;
      const py::Json rep = rp::merge_portfolio_report(p, 1000.0);
      for (const auto& row : rep["trades"]) pnl.push_back(row["pnl"].get<double>());
      out.push_back(std::move(pnl));
    }
    return out;
  }();
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(quarnet::factory::portfolio::simulate(pnls[k++ % pnls.size()]));
}
BENCHMARK(BM_MonteCarloOfMergedRows)->Unit(benchmark::kMillisecond);

// Reference: the shared account of one member's 2,000 rows.
void BM_OneMemberSharedAccount(benchmark::State& state) {
  const auto& all = portfolios(state.range(0));
  std::size_t k = 0;
  for (auto _ : state) {
    auto c = quarnet::factory::backtest::conta_compartilhada(
        all[k % all.size()][k % kMembers].second["trades"], 1000.0);
    ++k;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_OneMemberSharedAccount)->Arg(2000)->Arg(600)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
