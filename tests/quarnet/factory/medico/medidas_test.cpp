#include "quarnet/factory/medico/medidas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"
#include "support/testing.hpp"

namespace md = quarnet::factory::medico;
namespace data = quarnet::factory::data;
namespace fs = std::filesystem;
namespace py = quarnet::py;

namespace {

constexpr int64_t MIN = py::kNsPerMinute;

double ou_nan(const py::Json& v) { return v.is_null() ? std::nan("") : v.get<double>(); }

void conferir_perto(double a, double b, const char* o_que) {
  EXPECT_NEAR(a, b, std::abs(b) * 1e-12) << o_que;
}

// Minute bars from `inicio`, one a minute, `n` of them, each 1 wide around a rising close.
data::Ohlcv minutos(int64_t inicio, int n, bool com_spread = true) {
  data::Ohlcv o;
  o.time.emplace();
  if (com_spread) o.spread.emplace();
  for (int i = 0; i < n; ++i) {
    const double c = 100.0 + i * 0.01;
    o.open.push_back(c);
    o.high.push_back(c + 0.5);
    o.low.push_back(c - 0.5);
    o.close.push_back(c);
    o.volume.push_back(1);
    if (com_spread) o.spread->push_back(10 + i % 3);
    o.time->push_back(inicio + i * MIN);
  }
  return o;
}

int64_t quando(const char* texto) { return *py::parse_iso(texto); }

}  // namespace

TEST(MedidasDoMercado, MatchThePandasReference) {
  const auto casos = py::loads(quarnet::testing::read_text(quarnet::testing::fixture("medico/medidas_do_mercado.json")));
  for (const auto& c : casos) {
    SCOPED_TRACE(c["name"].get<std::string>());
    data::Ohlcv o;
    o.time.emplace();
    if (c.contains("spread")) o.spread.emplace();
    for (std::size_t i = 0; i < c["time"].size(); ++i) {
      o.high.push_back(ou_nan(c["high"][i]));
      o.low.push_back(ou_nan(c["low"][i]));
      o.close.push_back(ou_nan(c["close"][i]));
      o.open.push_back(1.0);
      o.volume.push_back(1.0);
      if (o.spread) o.spread->push_back(ou_nan(c["spread"][i]));
      o.time->push_back(*py::parse_iso(c["time"][i].get<std::string>()));
    }
    const auto& e = c["esperado"];
    const auto tfs = md::medir_do_ohlcv(o, c["tick"].get<double>());
    ASSERT_EQ(tfs.size(), e["tfs"].size());
    std::size_t k = 0;
    for (const auto& [label, v] : e["tfs"].items()) {
      SCOPED_TRACE(label);
      const auto& t = tfs[k++];
      EXPECT_EQ(t.tf, label);
      EXPECT_EQ(t.barras, v["barras"].get<int64_t>());
      conferir_perto(t.barras_mes, v["barras_mes"].get<double>(), "barras_mes");
      conferir_perto(t.atr_pts, v["atr_pts"].get<double>(), "atr_pts");
      conferir_perto(t.spread_pts, v["spread_pts"].get<double>(), "spread_pts");
    }
    const auto amp = md::amplitude_por_hora(o);
    ASSERT_EQ(amp.size(), e["amp_por_hora"].size());
    for (const auto& [h, v] : e["amp_por_hora"].items()) {
      ASSERT_TRUE(amp.count(std::stoi(h))) << h;
      conferir_perto(amp.at(std::stoi(h)), v.get<double>(), "amp_por_hora");
    }
  }
}

TEST(MedidasDoMercado, BinCountsDaysAndEmptyWindows) {
  struct Case {
    const char* nome;
    data::Ohlcv o;
    std::vector<std::pair<std::string, int64_t>> barras;
  };
  const Case cases[] = {
      // 20 bins of M15 are enough, 19 are not.
      {"300 minutes", minutos(quando("2024-05-02T10:00:00"), 300), {{"M5", 60}, {"M15", 20}}},
      {"285 minutes", minutos(quando("2024-05-02T10:00:00"), 285), {{"M5", 57}}},
      {"none", minutos(0, 0), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    const auto tfs = md::medir_do_ohlcv(c.o, 0.01);
    std::vector<std::pair<std::string, int64_t>> vistos;
    for (const auto& t : tfs) vistos.emplace_back(t.tf, t.barras);
    EXPECT_EQ(vistos, c.barras);
  }
  // Less than a day counts one day; 45 days and 23 hours count 45.
  auto o = minutos(quando("2024-05-02T10:00:00"), 300);
  EXPECT_DOUBLE_EQ(md::medir_do_ohlcv(o, 0.01).front().barras_mes, 60 * 30.44);
  o.time->back() = quando("2024-06-17T09:00:00");  // 45 days, 23 hours after the first bar
  EXPECT_DOUBLE_EQ(md::medir_do_ohlcv(o, 0.01).front().barras_mes, 61 / (45 / 30.44));
  // Without spreads every timeframe's spread is 0; the ATR of 20 bins is the median of 6 means.
  const auto sem = md::medir_do_ohlcv(minutos(quando("2024-05-02T10:00:00"), 300, false), 0.01);
  for (const auto& t : sem) EXPECT_EQ(t.spread_pts, 0.0) << t.tf;
  EXPECT_TRUE(md::amplitude_por_hora(minutos(0, 0)).empty());
}

namespace {

// A temporary data folder as the process's one, with assets installed in it.
class Medir : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* antes = std::getenv("QUARNET_DATA");
    if (antes) anterior = antes;
    setenv("QUARNET_DATA", raiz.path().c_str(), 1);
  }
  void TearDown() override {
    if (anterior) {
      setenv("QUARNET_DATA", anterior->c_str(), 1);
    } else {
      unsetenv("QUARNET_DATA");
    }
  }
  fs::path instalar(const std::string& symbol, const std::string& broker, const py::Json& spec, int n = 300) {
    const auto d = data::asset_dir(symbol, broker, raiz.path());
    fs::create_directories(d);
    data::write_ohlcv(minutos(quando("2024-05-02T10:00:00"), n), d / "M1.csv");
    if (!spec.is_null()) data::write_manifest(d, py::Json{{"spec", spec}});
    return d / "M1.csv";
  }
  quarnet::testing::TempDir raiz;
  std::optional<std::string> anterior;
};

