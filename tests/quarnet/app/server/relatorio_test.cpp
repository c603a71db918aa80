// The strategy report route over real HTTP, on strategies of a short real mining run; and the
// answers built on a stored strategy row, pinned for ordinary and damaged rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "quarnet/app/server/lista_pela_rota.hpp"
#include "quarnet/app/server/mineracao_curta.hpp"
#include "quarnet/app/server/resultados.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/sqlite/connection.hpp"
#include "support/test_clock.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
namespace gn = factory::genome;
using factory::bank::AddStrategyOptions;
using factory::bank::Databank;
using py::Json;
using teste::sem_backup_diario;
using teste::ServidorDeTeste;

class Relatorio : public app::teste::ComPasta {
 protected:
  void SetUp() override {
    ComPasta::SetUp();
    banco_ = (dir / "databank.sqlite").string();
    dados_ = dir / "dados";
    fs::create_directories(dados_);
    ::setenv("QUARNET_DATA", dados_.c_str(), 1);
    i18n::definir_idioma("pt");
  }
  void TearDown() override {
    ::unsetenv("QUARNET_DATA");
    ComPasta::TearDown();
  }
  std::unique_ptr<Databank> bank() { return std::make_unique<Databank>(banco_); }

  // Mines a few strategies of the sample prices (lax gates) and returns the first one banked.
  Json minerar() {
    escrever("settings.json", R"({"mining": {"population": 60, "workers": 1, "batch_delay_s": 0.0}})");
    const Json d = teste::mineracao_curta(banco_, fabrica_, 1, 8);
    EXPECT_EQ(d["status"], "pronto") << d.dump();
    auto b = bank();
    const auto aprovadas = b->list_strategies(fabrica_, "APROVADO");
    EXPECT_FALSE(aprovadas.empty());
    return aprovadas.empty() ? Json() : b->get_strategy(aprovadas[0]["id"].get<int64_t>());
  }

  // A copy of strategy `s` in the same factory with its context and metrics changed.
  int64_t variante(const Json& s, const std::function<void(Json&)>& muda_ctx, const Json& metrics,
                   const std::string& hash) {
    Json ctx = py::loads(s["context_json"].get<std::string>());
    muda_ctx(ctx);
    AddStrategyOptions o;
    o.context = ctx;
    o.rule = s["rule"].is_string() ? s["rule"].get<std::string>() : "";
    o.direction = s["direction"].is_string() ? s["direction"].get<std::string>() : "";
    auto b = bank();
    return b->add_strategy(fabrica_, hash, py::loads(s["genome_json"].get<std::string>()), "APROVADO",
                           metrics, o);
  }

  std::string banco_;
  fs::path dados_;
  int64_t fabrica_ = 0;
};

std::string alvo(int64_t sid, const std::string& query = "") {
  return "/api/strategies/" + std::to_string(sid) + "/report" + (query.empty() ? "" : "?" + query);
}

Json com_checks(Json checks) { return Json{{"builder", Json{{"checks", std::move(checks)}}}}; }

