// Day reading, flattened compositions, the common window and the portfolio context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarnet/factory/portfolio/portfolio.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "analysis_reference.hpp"

namespace quarnet::factory::portfolio {
namespace {

using py::Json;

const Json& reference() { return teste::analysis_reference(); }

// The window, or {"erro": key, "valores": values} when it is refused.
Json janela_ou_erro(const Json& contextos, bool longa) {
  // A refusal is turned into data so that one comparison covers both a window and an error,
  // message key and values included.
  try {
    return janela_comum(contextos, longa);
  } catch (const i18n::ErroDeTela& e) {
    return Json{{"erro", e.chave()}, {"valores", e.valores()}};
  }
}

TEST(Dia, ReadsTheIsoDatesPythonReads) {
  for (const auto& c : reference()["dia"]) {
    SCOPED_TRACE(c["s"].dump());
    const auto d = dia(c["s"]);
    if (c["dia"].is_null()) {
      // The streamed d->iso is evaluated when the assertion fails, and then d does hold a value.
      EXPECT_FALSE(d.has_value()) << d->iso;
    } else {
      ASSERT_TRUE(d.has_value());
      EXPECT_EQ(d->iso, c["dia"].get<std::string>());
    }
  }
  // n is a running day number that is 0 on 1970-01-01, so differences are days.
  EXPECT_EQ(dia("2024-03-06")->n - dia("2024-03-05")->n, 1);
  EXPECT_EQ(dia("1970-01-01")->n, 0);
}

TEST(JanelaComum, MatchesTheReferenceWindows) {
  for (const auto& c : reference()["janela"]) {
    SCOPED_TRACE(c["contextos"].dump());
    EXPECT_EQ(janela_ou_erro(c["contextos"], false), c["comum"]);
    EXPECT_EQ(janela_ou_erro(c["contextos"], true), c["longa"]);
  }
}

TEST(JanelaComum, EdgeCases) {
  // The common window runs from the latest start to the earliest end, and its length is the
  // difference of the two: 2021-06-01 to 2023-12-31 is 943 days. Member a loses 517 days before it
  // and b loses 182 after it, together 699. c has no dates, so it does not narrow the window and
  // is marked desconhecido.
  const Json a{{"sid", 1}, {"date_from", "2020-01-01"}, {"date_to", "2023-12-31"}};
  const Json b{{"sid", 2}, {"date_from", "2021-06-01"}, {"date_to", "2024-06-30"}};
  const Json c{{"sid", 3}};
  const Json comum = janela_comum(Json::array({a, b, c}));
  EXPECT_EQ(comum["date_from"], "2021-06-01");
  EXPECT_EQ(comum["date_to"], "2023-12-31");
  EXPECT_EQ(comum["dias"], 943);
  EXPECT_EQ(comum["dias_descartados"], 699);
  EXPECT_EQ(comum["descartes"][0]["dias_descartados"], 517);
  EXPECT_EQ(comum["descartes"][1]["dias_descartados"], 182);
  EXPECT_EQ(comum["descartes"][2], (Json{{"sid", 3}, {"date_from", ""}, {"date_to", ""},
                                          {"dias_descartados", 0}, {"desconhecido", true}}));
  // The long window takes the earliest start and the latest end, 1642 days, so no member loses
  // days.
  const Json longa = janela_comum(Json::array({a, b, c}), true);
  EXPECT_EQ(longa["date_from"], "2020-01-01");
  EXPECT_EQ(longa["date_to"], "2024-06-30");
  EXPECT_EQ(longa["dias"], 1642);
  EXPECT_EQ(longa["dias_descartados"], 0);
  EXPECT_TRUE(longa["descartes"][2]["desconhecido"].get<bool>());

  struct Caso {
    const char* nome;
    Json contextos;
    Json esperado;  // the error, or the window's (date_from, date_to, dias)
  };
  const auto par = [](const char* d0, const char* d1) { return Json{{"date_from", d0}, {"date_to", d1}}; };
  // Sharing a single day makes a length of 0 and is refused as no common period; 29 days fall
  // short of the minimum and 30 pass. 2020-02-30 does not exist, so it counts as no end: the
  // window then stays open with dias 0, and the minimum length is not applied. A time of day does
  // not change the count.
  const Caso casos[] = {
      {"no common day",
       Json::array({par("2020-01-01", "2020-12-31"), par("2021-01-01", "2021-12-31")}),
       Json{{"erro", "port.erro.sem_periodo_comum"}, {"valores", {{"ini", "2021-01-01"}, {"fim", "2020-12-31"}}}}},
      {"ends on the same day",
       Json::array({par("2020-01-01", "2020-03-01"), par("2020-03-01", "2020-06-01")}),
       Json{{"erro", "port.erro.sem_periodo_comum"}, {"valores", {{"ini", "2020-03-01"}, {"fim", "2020-03-01"}}}}},
      {"29 days", Json::array({par("2020-01-01", "2020-01-30")}),
       Json{{"erro", "port.erro.janela_curta"},
            {"valores", {{"dias", "29"}, {"ini", "2020-01-01"}, {"fim", "2020-01-30"}, {"minimo", "30"}}}}},
      {"30 days", Json::array({par("2020-01-01", "2020-01-31")}), Json::array({"2020-01-01", "2020-01-31", 30})},
      {"no readable last day",
       Json::array({par("2020-01-01", ""), Json{{"date_from", "2020-05-01"}, {"date_to", "2020-02-30"}}}),
       Json::array({"2020-05-01", "", 0})},
      {"no readable dates", Json::array({Json::object(), par("x", "y")}), Json::array({"", "", 0})},
      {"times of day", Json::array({par("2021-06-01 09:30", "2021-08-01 17:00")}), Json::array({"2021-06-01", "2021-08-01", 61})},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const Json r = janela_ou_erro(caso.contextos, false);
    // An object is the expected error; an array is the expected window, reduced to its dates and
    // length.
    if (caso.esperado.is_object()) {
      EXPECT_EQ(r, caso.esperado);
    } else {
      EXPECT_EQ(Json::array({r["date_from"], r["date_to"], r["dias"]}), caso.esperado);
      EXPECT_EQ(r["descartes"].size(), caso.contextos.size());
    }
  }
  // Members lose days only before the first day when there is no last day; texts kept as given.
  const Json sem_fim = janela_comum(Json::array({par("2020-01-01", ""), par("2020-05-01", "")}));
  // From 2020-01-01 to 2020-05-01 in a leap year: 31 + 29 + 31 + 30 = 121.
  EXPECT_EQ(sem_fim["descartes"][0]["dias_descartados"], 121);
  EXPECT_EQ(janela_comum(Json::array({par("2021-06-01 09:30", "2021-08-01 17:00")}))["descartes"][0]["date_from"],
            "2021-06-01 09:30");
}

TEST(ContextoDoPortfolio, DistinctSymbolsMembersAndWindow) {
  // Symbols are trimmed, kept in order of first appearance and compared with case, so EURUSD and
  // eurusd are two. Blank, null and missing texts are left out of the joined names, yet their
  // members still count towards n_membros, and one without a sid is listed as null.
  const Json ctx = contexto_do_portfolio(Json::array({
      {{"sid", 4}, {"symbol", "EURUSD"}, {"timeframe", "H1"}, {"date_from", "2020-01-01"}, {"date_to", "2021-01-01"}},
      {{"sid", 9}, {"symbol", "  EURUSD "}, {"timeframe", "H1"}},
      {{"symbol", ""}, {"timeframe", "M15"}},
      {{"sid", 2}, {"symbol", "GBPUSD"}, {"timeframe", nullptr}},
      {{"sid", 3}, {"symbol", "eurusd"}},
  }));
  EXPECT_EQ(ctx["symbol"], "EURUSD+GBPUSD+eurusd");
  EXPECT_EQ(ctx["symbols"], Json::array({"EURUSD", "GBPUSD", "eurusd"}));
  EXPECT_EQ(ctx["timeframe"], "H1+M15");
  EXPECT_EQ(ctx["n_membros"], 5);
  EXPECT_EQ(ctx["membros"], Json::array({4, 9, nullptr, 2, 3}));
  // Just the first member has dates, so its own window decides; 2020 has 366 days.
  EXPECT_EQ(ctx["dias"], 366);
  EXPECT_FALSE(ctx["janela_longa"].get<bool>());

  // No members is valid input and gives empty texts and zeros, where a one-day window is refused
  // below.
  const Json vazio = contexto_do_portfolio(Json::array(), true);
  EXPECT_EQ(vazio.dump(),
            R"({"symbol":"","timeframe":"","symbols":[],"timeframes":[],"n_membros":0,"date_from":"","date_to":"",)"
            R"("dias":0,"dias_descartados":0,"descartes":[],"janela_longa":true,"membros":[]})");
  EXPECT_THROW(contexto_do_portfolio(Json::array({{{"date_from", "2020-01-01"}, {"date_to", "2020-01-02"}}})),
               i18n::ErroDeTela);
}

TEST(AchatarConjunto, DistinctIdsSourcesAndRepeats) {
  // Ids 3, 5 and 5 are asked for, so n_pedidas is 3 and n_eas is 2. Strategy 5 is a repeat because
  // it comes from two sources, named in em. The blank name becomes "#portfolio7", while a strategy
  // without a name gets "#" plus its id.
  const Json r = achatar_conjunto(Json::array({
      {{"kind", "portfolio"}, {"id", 7}, {"name", ""}, {"sids", {3, 5}}},
      {{"kind", "strategy"}, {"id", 5}, {"name", "#5"}, {"sids", {5}}},
  }));
  EXPECT_EQ(r.dump(),
            R"({"sids":[3,5],"n_eas":2,"fontes":[{"kind":"portfolio","id":7,"name":"#portfolio7","sids":[3,5],"n":2},)"
            R"({"kind":"strategy","id":5,"name":"#5","sids":[5],"n":1}],"repetidas":[{"sid":5,"n":2,"em":["#portfolio7","#5"]}],)"
            R"("n_repetidas":1,"n_pedidas":3})");

  // Integer text and integers alike; a repeat inside one source is not a repeat.
  const Json dentro = achatar_conjunto(Json::array({{{"kind", "strategy"}, {"id", 4}, {"sids", {"4", 4}}}}));
  // The source keeps both entries, so n and n_pedidas are 2, while the joined sids hold 4 once.
  EXPECT_EQ(dentro["fontes"][0]["sids"], Json::array({4, 4}));
  EXPECT_EQ(dentro["fontes"][0]["n"], 2);
  EXPECT_EQ(dentro["fontes"][0]["name"], "#4");
  EXPECT_EQ(dentro["sids"], Json::array({4}));
  EXPECT_EQ(dentro["n_repetidas"], 0);
  EXPECT_EQ(dentro["n_pedidas"], 2);

  // Two sources under one (trimmed) name count as one origin.
  const Json nomes = achatar_conjunto(Json::array({{{"kind", "portfolio"}, {"id", 1}, {"name", "Trend"}, {"sids", {8}}},
                                                   {{"kind", "portfolio"}, {"id", 2}, {"name", " Trend "}, {"sids", {8}}}}));
  // Origins are told apart by name, so id 8 has one origin here and is not reported as repeated,
  // though the source ids differ.
  EXPECT_EQ(nomes["repetidas"], Json::array());
  EXPECT_EQ(nomes["fontes"][1]["name"], "Trend");

  const Json vazio = achatar_conjunto(nullptr);
  EXPECT_EQ(vazio.dump(), R"({"sids":[],"n_eas":0,"fontes":[],"repetidas":[],"n_repetidas":0,"n_pedidas":0})");
  EXPECT_EQ(achatar_conjunto(Json::array({{{"id", 3}}}))["fontes"][0],
            (Json{{"kind", nullptr}, {"id", 3}, {"name", "#3"}, {"sids", Json::array()}, {"n", 0}}));
  // As with Python's int(), unreadable text is a ValueError and null a TypeError; a bad id is not
  // skipped.
  EXPECT_THROW(achatar_conjunto(Json::array({{{"id", 1}, {"sids", {"x"}}}})), py::ValueError);
  EXPECT_THROW(achatar_conjunto(Json::array({{{"id", 1}, {"sids", {nullptr}}}})), py::TypeError);
}

}  // namespace
}  // namespace quarnet::factory::portfolio
