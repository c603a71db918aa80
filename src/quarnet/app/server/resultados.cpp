#include "quarnet/app/server/resultados.hpp"

#include "quarnet/app/server/registros.hpp"

#include <set>

#include "platform/logging.hpp"
#include "quarnet/app/server/constantes.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/modelos.hpp"
#include "quarnet/app/server/registros.hpp"
#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/bank/hub/central.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/catalog/presets.hpp"
#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/codegen/regra.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::server {

namespace bank = factory::bank;

namespace {

const Json& campo(const Json& o, std::string_view k) {
  static const Json kNulo;
  if (!o.is_object()) return kNulo;
  auto it = o.find(k);
  return it == o.end() ? kNulo : *it;
}

std::string texto_ou_vazio(const Json& v) { return v.is_string() ? v.get<std::string>() : ""; }

// The stored metrics: text ("{}" when null or empty) read as JSON, an empty result as an empty
// object; nullopt when unreadable (not text, or not JSON).
std::optional<Json> metricas(const Json& s) {
  const Json& m = campo(s, "metrics_json");
  if (!m.is_null() && !m.is_string()) return std::nullopt;
  const std::string texto = m.is_string() ? m.get<std::string>() : "";
  try {
    Json v = py::loads(texto.empty() ? "{}" : texto);
    if (!py::truthy(v)) return Json::object();
    return v;
  } catch (const py::ValueError&) {
    return std::nullopt;
  }
}

// The withholding step of pf_so_em_dolar on metrics already read.
void reter_pf(Json& s, const std::optional<Json>& m) {
  if (!m) return;
  if (m->is_object() && py::truthy(campo(*m, "pf_em_dolar"))) return;
  s["pf"] = nullptr;
  s["pf_regua_antiga"] = true;
  if (!m->is_object()) return;
  bool algum = false;
  for (std::string_view k : PF_EM_R) algum = algum || m->contains(k);
  if (!algum) return;
  Json resto = Json::object();
  for (auto it = m->begin(); it != m->end(); ++it) {
    bool de_r = false;
    for (std::string_view k : PF_EM_R) de_r = de_r || it.key() == k;
    if (!de_r) resto[it.key()] = it.value();
  }
  s["metrics_json"] = py::dumps(resto, py::DumpOptions{.ensure_ascii = false});
}

int64_t numero_de(const Json& s, int64_t id) {
  const Json& o = campo(s, "origem_sid");
  if (!o.is_null() && bank::as_int(o) != 0) return bank::as_int(o);
  return id;
}

std::optional<std::string> status_ou_nada(const std::string& status) {
  if (status.empty()) return std::nullopt;
  return status;
}

Json json_de_lista(const std::vector<int64_t>& v) {
  Json a = Json::array();
  for (int64_t i : v) a.push_back(i);
  return a;
}

}  // namespace

// ---- rows ------------------------------------------------------------------------------------

std::string reprovaria_hoje(const Json& m) {
  if (!m.is_object() || texto_ou_vazio(campo(m, "remedida_status")) != "FALHOU") return "";
  const Json& etapa = campo(m, "remedida_etapa");
  if (!py::truthy(etapa)) return "";
  return etapa.is_string() ? etapa.get<std::string>() : py::str_of_value(etapa);
}

Json pf_so_em_dolar(Json s) {
  reter_pf(s, metricas(s));
  return s;
}

Json linha_estrategia(Json s, const Json& run) {
  const Json ctx = bank::contexto_da_estrategia(s, run);
  s["symbol"] = texto_ou_vazio(campo(ctx, "symbol"));
  s["timeframe"] = texto_ou_vazio(campo(ctx, "timeframe"));
  s["contexto_presumido"] = py::truthy(campo(ctx, "presumido"));
  const std::string preset = bank::ideia_efetiva(ctx, config_da_run(run));
  s["preset"] = preset;
  s["preset_label"] = factory::catalog::preset_label(preset);
  // One reading of the metrics serves the engine flag, the verdict and the withholding.
  const std::optional<Json> m = metricas(s);
  s["motor_antigo"] = !m || factory::backtest::motor_antigo(*m);
  s["reprovaria"] = m ? reprovaria_hoje(*m) : "";
  s["numero"] = numero_de(s, bank::as_int(campo(s, "id")));
  s.erase("rule");
  reter_pf(s, m);
  return s;
}

