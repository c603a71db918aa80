/*
 * Checks the Monte Carlo simulation of a trade list in three ways. Recorded cases are run again
 * and their JSON text compared with the fixture, which both the simulation and the curve thinning
 * read through one shared loader. Small hand-made lists then pin down the table, the division by a
 * zero drawdown and the errors. Last, the text streamed by write_simulation() must equal the dump
 * of the value simulate() returns, so a change to the result's shape has to be made on both paths.
 */
#include "quarnet/factory/portfolio/montecarlo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/json_writer.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::portfolio {
namespace {

const py::Json& reference() {
  // Parsed once, at the first call, and kept for the whole run, so references into it stay valid.
  static const py::Json ref = py::loads(
      quarnet::testing::read_text(quarnet::testing::fixture("portfolio/montecarlo_reference.json")));
  return ref;
}

// Every recorded case, JSON text compared byte for byte: generator stream, discarded runs, sums,
// percentiles, rounding, curve thinning and member order.
TEST(Simulate, MatchesNumpyReferenceText) {
  for (const auto& c : reference()["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto pnl = c["pnl"].get<std::vector<double>>();
    const SimulateOptions opt{.n_sims = c["n_sims"].get<int64_t>(),
                              .skip_prob = c["skip_prob"].get<double>(),
                              .seed = c["seed"].get<int64_t>(),
                              .max_curves = c["max_curves"].get<int64_t>()};
    EXPECT_EQ(py::dumps(simulate(pnl, opt)), c["text"].get<std::string>());
  }
}

TEST(Simulate, TradeRecordsReadOnlyTheirMoneyResult) {
  const auto& c = reference()["cases"][3];
  // The case is taken by position; the name check stops the test if the fixture's order changes.
  ASSERT_EQ(c["name"], "mixed");
  std::vector<backtest::Trade> trades;
  for (const auto& p : c["pnl"]) {
    backtest::Trade t;
    t.pnl_money = p.get<double>();
    t.r = 99.0;  // not read
    trades.push_back(t);
  }
  EXPECT_EQ(py::dumps(simulate(trades)), c["text"].get<std::string>());
  EXPECT_EQ(py::dumps(simulate(trades, 100)), c["text"].get<std::string>());
}

TEST(Simulate, TableLevelsOriginalRowAndSampleSizes) {
  const std::vector<double> pnl{12.5, -7.25, 3.0, -1.0, 8.0};
  const py::Json r = simulate(pnl);
  const std::vector<std::string> levels{"Original", "50%", "60%", "70%", "80%", "90%",
                                        "92%",      "95%", "97%", "98%", "99%", "100%"};
  ASSERT_EQ(r["table"].size(), levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_EQ(r["table"][i]["level"], levels[i]);
  for (const char* k : {"net", "dd", "retdd", "exp"}) EXPECT_EQ(r["table"][0][k], r["original"][k]) << k;
  const auto sims = r["sims"].get<int64_t>();
  // Runs that keep fewer than 3 trades are discarded, so sims can fall below the 100 asked for by
  // default. The sample lists hold one value per accepted run, hence their size is checked against
  // sims and not against 100.
  EXPECT_LE(sims, 100);
  for (const char* k : {"net", "dd", "retdd", "exp"}) EXPECT_EQ(r["amostras"][k].size(), sims) << k;
  EXPECT_EQ(r, simulate(pnl));  // deterministic
}

TEST(Simulate, OnlyWinsDivideByTheTinyDrawdown) {
  // With skip_prob 0 every run keeps all five trades, so each nets 1000 in whatever order they
  // fall. No loss means no drawdown, and the divisor becomes 1e-9: 1000 / 1e-9 = 1e12. The same
  // figure must then appear in the original, in each sample and in the 95% row, which is table
  // index 7.
  const py::Json r = simulate(std::vector<double>{100.0, 250.0, 300.0, 150.0, 200.0}, {.skip_prob = 0.0});
  EXPECT_EQ(r["original"]["retdd"].get<double>(), 1000000000000.0);
  for (const auto& x : r["amostras"]["retdd"]) EXPECT_EQ(x.get<double>(), 1000000000000.0);
  EXPECT_EQ(r["table"][7]["retdd"].get<double>(), 1000000000000.0);
}

TEST(Simulate, NoAcceptedRunIsAValueError) {
  const std::vector<double> pnl{1.0, -2.0, 3.0, -4.0, 5.0, 6.0};
  struct Case {
    const char* name;
    SimulateOptions opt;
  };
  // Four ways to end with no accepted run: every trade skipped, no runs asked for (zero or
  // negative), and a NaN probability, with which no comparison holds. Each must raise the error,
  // since percentiles of an empty sample do not exist.
  const Case cases[] = {{"skip_prob 1", {.skip_prob = 1.0}},
                        {"n_sims 0", {.n_sims = 0}},
                        {"n_sims -3", {.n_sims = -3}},
                        {"skip_prob NaN", {.skip_prob = std::numeric_limits<double>::quiet_NaN()}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      simulate(pnl, c.opt);
      ADD_FAILURE() << "no error";
    } catch (const py::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("no run kept at least 3 of the 6 trades"), std::string::npos)
          << e.what();
    }
  }
  EXPECT_THROW(simulate(pnl, {.seed = -1}), py::ValueError);
}

TEST(Downsample, ShortCurvesWholeLongOnesThinnedToTheirEnds) {
  for (const auto& c : reference()["downsample"]) {
    const auto curve = c["curve"].get<std::vector<double>>();
    SCOPED_TRACE(curve.size());
    const py::Json out = downsample(curve);
    EXPECT_EQ(py::dumps(out), py::dumps(c["out"]));
    EXPECT_EQ(out.size(), std::min<std::size_t>(curve.size(), 120));
  }
  const std::vector<double> five{1.004, 2.005, 3.0, 4.0, 5.0};
  // A limit of 1 keeps the first point, 2 keeps both ends and 0 gives an empty list; none of them
  // may divide by limit - 1 = 0.
  EXPECT_EQ(py::dumps(downsample(five, 1)), "[1.0]");
  EXPECT_EQ(py::dumps(downsample(five, 2)), "[1.0, 5.0]");
  EXPECT_EQ(py::dumps(downsample(five, 0)), "[]");
  // The peak starts at 0, not at the first value: the fall from 0 to -5 counts as 5, where
  // starting at -5 would give 0.
  EXPECT_EQ(max_dd(std::vector<double>{-5.0, -3.0}), 5.0);
}

// NaN and the infinities as null, as an answer writes them.
void sem_nao_finitos(py::Json& v) {
  if (v.is_number_float() && !std::isfinite(v.get<double>())) v = nullptr;
  if (v.is_structured())
    for (auto& x : v) sem_nao_finitos(x);
}

// The text written directly is the text of the value simulate() gives, in every shape of result and
// in both forms a text is written in.
TEST(Simulate, WrittenTextIsTheTextOfTheValue) {
  // 300 mixed gains and losses, more than the 120 points a curve is thinned to.
  std::vector<double> varied(300);
  for (std::size_t i = 0; i < varied.size(); ++i) varied[i] = std::sin(static_cast<double>(i) * 1.7) * 40.0 + 3.0;
  std::vector<double> with_nan = varied;
  with_nan[17] = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> with_inf = varied;
  with_inf[3] = std::numeric_limits<double>::infinity();
  struct Caso {
    const char* nome;
    std::vector<double> pnl;
    SimulateOptions opt;
  };
  const std::vector<Caso> casos = {
      {"too few trades", {1.0, -2.0, 3.0, 4.0}, {}},
      {"five trades", {1.0, -2.0, 3.0, 4.0, -0.5}, {}},
      {"default", varied, {}},
      {"no curves kept", varied, {.n_sims = 30, .max_curves = 0}},
      {"some curves kept", varied, {.n_sims = 30, .skip_prob = 0.5, .seed = 7, .max_curves = 5}},
      {"curves shorter than their thinning", std::vector<double>(varied.begin(), varied.begin() + 40), {.n_sims = 9}},
      {"a NaN", with_nan, {.n_sims = 20}},
      {"an infinity", with_inf, {.n_sims = 20}},
  };
  const py::DumpOptions python{}, answer{.ensure_ascii = false, .compact = true};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    py::Json v = simulate(c.pnl, c.opt);
    std::string t;
    py::JsonWriter w(t, python);
    write_simulation(w, c.pnl, c.opt);
    EXPECT_EQ(t, py::dumps(v, python));
    t.clear();
    py::JsonWriter nulls(t, answer, true);
    write_simulation(nulls, c.pnl, c.opt);
    // The value is cleaned only after the first comparison, which needs its NaN and infinities
    // still in place.
    sem_nao_finitos(v);
    EXPECT_EQ(t, py::dumps(v, answer));
  }
}

}  // namespace
}  // namespace quarnet::factory::portfolio
