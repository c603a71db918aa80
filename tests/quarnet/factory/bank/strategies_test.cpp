// Strategies: storing, listing, promotion, re-measure, deletion, moves and funnel deaths.
#include <tuple>

#include "bank_fixture.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::bank::teste {
namespace {

using Strategies = BankTest;

// One call writes the metrics twice: known keys land in their own columns, and the whole map goes
// to metrics_json as text. A column with no key in the map, here net, stays NULL rather than
// becoming 0.
TEST_F(Strategies, AddStoresOnceWithSessionAndContext) {
  Databank b(db());
  const int64_t f = b.create_run("f", "EURUSD", "H1");
  const Json metrics{{"n_trades", 40}, {"pf", 1.5}, {"retdd", 3.25}, {"extra", "ç"}};
  const int64_t s1 = b.add_strategy(f, "h", Json{{"g", 1}}, "RESULTADO", metrics, {.rule = "regra", .direction = "long"});
  const Json row = b.get_strategy(s1);
  EXPECT_EQ(row["n_trades"], 40);
  EXPECT_EQ(row["pf"], 1.5);
  EXPECT_TRUE(row["net"].is_null());
  EXPECT_EQ(row["metrics_json"], R"({"n_trades": 40, "pf": 1.5, "retdd": 3.25, "extra": "\u00e7", "motor_versao": 2})");
  EXPECT_EQ(row["daily_pnl"], "{}");
  EXPECT_EQ(row["context_presumido"], 0);
  EXPECT_EQ(row["session_id"], b.sessao_atual(f)["id"]) << "a session was opened for a factory without one";
  EXPECT_EQ(read_json(row["context_json"])->at("symbol"), "EURUSD");
  // The same hash again: 0, and the first row unchanged.
  EXPECT_EQ(b.add_strategy(f, "h", Json::object(), "APROVADO", Json::object(), {.rule = "outra"}), 0);
  // Comparing the whole row shows that the refused second call changed neither the status, the
  // rule nor the metrics, although it passed different ones.
  EXPECT_EQ(b.get_strategy(s1), row);
  // A later insert still answers its own id, never a stale one.
  EXPECT_EQ(b.add_strategy(f, "h2", Json::object(), "RESULTADO", nullptr), s1 + 1);
  // Null metrics are stored like an empty map, so motor_versao is the single key left.
  EXPECT_EQ(b.get_strategy(s1 + 1)["metrics_json"], R"({"motor_versao": 2})");
  // The message is compared word for word, which EXPECT_THROW cannot do, so ADD_FAILURE covers the
  // case where nothing is thrown. ROBUSTEZ is a known status that move_status can set, yet a
  // strategy may not enter the bank with it.
  try {
    b.add_strategy(f, "h3", Json::object(), "ROBUSTEZ", Json::object());
    ADD_FAILURE();
  } catch (const py::ValueError& e) {
    EXPECT_STREQ(e.what(), "o databank so guarda RESULTADO/APROVADO/PULADO/REPROVADO, recebeu 'ROBUSTEZ'.");
  }
}

TEST_F(Strategies, ContextComesFromTheNamedSessionOrTheFactory) {
  Databank b(db());
  const int64_t f = b.create_run("f", "OLD", "H1");
  const int64_t s_old = b.abrir_sessao(f);
  // The session was opened while the factory's symbol was OLD and keeps that context; the update
  // then makes the factory say NEW. From here the symbol in a stored context tells which of the
  // two sources it came from.
  exec("UPDATE runs SET symbol = 'NEW'; UPDATE run_sessions SET dados_sig = 'sig', dados_at = '2024-01-01'");
  // No session id: the latest session's accounting, the factory's current context.
  const Json a = b.get_strategy(b.add_strategy(f, "a", Json::object(), "RESULTADO", Json::object()));
  EXPECT_EQ(a["session_id"], s_old);
  EXPECT_EQ(a["dados_sig"], "sig");
  EXPECT_EQ(read_json(a["context_json"])->at("symbol"), "NEW");
  // A session id: that session's frozen context.
  const Json c = b.get_strategy(b.add_strategy(f, "c", Json::object(), "RESULTADO", Json::object(), {.session_id = s_old}));
  EXPECT_EQ(read_json(c["context_json"])->at("symbol"), "OLD");
  // An unknown session id: no session, the factory's context.
  const Json d = b.get_strategy(b.add_strategy(f, "d", Json::object(), "RESULTADO", Json::object(), {.session_id = 404}));
  // An unknown id does not fall back to the latest session as an omitted id does: the strategy is
  // linked to none, and the data signature is empty instead of 'sig'.
  EXPECT_TRUE(d["session_id"].is_null());
  EXPECT_EQ(d["dados_sig"], "");
  EXPECT_EQ(read_json(d["context_json"])->at("symbol"), "NEW");
  // A given context, even an empty one, is stored as given.
  const Json e = b.get_strategy(b.add_strategy(f, "e", Json::object(), "RESULTADO", Json::object(), {.context = Json::object()}));
  EXPECT_EQ(e["context_json"], "{}");
}

TEST_F(Strategies, ListsSortFilterAndHideArchived) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  // The values make the two orders differ: by retdd it is c (2.0) then a (1.0), by pf it is a
  // (3.0) then c (1.0). n has neither and comes last. x has the highest retdd but is archived, so
  // it would lead any list that failed to hide it.
  const int64_t a = b.add_strategy(f, "a", Json::object(), "APROVADO", Json{{"retdd", 1.0}, {"pf", 3.0}});
  const int64_t c = b.add_strategy(f, "c", Json::object(), "RESULTADO", Json{{"retdd", 2.0}, {"pf", 1.0}});
  const int64_t n = b.add_strategy(f, "n", Json::object(), "APROVADO", Json::object());
  const int64_t x = b.add_strategy(f, "x", Json::object(), "APROVADO", Json{{"retdd", 9.0}});
  b.arquivar(Json::array({x}));
  auto ids = [](const std::vector<Json>& rows) {
    std::vector<int64_t> out;
    for (const Json& r : rows) out.push_back(r["id"]);
    return out;
  };
  // An empty status means no filter, like nullopt. An order name such as "win" falls back to
  // retdd: were the rows merely left in insertion order, the answer would be a, c, n and not c, a,
  // n.
  struct Case {
    std::optional<std::string> status;
    std::string order;
    bool arquivadas;
    std::vector<int64_t> esperado;
  } cases[] = {
      {std::nullopt, "retdd", false, {c, a, n}}, {std::string(""), "win", false, {c, a, n}},
      {std::nullopt, "RETDD", false, {c, a, n}}, {std::nullopt, "pf", false, {a, c, n}},
      {"APROVADO", "retdd", false, {a, n}},      {"APROVADO", "retdd", true, {x, a, n}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.status.value_or("null") + " " + k.order + (k.arquivadas ? " +arquivadas" : ""));
    EXPECT_EQ(ids(b.list_strategies(f, k.status, k.order, k.arquivadas)), k.esperado);
    // The count takes the same status and archive filters as the list, so the two must agree in
    // each case.
    EXPECT_EQ(b.count_strategies(f, k.status, k.arquivadas), static_cast<int64_t>(k.esperado.size()));
  }
  // Of the four strategies, a and n count: c is not approved and x is archived. Once those two are
  // archived as well, the factory has no entry at all rather than an entry of 0, so a caller must
  // treat an absent key as zero.
  EXPECT_EQ(b.approved_counts(), (std::map<int64_t, int64_t>{{f, 2}}));
  b.arquivar(Json::array({a, n}));
  EXPECT_TRUE(b.approved_counts().empty()) << "a factory whose approved strategies are all archived";
  EXPECT_TRUE(b.list_strategies(999).empty());
}