std::string regra_no_idioma(const Json& s, const Json& ctx, std::string_view lang,
                            const factory::genome::Genome* genoma) {
  std::string idioma(lang);
  bool conhecido = false;
  for (std::string_view l : i18n::LANGS) conhecido = conhecido || l == lang;
  if (!conhecido) idioma = i18n::idioma_atual();
  const std::string guardada = texto_ou_vazio(campo(s, "rule"));
  if (idioma == "pt" && !guardada.empty()) return guardada;
  try {
    factory::genome::GenomePtr lido;
    if (!genoma) {
      lido = factory::genome::genome_from_dict(py::loads(texto_ou_vazio(campo(s, "genome_json"))));
      genoma = lido.get();
    }
    const Json& exec = campo(ctx, "exec");
    const Json& sl = campo(exec, "sl_mode");
    const Json& tp = campo(exec, "tp_mode");
    return factory::codegen::render_rule(*genoma, idioma, sl.is_string() ? sl.get<std::string>() : "atr",
                                         tp.is_string() ? tp.get<std::string>() : "rr");
  } catch (const std::exception& e) {
    const Json& id = campo(s, "id");
    platform::log::get_logger("quarnet.app")
        .warning("i18n: nao consegui re-renderizar a regra da EA %s em '%s' (caiu na coluna do banco, em pt): %s",
                 {id.is_null() ? "None" : py::str_of_value(id), idioma, e.what()});
    return guardada;
  }
}

// ---- handlers --------------------------------------------------------------------------------

namespace {

struct Resultados {
  Aplicacao& app;

  std::unique_ptr<bank::Databank> abrir() const { return app.bank(); }

  Json linhas(std::vector<Json> rows, const Json& run) const {
    Json out = Json::array();
    for (Json& r : rows) out.push_back(linha_estrategia(std::move(r), run));
    return i18n::traduzir_frases(out);
  }

  Resposta listar(Chamada& c) const {
    const int64_t run_id = c.path["run_id"].get<int64_t>();
    const Json& st = c.query["status"];
    std::vector<Json> rows;
    Json run;
    {
      auto b = abrir();
      rows = b->list_strategies(run_id, status_ou_nada(st.is_string() ? st.get<std::string>() : ""),
                                c.query["order_by"].get<std::string>());
      run = b->get_run(run_id);
    }
    return json(linhas(std::move(rows), run));
  }

  Resposta arquivadas(Chamada& c) const {
    const int64_t run_id = c.path["run_id"].get<int64_t>();
    std::vector<Json> rows;
    Json run;
    {
      auto b = abrir();
      rows = b->list_arquivadas(run_id, c.query["order_by"].get<std::string>());
      run = b->get_run(run_id);
    }
    return json(linhas(std::move(rows), run));
  }

  Resposta detalhe_da_estrategia(Chamada& c) const {
    const int64_t sid = c.path["sid"].get<int64_t>();
    Json s, run;
    {
      auto b = abrir();
      s = b->get_strategy(sid);
      if (!s.is_null()) run = b->get_run(bank::as_int(s["run_id"]));
    }
    if (s.is_null()) throw i18n::ErroDeTela("erro.estrategia", Json::object(), 404);
    const auto g = factory::genome::genome_from_dict(py::loads(texto_ou_vazio(s["genome_json"])));
    const Json ctx = bank::contexto_da_estrategia(s, run);
    s["rule"] = regra_no_idioma(s, ctx, c.query["lang"].get<std::string>(), g.get());
    Json falta = Json::array();
    for (const std::string& u : factory::codegen::mql5::unsupported(*g)) falta.push_back(u);
    s["exportable"] = falta.empty();
    s["unsupported"] = std::move(falta);
    for (const char* k : {"symbol", "timeframe", "date_from", "date_to"}) s[k] = texto_ou_vazio(campo(ctx, k));
    s["contexto_presumido"] = py::truthy(campo(ctx, "presumido"));
    return json(i18n::traduzir_frases(pf_so_em_dolar(std::move(s))));
  }

