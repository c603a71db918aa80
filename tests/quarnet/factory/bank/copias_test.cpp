// The Central's row and inbox, copies of factory strategies and portfolios, pasting into banks, and
// the orphans the inbox collects.
#include "quarnet/factory/bank/hub/copias.hpp"

#include <thread>

#include "bank_fixture.hpp"
#include "quarnet/i18n/frases.hpp"

namespace quarnet::factory::bank::teste {
namespace {

// Follows strategies and portfolios from factories into the Central and back. hub_run_id finds or
// creates the one run that stands for the Central, copiar_ea and copiar_portfolio put copies under
// it that remember their origin, and colar_no_banco chooses between copy and origin by the kind of
// bank it pastes into. Copies that nothing in the Central holds any more are gathered in the inbox
// by recolher_orfas. Copying is repeatable, so the tests call the copy functions again just to
// learn the id of a copy that already exists.
class Copias : public BankTest {
 protected:
  // The default hashes are numbered and so differ from one call to the next; passing a hash lets
  // two factories hold the same genome.
  int64_t estrategia(Databank& b, int64_t f, const Json& ctx = nullptr, const std::string& hash = "") {
    return b.add_strategy(f, hash.empty() ? "h" + std::to_string(++n_) : hash, Json{{"g", n_}}, "APROVADO",
                          Json{{"pf", 1.5}}, {.context = ctx});
  }
  // The argument goes in right after FROM, so callers may add a WHERE clause to the table name.
  int64_t conta(const std::string& tabela) { return sql1("SELECT COUNT(*) FROM " + tabela).get<int64_t>(); }
  int n_ = 0;
};

TEST_F(Copias, TheCentralRowItsSessionAndTheInbox) {
  Databank b(db());
  // With false the call only looks: it creates no row and, as the next line checks, opens no
  // transaction.
  EXPECT_FALSE(hub::hub_run_id(b, false).has_value());
  EXPECT_FALSE(b.con().in_transaction());
  const int64_t h = *hub::hub_run_id(b);
  EXPECT_EQ(*hub::hub_run_id(b), h);
  b.con().commit();
  const Json row = sql1("SELECT json_object('n', name, 's', symbol, 'c', config_json, 'h', hub) FROM runs WHERE id = " +
                        std::to_string(h));
  EXPECT_EQ(row, R"({"n":"__hub__","s":"","c":"{}","h":1})");
  // The Central gets a session together with its row, since strategy copies are filed under a
  // session of their run.
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM run_sessions WHERE run_id = ?", {h}), 1);
  EXPECT_TRUE(hub::eh_hub(b, h));

  const int64_t inbox = hub::caixa(b);
  EXPECT_EQ(hub::caixa(b), inbox);
  EXPECT_EQ(b.master_collection_id(), inbox);
  EXPECT_TRUE(hub::colecao_do_hub(b, inbox));
  EXPECT_FALSE(hub::colecao_do_hub(b, b.create_collection("F", b.create_run("f"))));
  // An unknown collection is simply not the Central's; it raises no error.
  EXPECT_FALSE(hub::colecao_do_hub(b, 999));
}

TEST_F(Copias, ABankWithoutTheCentralColumnWaitsForItsBackup) {
  Databank b(db());
  // SQLite refuses to drop a column that an index still uses, so the index has to go first.
  b.con().executescript("DROP INDEX IF EXISTS ux_hub_unico; ALTER TABLE runs DROP COLUMN hub;");
  // The key and the status are both checked, which EXPECT_THROW cannot do, so a call that returns
  // normally must be reported by hand.
  try {
    hub::hub_run_id(b);
    ADD_FAILURE() << "no error";
  } catch (const i18n::ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.central_espera_backup");
    EXPECT_EQ(e.status(), 409);
  }
  // Calls that only look treat the missing column as "no Central yet" and do not throw.
  EXPECT_FALSE(hub::hub_run_id(b, false).has_value());
  EXPECT_EQ(hub::recolher_orfas(b), 0);
  const int64_t c = b.create_collection("C");
  // Even an empty paste fails, because pasting into a Central bank needs the Central's row. The
  // transaction it ran in must be closed again.
  EXPECT_THROW(hub::colar_no_banco(b, c, Json::array()), i18n::ErroDeTela);
  EXPECT_FALSE(b.con().in_transaction());
}

TEST_F(Copias, AStrategyCopyCarriesItsContext) {
  Databank b(db());
  const int64_t f = b.create_run("Fab", "EURUSD", "H1",
                                 Json{{"csv_path", "/dados/eu.csv"}, {"saved", {{"ideia_base", "rompimento"}}}});
  const int64_t g = b.create_run("Outra");
  const int64_t solta = estrategia(b, f);
  // This context names no csv_path, so the copy takes the factory's; the next one has its own path
  // and keeps it.
  const int64_t congelada = estrategia(b, f, Json{{"symbol", "GBPUSD"}, {"saved", {{"x", 1}}}});
  const int64_t com_csv = estrategia(b, f, Json{{"symbol", "GBPUSD"}, {"csv_path", "/meu.csv"}});
  const int64_t mesmo_hash_f = estrategia(b, f, nullptr, "igual");
  const int64_t mesmo_hash_g = estrategia(b, g, nullptr, "igual");
  // Without a frozen context the strategy reads its factory's current one, presumed.
  b.con().execute("UPDATE strategies SET context_json = NULL WHERE id = ?", {solta});
  const int64_t h = *hub::hub_run_id(b);
  b.con().commit();

  const int64_t c1 = hub::copiar_ea(b, solta, h);
  // A second copy of the same origin returns the first one, and copying a copy returns the copy
  // itself.
  EXPECT_EQ(hub::copiar_ea(b, solta, h), c1);
  EXPECT_EQ(hub::copiar_ea(b, c1, h), c1);
  const Json copia = b.get_strategy(c1);
  EXPECT_EQ(copia["run_id"], h);
  EXPECT_EQ(copia["origem_sid"], solta);
  EXPECT_EQ(copia["origem_run"], f);
  // The context came from the factory, so the copy is marked as presumed. The mark lives in this
  // column and is kept out of the context's JSON, as checked below.
  EXPECT_EQ(copia["context_presumido"], 1);
  EXPECT_EQ(copia["pf"], b.get_strategy(solta)["pf"]);
  EXPECT_EQ(copia["session_id"], b.con().execute("SELECT MIN(id) FROM run_sessions WHERE run_id = ?", {h}).scalar());
  const Json ctx = py::loads(copia["context_json"].get<std::string>());
  EXPECT_EQ(ctx["csv_path"], "/dados/eu.csv");
  // The factory's name is frozen inside the copy's context, which is where it can still be read
  // after the factory is deleted.
  EXPECT_EQ(ctx["origem_fabrica"]["nome"], "Fab");
  EXPECT_FALSE(ctx.contains("presumido"));

  const Json c2 = py::loads(b.get_strategy(hub::copiar_ea(b, congelada, h))["context_json"].get<std::string>());
  EXPECT_EQ(c2["symbol"], "GBPUSD");
  EXPECT_EQ(c2["csv_path"], "/dados/eu.csv");
  // The two saved maps are merged: the strategy's own x stays and the factory's ideia_base fills
  // the gap.
  EXPECT_EQ(c2["saved"], (Json{{"x", 1}, {"ideia_base", "rompimento"}}));
  // Filling gaps from the factory does not make a frozen context presumed.
  EXPECT_EQ(b.get_strategy(hub::copiar_ea(b, congelada, h))["context_presumido"], 0);
  EXPECT_EQ(py::loads(b.get_strategy(hub::copiar_ea(b, com_csv, h))["context_json"].get<std::string>())["csv_path"],
            "/meu.csv");

  // Equal genomes of two factories live side by side.
  const int64_t hf = hub::copiar_ea(b, mesmo_hash_f, h), hg = hub::copiar_ea(b, mesmo_hash_g, h);
  // Both copies land in the same run, so the origin's id is added to the hash to keep the two
  // apart.
  EXPECT_EQ(b.get_strategy(hf)["hash"], "igual@" + std::to_string(mesmo_hash_f));
  EXPECT_EQ(b.get_strategy(hg)["hash"], "igual@" + std::to_string(mesmo_hash_g));
  b.con().commit();

  // The origin's factory: its current name while it exists, the frozen one once deleted.
  EXPECT_EQ(hub::fabrica_de_origem(b, b.get_strategy(c1)), (std::pair<std::string, bool>{"Fab", false}));
  b.rename_run(f, "Fab 2");
  EXPECT_EQ(hub::fabrica_de_origem(b, b.get_strategy(c1)).first, "Fab 2");
  b.delete_run(f);
  // The second value tells that the factory is gone. The name is "Fab" again, not "Fab 2", because
  // the rename never reached the frozen context.
  EXPECT_EQ(hub::fabrica_de_origem(b, b.get_strategy(c1)), (std::pair<std::string, bool>{"Fab", true}));
  EXPECT_THROW(hub::copiar_ea(b, 9999, h), i18n::ErroDeTela);
}

TEST_F(Copias, APortfolioCopyCarriesCurrentMetricsOrItsFailure) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t s1 = estrategia(b, f), s2 = estrategia(b, f);
  // s2 is put before s1 so that a copy which sorted its members by id would be noticed.
  const int64_t em_dia = b.create_portfolio(f, "Em dia", {s2, s1});
  // The "x" in membros is no strategy id; it has to pass through while the ids around it are
  // translated.
  b.set_portfolio_metrics(em_dia, Json{{"net_money", 5.0}, {"pf_em_dolar", 1}, {"membros", {s2, s1, "x"}}},
                          Json{{"symbol", "EURUSD"}});
  b.set_portfolio_report(em_dia, Json{{"r", 1}});
  const int64_t velho = b.create_portfolio(f, "Velho", {s1});
  b.set_portfolio_metrics(velho, Json{{"net_money", 5.0}, {"pf_em_dolar", 1}}, Json::object());
  // Adding a member behind the metrics' back makes them out of date: they were stored for s1
  // alone.
  b.con().execute("INSERT INTO portfolio_members VALUES(?,?,?)", {velho, s2, 1});
  b.con().commit();
  b.set_portfolio_erro(velho, "falhou");
  const int64_t h = *hub::hub_run_id(b);