TEST_F(Relatorio, AnswersOverAShortRealMiningRun) {
  const Json s = minerar();
  ASSERT_FALSE(s.is_null());
  const int64_t sid = s["id"].get<int64_t>();
  const Json metrics = py::loads(s["metrics_json"].get<std::string>());
  auto sem_mudar = [](Json&) {};
  auto saved = [](Json valor) { return [valor](Json& c) { c["saved"] = valor; }; };
  const int64_t mc = variante(
      s,
      saved(com_checks(Json::array(
          {Json{{"key", "mc_jitter"}}, Json{{"key", "mc_shuffle"}, {"params", {{"mc_simulations", 250}}}}}))),
      metrics, "mc250");
  const int64_t mc_texto = variante(
      s,
      saved(com_checks(Json::array({Json{{"key", "mc_shuffle"}, {"params", {{"mc_simulations", "250"}}}}}))),
      metrics, "mc250texto");
  const int64_t mc_zero = variante(
      s, saved(com_checks(Json::array({Json{{"key", "mc_shuffle"}, {"params", {{"mc_simulations", 0}}}}}))),
      metrics, "mc0");
  const int64_t mc_abc = variante(
      s,
      saved(com_checks(Json::array({Json{{"key", "mc_jitter"}, {"params", {{"mc_simulations", "abc"}}}}}))),
      metrics, "mcabc");
  const int64_t sem_metricas = variante(s, sem_mudar, Json::object(), "semmetricas");
  const int64_t mtf =
      variante(s, saved(Json{{"mtf_timeframes", Json::array({"h1", "m30", "", "H4"})}}), metrics, "mtf");
  const int64_t com_datas = variante(
      s,
      [](Json& c) {
        c["date_from"] = "2020-03-02";
        c["date_to"] = "2020-06-30";
      },
      metrics, "comdatas");
  const int64_t sem_ativo = variante(
      s,
      [](Json& c) {
        c["symbol"] = "";
        c["broker"] = "";
        c["saved"] = Json::object();
      },
      metrics, "semativo");
  const int64_t copia = variante(s, sem_mudar, metrics, "copia");
  {
    sqlite::Connection con(banco_);
    con.execute("UPDATE strategies SET origem_sid = 17 WHERE id = ?", {copia});
    con.execute("UPDATE strategies SET metrics_json = '' WHERE id = ?", {sem_metricas});
    con.commit();
  }

  ServidorDeTeste srv(Opcoes{.database = banco_}, sem_backup_diario);
  const auto base = srv.get(alvo(sid));
  ASSERT_EQ(base.status, 200) << base.corpo;
  const Json rel = base.json();
  EXPECT_EQ(base.corpo, json_texto(base.json()));
  ASSERT_GT(rel["n_trades"].get<int64_t>(), 0);
  EXPECT_EQ(rel["timeframes"], (Json{{"base", "H1"}, {"atual", "H1"}, {"disponiveis", Json::array({"H1"})}}));
  EXPECT_EQ(rel["strategy"]["id"], sid);
  EXPECT_EQ(rel["strategy"]["numero"], sid);
  EXPECT_FALSE(rel["strategy"].contains("copia_de"));
  EXPECT_EQ(rel["strategy"]["motor_antigo"], false);
  EXPECT_EQ(rel["contexto"]["timeframe"], "H1");
  const Json ctx = py::loads(s["context_json"].get<std::string>());
  EXPECT_EQ(rel["contexto"]["date_from"], ctx["date_from"]) << ctx.dump();
  EXPECT_EQ(rel["contexto"]["symbol"], "EURUSD");
  std::vector<std::string> chaves;
  for (const auto& [k, v] : rel.items()) chaves.push_back(k);
  ASSERT_EQ(chaves.size(), 23u);
  EXPECT_EQ(chaves.front(), "escada");
  EXPECT_EQ(std::vector<std::string>(chaves.end() - 5, chaves.end()),
            (std::vector<std::string>{"n_trades", "strategy", "timeframes", "contexto", "fuso"}));
  EXPECT_TRUE(rel["montecarlo"].is_object());
  EXPECT_EQ(rel["montecarlo"]["sims"], 100);

  struct Caso {
    const char* nome;
    std::string alvo;
    int status;
    std::function<void(const Json&)> confere;
  };
  const std::vector<Caso> casos = {
      {"h1 in lower case is the mined series", alvo(sid, "tf=h1"), 200,
       [&](const Json& r) {
         EXPECT_EQ(r["timeframes"]["atual"], "H1");
         EXPECT_EQ(r["trades"], rel["trades"]);
       }},
      {"mc_jitter without params, then mc_shuffle 250", alvo(mc), 200,
       [&](const Json& r) { EXPECT_EQ(r["montecarlo"]["sims"], 250); }},
      {"mc_simulations as text", alvo(mc_texto), 200,
       [&](const Json& r) { EXPECT_EQ(r["montecarlo"]["sims"], 250); }},
      {"mc_simulations 0 is passed over", alvo(mc_zero), 200,
       [&](const Json& r) { EXPECT_EQ(r["montecarlo"], rel["montecarlo"]); }},
      {"empty metrics", alvo(sem_metricas), 200,
       [&](const Json& r) {
         EXPECT_TRUE(r["strategy"]["origem"].is_null());
         EXPECT_TRUE(r["strategy"]["origem_pai"].is_null());
         EXPECT_TRUE(r["strategy"]["refino_passos"].is_null());
         EXPECT_EQ(r["strategy"]["motor_antigo"], true);
         EXPECT_EQ(r["strategy"]["reprovaria"], "");
       }},
      {"lang fr: the rule in the current language", alvo(sid, "lang=fr"), 200,
       [&](const Json& r) {
         EXPECT_EQ(r["strategy"]["rule"], rel["strategy"]["rule"]);
         EXPECT_EQ(r["strategy"]["rule"],
                   srv.get(alvo(sid, "lang=" + i18n::idioma_atual())).json()["strategy"]["rule"]);
       }},
      {"lang pt: the stored sentence", alvo(sid, "lang=pt"), 200,
       [&](const Json& r) {
         EXPECT_EQ(r["strategy"]["rule"], s["rule"]);
         EXPECT_EQ(r["trades"], rel["trades"]);
       }},
      {"mtf_timeframes h1, m30, empty, H4", alvo(mtf), 200,
       [&](const Json& r) {
         EXPECT_EQ(r["timeframes"]["disponiveis"], Json::array({"H1", "M30", "H4"}));
       }},
      {"dates cut the price file; without them the whole file is used", alvo(com_datas), 200,
       [&](const Json& r) {
         EXPECT_EQ(r["contexto"]["date_from"], "2020-03-02");
         EXPECT_EQ(r["contexto"]["date_to"], "2020-06-30");
         EXPECT_LT(r["n_trades"].get<int64_t>(), rel["n_trades"].get<int64_t>());
         EXPECT_GE(r["trades"][0]["entry_time"].get<std::string>(), "2020-03-02");
         EXPECT_LT(r["trades"].back()["exit_time"].get<std::string>(), "2020-07-01");
         EXPECT_GT(rel["trades"].back()["exit_time"].get<std::string>(), "2024");
       }},
      {"origem_sid 17", alvo(copia), 200,
       [&](const Json& r) {
         EXPECT_EQ(r["strategy"]["numero"], 17);
         EXPECT_EQ(r["strategy"]["copia_de"]["sid"], 17);
         EXPECT_TRUE(r["strategy"]["copia_de"].contains("fabrica"));
       }},
      {"tf below the base without symbol and broker", alvo(sem_ativo, "tf=m30"), 409,
       [&](const Json& r) {
         EXPECT_EQ(r["detail"], i18n::t("erro.tf_sem_dado", Json{{"tf", "M30"}}));
       }},
      {"tf above leaving fewer than 200 bars", alvo(com_datas, "tf=D1"), 409,
       [&](const Json& r) {
         EXPECT_EQ(r["detail"], i18n::t("erro.tf_sem_dado", Json{{"tf", "D1"}}));
       }},
      {"tf off the ladder", alvo(sid, "tf=M1"), 409, [&](const Json&) {}},
      {"tf above with enough bars", alvo(sid, "tf=H4"), 200,
       [&](const Json& r) {
         EXPECT_EQ(r["timeframes"]["atual"], "H4");
         EXPECT_EQ(r["timeframes"]["base"], "H1");
         EXPECT_EQ(r["contexto"]["timeframe"], "H1");
       }},
      {"no strategy", alvo(987654), 404,
       [&](const Json& r) { EXPECT_EQ(r["detail"], i18n::t("erro.estrategia")); }},
      {"mc_simulations abc: an unexpected error", alvo(mc_abc), 500, [&](const Json&) {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.nome) + " " + c.alvo);
    const auto r = srv.get(c.alvo);
    ASSERT_EQ(r.status, c.status) << r.corpo.substr(0, 400);
    // The answer written as it is made is the text json() writes for the value it holds.
    if (c.status == 200) EXPECT_EQ(r.corpo, json_texto(r.json()));
    if (c.status != 500) c.confere(r.json());
  }
  EXPECT_NE(srv.get(alvo(mc)).json()["montecarlo"], rel["montecarlo"]);

  // The price file gone: the route's own refusal.
  const int64_t sumido = variante(
      s, [&](Json& c) { c["csv_path"] = (dir / "sumido.csv").string(); }, metrics, "sumido");
  const auto r = srv.get(alvo(sumido));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json()["detail"], i18n::t("erro.dados_originais_relatorio"));
}

