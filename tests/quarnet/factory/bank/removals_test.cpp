// Ids given once, and what the bank keeps of why a strategy went.
#include "bank_fixture.hpp"
#include "quarnet/factory/bank/hub/copias.hpp"

namespace quarnet::factory::bank::teste {
namespace {

using Removals = BankTest;

int64_t estrategia(Databank& b, int64_t run, const std::string& hash) {
  return b.add_strategy(run, hash, Json{{"g", hash}}, "APROVADO", Json{{"retdd", 1.0}});
}

// The newest row deleted (each way the bank deletes), another created: the freed id goes to no
// one, in the same connection or after the bank is opened again.
TEST_F(Removals, TheNewestRowDeletedAndAnotherCreatedGetsAnIdNeverGivenBefore) {
  using Apagar = std::function<void(Databank&, int64_t run, int64_t sid)>;
  const std::vector<std::tuple<std::string, Apagar, bool>> casos = {
      {"one strategy", [](Databank& b, int64_t, int64_t sid) { b.delete_strategy(sid); }, false},
      {"strategies by ids", [](Databank& b, int64_t, int64_t sid) { b.delete_strategies({sid}); }, false},
      {"by the funnel", [](Databank& b, int64_t, int64_t sid) { b.delete_strategy(sid, Removal::by_funnel("mc")); }, false},
      {"the whole factory", [](Databank& b, int64_t run, int64_t) { b.delete_run(run); }, true},
  };
  for (const auto& [nome, apagar, fabrica_vai] : casos) {
    for (const bool reabrir : {false, true}) {
      SCOPED_TRACE(nome + (reabrir ? ", bank opened again" : ""));
      quarnet::testing::TempDir pasta;
      const std::string arquivo = (pasta / "databank.sqlite").string();
      auto b = std::make_unique<Databank>(arquivo);
      const int64_t run = b->create_run("f");
      estrategia(*b, run, "a");
      const int64_t sid = estrategia(*b, run, "b");
      apagar(*b, run, sid);
      if (reabrir) b = std::make_unique<Databank>(arquivo);
      const int64_t outra_run = fabrica_vai ? b->create_run("g") : run;
      const int64_t nova = estrategia(*b, outra_run, "c");
      EXPECT_GT(nova, sid);
      if (fabrica_vai) EXPECT_GT(outra_run, run) << "the factory's id too";
      EXPECT_TRUE(b->get_strategy(sid).is_null());
    }
  }
}

TEST_F(Removals, TheCentralsCopiesAndFactoriesTakeNoFreedIdEither) {
  Databank b(db());
  const int64_t run = b.create_run("f");
  const int64_t a = estrategia(b, run, "a");
  const int64_t topo = estrategia(b, run, "b");
  b.delete_strategy(topo);
  const int64_t velha = b.create_run("mais nova");
  b.delete_run(velha);
  const std::optional<int64_t> central = hub::hub_run_id(b, true);
  ASSERT_TRUE(central.has_value());
  EXPECT_GT(*central, velha);
  EXPECT_GT(hub::copiar_ea(b, a, *central), topo);
}

// An older bank, without the records, gets them when it is opened, and its first delete keeps the
// largest id as given from then on.
TEST_F(Removals, AnOlderBankGetsTheRecordsWhenOpened) {
  int64_t run = 0, topo = 0;
  {
    Databank b(db());
    run = b.create_run("f");
    topo = estrategia(b, run, "a");
  }
  exec("DROP TABLE given_ids; DROP TABLE strategy_removals;");
  Databank b(db());
  b.delete_strategy(topo, Removal::by_funnel("stress"));
  EXPECT_GT(estrategia(b, run, "b"), topo);
  ASSERT_TRUE(b.removal_of(topo).has_value());
  EXPECT_EQ(b.removal_of(topo)->why.stage, "stress");
}

TEST_F(Removals, EachWayAStrategyGoesIsRecordedWithItsFactory) {
  Databank b(db());
  const int64_t run = b.create_run("f");
  const int64_t filha = estrategia(b, run, "filha");
  struct Caso {
    std::string nome;
    Removal why;
    bool em_lote;
  };
  const std::vector<Caso> casos = {
      {"a trader's delete", Removal{}, false},
      {"a trader's delete of a list", Removal{}, true},
      {"a funnel stage", Removal::by_funnel("mc_shuffle"), false},
      {"the refined daughter", Removal::by_refinement(filha), false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const int64_t sid = estrategia(b, run, "s-" + c.nome);
    if (c.em_lote)
      b.delete_strategies({sid, 987654});
    else
      b.delete_strategy(sid, c.why);
    const auto r = b.removal_of(sid);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->run_id, run);
    EXPECT_EQ(r->why.cause, c.why.cause);
    EXPECT_EQ(r->why.stage, c.why.stage);
    EXPECT_EQ(r->why.daughter, c.why.daughter);
    EXPECT_FALSE(r->removed_at.empty());
  }
  // A delete repeated (a request sent twice) finds nothing to delete and records nothing over the first.
  const int64_t dupla = estrategia(b, run, "duas vezes");
  b.delete_strategy(dupla, Removal::by_funnel("stress"));
  b.delete_strategy(dupla);
  b.delete_strategies({dupla});
  EXPECT_EQ(b.removal_of(dupla)->why.cause, RemovalCause::Funnel);
  EXPECT_EQ(b.con().execute("SELECT COUNT(*) FROM strategy_removals WHERE strategy_id = ?", {dupla}).scalar(), 1);
  EXPECT_FALSE(b.removal_of(987654).has_value()) << "an id the bank never held";
  EXPECT_FALSE(b.removal_of(filha).has_value()) << "a strategy still there";
}

TEST_F(Removals, OnlyTheNewestRemovalsAreKept) {
  Databank b(db());
  const int64_t run = b.create_run("f");
  const int64_t sid = estrategia(b, run, "a");
  b.con().execute("INSERT INTO strategy_removals(n, strategy_id, cause, removed_at) VALUES(1, 900001, 'apagada', 'x')");
  b.con().execute("INSERT INTO strategy_removals(n, strategy_id, cause, removed_at) VALUES(?, 900002, 'apagada', 'x')",
                  {REMOVALS_KEPT});
  b.con().commit();
  b.delete_strategy(sid);
  EXPECT_FALSE(b.removal_of(900001).has_value()) << "the oldest is forgotten";
  EXPECT_TRUE(b.removal_of(900002).has_value());
  EXPECT_TRUE(b.removal_of(sid).has_value());
}

}  // namespace
}  // namespace quarnet::factory::bank::teste