// The JSON list serves as the reference: both readers get the same arguments, and their rows are
// compared position by position, so a difference in filter, order or column mapping shows up.
TEST_F(Strategies, TypedRowsComeInTheListsOrderWithTheirColumns) {
  Databank b(db());
  const int64_t f = b.create_run("f", "EURUSD", "H1");
  b.add_strategy(f, "a", Json{{"g", 1}}, "APROVADO", Json{{"retdd", 1.0}, {"pf", 3.0}, {"n_trades", 12}});
  b.add_strategy(f, "c", Json{{"g", 2}}, "RESULTADO", Json{{"retdd", 2.0}, {"pf", 1.0}});
  b.add_strategy(f, "n", Json{{"g", 3}}, "APROVADO", nullptr);
  const int64_t x = b.add_strategy(f, "x", Json{{"g", 4}}, "APROVADO", Json{{"retdd", 9.0}});
  b.arquivar(Json::array({x}));
  exec("UPDATE strategies SET metrics_json = NULL, context_json = NULL WHERE hash = 'n'");
  // The typed row holds plain strings, so a NULL column reads there as "". This applies the same
  // rule to the reference row before comparing.
  const auto texto = [](const Json& v) { return v.is_null() ? std::string() : v.get<std::string>(); };
  struct Case {
    std::optional<std::string> status;
    std::string order;
    bool arquivadas;
  } cases[] = {{std::nullopt, "retdd", false}, {std::nullopt, "pf", false}, {"APROVADO", "win", true}, {"PULADO", "retdd", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.status.value_or("null") + " " + k.order + (k.arquivadas ? " +arquivadas" : ""));
    const std::vector<Json> rows = b.list_strategies(f, k.status, k.order, k.arquivadas);
    const std::vector<StrategyRow> typed = b.strategy_rows(f, k.status, k.order, k.arquivadas);
    // This has to stop the test on a mismatch, because the loop below indexes typed with the size
    // of rows. The PULADO case matches nothing and checks that both are empty.
    ASSERT_EQ(typed.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i]["hash"].get<std::string>());
      EXPECT_EQ(typed[i].id, rows[i]["id"].get<int64_t>());
      EXPECT_EQ(typed[i].hash, rows[i]["hash"]);
      EXPECT_EQ(typed[i].status, parse_strategy_status(rows[i]["status"].get<std::string>()));
      EXPECT_EQ(strategy_status_text(typed[i].status), rows[i]["status"]);
      EXPECT_EQ(typed[i].genome_json, rows[i]["genome_json"]);
      EXPECT_EQ(typed[i].metrics_json, texto(rows[i]["metrics_json"]));
      EXPECT_EQ(typed[i].context_json, texto(rows[i]["context_json"]));
      // Strategy c was stored without a trade count, so this also checks that n_trades_json()
      // gives back null for it, not 0.
      EXPECT_EQ(typed[i].n_trades_json(), rows[i]["n_trades"]);
    }
  }
  // With the default retdd order and x hidden, the approved rows are a (1.0) and then n (no
  // value), so the first one is a, with its 12 trades.
  EXPECT_EQ(b.strategy_rows(f, "APROVADO")[0].n_trades, 12);
  EXPECT_TRUE(b.strategy_rows(999).empty());
  // Archived rows are included here, so reading by id is checked for x too: archiving hides a
  // strategy from lists, not from strategy_row.
  for (const StrategyRow& r : b.strategy_rows(f, std::nullopt, "retdd", true)) {
    SCOPED_TRACE(r.hash);
    const std::optional<StrategyRow> uma = b.strategy_row(r.id);
    ASSERT_TRUE(uma);
    EXPECT_EQ(std::tie(uma->id, uma->hash, uma->status, uma->genome_json, uma->metrics_json,
                       uma->context_json, uma->n_trades),
              std::tie(r.id, r.hash, r.status, r.genome_json, r.metrics_json, r.context_json, r.n_trades));
  }
  EXPECT_FALSE(b.strategy_row(999));
  exec("UPDATE strategies SET status = 'ESTRANHO' WHERE hash = 'c'");
  const std::vector<StrategyRow> todas = b.strategy_rows(f);
  ASSERT_EQ(todas.size(), 3u) << "a status the program does not know still reads";
  EXPECT_EQ(todas[0].hash, "c");
  EXPECT_EQ(todas[0].status, StrategyStatus::Other);
  // Every text outside the table becomes Other, and Other becomes "", so the stored word cannot be
  // recovered from the enum. Code that needs it must read status_guardado.
  EXPECT_EQ(strategy_status_text(StrategyStatus::Other), "");
}