// An asset whose broker time zone is known: the first report stores the derived stamp in the
// strategy's context, the next finds it there and stores nothing.
TEST_F(Relatorio, TheTimeZoneStampIsWrittenOnce) {
  const Json s = minerar();
  ASSERT_FALSE(s.is_null());
  const Json corte = Json::array({0, -1, 0, 0, 60, -1, 60, 60});
  const auto pasta = factory::data::asset_dir("EURUSD", "Broker", dados_);
  fs::create_directories(pasta);
  factory::data::write_manifest(
      pasta, Json{{"fuso", Json{{"esquema", "ny_close"}, {"corte", corte}, {"motivo", ""}}},
                  {"conta_ref", "A#1"},
                  {"contas", Json{{"A#1", Json{{"servidor", "Srv"}}}}}});
  const int64_t sid = variante(
      s,
      [](Json& c) {
        c["broker"] = "Broker";
        c.erase("fuso");
      },
      py::loads(s["metrics_json"].get<std::string>()), "carimbo");
  auto contexto = [&] {
    auto b = bank();
    return py::loads(b->get_strategy(sid)["context_json"].get<std::string>());
  };
  ASSERT_FALSE(contexto().contains("fuso"));
  ServidorDeTeste srv(Opcoes{.database = banco_}, sem_backup_diario);
  const auto r = srv.get(alvo(sid, "lang=en"));
  ASSERT_EQ(r.status, 200) << r.corpo.substr(0, 400);
  const Json fuso = r.json()["fuso"];
  ASSERT_TRUE(fuso.is_object());
  EXPECT_FALSE(fuso.contains("carimbo_novo")) << "taken out of the panel";
  EXPECT_EQ(fuso["esquema"], "ny_close");
  EXPECT_EQ(r.json()["contexto"]["conta_custos"],
            (Json{{"chave", "A#1"}, {"rotulo", "Srv"}, {"referencia", true}}));
  const Json depois = contexto();
  ASSERT_TRUE(depois.contains("fuso"));
  EXPECT_EQ(depois["fuso"]["origem"], "derivado");
  EXPECT_EQ(srv.get(alvo(sid)).status, 200);
  EXPECT_EQ(contexto(), depois) << "a known stamp is not written again";
}

