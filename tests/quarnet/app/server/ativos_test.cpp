// An asset's name where it meets the routes: an import whose asset id another spelling holds asks
// first, one the factory mines is refused, a name that cannot be a folder or that is a pasted row
// is refused at its field; removing an asset stops its mining, and the factory's Start and its
// strategies' reports say the asset went.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "quarnet/app/server/com_runner.hpp"
#include "quarnet/app/server/fabricas_do_ativo.hpp"
#include "quarnet/app/server/mineracao_curta.hpp"
#include "quarnet/app/server/runner_de_teste.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/data/asset_names.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"
#include "support/test_clock.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
namespace data = factory::data;
namespace gn = factory::genome;
using py::Json;
using teste::Recebida;
using teste::RunnerQueEspera;
using teste::ServidorDeTeste;

// `n` hourly bars from 2024-01-02 00:00 in the terminal's export layout, closes from `base`.
std::string barras(int n, double base = 1.1) {
  std::string out = "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\n";
  for (int i = 0; i < n; ++i) {
    const py::TimeNs t = (1704153600LL + 3600LL * i) * 1'000'000'000LL;
    const double p = base + 0.0001 * (i % 37);
    char linha[160];
    std::snprintf(linha, sizeof linha, "%s\t%s\t%.5f\t%.5f\t%.5f\t%.5f\t%d\n",
                  py::strftime(t, "%Y.%m.%d").c_str(), py::strftime(t, "%H:%M:%S").c_str(), p, p + 0.0005,
                  p - 0.0005, p + 0.0001, 100 + i);
    out += linha;
  }
  return out;
}

class GrafiasDoAtivo : public teste::ComRunner<RunnerQueEspera> {
 protected:
  void SetUp() override {
    ComRunner::SetUp();
    dados_ = dir / "dados";
    fs::create_directories(dados_);
    ::setenv("QUARNET_DATA", dados_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QUARNET_DATA");
    ComRunner::TearDown();
  }
  std::string arquivo(const std::string& nome, const std::string& texto) {
    quarnet::testing::write_text(dir / nome, texto);
    return (dir / nome).string();
  }
  Recebida importar(ServidorDeTeste& s, const std::string& caminho, const std::string& simbolo,
                    const std::string& corretora, const std::string& substituir = "") {
    Json b{{"path", caminho}, {"symbol", simbolo}, {"broker", corretora}};
    if (!substituir.empty()) b["substituir"] = substituir;
    return s.post_json("/api/assets/import-csv", b.dump());
  }
  Json manifesto(const std::string& simbolo, const std::string& corretora) {
    return data::read_manifest(data::asset_dir(simbolo, corretora, dados_));
  }
  // A factory whose saved configuration names the asset.
  int64_t fabrica(const std::string& nome, const std::string& simbolo, const std::string& corretora) {
    factory::bank::Databank b(banco_);
    const int64_t id = b.create_run(nome, simbolo, "H1");
    b.set_run_config(id,
                     Json{{"saved", Json{{"symbol", simbolo}, {"broker", corretora}, {"timeframe", "H1"}}}});
    return id;
  }
  // The asset folders of the data folder (and their trash entries), sorted.
  std::vector<std::string> pasta() const {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(dados_))
      if (e.path().filename().string().find("__") != std::string::npos)
        r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }
  fs::path dados_;
};

