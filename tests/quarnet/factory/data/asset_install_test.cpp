// The asset store's writing side: the manifest layout, its rebuild, install and append of minute
// history, and the import staging folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "prices_testing.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/json.hpp"
#include "support/test_clock.hpp"
#include "support/testing.hpp"

namespace data = quarnet::factory::data;
namespace fs = std::filesystem;
using quarnet::py::Json;

namespace {

// Bar times are whole nanoseconds since the epoch, so a minute is 60 * 10^9 of them.
constexpr int64_t kMin = 60'000'000'000LL;
constexpr int64_t kJan2024 = 1'704'067'200'000'000'000LL;  // 2024-01-01 00:00
constexpr int64_t kClock = 1'767'323'045;                   // 2026-01-02 03:04:05 UTC

// Bars at the given minutes after 2024-01-01 00:00, closes 1.1 + minute / 1000; spreads when given.
data::Ohlcv bars(const std::vector<int64_t>& minutes, std::optional<std::vector<double>> spread = std::nullopt) {
  data::Ohlcv o;
  // The times are optional. Creating them up front makes bars({}) a series with an empty time
  // column, which differs from a series without times.
  o.time.emplace();
  for (const int64_t m : minutes) {
    const double p = 1.1 + static_cast<double>(m) / 1000.0;
    // One bar per minute with open equal to close, so minute 2 gives 1.102 for both and a range
    // from 1.100 to 1.104.
    o.open.push_back(p);
    o.high.push_back(p + 0.002);
    o.low.push_back(p - 0.002);
    o.close.push_back(p);
    o.volume.push_back(static_cast<double>(m + 1));
    o.time->push_back(kJan2024 + m * kMin);
  }
  // The length is not checked here: a caller has to pass as many spreads as minutes.
  o.spread = std::move(spread);
  return o;
}

using quarnet::datatest::key_of;

// Member names in the order the object holds them, so that a test can check the manifest's layout
// and not just its contents.
std::vector<std::string> keys(const Json& o) {
  std::vector<std::string> k;
  for (const auto& [name, v] : o.items()) k.push_back(name);
  return k;
}

// The store's clock, held at `s` seconds since the epoch.
struct FixedClock : quarnet::testing::TestClock {
  // Takes whole seconds and hands them to the base as a double; the default gives the text
  // 2026-01-02T03:04:05+00:00 in last_update.
  explicit FixedClock(int64_t s = kClock) : TestClock(static_cast<double>(s)) {}
};

}  // namespace

// Parses the fixture and writes it back. The comparison is of raw text, so a change in
// indentation, member order, number format or the end of the file fails it.
TEST(AssetManifest, LayoutIsPythonsIndentedDumpByteForByte) {
  const std::string python = quarnet::testing::read_text(quarnet::testing::fixture("assets/manifest_layout.json"));
  quarnet::testing::TempDir d;
  data::write_manifest(d.path(), quarnet::py::loads(python));
  EXPECT_EQ(quarnet::testing::read_text(d / "manifest.json"), python);
}

TEST(AssetManifest, NonObjectManifestsCountAsNone) {
  quarnet::testing::TempDir d;
  // Valid JSON of another type, an empty file, an object behind a byte order mark and a truncated
  // object are all read as null, without an exception.
  for (const char* text : {"[]", "3", "\"x\"", "null", "", "\xEF\xBB\xBF{}", "{"}) {
    SCOPED_TRACE(text);
    quarnet::testing::write_text(d / "manifest.json", text);
    EXPECT_TRUE(data::read_manifest(d.path()).is_null());
  }
}

