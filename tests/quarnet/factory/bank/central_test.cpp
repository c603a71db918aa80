// The Central's transaction scope, its session and the re-pointing of references.
#include "bank_fixture.hpp"
#include "quarnet/factory/bank/hub/central.hpp"

namespace quarnet::factory::bank::teste {
namespace {

using Central = BankTest;

TEST_F(Central, TransactionOwnsOrJoins) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  // Owned: committed at the end, rolled back by an error.
  hub::transacao(b, [&] { b.con().execute("UPDATE runs SET name = 'a' WHERE id = ?", {f}); });
  // The scope opened this transaction itself, so it must also have closed it.
  EXPECT_FALSE(b.con().in_transaction());
  EXPECT_THROW(hub::transacao(b,
                              [&] {
                                // The update runs before the throw, so there is a change for the
                                // rollback to undo.
                                b.con().execute("UPDATE runs SET name = 'b' WHERE id = ?", {f});
                                throw std::runtime_error("x");
                              }),
               std::runtime_error);
  // sql1 reads through a connection of its own and sees only committed data: 'a' from the first
  // scope, not 'b' from the failed one.
  EXPECT_EQ(sql1("SELECT name FROM runs"), "a");
  // Joined: an implicit transaction of an earlier uncommitted write counts as open.
  b.con().execute("UPDATE runs SET name = 'c' WHERE id = ?", {f});
  // Two nested scopes both join the open transaction, and the inner result passes out through each
  // of them.
  const int64_t n = hub::transacao(b, [&] {
    return hub::transacao(b, [&] { return int64_t{7}; });
  });
  EXPECT_EQ(n, 7);
  EXPECT_TRUE(b.con().in_transaction()) << "a joined scope commits nothing";
  // The explicit int return type is needed because the body only throws; without it the lambda
  // would return void.
  EXPECT_THROW(hub::transacao(b, [&]() -> int { throw std::runtime_error("y"); }), std::runtime_error);
  EXPECT_TRUE(b.con().in_transaction()) << "nor rolls back";
  // Only this rollback undoes 'c'. Had a joined scope committed, the name read next would be 'c'
  // instead of 'a'.
  b.con().rollback();
  EXPECT_EQ(sql1("SELECT name FROM runs"), "a");
}

TEST_F(Central, SessionOfTheCentralTakesEveryStrategy) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t other = b.abrir_sessao(f);
  // One strategy has no session and the other points to a session of factory f; both must end up
  // in the session of run 9.
  exec("INSERT INTO runs(id, name, created_at, hub) VALUES (9, '__hub__', 'x', 1);"
       "INSERT INTO strategies(run_id, hash, genome_json, status, created_at, session_id) VALUES"
       " (9, 'a', '{}', 'APROVADO', 'x', NULL), (9, 'b', '{}', 'APROVADO', 'x', " + std::to_string(other) + ");");
  const int64_t s = hub::sessao_da_central(b, 9);
  EXPECT_TRUE(b.con().in_transaction()) << "left to the caller";
  // The count below is read on another connection, which cannot see the change until it is
  // committed.
  b.con().commit();
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM strategies WHERE run_id = 9 AND session_id = ?", {s}), 2);
  EXPECT_EQ(hub::sessao_da_central(b, 9), s);
  // Committing again makes a second session visible to the next count, had the repeated call
  // written one.
  b.con().commit();
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM run_sessions WHERE run_id = 9"), 1) << "no second session";
}

TEST_F(Central, RepointKeepsWhatTheTargetAlreadyHas) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t de = b.add_strategy(f, "de", Json::object(), "APROVADO", Json::object());
  const int64_t para = b.add_strategy(f, "para", Json::object(), "APROVADO", Json::object());
  // In a fresh bank `de` is 1 and `para` is 2. Collection 1 and portfolio 1 hold only `de`;
  // collection 2 and portfolio 2 hold both. The portfolio item with id 1 shares its number with
  // `de` but not its kind, so it must stay untouched.
  exec("INSERT INTO collections(id, name, created_at) VALUES (1, 'c1', 'x'), (2, 'c2', 'x');"
       "INSERT INTO collection_items VALUES (1, 'strategy', 1, 'd1'), (2, 'strategy', 1, 'd2'), (2, 'strategy', 2, 'p2'),"
       " (1, 'portfolio', 1, 'po');"
       "INSERT INTO portfolios(id, run_id, name, created_at) VALUES (1, 1, 'p', 'x'), (2, 1, 'q', 'x');"
       "INSERT INTO portfolio_members VALUES (1, 1, 11), (2, 1, 21), (2, 2, 22);");
  hub::repontar(b, KIND_STRATEGY, de, para);
  b.con().commit();
  // Each group is collection, kind, item and added_at run together: "1strategy2d1" is the moved
  // row, still with its old date d1. In collection 2 the row of `de` is gone and the target keeps
  // p2.
  EXPECT_EQ(sql1("SELECT group_concat(collection_id || kind || item_id || added_at, ' ') FROM "
                 "(SELECT * FROM collection_items ORDER BY 1, 2, 3)"),
            "1portfolio1po 1strategy2d1 2strategy2p2");
  // The magic follows the same rule: 11 moves to the target in portfolio 1, while in portfolio 2
  // the target keeps 22 and 21 disappears.
  EXPECT_EQ(sql1("SELECT group_concat(portfolio_id || ':' || strategy_id || ':' || magic, ' ') FROM "
                 "(SELECT * FROM portfolio_members ORDER BY 1, 2)"),
            "1:2:11 2:2:22");
}

}  // namespace
}  // namespace quarnet::factory::bank::teste
