// The simulated terminal behind the terminal layer: loading, connecting, windows of bars, the
// failure switches and the Windows probes that answer from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/terminal/simulador.hpp"
#include "platform/terminal/terminal.hpp"
#include "support/simulador.hpp"

namespace quarnet::platform::terminal {
namespace {
namespace fs = std::filesystem;
using testing::SimuladorTemporario;

constexpr int64_t kFim = 1718323200;  // 2024-06-14 00:00 UTC, a Friday

// Without the variable, loading throws, while the probes report absence through empty results and
// never throw here.
TEST(TerminalLayer, WithoutTheSimulatorLoadingNamesTheLibraryAndProbesFindNothing) {
  ::unsetenv(VARIAVEL_DO_SIMULADOR);
  try {
    carregar();
    FAIL() << "loaded without a terminal";
  } catch (const ErroDeCarga& e) {
    EXPECT_EQ(e.componente(), "MetaTrader5");
  }
  EXPECT_TRUE(processos_dos_terminais().empty());
  EXPECT_FALSE(build_do_arquivo("/bin/sh"));
  EXPECT_FALSE(processo_proprio_elevado());
  EXPECT_FALSE(token_do_processo(1));
}

TEST(TerminalLayer, ALoadFailureOfTheSimulatorNamesTheMissingComponent) {
  SimuladorTemporario sim(Json{{"falha_de_carga", "numpy"}});
  try {
    carregar();
    FAIL();
  } catch (const ErroDeCarga& e) {
    EXPECT_EQ(e.componente(), "numpy");
  }
}

TEST(TerminalLayer, InitializeFindsTheTerminalByPathInAnySpellingAndRefusesAnUnknownOneWithMinus4) {
  SimuladorTemporario sim(Json{{"versao", "5.0.4424"}});
  const fs::path exe = sim.terminal("Acme MT5");
  auto mt5 = carregar();
  EXPECT_EQ(mt5->versao(), "5.0.4424");
  // The failed call comes first because last_error is then read for the reason it left behind.
  EXPECT_FALSE(mt5->initialize((sim.pasta() / "Program Files/Nada/terminal64.exe").string()));
  EXPECT_EQ(mt5->last_error(), Json::array({-4, "Terminal: Not found"}));
  // Differs from the real path in three ways: a doubled slash, upper-case letters in the folder
  // name and a "." step. The path reported after connecting must still be the original spelling.
  std::string outro = (sim.pasta() / "Program Files//ACME MT5/./terminal64.exe").string();
  ASSERT_TRUE(mt5->initialize(outro));
  EXPECT_EQ(mt5->terminal_info()["path"], exe.parent_path().string());
  EXPECT_EQ(mt5->account_info()["company"], "Acme Markets Ltd");
  mt5->shutdown();
  EXPECT_TRUE(mt5->account_info().is_null()) << "no call answers after shutdown";
  ASSERT_TRUE(mt5->initialize(std::nullopt)) << "no path: the running terminal";
  mt5->shutdown();
}

TEST(TerminalLayer, RangeWindowsIncludeBothEndsAndOtherTimeframesAggregateM1) {
  SimuladorTemporario sim;
  const fs::path exe = sim.terminal("Acme MT5");
  const auto barras = ler_historico(exe.parent_path() / "simbolos/EURUSD/m1.bin");
  // Bars 100, 160 and 500 are indexed below, so a short history has to stop the test here.
  ASSERT_GT(barras.size(), 1000u);
  auto mt5 = carregar();
  ASSERT_TRUE(mt5->initialize(exe.string()));
  // The ends are picked by index, so the expected count does not depend on gaps in time: 160 - 100
  // + 1 = 61 bars when both ends are included.
  const int64_t a = barras[100].time, b = barras[160].time;
  const auto m1 = mt5->copy_rates_range("EURUSD", TIMEFRAME_M1, a, b);
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->size(), 61u);
  EXPECT_EQ(m1->time.front(), a);
  EXPECT_EQ(m1->time.back(), b);
  EXPECT_TRUE(m1->spread && m1->tick_volume);

