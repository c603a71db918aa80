// Ids given once, and what the bank keeps of why a strategy went.
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <optional>

#include "bank_fixture.hpp"
#include "quarnet/factory/bank/hub/copias.hpp"
#include "quarnet/factory/bank/wal_alheio.hpp"
#include "quarnet/i18n/frases.hpp"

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

// A bank of a build from before the records, as that build leaves it (every other upgrade done):
// a factory and two strategies.
struct BancoAntigo {
  int64_t run = 0, a = 0, topo = 0;
};
BancoAntigo banco_de_antes_dos_registros(const std::string& arquivo) {
  BancoAntigo antigo;
  {
    Databank b(arquivo);
    antigo.run = b.create_run("f");
    antigo.a = estrategia(b, antigo.run, "a");
    antigo.topo = estrategia(b, antigo.run, "b");
  }
  Databank{arquivo};  // a new file's factories get their archive flag at its second opening
  sqlite::Connection(arquivo).executescript("DROP TABLE given_ids; DROP TABLE strategy_removals;");
  return antigo;
}

// The primary code a bank operation fails with (SQLITE_OK when it does not fail).
int falha_de(const std::function<void()>& f) {
  try {
    f();
  } catch (const sqlite::DatabaseError& e) {
    return e.code();
  }
  return SQLITE_OK;
}

// The first opening of an older bank meets a full disk or another program holding the bank's write
// lock, and cannot make the records: every write that needs them fails as any write of the bank
// there fails (the disk is full, the bank is busy), which the screens say in words, and the first
// write once the disk or the lock is free makes them, on the same connection: nothing is lost and
// no id is given twice.
TEST_F(Removals, AnOlderBankOpenedUnderAFullDiskOrAHeldLockGetsTheRecordsAtTheFirstWriteThatCan) {
  struct Caso {
    std::string nome;
    bool disco_cheio;
    int falha;
  };
  for (const Caso& caso : {Caso{"a full disk", true, SQLITE_FULL}, Caso{"another program's lock", false, SQLITE_BUSY}}) {
    SCOPED_TRACE(caso.nome);
    quarnet::testing::TempDir pasta;
    const std::string arquivo = (pasta / "databank.sqlite").string();
    const BancoAntigo antigo = banco_de_antes_dos_registros(arquivo);
    const quarnet::testing::FullDisk cheio(0);
    std::atomic<bool> sem_lugar = caso.disco_cheio;
    const platform::WriteFn escrita = [&](int fd, const void* p, std::size_t n) {
      return sem_lugar ? cheio.write()(fd, p, n) : ::write(fd, p, n);
    };
    std::optional<sqlite::Connection> outro;
    if (!caso.disco_cheio) {
      outro.emplace(arquivo);
      outro->execute("BEGIN IMMEDIATE");
    }
    Databank b(arquivo, 0.2, escrita);
    EXPECT_EQ(falha_de([&] { b.create_run("g"); }), caso.falha);
    EXPECT_EQ(falha_de([&] { estrategia(b, antigo.run, "c"); }), caso.falha);
    EXPECT_EQ(falha_de([&] { b.delete_strategy(antigo.topo); }), caso.falha);
    EXPECT_EQ(falha_de([&] { b.delete_run(antigo.run); }), caso.falha);
    EXPECT_EQ(b.con().execute("SELECT COUNT(*) FROM strategies").scalar(), 2) << "nothing went";

    sem_lugar = false;
    outro.reset();
    const int64_t g = b.create_run("g");
    b.delete_strategy(antigo.topo);
    const int64_t c = estrategia(b, antigo.run, "c");
    EXPECT_GT(g, antigo.run);
    EXPECT_GT(c, antigo.topo) << "the freed newest id goes to no one";
    ASSERT_TRUE(b.removal_of(antigo.topo).has_value());
    EXPECT_EQ(b.con().execute("SELECT COUNT(*) FROM strategies WHERE id IN (?, ?)", {antigo.a, c}).scalar(), 2);
  }
}

// The opening of an older bank does not wait for another program's write lock to make the records,
// nor, as the program's first opening since its start, to give the file a state of its own: the
// write that needs the records waits for the lock, once.
TEST_F(Removals, AnOlderBanksOpeningDoesNotWaitForALockHeldElsewhere) {
  for (const bool primeira_do_programa : {false, true}) {
    SCOPED_TRACE(primeira_do_programa ? "the program's first opening" : "an opening");
    quarnet::testing::TempDir pasta;
    const std::string arquivo = (pasta / "databank.sqlite").string();
    banco_de_antes_dos_registros(arquivo);
    if (primeira_do_programa) separar_wal_alheio(arquivo);  // the program's start
    sqlite::Connection outro(arquivo);
    outro.execute("BEGIN IMMEDIATE");
    auto aberto = std::async(std::launch::async, [&] { Databank b(arquivo, 3600.0); });
    const bool sem_esperar = aberto.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    outro.rollback();
    aberto.get();
    EXPECT_TRUE(sem_esperar) << "the opening waited for the lock";
  }
}