// A row read as stored: its as-stored fields whatever the columns hold, its typed fields where
// they read, and why it cannot be read when it cannot (the strict reader throws on the same row).
TEST_F(Strategies, ARowReadAsStoredKeepsItsDamagedValues) {
  Databank b(db());
  const int64_t f = b.create_run("f", "EURUSD", "H1");
  struct Case {
    const char* label;
    const char* sql;             // laid over the stored row
    const char* ilegivel;        // the start of why it cannot be read; "" when it can
    Json status, origem_sid, presumido, rule;
    std::string metrics_json;
  };
  const std::string ok = R"({"pf": 1.5, "motor_versao": 2})";
  // Each case damages one stored row with SQL, since SQLite lets a column hold a value of another
  // type. The text 'x' and the real 2.5 come back from origem_sid as they are, while the number 7
  // written to rule comes back as the text "7".
  const Case cases[] = {
      {"ordinary", "", "", "APROVADO", nullptr, 0, "r", ok},
      {"unknown status", "status = 'ESTRANHO'", "", "ESTRANHO", nullptr, 0, "r", ok},
      {"numbers as text", "origem_sid = 'x', context_presumido = 'sim', rule = 7", "", "APROVADO", "x", "sim", "7", ok},
      {"a real origin", "origem_sid = 2.5", "", "APROVADO", 2.5, 0, "r", ok},
      {"null columns", "metrics_json = NULL, rule = NULL, context_presumido = NULL", "", "APROVADO", nullptr, nullptr,
       nullptr, ""},
      {"metrics not JSON", "metrics_json = '{'", "metrics_json is not JSON", "APROVADO", nullptr, 0, "r", "{"},
      {"metrics a blob", "metrics_json = X'00'", "metrics_json is not text", "APROVADO", nullptr, 0, "r", ""},
      {"trade count as text", "n_trades = 'muitos'", "n_trades is not an integer", "APROVADO", nullptr, 0, "r", ok},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    // The label doubles as the hash, so it must differ between cases: a repeated hash would store
    // nothing and return 0 as the id.
    const int64_t sid = b.add_strategy(f, k.label, Json{{"g", 1}}, "APROVADO", Json{{"pf", 1.5}}, {.rule = "r"});
    if (*k.sql) exec("UPDATE strategies SET " + std::string(k.sql) + " WHERE id = " + std::to_string(sid));
    const std::optional<StrategyRow> r = b.strategy_row_como_guardada(sid);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, sid);
    EXPECT_EQ(r->run_id, f);
    EXPECT_EQ(r->status_guardado, k.status);
    EXPECT_EQ(r->status, parse_strategy_status(k.status.get<std::string>()));
    EXPECT_EQ(r->origem_sid, k.origem_sid);
    EXPECT_EQ(r->context_presumido, k.presumido);
    EXPECT_EQ(r->rule, k.rule);
    EXPECT_EQ(r->metrics_json, k.metrics_json);
    // rfind with position 0 tests for a prefix. An empty prefix matches any reason, so the next
    // check is the one that proves a readable row gives none.
    EXPECT_EQ(r->ilegivel.value_or("").rfind(k.ilegivel, 0), 0u) << r->ilegivel.value_or("");
    EXPECT_EQ(r->ilegivel.has_value(), *k.ilegivel != '\0');
    // Malformed JSON is the one unreadable case that the strict reader still returns: the column
    // does hold text, and the strict reader hands it over as it stands. The blob and the textual
    // trade count have the wrong type, and there it throws.
    if (r->ilegivel && std::string(k.label) != "metrics not JSON")
      EXPECT_THROW(b.strategy_row(sid), py::TypeError);
    else
      EXPECT_EQ(b.strategy_row(sid)->status_guardado, k.status) << "the strict reader keeps the same values";
    // A list's reading of the same row: the same fields, the texts viewed in its own columns, and
    // still so once the record has moved.
    StrategyListRows lidas = b.strategy_list_rows_by_ids(std::vector<int64_t>{sid});
    ASSERT_EQ(lidas.size(), 1u);
    std::vector<StrategyListRow> movidas;
    movidas.push_back(lidas.take(0));
    // Adding a second record normally makes the vector grow and relocate the first. Its text views
    // must still point into its own columns afterwards. The reference below is taken after this
    // step because growth would invalidate an earlier one.
    movidas.emplace_back(Json::object());
    const StrategyListRow& l = movidas[0];
    EXPECT_EQ(l.columns, b.get_strategy(sid));
    EXPECT_EQ(std::tie(l.campos.id, l.campos.status, l.campos.n_trades, l.campos.ilegivel),
              std::tie(r->id, r->status, r->n_trades, r->ilegivel));
    for (Json StrategyRow::* campo : {&StrategyRow::run_id, &StrategyRow::rule, &StrategyRow::direction,
                                      &StrategyRow::context_presumido, &StrategyRow::origem_sid,
                                      &StrategyRow::origem_run, &StrategyRow::created_at, &StrategyRow::status_guardado})
      EXPECT_EQ(l.guardado(campo), (*r).*campo);
    EXPECT_EQ(std::tie(l.genome_json, l.metrics_json, l.context_json),
              std::tie(r->genome_json, r->metrics_json, r->context_json));
    const Json& guardadas = l.columns["metrics_json"];
    // Addresses can be compared only when a text is stored; for a NULL the view is simply empty.
    // The casts make a failure print the addresses instead of reading the data as C strings.
    if (guardadas.is_string())
      EXPECT_EQ(static_cast<const void*>(l.metrics_json.data()),
                static_cast<const void*>(guardadas.get_ref<const std::string&>().data()))
          << "the metrics are the stored text, not a copy";
  }
  EXPECT_FALSE(b.strategy_row_como_guardada(999));
}

