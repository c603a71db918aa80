// The feed comparison and the terminal-asset operations.
//   bench_accounts --benchmark_filter=...
// Pure parts: `medir` on 30 days of minute bars a side (beside one sort of the same column, its
// reference), the pause pattern of 21 days (beside one pass over the times) and the destinations of
// 2,000 symbols over 200 assets (beside the asset listing alone).
// On the simulated terminal with 12 years of minute bars: activation, an update of one day, a link
// and a backfill of 11 years in front of one, each beside the download alone (barras_m1 of the same
// span) and the CSV reader and writer on the same minute file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/terminal/simulador.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/ativacao.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/mt5.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/time.hpp"

namespace fs = std::filesystem;
namespace term = quarnet::platform::terminal;
namespace py = quarnet::py;
using namespace quarnet::factory::data;
using py::Json;

namespace {

// Times in the pure benchmarks are nanoseconds since the epoch, so MIN is one minute in that unit.
// The terminal half further down counts in seconds instead; the two must not be mixed.
constexpr py::TimeNs MIN = 60'000'000'000;

// 30 days of minute bars (43,200 rows) of a walk, and an account's copy 2 ticks up with noise.
std::pair<Ohlcv, Ohlcv> par(uint64_t semente) {
  std::mt19937_64 rng(semente);
  std::normal_distribution<double> passo(0, 2e-5), ruido(0, 0.6);
  Ohlcv a, b;
  // time and spread are optional columns: they must be created here before the loop can push
  // through them.
  a.time.emplace();
  b.time.emplace();
  a.spread.emplace();
  b.spread.emplace();
  double p = 1.1;
  // Both sides share these times, so every row of one has its partner in the other. The seed moves
  // the start by 0 to 6 minutes: seed 3 starts 3 minutes later, and seeds 1 and 8 start together.
  const py::TimeNs t0 = 1717200000LL * 1'000'000'000 + static_cast<py::TimeNs>(semente % 7) * MIN;
  for (int i = 0; i < 30 * 1440; ++i) {
    p += passo(rng);
    a.time->push_back(t0 + i * MIN);
    b.time->push_back(t0 + i * MIN);
    a.close.push_back(p);
    // The noise is rounded to whole ticks before scaling, so the distance between the sides stays
    // a whole number of ticks: a draw of 0.8 rounds to 1 and gives 3 ticks, one of -0.3 rounds to
    // 0 and gives 2.
    b.close.push_back(p + 2e-5 + std::round(ruido(rng)) * 1e-5);
    a.spread->push_back(10 + static_cast<double>(rng() % 4));
    b.spread->push_back(8 + static_cast<double>(rng() % 4));
  }
  // Every bar is flat, with open, high and low equal to the close. All columns must end up as long
  // as close, hence the volume sized from it.
  for (Ohlcv* s : {&a, &b}) {
    s->open = s->high = s->low = s->close;
    s->volume.assign(s->close.size(), 1.0);
  }
  return {std::move(a), std::move(b)};
}

// Builds eight pairs, from seeds 1 to 8, on the first call and hands out the same ones afterwards,
// so both benchmarks below work on identical series.
const std::vector<std::pair<Ohlcv, Ohlcv>>& pares() {
  static const auto v = [] {
    std::vector<std::pair<Ohlcv, Ohlcv>> r;
    for (uint64_t s = 1; s <= 8; ++s) r.push_back(par(s));
    return r;
  }();
  return v;
}

void BM_medir_30_dias(benchmark::State& st) {
  std::size_t i = 0;
  for (auto _ : st) {
    // The index wraps round the eight pairs, so consecutive calls get different data: calls 0 and
    // 8 both take the first pair.
    const auto& [a, b] = pares()[i++ % pares().size()];
    // The last argument is the same 1e-5 that par uses as its tick; change them together.
    benchmark::DoNotOptimize(medir(a, b, 1e-5));
  }
  st.counters["linhas"] = static_cast<double>(pares()[0].first.size());
}
BENCHMARK(BM_medir_30_dias)->Unit(benchmark::kMillisecond);

void BM_referencia_ordenar_uma_coluna(benchmark::State& st) {
  std::size_t i = 0;
  for (auto _ : st) {
    // The sort works in place, so it gets a copy; sorting the shared column would leave every
    // later user of pares() with ordered prices. The copy is part of the measured time.
    std::vector<double> c = pares()[i++ % pares().size()].first.close;
    std::sort(c.begin(), c.end());
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_referencia_ordenar_uma_coluna)->Unit(benchmark::kMillisecond);

// 21 days of weekday minute times with a daily pause of an hour.
std::vector<py::TimeNs> tempos_21_dias(uint64_t semente) {
  std::vector<py::TimeNs> t;
  // The start is a whole number of days, hence midnight, and seeds 0 to 4 begin on five
  // consecutive weekdays, Monday to Friday.
  const py::TimeNs t0 = (19800LL + static_cast<int64_t>(semente % 5)) * 1440 * MIN;
  for (int i = 0; i < 21 * 1440; ++i) {
    const py::TimeNs x = t0 + i * MIN;
    // Minute of the day, 0 to 1439. Minutes 1320 to 1379 are left out, so the bar after 21:59 is
    // 23:00, a step of 61 minutes.
    const int64_t m = py::mod(x / MIN, int64_t{1440});
    if (py::weekday(x) >= 5 || (m >= 22 * 60 && m < 23 * 60)) continue;
    t.push_back(x);
  }
  return t;
}

void BM_padrao_de_pausas_21_dias(benchmark::State& st) {
  std::vector<std::vector<py::TimeNs>> v;
  // The five series are ready before the loop starts, so only the pattern search is measured.
  for (uint64_t s = 0; s < 5; ++s) v.push_back(tempos_21_dias(s));
  std::size_t i = 0;
  for (auto _ : st) benchmark::DoNotOptimize(padrao_de_pausas(v[i++ % v.size()]));
  // Any 21 consecutive days hold 15 weekdays of 1,380 kept minutes, so the count is 20,700 for
  // every seed.
  st.counters["barras"] = static_cast<double>(v[0].size());
}
BENCHMARK(BM_padrao_de_pausas_21_dias)->Unit(benchmark::kMicrosecond);

void BM_referencia_uma_passada(benchmark::State& st) {
  const auto t = tempos_21_dias(0);
  for (auto _ : st) {
    int64_t n = 0;
    // Adds one for each step of 15 minutes or more. Seed 0 starts on a Monday and gives 17: 15
    // daily pauses and the two weekends between its three weeks. Starting at 1 keeps t[i - 1] in
    // range.
    for (std::size_t i = 1; i < t.size(); ++i) n += (t[i] - t[i - 1]) / MIN >= 15;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_referencia_uma_passada)->Unit(benchmark::kMicrosecond);

// 200 terminal assets of one broker and 2,000 terminal symbols.
const fs::path& pasta_de_ativos() {
  // Runs once per process and clears the folder first, because assets left by an earlier run would
  // add to the 200. The destinations and their reference read this same folder.
  static const fs::path r = [] {
    const fs::path p = fs::temp_directory_path() / "quarnet_bench_accounts_destinos";
    fs::remove_all(p);
    for (int i = 0; i < 200; ++i) {
      const std::string sym = "S" + std::to_string(1000 + i) + "USD";
      const fs::path d = asset_dir(sym, "Acme", p);
      fs::create_directories(d);
      // conta_ref must name a key of contas, and that account's simbolo repeats mt5_symbol.
      write_manifest(d, Json{{"source", "mt5"},
                             {"symbol", sym},
                             {"broker", "Acme"},
                             {"mt5_symbol", sym + ".m"},
                             {"conta_ref", "Acme-Demo#1"},
                             {"contas", {{"Acme-Demo#1", {{"simbolo", sym + ".m"}}}}}});
    }
    return p;
  }();
  return r;
}

void BM_destinos_2000_simbolos(benchmark::State& st) {
  Json simbolos = Json::array();
  // Odd numbers carry the broker's .m suffix and even ones do not. Only the first 200 belong to
  // stored assets, 100 in each spelling; the other 1,800, from S1200USD on, have no asset.
  for (int i = 0; i < 2000; ++i) simbolos.push_back("S" + std::to_string(1000 + i) + "USD" + (i % 2 ? ".m" : ""));
  // Server and login together match the Acme-Demo#1 reference stored in the manifests.
  const Json conta{{"corretora", "Acme"}, {"servidor", "Acme-Demo"}, {"login", 1}};
  (void)pasta_de_ativos();
  for (auto _ : st) benchmark::DoNotOptimize(destinos_de_ativacao(simbolos, conta, pasta_de_ativos()));
}
BENCHMARK(BM_destinos_2000_simbolos)->Unit(benchmark::kMillisecond);

void BM_referencia_listagem(benchmark::State& st) {
  (void)pasta_de_ativos();
  for (auto _ : st) benchmark::DoNotOptimize(list_assets(pasta_de_ativos()));
}
BENCHMARK(BM_referencia_listagem)->Unit(benchmark::kMillisecond);

// ---- On the simulated terminal, 12 years ---------------------------------------------------------

constexpr int64_t kFim = 1767225600;  // 2026-01-01 00:00 UTC
constexpr int64_t kDia = 86400;

// Two terminals on disk with one symbol each, plus the data folder the assets are written to. The
// constructor also points the process's environment at this folder, so code that depends on those
// variables must run after the first sim() call.
struct Simulador {
  fs::path raiz = fs::temp_directory_path() / "quarnet_bench_accounts_terminal";
  fs::path a, b;
  std::vector<term::Barra> historia;
  Simulador() {
    fs::remove_all(raiz);
    term::escrever_simulador(raiz, Json{{"versao", "5.0.4424"}});
    const auto terminal = [&](const std::string& nome, const std::string& servidor, int login) {
      // The server clock given here, 7200 seconds ahead, has to agree with the fixo_s of every
      // generated history, or the bar times would not fit the terminal that serves them.
      return term::escrever_terminal(raiz, nome,
                                     Json{{"name", nome},
                                          {"build", 4424},
                                          {"pid", 70 + login},
                                          {"conta", Json{{"company", "Acme Markets Ltd"},
                                                         {"server", servidor},
                                                         {"trade_mode", 0},
                                                         {"login", login},
                                                         {"currency", "USD"}}},
                                          {"relogio_do_servidor", 7200},
                                          {"market_watch", Json::array({"EURUSD"})},
                                          {"falhas", Json::object()}});
    };
    a = terminal("Bench A", "Acme-Demo", 1);
    b = terminal("Bench B", "Acme-Live", 2);
    // 4380 days are 12 times 365, so the span is three leap days short of twelve calendar years.
    historia = term::passeio(term::Passeio{}, kFim - 4380 * kDia, kFim, term::RelogioDoServidor{.fixo_s = 7200});
    const Json spec{{"name", "EURUSD"}, {"digits", 5}, {"point", 1e-5}, {"trade_tick_size", 1e-5},
                    {"trade_tick_value", 1.0}, {"path", "Forex\\EURUSD"}};
    term::escrever_simbolo(a, "EURUSD", spec, historia);
    // B's history is derived from A's, with the bid two points higher and the spread two points
    // lower, so the link benchmark compares related series.
    term::escrever_simbolo(b, "EURUSD", spec, term::derivar(historia, {.bid = 2e-5, .spread = -2}));
    ::setenv(term::VARIAVEL_DO_SIMULADOR, raiz.c_str(), 1);
    ::setenv("QUARNET_DATA", (raiz / "dados").c_str(), 1);
    ::setenv("QUARNET_SETTINGS", (raiz / "cfg" / "settings.json").c_str(), 1);
    fs::create_directories(raiz / "dados");
  }
  fs::path dados() const { return raiz / "dados"; }
  // Replaces A's bars and leaves B alone. esquecer_simulador comes after the write, so that what
  // follows starts from the new files.
  void historico_de_a(const std::vector<term::Barra>& v) const {
    // The symbol is written whole again, so this specification must stay equal to the one in the
    // constructor.
    term::escrever_simbolo(a, "EURUSD",
                           Json{{"name", "EURUSD"}, {"digits", 5}, {"point", 1e-5}, {"trade_tick_size", 1e-5},
                                {"trade_tick_value", 1.0}, {"path", "Forex\\EURUSD"}},
                           v);
    term::esquecer_simulador();
  }
};
Simulador& sim() {
  static Simulador s;
  return s;
}
// The terminals report the company as Acme Markets Ltd, but the asset is looked up as Acme
// Markets. activate_mt5 is given no broker, so this path relies on it filing the asset under the
// shorter name.
fs::path m1_do_ativo() { return m1_path(asset_dir("EURUSD", "Acme Markets", sim().dados())); }

void BM_download_12_anos(benchmark::State& st) {
  for (auto _ : st) {
    // A new session is opened in each iteration, so connecting and closing count along with the
    // transfer.
    mt5::Sessao s(sim().a.string());
    benchmark::DoNotOptimize(mt5::barras_m1(s.mt5(), "EURUSD"));
  }
  st.counters["barras"] = static_cast<double>(sim().historia.size());
}
BENCHMARK(BM_download_12_anos)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ativacao_12_anos(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    // Without the removal the second iteration would meet an existing asset instead of a first
    // activation. Writing the full history back undoes whatever another benchmark left in terminal
    // A.
    fs::remove_all(asset_dir("EURUSD", "Acme Markets", sim().dados()));
    sim().historico_de_a(sim().historia);
    st.ResumeTiming();
    // The asset stays after the last iteration, and the CSV, link and update benchmarks work on
    // it; registration order runs this one before them.
    benchmark::DoNotOptimize(
        activate_mt5("EURUSD", quarnet::platform::system_clock(), sim().a.string(), sim().dados()));
  }
}
BENCHMARK(BM_ativacao_12_anos)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_leitor_csv_12_anos(benchmark::State& st) {
  // The series is a temporary that lives until the end of the full expression, so the pointer is
  // still valid inside DoNotOptimize.
  for (auto _ : st) benchmark::DoNotOptimize(read_ohlcv(m1_do_ativo()).close.data());
}
BENCHMARK(BM_leitor_csv_12_anos)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_escritor_csv_12_anos(benchmark::State& st) {
  // Read once outside the loop, so only writing is timed. The copy goes beside the asset's folder,
  // not into it, and is removed at the end.
  const Ohlcv s = read_ohlcv(m1_do_ativo());
  const fs::path out = sim().raiz / "copia.csv";
  for (auto _ : st) write_ohlcv(s, out);
  fs::remove(out);
}
BENCHMARK(BM_escritor_csv_12_anos)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ligacao(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    Json man = read_manifest(asset_dir("EURUSD", "Acme Markets", sim().dados()));
    // Acme-Live#2 is terminal B's server and login. Dropping that link with the clock stopped
    // makes each iteration link the account anew.
    man["contas"].erase("Acme-Live#2");
    write_manifest(asset_dir("EURUSD", "Acme Markets", sim().dados()), man);
    st.ResumeTiming();
    benchmark::DoNotOptimize(ligar_conta_mt5("EURUSD", "Acme Markets", quarnet::platform::system_clock(),
                                             sim().dados(), sim().b.string()));
  }
}
BENCHMARK(BM_ligacao)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_atualizacao_de_um_dia(benchmark::State& st) {
  int64_t dia = 0;
  for (auto _ : st) {
    st.PauseTiming();
    // The end moves one day per iteration while start, parameters and clock stay those of the
    // constructor: the first update sees kFim plus one day, the second plus two. A fixed end would
    // leave the second with nothing to fetch.
    ++dia;
    const auto mais = term::passeio(term::Passeio{}, kFim - 4380 * kDia, kFim + dia * kDia,
                                    term::RelogioDoServidor{.fixo_s = 7200});
    sim().historico_de_a(mais);
    st.ResumeTiming();
    benchmark::DoNotOptimize(update_mt5("EURUSD", "Acme Markets", quarnet::platform::system_clock(),
                                        sim().dados(), sim().a.string()));
  }
}
BENCHMARK(BM_atualizacao_de_um_dia)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_backfill_11_anos(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    // An asset holding the last year only; the terminal has the whole twelve.
    const auto& h = sim().historia;
    // Bar times follow the server clock, so the UTC cut is moved by the same 7200 seconds. What
    // lies before it is 4380 - 365 = 4015 days, eleven times 365.
    const int64_t corte = (kFim - 365 * kDia) + 7200;
    std::vector<term::Barra> ultimo;
    for (const auto& x : h)
      if (x.time >= corte) ultimo.push_back(x);
    fs::remove_all(asset_dir("EURUSD", "Acme Markets", sim().dados()));
    // The order matters: the asset is activated while the terminal holds only the last year, and
    // the long history returns afterwards. With the full history in place first, activation would
    // already fetch it all and leave nothing to backfill.
    sim().historico_de_a(ultimo);
    activate_mt5("EURUSD", quarnet::platform::system_clock(), sim().a.string(), sim().dados());
    sim().historico_de_a(h);
    st.ResumeTiming();
    benchmark::DoNotOptimize(
        backfill_mt5("EURUSD", "Acme Markets", quarnet::platform::system_clock(), sim().dados()));
  }
}
// One iteration, since each needs a fresh activation and two rewrites of the terminal's history.
BENCHMARK(BM_backfill_11_anos)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
