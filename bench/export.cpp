// Export context: the mined contract, the mined and current broker time zone and their texts.
// MQL5 source: one typical strategy, a strategy that reads every composite block, the
// export-support check alone, and 1,000 sampled strategies checked and exported.
//   bench_export --benchmark_filter=...
// A data folder of 200 installed assets is generated once in the temporary folder (manifests with a
// terminal contract, two linked accounts and a stored time-zone scheme, plus the server registry and
// the known terminal accounts). "first" figures forget the remembered manifests before every
// iteration (a user's first call); the others measure repeated calls, which re-check every file's
// identity but parse only what changed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/codegen/mql5/render.hpp"
#include "quarnet/factory/generate/sampler.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/factory/codegen/especificacao.hpp"
#include "quarnet/factory/codegen/fuso_da_ea.hpp"
#include "quarnet/factory/codegen/mql5/contexto.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/time.hpp"
#include "bench_data.hpp"
#include "cliente_http.hpp"
#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/indicators/cache.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace cg = quarnet::factory::codegen;
namespace data = quarnet::factory::data;
namespace gn = quarnet::factory::genome;
using quarnet::py::Json;

namespace {

constexpr int kAssets = 200;

std::string symbol(int i) { return "SYM" + std::to_string(i); }

const fs::path& root() {
  static const fs::path r = [] {
    fs::path p = fs::temp_directory_path() / "quarnet_bench_export";
    fs::remove_all(p);
    fs::create_directories(p);
    setenv("QUARNET_DATA", p.c_str(), 1);
    const Json corte = Json::array({0, -1, 0, 0, 60, -1, 60, 60});
    Json fusos = Json::object();
    for (int i = 0; i < kAssets; ++i) {
      const std::string srv = "Broker-Server-" + std::to_string(i % 40);
      const Json man = {
          {"symbol", symbol(i)},
          {"broker", "Broker"},
          {"spec", {{"spec_source", "mt5"}, {"tick_size", 0.01}, {"point_value", 100.0}, {"min_lot", 0.01}, {"lot_step", 0.01}, {"digits", 2}}},
          {"conta_ref", srv + "#1"},
          {"contas",
           {{srv + "#1", {{"servidor", srv}, {"login", 1}, {"moeda", "USD"}, {"empresa", "Broker Ltd"}, {"fuso_s", 10800},
                          {"fuso_medido_em", "2024-07-01T00:00:00+00:00"}, {"fuso_verao_s", 10800}}},
            {"Other-" + std::to_string(i) + "#2",
             {{"servidor", "Other-" + std::to_string(i)}, {"login", 2}, {"moeda", "EUR"},
              {"spec", {{"point_value", 1.0}, {"min_lot", 0.1}}}}}}},
          {"fuso", {{"esquema", i % 3 == 0 ? "desconhecido" : "ny_close"}, {"corte", corte}, {"motivo", ""}}},
          {"history", Json::array()}};
      const fs::path d = data::asset_dir(symbol(i), "Broker", p);
      fs::create_directories(d);
      data::write_manifest(d, man);
      fusos[data::normal(srv)] = {{"servidor", srv}, {"fuso_s", 10800}, {"medido_em", "2024-06-01T00:00:00+00:00"}};
    }
    std::ofstream(p / "_fusos_mt5.json") << quarnet::py::dumps(fusos);
    std::ofstream(p / "_contas_mt5.json") << R"({"c:\\t\\terminal64.exe": {"servidor": "Other-7", "login": 2, "moeda": "EUR"}})";
    return p;
  }();
  return r;
}

Json rc_of(int i, bool with_stamp) {
  Json rc = {{"symbol", symbol(i)}, {"broker", "Broker"}, {"timeframe", "M15"},
             {"exec", {{"tick_size", 0.01}, {"point_value", 100.0}, {"session_start_hour", 8}, {"session_end_hour", 16}}}};
  if (with_stamp) {
    rc["fuso"] = cg::carimbo_de(cg::FusoMinerado{.esquema = "ny_close", .servidor = "Broker-Server-" + std::to_string(i % 40),
                                                 .conta = "Broker-Server-" + std::to_string(i % 40) + "#1"},
                                quarnet::platform::system_clock(), "", "2024-08-01T00:00:00+00:00");
  }
  return rc;
}

gn::GenomePtr genome_of(uint64_t seed) {
  std::mt19937_64 rng(seed);
  static const char* blocks[] = {"RSI", "EMA", "SMA", "ATR", "CCI", "WPR", "MOM", "ROC"};
  static const char* tfs[] = {"", "", "H1", "M30", "D1"};
  gn::NodePtr cond;
  for (int k = 0; k < 6; ++k) {
    auto c = gn::make_compare(gn::make_indicator(blocks[rng() % 8], {14}, "close", 0, "value", tfs[rng() % 5]), "GT",
                              gn::make_num(static_cast<double>(rng() % 100)));
    cond = cond ? gn::make_logic("AND", {cond, c}) : gn::NodePtr(c);
  }
  return gn::make_genome(cond, "both", 2.0, 2.0, 20);
}

void BM_especificacao_minerada(benchmark::State& st) {
  root();
  int i = 0;
  for (auto _ : st) {
    if (st.range(0)) data::esquecer_lembrados();
    benchmark::DoNotOptimize(cg::especificacao_minerada(rc_of(i++ % kAssets, false), root()));
  }
}
BENCHMARK(BM_especificacao_minerada)->ArgName("first")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_fuso_minerado(benchmark::State& st) {
  root();
  int i = 0;
  for (auto _ : st) {
    if (st.range(0)) data::esquecer_lembrados();
    benchmark::DoNotOptimize(cg::fuso_minerado(rc_of(i++ % kAssets, true), root()));
  }
}
BENCHMARK(BM_fuso_minerado)->ArgName("first")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_fuso_da_ea(benchmark::State& st) {
  root();
  int i = 0;
  for (auto _ : st) {
    if (st.range(0)) data::esquecer_lembrados();
    const auto g = genome_of(static_cast<uint64_t>(i));
    benchmark::DoNotOptimize(cg::fuso_da_ea(g.get(), rc_of(i++ % kAssets, true), quarnet::platform::system_clock(), root(), "pt"));
  }
}
BENCHMARK(BM_fuso_da_ea)->ArgName("first")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_textos_do_fuso(benchmark::State& st) {
  const cg::FusoMinerado fm{.esquema = "ny_close", .fuso_s = 10800, .medido_em = "2024-07-01T00:00:00+00:00",
                            .corte = {0, -1, 0, 0, 60, -1, 60, 60}, .servidor = "Srv"};
  const cg::FusoMinerado agora{.fuso_s = 7200, .medido_em = "2024-07-01T00:00:00+00:00", .servidor = "Other"};
  // Genomes drawn beforehand (the texts keep nothing between calls; drawing is not what is timed).
  std::vector<gn::GenomePtr> pool;
  for (uint64_t seed = 1; seed <= 512; ++seed) pool.push_back(genome_of(seed));
  std::size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(cg::textos_do_fuso(2, fm, quarnet::platform::system_clock(), "pt", &agora, nullptr, 2, pool[i++ % pool.size()].get(), "M15"));
  }
}
BENCHMARK(BM_textos_do_fuso)->Unit(benchmark::kMicrosecond);