// A time-zone panel that cannot be built (the price-data folder cannot be made) leaves `fuso` null,
// stores nothing and fails nothing else.
TEST_F(Relatorio, AFailingTimeZonePanelIsLeftOut) {
  const Json s = minerar();
  ASSERT_FALSE(s.is_null());
  const int64_t sid = variante(
      s,
      [](Json& c) {
        c["broker"] = "";
        c.erase("fuso");
      },
      py::loads(s["metrics_json"].get<std::string>()), "sempainel");
  ServidorDeTeste srv(Opcoes{.database = banco_}, sem_backup_diario);
  const Json bom = srv.get(alvo(sid)).json();
  EXPECT_TRUE(bom["fuso"].is_object());
  quarnet::testing::write_text(dir / "arquivo", "not a folder");
  ::setenv("QUARNET_DATA", (dir / "arquivo" / "dados").c_str(), 1);
  const auto r = srv.get(alvo(sid));
  ASSERT_EQ(r.status, 200) << r.corpo.substr(0, 400);
  const Json rel = r.json();
  EXPECT_TRUE(rel.contains("fuso"));
  EXPECT_TRUE(rel["fuso"].is_null());
  EXPECT_EQ(rel["trades"], bom["trades"]);
  EXPECT_EQ(rel["strategy"], bom["strategy"]);
  auto b = bank();
  EXPECT_FALSE(py::loads(b->get_strategy(sid)["context_json"].get<std::string>()).contains("fuso"));
}

// ---- stored rows ----------------------------------------------------------------------------

// The answers built on a stored strategy row (the factory's lists, the detail, the report and the
// exports), pinned byte for byte for ordinary rows and for rows whose stored values are off in
// each way a bank file can hold them: text that is not JSON, a NULL, another SQLite type, a status
// the program does not know. The routes read those rows leniently, each its own way; a change of
// how they read them must not change a single byte of what they answer.

// A stored row's damage: SQL assignments laid over the row once the bank's own insert wrote it. The
// columns' affinities turn numeric text into a number in a number column and a number into text in
// a text one, so each wrong type here is one a file can really hold.
struct Dano {
  const char* hash;
  const char* sql;  // "" for an ordinary row
};