  Resposta impacto(Chamada& c) const {
    ImpactoIn in;
    in.preencher(c.corpo);
    Json itens = Json::array();
    std::vector<int64_t> alvo;
    int64_t n_central = 0, n_colecao = 0, n_portfolio = 0;
    {
      auto b = abrir();
      if (!in.ids.empty()) {
        alvo = in.ids;
      } else if (in.run_id && (in.all || !in.status.empty())) {
        for (const Json& r : b->list_strategies(*in.run_id, status_ou_nada(in.status))) alvo.push_back(bank::as_int(r["id"]));
      }
      for (int64_t sid : alvo) {
        Json s = b->get_strategy(sid);
        if (s.is_null()) s = Json::object();
        if (!s.empty() && bank::hub::eh_hub(*b, campo(s, "run_id"))) ++n_central;
        Json colecoes = Json::array();
        for (const Json& col : b->collections_of(sid))
          if (texto_ou_vazio(campo(col, "name")) != bank::Databank::MASTER)
            colecoes.push_back(Json{{"id", col["id"]}, {"name", col["name"]}});
        Json portfolios = Json::array();
        for (int64_t pid : b->portfolios_com_estrategia(sid)) {
          const Json p = b->get_portfolio(pid);
          portfolios.push_back(Json{{"id", pid}, {"name", texto_ou_vazio(campo(p, "name"))}});
        }
        if (colecoes.empty() && portfolios.empty()) continue;
        n_colecao += !colecoes.empty();
        n_portfolio += !portfolios.empty();
        itens.push_back(Json{{"id", sid},
                             {"numero", numero_de(s, sid)},
                             {"colecoes", std::move(colecoes)},
                             {"portfolios", std::move(portfolios)}});
      }
    }
    const int64_t n = static_cast<int64_t>(alvo.size());
    const int64_t n_ref = static_cast<int64_t>(itens.size());
    return json(Json{{"itens", std::move(itens)},
                     {"central", n > 0 && n_central == n},
                     {"n_alvo", n},
                     {"n_referenciadas", n_ref},
                     {"n_em_colecao", n_colecao},
                     {"n_em_portfolio", n_portfolio}});
  }

  // Deletes each target in its own commit; a target whose deletion fails is skipped uncounted.
  static int64_t apagar_cada(bank::Databank& b, const std::vector<int64_t>& alvo) {
    int64_t feitas = 0;
    for (int64_t sid : alvo) {
      try {
        b.delete_strategy(sid);
        ++feitas;
      } catch (const std::exception&) {
      }
    }
    return feitas;
  }

  Resposta apagar_da_fabrica(Chamada& c) const {
    const int64_t run_id = c.path["run_id"].get<int64_t>();
    DeleteIn in;
    in.preencher(c.corpo);
    std::vector<int64_t> alvo;
    if (!in.ids.empty()) {
      alvo = in.ids;
    } else if (in.all || !in.status.empty()) {
      auto b = abrir();
      const auto status = in.all ? std::nullopt : status_ou_nada(in.status);
      for (const Json& r : b->list_strategies(run_id, status)) alvo.push_back(bank::as_int(r["id"]));
    }
    // A failed copy refuses the request (409) before anything is deleted.
    const std::string aviso = alvo.empty() ? "" : app.backup_antes("antes-limpar-banco");
    Json out;
    {
      auto b = abrir();
      out["deleted"] = apagar_cada(*b, alvo);
      out["remaining"] = b->count_strategies(run_id);
      out["arquivadas"] = b->count_arquivadas(run_id);
    }
    if (!aviso.empty()) out["aviso_backup"] = aviso;
    return json(out);
  }

  Resposta apagar_global(Chamada& c) const {
    DeleteIn in;
    in.preencher(c.corpo);
    const std::vector<int64_t>& alvo = in.ids;
    const std::string aviso = alvo.empty() ? "" : app.backup_antes("antes-apagar-estrategias");
    std::set<int64_t> afetados;
    int64_t feitas = 0;
    {
      auto b = abrir();
      for (int64_t sid : alvo)
        for (int64_t pid : b->portfolios_com_estrategia(sid)) afetados.insert(pid);
      feitas = apagar_cada(*b, alvo);
    }
    // The portfolio metrics queue is not part of this build: the affected portfolios show their
    // metrics as pending until they are computed again.
    Json out{{"deleted", feitas}, {"portfolios_afetados", json_de_lista({afetados.begin(), afetados.end()})}};
    if (!aviso.empty()) out["aviso_backup"] = aviso;
    return json(out);
  }

