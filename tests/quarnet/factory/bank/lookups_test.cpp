// The lookups the results routes make on an open bank: the Central mark, the origin of a copy, the
// banks holding an item and one portfolio row.
#include "bank_fixture.hpp"
#include "quarnet/factory/bank/hub/central.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::bank::teste {
namespace {

using Lookups = BankTest;

// The mark is read by id: an absent id, an unknown id and a factory's id give false, and the ids
// come as JSON because the function also takes null and text.
TEST_F(Lookups, CentralMark) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  // Row 10 has a NULL in hub, which must read as "not the Central", the same as the value a
  // factory created by the program gives.
  exec("INSERT INTO runs(id, name, created_at, hub) VALUES (9, '__hub__', 'x', 1);"
       "INSERT INTO runs(id, name, created_at, hub) VALUES (10, 'n', 'x', NULL);");
  struct Case {
    Json id;
    bool hub;
  };
  // 404 has no row and gives false instead of an error; the text "9" is read as the number 9 and
  // finds the Central row.
  for (const Case& c : {Case{nullptr, false}, Case{f, false}, Case{9, true}, Case{10, false}, Case{404, false},
                        Case{"9", true}}) {
    SCOPED_TRACE(c.id.dump());
    EXPECT_EQ(hub::eh_hub(b, c.id), c.hub);
  }
  // Text that is no number is an error of the caller, so it throws where an unknown id just gives
  // false.
  EXPECT_THROW(hub::eh_hub(b, "nine"), py::ValueError);
}

TEST_F(Lookups, CentralMarkOnABankWithoutTheColumnIsFalse) {
  Databank b(db());
  // SQLite resolves an unqualified name to the temp table first, and a temp table belongs to one
  // connection, so it must be made through the bank's own.
  b.con().execute("CREATE TEMP TABLE runs(id INTEGER PRIMARY KEY, name TEXT)");  // shadows the real table
  b.con().execute("INSERT INTO temp.runs VALUES (1, 'x')");
  // Row 1 exists in the shadowing table, so the false comes from the missing column and not from a
  // missing row.
  EXPECT_FALSE(hub::eh_hub(b, 1));
}

TEST_F(Lookups, OriginFactoryOfACopy) {
  Databank b(db());
  const int64_t f = b.create_run("Origem");
  exec("INSERT INTO runs(id, name, created_at, hub) VALUES (9, '__hub__', 'x', 1);");
  // The frozen name differs from the live factory's "Origem", so the name returned tells which of
  // the two sources was used.
  const std::string congelado = R"({"origem_fabrica": {"nome": "Apagada"}})";
  struct Case {
    const char* label;
    Json s;
    std::string nome;
    bool apagada;
  };
  // The live name wins when origem_run leads to a factory. A null, 0, 404 or Central origin falls
  // back to the frozen name with the flag set, and a context that is broken, absent or not an
  // object leaves an empty name.
  const std::vector<Case> cases = {
      {"live factory", Json{{"origem_run", f}, {"context_json", congelado}}, "Origem", false},
      {"deleted factory", Json{{"origem_run", nullptr}, {"context_json", congelado}}, "Apagada", true},
      {"id of no factory", Json{{"origem_run", 404}, {"context_json", congelado}}, "Apagada", true},
      {"origin is a Central row", Json{{"origem_run", 9}, {"context_json", congelado}}, "Apagada", true},
      {"origin zero", Json{{"origem_run", 0}, {"context_json", congelado}}, "Apagada", true},
      {"bad context JSON", Json{{"origem_run", nullptr}, {"context_json", "{nope"}}, "", true},
      {"context not an object", Json{{"origem_run", nullptr}, {"context_json", "[1]"}}, "", true},
      {"no context", Json{{"origem_run", nullptr}, {"context_json", nullptr}}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto [nome, apagada] = hub::fabrica_de_origem(b, c.s);
    EXPECT_EQ(nome, c.nome);
    EXPECT_EQ(apagada, c.apagada);
  }
}

TEST_F(Lookups, BanksOfAnItemAndOnePortfolio) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t s1 = b.add_strategy(f, "a", Json::object(), "APROVADO", Json::object());
  const int64_t s2 = b.add_strategy(f, "b", Json::object(), "APROVADO", Json::object());
  // The ids go in as 3, 1, 2 so that an ascending answer has to come from sorting. The literal
  // run_id 1 is the first factory of a new bank.
  exec("INSERT INTO collections(id, name, run_id, created_at) VALUES (3, 'c3', 1, 't'), (1, '__master__', NULL, 't'),"
       " (2, 'c2', 1, 't');"
       "INSERT INTO portfolios(id, run_id, name, created_at) VALUES (7, 1, 'P7', 't'), (8, 1, 'P8', 't');"
       "INSERT INTO portfolio_members(portfolio_id, strategy_id, magic) VALUES (7, " + std::to_string(s1) + ", 1),"
       " (7, " + std::to_string(s2) + ", 2);"
       "INSERT INTO collection_items(collection_id, kind, item_id, added_at) VALUES"
       " (3, 'strategy', " + std::to_string(s1) + ", 't'), (1, 'strategy', " + std::to_string(s1) + ", 't'),"
       " (2, 'portfolio', " + std::to_string(s1) + ", 't'), (2, 'portfolio', 7, 't');");
  auto ids = [](const std::vector<Json>& rows) {
    std::vector<int64_t> out;
    for (const Json& r : rows) out.push_back(r["id"].get<int64_t>());
    return out;
  };
  // s1 is in banks 3 and 1 as a strategy; bank 2 holds the same number as a portfolio and must
  // stay out.
  EXPECT_EQ(ids(b.collections_of(s1)), (std::vector<int64_t>{1, 3})) << "ascending, the inbox included, kind kept apart";
  EXPECT_EQ(ids(b.collections_of(std::nullopt, 7)), (std::vector<int64_t>{2}));
  // Bank 2 does hold portfolio 7, so an empty list shows the second argument was ignored.
  EXPECT_EQ(ids(b.collections_of(s2, 7)), (std::vector<int64_t>{})) << "the strategy wins when both are given";
  EXPECT_TRUE(b.collections_of(std::nullopt).empty());
  const Json row = b.collections_of(s1).front();
  // The whole object is compared, so an extra key in the row would fail here.
  EXPECT_EQ(row, (Json{{"id", 1}, {"name", "__master__"}, {"run_id", nullptr}, {"created_at", "t"}}));

  const Json p7 = b.get_portfolio(7);
  EXPECT_EQ(p7["name"], "P7");
  EXPECT_EQ(p7["n_members"], 2);
  EXPECT_EQ(p7["direction"], "portfolio");
  // A portfolio without members is still found and counts 0, while an unknown id gives null.
  EXPECT_EQ(b.get_portfolio(8)["n_members"], 0);
  EXPECT_TRUE(b.get_portfolio(404).is_null());
}

}  // namespace
}  // namespace quarnet::factory::bank::teste