// clang-format off
const std::vector<Dano> DANOS = {
    {"comum", ""},
    {"pf_em_r", ""},  // metrics without "pf_em_dolar": the list withholds the profit factors in R
    {"metricas_nulas", "metrics_json = NULL"},
    {"metricas_vazias", "metrics_json = ''"},
    {"metricas_numero_texto", "metrics_json = '42'"},
    {"metricas_null", "metrics_json = 'null'"},
    {"metricas_lista", "metrics_json = '[1, 2]'"},
    {"metricas_cortadas", "metrics_json = '{\"pf\": 1.'"},
    {"metricas_blob", "metrics_json = X'7B7D'"},
    {"status_desconhecido", "status = 'ESTRANHO'"},
    {"status_inteiro", "status = 3"},
    {"numeros_como_texto", "pf = '1,5', net = 'muito', retdd = '2x', n_trades = 'doze'"},
    {"trades_real", "n_trades = 12.0, win = NULL, dd = NULL"},
    {"texto_nulo", "direction = NULL, rule = NULL, skipped = NULL"},
    {"texto_inteiro", "direction = 1, rule = 2"},
    {"origem_texto", "origem_sid = 'x' || id, origem_run = 'x'"},  // one copy per origin in a factory
    {"origem_real", "origem_sid = id + 0.5"},
    {"presumido_texto", "context_presumido = 'sim'"},
    {"diario_cortado", "daily_pnl = '{\"2020-01-02\": '"},
    {"contexto_nulo", "context_json = NULL"},
    {"contexto_lista", "context_json = '[]'"},
    {"contexto_cortado", "context_json = '{\"symbol\": '"},
    {"genoma_cortado", "genome_json = '{\"type\": \"Genome\", '"},
    {"sessao_texto", "session_id = 'a', dados_sig = 3, dados_at = NULL"},
    {"origem_blob", "origem_sid = CAST('o' || id AS BLOB)"},  // one copy per origin in a factory
};
// clang-format on

const char* const ROTAS[] = {"", "?lang=en", "/report", "/report?tf=H4&lang=en", "/mq5", "/pacote.json",
                             "/trades.csv"};

