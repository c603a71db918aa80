// Banks: names, the inbox, references made and removed, counts and items.
#include <thread>

#include "bank_fixture.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::bank::teste {
namespace {

// Fixture for the bank tests, adding a maker of distinct strategies and a reader of row ids to the
// fresh folder of BankTest.
class Banks : public BankTest {
 protected:
  // The counter gives each strategy of a test its own hash ("h1", "h2" and so on), so no two share
  // one within a factory.
  int64_t estrategia(Databank& b, int64_t f) {
    return b.add_strategy(f, "h" + std::to_string(++n_), Json::object(), "APROVADO", Json::object());
  }
  // Keeps the order of the rows, so comparing the result with a list also checks how the listing
  // is sorted.
  static std::vector<int64_t> ids(const std::vector<Json>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r["id"].get<int64_t>());
    return out;
  }
  int n_ = 0;
};

// A name for a new Central bank: the base when free, else the first free number after it; a
// factory's bank of the same name does not count, the inbox does.
TEST_F(Banks, FreeCentralName) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  b.create_collection("Creator A");
  b.create_collection("Creator A (2)");
  // Leaves a gap at 3: the search must stop at the first free number and not continue after the
  // highest one.
  b.create_collection("Creator A (4)");
  b.create_collection("Creator B", f);
  // The inbox has to exist before its name can count as taken.
  b.master_collection_id();
  const std::string inbox = b.get_collection(b.master_collection_id())["name"].get<std::string>();
  const struct {
    std::string base, livre;
  } casos[] = {{"Creator A", "Creator A (3)"}, {"Creator A (2)", "Creator A (2) (2)"}, {"Creator B", "Creator B"},
               {"Creator C", "Creator C"}, {inbox, inbox + " (2)"}};
  // A number already in the base is not parsed. "Creator A (2)" is taken, so the suffix is added
  // to the whole text and gives "Creator A (2) (2)".
  for (const auto& c : casos) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(b.free_central_name(c.base), c.livre);
  }
}

TEST_F(Banks, NamesAndListings) {
  // The default name is a translated text, so the language is fixed before any bank is created.
  i18n::definir_idioma("en");
  Databank b(db());
  const int64_t f = b.create_run("f"), g = b.create_run("g");
  struct Caso {
    Json nome;
    std::string guardado;
  };
  // Blank, empty and null names all fall back to the default, and outer spaces are trimmed. The
  // last two cases both store "Alpha", which shows that bank names need not be unique.
  const Caso casos[] = {{"   ", i18n::t("banco.sem_nome")},
                        {"", i18n::t("banco.sem_nome")},
                        {nullptr, i18n::t("banco.sem_nome")},
                        {"  Alpha  ", "Alpha"},
                        {"Alpha", "Alpha"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome.dump());
    EXPECT_EQ(b.get_collection(b.create_collection(c.nome))["name"], c.guardado);
  }
  const int64_t bf = b.create_collection("F", f), bg = b.create_collection("G", g);
  const int64_t inbox = b.master_collection_id();
  EXPECT_EQ(b.master_collection_id(), inbox);
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM collections WHERE name = '__master__'"), 1);
  const auto todos = ids(b.list_collections());
  // Five banks from the cases plus F and G make 7; the inbox is left out of the listing.
  EXPECT_EQ(todos.size(), 7u);
  EXPECT_EQ(std::count(todos.begin(), todos.end(), inbox), 0);
  EXPECT_EQ(ids(b.list_collections(f)), std::vector<int64_t>{bf});
  EXPECT_EQ(ids(b.list_collections(g, true)), std::vector<int64_t>{bg});
  // With the flag set and no factory, only the five banks that belong to no factory remain.
  // Without the flag, the same call above returned those of the factories too.
  EXPECT_EQ(ids(b.list_collections(std::nullopt, true)).size(), 5u);
  EXPECT_TRUE(b.is_master_collection(inbox));
  EXPECT_FALSE(b.is_master_collection(bf));
  // An unknown id is answered with false, not with an error.
  EXPECT_FALSE(b.is_master_collection(999));
  EXPECT_EQ(b.get_collection(inbox)["n_items"], 0);
  EXPECT_TRUE(b.get_collection(999).is_null());

  // Any bank named "__master__" is taken for the inbox.
  const int64_t falso = b.create_collection("x", f);
  b.rename_collection(falso, "__master__");
  EXPECT_TRUE(b.is_master_collection(falso));
  // The renamed bank still belongs to f, yet it drops out of the factory's list because of its
  // name alone.
  EXPECT_EQ(ids(b.list_collections(f)), std::vector<int64_t>{bf});
  // Renaming follows the same rule as creating: a blank name becomes the default one.
  b.rename_collection(falso, "  ");
  EXPECT_EQ(b.get_collection(falso)["name"], i18n::t("banco.sem_nome"));
  // Renaming a bank that does not exist is silently accepted.
  b.rename_collection(999, "x");
}

