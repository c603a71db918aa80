// Ladder runs of many setting combinations over a random gappy series: the records every run
// must keep, whatever the path through the bar loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backtest_testing.hpp"
#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/backtest/ladder_groups.hpp"

namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;
using quarnet::factory::indicators::IndicatorCache;

namespace {

// One setting combination: an edit to the base genome and the execution settings to run it with.
// The name is also the key of the stored fingerprint, so renaming a variant means renaming its
// entry there.
struct Variant {
  const char* name;
  std::function<void(gn::Genome&)> change;
  bt::ExecConfig cfg;
};

// The starting point of all the variants. An edit here shifts the runs of each of them, and their
// stored fingerprints with them.
gn::GenomePtr base_genome() {
  auto rule = gn::make_compare(gn::make_indicator("EMA", {5}), "CROSS_UP", gn::make_indicator("EMA", {12}));
  return gn::make_genome(rule, "both", 1.5, 2.0, 30);
}

// Setting combinations that together take every path through the bar loop.
std::vector<Variant> variants() {
  // The two sides get different rates of opposite sign, so charging a trade with the wrong side's
  // swap changes its money.
  const bt::ExecConfig swaps({.swap_long_points = -3.0, .swap_short_points = 1.0});
  return {
      {"saldo", [](gn::Genome& g) { g.escada_degraus = 4; }, bt::ExecConfig({.min_stop_points = 80.0})},
      {"rastro",
       [](gn::Genome& g) {
         g.escada_degraus = 5;
         g.escada_saida = "rastro";
         g.escada_trail = 0.3;
       },
       swaps},
      {"estrutura",
       [](gn::Genome& g) {
         g.escada_degraus = 3;
         g.escada_saida = "estrutura";
         g.escada_janela = 4;
         g.escada_dois_lados = true;
       },
       bt::ExecConfig()},
      {"ultimo-rearma",
       [](gn::Genome& g) {
         g.escada_degraus = 3;
         g.escada_ancora_stop = "ultimo";
         g.escada_rearma = 2;
         g.escada_alvo = 4.0;
       },
       bt::ExecConfig({.max_risk_money = 3.0})},
      {"nivel",
       [](gn::Genome& g) {
         // Asks for many more steps than the other variants; the consistency test expects at most
         // MAX_DEGRAUS of them.
         g.escada_degraus = 25;
         g.escada_ancora = "nivel";
         g.entry_anchor = gn::make_indicator("PRICE", {}, "high");
         g.entry_expiry = 3;
         g.escada_dois_lados = true;
         g.escada_rearma = 1;
       },
       bt::ExecConfig()},
      {"nivel-short",
       [](gn::Genome& g) {
         g.direction = "short";
         g.escada_degraus = 2;
         g.escada_ancora = "nivel";
         g.entry_anchor = gn::make_indicator("PRICE", {}, "low");
         g.entry_expiry = 2;
       },
       bt::ExecConfig()},
      {"be-trail",
       [](gn::Genome& g) {
         g.escada_degraus = 3;
         g.be_buf = 0.2;
         g.trail_atr = 1.0;
         g.use_time_exit = false;
       },
       bt::ExecConfig({.sizing = "risk"})},
      {"open-to-the-end",
       [](gn::Genome& g) {
         g.escada_degraus = 2;
         // A stop and a target this far away, with the time exit off, leave the end of the series
         // as the way out, which supplies the "eod" exits.
         g.sl_atr = 500.0;
         g.escada_alvo = 1000.0;
         g.use_time_exit = false;
       },
       bt::ExecConfig()},
  };
}

TEST(LadderRandom, EveryPathKeepsTheRunRecordConsistent) {
  const auto base = base_genome();
  const std::vector<Variant> variants = ::variants();
  // The list works in both directions: an exit reason outside it fails, and so does a listed
  // reason that no run produces.
  const std::set<std::string> reasons{"sl", "saldo", "rastro", "estrutura", "time", "eod", "rearme"};
  std::map<std::string, int> seen;
  // These totals are gathered over all seeds and variants, because a single run need not show any
  // of the events.
  int64_t reversals = 0, shrunk = 0, refused = 0, illegal = 0, placed = 0;
  for (uint64_t seed : {1u, 2u, 3u}) {
    // One cache per series serves all the variants of that seed.
    IndicatorCache cache(quarnet::bttest::random_walk(1500, seed, /*gaps=*/true));
    for (const auto& v : variants) {
      SCOPED_TRACE(std::string(v.name) + " seed " + std::to_string(seed));
      auto g = gn::with(*base, v.change);
      const auto run = bt::run_escada_do_genoma(*g, cache, v.cfg);
      const int64_t teto = std::min<int64_t>(g->escada_degraus.as_int(), bt::MAX_DEGRAUS);
      EXPECT_EQ(run.escada_degraus_pedidos, teto);
      EXPECT_LE(run.n_degraus_max, teto);
      // Without trades the checks below would loop over nothing and pass, so the test stops here
      // and prints the pending-order counters.
      ASSERT_FALSE(run.trades.empty()) << run.n_pendente_armada << " " << run.n_pendente_ilegal;
      EXPECT_EQ(run.conta["carimbos"].size(), run.trades.size());
      const auto groups = bt::grupos_de_armacao(run.trades);
      EXPECT_EQ(run.cestas.size(), groups.size());
      // Starting at -1 lets the first basket enter on bar 0.
      int64_t last_exit = -1;
      for (std::size_t k = 0; k < groups.size(); ++k) {
        const auto& grp = groups[k];
        const auto& first = run.trades[grp.front()];
        // Basket ids count from 1 in the order of the trades, without holes; the record lookup by
        // `k + 1` relies on it.
        EXPECT_EQ(first.cesta_id, static_cast<int64_t>(k + 1));
        // Positions in a group ascend, so a group of 4, 5, 6 gives 6 - 4 + 1 = 3, its size. A
        // foreign trade in between would make the span larger than the size.
        EXPECT_EQ(grp.back() - grp.front() + 1, grp.size());  // steps of a basket are consecutive
        EXPECT_LE(static_cast<int64_t>(grp.size()), run.n_degraus_max);
        // The comparison is strict: a new basket may not even open on the bar where the last one
        // closed.
        EXPECT_GT(first.entry_idx, last_exit);  // baskets never overlap
        EXPECT_EQ(run.cestas[std::to_string(k + 1)]["modo"], g->escada_saida.text());
        for (std::size_t p : grp) {
          const auto& t = run.trades[p];
          // A basket closes as a whole, so its steps share exit bar, price, reason and final stop,
          // and differ only in their entries.
          EXPECT_EQ(t.exit_idx, first.exit_idx);
          EXPECT_EQ(t.exit_price, first.exit_price);
          EXPECT_EQ(t.exit_reason, first.exit_reason);
          EXPECT_EQ(t.sl_price, first.sl_price);
          EXPECT_EQ(t.side, first.side);
          EXPECT_LE(first.entry_idx, t.entry_idx);
          EXPECT_EQ(t.bars, t.exit_idx - t.entry_idx);
          const double risk_money = t.risk_price * v.cfg.point_value * t.lot;
          // A step filled at its stop has no risk to divide by, so r cannot be turned back into
          // money there.
          if (risk_money > 0) {
            EXPECT_NEAR(t.r * risk_money, t.pnl_money, 1e-9);
          }
        }
        EXPECT_TRUE(reasons.count(first.exit_reason)) << first.exit_reason;
        if (first.exit_reason == "sl") {
          // A stop fills at its level or worse. A long with its stop at 98.0 and exit at 97.0
          // gives 1.0, and a short with 102.0 and 103.0 gives -1 * -1.0 = 1.0; a negative value
          // would be a fill better than the stop.
          EXPECT_GE(first.side * (first.sl_price - first.exit_price), 0.0);
        }
        if (first.exit_reason == "time") {
          // The time limit runs from the first step, so later steps may have been held for fewer
          // bars.
          EXPECT_GE(first.exit_idx - first.entry_idx, g->max_bars.as_int());
        }
        // Counts a basket that opens against a stopped one on the very next bar. The test on `k`
        // comes first because it guards the `k - 1` lookups.
        if (k > 0 && run.trades[groups[k - 1].front()].exit_reason == "sl" &&
            run.trades[groups[k - 1].front()].side != first.side && first.entry_idx == last_exit + 1) {
          ++reversals;
        }
        // Updated only after the overlap and reversal checks, which need the previous basket's
        // exit.
        last_exit = first.exit_idx;
        ++seen[first.exit_reason];
      }
      shrunk += run.n_escada_encolhida;
      refused += run.n_risk_skipped;
      illegal += run.n_pendente_ilegal;
      placed += run.n_pendente_armada;
      if (g->direction.text() == "short") {
        for (const auto& t : run.trades) EXPECT_EQ(t.side, -1);
      }
    }
  }
  // The variants reach every exit and every counter at least once.
  for (const auto& r : reasons) EXPECT_GT(seen[r], 0) << r;
  EXPECT_GT(reversals, 0);
  EXPECT_GT(shrunk, 0);
  // Either kind of rejected entry is enough here; the two counters are not required separately.
  EXPECT_GT(refused + illegal, 0);
  EXPECT_GT(placed, 0);
}

// FNV-1a over the bytes of a run's every trade (each field, floats by their bits), its counters, and
// the text of its basket records and account.
class Fingerprint {
 public:
  // Hashes the raw bytes, so it suits plain numbers only, and even 0.0 and -0.0 differ. Text and
  // whole runs have overloads of their own.
  template <typename T>
  void add(const T& v) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    for (unsigned char c : b) mix(c);
  }
  void add(const std::string& text) {
    // The length goes in first so that neighbouring texts cannot trade characters: "ab" then "c"
    // must not hash like "a" then "bc".
    add(text.size());
    for (char c : text) mix(static_cast<unsigned char>(c));
  }
  // The order of the fields is part of the result, so reordering, adding or dropping one here
  // changes every stored value.
  void add(const bt::BacktestRun& run) {
    add(run.trades.size());
    for (const auto& t : run.trades) {
      add(t.entry_idx), add(t.exit_idx), add(t.side), add(t.entry_price), add(t.exit_price), add(t.sl_price);
      add(t.tp_price), add(t.risk_price), add(t.exit_reason), add(t.bars), add(t.r), add(t.pnl_money);
      add(t.lot), add(t.mae_r), add(t.mfe_r), add(t.cesta_id);
    }
    for (int64_t k : {run.n_signals, run.n_bars, run.n_risk_skipped, run.n_pendente_ilegal, run.n_pendente_armada,
                      run.n_degraus_max, run.n_escada_encolhida, run.escada_degraus_pedidos, run.n_escada_armacoes}) {
      add(k);
    }
    add(run.escada_risco_degrau_soma), add(run.escada_risco_pedido_soma);
    add(run.cestas.dump()), add(run.conta.dump());
  }
  uint64_t value() const { return h_; }