// Reference: the nine translations the texts above look up, alone (each checks its catalogue file).
void BM_nove_traducoes(benchmark::State& st) {
  const Json fuso = {{"fuso", "UTC+3"}, {"antes", "UTC+2"}, {"agora", "UTC+3"}, {"tf", "M15"}, {"servidor", "Srv"},
                     {"dia", "01"},     {"mes", "07"},      {"ano", "2024"},    {"data", "01/07/2024"}};
  for (auto _ : st) {
    for (const char* k : {"fuso.chip.mudou", "fuso.mudou.2", "fuso.mudou.2.impacto", "fuso.testador.barras", "fuso.v.ny",
                          "fuso.cinza.minerada", "fuso.cinza.servidor", "res.viz.data", "fuso.fonte.medido"})
      benchmark::DoNotOptimize(quarnet::i18n::t(k, fuso, "pt"));
  }
}
BENCHMARK(BM_nove_traducoes)->Unit(benchmark::kMicrosecond);

// 2,000,000 minute times: weekdays with a daily pause at the server's midnight.
const std::vector<quarnet::py::TimeNs>& minutos() {
  static const std::vector<quarnet::py::TimeNs> t = [] {
    std::vector<quarnet::py::TimeNs> v;
    v.reserve(2'000'000);
    int64_t s = quarnet::py::days_from_civil(2019, 1, 1) * 86400;
    while (v.size() < 2'000'000) {
      const int64_t dia = s / 86400;
      const int wd = static_cast<int>((dia + 3) % 7);  // Monday 0
      const int64_t m = (s % 86400) / 60;
      if (wd < 5 && m >= 5) v.push_back(s * quarnet::py::kNsPerSecond);
      s += 60;
    }
    return v;
  }();
  return t;
}