TEST_F(Banks, ReferencesAreCheckedBeforeAnyWrite) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t s1 = estrategia(b, f), s2 = estrategia(b, f);
  const int64_t p = b.create_portfolio(f, "P", {s1});
  const int64_t c = b.create_collection("C");
  EXPECT_EQ(b.add_to_collection(c, Json::array({s1})), 1);
  // Kept to show later that adding the same strategy again does not renew its date.
  const Json primeiro = sql1("SELECT added_at FROM collection_items WHERE item_id = ?", {s1});
  EXPECT_EQ(b.add_to_collection(c, Json::array({s1})), 0);
  // s1 is already there and s2 is given twice, once as text, so one strategy and one portfolio are
  // new: 2.
  EXPECT_EQ(b.add_to_collection(c, Json::array({s1, std::to_string(s2), s2}), Json::array({p})), 2);
  // The kind is needed in the condition now: strategies and portfolios are numbered separately, so
  // the portfolio just added may have the same id as s1.
  EXPECT_EQ(sql1("SELECT added_at FROM collection_items WHERE item_id = ? AND kind = 'strategy'", {s1}), primeiro);
  EXPECT_EQ(b.add_to_collection(c, Json::array(), Json::array()), 0);

  struct Caso {
    const char* nome;
    int64_t banco;
    Json sids, pids;
    const char* chave;
    const char* id;
  };
  const Caso casos[] = {
      {"missing bank", 999, Json::array(), Json::array(), "erro.banco_id", "999"},
      {"missing strategy", c, Json::array({s1, 555}), Json::array(), "erro.estrategia_id", "555"},
      {"missing portfolio", c, Json::array({s1}), Json::array({"777"}), "erro.portfolio_id", "777"},
  };
  // An empty bank for the failing calls. The strategy s1 in the cases is valid, so a count still
  // at 0 shows that nothing was written before the bad id was found.
  const int64_t c2 = b.create_collection("C2");
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // In the table c only marks "an existing bank"; the call itself goes to the empty c2.
    const int64_t alvo = caso.banco == c ? c2 : caso.banco;
    try {
      b.add_to_collection(alvo, caso.sids, caso.pids);
      ADD_FAILURE() << "no error";
    } catch (const i18n::ErroDeTela& e) {
      EXPECT_EQ(e.chave(), caso.chave);
      // The id is reported as text, whether it was passed as the number 555 or as the string
      // "777".
      EXPECT_EQ(e.valores()["id"], caso.id);
    }
    EXPECT_EQ(b.get_collection(c2)["n_items"], 0);
  }
  EXPECT_THROW(b.add_to_collection(c2, Json::array({s1, "x"})), py::ValueError);
  EXPECT_EQ(b.get_collection(c2)["n_items"], 0);
  // A call that failed must not leave a transaction open on the connection.
  EXPECT_FALSE(b.con().in_transaction());

  const Json cont = b.get_collection(c);
  EXPECT_EQ(cont["n_strategies"], 2);
  EXPECT_EQ(cont["n_portfolios"], 1);
  EXPECT_EQ(cont["n_items"], 3);
  // An id that does not convert, met after a delete: the call's deletes roll back with it.
  EXPECT_THROW(b.remove_from_collection(c, Json::array({s1, "x"})), py::ValueError);
  EXPECT_FALSE(b.con().in_transaction());
  EXPECT_EQ(b.get_collection(c)["n_items"], 3);
  // Only references that were really there are counted: s1 and the portfolio make 2, and 999 adds
  // nothing.
  EXPECT_EQ(b.remove_from_collection(c, Json::array({s1, 999}), Json::array({p})), 2);
  EXPECT_EQ(b.remove_from_collection(c, Json::array({s1})), 0);
  EXPECT_EQ(b.remove_from_collection(999, Json::array({s2})), 0);

  b.delete_collection(c);
  EXPECT_TRUE(b.get_collection(c).is_null());
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM collection_items WHERE collection_id = ?", {c}), 0);
  // Deleting a bank removes its references, not what they point to: s2 was still in the bank and
  // survives.
  EXPECT_FALSE(b.get_strategy(s2).is_null());
}

