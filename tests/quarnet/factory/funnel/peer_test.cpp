/*
 * Checks how a peer asset's bars are loaded from the asset store and remembered per timeframe.
 * Each test writes one-minute bars into a temporary data folder and then asks carregar_vizinho or
 * vizinho_no_tf for a timeframe. Two kinds of failure are kept apart: a malformed asset id throws
 * a screen error with a key, while an absent asset, an unknown timeframe or a folder outside the
 * data folder gives a null peer.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/logging.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/i18n/frases.hpp"
#include "funnel_support.hpp"
#include "support/testing.hpp"

namespace fn = quarnet::factory::funnel;
namespace data = quarnet::factory::data;
namespace fs = std::filesystem;
using quarnet::testing::funnel::DataFolder;

namespace {

// Writes n one-minute bars as the M1 file of an asset. The first opens at a UTC midnight, so 240
// minutes fill exactly four hourly buckets and the counts below are plain divisions.
void install_minutes(const fs::path& root, const std::string& symbol, const std::string& broker, std::size_t n) {
  data::Ohlcv o;
  o.time.emplace();
  for (std::size_t i = 0; i < n; ++i) {
    o.open.push_back(1.0);
    o.high.push_back(1.1);
    o.low.push_back(0.9);
    o.close.push_back(1.0 + static_cast<double>(i) * 1e-4);
    o.volume.push_back(1.0);
    o.time->push_back(1'704'067'200'000'000'000LL + static_cast<int64_t>(i) * 60'000'000'000LL);
  }
  const auto d = data::asset_dir(symbol, broker, root);
  // The asset's folder has to exist before the file is written into it.
  fs::create_directories(d);
  data::write_ohlcv(o, d / "M1.csv");
}

// Gives the key of the screen error that the load throws. The last return stands for a call that
// did not throw, whether it found a peer or not, so a null peer needs a check of its own.
std::string refusal(const std::string& id, const std::string& dir = "") {
  try {
    fn::carregar_vizinho(id, "H1", dir);
  } catch (const quarnet::i18n::ErroDeTela& e) {
    return e.chave();
  }
  return "";
}

}  // namespace

TEST(FunnelPeer, LoadsFromTheAssetStoreOrGivesNothing) {
  DataFolder folder;
  install_minutes(folder.path(), "GBPUSD", "Broker", 240);
  const auto h1 = fn::carregar_vizinho("GBPUSD__Broker", "h1");
  ASSERT_TRUE(h1);
  // 240 / 60 = 4 bars are accepted: a peer has no minimum of 200 bars, unlike the series of the
  // multi_tf stage.
  EXPECT_EQ(h1->size(), 4u);
  EXPECT_EQ(fn::carregar_vizinho("", "H1"), nullptr);
  EXPECT_EQ(fn::carregar_vizinho("NOPE__Broker", "H1"), nullptr);
  EXPECT_EQ(fn::carregar_vizinho("GBPUSD__Broker", "M7"), nullptr);
  // Naming the data folder itself is allowed, and M1 comes back as stored.
  const auto m1 = fn::carregar_vizinho("GBPUSD__Broker", "M1", folder.path().string());
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->size(), 240u);
  // An id without the two underscores is a symbol alone, with an empty broker.
  install_minutes(folder.path(), "EURJPY", "", 120);
  const auto bare = fn::carregar_vizinho("EURJPY", "h1");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->size(), 2u);
}

TEST(FunnelPeer, RefusesIdsAndFoldersThatLeaveTheDataFolder) {
  DataFolder folder;
  EXPECT_EQ(refusal("../../etc__x"), "erro.ativo_invalido");
  EXPECT_EQ(refusal("EURUSD__a/b"), "erro.ativo_invalido");
  // A backslash counts as a path separator too, whatever the platform.
  EXPECT_EQ(refusal("EURUSD__..\\x"), "erro.ativo_invalido");
  // A folder inside the data folder passes the check even though it was not created; the asset is
  // simply absent.
  EXPECT_EQ(refusal("EURUSD__B", (folder.path() / "sub").string()), "");
}

// A folder outside the data folder gives the absent peer of every other failure, even when the
// folder holds the asset, and says so in the log.
TEST(FunnelPeer, FolderOutsideTheDataFolderGivesNoPeerAndIsLogged) {
  DataFolder folder;
  quarnet::testing::TempDir outside;
  install_minutes(outside.path(), "GBPUSD", "Broker", 240);
  // Collects the log messages so that the text of the refusal can be compared.
  struct Capture : quarnet::platform::log::Handler {
    std::vector<std::string> lines;
    void emit(const quarnet::platform::log::Record& r) override { lines.push_back(r.message()); }
  };
  auto capture = std::make_shared<Capture>();
  auto& logger = quarnet::platform::log::get_logger("quarnet.funnel");
  logger.add_handler(capture);
  // The second path begins with the data folder but resolves to its parent, so comparing the start
  // of the text would not be enough to refuse it.
  for (const std::string dir : {outside.path().string(), (folder.path() / "..").string(), std::string("/etc")}) {
    SCOPED_TRACE(dir);
    // Cleared each round, so the last line found belongs to this folder.
    capture->lines.clear();
    EXPECT_EQ(refusal("GBPUSD__Broker", dir), "");
    EXPECT_EQ(fn::carregar_vizinho("GBPUSD__Broker", "H1", dir), nullptr);
    ASSERT_FALSE(capture->lines.empty());
    EXPECT_EQ(capture->lines.back(), "peer GBPUSD__Broker refused: the folder " + dir + " lies outside the data folder");
  }
  // The logger is shared by name and outlives the test, so the handler is taken off again.
  logger.remove_handler(capture);
}

TEST(FunnelPeer, PeerPerTimeframeIsLoadedOnce) {
  DataFolder folder;
  install_minutes(folder.path(), "GBPUSD", "Broker", 240);
  fn::FunnelConfig cfg;
  cfg.peer_symbol = "GBPUSD__Broker";
  cfg.xm_timeframe = "H1";
  // An empty series is enough, because the next check compares pointers and not bars.
  cfg.peer_ohlcv = std::make_shared<data::Ohlcv>();
  EXPECT_EQ(fn::vizinho_no_tf(cfg, "h1"), cfg.peer_ohlcv);  // the configuration's own timeframe
  const auto m5 = fn::vizinho_no_tf(cfg, "m5");
  ASSERT_TRUE(m5);
  EXPECT_EQ(m5->size(), 48u);
  // With the files gone the same pointer can come only from memory, and asking for M5 after m5
  // shows that case does not matter.
  fs::remove_all(folder.path() / "GBPUSD__Broker");
  EXPECT_EQ(fn::vizinho_no_tf(cfg, "M5"), m5);  // remembered
  EXPECT_EQ(fn::vizinho_no_tf(cfg, "M15"), nullptr);
  install_minutes(folder.path(), "GBPUSD", "Broker", 240);
  EXPECT_EQ(fn::vizinho_no_tf(cfg, "M15"), nullptr);  // a failed load is not tried again
}