  const int64_t c = hub::copiar_portfolio(b, em_dia, h);
  EXPECT_EQ(hub::copiar_portfolio(b, em_dia, h), c);
  EXPECT_EQ(hub::copiar_portfolio(b, c, h), c);
  b.con().commit();
  const Json copia = b.get_portfolio(c);
  EXPECT_EQ(copia["name"], "Em dia");
  EXPECT_EQ(copia["origem_pid"], em_dia);
  EXPECT_EQ(copia["metricas_estado"], "ok");
  EXPECT_EQ(copia["context_json"], b.get_portfolio(em_dia)["context_json"]);
  const auto membros = b.portfolio_members(c);
  ASSERT_EQ(membros.size(), 2u);
  // Copying the portfolio has already copied its members, so these calls only look up their ids.
  const int64_t cs2 = hub::copiar_ea(b, s2, h), cs1 = hub::copiar_ea(b, s1, h);
  EXPECT_EQ(membros[0]["id"], cs2);
  // The magic number is carried over from the original: it is built from em_dia's id and position
  // 0, not from the id of the copy.
  EXPECT_EQ(membros[0]["magic"], MAGIC_BASE + em_dia * 100);
  EXPECT_EQ(py::loads(copia["metrics_json"].get<std::string>())["membros"], Json::array({cs2, cs1, "x"}));
  // The report is not copied, although the original has one.
  EXPECT_TRUE(b.get_portfolio_report(c).is_null());