// The report's fixture (a data folder of its own), with one factory per damage.
class LinhasGuardadas : public Relatorio {
 protected:
  // One factory per damage, in DANOS' order, each with the damaged row and an archived copy of it;
  // the stamps the bank writes fixed.
  void semear() {
    Databank b(banco_);
    auto g = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {14}), "LT", gn::make_num(35)), "long", 1.5,
                             2.0, 20);
    const Json ctx{{"csv_path", teste::amostra_eurusd_h1()}, {"symbol", "EURUSD"}, {"timeframe", "H1"},
                   {"date_from", "2020-01-01"}, {"date_to", "2020-01-31"}};
    Json arquivar = Json::array();
    for (std::size_t i = 0; i < DANOS.size(); ++i) {
      Linhas l;
      l.fabrica = b.create_run(DANOS[i].hash, "EURUSD", "H1");
      for (int64_t* id : {&l.ativa, &l.arquivada}) {
        AddStrategyOptions o;
        o.context = ctx;
        o.rule = "RSI(14) < 35";
        o.direction = "long";
        o.daily = Json{{"2020-01-02", 1.25}, {"2020-01-03", -0.5}};
        Json m{{"pf", 1.3 + 0.01 * static_cast<double>(i)}, {"retdd", 2.0 - 0.05 * static_cast<double>(i)},
               {"n_trades", 14}, {"origem", "mineracao"}, {"oos_pf", 1.1}, {"is_pf", 1.4}};
        if (std::string(DANOS[i].hash) != "pf_em_r") m["pf_em_dolar"] = true;
        *id = b.add_strategy(l.fabrica, id == &l.ativa ? "ativa" : "arquivada", gn::to_dict(*g), "APROVADO", m, o);
      }
      arquivar.push_back(l.arquivada);
      linhas_.push_back(l);
    }
    b.arquivar(arquivar);
    b.close();
    sqlite::Connection con(banco_);
    con.execute("UPDATE strategies SET created_at = '2026-01-02T03:04:05'");
    con.execute("UPDATE strategies SET arquivada_em = '2026-01-02T03:04:06' WHERE arquivada = 1");
    con.execute("UPDATE runs SET created_at = '2026-01-02T03:04:05'");
    // The bank's identity (drawn at random) goes into the advisor's magic number.
    con.execute("INSERT OR REPLACE INTO esquema(chave, valor) VALUES('identidade', '0123456789abcdef0123456789abcdef')");
    for (std::size_t i = 0; i < DANOS.size(); ++i)
      if (*DANOS[i].sql)
        con.execute("UPDATE strategies SET " + std::string(DANOS[i].sql) + " WHERE run_id = ?",
                    {linhas_[i].fabrica});
    con.commit();
  }

  // Status and body of each answer, the test's own folder and the package's time written as marks.
  // A long body (a report) is written as its length, its checksum and its two ends, where the
  // parts that come from the row itself sit.
  std::string respostas() {
    return respostas([](const auto& anotar, const Linhas& l) {
      const std::string f = "/api/runs/" + std::to_string(l.fabrica);
      anotar("GET", f + "/strategies");
      anotar("GET", f + "/strategies?status=APROVADO&order_by=pf");
      anotar("GET", f + "/arquivadas");
      for (const char* rota : ROTAS) anotar("GET", "/api/strategies/" + std::to_string(l.ativa) + rota);
    });
  }
  // The same for the requests `pedir(anotar, linhas)` makes of each factory's rows.
  template <class Pedir>
  std::string respostas(Pedir&& pedir) {
    testing::TestClock relogio(1767322800.0);
    Opcoes op{.database = banco_};
    op.relogio = &relogio;
    ServidorDeTeste s(op, sem_backup_diario);
    const std::string pasta = dir.path().string();
    const std::string amostra = teste::amostra_eurusd_h1();
    std::string out;
    const auto anotar = [&](const std::string& metodo, const std::string& alvo) {
      const auto r = metodo == "GET" ? s.get(alvo) : s.post_json(alvo, "{}");
      std::string corpo = r.corpo;
      for (std::size_t p; (p = corpo.find(amostra)) != std::string::npos;) corpo.replace(p, amostra.size(), "<amostra>");
      for (std::size_t p; (p = corpo.find(pasta)) != std::string::npos;) corpo.replace(p, pasta.size(), "<pasta>");
      corpo = std::regex_replace(corpo, std::regex("\"gerado_em\": ?\"[^\"]*\""), "\"gerado_em\":\"<agora>\"");
      // A strategy measured again keeps the wall clock's time in its metrics' text.
      corpo = std::regex_replace(corpo, std::regex("remedida_em\\\\\": \\\\\"[^\\\\]*"), "remedida_em\\\": \\\"<agora>");
      out += "== " + metodo + " " + alvo + " -> " + std::to_string(r.status) + "\n";
      if (corpo.size() <= 6000) {
        out += corpo + "\n";
        return;
      }
      uint64_t h = 14695981039346656037ull;  // FNV-1a
      for (unsigned char ch : corpo) h = (h ^ ch) * 1099511628211ull;
      char soma[17];
      std::snprintf(soma, sizeof soma, "%016llx", static_cast<unsigned long long>(h));
      out += std::to_string(corpo.size()) + " bytes, fnv1a64 " + soma + "\n" + corpo.substr(0, 1000) + "\n...\n" +
             corpo.substr(corpo.size() - 2500) + "\n";
    };
    for (const Linhas& l : linhas_) pedir(anotar, l);
    return out;
  }

  // The answers against the golden file `nome`, answer by answer, so that a failure names the
  // route and the row. QUARNET_UPDATE_GOLDEN=1 writes the file again (then read the diff).
  static void conferir(const std::string& dito, const std::string& nome) {
    const fs::path golden = quarnet::testing::fixture(nome);
    if (std::getenv("QUARNET_UPDATE_GOLDEN")) {
      fs::create_directories(golden.parent_path());
      quarnet::testing::write_text(golden, dito);
    }
    const std::string esperado = quarnet::testing::read_text(golden);
    std::size_t a = 0, b = 0;
    while (a < dito.size() || b < esperado.size()) {
      const std::size_t fa = dito.find("\n== ", a + 1), fb = esperado.find("\n== ", b + 1);
      const std::string da = dito.substr(a, fa == std::string::npos ? std::string::npos : fa - a);
      const std::string db = esperado.substr(b, fb == std::string::npos ? std::string::npos : fb - b);
      SCOPED_TRACE(db.substr(0, db.find('\n')));
      ASSERT_EQ(da, db);
      if (fa == std::string::npos || fb == std::string::npos) {
        EXPECT_EQ(fa, fb);
        break;
      }
      a = fa;
      b = fb;
    }
  }

  struct Linhas {
    int64_t fabrica = 0, ativa = 0, arquivada = 0;
  };
  std::vector<Linhas> linhas_;
};