TEST_F(Strategies, ListOrderIsSqlitesOrderOfMixedValuesWithTiesInScanOrder) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  // In descending order SQLite puts blobs first, then text by bytes ('texto' before 'abc' before
  // 'Texto'), then numbers, then NULL. 9007199254740993 is 2^53 + 1, which a double rounds to
  // 9007199254740992, so integers and reals near that size test the precision of the comparison.
  const char* valores[] = {"NULL", "1.5", "2", "'texto'", "'Texto'", "x'00'", "-3", "2.0", "NULL", "1e300",
                           "9007199254740993", "9007199254740992.0", "'10'", "'abc'", "2"};
  int i = 0;
  // Each value goes in twice, once per status, so every one has at least one tie. The SQL names
  // run 1, which is the id of the first factory in a fresh bank.
  for (const char* v : valores)
    for (const char* status : {"RESULTADO", "APROVADO"})
      exec("INSERT INTO strategies(run_id, hash, genome_json, status, created_at, retdd, pf) VALUES(1, 'h" +
           std::to_string(++i) + "', '{}', '" + status + "', 'x', " + v + ", " + v + ")");
  for (const char* col : {"retdd", "pf"}) {
    SCOPED_TRACE(col);
    std::vector<Json> esperado;
    // SQLite itself supplies the expected order, with no tie-breaker in the query, so
    // list_strategies must leave equal values in the same sequence as this plain sort does.
    for (const Json& r : sqlrows(std::string("SELECT id FROM strategies WHERE run_id = 1 AND COALESCE(arquivada, 0) = 0 ORDER BY ") + col + " DESC"))
      esperado.push_back(r["id"]);
    std::vector<Json> got;
    for (const Json& r : b.list_strategies(f, std::nullopt, col)) got.push_back(r["id"]);
    EXPECT_EQ(got, esperado);
  }
}