using Par = std::pair<std::string, std::string>;

}  // namespace

TEST_F(Medir, CachesPerWindowAndFileVersion) {
  const auto m1 = instalar("XAUUSD", "CorretoraA", py::Json{{"spec_source", "mt5"}, {"tick_size", 0.01}, {"extra", "x"},
                                                            {"point_value", 7.0}});
  const auto a = md::medir("XAUUSD", "CorretoraA", "M15", "", "");
  const auto b = md::medir("XAUUSD", "CorretoraA", "H1", "", "");
  EXPECT_EQ(a.tf, "M15");
  EXPECT_EQ(b.tf, "H1");
  ASSERT_EQ(a.tfs.size(), 2u);  // M5 and M15 only; the requested H1 has too few bars
  EXPECT_EQ(a.tfs[1].tf, "M15");
  EXPECT_EQ(a.spec["extra"], "x");  // the manifest's members under the installed contract's
  EXPECT_EQ(a.spec["point_value"], 7.0);
  EXPECT_EQ(a.spec["swap_mode"], "pontos");
  EXPECT_EQ(md::_m1_em_memoria(), (std::vector<Par>{{"XAUUSD", "CorretoraA"}}));

  // A narrower window measures again from the parsed file.
  const auto c = md::medir("XAUUSD", "CorretoraA", "M15", "2024-05-03", "");
  EXPECT_TRUE(c.tfs.empty());
  EXPECT_TRUE(c.amp_por_hora.empty());

  // Three assets in turn keep the last two parsed; a new file version replaces the older one.
  instalar("EURUSD", "CorretoraA", py::Json());
  instalar("GBPUSD", "CorretoraA", py::Json());
  md::medir("EURUSD", "CorretoraA");
  md::medir("GBPUSD", "CorretoraA");
  EXPECT_EQ(md::_m1_em_memoria(), (std::vector<Par>{{"EURUSD", "CorretoraA"}, {"GBPUSD", "CorretoraA"}}));
  fs::last_write_time(m1, fs::last_write_time(m1) + std::chrono::seconds(5));
  md::medir("XAUUSD", "CorretoraA");
  EXPECT_EQ(md::_m1_em_memoria(), (std::vector<Par>{{"GBPUSD", "CorretoraA"}, {"XAUUSD", "CorretoraA"}}));
}

TEST_F(Medir, RefusalsLeaveTheParsedFilesAlone) {
  instalar("USDCHF", "CorretoraB", py::Json{{"spec_source", "mt5"}, {"tick_size", 0}});
  const auto antes = md::_m1_em_memoria();
  try {
    md::medir("USDCHF", "CorretoraB");
    FAIL() << "a contract without a tick size";
  } catch (const quarnet::i18n::ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.sem_spec");
    EXPECT_EQ(e.valores()["ativo"], "USDCHF");
  }
  EXPECT_EQ(md::_m1_em_memoria(), antes);
  try {
    md::medir("NADA", "CorretoraB");
    FAIL() << "no minute file";
  } catch (const quarnet::i18n::ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.ativo_sem_dados");
  }
  // A symbol or broker holding "../" or NUL stays inside the data folder and finds nothing there.
  for (const std::string& nome : {std::string("../../etc"), std::string("EUR\0USD", 7)}) {
    SCOPED_TRACE(nome);
    EXPECT_THROW(md::medir(nome, "../x"), quarnet::i18n::ErroDeTela);
    EXPECT_EQ(data::asset_dir(nome, "../x", raiz.path()).parent_path(), raiz.path());
  }
  // The lock is free again after every refusal.
  instalar("USDJPY", "CorretoraB", py::Json());
  EXPECT_EQ(md::medir("USDJPY", "CorretoraB").tfs.size(), 2u);
}

// An imported file of hourly bars has no minute bars to measure: its own bars are measured, on the
// timeframes they can make, and the shorter ones are left out rather than refused.
TEST_F(Medir, HourlyImportIsMeasuredFromItsOwnBars) {
  const auto d = data::asset_dir("EURUSD", "importado", raiz.path());
  fs::create_directories(d);
  data::Ohlcv horas = minutos(quando("2024-05-02T00:00:00"), 300);
  for (std::size_t i = 0; i < horas.size(); ++i) (*horas.time)[i] = quando("2024-05-02T00:00:00") + int64_t(i) * 60 * MIN;
  data::write_ohlcv(horas, d / "M1.csv");
  data::write_manifest(d, py::Json{{"spec", {{"tick_size", 0.00001}}}, {"base_tf", "H1"}});
  const auto m = md::medir("EURUSD", "importado", "H1");
  ASSERT_EQ(m.tfs.size(), 1u);
  EXPECT_EQ(m.tfs[0].tf, "H1");
  EXPECT_EQ(m.tfs[0].barras, 300);
  conferir_perto(m.tfs[0].atr_pts, 1.0 / 0.00001, "ATR of bars one unit wide");
}
