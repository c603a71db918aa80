#include "quarnet/factory/data/esquema.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/files.hpp"
#include "platform/logging.hpp"

#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/i18n/frases.hpp"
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
      std::atomic<pid_t> id{0};
      std::thread t([&] {
        id = quarnet::testing::id_da_thread();
        result = data::garantir_esquema("EURUSD", "Broker", root.path());
      });
      // The worker takes its first read and deduces from the minute history; it then waits here.
      while (id == 0) std::this_thread::yield();
      EXPECT_TRUE(quarnet::testing::bloqueada(id));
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

namespace {

// An asset folder named after `symbol` at the broker "Broker".
fs::path folder(const TempDir& root, const std::string& symbol, const Json& man, bool with_m1) {
  const fs::path d = data::asset_dir(symbol, "Broker", root.path());
  fs::create_directories(d);
  data::write_manifest(d, man);
  if (with_m1) data::write_ohlcv(ny_minutes(), d / "M1.csv");
  return d;
}

std::vector<std::string> names(const std::vector<fs::path>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.filename().string());
  return out;
}

}  // namespace

TEST(EsquemaDasPastas, FoldersThatNeedACure) {
  TempDir root;
  const Json oito = Json::array({-1, -1, -1, -1, -1, -1, -1, -1});
  folder(root, "BBB", Json{{"symbol", "BBB"}}, true);
  folder(root, "AAA", Json{{"fuso", {{"corte", Json::array({1, 2, 3, 4, 5, 6, 7, 8, 9})}}}}, true);
  folder(root, "CCC", Json{{"fuso", {{"esquema", "desconhecido"}, {"corte", oito}}}}, true);  // has one
  folder(root, "DDD", Json{{"symbol", "DDD"}}, false);                                         // no M1.csv
  folder(root, "EEE", Json::array(), true);                                                    // not an object
  quarnet::testing::write_text(root / "FILE__Broker", "x");
  fs::create_directories(root / ("GGG__Broker" + std::string(data::LIXEIRA) + "1"));
  fs::create_directories(root / ".HHH__Broker");
  fs::create_directories(root / "plain");
  EXPECT_EQ(names(data::pastas_de_ativo(root.path())),
            (std::vector<std::string>{"AAA__Broker", "BBB__Broker", "CCC__Broker", "DDD__Broker", "EEE__Broker"}));
  EXPECT_EQ(names(data::pastas_sem_esquema(root.path())), (std::vector<std::string>{"AAA__Broker", "BBB__Broker"}));

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(data::curar_esquemas(root.path(), stopped.get_token()), Json::array());
  EXPECT_EQ(data::curar_esquemas(root.path()), (Json{"AAA__Broker", "BBB__Broker"}));
  EXPECT_EQ(data::read_manifest(data::asset_dir("AAA", "Broker", root.path()))["fuso"]["corte"].size(), 8u);
  EXPECT_TRUE(data::pastas_sem_esquema(root.path()).empty());
}

namespace {
// Origin, text and exception message of every record a logger receives while it lives.
class CapturedLog : public quarnet::platform::log::Handler {
 public:
  explicit CapturedLog(const char* logger) : logger_(quarnet::platform::log::get_logger(logger)) {}
  void emit(const quarnet::platform::log::Record& r) override {
    std::lock_guard g(mu_);
    text_ += r.origem.value_or("") + " | " + r.message() + " | " + (r.exc_info ? r.exc_info->message : "");
    text_ += "\n";
  }
  std::string text() {
    std::lock_guard g(mu_);
    return text_;
  }
  quarnet::platform::log::Logger& logger_;

