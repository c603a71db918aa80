// The one-time conversion of the Central's banks into copies.
#include <thread>

#include "bank_fixture.hpp"
#include "quarnet/factory/bank/hub/copias.hpp"

namespace quarnet::factory::bank::teste {
namespace {

// Runs hub::converter over banks whose items still point at factory strategies and portfolios, and
// checks that the items of Central banks end up pointing at copies. The conversion first asks a
// callback for a backup, then copies and repoints, and finally writes a record in esquema that
// makes later calls return at once. The fixture writes the items by SQL, because a paste into a
// Central bank would already store copies. Each item has its own date, so that a test can tell
// which one was carried over.
class Converter : public BankTest {
 protected:
  // An older layout's Central banks: a Central bank A referencing factory strategies s1 and s2 and
  // portfolio p, a Central bank B referencing s1 too, a factory bank referencing s1.
  void SetUp() override {
    BankTest::SetUp();
    Databank b(db());
    const int64_t f = b.create_run("f");
    s1 = b.add_strategy(f, "h1", Json::object(), "APROVADO", Json::object());
    s2 = b.add_strategy(f, "h2", Json::object(), "APROVADO", Json::object());
    p = b.create_portfolio(f, "P", {s1, s2});
    a = b.create_collection("A");
    bb = b.create_collection("B");
    fb = b.create_collection("F", f);
    exec("INSERT INTO collection_items VALUES(" + std::to_string(a) + ", 'strategy', " + std::to_string(s1) +
         ", '2020-01-01T00:00:00+00:00');"
         "INSERT INTO collection_items VALUES(" + std::to_string(a) + ", 'strategy', " + std::to_string(s2) +
         ", '2020-01-02T00:00:00+00:00');"
         "INSERT INTO collection_items VALUES(" + std::to_string(a) + ", 'portfolio', " + std::to_string(p) +
         ", '2020-01-03T00:00:00+00:00');"
         "INSERT INTO collection_items VALUES(" + std::to_string(bb) + ", 'strategy', " + std::to_string(s1) +
         ", '2020-01-04T00:00:00+00:00');"
         "INSERT INTO collection_items VALUES(" + std::to_string(fb) + ", 'strategy', " + std::to_string(s1) +
         ", '2020-01-05T00:00:00+00:00');"
         "INSERT INTO collection_items VALUES(" + std::to_string(a) + ", 'strategy', 999, '2020-01-06T00:00:00+00:00');");
  }
  int64_t s1 = 0, s2 = 0, p = 0, a = 0, bb = 0, fb = 0;
};

TEST_F(Converter, ItemsPointAtCopiesOnceAndTheRecordStops) {
  Databank b(db());
  EXPECT_FALSE(hub::ja_convertido(b));
  const auto [eas, ports] = hub::o_que_converter(b);
  // This counts items, not strategies: s1 and s2 in A plus s1 in B. The item of the factory bank
  // and the one with id 999, which has no strategy behind it, are left out.
  EXPECT_EQ(eas.size(), 3u);
  EXPECT_EQ(ports.size(), 1u);
  int chamadas = 0;
  const Json r = hub::converter(b, [&] {
    ++chamadas;
    return Json{{"ok", true}};
  });
  EXPECT_EQ(chamadas, 1);
  // Here eas counts strategies copied, so s1 is counted once although two banks hold it: 2,
  // against the 3 items above.
  EXPECT_EQ(r.dump(), R"({"ja":false,"eas":2,"portfolios":1})");
  EXPECT_FALSE(b.con().in_transaction());
  const int64_t h = *hub::hub_run_id(b, false);
  // The copy already exists, so this call returns its id and makes no new row.
  const int64_t c1 = hub::copiar_ea(b, s1, h);
  // Both Central banks reference the one copy, with their items' own added_at; the factory bank and
  // the dangling item are untouched.
  EXPECT_EQ(sql1("SELECT added_at FROM collection_items WHERE collection_id = ? AND item_id = ?", {bb, c1}),
            "2020-01-04T00:00:00+00:00");
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM collection_items WHERE collection_id = ? AND item_id = ?", {fb, s1}), 1);
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM collection_items WHERE item_id = 999"), 1);
  EXPECT_TRUE(hub::o_que_converter(b).first.empty());
  EXPECT_TRUE(hub::ja_convertido(b));
  // Once the record is there the callback is not even asked: chamadas stays at 1.
  EXPECT_EQ(hub::converter(b, [&] {
              ++chamadas;
              return Json{{"ok", true}};
            }).dump(),
            R"({"ja":true})");
  EXPECT_EQ(chamadas, 1);
}

TEST_F(Converter, AFailedBackupChangesNothing) {
  Databank b(db());
  struct Caso {
    const char* nome;
    Json resposta;
    const char* erro;
  };
  // Anything but an ok that is true stops the conversion. The callback's own reason is passed on
  // when it gives one, and the word "backup" stands in when it does not.
  const Caso casos[] = {{"no answer", nullptr, "backup"},
                        {"no ok", Json::object(), "backup"},
                        {"ok false with a reason", {{"ok", false}, {"erro", "disco cheio"}}, "disco cheio"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(hub::converter(b, [&] { return c.resposta; }), (Json{{"erro", c.erro}}));
    EXPECT_FALSE(b.con().in_transaction());
    // The answer is checked before anything is written, so not even the Central's row is created.
    EXPECT_EQ(sql1("SELECT COUNT(*) FROM runs WHERE hub = 1"), 0);
    EXPECT_FALSE(hub::ja_convertido(b));
  }
}

TEST_F(Converter, WithoutWorkNoBackupNoCentralAndTheRecordIsWritten) {
  exec("DELETE FROM collection_items;");
  Databank b(db());
  // A record with another value does not count as done, and the conversion below replaces it with
  // "1".
  b.con().execute("INSERT OR REPLACE INTO esquema VALUES('hub_copias', 'uma')");
  b.con().commit();
  EXPECT_FALSE(hub::ja_convertido(b));
  // A call to this callback would throw, so a normal return proves that no backup was asked for.
  const Json r = hub::converter(b, [] () -> Json { throw std::runtime_error("not called"); });
  EXPECT_EQ(r.dump(), R"({"ja":false,"eas":0,"portfolios":0})");
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM runs WHERE hub = 1"), 0);
  EXPECT_EQ(sql1("SELECT valor FROM esquema WHERE chave = 'hub_copias'"), "1");
  // The record is read as whole-number text: blanks around the 1 are accepted, but "1.0" is not.
  b.con().execute("UPDATE esquema SET valor = ' 1 ' WHERE chave = 'hub_copias'");
  b.con().commit();
  EXPECT_TRUE(hub::ja_convertido(b));
  b.con().execute("UPDATE esquema SET valor = '1.0' WHERE chave = 'hub_copias'");
  b.con().commit();
  EXPECT_FALSE(hub::ja_convertido(b));
}

TEST_F(Converter, TwoConnectionsConvertOnce) {
  std::vector<Json> res(2);
  std::vector<std::thread> ts;
  for (int k = 0; k < 2; ++k) {
    // k is captured by value because the loop changes it while the threads run. res already has
    // both elements, so each thread writes its own without moving the other's.
    ts.emplace_back([&, k] {
      Databank b(db());
      res[static_cast<std::size_t>(k)] = hub::converter(b);
    });
  }
  for (auto& t : ts) t.join();
  // The call that did the work answers ja false; the one that came second finds the record and
  // answers true.
  const int feitas = (res[0]["ja"] == false) + (res[1]["ja"] == false);
  EXPECT_EQ(feitas, 1) << res[0] << res[1];
  // One copy each for s1 and s2, although the portfolio and two banks refer to s1 and two callers
  // asked.
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM strategies WHERE origem_sid IS NOT NULL"), 2);
}

}  // namespace
}  // namespace quarnet::factory::bank::teste