  const int64_t cv = hub::copiar_portfolio(b, velho, h);
  b.con().commit();
  const Json v = b.get_portfolio(cv);
  // Out-of-date metrics are left behind; what travels is the failure recorded for the present
  // members.
  EXPECT_TRUE(v["metrics_json"].is_null());
  EXPECT_EQ(v["metrics_erro"], "falhou");
  // erro_sig is the member signature, an "@" and a second part. Skipping the signature's length
  // plus one leaves that second part.
  const std::string dados = b.get_portfolio(velho)["erro_sig"].get<std::string>().substr(b.portfolio_sig(velho).size() + 1);
  // The copy's members have other ids and therefore another signature, so the first half is built
  // anew and only the second is carried over. The failure then matches the copy's members and its
  // state reads "erro".
  EXPECT_EQ(v["erro_sig"], b.portfolio_sig(cv) + "@" + dados);
  EXPECT_EQ(v["metricas_estado"], "erro");
  EXPECT_THROW(hub::copiar_portfolio(b, 999, h), i18n::ErroDeTela);
}

TEST_F(Copias, PastingIntoCentralAndFactoryBanks) {
  Databank b(db());
  const int64_t f = b.create_run("f"), g = b.create_run("g");
  const int64_t s1 = estrategia(b, f), s2 = estrategia(b, g), s3 = estrategia(b, f);
  const int64_t p = b.create_portfolio(f, "P", {s1, s3});
  const int64_t central = b.create_collection("Central bank");
  const int64_t banco_f = b.create_collection("F bank", f);

  try {
    hub::colar_no_banco(b, 999, Json::array({s1}));
    ADD_FAILURE() << "no error";
  } catch (const i18n::ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.banco_id");
    EXPECT_EQ(e.valores()["id"], "999");
  }
  // The unknown bank is refused before the Central is created.
  EXPECT_FALSE(hub::hub_run_id(b, false).has_value());

  // Empty lists into a Central bank still create the Central.
  EXPECT_EQ(hub::colar_no_banco(b, central, nullptr).dump(),
            R"({"added":0,"sumidas":[],"recusadas":[],"strategy_ids":[],"portfolio_ids":[]})");
  const int64_t h = *hub::hub_run_id(b, false);
  EXPECT_FALSE(b.con().in_transaction());

  // s1 is given twice and two ids do not exist. What is added is c1, c2 and the portfolio's copy,
  // hence 3, and the missing ids are returned in sumidas with their kind.
  const Json r = hub::colar_no_banco(b, central, Json::array({s1, s1, 777, s2}), Json::array({p, 888}));
  const int64_t c1 = hub::copiar_ea(b, s1, h), c2 = hub::copiar_ea(b, s2, h), cp = hub::copiar_portfolio(b, p, h);
  EXPECT_EQ(r["added"], 3);
  EXPECT_EQ(r["sumidas"], Json::parse(R"([{"tipo":"s","id":777},{"tipo":"p","id":888}])"));
  EXPECT_EQ(r["strategy_ids"], Json::array({c1, c2}));
  EXPECT_EQ(r["portfolio_ids"], Json::array({cp}));
  // A factory strategy and its own copy resolve to the copy: referenced once.
  const Json again = hub::colar_no_banco(b, central, Json::array({s1, c1}));
  EXPECT_EQ(again["added"], 0);
  // A repeated input id is answered once, as above, but s1 and c1 are different inputs that lead
  // to the same copy, so its id appears twice.
  EXPECT_EQ(again["strategy_ids"], Json::array({c1, c1}));
  EXPECT_EQ(conta("strategies WHERE origem_sid = " + std::to_string(s1)), 1);

  // Into a factory bank copies go back to their origins; a copy without one is refused.
  const Json rf = hub::colar_no_banco(b, banco_f, Json::array({c2, s3}), Json::array({cp}));
  // c2 goes back to s2, which belongs to factory g: a bank of factory f accepts it all the same.
  EXPECT_EQ(rf["strategy_ids"], Json::array({s2, s3}));
  EXPECT_EQ(rf["portfolio_ids"], Json::array({p}));
  EXPECT_EQ(rf["added"], 3);
  b.delete_strategy(s2);
  const Json recusa = hub::colar_no_banco(b, banco_f, Json::array({c2}));
  // The copy still exists, so it is listed as refused, with a reason, and not as missing.
  EXPECT_EQ(recusa["recusadas"], Json::parse(R"([{"tipo":"s","id":)" + std::to_string(c2) + R"(,"motivo":"so_na_central"}])"));
  EXPECT_EQ(recusa["strategy_ids"], Json::array());
  EXPECT_EQ(recusa["added"], 0);
}

TEST_F(Copias, AFailedPasteLeavesNothing) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t s1 = estrategia(b, f), s2 = estrategia(b, f), s3 = estrategia(b, f);
  const int64_t central = b.create_collection("C");
  // The trigger fails on the second of three copies, when the Central's row and the first copy
  // have already been written. The counts below are zero only if the whole paste is undone.
  b.con().executescript("CREATE TRIGGER falha BEFORE INSERT ON strategies WHEN NEW.origem_sid = " + std::to_string(s2) +
                        " BEGIN SELECT RAISE(ABORT, 'disk gone'); END;");
  EXPECT_THROW(hub::colar_no_banco(b, central, Json::array({s1, s2, s3})), sqlite::DatabaseError);
  EXPECT_FALSE(b.con().in_transaction());
  EXPECT_EQ(conta("strategies WHERE origem_sid IS NOT NULL"), 0);
  EXPECT_EQ(conta("collection_items"), 0);
  EXPECT_EQ(conta("runs WHERE hub = 1"), 0);
}