 private:
  // The multiplication wraps modulo 2^64, which is well defined for unsigned numbers. Since each
  // byte is mixed in before it, the same bytes in another order normally give another result.
  void mix(unsigned char c) { h_ = (h_ ^ c) * 0x100000001b3ULL; }
  uint64_t h_ = 0xcbf29ce484222325ULL;
};

// Every run stays the same to the last bit of every trade: each variant's runs on three series
// against the fingerprint of the runs this engine gave before its bar loop was made faster; and the
// trades-only run gives the full run's trades and counters.
TEST(LadderRandom, RunsKeepEveryBitOfTheirTrades) {
  // Expected values by variant name. They depend on the base genome, the series length and the
  // seeds as much as on the engine.
  const std::map<std::string, uint64_t> before{
      {"saldo", 0x1c2e7f3446e56315ULL},         {"rastro", 0xebb0334de796344aULL},
      {"estrutura", 0x97cc95265423c7eaULL},     {"ultimo-rearma", 0xff0ae92ba58bf15eULL},
      {"nivel", 0xd0c1f6c4209d25a3ULL},         {"nivel-short", 0xadf88e5bf5b83299ULL},
      {"be-trail", 0x1e2982400fc34cc2ULL},      {"open-to-the-end", 0x6c486ab3552ade0fULL},
  };
  const auto base = base_genome();
  for (const auto& v : variants()) {
    SCOPED_TRACE(v.name);
    // One fingerprint spans all three seeds, so their order counts as well.
    Fingerprint fp;
    for (uint64_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      IndicatorCache cache(quarnet::bttest::random_walk(1500, seed, /*gaps=*/true));
      const auto g = gn::with(*base, v.change);
      const auto run = bt::run_escada_do_genoma(*g, cache, v.cfg);
      auto so_trades = bt::run_escada_sem_conta(*g, cache, v.cfg);
      // The trades-only run must leave both records as empty objects. They are then filled from
      // the full run, so that a single comparison covers everything else in the two runs.
      EXPECT_EQ(so_trades.cestas, quarnet::py::Json::object());
      EXPECT_EQ(so_trades.conta, quarnet::py::Json::object());
      so_trades.cestas = run.cestas;
      so_trades.conta = run.conta;
      EXPECT_EQ(so_trades, run);
      fp.add(run);
    }
    // A mismatch prints the new value in hex, in the form the table uses. A variant without an
    // entry makes `at` throw.
    EXPECT_EQ(fp.value(), before.at(v.name)) << std::hex << "0x" << fp.value();
  }
}

}  // namespace