// "Brisa-Demo", "Brisa Demo", "Brisa_Demo", "BrisaDemo", "EUR:USD" and "EURUSD", "a/b" and "a\b"
// each fold to one asset id: the import of the other spelling asks, naming both spellings, the bars
// stored and coming and the factories that read the asset, and changes nothing until told yes.
TEST_F(GrafiasDoAtivo, OutraGrafiaDoMesmoIdPerguntaAntesDeSubstituir) {
  ServidorDeTeste s(opcoes());
  const std::string guardadas = arquivo("guardadas.csv", barras(300)),
                    novas = arquivo("novas.csv", barras(120, 1.3));
  const struct {
    std::string simbolo, corretora, outro_simbolo, outra_corretora;
  } casos[] = {
      {"EURUSD", "Brisa-Demo", "EURUSD", "Brisa Demo"},
      {"EURUSD", "Brisa-Demo", "EURUSD", "Brisa_Demo"},
      {"EURUSD", "Brisa-Demo", "EURUSD", "BrisaDemo"},
      {"EURUSD", "Brisa-Demo", "EUR:USD", "Brisa-Demo"},
      {"XAUUSD", "a/b", "XAUUSD", "a\\b"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.outro_simbolo + " / " + c.outra_corretora);
    ASSERT_EQ(importar(s, guardadas, c.simbolo, c.corretora).status, 200);
    const int64_t f = fabrica("Leitora " + c.corretora, c.simbolo, c.corretora);
    const Json antes = manifesto(c.simbolo, c.corretora);

    Recebida r = importar(s, novas, c.outro_simbolo, c.outra_corretora);
    ASSERT_EQ(r.status, 409) << r.corpo;
    const Json d = r.json()["detail"];
    EXPECT_EQ(d["codigo"], "outra_grafia");
    EXPECT_EQ(d["guardado"]["symbol"], c.simbolo);
    EXPECT_EQ(d["guardado"]["broker"], c.corretora);
    EXPECT_EQ(d["guardado"]["bars"], 300);
    EXPECT_EQ(d["chegando"]["bars"], 120);
    EXPECT_EQ(d["chegando"]["broker"], c.outra_corretora);
    EXPECT_EQ(d["fabricas"],
              Json::array({Json{{"id", f}, {"nome", "Leitora " + c.corretora}, {"minerando", false}}}));
    const std::string texto = d["mensagem"];
    for (const std::string& parte : {c.simbolo + " · " + c.corretora, std::string("300"), std::string("120"),
                                     "\"Leitora " + c.corretora + "\""})
      EXPECT_NE(texto.find(parte), std::string::npos) << parte << " in " << texto;
    EXPECT_EQ(manifesto(c.simbolo, c.corretora), antes);
    EXPECT_TRUE(fs::exists(novas));

    // Told yes: the new spelling holds the id, and the manifest says what it replaced.
    r = importar(s, novas, c.outro_simbolo, c.outra_corretora, d["substituir"]);
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json man = manifesto(c.simbolo, c.corretora);
    EXPECT_EQ(man["broker"], c.outra_corretora);
    EXPECT_EQ(man["bars"], 120);
    EXPECT_EQ(man["substituicao"]["broker"], c.corretora);
    EXPECT_EQ(man["substituicao"]["bars"], 300);
    EXPECT_EQ(r.json()["substituicao"], man["substituicao"]);
    // A yes given to what was stored before is no yes to what is stored now.
    ASSERT_EQ(importar(s, guardadas, c.simbolo, c.corretora, "").status, 409);
    EXPECT_EQ(importar(s, guardadas, c.simbolo, c.corretora, d["substituir"]).status, 409);
    EXPECT_EQ(manifesto(c.simbolo, c.corretora)["broker"], c.outra_corretora);
    factory::bank::Databank(banco_).delete_run(f);
    fs::remove_all(data::asset_dir(c.simbolo, c.corretora, dados_));
  }
}

// The same spelling replaces without a question and says what it replaced; a symbol written in
// another case or with a suffix ("eurusd", "EURUSD.m") is the symbol the list shows, in one folder.
TEST_F(GrafiasDoAtivo, AMesmaGrafiaSubstituiEDizOQueSubstituiu) {
  ServidorDeTeste s(opcoes());
  const std::string a = arquivo("a.csv", barras(300)), b = arquivo("b.csv", barras(120));
  Recebida r = importar(s, a, "EURUSD", "Brisa");
  ASSERT_EQ(r.status, 200);
  EXPECT_FALSE(r.json().contains("substituicao"));
  // Each spelling brings other bars (120, 121, 122), so each replaces the one before.
  int antes = 300, novas = 120;
  for (const char* simbolo : {"EURUSD", "eurusd", "EURUSD.m"}) {
    SCOPED_TRACE(simbolo);
    quarnet::testing::write_text(dir / "b.csv", barras(novas));
    r = importar(s, b, simbolo, "Brisa");
    ASSERT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(r.json()["symbol"], "EURUSD");
    EXPECT_EQ(r.json()["asset_id"], "EURUSD__Brisa");
    EXPECT_EQ(r.json()["substituicao"]["symbol"], "EURUSD");
    EXPECT_EQ(r.json()["substituicao"]["broker"], "Brisa");
    EXPECT_EQ(r.json()["substituicao"]["bars"], antes);
    EXPECT_FALSE(r.json()["substituicao"]["em"].get<std::string>().empty());
    antes = novas++;
  }
  EXPECT_EQ(pasta(), (std::vector<std::string>{"EURUSD__Brisa"}));
  // What the list shows finds the asset again: its symbol and broker name its folder.
  const Json lista = data::list_assets(dados_);
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(
      data::asset_dir(lista[0]["symbol"].get<std::string>(), lista[0]["broker"].get<std::string>(), dados_),
      dados_ / "EURUSD__Brisa");
}

