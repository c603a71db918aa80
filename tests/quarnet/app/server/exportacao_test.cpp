// The download routes of one strategy: the trades CSV against the Python reference text, the
// readings of the stored settings as the advisor's inputs, the package's helpers, and the routes
// through real requests with their refusals.
#include "quarnet/app/server/exportacao.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "quarnet/factory/medidas/janelas.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/app/server/traducao.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/codegen/mql5/magico.hpp"
#include "quarnet/factory/data/series.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/sqlite/connection.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
namespace gn = factory::genome;
namespace mq = factory::codegen::mql5;
using factory::bank::AddStrategyOptions;
using factory::bank::Databank;
using py::Json;
using teste::ServidorDeTeste;
using teste::sem_backup_diario;
using teste::cruzamento;

// JSON has no plain number for NaN or infinity, so the reference can also give a value as an
// object whose "float" member is text, such as {"float": "nan"}. That text goes through
// py::float_of; anything else is read as an ordinary number.
double real(const Json& v) {
  if (v.is_object()) return py::float_of(v["float"].get<std::string>());
  return v.get<double>();
}

// ---- trades CSV ----------------------------------------------------------------------------------

TEST(TradesCsv, TextMatchesThePythonReference) {
  std::ifstream in(quarnet::testing::fixture("exportacao/trades_csv_reference.json"));
  const Json casos = py::loads(std::string(std::istreambuf_iterator<char>(in), {}));
  // An empty reference list would run the loop below zero times and pass without comparing
  // anything, so it is stopped here.
  ASSERT_FALSE(casos.empty());
  for (const Json& c : casos) {
    SCOPED_TRACE(c["name"].get<std::string>());
    std::vector<factory::backtest::Trade> trades;
    for (const Json& j : c["trades"]) {
      factory::backtest::Trade t;
      t.entry_idx = j["entry_idx"].get<int64_t>();
      t.exit_idx = j["exit_idx"].get<int64_t>();
      t.side = j["side"].get<int>();
      t.entry_price = real(j["entry_price"]);
      t.exit_price = real(j["exit_price"]);
      t.sl_price = real(j["sl_price"]);
      t.tp_price = real(j["tp_price"]);
      t.exit_reason = j["exit_reason"].get<std::string>();
      t.bars = j["bars"].get<int64_t>();
      t.r = real(j["r"]);
      t.pnl_money = real(j["pnl_money"]);
      t.lot = real(j["lot"]);
      t.cesta_id = j["cesta_id"].get<int64_t>();
      trades.push_back(t);
    }
    // The span in `t` points into this vector and does not own it. The vector must therefore live
    // outside the `if` and be completely filled before the span is taken, since a later push_back
    // could move its elements.
    std::vector<py::TimeNs> tempos;
    // Two different inputs are kept apart here: a null "times" leaves the optional empty, meaning
    // no times were given, while an empty array gives a span of length zero.
    std::optional<std::span<const py::TimeNs>> t;
    if (!c["times"].is_null()) {
      for (const Json& x : c["times"]) tempos.push_back(x.get<int64_t>());
      t = std::span<const py::TimeNs>(tempos);
    }
    // The whole text is compared, so separators, line ends and the way each number is written all
    // have to match, not only the values.
    EXPECT_EQ(csv_dos_trades(trades, t), c["csv"].get<std::string>());
  }
}

// ---- expert-advisor arguments ----------------------------------------------------------------------

