#include "quarnet/sqlite/transaction.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/testing.hpp"

namespace quarnet::sqlite {
namespace {

// Each case writes one row inside a scope and says how the scope ends; the row stays only when an
// owning scope committed, or when the scope ended normally and the open transaction is committed
// later by its owner.
TEST(Transaction, CommitsOrRollsBackOnlyWhatItOwns) {
  enum class End { Commit, Throw, Leave };
  struct Case {
    const char* name;
    bool joined;  // a transaction was already open when the scope began
    Transaction::Begin begin;
    End end;
    bool open_after;  // the connection still has a transaction open after the scope
    int64_t rows_after_owner_commit;
  } cases[] = {
      {"owner commits", false, Transaction::Begin::Implicit, End::Commit, false, 1},
      {"owner throws", false, Transaction::Begin::Implicit, End::Throw, false, 0},
      {"owner leaves without commit", false, Transaction::Begin::Implicit, End::Leave, true, 1},
      {"immediate owner commits", false, Transaction::Begin::Immediate, End::Commit, false, 1},
      {"immediate owner throws", false, Transaction::Begin::Immediate, End::Throw, false, 0},
      {"joined commit is the owner's", true, Transaction::Begin::Immediate, End::Commit, true, 2},
      {"joined throw leaves the owner's transaction", true, Transaction::Begin::Implicit, End::Throw, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quarnet::testing::TempDir dir;
    Connection con((dir / "t.sqlite").string());
    con.executescript("CREATE TABLE t(a INTEGER)");
    if (c.joined) con.execute("INSERT INTO t VALUES(0)");
    try {
      Transaction t(con, c.begin);
      EXPECT_EQ(t.owner(), !c.joined);
      if (c.begin == Transaction::Begin::Immediate && t.owner()) EXPECT_TRUE(con.in_transaction());
      con.execute("INSERT INTO t VALUES(1)");
      if (c.end == End::Throw) throw std::runtime_error("boom");
      if (c.end == End::Commit) t.commit();
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(con.in_transaction(), c.open_after);
    con.commit();  // the outer owner, where there is one
    EXPECT_EQ(con.execute("SELECT COUNT(*) FROM t").scalar(), Value(c.rows_after_owner_commit));
  }
}

}  // namespace
}  // namespace quarnet::sqlite