// Each import over a stored asset keeps, beside what it replaced, every replacement before it, oldest
// first, so that a factory made before several of them is told of each: the newest 20 earlier ones,
// and when the newest of those no longer kept happened.
TEST_F(GrafiasDoAtivo, CadaSubstituicaoGuardaAsAnteriores) {
  ServidorDeTeste s(opcoes());
  const std::string a = arquivo("a.csv", barras(100));
  ASSERT_EQ(importar(s, a, "EURUSD", "Brisa").status, 200);
  // The n-th import holds 100 + n bars; each replaces the one before.
  for (int n = 1; n <= 25; ++n) {
    SCOPED_TRACE("import " + std::to_string(n));
    quarnet::testing::write_text(dir / "a.csv", barras(100 + n));
    const Recebida r = importar(s, a, "EURUSD", "Brisa");
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json man = manifesto("EURUSD", "Brisa");
    const Json& ultima = man["substituicao"];
    EXPECT_EQ(ultima["bars"], 100 + n - 1);
    EXPECT_EQ(r.json()["substituicao"], ultima);
    const Json& anteriores = ultima.contains("anteriores") ? ultima["anteriores"] : Json::array();
    const int kept = std::min(n - 1, 20);
    ASSERT_EQ(anteriores.size(), static_cast<std::size_t>(kept));
    for (int i = 0; i < kept; ++i) {
      SCOPED_TRACE("earlier " + std::to_string(i));
      EXPECT_EQ(anteriores[i]["bars"], 100 + n - 1 - kept + i);
      EXPECT_FALSE(anteriores[i]["em"].get<std::string>().empty());
      EXPECT_FALSE(anteriores[i].contains("anteriores"));
    }
    EXPECT_EQ(ultima.contains("esquecidas_ate"), n > 21);
  }
}