TEST(ArgumentosDoMq5, DefaultsNamesAndReadings) {
  // A data folder with one asset whose terminal name differs from its symbol.
  quarnet::testing::TempDir dados;
  ::setenv("QUARNET_DATA", dados.path().c_str(), 1);
  const auto d = factory::data::asset_dir("US500", "Broker", dados.path());
  fs::create_directories(d);
  // The terminal name is stored with spaces around it on purpose. The peer case further down
  // expects "US500.cash", so the name has to be trimmed when it is read from the manifest.
  factory::data::write_manifest(d, Json{{"symbol", "US500"}, {"mt5_symbol", " US500.cash "}});
  const factory::codegen::EspecMinerada espec{.tick_size = 0.0001, .point_value = 10.0, .fonte = "exec", .moeda = "USD"};
  const factory::codegen::FusoMinerado fm;
  // Absent and empty settings give the assembly's own defaults.
  for (const Json& ex : {Json::object(), Json(nullptr)}) {
    SCOPED_TRACE(ex.dump());
    const mq::ExportArgs a = argumentos_do_mq5(812, ex, Json::object(), espec, fm, "");
    // A default-constructed ExportArgs supplies the expected values for lots, hours, capital and
    // holding days, so these checks follow the struct if its defaults change. The texts written
    // out below, such as "atr", "rr" and "fixed", are pinned and do not follow it.
    const mq::ExportArgs d;
    EXPECT_EQ(a.name, "QN_812");
    // Without a bank identity the number is 5000000 plus the strategy number: 5000000 + 812 =
    // 5000812.
    EXPECT_EQ(a.magic, 5000812);
    EXPECT_TRUE(a.magico_sem_banco);  // the old numbering: the export says so
    // The same call with an identity as its last argument turns the flag off, so the flag depends
    // on that argument and not on the settings.
    EXPECT_FALSE(argumentos_do_mq5(812, ex, Json::object(), espec, fm, "", "0123abcd").magico_sem_banco);
    EXPECT_EQ(a.lots, d.lots);
    EXPECT_EQ(a.sl_mode, "atr");
    EXPECT_EQ(a.tp_mode, "rr");
    EXPECT_EQ(a.session_start_hour, d.session_start_hour);
    EXPECT_EQ(a.session_end_hour, d.session_end_hour);
    EXPECT_EQ(a.session_hours, d.session_hours);
    EXPECT_EQ(a.sizing, "fixed");
    EXPECT_EQ(a.capital, d.capital);
    EXPECT_EQ(a.platform, "mt5_hedge");
    EXPECT_EQ(a.peer_symbol, "");
    EXPECT_EQ(a.max_hold_days, d.max_hold_days);
    EXPECT_EQ(a.friday_no_entry_hour, d.friday_no_entry_hour);
    EXPECT_FALSE(a.friday_close || a.use_trailing || a.use_break_even);
    EXPECT_EQ(a.tick_size, 0.0001);
    EXPECT_EQ(a.point_value, 10.0);
    EXPECT_EQ(a.account_currency, "USD");
    EXPECT_TRUE(a.vol_min_corretora.is_null());
    EXPECT_EQ(a.origem_symbol, "");
    // A default FusoMinerado gives eight entries of -1, and the line after it expects one detail
    // for each name in CAMPOS_DE_TEXTO. Adding a text field there changes the expected size by
    // itself.
    EXPECT_EQ(a.fuso_corte, Json::array({-1, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(a.fuso_detalhes.size(), factory::codegen::CAMPOS_DE_TEXTO.size());
  }

  // Present settings are read as Python reads them, renamed where the assembly names them apart.
  struct Caso {
    Json ex;
    std::function<bool(const mq::ExportArgs&)> certo;
  };
  // The lot cases also check the value's type, because an integer 1 has to arrive as the real 1.0.
  // Flags follow Python truth: 0 and "" are false, but "no" is a non-empty text and so true. The
  // number 23.9 is cut to 23. For a peer, the part before the double underscore is kept and
  // trimmed, and US500__Broker, which has a manifest here, gives its terminal name. A null peer
  // becomes "", while a null sizing becomes the text "None".
  const Caso casos[] = {
      {{{"lot_size", "0.05"}}, [](const auto& a) { return a.lots == gn::Value(0.05) && a.lots.type() == gn::Value::Type::Real; }},
      {{{"lot_size", 1}}, [](const auto& a) { return a.lots == gn::Value(1.0) && a.lots.type() == gn::Value::Type::Real; }},
      {{{"session_end_hour", 23.9}}, [](const auto& a) { return a.session_end_hour == gn::Value(int64_t{23}); }},
      {{{"session_end_hour", " 7 "}}, [](const auto& a) { return a.session_end_hour == gn::Value(int64_t{7}); }},
      {{{"friday_close", 1}}, [](const auto& a) { return a.friday_close; }},
      {{{"friday_close", 0}}, [](const auto& a) { return !a.friday_close; }},
      {{{"friday_close", ""}}, [](const auto& a) { return !a.friday_close; }},
      {{{"use_trailing", "no"}}, [](const auto& a) { return a.use_trailing; }},
      {{{"trail_atr", 2}}, [](const auto& a) { return a.exec_trail_atr == gn::Value(2.0); }},
      {{{"be_buffer_atr", "0.25"}}, [](const auto& a) { return a.exec_be_buffer_atr == gn::Value(0.25); }},
      {{{"session_hours", 8}}, [](const auto& a) { return a.session_hours == gn::Value("8"); }},
      {{{"sizing", nullptr}}, [](const auto& a) { return a.sizing == "None"; }},
      {{{"peer_symbol", "SP500__Broker"}}, [](const auto& a) { return a.peer_symbol == gn::Value("SP500"); }},
      {{{"peer_symbol", " US30 "}}, [](const auto& a) { return a.peer_symbol == gn::Value("US30"); }},
      {{{"peer_symbol", nullptr}}, [](const auto& a) { return a.peer_symbol == gn::Value(""); }},
      {{{"peer_symbol", "US500__Broker"}}, [](const auto& a) { return a.peer_symbol == gn::Value("US500.cash"); }},
      {{{"peer_symbol", "../../x__y"}}, [](const auto& a) { return a.peer_symbol == gn::Value("../../x"); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.ex.dump());
    EXPECT_TRUE(c.certo(argumentos_do_mq5(1, c.ex, Json::object(), espec, fm, "")));
  }
  // The origin's dates are turned into text as Python's str() does it: the number 2020 becomes
  // "2020" and a null that is present becomes "None". This differs from an absent member, which
  // gave an empty text in the defaults above.
  const Json rc = {{"symbol", "EURUSD"}, {"timeframe", "H1"}, {"date_from", 2020}, {"date_to", nullptr}};
  const mq::ExportArgs o = argumentos_do_mq5(1, Json::object(), rc, espec, fm, "rsi");
  EXPECT_EQ(o.origem_symbol, "EURUSD");
  EXPECT_EQ(o.origem_de, "2020");
  EXPECT_EQ(o.origem_ate, "None");
  EXPECT_EQ(o.ideia_base, "rsi");
  ::unsetenv("QUARNET_DATA");
}

TEST(ArgumentosDoMq5, UnreadableSettingsRaiseAsPythonDoes) {
  const factory::codegen::EspecMinerada espec;
  const factory::codegen::FusoMinerado fm;
  struct Caso {
    Json ex;
    bool tipo;  // TypeError, else ValueError
    const char* mensagem;
  };
  // The text "23.9" fails here although the number 23.9 is accepted and cut to 23, since Python's
  // int() truncates a float but does not parse a decimal text. An empty text is an error for a
  // number, not a request for the default. In the last case both settings are bad, and lot_size is
  // reported although max_lot comes first in the object.
  const Caso casos[] = {
      {{{"lot_size", "abc"}}, false, "could not convert string to float: 'abc'"},
      {{{"lot_size", ""}}, false, "could not convert string to float: ''"},
      {{{"session_end_hour", "23.9"}}, false, "invalid literal for int() with base 10: '23.9'"},
      {{{"max_hold_days", ""}}, false, "invalid literal for int() with base 10: ''"},
      {{{"capital", nullptr}}, true, "float() argument must be a string or a real number, not 'NoneType'"},
      {{{"friday_close_hour", Json::array()}}, true,
       "int() argument must be a string, a bytes-like object or a real number, not 'list'"},
      // The first setting in the table's order decides.
      {{{"max_lot", "x"}, {"lot_size", "y"}}, false, "could not convert string to float: 'y'"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.ex.dump());
    try {
      argumentos_do_mq5(1, c.ex, Json::object(), espec, fm, "");
      // Reached only when the call returns normally, so a setting that is accepted by mistake
      // fails here instead of passing in silence. The message of each exception is compared in
      // full below.
      ADD_FAILURE() << "read";
    } catch (const py::TypeError& e) {
      EXPECT_TRUE(c.tipo);
      EXPECT_STREQ(e.what(), c.mensagem);
    } catch (const py::ValueError& e) {
      EXPECT_FALSE(c.tipo);
      EXPECT_STREQ(e.what(), c.mensagem);
    }
  }
}

// ---- package helpers ---------------------------------------------------------------------------------

TEST(Pacote, MoneyMetricsTradesAndCoherence) {
  // The input covers the edges of the filter. The plain names net, expectancy_r, max_dd_r and pf
  // go, and so does whatever ends in "_r", even "_r" itself. A bare "r" stays, and the nested
  // object keeps its own "net" and "a_r", so only the top level is filtered.
  const Json m = py::loads(
      R"({"net": 1, "net_money": 2, "expectancy_r": 3, "max_dd_r": 4, "pf": 5, "win": 6, "x_r": 7, "_r": 8, "r": 9, "nested": {"net": 1, "a_r": 2}})");
  EXPECT_EQ(so_dinheiro(m).dump(), R"({"net_money":2,"win":6,"r":9,"nested":{"net":1,"a_r":2}})");
  // A value that is not an object, null or an array, gives an empty object instead of raising, so
  // a strategy without metrics can still be packaged.
  EXPECT_EQ(so_dinheiro(nullptr), Json::object());
  EXPECT_EQ(so_dinheiro(Json::array({1})), Json::object());

  // Only the member "r" is taken out of each trade. The texts are compared, so the order of the
  // other members and the form 3.0 must survive too, and a trade that never had "pnl" does not
  // gain one.
  const Json trades = py::loads(R"([{"side": "long", "r": 1.5, "pnl": 3.0}, {"r": 2, "entry_time": "x"}])");
  EXPECT_EQ(trades_sem_r(trades).dump(), R"([{"side":"long","pnl":3.0},{"entry_time":"x"}])");
  EXPECT_EQ(trades_sem_r(nullptr), Json::array());

  Json rel41 = Json{{"trades", Json::array()}};
  for (int i = 0; i < 41; ++i) rel41["trades"].push_back(Json::object());
  const Json s = {{"created_at", "2024-05-06T07:08:09+00:00"}};
  struct Caso {
    Json metricas;
    Json relatorio;
    Json n;
    int64_t no_relatorio;
    bool divergem;
  };
  // A stored "n" of 0 counts as absent and "n_trades" is used instead, so 0 with 41 gives 41. The
  // real 41.0 equals the 41 trades of the report and does not diverge. With no stored count there
  // is nothing to compare, hence null and no divergence. A report whose trades are missing or null
  // counts as 0, so a stored 3 diverges from it.
  const Caso casos[] = {
      {{{"n", 40}}, rel41, 40, 41, true},
      {{{"n", 0}, {"n_trades", 41}}, rel41, 41, 41, false},
      {{{"n", 41.0}}, rel41, 41.0, 41, false},
      {Json::object(), rel41, nullptr, 41, false},
      {{{"n_trades", 3}}, Json::object(), 3, 0, true},
      {Json::object(), Json{{"trades", nullptr}}, nullptr, 0, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.metricas.dump() + " " + std::to_string(c.no_relatorio));
    const Json n = coerencia_do_pacote(c.metricas, c.relatorio, s);
    // The keys are gathered in the order they are stored, so the comparison below fixes the order
    // of the members as well as their names.
    Json chaves = Json::array();
    for (auto it = n.begin(); it != n.end(); ++it) chaves.push_back(it.key());
    EXPECT_EQ(chaves, Json::array({"metricas_sao_de", "metricas_n_trades", "relatorio_n_trades", "divergem", "por_que",
                                   "unidade"}));
    EXPECT_EQ(n["metricas_sao_de"], "2024-05-06T07:08:09+00:00");
    EXPECT_EQ(n["metricas_n_trades"], c.n);
    EXPECT_EQ(n["relatorio_n_trades"], c.no_relatorio);
    EXPECT_EQ(n["divergem"], c.divergem);
    EXPECT_EQ(n["por_que"], i18n::t("res.pacote.por_que"));
    // A result equal to the key itself would mean that the phrase was not found in the catalogue.
    EXPECT_NE(n["unidade"].get<std::string>(), "res.pacote.unidade");
  }
  // A null strategy record has no creation date to give, and the member is still present with a
  // null value.
  EXPECT_TRUE(coerencia_do_pacote(Json::object(), rel41, nullptr)["metricas_sao_de"].is_null());
}

TEST(Pacote, GenerationTimeShowsMicrosecondsOnlyWhenNotZero) {
  // The text has no offset and is read as UTC: the first case prints the same hour with +00:00.
  // The value counts nanoseconds, which is why the cases below can add amounts smaller than a
  // microsecond.
  const py::TimeNs base = *py::parse_iso("2025-03-04T05:06:07");
  struct Caso {
    py::TimeNs t;
    const char* texto;
  };
  // Nanoseconds are cut, not rounded: 123456789 ns gives .123456, and 999 ns is 0 whole
  // microseconds, so no fraction is written at all. The first amount that shows is 1000 ns, as
  // .000001 with all six digits.
  for (const Caso& c : {Caso{base, "2025-03-04T05:06:07+00:00"},
                        Caso{base + 123456789, "2025-03-04T05:06:07.123456+00:00"},
                        Caso{base + 999, "2025-03-04T05:06:07+00:00"},
                        Caso{base + 1000, "2025-03-04T05:06:07.000001+00:00"}}) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(gerado_em(c.t), c.texto);
  }
}

// ---- routes ------------------------------------------------------------------------------------------

class Exportacao : public app::teste::ComPasta {
 protected:
  // 400 hourly bars of a slow wave: crossings of a short average both ways.
  void SetUp() override {
    // The base class must run first, because the bank and the price file are both placed under
    // `dir`.
    ComPasta::SetUp();
    banco_ = (dir / "databank.sqlite").string();
    // The expected messages are produced in this process with i18n::t, so the language is set
    // before any server answers.
    i18n::definir_idioma("pt");
    csv_ = (dir / "precos.csv").string();
    teste::escrever_onda_h1(csv_);
  }
  Opcoes opcoes() const { return Opcoes{.database = banco_}; }
  // A strategy of factory `f` with a context over the price file; `extra` members join the context.
  int64_t guardar(const gn::Genome& g, Json extra = Json::object(), AddStrategyOptions o = {}) {
    // The bank is opened for this call alone and closed on return, so strategies can be added
    // before a server starts or while one is running.
    Databank b(banco_);
    // Zero means that no factory exists yet. The first strategy creates it and later ones reuse
    // it, so one test's strategies share the factory "Fabrica A".
    if (!fabrica_) fabrica_ = b.create_run("Fabrica A");
    o.context = Json{{"csv_path", csv_}, {"date_from", ""}, {"date_to", ""}};
    // The extra members are copied after the base context, so they replace members of the same
    // name: passing an empty "csv_path" gives a strategy without a price file. Whatever context
    // the caller put in `o` has already been overwritten.
    for (auto it = extra.begin(); it != extra.end(); ++it) o.context[it.key()] = it.value();
    // The counter gives each strategy a hash of its own, even when a test stores the same genome
    // several times.
    return b.add_strategy(fabrica_, "h" + std::to_string(++n_), gn::to_dict(g), "APROVADO", Json::object(), o);
  }
  std::string banco_, csv_;
  int64_t fabrica_ = 0;
  int n_ = 0;
};

TEST_F(Exportacao, TradesCsvIsAFreshRunOnTheBirthWindow) {
  const auto g = cruzamento("both");
  struct Caso {
    const char* label;
    Json contexto;
    const char* de;
    const char* ate;
  };
  const Caso casos[] = {
      {"whole file, no settings", Json::object(), "", ""},
      {"from a date on", Json{{"date_from", "2020-01-05"}}, "2020-01-05", ""},
      {"a window and settings", Json{{"date_from", "2020-01-03"}, {"date_to", "2020-01-12"}, {"exec", {{"lot_size", 0.2}}}},
       "2020-01-03", "2020-01-12"},
  };
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.label);
    const int64_t sid = guardar(*g, c.contexto);
    const auto r = s.get("/api/strategies/" + std::to_string(sid) + "/trades.csv");
    ASSERT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(r.cabecalho("content-type"), "text/plain; charset=utf-8");
    // The text is sent without an attachment header, unlike the advisor's source, which names a
    // file to save.
    EXPECT_FALSE(r.cabecalho("content-disposition"));
    // The same run made here: the cut series, the stored settings, the engine of the genome.
    auto serie = factory::data::load_series(csv_);
    // An empty bound leaves that side of the series open, so the first case, with both empty, runs
    // over the whole file.
    serie = factory::medidas::slice_ohlcv(serie, c.de, c.ate);
    // The cache is built on a view of `serie`, which must therefore stay alive and unchanged until
    // the comparison is done. That is why the series is cut before the cache is made and not
    // after.
    factory::indicators::IndicatorCache cache(serie->view());
    const Json ex = c.contexto.contains("exec") ? c.contexto["exec"] : Json::object();
    const auto run = factory::backtest::motor_do_genoma(*g)(*g, cache, exec_cfg_from(ex));
    // Without trades, both texts would be the header alone and would match whatever the window or
    // the settings were.
    ASSERT_GT(run.trades.size(), 2u);
    EXPECT_EQ(r.corpo, csv_dos_trades(run.trades, cache.t));
    // The 26 characters after the header are the first column with its comma: 19 for the date and
    // time, 6 for the offset and 1 for the comma. The part from position 19 on must then be
    // "+00:00,".
    const std::string primeira = r.corpo.substr(r.corpo.find('\n') + 1, 26);
    if (*c.de) {
      // Dates written as year, month and day sort as text in calendar order, so comparing strings
      // is enough to show that no trade starts before the window.
      EXPECT_GE(primeira.substr(0, 10), std::string(c.de)) << primeira;
    }
    EXPECT_EQ(primeira.substr(19), "+00:00,") << primeira;
  }
}

TEST_F(Exportacao, TradesCsvRefusals) {
  // Never crossing: a run without trades is the header alone.
  const auto nunca = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {14}), "GT", gn::make_num(1000)), "long",
                                     1.5, 2.0, 20);
  // RSI stays between 0 and 100, so a rule asking for more than 1000 never opens a trade. The
  // other two strategies have a good rule and lack only their prices: one has an empty path from
  // the start, the other loses its file further down.
  const int64_t vazio = guardar(*nunca);
  const int64_t sem_arquivo = guardar(*cruzamento(), Json{{"csv_path", ""}});
  const int64_t apagado = guardar(*cruzamento());
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const auto r = s.get("/api/strategies/" + std::to_string(vazio) + "/trades.csv");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo, std::string(CABECALHO_DO_CSV) + "\n");
  struct Caso {
    int64_t sid;
    int status;
    const char* chave;
  };
  // The file goes only after the run without trades was served, because that run needs it too.
  // From here on, an empty path and a path to a missing file must give the same refusal.
  fs::remove(csv_);
  for (const Caso& c : {Caso{999, 404, "erro.estrategia"}, Caso{sem_arquivo, 409, "erro.dados_originais"},
                        Caso{apagado, 409, "erro.dados_originais"}}) {
    SCOPED_TRACE(c.sid);
    const auto e = s.get("/api/strategies/" + std::to_string(c.sid) + "/trades.csv");
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.json()["detail"], i18n::t(c.chave));
  }
}