// After the upgrade, an older build opening the bank keeps no record of the ids it gives: it gives
// the freed newest id again. The record of the strategy that had it then tells nothing of the live
// one (no removal is said for a strategy that is there), and the bank gives neither id again.
TEST_F(Removals, AnIdAnOlderBuildGaveAgainHasNoRemovalWhileItsRowLives) {
  const BancoAntigo antigo = banco_de_antes_dos_registros(db());
  {
    Databank b(db());
    b.delete_strategy(antigo.topo);
  }
  exec("INSERT INTO strategies(run_id, hash, genome_json, status, created_at) VALUES(" + std::to_string(antigo.run) +
       ", 'da versao antiga', '{}', 'APROVADO', 'x');");
  ASSERT_EQ(sql1("SELECT id FROM strategies WHERE hash = 'da versao antiga'"), antigo.topo);
  Databank b(db());
  EXPECT_FALSE(b.removal_of(antigo.topo).has_value());
  EXPECT_GT(estrategia(b, antigo.run, "depois"), antigo.topo);
  EXPECT_GT(b.create_run("g"), antigo.run);
  b.delete_strategy(antigo.topo, Removal::by_funnel("stress"));
  ASSERT_TRUE(b.removal_of(antigo.topo).has_value());
  EXPECT_EQ(b.removal_of(antigo.topo)->why.stage, "stress");
}

// The largest id SQLite holds taken (recorded as given, or held by a row another program wrote):
// no row can be made without giving an id again, and each write that makes one is refused in
// words, writing nothing.
TEST_F(Removals, WithTheLargestIdTakenEveryWriteThatMakesARowIsRefusedInWords) {
  const std::string maior = std::to_string(std::numeric_limits<int64_t>::max());
  struct Caso {
    std::string nome, preparo;
    std::string tabela;
    std::function<void(Databank&, int64_t run, int64_t sid)> escrever;
  };
  const std::vector<Caso> casos = {
      {"a factory, the largest given", "INSERT INTO given_ids VALUES('runs', " + maior + ")", "runs",
       [](Databank& b, int64_t, int64_t) { b.create_run("g"); }},
      {"a factory's copy", "INSERT INTO given_ids VALUES('runs', " + maior + ")", "runs",
       [](Databank& b, int64_t run, int64_t) { b.duplicate_run(run); }},
      {"the Central's row", "INSERT INTO given_ids VALUES('runs', " + maior + ")", "runs",
       [](Databank& b, int64_t, int64_t) { hub::hub_run_id(b, true); }},
      {"a strategy, the largest given", "INSERT INTO given_ids VALUES('strategies', " + maior + ")", "strategies",
       [](Databank& b, int64_t run, int64_t) { estrategia(b, run, "nova"); }},
      {"a strategy, the largest held", "INSERT INTO strategies(id, run_id, hash, genome_json, status, created_at) VALUES(" +
           maior + ", 1, 'de outro programa', '{}', 'APROVADO', 'x')", "strategies",
       [](Databank& b, int64_t run, int64_t) { estrategia(b, run, "nova"); }},
      {"the Central's copy", "INSERT INTO given_ids VALUES('strategies', " + maior + ")", "strategies",
       [](Databank& b, int64_t, int64_t sid) { hub::pro_hub(b, {sid}, {}); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    quarnet::testing::TempDir pasta;
    const std::string arquivo = (pasta / "databank.sqlite").string();
    int64_t run = 0, sid = 0;
    {
      Databank b(arquivo);
      run = b.create_run("f");
      sid = estrategia(b, run, "a");
    }
    sqlite::Connection(arquivo).executescript(c.preparo);
    Databank b(arquivo);
    const auto contar = [&] { return b.con().execute("SELECT COUNT(*) FROM " + c.tabela).scalar(); };
    const Json antes = contar();
    try {
      c.escrever(b, run, sid);
      ADD_FAILURE() << "written";
    } catch (const i18n::ErroDeTela& e) {
      EXPECT_EQ(e.chave(), "erro.ids_esgotados");
      EXPECT_EQ(e.status(), 507);
      EXPECT_EQ(e.valores()["arquivo"], arquivo);
      EXPECT_TRUE(ids_esgotados(e));
    }
    EXPECT_EQ(contar(), antes);
  }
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
