// Archive flags of strategies and factories.
#include "bank_fixture.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::bank::teste {
namespace {

using Archive = BankTest;

TEST_F(Archive, ArchivingCountsOnlyRealChanges) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t s = b.add_strategy(f, "h", Json::object(), "APROVADO", Json{{"retdd", 2.0}});
  EXPECT_EQ(b.arquivar(nullptr), 0);
  EXPECT_EQ(b.arquivar(Json::array()), 0);
  // The repeated id and the unknown 404 add nothing to the count, so three entries give 1.
  EXPECT_EQ(b.arquivar(Json::array({s, s, 404})), 1);
  const Json primeiro = b.get_strategy(s)["arquivada_em"];
  // An id given as text is converted like a number. The strategy is already archived, so the call
  // counts 0 and must leave the first timestamp as it was.
  EXPECT_EQ(b.arquivar(Json::array({std::to_string(s)})), 0);
  EXPECT_EQ(b.get_strategy(s)["arquivada_em"], primeiro);
  EXPECT_EQ(b.get_strategy(s)["status"], "APROVADO");
  EXPECT_EQ(b.count_arquivadas(), 1);
  EXPECT_EQ(b.count_arquivadas(f), 1);
  EXPECT_EQ(b.arquivadas_counts(), (std::map<int64_t, int64_t>{{f, 1}}));
  EXPECT_EQ(b.list_arquivadas(f, "name").size(), 1u);
  EXPECT_EQ(b.desarquivar(Json::array({s})), 1);
  EXPECT_TRUE(b.get_strategy(s)["arquivada_em"].is_null());
  EXPECT_EQ(b.desarquivar(Json::array({s})), 0);
  // This has to come after the strategy is active again: were it still archived, the count below
  // would be 1 whatever the failed call did.
  EXPECT_THROW(b.arquivar(Json::array({s, "x"})), py::ValueError);
  EXPECT_EQ(b.count_arquivadas(), 0) << "a bad id changes nothing, valid ids included";
  EXPECT_TRUE(b.arquivadas_counts().empty());
}

TEST_F(Archive, ArchivableAreTheActiveStrategiesNothingUses) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t g = b.create_run("g");
  const int64_t a = b.add_strategy(f, "a", Json::object(), "APROVADO", Json::object());
  const int64_t c = b.add_strategy(f, "c", Json::object(), "RESULTADO", Json::object());
  const int64_t p = b.add_strategy(f, "p", Json::object(), "APROVADO", Json::object());
  const int64_t x = b.add_strategy(g, "x", Json::object(), "APROVADO", Json::object());
  // The literal 2 is the id of g, the second run of a fresh bank. Both the collection and the
  // portfolio belong to g while their strategies a and p belong to f, so a reference from another
  // factory also counts as use.
  exec("INSERT INTO collections(id, name, run_id, created_at) VALUES(1, 'de g', 2, 'x');"
       "INSERT INTO collection_items VALUES(1, 'strategy', " + std::to_string(a) + ", 'x');"
       "INSERT INTO portfolios(id, run_id, name, created_at) VALUES(1, 2, 'p', 'x');"
       "INSERT INTO portfolio_members VALUES(1, " + std::to_string(p) + ", 1);");
  EXPECT_EQ(b.estrategias_em_uso(), (std::set<int64_t>{a, p}));
  EXPECT_EQ(b.arquivaveis(f), std::vector<int64_t>{c});
  // Status plays no part: c is a RESULTADO and is listed beside the approved x. Leaving out the
  // factory widens the answer from f to the whole bank.
  EXPECT_EQ(b.arquivaveis(), (std::vector<int64_t>{c, x}));
  b.arquivar(Json::array({c}));
  EXPECT_EQ(b.arquivaveis(f), std::vector<int64_t>{});
}

TEST_F(Archive, FactorySwitchAddsItsColumnsOnFirstUse) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  EXPECT_FALSE(b.runs_tem_arquivo());
  // The listing reports 0 even while the column does not exist, so a reader of the rows needs no
  // check of its own.
  EXPECT_EQ(b.list_runs()[0].columns["arquivada"], 0);
  b.set_run_arquivada(f, true);
  const Json r1 = b.get_run(f);
  EXPECT_EQ(r1["arquivada"], 1);
  EXPECT_EQ(r1["arquivada_em"].get<std::string>().size(), 25u);
  // An unknown id raises no error.
  b.set_run_arquivada(404, true);
  b.set_run_arquivada(f, false);
  EXPECT_EQ(b.get_run(f)["arquivada"], 0);
  EXPECT_TRUE(b.get_run(f)["arquivada_em"].is_null());
}

TEST_F(Archive, WithoutTheStrategyColumnNothingIsArchivedAndListsShowAll) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t s = b.add_strategy(f, "h", Json::object(), "APROVADO", Json::object());
  // The index goes first because SQLite refuses to drop a column that an index still uses.
  b.con().executescript("DROP INDEX ix_strategies_arquivo; ALTER TABLE strategies DROP COLUMN arquivada");
  // With no column to test, the condition is empty text, with or without a table alias, and the
  // listings below still return the strategy.
  EXPECT_EQ(b.so_ativas(), "");
  EXPECT_EQ(b.arquivar(Json::array({s})), 0);
  EXPECT_TRUE(b.arquivaveis().empty());
  EXPECT_TRUE(b.list_arquivadas().empty());
  EXPECT_EQ(b.count_arquivadas(), 0);
  EXPECT_EQ(b.list_strategies(f).size(), 1u);
  EXPECT_EQ(b.approved_counts().at(f), 1);
  EXPECT_EQ(b.so_ativas("s"), "");
}

}  // namespace
}  // namespace quarnet::factory::bank::teste