// An asset removed and imported again many times, as often within one second as a second apart: the
// import after the last removal tells what that removal took away and, before it, the newest 20 of
// the assets replaced or removed before, whatever counters their trash entries carry.
TEST_F(GrafiasDoAtivo, AImportacaoDepoisDeMuitasRemocoesContaAsMaisRecentes) {
  struct Caso {
    const char* nome;
    double passo_s;  // how far the clock moves from one cycle to the next
    int ciclos;
    const char* fim_da_lixeira;  // how the last removal's trash entry ends ("": its stamp)
  };
  const Caso casos[] = {
      {"sixty cycles within one second", 0.0, 60, "-60"},
      {"a second apart", 1.0, 25, ""},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    fs::remove_all(dados_);
    fs::create_directories(dados_);
    // 2026-01-01 00:00:00 UTC, at the start of a second in any time zone.
    quarnet::testing::TestClock relogio(1767225600.0, quarnet::testing::TestClock::Sleeps::Advance);
    Opcoes o = opcoes();
    o.relogio = &relogio;
    ServidorDeTeste s(o);
    const std::string a = arquivo("a.csv", barras(100));
    std::string lixeira;
    // The n-th cycle imports 100 + n bars and removes them.
    for (int n = 1; n <= caso.ciclos; ++n) {
      SCOPED_TRACE("cycle " + std::to_string(n));
      quarnet::testing::write_text(dir / "a.csv", barras(100 + n));
      const Recebida i = importar(s, a, "EURUSD", "Brisa");
      ASSERT_EQ(i.status, 200) << i.corpo;
      const Recebida r =
          s.post_json("/api/assets/remove", Json{{"symbol", "EURUSD"}, {"broker", "Brisa"}}.dump());
      ASSERT_EQ(r.status, 200) << r.corpo;
      lixeira = r.json()["lixeira"].get<std::string>();
      relogio.advance(caso.passo_s);
    }
    if (*caso.fim_da_lixeira) {
      EXPECT_TRUE(lixeira.ends_with(caso.fim_da_lixeira)) << lixeira;
    } else {
      EXPECT_EQ(lixeira[lixeira.size() - 16], '-') << lixeira;
    }
    quarnet::testing::write_text(dir / "a.csv", barras(100));
    const Recebida r = importar(s, a, "EURUSD", "Brisa");
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json resposta = r.json();
    ASSERT_TRUE(resposta.contains("substituicao")) << r.corpo;
    const Json& ultima = resposta["substituicao"];
    EXPECT_EQ(ultima["bars"], 100 + caso.ciclos) << "the asset the last removal took away";
    EXPECT_EQ(ultima["removido"], true);
    const Json& anteriores = ultima.contains("anteriores") ? ultima["anteriores"] : Json::array();
    ASSERT_EQ(anteriores.size(), 20u);
    for (int i = 0; i < 20; ++i) {
      SCOPED_TRACE("earlier " + std::to_string(i));
      EXPECT_EQ(anteriores[i]["bars"], 100 + caso.ciclos - 20 + i);
    }
    EXPECT_TRUE(ultima.contains("esquecidas_ate"));
    EXPECT_EQ(manifesto("EURUSD", "Brisa")["substituicao"], ultima);
  }
}

// The same bars imported again (the import asked twice, the same file a second time, from any
// spelling the list shows) replace nothing: the record of the replacements stays as it was, the
// import's answer tells none, and the next import that brings other bars tells only the one before.
TEST_F(GrafiasDoAtivo, AsMesmasBarrasDeNovoNaoSaoUmaSubstituicao) {
  ServidorDeTeste s(opcoes());
  const std::string a = arquivo("a.csv", barras(100)), b = arquivo("b.csv", barras(101));
  ASSERT_EQ(importar(s, a, "EURUSD", "Brisa").status, 200);
  // The same bars over an asset that was never replaced: still no replacement.
  ASSERT_EQ(importar(s, a, "EURUSD", "Brisa").status, 200);
  EXPECT_FALSE(manifesto("EURUSD", "Brisa").contains("substituicao"));
  ASSERT_EQ(importar(s, b, "EURUSD", "Brisa").status, 200);
  const Json registro = manifesto("EURUSD", "Brisa")["substituicao"];
  ASSERT_EQ(registro["bars"], 100);
  for (const char* simbolo : {"EURUSD", "EURUSD", "eurusd"}) {
    SCOPED_TRACE(simbolo);
    const Recebida r = importar(s, b, simbolo, "Brisa");
    ASSERT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(manifesto("EURUSD", "Brisa")["substituicao"], registro);
    EXPECT_FALSE(r.json().contains("substituicao")) << "the import's notice tells no replacement";
  }
  quarnet::testing::write_text(dir / "b.csv", barras(102));
  ASSERT_EQ(importar(s, b, "EURUSD", "Brisa").status, 200);
  const Json ultima = manifesto("EURUSD", "Brisa")["substituicao"];
  EXPECT_EQ(ultima["bars"], 101);
  ASSERT_EQ(ultima["anteriores"].size(), 1u);
  EXPECT_EQ(ultima["anteriores"][0]["bars"], 100);
  EXPECT_EQ(ultima["anteriores"][0]["em"], registro["em"]);
}