TEST_F(Exportacao, Mq5NamesTheFileAfterTheExportNumber) {
  const auto g = cruzamento();
  const int64_t propria = guardar(*g);
  const int64_t de_copia = guardar(*g);
  const int64_t de_zero = guardar(*g);
  {
    // This connection is closed at the end of the block, with its changes committed, before the
    // server opens the bank.
    sqlite::Connection con(banco_);
    con.execute("UPDATE strategies SET origem_sid = 812 WHERE id = ?", {de_copia});
    con.execute("UPDATE strategies SET origem_sid = 0 WHERE id = ?", {de_zero});
    con.commit();
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  struct Caso {
    int64_t sid;
    int64_t numero;
  };
  // A copy is exported under the number of the strategy it came from, here 812 instead of its own
  // id. An origin of 0 counts as no origin, so that strategy keeps its own number, as the one with
  // no origin does.
  for (const Caso& c : {Caso{propria, propria}, Caso{de_copia, 812}, Caso{de_zero, de_zero}}) {
    SCOPED_TRACE(c.sid);
    const auto r = s.get("/api/strategies/" + std::to_string(c.sid) + "/mq5");
    ASSERT_EQ(r.status, 200) << r.corpo;
    const std::string n = std::to_string(c.numero);
    EXPECT_EQ(r.cabecalho("content-disposition"), "attachment; filename=\"QN_" + n + ".mq5\"");
    EXPECT_EQ(r.cabecalho("content-type"), "text/plain; charset=utf-8");
    EXPECT_NE(r.corpo.find("QN_" + n), std::string::npos);
    // The bank's identity is read back from the file and combined with the export number, not the
    // row's id, so a copy is expected to carry the number formed from 812.
    const int64_t magico = mq::numero_magico(Databank(banco_).identidade(), c.numero);
    EXPECT_NE(r.corpo.find("input long   InpMagic          = " + std::to_string(magico) + ";"),
              std::string::npos);
    EXPECT_NE(r.corpo.find("OnTick"), std::string::npos);
  }
}

// The magic number is formed from the bank's identity and the strategy's number: the same strategy
// number in two banks gives two numbers, and a bank keeps its own across restarts (its identity
// is written into the file the first time it is needed).
TEST_F(Exportacao, Mq5MagicNumberUniquePerBankAndStrategy) {
  const auto g = cruzamento();
  const std::string outro = (dir / "outro.sqlite").string();
  const int64_t sid = guardar(*g);
  {
    Databank b(outro);
    const int64_t f = b.create_run("Fabrica B");
    AddStrategyOptions o;
    o.context = Json{{"csv_path", csv_}, {"date_from", ""}, {"date_to", ""}};
    // Both banks must give the strategy the same id. Otherwise the two numbers could differ
    // because of the id, and the comparison would say nothing about the bank's part in it.
    ASSERT_EQ(b.add_strategy(f, "h1", gn::to_dict(*g), "APROVADO", Json::object(), o), sid);
  }
  // Each call starts a server and ends it on return, so a second call on the same bank stands for
  // a restart of the program.
  auto magico = [&](const std::string& banco) {
    ServidorDeTeste s(Opcoes{.database = banco}, sem_backup_diario);
    const auto r = s.get("/api/strategies/" + std::to_string(sid) + "/mq5");
    EXPECT_EQ(r.status, 200) << r.corpo;
    const std::string chave = "input long   InpMagic          = ";
    const std::size_t p = r.corpo.find(chave);
    EXPECT_NE(p, std::string::npos);
    // The number lies between the searched text and the next semicolon, so its length is the
    // semicolon's position minus the start and the length of that text. When the text is missing
    // an empty string is returned, so no position is computed from npos.
    return p == std::string::npos ? std::string()
                                  : r.corpo.substr(p + chave.size(), r.corpo.find(';', p) - p - chave.size());
  };
  const std::string a = magico(banco_), b = magico(outro);
  // The identities are read after the exports, so they are compared with what the servers already
  // used. Reading them earlier could create them here instead of during a request.
  const std::string id_a = Databank(banco_).identidade(), id_b = Databank(outro).identidade();
  EXPECT_EQ(id_a.size(), 32u);
  EXPECT_NE(id_a, id_b);
  EXPECT_EQ(a, std::to_string(mq::numero_magico(id_a, sid)));
  EXPECT_EQ(b, std::to_string(mq::numero_magico(id_b, sid)));
  EXPECT_NE(a, b);
  EXPECT_EQ(magico(banco_), a);  // a restart keeps it
  EXPECT_EQ(Databank(banco_).identidade(), id_a);
}

TEST_F(Exportacao, Mq5Refusals) {
  const auto g = cruzamento();
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const int64_t boa = guardar(*g);
  // Another site is refused before the bank is read: even an unknown id answers 403.
  struct Origem {
    std::vector<std::pair<std::string, std::string>> cab;
    int64_t sid;
    int status;
  };
  // The last three rows show that the refusal comes from the headers: the same good strategy is
  // exported with a same-origin header and with no header at all, and the unknown id answers 404
  // once the origin is not in the way.
  const Origem origens[] = {
      {{{"Sec-Fetch-Site", "cross-site"}}, 999, 403},
      {{{"Origin", "http://mal.example"}}, 999, 403},
      {{{"Sec-Fetch-Site", "same-origin"}}, boa, 200},
      {{}, boa, 200},
      {{}, 999, 404},
  };
  for (const auto& o : origens) {
    SCOPED_TRACE(::testing::PrintToString(o.cab) + " " + std::to_string(o.sid));
    const auto r = s.pedir("GET", "/api/strategies/" + std::to_string(o.sid) + "/mq5", o.cab);
    EXPECT_EQ(r.status, o.status) << r.corpo;
    if (o.status == 403) EXPECT_EQ(r.json()["detail"], i18n::t("app.erro.outro_site"));
    if (o.status == 404) EXPECT_EQ(r.json()["detail"], i18n::t("erro.estrategia"));
  }
  // Settings that do not read, and settings the assembly refuses.
  struct Caso {
    Json exec;
    std::string detalhe;
  };
  // A setting that cannot be read is reported inside one translated phrase, with the Python
  // error's type and message as its value. The sl_mode case does not use this wrapper: its value
  // is readable, but the assembly does not accept it.
  auto invalido = [](const std::string& erro) { return i18n::t("erro.export.exec_invalido", Json{{"erro", erro}}); };
  // The value 1e300 is a valid real number, but cutting it to an integer goes beyond 64 bits, so
  // it gives an overflow error and not a value error. An empty capital is likewise refused instead
  // of falling back to the default.
  const Caso casos[] = {
      {{{"lot_size", "abc"}}, invalido("ValueError: could not convert string to float: 'abc'")},
      {{{"session_end_hour", "23.9"}}, invalido("ValueError: invalid literal for int() with base 10: '23.9'")},
      {{{"capital", ""}}, invalido("ValueError: could not convert string to float: ''")},
      {{{"max_hold_days", Json::object()}},
       invalido("TypeError: int() argument must be a string, a bytes-like object or a real number, not 'dict'")},
      {{{"session_end_hour", 1e300}}, invalido("OverflowError: Python int too large to convert to C long")},
      {{{"sl_mode", "x"}}, i18n::t("erro.export.sl_mode", Json{{"modo", "x"}})},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.exec.dump());
    const int64_t sid = guardar(*g, Json{{"exec", c.exec}});
    const auto r = s.get("/api/strategies/" + std::to_string(sid) + "/mq5");
    EXPECT_EQ(r.status, 409) << r.corpo;
    // A refusal must not carry the attachment header, or a browser would save the error text as if
    // it were the advisor.
    EXPECT_FALSE(r.cabecalho("content-disposition"));
    EXPECT_EQ(r.json()["detail"], c.detalhe);
  }
  // A block the emitter cannot write: the assembly's own message.
  auto gt = gn::make_compare(gn::make_indicator("RSI", {14}), "GT", gn::make_num(70));
  // The two weights cancel out, 1.0 + (-1.0) = 0, which leaves a vote with no total weight to
  // measure its threshold of 0.5 against.
  const int64_t sem_peso = guardar(*gn::make_genome(gn::make_fuzzy({gt, gt}, {1.0, -1.0}, 0.5), "long", 1.5, 2.0, 20));
  const auto voto = s.get("/api/strategies/" + std::to_string(sem_peso) + "/mq5");
  EXPECT_EQ(voto.status, 409) << voto.corpo;
  EXPECT_EQ(voto.json()["detail"], i18n::t("erro.export.voto_sem_peso"));
  // The same settings that are valid export; a whole number stored as 1 is a number of lots.
  const int64_t sid = guardar(*g, Json{{"exec", {{"lot_size", 1}, {"session_end_hour", 23.9}, {"friday_close", 1}}}});
  // These are the edge readings of the earlier tests taken through the whole route: the integer
  // lot, the hour cut to 23 and the numeric flag must not be refused by the assembly either.
  const auto r = s.get("/api/strategies/" + std::to_string(sid) + "/mq5");
  ASSERT_EQ(r.status, 200) << r.corpo;
}