  Resposta arquivar(Chamada& c, bool arquivar) const {
    ArquivarIn in;
    in.preencher(c.corpo);
    auto b = abrir();
    const Json ids = json_de_lista(in.ids);
    if (arquivar) return json(Json{{"arquivadas", b->arquivar(ids)}});
    return json(Json{{"desarquivadas", b->desarquivar(ids)}});
  }

  Resposta previa(Chamada& c) const {
    const Json run_id = c.query["run_id"];
    auto b = abrir();
    const std::vector<int64_t> alvo = b->arquivaveis(run_id);
    int64_t n_ativas = 0;
    // Strategies not in use among those n_ativas counts: without a factory the Central's own
    // archivable copies are left out, so that the difference counts strategies of one scope.
    int64_t n_livres_no_escopo = static_cast<int64_t>(alvo.size());
    if (!run_id.is_null()) {
      n_ativas = b->count_strategies(run_id.get<int64_t>());
    } else {
      for (const Json& r : b->list_runs()) n_ativas += b->count_strategies(bank::as_int(r["id"]));
      if (bank::hub::tem_coluna(*b, "runs", "hub")) {
        std::set<int64_t> da_central;
        for (const Json& r : b->con()
                                 .execute("SELECT id FROM strategies WHERE run_id IN (" +
                                          std::string(bank::hub::SO_DA_CENTRAL) + ")")
                                 .rows)
          da_central.insert(bank::as_int(r["id"]));
        for (int64_t sid : alvo) n_livres_no_escopo -= da_central.count(sid);
      }
    }
    const int64_t n_arquivadas = b->count_arquivadas(run_id);
    return json(Json{{"n_arquivaveis", static_cast<int64_t>(alvo.size())},
                     {"n_ativas", n_ativas},
                     {"n_em_uso", n_ativas - n_livres_no_escopo},
                     {"n_arquivadas", n_arquivadas}});
  }

  Resposta arquivar_nao_usadas(Chamada& c) const {
    ArquivarLoteIn in;
    in.preencher(c.corpo);
    auto b = abrir();
    const Json run_id = in.run_id ? Json(*in.run_id) : Json(nullptr);
    const Json alvo = json_de_lista(b->arquivaveis(run_id));
    const int64_t n = b->arquivar(alvo);
    return json(Json{{"arquivadas", n}, {"ids", alvo}});
  }
};

}  // namespace

void ligar_resultados(Aplicacao& app, std::vector<Rota>& rotas) {
  auto r = std::make_shared<Resultados>(Resultados{app});
  const std::map<std::string, Manipulador> handlers = {
      {"list_strategies", [r](Chamada& c) { return r->listar(c); }},
      {"list_arquivadas", [r](Chamada& c) { return r->arquivadas(c); }},
      {"strategy", [r](Chamada& c) { return r->detalhe_da_estrategia(c); }},
      {"impacto_de_apagar", [r](Chamada& c) { return r->impacto(c); }},
      {"delete_strategies", [r](Chamada& c) { return r->apagar_da_fabrica(c); }},
      {"delete_strategies_global", [r](Chamada& c) { return r->apagar_global(c); }},
      {"arquivar_estrategias", [r](Chamada& c) { return r->arquivar(c, true); }},
      {"desarquivar_estrategias", [r](Chamada& c) { return r->arquivar(c, false); }},
      {"previa_nao_usadas", [r](Chamada& c) { return r->previa(c); }},
      {"arquivar_nao_usadas", [r](Chamada& c) { return r->arquivar_nao_usadas(c); }},
  };
  for (Rota& rota : rotas) {
    auto it = handlers.find(rota.nome);
    if (it != handlers.end()) rota.manipulador = it->second;
  }
}

}  // namespace quarnet::app::server