void BM_deduzir_esquema_2M(benchmark::State& st) {
  const auto& t = minutos();
  for (auto _ : st) benchmark::DoNotOptimize(data::deduzir_esquema(t));
}
BENCHMARK(BM_deduzir_esquema_2M)->Unit(benchmark::kMillisecond);

// The export of 1,000 strategies of one asset: the contract, the mined zone (scheme ensured), the
// stamp to store, the assembly's time-zone and volume context, and the expert advisor's source.
void BM_contexto_1000(benchmark::State& st) {
  root();
  uint64_t seed = 0;
  for (auto _ : st) {
    data::esquecer_lembrados();
    for (int k = 0; k < 1000; ++k) {
      const auto g = genome_of(++seed);
      const Json rc = rc_of(7, k % 2 == 0);
      const auto esp = cg::especificacao_minerada(rc, root());
      const auto fm = cg::fuso_minerado(rc, root(), true);
      benchmark::DoNotOptimize(cg::carimbo_a_gravar(fm, rc, quarnet::platform::system_clock()));
      cg::mql5::ExportArgs a;
      a.tick_size = esp.tick_size ? Json(*esp.tick_size) : Json();
      a.point_value = esp.point_value ? Json(*esp.point_value) : Json();
      a.account_currency = esp.moeda;
      a.vol_min_corretora = esp.vol_min ? Json(*esp.vol_min) : Json();
      a.vol_passo_corretora = esp.vol_passo ? Json(*esp.vol_passo) : Json();
      a.fuso_esquema = fm.esquema;
      a.fuso_minerado_s = fm.fuso_s ? Json(*fm.fuso_s) : Json();
      a.fuso_medido_em = fm.medido_em;
      a.fuso_empresa = fm.empresa;
      a.fuso_corte = Json(fm.corte);
      a.fuso_servidores = Json(fm.servidores);
      a.fuso_detalhes = cg::detalhes_de_texto(fm);
      a.origem_symbol = symbol(7);
      a.origem_timeframe = "M15";
      const auto ctx = cg::mql5::contexto_da_exportacao(*g, a);
      benchmark::DoNotOptimize(cg::mql5::montar_mq5(*g, a, ctx));
    }
  }
}
BENCHMARK(BM_contexto_1000)->Unit(benchmark::kMillisecond);

}  // namespace
namespace {
// Reference: the source alone of 1,000 strategies with an empty context (the assembly's share).
void BM_so_fonte_1000(benchmark::State& st) {
  uint64_t seed = 0;
  for (auto _ : st) {
    for (int k = 0; k < 1000; ++k) {
      const auto g = genome_of(++seed);
      cg::mql5::ExportArgs a;
      benchmark::DoNotOptimize(cg::mql5::montar_mq5(*g, a, {}));
    }
  }
}
BENCHMARK(BM_so_fonte_1000)->Unit(benchmark::kMillisecond);
}  // namespace

// ---- MQL5 source ---------------------------------------------------------------------------------