// The mined time zone's stamp is written into the strategy's context before the advisor is
// assembled: it stays when the assembly then refuses, it is written once, and a locked bank does not
// stop the export.
TEST_F(Exportacao, Mq5StampsTheMinedTimeZoneFirst) {
  const fs::path dados = dir / "dados";
  ::setenv("QUARNET_DATA", dados.c_str(), 1);
  const auto d = factory::data::asset_dir("EURUSD", "Broker", dados);
  fs::create_directories(d);
  factory::data::write_manifest(d, Json{{"symbol", "EURUSD"}, {"fuso", {{"esquema", "ny_close"}}}});
  const auto g = cruzamento();
  // The symbol and broker in the context lead from the strategy to the manifest above, which is
  // where the scheme "ny_close" comes from. The strategies of the other tests name no asset.
  const Json ativo = {{"symbol", "EURUSD"}, {"broker", "Broker"}, {"timeframe", "H1"}};
  Json recusada_ctx = ativo;
  recusada_ctx["exec"] = {{"sl_mode", "x"}};
  const int64_t recusada = guardar(*g, recusada_ctx);
  const int64_t boa = guardar(*g, ativo);
  const int64_t trancada = guardar(*g, ativo);
  // The stamp is read straight from the stored row through a connection of its own, so it shows
  // what was really written and not what the server holds. A context without a stamp gives null.
  auto carimbo = [&](int64_t sid) {
    sqlite::Connection con(banco_);
    const Json ctx =
        py::loads(con.execute("SELECT context_json FROM strategies WHERE id = ?", {sid}).scalar().get<std::string>());
    return ctx.contains("fuso") ? ctx["fuso"] : Json(nullptr);
  };
  // The server's connections wait a short while for the lock the test holds below.
  Opcoes o = opcoes();
  o.espera_do_banco_s = 0.2;
  ServidorDeTeste s(std::move(o), sem_backup_diario);
  auto exportar = [&](int64_t sid) { return s.get("/api/strategies/" + std::to_string(sid) + "/mq5"); };
  EXPECT_EQ(exportar(recusada).status, 409);
  const Json st = carimbo(recusada);
  ASSERT_TRUE(st.is_object());
  EXPECT_EQ(st["esquema"], "ny_close");
  EXPECT_EQ(st["origem"], "derivado");
  const auto r = exportar(boa);
  EXPECT_EQ(r.status, 200) << r.corpo;
  const Json primeiro = carimbo(boa);
  EXPECT_EQ(primeiro["esquema"], "ny_close");
  // The second export finds the stamp already stored, and its text must equal the first one's
  // exactly, so exporting again changes neither the file nor the context.
  EXPECT_EQ(exportar(boa).corpo, r.corpo);
  EXPECT_EQ(carimbo(boa), primeiro) << "a known stamp is not replaced";
  {
    // The bank keeps a write-ahead log, where this lock stops other writers but still lets readers
    // in. The server can therefore read the strategy and answer 200, while its attempt to store
    // the stamp fails after the wait.
    sqlite::Connection trava(banco_);
    trava.execute("BEGIN EXCLUSIVE");
    const auto t = exportar(trancada);
    EXPECT_EQ(t.status, 200) << t.corpo;
    trava.execute("ROLLBACK");
  }
  // The stamp that could not be written is simply absent, and the export did not report it. The
  // check comes after the rollback, when the row can hold only what was committed.
  EXPECT_TRUE(carimbo(trancada).is_null());
  ::unsetenv("QUARNET_DATA");
}