 private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace

// A folder whose manifest cannot be written is logged and the run goes on with the next folder.
TEST(EsquemaDasPastas, AFailedWriteDoesNotEndTheRun) {
  TempDir root;
  const fs::path a = folder(root, "AAA", Json{{"symbol", "AAA"}}, true);
  folder(root, "BBB", Json{{"symbol", "BBB"}}, true);
  // The first write fails as a full disk does; later ones go through.
  int writes = 0;
  const quarnet::platform::WriteFn fail_first_write = [&writes](int fd, const void* data,
                                                                std::size_t n) -> ssize_t {
    if (writes++ == 0) {
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, n);
  };
  Json cured;
  const auto log = std::make_shared<CapturedLog>("quarnet.data");
  log->logger_.add_handler(log);
  cured = data::curar_esquemas(root.path(), {}, fail_first_write);
  log->logger_.remove_handler(log);
  EXPECT_EQ(cured, Json{"BBB__Broker"});
  EXPECT_EQ(data::read_manifest(a), (Json{{"symbol", "AAA"}}));
  EXPECT_NE(log->text().find("AAA__Broker"), std::string::npos) << log->text();
}

// A folder is never cured by two threads at once: a second run passes over it while the first holds
// it; a stop that comes while a cure waits for the manifest lock leaves the manifest as it was and
// ends the run.
TEST(EsquemaDasPastas, OneCureAtATimeAndAStopMidCure) {
  TempDir root;
  const fs::path a = folder(root, "AAA", Json{{"symbol", "AAA"}}, true);
  const fs::path b = folder(root, "BBB", Json{{"symbol", "BBB"}}, true);
  std::stop_source stop;
  Json first;
  {
    std::unique_lock lock(data::manifest_lock());
    std::atomic<pid_t> id1{0};
    std::thread t([&] {
      id1 = quarnet::testing::id_da_thread();
      first = data::curar_esquemas(root.path(), stop.get_token());
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!data::lendo_esquema("AAA", "Broker", root.path()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(data::lendo_esquema("AAA", "Broker", root.path()));
    // The second run does not wait for AAA: it cures BBB alone, which needs the lock too.
    Json second;
    std::atomic<pid_t> id2{0};
    std::thread t2([&] {
      id2 = quarnet::testing::id_da_thread();
      second = data::curar_esquemas(root.path());
    });
    while (id2 == 0) std::this_thread::yield();
    // Both deduce, then wait for the lock.
    EXPECT_TRUE(quarnet::testing::bloqueada(id1));
    EXPECT_TRUE(quarnet::testing::bloqueada(id2));
    stop.request_stop();
    lock.unlock();
    t.join();
    t2.join();
    EXPECT_EQ(second, Json{"BBB__Broker"});
  }
  EXPECT_EQ(first, Json::array());
  EXPECT_EQ(data::read_manifest(a), (Json{{"symbol", "AAA"}}));
  EXPECT_TRUE(data::tem_esquema(data::read_manifest(b)));
  EXPECT_FALSE(data::lendo_esquema("AAA", "Broker", root.path()));
}

// A failure of background time-zone work ends that work without reaching the thread, and the error
// log says what ended it; a screen error (meant for a user who is not there) is not a fault.
TEST(EsquemaDasPastas, BackgroundFailureGoesToTheErrorLog) {
  struct Caso {
    const char* nome;
    std::function<void()> corpo;
    const char* esperado;  // "" when nothing is written
  };
  const Caso casos[] = {
      {"fault", [] { throw std::runtime_error("manifest gone"); },
       "fuso em segundo plano | runtime_error | manifest gone"},
      {"screen error", [] { throw quarnet::i18n::ErroDeTela("erro.mt5", Json::object(), 409); }, ""},
      {"no failure", [] {}, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto log = std::make_shared<CapturedLog>("quarnet.erros");
    log->logger_.add_handler(log);
    EXPECT_NO_THROW(data::em_segundo_plano(c.corpo));
    log->logger_.remove_handler(log);
    if (*c.esperado)
      EXPECT_NE(log->text().find(c.esperado), std::string::npos) << log->text();
    else
      EXPECT_EQ(log->text(), "");
  }
}