TEST_F(Banks, ItemsStrategiesThenPortfoliosAndReverseLookUps) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t s1 = estrategia(b, f), s2 = estrategia(b, f), s3 = estrategia(b, f);
  const int64_t p = b.create_portfolio(f, "P", {s1, s2});
  // Created with a member and then emptied by SQL, to have a portfolio with no members at all.
  const int64_t vazio = b.create_portfolio(f, "V", {s1});
  b.con().execute("DELETE FROM portfolio_members WHERE portfolio_id = ?", {vazio});
  b.con().commit();
  const int64_t c = b.create_collection("C");
  const int64_t inbox = b.master_collection_id();
  // The ids are passed out of order on purpose: the listing checked below sorts them and does not
  // follow the order of the call.
  b.add_to_collection(c, Json::array({s3, s1, s2}), Json::array({vazio, p}));
  b.add_to_collection(inbox, Json::array({s2}));
  // A strategy that no longer exists is counted, not listed.
  b.con().execute("DELETE FROM strategies WHERE id = ?", {s2});
  b.con().commit();
  const auto itens = b.collection_items(c);
  // Two remaining strategies and two portfolios. The assertion stops the test here if there are
  // fewer, since the lines below index the list directly.
  ASSERT_EQ(itens.size(), 4u);
  EXPECT_EQ(itens[0]["id"], s1);  // same added_at: by id
  EXPECT_EQ(itens[1]["id"], s3);
  EXPECT_EQ(itens[0]["kind"], "strategy");
  EXPECT_TRUE(itens[0].contains("colecao_em"));
  EXPECT_EQ(itens[2]["id"], p);
  EXPECT_EQ(itens[2]["n_members"], 1);  // the deleted strategy left the portfolio too
  EXPECT_EQ(itens[2]["metricas_estado"], "pendente");
  EXPECT_EQ(itens[3]["id"], vazio);
  EXPECT_EQ(itens[3]["n_members"], 0);
  EXPECT_EQ(itens[3]["kind"], "portfolio");
  // The count comes to 3 because it includes the reference to the deleted s2, while the listing
  // above has only s1 and s3.
  EXPECT_EQ(b.get_collection(c)["n_strategies"], 3);
  // The typed strategy items: the same strategies in the same order, with the columns a run
  // converts its own way as stored.
  const auto tipados = b.strategy_items(c);
  ASSERT_EQ(tipados.size(), 2u);
  // Comparing by the same index works because strategies come before portfolios in the mixed list.
  for (std::size_t i = 0; i < tipados.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tipados[i].row.id, itens[i]["id"]);
    EXPECT_EQ(tipados[i].row.run_id, itens[i]["run_id"]);
    EXPECT_EQ(tipados[i].row.context_json, itens[i]["context_json"]);
    EXPECT_FALSE(tipados[i].row.ilegivel);
    EXPECT_EQ(tipados[i].genome_json, itens[i]["genome_json"]);
    EXPECT_EQ(tipados[i].metrics_json, itens[i]["metrics_json"]);
    EXPECT_EQ(tipados[i].daily_pnl, itens[i]["daily_pnl"]);
  }

  // The references of s2 outlive the strategy itself, so the look-up still finds both banks.
  EXPECT_EQ(ids(b.collections_of(s2)), (std::vector<int64_t>{c, inbox}));
  // Both the strategy and the portfolio are in the same bank, which is returned once.
  EXPECT_EQ(ids(b.collections_of(s3, p)), std::vector<int64_t>{c});
  EXPECT_EQ(ids(b.collections_of(std::nullopt, p)), std::vector<int64_t>{c});
  // With neither a strategy nor a portfolio to look for, the answer is empty, not every bank.
  EXPECT_TRUE(b.collections_of(std::nullopt).empty());
}

TEST_F(Banks, TwoFirstCallsOnTheirOwnConnectionsMakeOneInbox) {
  { Databank criar(db()); }
  // The two calls may not overlap in a given round, so the race is tried several times.
  for (int rodada = 0; rodada < 5; ++rodada) {
    // Removes the inbox of the previous round; otherwise both threads would merely find it.
    exec("DELETE FROM collections;");
    std::vector<int64_t> ids_vistos(2);
    std::vector<std::thread> ts;
    for (int k = 0; k < 2; ++k) {
      // k is copied because the loop changes it while the threads run. Each thread writes only its
      // own slot of the vector, so no lock is needed.
      ts.emplace_back([&, k] {
        // A bank can be used only by the thread that opened it, so each thread opens its own.
        Databank b(db());
        ids_vistos[static_cast<std::size_t>(k)] = b.master_collection_id();
      });
    }
    // Both threads must have ended before their results are read.
    for (auto& t : ts) t.join();
    EXPECT_EQ(ids_vistos[0], ids_vistos[1]);
    EXPECT_EQ(sql1("SELECT COUNT(*) FROM collections WHERE name = '__master__'"), 1);
  }
}

}  // namespace
}  // namespace quarnet::factory::bank::teste