// A name that cannot be a folder, and a row of the file pasted into a field, are refused at that
// field, in words, before anything is read or made.
TEST_F(GrafiasDoAtivo, NomesQueNaoDaoPastaOuSaoUmaLinhaSaoRecusadosNoCampo) {
  ServidorDeTeste s(opcoes());
  const std::string a = arquivo("a.csv", barras(60));
  const std::string linha = "2020.01.06\t00:00:00\t1.10000\t1.10084\t1.09909\t1.10005\t1090\t0\t8";
  const struct {
    std::string simbolo, corretora, campo, texto;
  } casos[] = {
      {"EURUSD", std::string(300, 'B'), "broker",
       i18n::t("erro.corretora_longa",
               Json{{"letras", "300"}, {"cabem", i18n::n(int64_t(data::MAX_ASSET_ID_BYTES - 8))}})},
      {std::string(300, 'E'), "Brisa", "symbol",
       i18n::t("erro.simbolo_longo",
               Json{{"letras", "300"}, {"cabem", i18n::n(int64_t(data::MAX_ASSET_ID_BYTES - 7))}})},
      {linha, "Brisa", "symbol", i18n::t("erro.simbolo_linha_de_dados")},
      {"EURUSD", linha, "broker", i18n::t("erro.corretora_linha_de_dados")},
      {"EURUSD", "2020.01.06,00:00,1.1,1.2", "broker", i18n::t("erro.corretora_linha_de_dados")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.simbolo.substr(0, 12) + " / " + c.corretora.substr(0, 12));
    const Recebida r = importar(s, a, c.simbolo, c.corretora);
    ASSERT_EQ(r.status, 400) << r.corpo;
    const Json d = r.json()["detail"];
    EXPECT_EQ(d["codigo"], "nome_do_ativo");
    EXPECT_EQ(d["campo"], c.campo);
    EXPECT_EQ(d["mensagem"], c.texto);
    EXPECT_EQ(pasta(), std::vector<std::string>{});
  }
}

// While a factory mines an asset its bars are not replaced; its removal asks the factory's mining
// to stop, and the factory's Start then says in words that the asset went, also with a loose file
// of its symbol in the data folder to mine in its place.
TEST_F(GrafiasDoAtivo, OAtivoMineradoNaoESubstituidoESuaRemocaoParaAMineracao) {
  ServidorDeTeste s(opcoes());
  const std::string a = arquivo("a.csv", barras(300));
  ASSERT_EQ(importar(s, a, "EURUSD", "Brisa-Demo").status, 200);
  quarnet::testing::write_text(dados_ / "EURUSD_H1.csv", barras(300));
  const int64_t f = fabrica("Mineira", "EURUSD", "Brisa-Demo");
  fabrica("Outra", "EURUSD", "Brisa Demo");
  const std::string inicio = "/api/runs/" + std::to_string(f) + "/mine";
  const Json corpo{{"symbol", "EURUSD"}, {"broker", "Brisa-Demo"}, {"timeframe", "H1"}};
  Recebida r = s.post_json(inicio, corpo.dump());
  ASSERT_EQ(r.status, 200) << r.corpo;
  const auto job = runner_->get(r.json()["id"].get<std::string>());
  ASSERT_TRUE(job);

  r = s.get("/api/assets/fabricas?symbol=EURUSD&broker=Brisa%20Demo");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["asset_id"], "EURUSD__BrisaDemo");
  const Json fabricas = r.json()["fabricas"];
  ASSERT_EQ(fabricas.size(), 2u);
  EXPECT_EQ(fabricas[1]["nome"], "Mineira");
  EXPECT_EQ(fabricas[1]["minerando"], true);
  EXPECT_EQ(fabricas[0]["minerando"], false);

  for (const char* corretora : {"Brisa-Demo", "Brisa Demo"}) {
    SCOPED_TRACE(corretora);
    r = importar(s, a, "EURUSD", corretora);
    ASSERT_EQ(r.status, 409);
    EXPECT_EQ(r.json()["detail"]["codigo"], "ativo_minerando");
    EXPECT_EQ(
        r.json()["detail"]["mensagem"],
        i18n::t("erro.ativo_minerando", Json{{"ativo", "EURUSD · Brisa-Demo"}, {"fabricas", "\"Mineira\""}}));
  }

  r = s.post_json("/api/assets/remove", Json{{"symbol", "EURUSD"}, {"broker", "Brisa-Demo"}}.dump());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["removed"], true);
  EXPECT_EQ(r.json()["paradas"], Json::array({"Mineira"}));
  EXPECT_TRUE(job->stopping());
  ASSERT_TRUE(quarnet::testing::ate_que([&] { return !job->alive(); }));

  r = s.post_json(inicio, corpo.dump());
  ASSERT_EQ(r.status, 400) << r.corpo;
  const std::string quando =
      data::removed_asset_of(data::asset_dir("EURUSD", "Brisa-Demo", dados_) / "M1.csv")->removed_at;
  EXPECT_EQ(r.json()["detail"], i18n::t("erro.ativo_da_fabrica_removido",
                                        Json{{"ativo", "EURUSD · Brisa-Demo"}, {"quando", quando}}));
  EXPECT_FALSE(runner_->active_for_run(f));
  // Another file takes the id under another spelling: nothing stored to ask about, but the manifest
  // keeps what the factory was made on, removed, and the factory starts on the new bars.
  r = importar(s, arquivo("b.csv", barras(200, 1.3)), "EURUSD", "Brisa Demo");
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.json()["substituicao"]["broker"], "Brisa-Demo");
  EXPECT_EQ(r.json()["substituicao"]["bars"], 300);
  EXPECT_EQ(r.json()["substituicao"]["removido"], true);
  r = s.post_json(inicio, corpo.dump());
  ASSERT_EQ(r.status, 200) << r.corpo;
  const auto outro = runner_->get(r.json()["id"].get<std::string>());
  ASSERT_TRUE(outro);
  runner_->stop(outro->id);
  ASSERT_TRUE(quarnet::testing::ate_que([&] { return !outro->alive(); }));
  // Never imported at all: said so.
  r = s.post_json(inicio, Json{{"symbol", "GBPUSD"}, {"broker", "Nunca"}, {"timeframe", "H1"}}.dump());
  ASSERT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["detail"], i18n::t("erro.ativo_da_fabrica_ausente", Json{{"ativo", "GBPUSD · Nunca"}}));
}

