#include "quarnet/factory/data/esquema.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "support/testing.hpp"

namespace data = quarnet::factory::data;
namespace py = quarnet::py;
namespace fs = std::filesystem;
using quarnet::py::Json;
using quarnet::testing::TempDir;

namespace {

// Minute bars with a midnight pause, New York summer and winter: deduces "ny_close".
data::Ohlcv ny_minutes() {
  data::Ohlcv o;
  o.time.emplace();
  const int64_t jan = py::days_from_civil(2024, 1, 1) * 86400;
  for (int d = 0; d < 200; ++d) {
    for (int64_t m = 60; m < 1440; m += 15) {
      const double p = 1.1;
      o.open.push_back(p), o.high.push_back(p), o.low.push_back(p), o.close.push_back(p), o.volume.push_back(1);
      o.time->push_back((jan + d * 86400 + m * 60) * py::kNsPerSecond);
    }
  }
  return o;
}

fs::path asset(const TempDir& root, const Json& man, bool with_m1) {
  const fs::path d = data::asset_dir("EURUSD", "Broker", root.path());
  fs::create_directories(d);
  data::write_manifest(d, man);
  if (with_m1) data::write_ohlcv(ny_minutes(), d / "M1.csv");
  return d;
}

}  // namespace

TEST(EsquemaDasPastas, SchemeTest) {
  const Json oito = Json::array({-1, -1, -1, -1, -1, -1, -1, -1});
  const std::vector<std::pair<Json, bool>> cases = {
      {{{"fuso", {{"esquema", "desconhecido"}, {"corte", oito}}}}, true},
      {{{"fuso", {{"corte", Json::array({1, 2, 3, 4, 5, 6, 7})}}}}, false},
      {{{"fuso", {{"corte", Json{{"a", 1}}}}}}, false},
      {{{"fuso", "ny_close"}}, false},
      {Json::object(), false},
      {nullptr, false},
  };
  for (const auto& [man, want] : cases) {
    SCOPED_TRACE(man.dump());
    EXPECT_EQ(data::tem_esquema(man), want);
  }
}

TEST(EsquemaDasPastas, EnsureDeducesOnceAndKeepsOtherMembers) {
  TempDir root;
  const fs::path d = asset(root, Json{{"symbol", "EURUSD"}, {"fuso", {{"corte", Json::array({1, 2})}}}}, true);
  const Json man = data::garantir_esquema("EURUSD", "Broker", root.path());
  ASSERT_TRUE(data::tem_esquema(man));
  EXPECT_EQ(man["fuso"]["esquema"], "ny_close");
  EXPECT_EQ(man["symbol"], "EURUSD");
  EXPECT_EQ(data::read_manifest(d), man);
  // Stored now: the minute file is not read again (a broken file changes nothing).
  data::write_manifest(d, Json{{"symbol", "EURUSD"}, {"fuso", man["fuso"]}, {"outro", 1}});
  quarnet::testing::write_text(d / "M1.csv", "garbage");
  EXPECT_EQ(data::garantir_esquema("EURUSD", "Broker", root.path())["outro"], 1);
}

TEST(EsquemaDasPastas, NothingToDeduce) {
  TempDir root;
  EXPECT_TRUE(data::garantir_esquema("EURUSD", "Broker", root.path()).is_null());  // no folder
  const fs::path d = asset(root, Json{{"symbol", "EURUSD"}}, false);
  EXPECT_EQ(data::garantir_esquema("EURUSD", "Broker", root.path()), (Json{{"symbol", "EURUSD"}}));
  EXPECT_FALSE(data::pedir_esquema("EURUSD", "Broker", root.path()));  // no M1.csv
  quarnet::testing::write_text(d / "M1.csv", "Date,Time,Open,High,Low,Close,TickVol\n");
  EXPECT_EQ(data::garantir_esquema("EURUSD", "Broker", root.path()), (Json{{"symbol", "EURUSD"}}));
  quarnet::testing::write_text(d / "manifest.json", "[1]");
  EXPECT_TRUE(data::garantir_esquema("EURUSD", "Broker", root.path()).is_null());
  EXPECT_FALSE(data::pedir_esquema("EURUSD", "Broker", root.path()));
}

TEST(EsquemaDasPastas, StopBeforeTheWriteLeavesTheManifest) {
  TempDir root;
  const fs::path d = asset(root, Json{{"symbol", "EURUSD"}}, true);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(data::tem_esquema(data::garantir_esquema_da_pasta(d, stop.get_token())));
  EXPECT_EQ(data::read_manifest(d), (Json{{"symbol", "EURUSD"}}));
}

TEST(EsquemaDasPastas, BackgroundCureIsRequestedOnceAndJoined) {
  TempDir root;
  const fs::path d = asset(root, Json{{"symbol", "EURUSD"}, {"conta_ref", "x"}}, true);
  EXPECT_TRUE(data::pedir_esquema("EURUSD", "Broker", root.path()));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!data::tem_esquema(data::read_manifest(d)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  data::parar_curas();
  const Json man = data::read_manifest(d);
  EXPECT_TRUE(data::tem_esquema(man));
  EXPECT_EQ(man["conta_ref"], "x");
  EXPECT_FALSE(data::lendo_esquema("EURUSD", "Broker", root.path()));
  EXPECT_FALSE(data::pedir_esquema("EURUSD", "Broker", root.path()));  // scheme stored: nothing to start
}

// A writer that changes the manifest while the minute history is being read keeps its change: the
// scheme is merged into a fresh read under the manifest lock. If that writer stored a scheme itself,
// its record is kept and nothing is written.
TEST(EsquemaDasPastas, ConcurrentWriterKeepsItsChanges) {
  for (const bool other_stores_scheme : {false, true}) {
    SCOPED_TRACE(other_stores_scheme);
    TempDir root;
    const fs::path d = asset(root, Json{{"symbol", "EURUSD"}}, true);
    Json result;
    {
      std::unique_lock lock(data::manifest_lock());
      std::thread t([&] { result = data::garantir_esquema("EURUSD", "Broker", root.path()); });
      // Let the worker take its first read and start on the minute history; it then waits here.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Json changed = {{"symbol", "EURUSD"}, {"conta_ref", "new#1"}};
      if (other_stores_scheme) changed["fuso"] = Json{{"esquema", "desconhecido"}, {"corte", Json::array({1, 1, 1, 1, 1, 1, 1, 1})}};
      data::write_manifest(d, changed);
      lock.unlock();
      t.join();
    }
    const Json on_disk = data::read_manifest(d);
    EXPECT_EQ(on_disk["conta_ref"], "new#1");
    EXPECT_EQ(result, on_disk);
    EXPECT_EQ(on_disk["fuso"]["esquema"], other_stores_scheme ? "desconhecido" : "ny_close");
  }
}