namespace {

using namespace quarnet::factory::genome;
namespace mq = quarnet::factory::codegen::mql5;

// Typical mined strategies: three conditions, one on a higher timeframe, a pending entry; the
// periods vary so that no two exports write the same text.
std::vector<GenomePtr> typical_genomes() {
  std::vector<GenomePtr> out;
  for (int i = 0; i < 64; ++i) {
    auto price = make_indicator("PRICE");
    auto c1 = make_compare(make_indicator("RSI", {10 + i % 9}), "LT", make_num(30.0));
    auto c2 = make_compare(price, "GT", make_indicator("EMA", {20 + i}, "close", 0, "value", "H1"));
    auto c3 = make_compare(make_indicator("BB", {20, 2.0}, "close", 0, "lower"), "CROSS_UP", price);
    auto g = make_genome(make_logic("AND", {c1, c2, c3}), i % 2 ? "both" : "long", 2.0, 1.5, 50);
    out.push_back(with(*g, [&](Genome& x) {
      x.trail_atr = 1.5;
      x.be_buf = 0.2;
      x.entry_order = "stop";
      x.entry_anchor = make_indicator("SWING", {2 + i % 4}, "close", 0, "high");
    }));
  }
  return out;
}

// One strategy reading every composite block once (first output each).
GenomePtr every_composite(int salt) {
  Nodes parts;
  for (auto name : mq::COMPOSITE()) {
    std::string out = "value";
    std::string n(name);
    if (n == "SWING") out = "high";
    else if (n == "AROON") out = "up";
    else if (n == "SUPERTREND") out = "dir";
    else if (n == "HEIKEN") out = "ha_close";
    else if (n == "SESSION" || n == "SESSAO") out = "high";
    else if (n == "FRACTALS") out = "up";
    parts.push_back(make_compare(make_indicator(n, {3 + salt % 5, 8}, "close", 0, out), "GT", make_num(0)));
  }
  return make_genome(make_logic("AND", parts), "both", 1.5, 2.0, 20);
}

mq::ExportArgs args_with_peer() {
  mq::ExportArgs a;
  a.peer_symbol = "US500";
  return a;
}

void BM_ExportTypical(benchmark::State& state) {
  quarnet::i18n::definir_idioma("pt");
  const auto gs = typical_genomes();
  const mq::ExportArgs a;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(mq::montar_mq5(*gs[i++ % gs.size()], a, {}));
}
BENCHMARK(BM_ExportTypical)->Unit(benchmark::kMicrosecond);

void BM_ExportEveryComposite(benchmark::State& state) {
  quarnet::i18n::definir_idioma("pt");
  std::vector<GenomePtr> gs;
  for (int s = 0; s < 8; ++s) gs.push_back(every_composite(s));
  const auto a = args_with_peer();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(mq::montar_mq5(*gs[i++ % gs.size()], a, {}));
}
BENCHMARK(BM_ExportEveryComposite)->Unit(benchmark::kMicrosecond);

void BM_UnsupportedTypical(benchmark::State& state) {
  const auto gs = typical_genomes();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(mq::unsupported(*gs[i++ % gs.size()]));
}
BENCHMARK(BM_UnsupportedTypical)->Unit(benchmark::kMicrosecond);

// 1,000 sampled strategies (a new seed per iteration): the support check of each, then the export
// of every one it accepts.
void BM_Export1000Sampled(benchmark::State& state) {
  quarnet::i18n::definir_idioma("pt");
  using quarnet::py::Json;
  const auto catalog = quarnet::factory::catalog::Catalog::load(quarnet::factory::catalog::default_catalog_path());
  const Json settings{{"directions", {"long", "short", "both"}}, {"order_types", {"market", "stop", "limit"}},
                      {"mtf_on", true}, {"base_tf", "H1"}};
  const auto a = args_with_peer();
  uint64_t seed = 1;
  for (auto _ : state) {
    state.PauseTiming();
    quarnet::factory::generate::Sampler sampler(catalog, seed++, true, std::nullopt, settings);
    std::vector<GenomePtr> gs;
    for (int i = 0; i < 1000; ++i) gs.push_back(sampler.sample());
    state.ResumeTiming();
    for (const auto& g : gs)
      if (mq::unsupported(*g).empty()) benchmark::DoNotOptimize(mq::montar_mq5(*g, a, {}));
  }
}
BENCHMARK(BM_Export1000Sampled)->Unit(benchmark::kMillisecond);

// ---- the download routes over loopback, on a bank of 100,000 strategies ---------------------------
// Each iteration asks for another strategy (its own genome and asset); p95 in ms of the wall clock
// beside the p95 of the reference measured in the same process: the bare render_mq5 of the same
// strategy for the advisor, a tier-2 run on the same 100,000 H1 bars for the trades CSV and the
// package.
// QUARNET_BENCH_ESTRATEGIAS changes the bank's size.

double p95_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

struct BancoDeRotas {
  fs::path dir;
  std::string db, csv;
  int64_t primeiro = 0, n = 0;
  std::unique_ptr<quarnet::app::server::Servidor> servidor;
  std::thread thread;
  int porta = 0;
  std::shared_ptr<const data::Ohlcv> barras = quarnet::bench::hourly_bars(100000);