TEST(AssetManifest, RebuildMembersInOrderWithSpreadsSpecAndExtras) {
  FixedClock clock;
  EXPECT_EQ(data::now(clock), "2026-01-02T03:04:05+00:00");
  quarnet::testing::TempDir d;
  // Minute 1440 is the first minute of the next day, which makes date_to differ from date_from
  // with only three bars.
  const data::Ohlcv s = bars({0, 1, 1440}, std::vector<double>{10, 12, 30});
  // Given in another order than the manifest uses: contas comes first here but after mt5_path in
  // the result, so the order is the writer's and not the caller's.
  const Json extra = {{"contas", Json::object()}, {"mt5_path", "Forex\\Majors\\EURUSD"}, {"conta_ref", "S#1"}};
  const Json man = data::refresh_manifest(d.path(), "eurusd.m", "IC Markets", s, "csv", std::nullopt, clock,
                                          nullptr, extra);
  // The returned object is the one stored, so callers can use it without reading the file again.
  EXPECT_EQ(data::read_manifest(d.path()), man);
  EXPECT_EQ(keys(man), (std::vector<std::string>{"asset_id", "symbol", "broker", "bars", "date_from", "date_to",
                                                 "last_update", "has_spread", "spread_stats_pts", "source",
                                                 "keep_updated", "spec", "fuso", "mt5_path", "contas", "conta_ref"}));
  // The id keeps the letters of the broker's suffix and drops the dot and the space, while symbol
  // is reduced to EURUSD and broker stays as typed.
  EXPECT_EQ(man["asset_id"], "EURUSDM__ICMarkets");
  EXPECT_EQ(man["symbol"], "EURUSD");
  EXPECT_EQ(man["broker"], "IC Markets");
  EXPECT_EQ(man["bars"], 3);
  EXPECT_EQ(man["date_from"], "2024-01-01");
  EXPECT_EQ(man["date_to"], "2024-01-02");
  EXPECT_EQ(man["last_update"], "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(man["has_spread"], true);
  EXPECT_EQ(man["spread_stats_pts"]["median"], 12.0);
  EXPECT_NEAR(man["spread_stats_pts"]["mean"].get<double>(), 17.3333333333, 1e-9);
  // The percentile interpolates between sorted values: for 10, 12, 30 the position is 0.9 * 2 =
  // 1.8, so 12 + 0.8 * (30 - 12) = 26.4.
  EXPECT_NEAR(man["spread_stats_pts"]["p90"].get<double>(), 26.4, 1e-9);
  EXPECT_EQ(man["spread_stats_pts"]["max"], 30.0);
  // The suggestion is the 90th percentile rounded up to a whole point, here 26.4 to 27.
  EXPECT_EQ(man["spec"]["spread_suggestion_pts"], 27.0);
  EXPECT_EQ(man["spec"]["spec_source"], "catalog");
  EXPECT_EQ(man["spec"]["confidence"], "catalog");
  EXPECT_EQ(man["spec"].size(), 17u);
  EXPECT_EQ(man["fuso"]["corte"].size(), 8u);
  EXPECT_EQ(man["mt5_path"], "Forex\\Majors\\EURUSD");
}

// Covers series that lack spreads, times or bars, then a spec handed in to be kept, then the
// rounding of a contract given by the caller.
TEST(AssetManifest, RebuildEdges) {
  FixedClock clock;
  quarnet::testing::TempDir d;
  struct Case {
    const char* name;
    data::Ohlcv series;
    const char* source;
    bool has_spread;
    // An empty string stands for a series without dates, and the checks on date_to and fuso below
    // are derived from it.
    const char* date_from;
    int64_t bars;
  };
  data::Ohlcv no_time = bars({0, 1});
  // Removes the column itself, unlike the "no bars" case, where the column exists but is empty.
  // Both must end without dates, but only this one still counts two bars.
  no_time.time.reset();
  const std::vector<Case> cases = {
      {"no spreads", bars({0, 1}), "mt5", false, "2024-01-01", 2},
      {"spreads all NaN", bars({0, 1}, std::vector<double>{NAN, NAN}), "csv", false, "2024-01-01", 2},
      {"no time", no_time, "csv", false, "", 2},
      {"no bars", bars({}), "csv", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json man = data::refresh_manifest(d.path(), "EURUSD", "B", c.series, c.source, std::nullopt, clock,
                                            nullptr, nullptr);
    EXPECT_EQ(man["has_spread"], c.has_spread);
    // A spread column holding nothing but NaN counts as no spreads: the statistics are null, not
    // NaN.
    EXPECT_TRUE(man["spread_stats_pts"].is_null());
    // With no spreads to measure, the suggestion falls back to the spec's typical spread.
    EXPECT_EQ(man["spec"]["spread_suggestion_pts"], man["spec"]["typical_spread_pts"]);
    EXPECT_EQ(man["date_from"], c.date_from);
    EXPECT_EQ(man["date_to"].get<std::string>().empty(), std::string(c.date_from).empty());
    // The fuso member is left out altogether when the series has no dates, rather than stored
    // empty.
    EXPECT_EQ(man.contains("fuso"), !std::string(c.date_from).empty());
    EXPECT_EQ(man["bars"], c.bars);
    // No contract is passed in these cases, so the source text alone decides how the spec is
    // labelled.
    const bool mt5 = std::string(c.source) == "mt5";
    EXPECT_EQ(man["spec"]["spec_source"], mt5 ? "mt5" : "catalog");
    EXPECT_EQ(man["spec"]["confidence"], mt5 ? "high" : "catalog");
  }
  // A kept spec stays as stored; only the spread suggestion follows the new spreads.
  const Json keep = {{"typical_spread_pts", 5.0}, {"commission_per_lot", 3.5}, {"spread_suggestion_pts", 5.0}};
  Json man =
      data::refresh_manifest(d.path(), "EURUSD", "B", bars({0}), "csv", std::nullopt, clock, keep, nullptr);
  // The kept spec has only three members and comes back with the same three, so nothing is filled
  // in from the catalogue.
  EXPECT_EQ(man["spec"], keep);
  man = data::refresh_manifest(d.path(), "EURUSD", "B", bars({0}, std::vector<double>{7.2}), "csv",
                               std::nullopt, clock, keep, nullptr);
  EXPECT_EQ(man["spec"]["commission_per_lot"], 3.5);
  // A single spread of 7.2 is its own 90th percentile and rounds up to 8; the commission beside it
  // is untouched.
  EXPECT_EQ(man["spec"]["spread_suggestion_pts"], 8.0);
  // Rounding of the stored contract: ties of the exact binary value go to the nearer even digit.
  const data::InstrumentSpec spec("EURUSD", "Euro", "forex", 5, 1e-5, 1.0, 1.0, 0.01, 0.01, 2.675, 0.125, -0.375);
  man = data::refresh_manifest(d.path(), "EURUSD", "B", bars({0}), "mt5", spec, clock, nullptr, nullptr);
  // 2.675 has no exact binary form and is stored slightly below, so it is not a tie and rounds
  // down to 2.67.
  EXPECT_EQ(man["spec"]["min_stop_pts"], 2.67);
  // 0.125 and -0.375 are exact in binary and therefore true ties: 0.12 and -0.38 end in the even
  // digit.
  EXPECT_EQ(man["spec"]["swap_long"], 0.12);
  EXPECT_EQ(man["spec"]["swap_short"], -0.38);
}

TEST(AssetManifest, LastUsablePriceAndClockText) {
  struct Case {
    std::vector<double> closes;
    std::optional<double> want;
  };
  // The search runs from the end and skips NaN, infinite, zero and negative closes, so {1.1, NaN,
  // 0} gives 1.1. With no usable close the result is empty, not zero.
  const std::vector<Case> cases = {
      {{1.1, NAN, 0.0}, 1.1}, {{NAN, -1.0, 0.0}, std::nullopt}, {{}, std::nullopt}, {{2.0, INFINITY}, 2.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.closes));
    data::Ohlcv o;
    o.close = c.closes;
    EXPECT_EQ(data::ultimo_preco(o), c.want);
  }
  const std::string t = data::now(quarnet::platform::system_clock());
  // Nineteen characters of date and time plus six of offset; a fraction of a second would make it
  // longer.
  EXPECT_EQ(t.size(), 25u) << t;
  EXPECT_TRUE(t.ends_with("+00:00")) << t;
  EXPECT_EQ(t.find('.'), std::string::npos) << t;
}

// An install writes both the minute file and the manifest, and starts the manifest anew each time
// instead of merging into the old one.
TEST(AssetInstall, CreatesFolderAndReplacesWholeManifest) {
  quarnet::testing::TempDir root;
  const fs::path d = data::asset_dir("EURUSD", "B", root.path());
  Json man = data::install("EURUSD", "B", bars({0, 1, 2}), quarnet::platform::system_clock(), "csv",
                           std::nullopt, root.path());
  EXPECT_TRUE(fs::exists(d / "M1.csv"));
  EXPECT_EQ(data::read_manifest(d), man);
  EXPECT_EQ(man["source"], "csv");
  EXPECT_EQ(data::read_ohlcv(d / "M1.csv").size(), 3u);

  // Members added by other writers are put into the stored manifest so that the second install can
  // be seen to drop them. Appending is the operation that carries such members over.
  Json stored = man;
  stored["contas"] = {{"S#1", Json::object()}};
  stored["fuso_informado"] = {{"esquema", "fixo"}};
  data::write_manifest(d, stored);
  man = data::install("EURUSD", "B", bars({0, 1}), quarnet::platform::system_clock(), "csv", std::nullopt,
                      root.path());
  EXPECT_FALSE(man.contains("contas"));
  EXPECT_FALSE(data::read_manifest(d).contains("fuso_informado"));

  // Without times nothing can be stored: refused before any folder is made.
  data::Ohlcv no_time = bars({0});
  no_time.time.reset();
  // The refusal has to come before the folder is made, or a failed import would leave an empty
  // asset folder behind.
  EXPECT_EQ(key_of([&] {
              data::install("GBPUSD", "B", no_time, quarnet::platform::system_clock(), "csv", std::nullopt,
                            root.path());
            }),
            "erro.sem_timestamps");
  EXPECT_FALSE(fs::exists(data::asset_dir("GBPUSD", "B", root.path())));
}

// A CSV install and a plan write that holds the manifest lock never interleave: the plan's member
// and the install's new history both survive, whichever runs first.
TEST(AssetInstall, WaitsForALockedPlanWrite) {
  quarnet::testing::TempDir root;
  const fs::path d = data::asset_dir("EURUSD", "B", root.path());
  data::install("EURUSD", "B", bars({0, 1}), quarnet::platform::system_clock(), "csv", std::nullopt,
                root.path());
  // Tells the main thread that the lock is held. Without it the install could run first and the
  // check for a waiting thread would fail.
  std::atomic<bool> locked{false};
  // Taken on the main thread, because the helper threads are the ones that look at whether it is
  // blocked.
  const pid_t principal = quarnet::testing::id_da_thread();
  std::thread plan([&] {
    std::lock_guard lock(data::manifest_lock());
    locked = true;
    // Reading and writing happen under one lock. If the install ran between them, this write would
    // put back the old manifest with 2 bars over a minute file holding 4.
    Json man = data::read_manifest(d);
    EXPECT_TRUE(quarnet::testing::bloqueada(principal));  // the install waits for the lock
    man["contas"] = {{"S#1", Json::object()}};
    data::write_manifest(d, man);
  });
  while (!locked) std::this_thread::yield();
  data::install("EURUSD", "B", bars({0, 1, 2, 3}), quarnet::platform::system_clock(), "csv", std::nullopt,
                root.path());
  plan.join();
  const Json man = data::read_manifest(d);
  // The contas member written by the plan is gone by now, which is expected, since an install does
  // not merge.
  EXPECT_EQ(man["bars"], 4);  // the install ran after the plan write and replaced the whole manifest
  EXPECT_EQ(data::read_ohlcv(d / "M1.csv").size(), 4u);

  // The other order: the plan write waits for the install and merges into its manifest.
  std::atomic<bool> started{false};
  std::thread install([&] {
    // The install takes this same lock again inside, so the lock has to allow repeated locking by
    // the thread that holds it.
    std::lock_guard lock(data::manifest_lock());
    started = true;
    data::install("EURUSD", "B", bars({0, 1, 2, 3, 4}), quarnet::platform::system_clock(), "csv",
                  std::nullopt, root.path());
    // Checked after the install has returned but while the outer guard still holds the lock, so
    // the main thread cannot have got past its own guard.
    EXPECT_TRUE(quarnet::testing::bloqueada(principal));  // the plan write waits for the lock
  });
  while (!started) std::this_thread::yield();
  {
    std::lock_guard lock(data::manifest_lock());
    // The manifest has to be read after the lock is obtained; a copy read earlier would lack the
    // fifth bar and overwrite the new count.
    Json m = data::read_manifest(d);
    m["contas"] = {{"S#2", Json::object()}};
    data::write_manifest(d, m);
  }
  install.join();
  const Json after = data::read_manifest(d);
  EXPECT_EQ(after["bars"], 5);
  EXPECT_TRUE(after["contas"].contains("S#2"));
}

// Goes through the first append, which creates the asset, and then a second one that has to keep
// what the user or other writers stored.
TEST(AssetAppend, AddsOnlyLaterBarsAndKeepsSourceSpecAndExtras) {
  FixedClock clock;
  quarnet::testing::TempDir root;
  const fs::path d = data::asset_dir("EURUSD", "B", root.path());

  // No M1.csv yet: installed as terminal data with the catalogue's spec at the last close.
  Json man = data::append("EURUSD", "B", bars({0, 1, 2}), clock, root.path());
  EXPECT_EQ(man["source"], "mt5");
  EXPECT_EQ(man["spec"]["spec_source"], "mt5");
  EXPECT_EQ(man["spec"]["confidence"], "high");

  // Changes the source and one spec value, adds a member that is not in the table of extras, and
  // gives every listed extra a value made from its own name, so that swapped values would show.
  Json stored = man;
  stored["source"] = "csv";
  stored["spec"]["commission_per_lot"] = 3.5;
  stored["extra_de_fora"] = 1;
  for (const auto k : data::EXTRAS_DO_MANIFESTO) stored[std::string(k)] = std::string(k) + "!";
  // A null extra differs from an absent one: it has to come back as null and not be dropped.
  stored["conta_ref"] = nullptr;
  data::write_manifest(d, stored);

  // Bars at or before the last stored one are never added; later ones keep their order.
  man = data::append("EURUSD", "B", bars({1, 2, 5, 0, 4, 2, 7}), clock, root.path());
  const data::Ohlcv m1 = data::read_ohlcv(d / "M1.csv");
  std::vector<int64_t> minutes;
  // Turns the stored nanoseconds back into minutes. The last stored bar was minute 2, so 1, 2, 0
  // and 2 are left out and 5, 4, 7 follow. Minute 4 stays although it comes after 5, because new
  // bars are compared with the stored end and not with each other.
  for (const auto t : *m1.time) minutes.push_back((t - kJan2024) / kMin);
  EXPECT_EQ(minutes, (std::vector<int64_t>{0, 1, 2, 5, 4, 7}));
  EXPECT_EQ(man["bars"], 6);
  EXPECT_EQ(man["source"], "csv");
  EXPECT_EQ(man["spec"]["commission_per_lot"], 3.5);
  // Only the extras in the table are carried over; the rest of the manifest is rebuilt, so an
  // unknown member disappears.
  EXPECT_FALSE(man.contains("extra_de_fora"));
  for (const auto k : data::EXTRAS_DO_MANIFESTO) {
    SCOPED_TRACE(k);
    EXPECT_EQ(man[std::string(k)], k == "conta_ref" ? Json(nullptr) : Json(std::string(k) + "!"));
  }
  EXPECT_EQ(keys(man).back(), "substituicao");  // extras after mt5_path, in their table order
}

// When no bar is later than the stored end, the append returns the stored manifest and touches
// neither file.
TEST(AssetAppend, NothingNewWritesNothing) {
  FixedClock clock;
  quarnet::testing::TempDir root;
  const fs::path d = data::asset_dir("EURUSD", "B", root.path());
  const Json installed =
      data::install("EURUSD", "B", bars({0, 1, 2}), clock, "csv", std::nullopt, root.path(), nullptr);
  const std::string m1 = quarnet::testing::read_text(d / "M1.csv");
  // Moves the clock an hour on, so that a rewritten manifest would show a different last_update.
  clock.set(kClock + 3600);
  EXPECT_EQ(data::append("EURUSD", "B", bars({0, 2}), clock, root.path()), installed);
  EXPECT_EQ(data::read_manifest(d)["last_update"], "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(quarnet::testing::read_text(d / "M1.csv"), m1);
  quarnet::testing::write_text(d / "manifest.json", "[]");
  // A manifest that is not an object counts as none: the caller gets an empty object and the file
  // is not repaired, since there was no bar to add.
  EXPECT_EQ(data::append("EURUSD", "B", bars({1}), clock, root.path()), Json::object());
  EXPECT_EQ(quarnet::testing::read_text(d / "manifest.json"), "[]");
}

// Stored spreads are never lost: the side without spreads gets NaN spreads.
TEST(AssetAppend, SpreadsOfEitherSide) {
  quarnet::testing::TempDir root;
  const fs::path d = data::asset_dir("EURUSD", "B", root.path());
  struct Case {
    const char* name;
    std::optional<std::vector<double>> stored, added;
    // Empty means that the file read back has no spread column at all, as opposed to a column of
    // NaN.
    std::optional<std::vector<double>> want;
    bool has_spread;
  };
  const std::vector<Case> cases = {
      {"both", std::vector<double>{10, 12}, std::vector<double>{30}, std::vector<double>{10, 12, 30}, true},
      {"stored only", std::vector<double>{10, 12}, std::nullopt, std::vector<double>{10, 12, NAN}, true},
      {"added only", std::nullopt, std::vector<double>{30}, std::vector<double>{NAN, NAN, 30}, true},
      {"neither", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each install replaces the history and manifest of the case before, so one folder serves the
    // whole table.
    data::install("EURUSD", "B", bars({0, 1}, c.stored), quarnet::platform::system_clock(), "csv",
                  std::nullopt, root.path());
    const Json man =
        data::append("EURUSD", "B", bars({2}, c.added), quarnet::platform::system_clock(), root.path());
    const data::Ohlcv m1 = data::read_ohlcv(d / "M1.csv");
    // Has to stop the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(m1.spread.has_value(), c.want.has_value());
    if (c.want) {
      ASSERT_EQ(m1.spread->size(), c.want->size());
      // NaN never equals itself, so a pair of NaN values is accepted separately before the plain
      // comparison.
      for (std::size_t i = 0; i < c.want->size(); ++i)
        EXPECT_TRUE((std::isnan((*c.want)[i]) && std::isnan((*m1.spread)[i])) || (*c.want)[i] == (*m1.spread)[i]) << i;
    }
    EXPECT_EQ(man["has_spread"], c.has_spread);
  }
  data::install("EURUSD", "B", bars({0, 1}, std::vector<double>{10, 12}), quarnet::platform::system_clock(),
                "csv", std::nullopt, root.path());
  // The stored maximum was 12, so 30 shows that the statistics are computed again with the added
  // bar rather than kept from the old manifest.
  EXPECT_EQ(data::append("EURUSD", "B", bars({2}, std::vector<double>{30}), quarnet::platform::system_clock(),
                         root.path())["spread_stats_pts"]["max"],
            30.0);
}

// The cases share one asset and build on each other, so their order matters: each one starts from
// the files the previous one left.
TEST(AssetAppend, BadStoredOrNewData) {
  quarnet::testing::TempDir root;
  const fs::path d = data::asset_dir("EURUSD", "B", root.path());

  // New bars without times: refused, both files as they were.
  data::install("EURUSD", "B", bars({0, 1}), quarnet::platform::system_clock(), "csv", std::nullopt,
                root.path());
  // Both files are kept as text, so that even a rewrite with equal values but another format would
  // be noticed.
  const std::string m1 = quarnet::testing::read_text(d / "M1.csv");
  const std::string man = quarnet::testing::read_text(d / "manifest.json");
  data::Ohlcv no_time = bars({5});
  no_time.time.reset();
  EXPECT_EQ(
      key_of([&] { data::append("EURUSD", "B", no_time, quarnet::platform::system_clock(), root.path()); }),
      "erro.sem_timestamps");
  EXPECT_EQ(quarnet::testing::read_text(d / "M1.csv"), m1);
  EXPECT_EQ(quarnet::testing::read_text(d / "manifest.json"), man);

  // A header without bars holds nothing to follow: every new bar is added.
  quarnet::testing::write_text(d / "M1.csv", "Date,Time,Open,High,Low,Close,Volume\r\n");
  // Counts 2 and not 4, because the bars come from the minute file just emptied and not from the
  // count in the old manifest.
  EXPECT_EQ(data::append("EURUSD", "B", bars({3, 4}), quarnet::platform::system_clock(), root.path())["bars"],
            2);

  // Stored manifest without source, or with a spec that is not an object: "mt5" and a fresh spec.
  Json stored = data::read_manifest(d);
  // Without a stored source there is nothing to keep, and the append falls back to "mt5", which in
  // turn labels the rebuilt spec.
  stored.erase("source");
  stored["spec"] = "broken";
  data::write_manifest(d, stored);
  const Json rebuilt = data::append("EURUSD", "B", bars({9}), quarnet::platform::system_clock(), root.path());
  EXPECT_EQ(rebuilt["source"], "mt5");
  EXPECT_EQ(rebuilt["spec"]["spec_source"], "mt5");
  EXPECT_EQ(rebuilt["spec"].size(), 17u);

  // A stored file without price columns: its reader's error, nothing written.
  quarnet::testing::write_text(d / "M1.csv", "Date,Time,Volume\r\n2024.01.01,00:00:00,1\r\n");
  const std::string before = quarnet::testing::read_text(d / "manifest.json");
  // The error has to rise before the manifest is rebuilt; otherwise the manifest would describe
  // bars that are not in the file.
  EXPECT_EQ(key_of([&] {
              data::append("EURUSD", "B", bars({20}), quarnet::platform::system_clock(), root.path());
            }),
            "erro.colunas_ohlc");
  EXPECT_EQ(quarnet::testing::read_text(d / "manifest.json"), before);
}

// Only the last part of a path is used, with either slash. Characters outside the accepted set go,
// as do dots and spaces at the ends, and .csv is added unless the name already ends in .csv or
// .txt in either case. A name with nothing left becomes dados.csv.
TEST(ImportStaging, UploadNamesAreMadeSafe) {
  quarnet::testing::TempDir root;
  const fs::path e = root / "_entrada";
  struct Case {
    const char* given;
    const char* want;  // "" when refused
    // COM9 is reported as COM9.csv, so the extension is added before the check against reserved
    // Windows device names. The check ignores case and needs the whole stem to match, which lets
    // CONSOLE and COM0 through.
    const char* nome;  // the refused name
  };
  const std::vector<Case> cases = {
      {"", "dados.csv", ""},
      {"...", "dados.csv", ""},
      {"<>|?*", "dados.csv", ""},
      {"..\\..\\dados\\EURUSD M1.csv", "EURUSD M1.csv", ""},
      {"C:/Users/me/EURUSD M1.csv", "EURUSD M1.csv", ""},
      {"relatório (1).txt", "relatório 1.txt", ""},
      {"Dados.CSV", "Dados.CSV", ""},
      {"dados.xlsx", "dados.xlsx.csv", ""},
      {"precos", "precos.csv", ""},
      {" .hidden.csv. ", "hidden.csv", ""},
      {"CONSOLE.csv", "CONSOLE.csv", ""},
      {"COM0.csv", "COM0.csv", ""},
      {"x²_y-z.txt", "x²_y-z.txt", ""},
      {"CON.csv", "", "CON.csv"},
      {"con.txt", "", "con.txt"},
      {"LPT1.csv", "", "LPT1.csv"},
      {"COM9", "", "COM9.csv"},
      {"nul", "", "nul.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // An empty want marks a refused name, so the remaining part of the loop is about the error.
    if (*c.want) {
      EXPECT_EQ(data::caminho_de_entrada(c.given, root.path()), e / c.want);
      continue;
    }
    try {
      data::caminho_de_entrada(c.given, root.path());
      // Reached only if no exception came; without it an accepted device name would pass
      // unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const quarnet::i18n::ErroDeTela& err) {
      EXPECT_EQ(err.chave(), "erro.nome_de_arquivo");
      EXPECT_EQ(err.status(), 400);
      EXPECT_EQ(err.valores()["nome"], c.nome);
    }
  }
  // Nothing in the test made this folder, so asking for an entry path creates it.
  EXPECT_TRUE(fs::is_directory(e));
}

TEST(ImportStaging, ClearingAndDiscarding) {
  quarnet::testing::TempDir root;
  const fs::path e = data::entrada_dir(root.path());
  // The ages are counted from the file system's present time, so the clearing below is given the
  // real clock and not a fixed one.
  const auto now = fs::file_time_type::clock::now();
  const auto aged = [&](const char* name, int days) {
    quarnet::testing::write_text(e / name, "x");
    // The time is set after writing, since writing would set it back to the present.
    fs::last_write_time(e / name, now - std::chrono::hours(24 * days));
  };
  aged("old.csv", 8);
  aged("recent.csv", 6);
  aged(".hidden.csv", 30);
  fs::create_directories(e / "sub");
  fs::last_write_time(e / "sub", now - std::chrono::hours(24 * 30));
  // Returns how many files were removed. Of the three entries past seven days only old.csv goes:
  // the hidden file and the subfolder stay at any age.
  EXPECT_EQ(data::limpar_entrada(quarnet::platform::system_clock(), 7.0, root.path()), 1);
  EXPECT_FALSE(fs::exists(e / "old.csv"));
  EXPECT_TRUE(fs::exists(e / "recent.csv"));
  EXPECT_TRUE(fs::exists(e / ".hidden.csv"));
  EXPECT_TRUE(fs::exists(e / "sub"));
  // With a limit of zero days the visible file goes too, whatever its age.
  EXPECT_EQ(data::limpar_entrada(quarnet::platform::system_clock(), 0.0, root.path()), 1);
  EXPECT_FALSE(fs::exists(e / "recent.csv"));

  quarnet::testing::write_text(e / "a.csv", "x");
  quarnet::testing::write_text(e / "sub" / "b.csv", "x");
  quarnet::testing::write_text(root / "c.csv", "x");
  EXPECT_TRUE(data::descartar_entrada((e / "a.csv").string(), root.path()));
  EXPECT_FALSE(fs::exists(e / "a.csv"));
  // Discarding a file that is already gone answers false instead of raising an error.
  EXPECT_FALSE(data::descartar_entrada((e / "a.csv").string(), root.path()));
  // Only files directly in the staging folder may be discarded. The third path begins with that
  // folder but leads out through its parents to c.csv, so the decision has to rest on the resolved
  // path and not on its beginning.
  for (const fs::path& p : {e / "sub" / "b.csv", root / "c.csv", e / "sub" / ".." / ".." / "c.csv", e / "sub"}) {
    SCOPED_TRACE(p.string());
    EXPECT_FALSE(data::descartar_entrada(p.string(), root.path()));
    EXPECT_TRUE(fs::exists(p));
  }
  EXPECT_FALSE(data::descartar_entrada("", root.path()));
  // A link in the staging folder to a file elsewhere resolves outside it.
  fs::create_symlink(root / "c.csv", e / "link.csv");
  EXPECT_FALSE(data::descartar_entrada((e / "link.csv").string(), root.path()));
  EXPECT_TRUE(fs::exists(root / "c.csv"));
}

TEST(AssetListing, UnreadableLooseFileIsListedWithoutDates) {
  quarnet::testing::TempDir root;
  data::write_ohlcv(bars({0, 1, 2}), root / "EURUSD_H1.csv");
  // The bytes 0xFF and 0xFE cannot occur in UTF-8 text, and the row has two fields for six
  // columns.
  quarnet::testing::write_text(root / "GBPUSD_H1.csv", "Date,Time,Open,High,Low,Close\n\xff\xfe,x\n");
  const Json lista = data::list_assets(root.path());
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0]["bars"], 3);
  EXPECT_EQ(lista[1]["symbol"], "GBPUSD");
  // One bad file must not end the whole listing: the symbol still comes from the file name, with
  // zero bars and empty dates.
  EXPECT_EQ(lista[1]["bars"], 0);
  EXPECT_EQ(lista[1]["date_from"], "");
  EXPECT_EQ(lista[1]["date_to"], "");
}

TEST(AssetRemoval, FolderToTrashWithItsCacheFiles) {
  FixedClock clock;
  const quarnet::py::TimeNs t = kClock * quarnet::py::kNsPerSecond;
  // Trash names carry local time, so the expected stamp uses the machine's offset at that instant
  // rather than UTC.
  const std::string stamp = quarnet::py::strftime(t, "%Y%m%d-%H%M%S", quarnet::py::local_utc_offset_s(t));
  quarnet::testing::TempDir root;
  const fs::path d = data::asset_dir("EURUSD", "ICMarkets", root.path());
  const std::string trash = (root / ("EURUSD__ICMarkets.lixeira-" + stamp)).string();
  // The clock stands still, so all three removals get the same stamp and the later ones need a
  // counter to avoid the existing trash folder.
  for (const char* suffix : {"", "-2", "-3"}) {
    SCOPED_TRACE(suffix);
    data::install("EURUSD", "ICMarkets", bars({0, 1}), clock, "csv", std::nullopt, root.path(), nullptr);
    fs::create_directories(root / "_cache");
    quarnet::testing::write_text(root / "_cache" / "EURUSD__ICMarkets_H1.csv", "x");
    // Same symbol, other broker: cache files are matched by the whole asset id, so this one has to
    // survive.
    quarnet::testing::write_text(root / "_cache" / "EURUSD__OtherBroker_H1.csv", "x");
    const Json r = data::remove("EURUSD", "ICMarkets", clock, root.path());
    EXPECT_EQ(r, (Json{{"removed", true}, {"lixeira", trash + suffix}}));
    EXPECT_FALSE(fs::exists(d));
    EXPECT_TRUE(fs::exists(fs::path(trash + suffix) / "M1.csv"));
    EXPECT_TRUE(fs::exists(fs::path(trash + suffix) / "manifest.json"));
    EXPECT_FALSE(fs::exists(root / "_cache" / "EURUSD__ICMarkets_H1.csv"));
    EXPECT_TRUE(fs::exists(root / "_cache" / "EURUSD__OtherBroker_H1.csv"));
  }
  EXPECT_EQ(data::list_assets(root.path()), Json::array());
  EXPECT_EQ(data::peso_da_lixeira(root.path())["pastas"], 3);
}

TEST(AssetRemoval, LooseFilesByTheirCanonicalSymbol) {
  FixedClock clock;
  const quarnet::py::TimeNs t = kClock * quarnet::py::kNsPerSecond;
  const std::string stamp = quarnet::py::strftime(t, "%Y%m%d-%H%M%S", quarnet::py::local_utc_offset_s(t));
  quarnet::testing::TempDir root;
  // With neither a folder nor loose files there is nothing to move, which is reported as false
  // with a null place and not as an error.
  EXPECT_EQ(data::remove("EURUSD", "B", clock, root.path()),
            (Json{{"removed", false}, {"lixeira", nullptr}}));
  fs::create_directories(root / "_cache");
  fs::create_directories(root / "sub");
  // The first three belong to EURUSD once case and suffix are removed from their names, and the
  // extension may be in capitals. The others are another symbol, a hidden file and files in
  // subfolders, and stay.
  const std::vector<fs::path> files = {root / "EURUSD_H1.csv", root / "eurusd_M5.csv", root / "EURUSD.a_D1.CSV",
                                       root / "GBPUSD_H1.csv", root / ".EURUSD_M1.csv", root / "_cache" / "EURUSD_H1.csv",
                                       root / "sub" / "EURUSD_M1.csv"};
  for (const auto& f : files) quarnet::testing::write_text(f, "x");
  // File names are reduced to their canonical symbol but the argument is not, so a lower-case
  // symbol matches none of them.
  EXPECT_EQ(data::remove("eurusd", "B", clock, root.path()),
            (Json{{"removed", false}, {"lixeira", nullptr}}));
  // Loose files have no broker, so any broker name will do. They are renamed where they are, which
  // is why the place returned is the root itself.
  EXPECT_EQ(data::remove("EURUSD", "Any", clock, root.path()),
            (Json{{"removed", true}, {"lixeira", root.path().string()}}));
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    const bool moved = i < 3;
    EXPECT_EQ(fs::exists(files[i]), !moved);
    EXPECT_EQ(fs::exists(files[i].string() + ".lixeira-" + stamp), moved);
  }
}

// Equal modification times count as fresh; a cache a moment older than M1.csv is rebuilt, and an
// append makes every cache of the asset stale.
TEST(AssetResolve, FreshnessByModificationTime) {
  quarnet::testing::TempDir root;
  std::vector<int64_t> minutes;
  // 180 minutes from midnight fill exactly three H1 bars.
  for (int64_t m = 0; m < 180; ++m) minutes.push_back(m);
  data::install("EURUSD", "B", bars(minutes), quarnet::platform::system_clock(), "csv", std::nullopt,
                root.path());
  const fs::path m1 = data::asset_dir("EURUSD", "B", root.path()) / "M1.csv";
  const fs::path h1 = data::resolve("EURUSD", "B", "H1", root.path());
  EXPECT_EQ(data::read_ohlcv(h1).size(), 3u);
  struct Case {
    const char* name;
    std::chrono::milliseconds offset;  // cache time minus minute-file time
    bool rebuilt;
  };
  for (const auto& c : {Case{"equal", std::chrono::milliseconds(0), false},
                        Case{"older", std::chrono::milliseconds(-1), true}}) {
    SCOPED_TRACE(c.name);
    // Reads as zero bars while a rebuilt cache reads as three, so the size tells whether the file
    // was kept.
    quarnet::testing::write_text(h1, "Date,Time,Open,High,Low,Close,Volume\r\n");  // marks a kept file
    // Set after the write above, which would otherwise leave the cache with a newer time than
    // either case needs.
    fs::last_write_time(h1, fs::last_write_time(m1) + c.offset);
    EXPECT_EQ(data::resolve("EURUSD", "B", "H1", root.path()), h1);
    EXPECT_EQ(data::read_ohlcv(h1).size(), c.rebuilt ? 3u : 0u);
  }
  std::vector<int64_t> later;
  for (int64_t m = 180; m < 300; ++m) later.push_back(m);
  data::append("EURUSD", "B", bars(later), quarnet::platform::system_clock(), root.path());
  // If the append and the last rebuild fell on the same clock tick, the equal times would count as
  // fresh and the old cache would be kept. The 120 added minutes bring the total to five H1 bars.
  fs::last_write_time(m1, fs::last_write_time(h1) + std::chrono::seconds(1));  // coarse clocks
  EXPECT_EQ(data::read_ohlcv(data::resolve("EURUSD", "B", "H1", root.path())).size(), 5u);
}

// A failed write leaves the old manifest and no temporary file; a missing folder is not created.
TEST(AssetManifest, FailedWritesLeaveNothingBehind) {
  quarnet::testing::TempDir root;
  EXPECT_THROW(data::write_manifest(root / "missing", Json{{"a", 1}}), std::system_error);
  EXPECT_FALSE(fs::exists(root / "missing"));
  data::write_manifest(root.path(), Json{{"a", 1}});
  {
    const quarnet::testing::FullDisk full(3);
    // The failing writer is passed in as an argument, so only this call meets the full disk and
    // the manifest written before stays a real one.
    EXPECT_ANY_THROW(data::write_manifest(root.path(), Json{{"a", std::string(100, 'x')}}, full.write()));
  }
  // The old manifest is still whole, so the new text cannot have been written straight over it.
  EXPECT_EQ(data::read_manifest(root.path()), (Json{{"a", 1}}));
  for (const auto& e : fs::directory_iterator(root.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".manifest-")) << e.path();
}

// Installed assets of one symbol sit side by side, ordered by broker; their catalogue names are
// shown in the language in force (on the copy only), while a loose file keeps the catalogue's name.
// Folders without a manifest and trash folders are not listed.
TEST(AssetListing, OrderNamesAndSkippedFolders) {
  quarnet::testing::TempDir cat;
  quarnet::testing::write_text(cat / "pt.json", R"({"spec.ativo.ouro": "Ouro"})");
  quarnet::testing::write_text(cat / "en.json", R"({"spec.ativo.ouro": "Gold"})");
  quarnet::i18n::Catalogos catalogos(cat.path());
  quarnet::i18n::Usando usando(catalogos);
  quarnet::i18n::definir_idioma("en");
  quarnet::testing::TempDir root;
  // Installed in mixed order, with EURUSD between the two XAUUSD assets, so that the order checked
  // below can only come from the listing.
  data::install("XAUUSD", "Zeta", bars({0, 1}), quarnet::platform::system_clock(), "csv", std::nullopt,
                root.path());
  data::install("EURUSD", "Beta", bars({0, 1}), quarnet::platform::system_clock(), "csv", std::nullopt,
                root.path());
  data::install("XAUUSD", "Alpha", bars({0, 1}), quarnet::platform::system_clock(), "csv", std::nullopt,
                root.path());
  data::write_ohlcv(bars({0, 1, 2}), root / "XAUUSD_H1.csv");
  fs::create_directories(root / "GBPUSD__NoManifest");
  const fs::path trash = root / ("GBPUSD__Old" + std::string(data::LIXEIRA) + "20260101-000000");
  fs::create_directories(trash);
  // The trash folder gets a readable manifest, so it has to be skipped for its name; the folder
  // without a manifest covers the other reason.
  data::write_manifest(trash, Json{{"symbol", "GBPUSD"}, {"broker", "Old"}});
  const Json lista = data::list_assets(root.path());
  std::vector<std::string> ids, names;
  for (const auto& a : lista) {
    ids.push_back(a["asset_id"]);
    names.push_back(a["spec"]["name"]);
  }
  // The loose XAUUSD file has importado where the installed assets have their broker.
  EXPECT_EQ(ids, (std::vector<std::string>{"EURUSD__Beta", "XAUUSD__Alpha", "XAUUSD__Zeta", "XAUUSD__importado"}));
  EXPECT_EQ(names[1], "Gold");
  EXPECT_EQ(names[2], "Gold");
  EXPECT_EQ(names[3], "Ouro");
  // Translation must not reach the disk: the stored name stays as the catalogue has it, or a later
  // change of language would start from a translated name.
  EXPECT_EQ(data::read_manifest(data::asset_dir("XAUUSD", "Alpha", root.path()))["spec"]["name"], "Ouro");
  quarnet::i18n::_esquecer();
}