TEST_F(LinhasGuardadas, AnswersOnOrdinaryAndDamagedRowsByteForByte) {
  semear();
  conferir(respostas(), "server/linhas_guardadas.txt");
}

// The routes that work on one stored strategy again (its trade's bars, its re-test to today, its
// studio, its funnel run again and its other timeframes and markets), pinned byte for byte in
// turn on each damaged row as the answers above are: each reads the row its own way, and a change
// of how it reads it must not change what it answers or what it writes back.
TEST_F(LinhasGuardadas, RoutesThatRunAStoredStrategyAgainByteForByte) {
  semear();
  const std::string dito = respostas([](const auto& anotar, const Linhas& l) {
    const std::string e = "/api/strategies/" + std::to_string(l.ativa);
    anotar("GET", e + "/trade-bars?i=0&lang=en");
    anotar("GET", e + "/reteste");
    anotar("POST", e + "/studio?axes=stop");
    anotar("POST", e + "/funnel");
    anotar("POST", e + "/vizinhos");
    anotar("GET", e);
  });
  conferir(dito, "server/linhas_guardadas_de_novo.txt");
}

// The strategies list written as it is read (plain and in gzip) answers the bytes of the list read
// whole, on one factory whose rows take every damage in turn, over several of the reads' slices:
// a row's context worked out once per slice must stay the row's own, whatever its neighbours hold.
TEST_F(LinhasGuardadas, TheListWrittenAsItIsReadKeepsEachDamagedRow) {
  constexpr std::size_t kVoltas = 20;  // rows per damage: more rows than one slice holds
  // Origins stored as text among them: such a row is listed as unreadable, its neighbours as they are.
  const std::vector<Dano> danos = DANOS;
  int64_t f = 0;
  std::vector<int64_t> ids;
  {
    Databank b(banco_);
    f = b.create_run("misturadas", "EURUSD", "H1");
    auto g = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {14}), "LT", gn::make_num(35)), "long", 1.5,
                             2.0, 20);
    const Json ctx{{"csv_path", teste::amostra_eurusd_h1()}, {"symbol", "EURUSD"}, {"timeframe", "H1"}};
    for (std::size_t i = 0; i < kVoltas * danos.size(); ++i) {
      AddStrategyOptions o;
      o.context = ctx;
      o.rule = "RSI(14) < 35";
      Json m{{"pf", 1.0 + 0.01 * static_cast<double>(i % 37)}, {"retdd", 0.1 * static_cast<double>(i % 11)},
             {"n_trades", 10 + static_cast<int>(i % 7)}, {"oos_pf", 1.1}};
      if (std::string(danos[i % danos.size()].hash) != "pf_em_r") m["pf_em_dolar"] = true;
      ids.push_back(b.add_strategy(f, "m" + std::to_string(i), gn::to_dict(*g), i % 3 ? "APROVADO" : "RESULTADO",
                                   m, o));
    }
    b.close();
    sqlite::Connection con(banco_);
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (*danos[i % danos.size()].sql)
        con.execute("UPDATE strategies SET " + std::string(danos[i % danos.size()].sql) + " WHERE id = ?", {ids[i]});
    con.commit();
  }
  ServidorDeTeste s(Opcoes{.database = banco_}, sem_backup_diario);
  for (const char* status : {"", "APROVADO"}) {
    for (const char* ordem : {"retdd", "pf", "n_trades"}) {
      SCOPED_TRACE(std::string(status) + " by " + ordem);
      teste::lista_pela_rota(s, f, status, ordem);
    }
  }
}

}  // namespace
}  // namespace quarnet::app::server
