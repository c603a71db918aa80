// The watcher's passes and thread, with the settings, the reading and the listener set replaced by
// recorders.
#include "quarnet/remoto/vigia.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quarnet/remoto/log_remoto.hpp"

namespace quarnet::remoto::vigia {
namespace {

using py::Json;

class Vigia : public ::testing::Test {
 protected:
  void SetUp() override {
    ganchos() = Ganchos{
        [this] {
          std::unique_lock<std::mutex> g(m_);
          ++configs;
          if (config_falha) throw std::runtime_error("config");
          const Json c = configs_seguintes.empty() ? config_ : configs_seguintes.front();
          if (!configs_seguintes.empty()) configs_seguintes.erase(configs_seguintes.begin());
          return c;
        },
        [this] {
          std::unique_lock<std::mutex> g(m_);
          ++leituras;
          cv_.notify_all();
          cv_.wait(g, [this] { return !segurar_leitura; });
          if (durante_leitura) durante_leitura();
          return leitura;
        },
        [this](const porta::Fabrica&, const std::vector<std::string>& ips, int p,
               const std::function<bool()>& ainda) {
          std::lock_guard<std::mutex> g(m_);
          chamadas.push_back("abrir " + juntar(ips) + " " + std::to_string(p));
          ainda_vale = ainda;
          cv_.notify_all();
        },
        [this](const std::function<bool()>& ainda) {
          std::lock_guard<std::mutex> g(m_);
          if (fechar_falha) throw std::runtime_error("fechar");
          chamadas.push_back("fechar");
          ainda_fecha = ainda;
        },
    };
    // A good pass leaves no failure behind from an earlier test.
    config_ = ligado(8770);
    conferir_uma_vez(nada_);
    tirar();
    leituras = configs = 0;
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> g(m_);
      segurar_leitura = false;
    }
    cv_.notify_all();
    parar();
    // Any watcher thread still in its pass ends before the recorders go.
    EXPECT_TRUE(test_esperar_vigias(0, 60));
    ganchos() = Ganchos{};
  }
  static Json ligado(int p, bool l = true) { return Json{{"ligado", l}, {"porta", p}}; }
  static std::string juntar(const std::vector<std::string>& v) {
    std::string r = "[";
    for (const auto& s : v) r += (r.size() > 1 ? "," : "") + s;
    return r + "]";
  }
  std::vector<std::string> tirar() {
    std::lock_guard<std::mutex> g(m_);
    return std::exchange(chamadas, {});
  }
  void soltar_leitura() {
    {
      std::lock_guard<std::mutex> g(m_);
      segurar_leitura = false;
    }
    cv_.notify_all();
  }
  // Waits until `n` readings have begun.
  bool esperar_leituras(int n) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::seconds(60), [&] { return leituras >= n; });  // a guard only
  }

  std::mutex m_;
  std::condition_variable cv_;
  Json config_;
  std::vector<Json> configs_seguintes;  // answers before config_
  bool config_falha = false, fechar_falha = false, segurar_leitura = false;
  std::function<void()> durante_leitura;
  std::pair<std::vector<rede::Interface>, bool> leitura{{{"eth0", "192.168.1.20", "Private", true}}, true};
  int configs = 0, leituras = 0;
  std::vector<std::string> chamadas;
  std::function<bool()> ainda_vale, ainda_fecha;
  porta::Fabrica nada_;
};

TEST_F(Vigia, OffOrWithoutAPortClosesWithoutReading) {
  for (const Json& c : {ligado(0), ligado(8770, false), Json::object()}) {
    SCOPED_TRACE(c.dump());
    config_ = c;
    leituras = 0;
    conferir_uma_vez(nada_);
    EXPECT_EQ(tirar(), std::vector<std::string>{"fechar"});
    EXPECT_EQ(leituras, 0);
    EXPECT_EQ(falhas(), 0);
    // The close asks the settings again under the listener set's lock: access switched on since
    // the pass read them keeps the listeners its switch-on opened.
    ASSERT_TRUE(ainda_fecha);
    EXPECT_TRUE(ainda_fecha());
    config_ = ligado(8770);
    EXPECT_FALSE(ainda_fecha());
  }
}

TEST_F(Vigia, AGoodReadingOpensItsAddressesInOrder) {
  leitura = {{{"eth0", "192.168.1.20", "Private", true}, {"wlan0", "10.0.0.5", "Private", false}}, true};
  conferir_uma_vez(nada_);
  EXPECT_EQ(tirar(), std::vector<std::string>{"abrir [192.168.1.20,10.0.0.5] 8770"});
  // The callback handed to the listener set follows the switch.
  ASSERT_TRUE(ainda_vale);
  EXPECT_TRUE(ainda_vale());
  config_ = ligado(8770, false);
  EXPECT_FALSE(ainda_vale());
  // A stop that comes while the listeners open says no as well.
  config_ = ligado(8770);
  auto parado = std::make_shared<Evento>();
  conferir_uma_vez(nada_, parado);
  tirar();
  EXPECT_TRUE(ainda_vale());
  parado->set();
  EXPECT_FALSE(ainda_vale());

  leitura = {{}, true};
  conferir_uma_vez(nada_);
  EXPECT_EQ(tirar(), std::vector<std::string>{"abrir [] 8770"});
  EXPECT_EQ(falhas(), 0);
}