  BancoDeRotas() {
    root();
    const char* env = std::getenv("QUARNET_BENCH_ESTRATEGIAS");
    n = env ? std::atoll(env) : 100000;
    dir = fs::temp_directory_path() / ("qn-bench-export-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    db = (dir / "databank.sqlite").string();
    csv = (dir / "EURUSD_H1.csv").string();
    data::write_ohlcv(barras->view(), csv);
    ::setenv("QUARNET_SETTINGS", (dir / "settings.json").c_str(), 1);
    {
      quarnet::factory::bank::Databank b(db);
      const int64_t f = b.create_run("f", "EURUSD", "H1");
      auto& con = b.con();
      con.execute("BEGIN");
      for (int64_t k = 0; k < n; ++k) {
        Json rc = rc_of(static_cast<int>(k % kAssets), false);
        rc["csv_path"] = csv;
        rc["timeframe"] = "H1";
        const auto c = con.execute(
            "INSERT INTO strategies(run_id, hash, genome_json, status, skipped, rule, direction, n_trades, metrics_json, "
            "daily_pnl, context_json, context_presumido, dados_sig, dados_at, created_at, arquivada) "
            "VALUES(?,?,?,'APROVADO','','COMPRA quando ...','both',120,'{\"n_trades\": 120}','{}',?,0,'','',"
            "'2024-01-01T00:00:00',0)",
            {f, "h" + std::to_string(k), quarnet::py::dumps(gn::to_dict(*genome_of(static_cast<uint64_t>(k)))),
             quarnet::py::dumps(rc)});
        if (k == 0) primeiro = c.lastrowid;
      }
      con.commit();
      con.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    quarnet::app::server::Opcoes o;
    o.database = db;
    auto app = quarnet::app::server::create_app(std::move(o));
    std::erase_if(app->subida(), [](const quarnet::app::server::Passo& p) { return p.nome == "backup_diario"; });
    servidor = std::make_unique<quarnet::app::server::Servidor>(std::move(app));
    servidor->vincular(0);
    porta = servidor->porta();
    thread = std::thread([this] { servidor->servir(); });
    while (!servidor->iniciado()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~BancoDeRotas() {
    servidor->parar();
    thread.join();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string pedido(int64_t k, const char* rota) const {
    return "GET /api/strategies/" + std::to_string(primeiro + k % n) + rota + " HTTP/1.1\r\nHost: 127.0.0.1:" +
           std::to_string(porta) + "\r\n\r\n";
  }
};

BancoDeRotas& banco_de_rotas() {
  static BancoDeRotas b;
  return b;
}

using Relogio = std::chrono::steady_clock;
double desde(Relogio::time_point t0) { return std::chrono::duration<double, std::milli>(Relogio::now() - t0).count(); }

// One route per iteration on strategy k, then the reference for the same strategy. `de_novo`: the
// strategy was asked for once already, untimed (an advisor exported again: its stamp is in place).
template <class Referencia>
void rota_ao_lado(benchmark::State& state, const char* rota, uint64_t passo, Referencia&& referencia,
                  bool de_novo = false) {
  auto& b = banco_de_rotas();
  quarnet::i18n::definir_idioma("pt");
  const int fd = bench_http::conectar(b.porta);
  std::vector<double> ms, ref;
  int64_t k = 0;
  for (auto _ : state) {
    k += static_cast<int64_t>(passo);
    if (de_novo) {
      state.PauseTiming();
      bench_http::pedir(fd, b.pedido(k, rota));
      state.ResumeTiming();
    }
    auto t0 = Relogio::now();
    const int status = bench_http::pedir(fd, b.pedido(k, rota));
    ms.push_back(desde(t0));
    if (status != 200) state.SkipWithError("status not 200");
    state.PauseTiming();
    t0 = Relogio::now();
    referencia(k % b.n);
    ref.push_back(desde(t0));
    state.ResumeTiming();
  }
  ::close(fd);
  state.counters["p95_ms"] = p95_ms(ms);
  state.counters["ref_p95_ms"] = p95_ms(ref);
}

// again:0, a strategy's first export (its time-zone stamp is written, a committed bank write);
// again:1, an export of a strategy exported before.
void BM_RotaMq5(benchmark::State& state) {
  rota_ao_lado(
      state, "/mq5", state.range(0) ? 7907 : 7919,
      [](int64_t k) {
        mq::ExportArgs a;
        a.tick_size = 0.01;
        a.point_value = 100.0;
        a.origem_timeframe = "H1";
        benchmark::DoNotOptimize(mq::render_mq5(*genome_of(static_cast<uint64_t>(k)), a));
      },
      state.range(0) != 0);
}
BENCHMARK(BM_RotaMq5)->ArgName("again")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(200);

// The reference of the routes that re-run a strategy: its tier-2 run on the same bars.
void tier2_da_estrategia(int64_t k) {
  const auto& b = banco_de_rotas();
  quarnet::factory::indicators::IndicatorCache cache(b.barras->view());
  benchmark::DoNotOptimize(quarnet::factory::backtest::backtest_tier2(*genome_of(static_cast<uint64_t>(k)), cache));
}

void BM_RotaTradesCsv(benchmark::State& state) { rota_ao_lado(state, "/trades.csv", 7919, tier2_da_estrategia); }
BENCHMARK(BM_RotaTradesCsv)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_RotaPacote(benchmark::State& state) { rota_ao_lado(state, "/pacote.json", 7919, tier2_da_estrategia); }
BENCHMARK(BM_RotaPacote)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