TEST_F(Strategies, PromoteRemeasureMergeAndFail) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t s = b.add_strategy(f, "h", Json::object(), "RESULTADO", Json{{"pf", 1.0}}, {.rule = "antiga", .daily = Json{{"2024-01-01", 1.5}}});
  // RESULTADO is accepted when a strategy is added but is not a status one can be promoted to.
  EXPECT_THROW(b.promote_strategy(s, "RESULTADO", Json::object()), py::ValueError);
  b.promote_strategy(s, "APROVADO", Json{{"pf", 2.0}, {"remedida_status", "x"}, {"remedidas", 1}});
  Json row = b.get_strategy(s);
  EXPECT_EQ(row["status"], "APROVADO");
  EXPECT_EQ(row["rule"], "antiga");
  EXPECT_EQ(row["pf"], 2.0);
  // The promotion replaces the stored metrics and drops remedida_status from the new ones, while
  // remedidas stays.
  EXPECT_EQ(row["metrics_json"], R"({"pf": 2.0, "remedidas": 1, "motor_versao": 2})");
  EXPECT_EQ(row["daily_pnl"], "{}") << "kept as designed: a promotion without a daily map stores {}";
  // An omitted rule kept "antiga" above; an empty one given here overwrites it. The two are
  // different requests.
  b.promote_strategy(s, "PULADO", Json::object(), {.rule = "", .skipped = "mc,wf", .daily = Json{{"d", 1}}});
  row = b.get_strategy(s);
  EXPECT_EQ(row["rule"], "");
  EXPECT_EQ(row["skipped"], "mc,wf");
  EXPECT_EQ(row["daily_pnl"], R"({"d": 1})");
  // Promoting an unknown id does nothing and does not throw.
  b.promote_strategy(404, "APROVADO", Json::object());

  b.remedir_strategy(s, Json{{"net", 5.0}, {"remedida_x", 1}});
  row = b.get_strategy(s);
  EXPECT_EQ(row["metrics_json"], R"({"net": 5.0, "remedida_x": 1, "motor_versao": 2})");
  EXPECT_EQ(row["daily_pnl"], R"({"d": 1})") << "null daily keeps the stored map";
  // Re-measuring replaces the whole set of metrics, so pf, absent from the new map, is cleared in
  // its column as well. Nothing is carried over from the earlier measurement.
  EXPECT_TRUE(row["pf"].is_null());
  b.remedir_strategy(s, Json{{"net", 5.0}}, Json::object());
  EXPECT_EQ(b.get_strategy(s)["daily_pnl"], "{}");

  // The listed prefixes are removed before the new keys go in: net disappears, while the new tf.h4
  // survives although it matches "tf.". The answer, 2, counts the keys written and not those
  // removed.
  EXPECT_EQ(b.merge_strategy_metrics(s, Json{{"tf.h4", 1}, {"mk.x", 2}}, {"tf.", "net"}), 2);
  EXPECT_EQ(b.get_strategy(s)["metrics_json"], R"({"motor_versao": 2, "tf.h4": 1, "mk.x": 2})");
  // The result is 0 even though mk.x was removed, so 0 does not mean that the row is unchanged.
  EXPECT_EQ(b.merge_strategy_metrics(s, Json::object(), {"mk."}), 0);
  EXPECT_EQ(b.get_strategy(s)["metrics_json"], R"({"motor_versao": 2, "tf.h4": 1})");
  exec("UPDATE strategies SET metrics_json = 'bad'");
  // Stored text that is not JSON counts as an empty map and is replaced. Unlike adding, promoting
  // or re-measuring, a merge does not put motor_versao in.
  EXPECT_EQ(b.merge_strategy_metrics(s, Json{{"a", 1}}), 1);
  EXPECT_EQ(b.get_strategy(s)["metrics_json"], R"({"a": 1})");
  EXPECT_EQ(b.merge_strategy_metrics(404, Json{{"a", 1}}), 0);

  b.mark_failed(s, "oos");
  EXPECT_EQ(b.get_strategy(s)["skipped"], "oos: ");
  b.mark_failed(s, "mc", std::string(300, 'x'));
  // The limit applies to the stage and the detail together: "mc: " takes 4 characters, which
  // leaves 196 of the 300 and makes 200 in all.
  EXPECT_EQ(b.get_strategy(s)["skipped"], "mc: " + std::string(196, 'x'));
  EXPECT_EQ(b.get_strategy(s)["status"], "REPROVADO");
}