TEST_F(Vigia, SwitchedOffOrStoppedDuringTheReading) {
  configs_seguintes = {ligado(8770), ligado(8770, false)};
  conferir_uma_vez(nada_);
  EXPECT_EQ(tirar(), std::vector<std::string>{"fechar"});
  ASSERT_TRUE(ainda_fecha);
  EXPECT_FALSE(ainda_fecha());  // on again by now

  // Two failures, then a stop during the reading: nothing is touched, nothing counted.
  leitura = {{}, false};
  conferir_uma_vez(nada_);
  conferir_uma_vez(nada_);
  EXPECT_EQ(falhas(), 2);
  auto parado = std::make_shared<Evento>();
  durante_leitura = [parado] { parado->set(); };
  conferir_uma_vez(nada_, parado);
  EXPECT_TRUE(tirar().empty());
  EXPECT_EQ(falhas(), 2);
}

TEST_F(Vigia, FromTheThirdFailedReadingEveryPassCloses) {
  leitura = {{}, false};
  const std::vector<std::vector<std::string>> esperado = {{}, {}, {"fechar"}, {"fechar"}};
  for (std::size_t i = 0; i < esperado.size(); ++i) {
    SCOPED_TRACE("failed pass " + std::to_string(i + 1));
    ainda_fecha = nullptr;
    conferir_uma_vez(nada_);
    EXPECT_EQ(tirar(), esperado[i]);
    EXPECT_EQ(falhas(), static_cast<int>(i + 1));
    EXPECT_FALSE(ainda_fecha) << "failed readings close whatever the switch says";
  }
  leitura = {{{"eth0", "192.168.1.20", "Private", true}}, true};
  conferir_uma_vez(nada_);
  EXPECT_EQ(tirar(), std::vector<std::string>{"abrir [192.168.1.20] 8770"});
  EXPECT_EQ(falhas(), 0);
}

TEST_F(Vigia, ErrorsEndThePassAndAreLoggedByKind) {
  leitura = {{}, false};
  conferir_uma_vez(nada_);
  teste::LogRemoto log;
  config_falha = true;
  conferir_uma_vez(nada_);
  EXPECT_TRUE(tirar().empty());
  EXPECT_EQ(falhas(), 1);
  EXPECT_EQ(log.tirar(), std::vector<std::string>{"DEBUG remoto: vigia falhou (runtime_error)"});

  config_falha = false;
  fechar_falha = true;
  parar();
  EXPECT_EQ(log.tirar(), std::vector<std::string>{"DEBUG remoto: fechar a porta falhou (runtime_error)"});
}

TEST_F(Vigia, OneWatcherPassesAtOnceAndStopsWithoutAnotherPass) {
  iniciar(nada_, false);
  ASSERT_TRUE(esperar_leituras(1));  // the first pass comes at once
  iniciar(nada_, false);                    // a watcher runs: no second one
  EXPECT_EQ(test_vigias(), 1);
  {
    std::unique_lock<std::mutex> g(m_);
    ASSERT_TRUE(cv_.wait_for(g, std::chrono::seconds(60), [&] { return !chamadas.empty(); }));
  }
  EXPECT_EQ(leituras, 1);
  EXPECT_EQ(tirar(), std::vector<std::string>{"abrir [192.168.1.20] 8770"});
  const auto t0 = std::chrono::steady_clock::now();
  parar();  // ends the minute's wait
  // The watcher ends long before its next pass would have come.
  ASSERT_TRUE(test_esperar_vigias(0, INTERVALO_S / 2));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::duration<double>(INTERVALO_S / 2));
  EXPECT_EQ(leituras, 1);
  EXPECT_EQ(tirar(), std::vector<std::string>{"fechar"});
}

TEST_F(Vigia, ARestartDuringAReadingStartsANewWatcherAndTheOldOneLeavesTheListeners) {
  segurar_leitura = true;
  iniciar(nada_, false);
  ASSERT_TRUE(esperar_leituras(1));
  parar();
  EXPECT_EQ(tirar(), std::vector<std::string>{"fechar"});
  iniciar(nada_, false);  // the first is still reading: a second starts at once
  ASSERT_TRUE(esperar_leituras(2));
  soltar_leitura();
  // The old watcher ends its pass; the new one opens its listeners and waits for its next pass.
  ASSERT_TRUE(test_esperar_vigias(1, 60));
  {
    std::unique_lock<std::mutex> g(m_);
    ASSERT_TRUE(cv_.wait_for(g, std::chrono::seconds(60), [&] { return !chamadas.empty(); }));
  }
  // Only the new watcher opened listeners.
  EXPECT_EQ(tirar(), std::vector<std::string>{"abrir [192.168.1.20] 8770"});
}

}  // namespace
}  // namespace quarnet::remoto::vigia
