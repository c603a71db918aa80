/*
 * Follows the second price series that some genomes need: which symbol a context names, when its
 * data is loaded or refused, and how it is paired with the main series. The last test makes a
 * whole report from a price file, with loaded files kept in a cache that the caller owns. The
 * symbol NADA__X is expected to have no data, so a load that should not happen has nothing to
 * return.
 */
#include "quarnet/factory/medidas/vizinho.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/report/report.hpp"
#include "quarnet/py/json.hpp"
#include "support/testing.hpp"

namespace md = quarnet::factory::medidas;
namespace fn = quarnet::factory::funnel;
namespace gn = quarnet::factory::genome;
namespace data = quarnet::factory::data;
using quarnet::py::Json;

TEST(SimboloDoVizinho, ExecutionOverridesWin) {
  struct Case {
    const char* rc;
    const char* peer;
  };
  // The exec symbol comes first, and saved.builder is used when exec has no such key. A number is
  // read as its text, 42 as "42", and a null saved counts as absent.
  const Case cases[] = {
      {"{}", ""},
      {R"({"exec": {"peer_symbol": "EURUSD__B1"}, "saved": {"builder": {"peer_symbol": "GBPUSD__B1"}}})",
       "EURUSD__B1"},
      {R"({"exec": {"capital": 5}, "saved": {"builder": {"peer_symbol": "GBPUSD__B1"}}})", "GBPUSD__B1"},
      {R"({"exec": {"peer_symbol": ""}, "saved": null})", ""},
      {R"({"exec": {"peer_symbol": 42}})", "42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rc);
    EXPECT_EQ(md::simbolo_do_vizinho(Json::parse(c.rc)), c.peer);
  }
}

TEST(VizinhoDaEa, NoPeerNeededOrNamedGivesNull) {
  data::Ohlcv o;
  o.close = {1, 2, 3};
  o.open = o.high = o.low = o.volume = o.close;
  const auto simples =
      gn::make_genome(gn::make_compare(gn::make_indicator("EMA", {3}), "CROSS_UP", gn::make_indicator("EMA", {6})),
                      "long", 1.5, 2.0, 10);
  // Names a peer without data, but the genome uses no two-asset block.
  EXPECT_EQ(md::vizinho_da_ea(Json::parse(R"({"exec": {"peer_symbol": "NADA__X"}, "timeframe": "H1"})"),
                              *simples, o),
            nullptr);
  // RATIO works on two assets, so this genome does need a peer; with none named the answer is
  // null, not a refusal.
  const auto relacional = gn::make_genome(
      gn::make_compare(gn::make_indicator("RATIO", {20}), "GT", gn::make_num(1.0)), "long", 1.5, 2.0, 10);
  EXPECT_EQ(md::vizinho_da_ea(Json::parse(R"({"timeframe": "H1"})"), *relacional, o), nullptr);
}

TEST(VizinhoDaEa, APeerWithoutDataIsRefusedWithItsTimeframe) {
  data::Ohlcv o;
  o.close = {1, 2, 3};
  o.open = o.high = o.low = o.volume = o.close;
  const auto relacional = gn::make_genome(
      gn::make_compare(gn::make_indicator("RATIO", {20}), "GT", gn::make_num(1.0)), "long", 1.5, 2.0, 10);
  struct Case {
    const char* tf;
    const char* rc;
    const char* esperado;
  };
  // The timeframe argument wins over the context's, and either is put in upper case: "h1" against
  // "M15" gives H1. With neither, the timeframe is empty and the message keeps its trailing space,
  // "NADA__X ".
  const Case cases[] = {{"", R"({"exec": {"peer_symbol": "NADA__X"}, "timeframe": "m15"})", "M15"},
                        {"h1", R"({"exec": {"peer_symbol": "NADA__X"}, "timeframe": "M15"})", "H1"},
                        {"", R"({"exec": {"peer_symbol": "NADA__X"}})", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rc);
    try {
      md::vizinho_da_ea(Json::parse(c.rc), *relacional, o, c.tf, std::string());
      ADD_FAILURE() << "no refusal";
    } catch (const md::VizinhoSemDado& e) {
      EXPECT_EQ(e.simbolo, "NADA__X");
      EXPECT_EQ(e.tf, c.esperado);
      EXPECT_EQ(std::string(e.what()), std::string("NADA__X ") + c.esperado);
    }
  }
}

TEST(LoadPeer, LoadsOnceAndOnlyWithAPeer) {
  fn::FunnelConfig sem;
  md::load_peer(sem);
  EXPECT_EQ(sem.peer_ohlcv, nullptr);
  fn::FunnelConfig ja;
  // Symbol and series are both in place already; the same pointer must remain, so nothing was
  // loaded over it.
  ja.peer_symbol = "NADA__X";
  auto serie = std::make_shared<const data::Ohlcv>();
  ja.peer_ohlcv = serie;
  md::load_peer(ja);
  EXPECT_EQ(ja.peer_ohlcv, serie);
}

TEST(DadoComVizinho, TheSeriesItselfWithoutAPeer) {
  data::Ohlcv o;
  o.close = {1, 2, 3};
  o.open = o.high = o.low = o.volume = o.close;
  const auto d = md::dado_com_vizinho(o.view(), nullptr);
  EXPECT_EQ(d.cache, nullptr);
  // The prices are borrowed, not copied, so o must outlive d.
  EXPECT_EQ(d.ohlcv.close.data(), o.close.data());
  const auto com = md::dado_com_vizinho(o.view(), std::make_shared<const data::Ohlcv>(o));
  EXPECT_NE(com.cache, nullptr);
}

TEST(ExecCfgDoContexto, KeepsOnlySettings) {
  EXPECT_EQ(md::exec_cfg_do_contexto(nullptr), quarnet::factory::backtest::ExecConfig());
  // peer_symbol is not an execution setting and is passed over without an error; the integer 5000
  // is read as a double.
  const auto c = md::exec_cfg_do_contexto(Json::parse(R"({"capital": 5000, "peer_symbol": "X__Y"})"));
  EXPECT_EQ(c.capital, 5000.0);
}

TEST(RelatorioDoMembro, ReadsEachPriceFileOnceAndRetriesAFailedLoad) {
  quarnet::testing::TempDir dir;
  const auto csv = (dir / "m.csv").string();
  std::string texto = "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\t<SPREAD>\n";
  // 72 hourly bars of a zig-zag, so that the crossing rule trades.
  for (int i = 0; i < 72; ++i) {
    const int h = i % 24;
    // The close runs 1.10, 1.11, 1.12, 1.13, 1.12, 1.11 and then repeats: an even i / 3 climbs by
    // i % 3, an odd one descends by 3 - i % 3.
    const double c = 1.1 + 0.01 * ((i / 3) % 2 == 0 ? i % 3 : 3 - i % 3);
    // 72 bars cover days 1 to 3, so the day takes one fixed zero, while the hour is padded below
    // 10; i = 30 gives 2020.01.02 06:00:00.
    texto += "2020.01.0" + std::to_string(1 + i / 24) + "\t" + (h < 10 ? "0" : "") + std::to_string(h) +
             ":00:00\t" + std::to_string(c) + "\t" + std::to_string(c + 0.02) + "\t" + std::to_string(c - 0.02) +
             "\t" + std::to_string(c) + "\t5\t0\t2\n";
  }
  quarnet::testing::write_text(csv, texto);
  const auto g =
      gn::make_genome(gn::make_compare(gn::make_indicator("EMA", {3}), "CROSS_UP", gn::make_indicator("EMA", {6})),
                      "long", 1.5, 2.0, 10);
  quarnet::factory::bank::StrategyItem s;
  s.genome_json = quarnet::py::dumps(gn::to_dict(*g));
  const Json ctx = {{"csv_path", csv}, {"date_from", "2020-01-01"}};
  md::CsvCache cache;
  const auto [rel, exec] = md::relatorio_do_membro(s, ctx, cache);
  EXPECT_EQ(exec, quarnet::factory::backtest::ExecConfig());
  EXPECT_GT(rel["n_trades"].get<int64_t>(), 0);
  EXPECT_EQ(rel["n_trades"], rel["trades"].size());
  EXPECT_EQ(rel["money"]["start_balance"], 1000.0);
  // Must stop the test on failure: cache[csv] below would insert a null series for a missing key
  // and then dereference it.
  ASSERT_EQ(cache.count(csv), 1u);
  EXPECT_EQ(cache[csv]->size(), 72u);
  std::filesystem::remove(csv);  // a second call reads the cache, not the file
  EXPECT_EQ(md::relatorio_do_membro(s, ctx, cache).first, rel);

  const Json falta = {{"csv_path", (dir / "falta.csv").string()}};
  EXPECT_ANY_THROW(md::relatorio_do_membro(s, falta, cache));
  // A failed load must leave no entry, or later calls would find it and not try the file again.
  EXPECT_EQ(cache.count(falta["csv_path"].get<std::string>()), 0u);
}
