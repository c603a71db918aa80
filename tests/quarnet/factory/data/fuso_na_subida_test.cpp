// The start-up measurement of the open terminals, on the simulated terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/logging.hpp"
#include "platform/terminal/terminal.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/esquema.hpp"
#include "quarnet/factory/data/mt5.hpp"
#include "quarnet/factory/data/mt5_diagnostico.hpp"
#include "quarnet/py/time.hpp"
#include "support/simulador.hpp"
#include "support/test_clock.hpp"
#include "support/testing.hpp"

namespace data = quarnet::factory::data;
namespace mt5 = quarnet::factory::data::mt5;
namespace term = quarnet::platform::terminal;
namespace fs = std::filesystem;
using quarnet::py::Json;

namespace {

// Every record that reaches the error log while it is attached.
class Registros : public quarnet::platform::log::Handler {
 public:
  void emit(const quarnet::platform::log::Record& r) override {
    std::lock_guard g(mu_);
    linhas_.push_back(r.message());
  }
  std::vector<std::string> linhas() {
    std::lock_guard g(mu_);
    return linhas_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> linhas_;
};

// A data folder of its own for the test, and a measuring clock that runs from the instant the
// simulator's clock starts on.
class FusoNaSubida : public ::testing::Test {
 protected:
  static constexpr double kQuarta = 1718193600;  // 2024-06-12 12:00 UTC, a Wednesday
  FusoNaSubida() : sim_(Json{{"relogio", kQuarta}}) {
    if (const char* v = std::getenv("QUARNET_DATA")) antes_ = v;
    ::setenv("QUARNET_DATA", (dir_.path() / "dados").c_str(), 1);
    data::esquecer_lembrados();
    quarnet::factory::data::mt5_diagnostico::esquecer();
  }
  ~FusoNaSubida() override {
    quarnet::factory::data::mt5_diagnostico::esquecer();
    if (antes_) ::setenv("QUARNET_DATA", antes_->c_str(), 1);
    else ::unsetenv("QUARNET_DATA");
  }
  fs::path root() const { return dir_.path() / "dados"; }
  // An asset whose manifest links an account on `servidor`.
  void ativo(const std::string& simbolo, const std::string& servidor) {
    const fs::path d = data::asset_dir(simbolo, "Acme", root());
    fs::create_directories(d);
    data::write_manifest(d, Json{{"symbol", simbolo},
                                 {"fuso", {{"corte", Json::array({-1, -1, -1, -1, -1, -1, -1, -1})}}},
                                 {"contas", {{servidor + "#1", {{"servidor", servidor}, {"login", 1}}}}}});
  }
  int sessoes() {
    int n = 0;
    for (const auto& c : term::chamadas()) n += c.rfind("initialize", 0) == 0;
    return n;
  }

  quarnet::testing::TempDir dir_;
  quarnet::testing::SimuladorTemporario sim_;
  const quarnet::testing::ShiftedClock relogio_{kQuarta};
  mt5::Tentativas tentativas_;
  std::optional<std::string> antes_;
};

}  // namespace

TEST_F(FusoNaSubida, NoTerminalsNoSessions) {
  ativo("EURUSD", "AcmeMarkets-Demo");
  EXPECT_EQ(data::medir_fuso_dos_terminais_abertos(quarnet::platform::system_clock(), tentativas_, root()),
            Json::array());  // none running
  sim_.terminal("A", Json{{"relogio_do_servidor", "ny_close"}});
  EXPECT_EQ(data::medir_fuso_dos_terminais_abertos(quarnet::platform::system_clock(), tentativas_, root(),
                                                   std::vector<std::string>{}),
            Json::array());
  EXPECT_EQ(sessoes(), 0);
}

// Every running terminal gets a session, in list order; only the known servers are measured (names
// compared in canonical form), and a terminal that cannot be opened gives null without stopping
// the visits.
TEST_F(FusoNaSubida, EveryTerminalIsVisitedAndKnownServersMeasured) {
  const std::string a = sim_.terminal("A", Json{{"relogio_do_servidor", "ny_close"}}).string();
  const std::string b = sim_.terminal("B", Json{{"conta", {{"company", "Other Ltd"}, {"server", "Other-Live"},
                                                           {"login", 7}, {"trade_mode", 2}}}}).string();
  const std::string c = sim_.terminal("C", Json{{"falhas", {{"initialize", "falso"}}}}).string();
  const std::string d = sim_.terminal("D", Json{{"relogio_do_servidor", 10800}}).string();

  // No asset lists an account: every terminal still gets a session; nothing is measured.
  Json r = data::medir_fuso_dos_terminais_abertos(relogio_, tentativas_, root(), std::vector<std::string>{a, b, c, d}, {});
  const auto par = [](const std::string& p, const Json& v) { return Json::array({p, v}); };
  EXPECT_EQ(r, Json::array({par(a, nullptr), par(b, nullptr), par(c, nullptr), par(d, nullptr)}));
  EXPECT_EQ(sessoes(), 4);

  ativo("EURUSD", "  ACMEMARKETS-demo ");
  r = data::medir_fuso_dos_terminais_abertos(relogio_, tentativas_, root(), std::vector<std::string>{a, b, c, d}, {});
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], par(a, 10800));
  EXPECT_EQ(r[1], par(b, nullptr));
  EXPECT_EQ(r[2], par(c, nullptr));
  EXPECT_EQ(r[3][0], d);  // same server: handed to the measurement, which has measured it already
  EXPECT_EQ(data::fusos_conhecidos(root())["acmemarkets-demo"]["fuso_s"], 10800);

  // Without a list: the running terminals, in the order the link gives them.
  std::vector<std::string> esperados;
  for (const auto& p : mt5::terminais_abertos()) esperados.push_back(p);
  const Json todos = data::medir_fuso_dos_terminais_abertos(relogio_, tentativas_, root(), std::nullopt, {});
  ASSERT_EQ(todos.size(), esperados.size());
  for (std::size_t i = 0; i < esperados.size(); ++i) EXPECT_EQ(todos[i][0], esperados[i]);
}