  // One H1 bar: open of its first minute, close of its last, extremes and summed ticks.
  const int64_t hora = (barras[500].time / 3600) * 3600;
  // With both ends included, a window that starts and ends on the same hour holds exactly the bar
  // opening there.
  const auto h1 = mt5->copy_rates_range("EURUSD", TIMEFRAME_H1, hora, hora);
  ASSERT_TRUE(h1);
  ASSERT_EQ(h1->size(), 1u);
  double hi = -1e9, lo = 1e9, open = 0, close = 0;
  int64_t ticks = 0;
  bool primeiro = true;
  for (const auto& x : barras) {
    // The hour is half-open: a minute bar at hora + 3540 still counts, one at hora + 3600 belongs
    // to the next H1 bar.
    if (x.time < hora || x.time >= hora + 3600) continue;
    if (primeiro) open = x.open;
    primeiro = false;
    close = x.close;
    hi = std::max(hi, x.high);
    lo = std::min(lo, x.low);
    ticks += x.tick_volume;
  }
  // Exact equality is intended, since aggregation picks existing prices and does no arithmetic on
  // them.
  EXPECT_EQ(h1->open[0], open);
  EXPECT_EQ(h1->close[0], close);
  EXPECT_EQ(h1->high[0], hi);
  EXPECT_EQ(h1->low[0], lo);
  EXPECT_EQ((*h1->tick_volume)[0], ticks);

  // Position 0 is the newest bar and the count reaches back from it, yet the result is in
  // ascending time. Rounding down to 300 seconds gives the open of the last M5 bar: a final minute
  // of 12:07 falls in the 12:05 bar.
  const auto ultimos = mt5->copy_rates_from_pos("EURUSD", TIMEFRAME_M5, 0, 3);
  ASSERT_TRUE(ultimos);
  ASSERT_EQ(ultimos->size(), 3u);
  EXPECT_EQ(ultimos->time.back(), (barras.back().time / 300) * 300);
  EXPECT_LT(ultimos->time.front(), ultimos->time.back());
  // A window long before the history gives a present but empty result, unlike the missing result
  // that marks a failed call.
  const auto longe = mt5->copy_rates_range("EURUSD", TIMEFRAME_M1, 0, 1000);
  ASSERT_TRUE(longe);
  EXPECT_TRUE(longe->empty());
  mt5->shutdown();
}

TEST(TerminalLayer, EachFailureSwitchChangesOneAnswer) {
  struct Caso {
    const char* nome;
    Json falhas;
  };
  const Caso casos[] = {
      {"initialize falso", Json{{"initialize", "falso"}, {"last_error", -10003}}},
      {"initialize erro", Json{{"initialize", "erro"}, {"mensagem", "boom"}}},
      {"terminal_info", Json{{"terminal_info", true}}},
      {"shutdown", Json{{"shutdown", true}}},
      {"recusados", Json{{"simbolos_recusados", Json::array({"EURUSD"})}}},
      {"janelas", Json{{"janelas_vazias", true}}},
  };
  // Each case gets its own simulator, so one switch cannot leak into the next case.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    SimuladorTemporario sim;
    const fs::path exe = sim.terminal("T", Json{{"falhas", c.falhas}});
    auto mt5 = carregar();
    const std::string n = c.nome;
    if (n == "initialize falso") {
      EXPECT_FALSE(mt5->initialize(exe.string()));
      // This switch sets a bare number, so the answer is compared with a number and not with a
      // code and text pair.
      EXPECT_EQ(mt5->last_error(), -10003);
      continue;
    }
    if (n == "initialize erro") {
      EXPECT_THROW(mt5->initialize(exe.string()), ErroDoTerminal);
      continue;
    }
    ASSERT_TRUE(mt5->initialize(exe.string()));
    // Comparing each outcome with the case name checks both sides: the named switch changes its
    // answer, and under the other cases that answer stays normal.
    EXPECT_EQ(mt5->terminal_info().is_null(), n == "terminal_info");
    EXPECT_EQ(mt5->symbol_select("EURUSD", true), n != "recusados");
    EXPECT_EQ(!mt5->copy_rates_range("EURUSD", TIMEFRAME_M1, kFim - 86400, kFim), n == "janelas");
    if (n == "shutdown") EXPECT_THROW(mt5->shutdown(), ErroDoTerminal);
    else mt5->shutdown();
  }
}