TEST_F(Strategies, DeleteLeavesBanksAndPortfolios) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t s = b.add_strategy(f, "h", Json::object(), "APROVADO", Json::object());
  const int64_t t = b.add_strategy(f, "t", Json::object(), "APROVADO", Json::object());
  // The literal ids 1 and 2 are s and t, the first two strategies of a fresh bank. The collection
  // holds a strategy and a portfolio that both have item id 1, so a deletion that ignored the kind
  // would remove the portfolio's entry too.
  exec("INSERT INTO portfolios(id, run_id, name, created_at) VALUES(3, 1, 'p', 'x');"
       "INSERT INTO portfolio_members VALUES(3, 1, 1), (3, 2, 2);"
       "INSERT INTO collections(id, name, created_at) VALUES(1, 'c', 'x');"
       "INSERT INTO collection_items VALUES(1, 'strategy', 1, 'x'), (1, 'portfolio', 1, 'x');");
  EXPECT_EQ(b.portfolios_com_estrategia(s), std::vector<int64_t>{3});
  b.delete_strategy(s);
  b.delete_strategy(404);
  EXPECT_TRUE(b.get_strategy(s).is_null());
  EXPECT_EQ(sql1("SELECT group_concat(strategy_id) FROM portfolio_members"), std::to_string(t));
  EXPECT_EQ(sql1("SELECT group_concat(kind) FROM collection_items"), "portfolio") << "only the strategy's reference";
}