// The start-up run measures the running terminals with no line in the log, even for a terminal
// that fails; a stop set before the run visits no terminal.
TEST_F(FusoNaSubida, StartUpRunLeavesNoLogLineAndStops) {
  ativo("EURUSD", "AcmeMarkets-Demo");
  sim_.terminal("A", Json{{"relogio_do_servidor", "ny_close"}});
  sim_.terminal("Quebrado", Json{{"falhas", {{"initialize", "erro"}}}});
  std::stop_source parado;
  parado.request_stop();
  data::fuso_na_subida(quarnet::platform::system_clock(), tentativas_, root(), parado.get_token());
  EXPECT_EQ(sessoes(), 0);

  auto& erros = quarnet::platform::log::get_logger("quarnet.erros");
  const auto log = std::make_shared<Registros>();
  erros.add_handler(log);
  data::fuso_na_subida(relogio_, tentativas_, root(), {});
  EXPECT_EQ(sessoes(), 2);
  EXPECT_TRUE(log->linhas().empty()) << log->linhas().front();
  EXPECT_EQ(data::fusos_conhecidos(root())["acmemarkets-demo"]["fuso_s"], 10800);
  // Outside the start-up run the same failure is logged.
  data::medir_fuso_dos_terminais_abertos(relogio_, tentativas_, root(), std::nullopt, {});
  erros.remove_handler(log);
  EXPECT_FALSE(log->linhas().empty());

  // A stop that comes while the first terminal waits for its session ends the visits after it.
  std::stop_source entre;
  Json r;
  {
    std::unique_lock sessao(mt5::trava());
    std::atomic<pid_t> id{0};
    std::thread t([&] {
      id = quarnet::testing::id_da_thread();
      r = data::medir_fuso_dos_terminais_abertos(relogio_, tentativas_, root(), std::nullopt, entre.get_token());
    });
    while (id == 0) std::this_thread::yield();
    EXPECT_TRUE(quarnet::testing::bloqueada(id));  // the first terminal waits for its session
    entre.request_stop();
    sessao.unlock();
    t.join();
  }
  EXPECT_EQ(r.size(), 1u);
}

// The owned thread runs the cures first and is joined when reset.
TEST_F(FusoNaSubida, OwnedThreadCuresAndIsJoined) {
  const fs::path d = data::asset_dir("GBPUSD", "Acme", root());
  fs::create_directories(d);
  data::write_manifest(d, Json{{"symbol", "GBPUSD"}});
  data::Ohlcv o;
  o.time.emplace();
  for (int i = 0; i < 3; ++i) {
    o.open.push_back(1), o.high.push_back(1), o.low.push_back(1), o.close.push_back(1), o.volume.push_back(1);
    o.time->push_back(i * quarnet::py::kNsPerMinute);
  }
  data::write_ohlcv(o, d / "M1.csv");
  std::jthread t = data::iniciar_fuso_na_subida(relogio_, tentativas_, root());
  quarnet::testing::ate_que([&] { return data::tem_esquema(data::read_manifest(d)); });
  t = std::jthread();
  EXPECT_TRUE(data::tem_esquema(data::read_manifest(d)));
}