// A strategy's report whose asset was removed says where the asset went; imported again, the report
// is there again, its cache file made anew from the new minute file.
TEST_F(GrafiasDoAtivo, ORelatorioDeUmAtivoRemovidoDizOndeEleFoi) {
  ServidorDeTeste s(opcoes(), teste::sem_backup_diario);
  ASSERT_EQ(importar(s, teste::amostra_eurusd_h1(), "EURUSD", "Brisa-Demo").status, 200);
  const std::string csv = data::resolve("EURUSD", "Brisa-Demo", "H1", dados_).string();
  const int64_t f = fabrica("F", "EURUSD", "Brisa-Demo");
  int64_t sid = 0;
  {
    factory::bank::Databank b(banco_);
    auto g = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {14}), "LT", gn::make_num(30)),
                             "long", 1.5, 2.0, 20);
    factory::bank::AddStrategyOptions o;
    o.context = Json{{"csv_path", csv},   {"symbol", "EURUSD"},        {"broker", "Brisa-Demo"},
                     {"timeframe", "H1"}, {"date_from", "2020-01-01"}, {"date_to", "2020-06-30"}};
    sid = b.add_strategy(f, "h", gn::to_dict(*g), "APROVADO", Json::object(), o);
  }
  const std::string alvo = "/api/strategies/" + std::to_string(sid) + "/report";
  ASSERT_EQ(s.get(alvo).status, 200);
  ASSERT_EQ(
      s.post_json("/api/assets/remove", Json{{"symbol", "EURUSD"}, {"broker", "Brisa-Demo"}}.dump()).status,
      200);
  Recebida r = s.get(alvo);
  ASSERT_EQ(r.status, 409);
  const auto removido = data::removed_asset_of(csv);
  ASSERT_TRUE(removido);
  EXPECT_EQ(r.json()["detail"],
            i18n::t("erro.ativo_na_lixeira", Json{{"ativo", "EURUSD · Brisa-Demo"},
                                                  {"quando", removido->removed_at},
                                                  {"lixeira", removido->trash.string()}}));
  ASSERT_EQ(importar(s, teste::amostra_eurusd_h1(), "EURUSD", "Brisa-Demo").status, 200);
  EXPECT_EQ(s.get(alvo).status, 200);
}

}  // namespace
}  // namespace quarnet::app::server