TEST_F(Strategies, MoveStatusInOneCommitWhateverTheNumberOfIds) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t g = b.create_run("g");
  {
    // 40,000 strategies in one transaction, written directly.
    sqlite::Connection& con = b.con();
    // One explicit transaction spares a commit per insert. In a fresh bank the rows get ids 1 to
    // 40000, which the list of ids below relies on.
    con.execute("BEGIN");
    for (int i = 0; i < 40000; ++i)
      con.execute("INSERT INTO strategies(run_id, hash, genome_json, status, created_at) VALUES(?,?,'{}','RESULTADO','x')",
                  {f, "h" + std::to_string(i)});
    con.commit();
  }
  const int64_t og = b.add_strategy(g, "og", Json::object(), "RESULTADO", Json::object());
  Json ids = Json::array();
  for (int64_t i = 1; i <= 40000; i += 1) ids.push_back(i);
  ids.push_back(og);
  ids.push_back("7");  // text ids are read as integers
  // Of the 40,002 ids given, og belongs to g and "7" repeats 7, so 40,000 rows move. With one
  // bound parameter per id, the list would exceed SQLite's default limit for a single statement.
  EXPECT_EQ(b.move_status(f, "RESULTADO", "ROBUSTEZ", ids), 40000);
  EXPECT_EQ(b.count_strategies(f, "ROBUSTEZ"), 40000);
  EXPECT_EQ(b.get_strategy(og)["status"], "RESULTADO") << "ids of another factory do not move";
  EXPECT_EQ(b.move_status(f, "ROBUSTEZ", "RESULTADO", Json::array()), 40000) << "no ids: every one";
  // The valid id 1 comes before the bad one, so converting ids while updating could have moved it
  // already. The whole list has to be converted first.
  EXPECT_THROW(b.move_status(f, "RESULTADO", "X", Json::array({1, "x"})), py::ValueError);
  EXPECT_EQ(b.count_strategies(f, "X"), 0) << "a bad id fails before any statement";
  EXPECT_EQ(b.move_status(g, "NADA", "X"), 0);
}

