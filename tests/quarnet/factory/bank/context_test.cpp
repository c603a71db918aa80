// Data contexts and the record helpers (no database).
#include <gtest/gtest.h>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/py/time.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::bank {
namespace {

// These tests feed JSON rows and plain values to the record helpers and compare what comes back,
// so no bank is opened. Most of them walk a table of cases built through this parser, whose
// objects keep the key order of the text, and that order is part of what the dump comparisons
// check. The last two tests leave JSON input aside and start from time stamps and from a run's
// trades, whose exits are added up into one amount per day.
Json J(const char* text) { return Json::parse(text); }

TEST(JsonForm, StoreTextKeepsOrderKindsAndEscapes) {
  const Json v = J(R"({"b": 1, "a": 2.0, "ç": "ação", "n": null, "l": [1, true]})");
  EXPECT_EQ(json_text(v), R"({"b": 1, "a": 2.0, "\u00e7": "a\u00e7\u00e3o", "n": null, "l": [1, true]})");
  Json inf = Json::object();
  inf["x"] = std::numeric_limits<double>::infinity();
  inf["y"] = std::nan("");
  // Standard JSON has no word for these two values and dump() would write null for both, so the
  // store uses the bare tokens Infinity and NaN.
  EXPECT_EQ(json_text(inf), R"({"x": Infinity, "y": NaN})");
  // NaN is not equal even to itself, so the check is on the kind of the value read back.
  EXPECT_EQ(read_json(Json("{\"x\": NaN}"))->at("x").is_number_float(), true);
  EXPECT_FALSE(read_json(Json("not json")));
  EXPECT_FALSE(read_json(Json(3))) << "a stored value that is not text reads as missing";
}

TEST(Contexto, OfARunTakesEachFieldFromItsPlaces) {
  // In the longest case the symbol is TOP (config over the column COL and the saved SAV), the
  // timeframe is M5 (no config value, so the column beats the saved D1), and date_from comes from
  // saved, the one place that has it. The config's broker is passed over for the saved XP, and the
  // saved csv_path "no" is not taken, so that field stays empty.
  struct Case {
    const char* nome;
    Json run;
    Json esperado;
  } cases[] = {
      {"null row", nullptr,
       J(R"({"symbol":"","broker":"","timeframe":"","csv_path":"","date_from":"","date_to":"","exec":{},"saved":{}})")},
      {"unreadable config: row columns only",
       J(R"({"symbol":"EURUSD","timeframe":"H1","config_json":"{nope"})"),
       J(R"({"symbol":"EURUSD","broker":"","timeframe":"H1","csv_path":"","date_from":"","date_to":"","exec":{},"saved":{}})")},
      {"JSON null config", J(R"({"symbol":"X","timeframe":"","config_json":"null"})"),
       J(R"({"symbol":"X","broker":"","timeframe":"","csv_path":"","date_from":"","date_to":"","exec":{},"saved":{}})")},
      {"top level wins over column, column over saved; broker only from saved; csv only top level",
       J(R"({"symbol":"COL","timeframe":"M5","config_json":"{\"symbol\": \"TOP\", \"broker\": \"ignored\", \"saved\": {\"symbol\": \"SAV\", \"timeframe\": \"D1\", \"broker\": \"XP\", \"csv_path\": \"no\", \"date_from\": \"2020-01-01\"}, \"date_to\": \"2021-01-01\", \"exec\": {\"conta_custos\": 7}}"})"),
       J(R"({"symbol":"TOP","broker":"XP","timeframe":"M5","csv_path":"","date_from":"2020-01-01","date_to":"2021-01-01","exec":{"conta_custos":7},"saved":{"symbol":"SAV","timeframe":"D1","broker":"XP","csv_path":"no","date_from":"2020-01-01"}})")},
      {"numbers become text", J(R"({"config_json":"{\"symbol\": 5, \"date_from\": 2.5}"})"),
       J(R"({"symbol":"5","broker":"","timeframe":"","csv_path":"","date_from":"2.5","date_to":"","exec":{},"saved":{}})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    const Json got = contexto_do_run(c.run);
    EXPECT_EQ(got, c.esperado);
    // Comparing the texts also separates number kinds, which == lets pass: 1 equals 1.0 as a
    // value.
    EXPECT_EQ(got.dump(), c.esperado.dump()) << "key order";
  }
}

TEST(Contexto, ChangedFieldsInTheirOrder) {
  // A missing exec means that the account is unknown, and nothing is reported. An empty exec means
  // that no account was named, which does differ from "123". A top-level conta_custos is used even
  // when it is null: it hides the "9" inside exec, reads as empty and so equals "".
  struct Case {
    const char* nome;
    Json atual, novo;
    std::vector<std::string> esperado;
  } cases[] = {
      {"paths differing in case, slashes, dots", J(R"({"csv_path":"C:\\Dados\\.\\EURUSD.csv"})"),
       J(R"({"csv_path":"c:/dados//eurusd.csv"})"), {}},
      {"parent segments cancel", J(R"({"csv_path":"C:/a/b/../x.csv"})"), J(R"({"csv_path":"c:\\a\\x.csv"})"), {}},
      {"another file", J(R"({"csv_path":"C:/a/x.csv"})"), J(R"({"csv_path":"C:/a/y.csv"})"), {"csv_path"}},
      {"an empty side never counts", J(R"({"symbol":""})"), J(R"({"symbol":"EURUSD","timeframe":"H1"})"), {}},
      {"report order", J(R"({"csv_path":"a","symbol":"X","broker":"B1"})"),
       J(R"({"csv_path":"b","symbol":"Y","broker":"B2"})"), {"symbol", "broker", "csv_path"}},
      {"account: none named against one named", J(R"({"exec":{}})"), J(R"({"exec":{"conta_custos":"123"}})"),
       {"conta_custos"}},
      {"account unknown on one side", J(R"({})"), J(R"({"exec":{"conta_custos":"123"}})"), {}},
      {"top-level account wins, null reads empty", J(R"({"conta_custos":null,"exec":{"conta_custos":"9"}})"),
       J(R"({"exec":{"conta_custos":""}})"), {}},
      {"null maps", nullptr, J(R"({"symbol":"X"})"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    // The names come in the helper's own order, not that of the maps: csv_path is the first key in
    // "report order" and the last one reported.
    EXPECT_EQ(campos_de_contexto_que_mudaram(c.atual, c.novo), c.esperado);
  }
}

TEST(Contexto, SessionAndStrategyReadBack) {
  struct Case {
    const char* nome;
    Json stored;
    bool vazio;
  } sessoes[] = {
      {"null", nullptr, true},   {"empty text", "", true},  {"not JSON", "{x", true},
      {"empty object", "{}", true}, {"array", "[1, 2]", true}, {"symbol only", R"({"symbol": "X", "fuso": {"v": 1}})", false},
  };
  for (const auto& c : sessoes) {
    SCOPED_TRACE(c.nome);
    // Stored text that does not parse to an object with content gives an empty context, not one
    // with eight blank fields. Otherwise the usual fields are filled in, and an extra key such as
    // fuso follows them.
    const Json got = contexto_da_sessao(Json{{"id", 1}, {"config_json", c.stored}});
    EXPECT_EQ(got.empty(), c.vazio);
    if (!c.vazio)
      EXPECT_EQ(got.dump(),
                R"({"symbol":"X","broker":"","timeframe":"","csv_path":"","date_from":"","date_to":"","exec":{},"saved":{},"fuso":{"v":1}})");
  }
  // RUN can reach the result only from this factory row, so the symbol tells which of the two
  // contexts was used.
  const Json run = J(R"({"symbol":"RUN","config_json":"{}"})");
  struct Est {
    const char* nome;
    Json s;
    std::string symbol;
    bool presumido;
  } ests[] = {
      {"stored, flag 1", J(R"({"context_json":"{\"symbol\": \"S\"}","context_presumido":1})"), "S", true},
      {"stored, flag 0", J(R"({"context_json":"{\"symbol\": \"S\"}","context_presumido":0})"), "S", false},
      {"stored, flag null", J(R"({"context_json":"{\"symbol\": \"S\"}","context_presumido":null})"), "S", false},
      {"empty object: factory's", J(R"({"context_json":"{}","context_presumido":0})"), "RUN", true},
      {"not JSON: factory's", J(R"({"context_json":"{{","context_presumido":0})"), "RUN", true},
  };
  for (const auto& c : ests) {
    SCOPED_TRACE(c.nome);
    // A usable stored context goes with its own flag, where null counts as 0. When the factory's
    // context stands in, presumido is true even though the row's flag says 0.
    const Json got = contexto_da_estrategia(c.s, run);
    EXPECT_EQ(got["symbol"], c.symbol);
    EXPECT_EQ(got["presumido"], c.presumido);
  }
  // With neither a strategy nor a run there is still a full answer: blank fields, marked as
  // presumed.
  EXPECT_EQ(contexto_da_estrategia(nullptr)["symbol"], "");
  EXPECT_EQ(contexto_da_estrategia(nullptr)["presumido"], true);
}

TEST(Registro, PresetIdeaAndMarkers) {
  // An empty preset counts as not set, so the builder's one is read; the next line shows that a
  // filled one wins over it.
  EXPECT_EQ(preset_do_config(J(R"({"saved":{"preset":"","builder":{"preset":"tendencia"}}})")), "tendencia");
  EXPECT_EQ(preset_do_config(J(R"({"saved":{"preset":"rev","builder":{"preset":"x"}}})")), "rev");
  EXPECT_EQ(preset_do_config(J(R"({"saved":{}})")), "");
  EXPECT_EQ(preset_do_config(nullptr), "");
  // The three checks fix the order: the strategy's own ideia_base, then the factory's, then the
  // strategy's preset. "Ideia F" therefore beats the preset "meu", but the factory's preset
  // "outro" does not.
  const Json ctx = J(R"({"saved":{"preset":"meu"}})");
  EXPECT_EQ(ideia_efetiva(ctx, J(R"({"saved":{"ideia_base":"Ideia F"}})")), "Ideia F");
  EXPECT_EQ(ideia_efetiva(ctx, J(R"({"saved":{"preset":"outro"}})")), "meu");
  EXPECT_EQ(ideia_efetiva(J(R"({"saved":{"ideia_base":"Minha"}})"), J(R"({"saved":{"ideia_base":"F"}})")), "Minha");
  // The separator stays even when both halves are empty.
  EXPECT_EQ(erro_sig("", ""), "@");
  EXPECT_EQ(erro_sig("1,2", "s"), "1,2@s");
  struct Case {
    Json v;
    bool pf;
  } pfs[] = {{nullptr, false},       {"", false},        {"{}", false},
             {"not json", false},    {"[1]", false},     {"3", false},
             {R"({"pf_em_dolar": 0})", false}, {R"({"pf_em_dolar": false})", false}, {R"({"pf_em_dolar": 1})", true}};
  for (const auto& c : pfs) {
    SCOPED_TRACE(c.v.dump());
    // The argument is the stored text, not a parsed object. "[1]" and "3" are valid JSON but hold
    // no such key, and must read as false instead of throwing.
    EXPECT_EQ(pf_em_dolar(c.v), c.pf);
  }
}

TEST(Registro, StampsAndEngineVersion) {
  const py::TimeNs t = *py::parse_iso("2024-03-05T14:07:09.999");
  // The fraction .999 is cut, not rounded up to :10, and a time without an offset is taken as UTC.
  EXPECT_EQ(now_at(t), "2024-03-05T14:07:09+00:00");
  // Reference table written by tests/fixtures/bank/gen_now.py.
  for (const auto& c : nlohmann::json::parse(quarnet::testing::read_text(quarnet::testing::fixture("bank/now.json")))) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(now_at(c["ns"].get<int64_t>()), c["stamp"].get<std::string>());
  }
  // 19 characters of date and time plus the 6 of "+00:00".
  EXPECT_EQ(now().size(), 25u);
  const Json antigos = J(R"({"a": 1, "motor_versao": 1, "b": 2})");
  const Json novos = com_versao_do_motor(antigos);
  // The version is overwritten where it stands, between a and b, so the order of stored keys does
  // not change. The argument keeps its 1, as the next check shows.
  EXPECT_EQ(novos.dump(), R"({"a":1,"motor_versao":2,"b":2})");
  EXPECT_EQ(antigos["motor_versao"], 1);
  EXPECT_EQ(com_versao_do_motor(nullptr).dump(), R"({"motor_versao":2})");
}

TEST(Registro, DailyPnlByExitDay) {
  backtest::BacktestRun run;
  auto trade = [](int64_t exit_idx, double pnl) {
    backtest::Trade t;
    t.exit_idx = exit_idx;
    t.pnl_money = pnl;
    return t;
  };
  // exit_idx is a position in times. Index 1 falls on January 2 (10.0 + 0.2 = 10.2), while indices
  // 0 and 2 fall on January 1 (-2.5 + 0.1 = -2.4). The days come out in the order in which the
  // trades first reach them, so January 2 is first.
  run.trades = {trade(1, 10.0), trade(0, -2.5), trade(2, 0.1), trade(1, 0.2)};
  const std::vector<py::TimeNs> times{*py::parse_iso("2024-01-01 23:59"), *py::parse_iso("2024-01-02 00:01"),
                                      *py::parse_iso("2024-01-01 12:00")};
  EXPECT_EQ(json_text(daily_pnl(run, std::span<const py::TimeNs>(times))),
            R"({"2024-01-02": 10.2, "2024-01-01": -2.4})");
  // Without times there is no day to group by, so the exit index itself, as text, becomes the key.
  EXPECT_EQ(json_text(daily_pnl(run, std::nullopt)), R"({"1": 10.2, "0": -2.5, "2": 0.1})");
  EXPECT_EQ(daily_pnl(backtest::BacktestRun{}, std::nullopt), Json::object());
}

}  // namespace
}  // namespace quarnet::factory::bank