TEST(TerminalLayer, ProbesAnswerFromTheSimulatedTerminals) {
  SimuladorTemporario sim(Json{{"elevacao", Json{{"factory", true}, {"sessao", 3}}}});
  const fs::path a = sim.terminal("A", Json{{"pid", 11}, {"build", 4424}, {"elevado", true}, {"sessao", 3}});
  // A null pid means the terminal is installed but not running, so it is missing from the process
  // list, and build 0 reads as no build.
  sim.terminal("B", Json{{"pid", nullptr}, {"build", 0}});
  const auto procs = processos_dos_terminais();
  ASSERT_EQ(procs.size(), 1u);
  EXPECT_EQ(procs[0].pid, 11u);
  EXPECT_EQ(procs[0].caminho, a.string());
  EXPECT_EQ(build_do_arquivo(a.string()), 4424);
  EXPECT_FALSE(build_do_arquivo((sim.pasta() / "Program Files/B/terminal64.exe").string())) << "build 0";
  // The answers about this process come from the simulator's own "elevacao" entry, those about pid
  // 11 from terminal A.
  EXPECT_EQ(processo_proprio_elevado(), true);
  EXPECT_EQ(token_do_processo(11)->elevado, true);
  EXPECT_EQ(sessao_do_processo(pid_proprio()), 3u);
  EXPECT_EQ(pasta_do_sistema("ProgramFiles"), (sim.pasta() / "Program Files").string());
}

TEST(TerminalLayer, GeneratorWalksSkipWeekendAndPauseAndDerivedFeedsShift) {
  const RelogioDoServidor ny{.ny_close = true};
  Passeio p;
  // 2024-06-07 (Friday) to 2024-06-11: a summer week end.
  const auto b = passeio(p, 1717718400, 1718064000, ny);
  ASSERT_FALSE(b.empty());
  for (const auto& x : b) {
    // Bars carry server time, but the offset is looked up by UTC. Taking off 3 hours, the summer
    // offset, gives the instant to ask about.
    const int64_t utc = x.time - ny.fuso(x.time - 3 * 3600);
    // Minute of the server day, 0 to 1439. The pause wraps past midnight, from 23:55 up to but not
    // including 00:05, hence the "or" in the check.
    const int min = static_cast<int>((x.time % 86400) / 60);
    EXPECT_FALSE(min >= 23 * 60 + 55 || min < 5) << "pause at server minute " << min;
    // The bounds are Friday 21:00 and Sunday 21:00 UTC, which is 17:00 in New York in summer.
    EXPECT_FALSE(utc >= 1717794000 && utc < 1717966800) << "weekend bar at " << utc;
    EXPECT_LE(x.low, std::min(x.open, x.close));
    EXPECT_GE(x.high, std::max(x.open, x.close));
  }
  EXPECT_EQ(passeio(p, 1717718400, 1718064000, ny).back().close, b.back().close) << "same seed, same walk";
  // The gap bounds carry the same 60 seconds as the clock shift. One end is left out, so ten bars
  // go; with both ends included it would be eleven.
  Derivacao d{.bid = 0.5, .spread = 3, .ticks = 2.0, .relogio_s = 60, .lacunas = {{b[10].time + 60, b[20].time + 60}}};
  const auto c = derivar(b, d);
  EXPECT_EQ(c.size(), b.size() - 10);
  EXPECT_EQ(c[0].time, b[0].time + 60);
  EXPECT_DOUBLE_EQ(c[0].close, b[0].close + 0.5);
  EXPECT_EQ(c[0].spread, b[0].spread + 3);
  EXPECT_EQ(c[0].tick_volume, b[0].tick_volume * 2);
}

TEST(TerminalLayer, SampleHasUtf16OriginFilesAndReadsBack) {
  testing::TempDir dir;
  gerar_amostra(dir.path(), Amostra{.semente = 3, .dias = 3, .fim_utc = kFim});
  int origens = 0;
  for (const auto& d : fs::directory_iterator(dir.path() / "AppData/MetaQuotes/Terminal")) {
    const std::string bytes = testing::read_text(d.path() / "origin.txt");
    // Four bytes are the two-byte mark plus one UTF-16 unit, which the reads below need.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    // In little-endian UTF-16 the second byte of an ASCII character is zero, so this shows the
    // text after the mark really is two bytes wide.
    EXPECT_EQ(bytes[3], '\0');
    ++origens;
  }
  EXPECT_EQ(origens, 2);
  EXPECT_TRUE(fs::exists(dir.path() / "Program Files/Teste MT5/terminal64.exe"));
  // The sample executable is an empty file, so only its path matters.
  EXPECT_EQ(fs::file_size(dir.path() / "Program Files/Acme MT5/terminal64.exe"), 0u);
  // A file that is not a bar history must raise an error, not read as an empty history.
  EXPECT_THROW(ler_historico(dir.path() / "Program Files/Acme MT5/terminal.json"), std::runtime_error);
}

}  // namespace
}  // namespace quarnet::platform::terminal