TEST_F(Strategies, DeathsKeepTheLatestCountPerStage) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  b.record_deaths(f, Json{{"oos", 3}, {"mc", 5}}, Json{{"oos", "motivo"}});
  // The new count replaces the old one, giving 4 and not 3 + 4 = 7, and the text "4" is read as a
  // number. As no reason comes with it, the earlier "motivo" is cleared too. Stages that a call
  // does not name, such as mc here, keep their row.
  b.record_deaths(f, Json{{"oos", "4"}});
  b.record_deaths(f, Json::object());
  const auto m = b.mortality(f);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].dump(), R"({"run_id":1,"stage":"mc","deaths":5,"top_reason":""})");
  EXPECT_EQ(m[1].dump(), R"({"run_id":1,"stage":"oos","deaths":4,"top_reason":""})");
  // wf is valid and precedes the bad entry, so its row may already be written when the error
  // comes. The two stages counted afterwards show that it did not stay.
  EXPECT_THROW(b.record_deaths(f, Json{{"wf", 1}, {"bad", "x"}}), py::ValueError);
  EXPECT_FALSE(b.con().in_transaction()) << "the half-written call was rolled back";
  EXPECT_EQ(b.mortality(f).size(), 2u);
  // Inside a caller's transaction the failure leaves the transaction to the caller.
  b.con().execute("BEGIN IMMEDIATE");
  b.con().execute("UPDATE runs SET name = 'novo' WHERE id = ?", {f});
  // The rename is the caller's pending work. If record_deaths rolled back here as it does for a
  // transaction of its own, it would discard that rename without the caller having decided so.
  EXPECT_THROW(b.record_deaths(f, Json{{"wf", 1}, {"bad", "x"}}), py::ValueError);
  EXPECT_TRUE(b.con().in_transaction());
  b.con().rollback();
  // The old name shows that the rename was still uncommitted, and that the caller's rollback undid
  // it.
  EXPECT_EQ(b.get_run(f)["name"], "f");
}

// Each status's stored text both ways; a text outside the table reads as Other, which writes as "".
TEST(StrategyStatusTexts, EveryStatusBothWays) {
  struct Case {
    StrategyStatus status;
    std::string_view text;
  };
  const Case cases[] = {
      {StrategyStatus::Resultado, "RESULTADO"}, {StrategyStatus::Robustez, "ROBUSTEZ"},
      {StrategyStatus::Aprovado, "APROVADO"},   {StrategyStatus::Pulado, "PULADO"},
      {StrategyStatus::Reprovado, "REPROVADO"},
  };
  // A status added to the table without a case here fails this check, so the list cannot fall
  // behind unnoticed.
  EXPECT_EQ(std::size(cases), STRATEGY_STATUS_TEXTS.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strategy_status_text(c.status), c.text);
    EXPECT_EQ(parse_strategy_status(c.text), c.status);
  }
  // Matching is case-sensitive: a lower-case spelling of a known status reads as Other.
  EXPECT_EQ(parse_strategy_status("aprovado"), StrategyStatus::Other);
  EXPECT_EQ(parse_strategy_status(""), StrategyStatus::Other);
  EXPECT_EQ(strategy_status_text(StrategyStatus::Other), "");
}

}  // namespace
}  // namespace quarnet::factory::bank::teste