// ---- strategy package ------------------------------------------------------------------------------

Json chaves_de(const Json& o) {
  Json out = Json::array();
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

TEST_F(Exportacao, PackageOfAStrategyAndOfACopy) {
  const auto g = cruzamento("both");
  const Json metricas = py::loads(
      R"({"net": 3.5, "net_money": 120.5, "expectancy_r": 0.2, "max_dd_r": 4, "pf": 1.3, "win": 55, "n": 40})");
  const int64_t propria = guardar(*g, Json{{"exec", {{"lot_size", 0.1}}}});
  // Copies kept in the Central: one whose factory is gone (the name frozen with the copy), one whose
  // factory still exists (its current name).
  const Json congelado = {{"origem_fabrica", {{"nome", "Nome antigo"}}}};
  // Both copies are stored with the same frozen name. What separates them is the origin set below:
  // run 9999 does not exist, so the frozen name is used, while the other points to a real run
  // whose current name wins over it.
  const int64_t copia = guardar(*g, congelado);
  const int64_t copia_viva = guardar(*g, congelado);
  int64_t fabrica_de_origem = 0;
  {
    Databank b(banco_);
    fabrica_de_origem = b.create_run("Origem viva");
  }
  {
    sqlite::Connection con(banco_);
    con.execute("UPDATE strategies SET metrics_json = ? WHERE id = ?", {py::dumps(metricas), propria});
    con.execute("UPDATE strategies SET origem_sid = 812 WHERE id = ?", {copia});
    con.execute("UPDATE strategies SET origem_sid = 813, origem_run = ? WHERE id = ?", {fabrica_de_origem, copia_viva});
    con.execute("UPDATE strategies SET origem_run = 9999 WHERE id = ?", {copia});
    con.commit();
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  auto pacote = [&](int64_t sid) {
    const auto r = s.get("/api/strategies/" + std::to_string(sid) + "/pacote.json");
    EXPECT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(r.cabecalho("content-type"), "application/json");
    EXPECT_FALSE(r.cabecalho("content-disposition"));
    return r.json();
  };
  const Json p = pacote(propria);
  EXPECT_EQ(chaves_de(p), Json::array({"gerado_em", "origem", "ea", "metricas", "coerencia", "dinheiro", "estatisticas",
                                       "estatisticas_por_fatia", "montecarlo", "mensal", "curva_saldo", "trades"}));
  EXPECT_EQ(p["origem"], "Vorlith Factory");
  EXPECT_TRUE(py::parse_iso(p["gerado_em"].get<std::string>()));
  // The last six characters are the offset, so the time of generation must be given in UTC.
  EXPECT_EQ(p["gerado_em"].get<std::string>().substr(p["gerado_em"].get<std::string>().size() - 6), "+00:00");
  const Json& ea = p["ea"];
  EXPECT_EQ(chaves_de(ea), Json::array({"id", "regra", "direcao", "ideia_base", "ideia_base_label", "status", "fabrica",
                                        "ativo", "timeframe", "janela", "contexto_presumido", "custos"}));
  EXPECT_EQ(ea["id"], propria);
  EXPECT_EQ(ea["fabrica"], "Fabrica A");
  EXPECT_EQ(ea["status"], "APROVADO");
  EXPECT_EQ(ea["janela"], Json::array({"", ""}));
  EXPECT_EQ(ea["custos"], (Json{{"lot_size", 0.1}}));
  EXPECT_FALSE(ea["regra"].get<std::string>().empty());
  // Of the seven stored metrics, net, expectancy_r, max_dd_r and pf are left out, and the other
  // three keep their stored order and number forms.
  EXPECT_EQ(p["metricas"].dump(), R"({"net_money":120.5,"win":55,"n":40})");
  const auto n_trades = static_cast<int64_t>(p["trades"].size());
  ASSERT_GT(n_trades, 5);
  EXPECT_EQ(p["coerencia"]["metricas_n_trades"], 40);
  EXPECT_EQ(p["coerencia"]["relatorio_n_trades"], n_trades);
  // The number of trades comes from a fresh run over the price file, while the 40 is only the
  // stored metric. The expected flag is worked out from both, so the check holds whichever count
  // the run gives.
  EXPECT_EQ(p["coerencia"]["divergem"], n_trades != 40);
  // The report's figures pass unchanged; the trades lose only their R.
  const Json rel = s.get("/api/strategies/" + std::to_string(propria) + "/report").json();
  EXPECT_EQ(p["dinheiro"], rel["money"]);
  EXPECT_EQ(p["estatisticas"], rel["stats"]);
  EXPECT_EQ(p["estatisticas_por_fatia"], rel["stats_fatia"]);
  EXPECT_EQ(p["mensal"], rel["monthly_money"]);
  EXPECT_EQ(p["curva_saldo"], rel["equity_money"]);
  EXPECT_EQ(p["trades"], trades_sem_r(rel["trades"]));
  for (const Json& t : p["trades"]) EXPECT_FALSE(t.contains("r"));
  // Every run's curve is kept.
  const Json& mc = p["montecarlo"];
  ASSERT_EQ(mc["available"], true) << mc;
  EXPECT_EQ(mc["sims"], rel["montecarlo"]["sims"]);
  // The size is compared with "sims", so a package holding only a sample of the curves would fail
  // even if its figures were right.
  EXPECT_EQ(mc["curves"].size(), mc["sims"].get<std::size_t>());
  EXPECT_EQ(mc["curvas_guardadas"], mc["sims"]);

  struct Copia {
    int64_t sid;
    int64_t numero;
    const char* fabrica;
  };
  for (const Copia& c : {Copia{copia, 812, "Nome antigo"}, Copia{copia_viva, 813, "Origem viva"}}) {
    SCOPED_TRACE(c.fabrica);
    const Json q = pacote(c.sid);
    EXPECT_EQ(q["ea"]["id"], c.numero);
    EXPECT_EQ(q["ea"]["fabrica"], c.fabrica);
    // The copies were stored with empty metrics, so there is no count to compare, and the package
    // reports no divergence although the report does have trades.
    EXPECT_TRUE(q["coerencia"]["metricas_n_trades"].is_null());
    EXPECT_EQ(q["coerencia"]["divergem"], false);
  }
}

TEST_F(Exportacao, PackageRefusals) {
  const int64_t apagado = guardar(*cruzamento());
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const auto nenhuma = s.get("/api/strategies/999/pacote.json");
  EXPECT_EQ(nenhuma.status, 404);
  EXPECT_EQ(nenhuma.json()["detail"], i18n::t("erro.estrategia"));
  // The same strategy could have been packaged until this line. The package then refuses with the
  // report's own message, a different key from the one the trades CSV uses for the same missing
  // file.
  fs::remove(csv_);
  const auto sem = s.get("/api/strategies/" + std::to_string(apagado) + "/pacote.json");
  EXPECT_EQ(sem.status, 409);
  EXPECT_EQ(sem.json()["detail"], i18n::t("erro.dados_originais_relatorio"));
}

TEST(Pacote, MonteCarloKeepsEveryCurveOrExplainsWhyNot) {
  i18n::definir_idioma("pt");
  Json trades = Json::array();
  // Every third trade has a null result: i = 0, 3, up to 27 makes 10 nulls, leaving 20 trades with
  // a value. The simulation has to cope with the nulls, and the "r" member is present without
  // being the figure under study.
  for (int i = 0; i < 30; ++i) trades.push_back(Json{{"pnl", i % 3 == 0 ? Json(nullptr) : Json(10.0 - i)}, {"r", 1}});
  struct Caso {
    Json mc;
    std::size_t sims;
    int64_t skip_pct;
  };
  // A stored count or percentage of 0 is treated like an absent one: 0 simulations become 100 and
  // a skip of 0 becomes 10. Values other than zero, such as 500 and 20, are kept.
  for (const Caso& c : {Caso{{{"available", true}, {"sims", 500}, {"skip_pct", 20}}, 500, 20},
                        Caso{{{"available", true}, {"sims", 0}, {"skip_pct", 0}}, 100, 10},
                        Caso{{{"available", true}}, 100, 10}}) {
    SCOPED_TRACE(c.mc.dump());
    const Json mc = mc_completo(Json{{"montecarlo", c.mc}, {"trades", trades}});
    EXPECT_EQ(mc["available"], true);
    EXPECT_EQ(mc["sims"], c.sims);
    EXPECT_EQ(mc["skip_pct"], c.skip_pct);
    EXPECT_EQ(mc["curves"].size(), c.sims);
    // A second call with the same input must give the same curves, so packaging a strategy twice
    // does not change its Monte Carlo part.
    EXPECT_EQ(mc_completo(Json{{"montecarlo", c.mc}, {"trades", trades}}), mc) << "the default seed";
  }
  // The reason is stored as a frozen phrase, a key with its values, and must come out as a
  // sentence in the language in force. No simulation is run in that case, and the input needs no
  // trades.
  const Json frase = i18n::congelar_frase("motivo.mc.poucos_trades", Json{{"trades", 3}});
  const Json indisponivel = mc_completo(Json{{"montecarlo", {{"available", false}, {"reason", frase}}}});
  EXPECT_EQ(indisponivel["available"], false);
  EXPECT_EQ(indisponivel["reason"], "Só 3 operações: poucas para o Monte Carlo (mínimo 5).");
  // A report without a Monte Carlo member gives an empty object, not an error and not a refusal
  // with a reason.
  EXPECT_EQ(mc_completo(Json::object()), Json::object());
}

}  // namespace
}  // namespace quarnet::app::server