TEST_F(Copias, TwoPastesOfOneOriginOnTheirOwnConnectionsMakeOneCopy) {
  int64_t s = 0, c1 = 0, c2 = 0;
  {
    // The setup runs on a connection of its own that closes with this block, before the threads
    // open theirs.
    Databank b(db());
    s = estrategia(b, b.create_run("f"));
    c1 = b.create_collection("A");
    c2 = b.create_collection("B");
  }
  std::vector<Json> res(2);
  std::vector<std::thread> ts;
  for (int k = 0; k < 2; ++k) {
    ts.emplace_back([&, k] {
      Databank b(db());
      // Each thread pastes the same strategy into a different bank, so both may find that no copy
      // exists yet. The second one must end up with the first one's copy and the same Central row.
      res[static_cast<std::size_t>(k)] = hub::colar_no_banco(b, k ? c2 : c1, Json::array({s}));
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(res[0]["strategy_ids"], res[1]["strategy_ids"]);
  EXPECT_EQ(conta("strategies WHERE origem_sid IS NOT NULL"), 1);
  EXPECT_EQ(conta("runs WHERE hub = 1"), 1);
}

TEST_F(Copias, OrphansRemovalsAndDeletes) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t s1 = estrategia(b, f), s2 = estrategia(b, f), s3 = estrategia(b, f), s4 = estrategia(b, f);
  EXPECT_EQ(hub::recolher_orfas(b), 0);
  EXPECT_FALSE(hub::hub_run_id(b, false).has_value());
  const int64_t central = b.create_collection("C");
  const int64_t banco_f = b.create_collection("F", f);
  const Json r = hub::colar_no_banco(b, central, Json::array({s1, s2, s3, s4}));
  const auto ids = r["strategy_ids"].get<std::vector<int64_t>>();
  const int64_t h = *hub::hub_run_id(b, false);
  EXPECT_EQ(hub::recolher_orfas(b), 0);
  // With no orphan to collect, the inbox is not created either.
  EXPECT_TRUE(sql1("SELECT id FROM collections WHERE name = '__master__'").is_null());

  // Taken out of their bank: c0 stays referenced by a factory bank, c1 is a member of a Central
  // portfolio, c2 a member of a factory portfolio only, c3 of nothing.
  b.add_to_collection(banco_f, Json::array({ids[0]}));
  const int64_t pc = b.create_portfolio(h, "PC", {ids[1]});
  b.create_portfolio(f, "PF", {ids[2]});
  b.remove_from_collection(central, Json(ids));
  EXPECT_EQ(hub::recolher_orfas(b), 3);  // c2, c3 and the portfolio PC
  const int64_t inbox = b.master_collection_id();
  // The two strategies are the copies c2 and c3. c1 is not here, since the portfolio PC still
  // holds it.
  EXPECT_EQ(b.get_collection(inbox)["n_strategies"], 2);
  EXPECT_EQ(b.get_collection(inbox)["n_portfolios"], 1);
  // Being in the inbox counts as being held, so a second pass finds nothing.
  EXPECT_EQ(hub::recolher_orfas(b), 0);

  // Taking c1 out of its Central portfolio makes it an orphan in the same transaction.
  EXPECT_EQ(hub::tirar_do_portfolio(b, pc, Json::array({ids[1], ids[1]})), 1);
  EXPECT_EQ(b.get_collection(inbox)["n_strategies"], 3);
  // An id that is not a member is skipped and leaves the count at 0.
  EXPECT_EQ(hub::tirar_do_portfolio(b, pc, Json::array({ids[3]})), 0);
  const int64_t pf = b.create_portfolio(f, "F", {s1});
  struct Caso {
    int64_t pid;
    const char* chave;
  };
  for (const Caso c : {Caso{pf, "erro.so_portfolio_da_central"}, Caso{999, "erro.portfolio_id"}}) {
    SCOPED_TRACE(c.chave);
    try {
      hub::tirar_do_portfolio(b, c.pid, Json::array({s1}));
      ADD_FAILURE() << "no error";
    } catch (const i18n::ErroDeTela& e) {
      EXPECT_EQ(e.chave(), c.chave);
    }
  }
  // The refused call left the factory portfolio's member in place.
  EXPECT_EQ(b.portfolio_members(pf).size(), 1u);

  // Keeps the ids that are copies in the Central, once each: the factory's s1, the unknown 999 and
  // the repeat drop out.
  EXPECT_EQ(hub::copias_da_central(b, Json::array({s1, ids[0], 999, ids[0]})), std::vector<int64_t>{ids[0]});
  // Factory strategies are passed over, so this deletes nothing.
  EXPECT_TRUE(hub::apagar_do_hub(b, Json::array({s1, s2})).first.empty());
  // The two portfolios hold the same copies in opposite order, so the one deleted below is first
  // in P2 and last in P3.
  const int64_t p2 = b.create_portfolio(h, "P2", {ids[0], ids[3]});
  const int64_t p3 = b.create_portfolio(h, "P3", {ids[3], ids[0]});
  const auto [apagadas, afetados] = hub::apagar_do_hub(b, Json::array({ids[0]}));
  EXPECT_EQ(apagadas, std::vector<int64_t>{ids[0]});
  EXPECT_EQ(afetados, (std::set<int64_t>{p2, p3}));
  // The member left in P2 was second and keeps the + 1 of that position. Members are not
  // renumbered when one before them goes, so its magic number stays the same.
  EXPECT_EQ(b.portfolio_members(p2)[0]["magic"], MAGIC_BASE + p2 * 100 + 1);
  EXPECT_TRUE(b.get_strategy(ids[0]).is_null());
}

}  // namespace
}  // namespace quarnet::factory::bank::teste
