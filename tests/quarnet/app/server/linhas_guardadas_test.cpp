// The answers built on a stored strategy row (the factory's lists, the detail, the report and the
// exports), pinned byte for byte for ordinary rows and for rows whose stored values are off in
// each way a bank file can hold them: text that is not JSON, a NULL, another SQLite type, a status
// the program does not know. The routes read those rows leniently, each its own way; a change of
// how they read them must not change a single byte of what they answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "quarnet/app/server/mineracao_curta.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/factory/bank/store.hpp"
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
};
// clang-format on

const char* const ROTAS[] = {"", "?lang=en", "/report", "/report?tf=H4&lang=en", "/mq5", "/pacote.json",
                             "/trades.csv"};

class LinhasGuardadas : public app::teste::ComPasta {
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
    testing::TestClock relogio(1767322800.0);
    Opcoes op{.database = banco_};
    op.relogio = &relogio;
    ServidorDeTeste s(op, sem_backup_diario);
    const std::string pasta = dir.path().string();
    const std::string amostra = teste::amostra_eurusd_h1();
    std::string out;
    const auto anotar = [&](const std::string& alvo) {
      const auto r = s.get(alvo);
      std::string corpo = r.corpo;
      for (std::size_t p; (p = corpo.find(amostra)) != std::string::npos;) corpo.replace(p, amostra.size(), "<amostra>");
      for (std::size_t p; (p = corpo.find(pasta)) != std::string::npos;) corpo.replace(p, pasta.size(), "<pasta>");
      corpo = std::regex_replace(corpo, std::regex("\"gerado_em\": ?\"[^\"]*\""), "\"gerado_em\":\"<agora>\"");
      out += "== GET " + alvo + " -> " + std::to_string(r.status) + "\n";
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
    for (const Linhas& l : linhas_) {
      const std::string f = "/api/runs/" + std::to_string(l.fabrica);
      anotar(f + "/strategies");
      anotar(f + "/strategies?status=APROVADO&order_by=pf");
      anotar(f + "/arquivadas");
      for (const char* rota : ROTAS) anotar("/api/strategies/" + std::to_string(l.ativa) + rota);
    }
    return out;
  }

  struct Linhas {
    int64_t fabrica = 0, ativa = 0, arquivada = 0;
  };
  std::vector<Linhas> linhas_;
  std::string banco_;
  fs::path dados_;
};

// QUARNET_UPDATE_GOLDEN=1 writes the file again (then read the diff).
TEST_F(LinhasGuardadas, AnswersOnOrdinaryAndDamagedRowsByteForByte) {
  semear();
  const std::string dito = respostas();
  const fs::path golden = quarnet::testing::fixture("server/linhas_guardadas.txt");
  if (std::getenv("QUARNET_UPDATE_GOLDEN")) {
    fs::create_directories(golden.parent_path());
    quarnet::testing::write_text(golden, dito);
  }
  const std::string esperado = quarnet::testing::read_text(golden);
  // Answer by answer, so that a failure names the route and the row.
  std::size_t a = 0, b = 0;
  while (a < dito.size() || b < esperado.size()) {
    const std::size_t fa = dito.find("\n== GET ", a + 1), fb = esperado.find("\n== GET ", b + 1);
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

}  // namespace
}  // namespace quarnet::app::server
