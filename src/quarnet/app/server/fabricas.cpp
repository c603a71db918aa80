// Factory record routes: create, list, detail, rename, duplicate, archive and the base idea.
#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <system_error>

#include "quarnet/app/server/constantes.hpp"
#include "quarnet/app/server/guardas.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/limites.hpp"
#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/app/server/mineracao.hpp"
#include "quarnet/app/server/registros.hpp"
#include "quarnet/app/server/traducao.hpp"
#include "quarnet/factory/catalog/presets.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/medico/medidas.hpp"
#include "quarnet/factory/medico/prevoo.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/settings/bounds.hpp"

namespace quarnet::app::server {
namespace {
using py::Json;
using i18n::ErroDeTela;

int64_t run_id_de(const Chamada& c) { return c.path["run_id"].get<int64_t>(); }

[[noreturn]] void sem_fabrica() { throw ErroDeTela("erro.fabrica", Json::object(), 404); }

// The factory's active job (neither finished nor failed) as the runner's locked snapshot, or null.
Json job_ativo(const Aplicacao& app, int64_t run_id) {
  const auto job = app.runner().active_for_run(run_id);
  return job ? job->as_dict() : Json(nullptr);
}

Json contagem(const std::map<int64_t, int64_t>& m, int64_t id) {
  const auto it = m.find(id);
  return it == m.end() ? 0 : it->second;
}

}  // namespace

Resposta create_run(const Aplicacao& app, Chamada& c) {
  auto b = app.bank();
  const int64_t id =
      nova_fabrica(*b, c.corpo["name"].get<std::string>(), c.corpo["symbol"].get<std::string>(),
                   c.corpo["timeframe"].get<std::string>(), c.pedido.pela_rede);
  return json(b->get_run(id));
}

Resposta list_runs(const Aplicacao& app, Chamada&) {
  std::vector<factory::bank::RunRecord> runs;
  std::map<int64_t, int64_t> aprovadas, arquivadas;
  {
    auto b = app.bank();
    runs = b->list_runs();
    aprovadas = b->approved_counts();
    arquivadas = b->arquivadas_counts();
  }
  Json out = Json::array();
  for (factory::bank::RunRecord& run : runs) {
    const int64_t id = run.id;
    Json r = std::move(run.columns);
    rotular_run(r);
    r["n_approved"] = contagem(aprovadas, id);
    r["n_arquivadas"] = contagem(arquivadas, id);
    const Json job = job_ativo(app, id);
    r["active_job"] = job.is_object() ? py::member(job, "id") : Json(nullptr);
    r["mining_phase"] = job.is_object() ? py::member(job, "phase") : Json(nullptr);
    r["n_mined_live"] = job.is_object() ? py::member(job, "n_mined") : Json(nullptr);
    out.push_back(std::move(r));
  }
  return json(out);
}

// The factory's record as its detail route answers it, but for the active job; null when there is
// no such factory (or it is the Central).
Json registro_da_fabrica(factory::bank::Databank& b, int64_t id) {
  auto run = fabrica_registrada(b, id);
  if (!run) return nullptr;
  Json r = std::move(run->columns);
  rotular_run(r);
  Json mortes = Json::array();
  for (const Json& m : b.mortality(id))
    if (!factory::funnel::etapa_que_saiu(py::str_of_value(py::member(m, "stage"))))
      mortes.push_back(i18n::traduzir_frases(m));
  r["mortality"] = std::move(mortes);
  r["n_approved"] = b.count_strategies(id, "APROVADO");
  r["n_skipped"] = b.count_strategies(id, "PULADO");
  r["n_arquivadas"] = b.count_arquivadas(id);
  return r;
}

Resposta get_run(const Aplicacao& app, Chamada& c) {
  const int64_t id = run_id_de(c);
  Json r = registro_da_fabrica(*app.bank(), id);
  if (r.is_null()) sem_fabrica();
  r["active_job"] = job_ativo(app, id);
  return json(r);
}

// What the results screen's mining poll reads beside the job's own record, in one answer: the
// factory's record as its detail route gives it (its active job's counts included) and the counts
// of its lists; both null when there is no such factory. The screen reloads the lists themselves
// only when those counts move.
Resposta resumo_da_fabrica(const Aplicacao& app, Chamada& c) {
  const int64_t id = run_id_de(c);
  Json run, listas;
  {
    auto b = app.bank();
    run = registro_da_fabrica(*b, id);
    if (run.is_object()) {
      listas = Json::object();
      for (const factory::bank::ListaContada& l : b->listas_contadas(id))
        listas[l.nome] = Json{{"n", l.n}, {"soma_ids", l.soma_ids}};
    }
  }
  if (run.is_object()) run["active_job"] = job_ativo(app, id);
  return json(Json{{"run", std::move(run)}, {"listas", std::move(listas)}});
}

Resposta rename_run(const Aplicacao& app, Chamada& c) {
  const std::string nome = py::strip(c.corpo["name"].get<std::string>());
  if (nome.empty()) throw ErroDeTela("erro.nome_vazio", Json::object(), 400);
  conferir_registro(nome);
  auto b = app.bank();
  if (!fabrica(*b, run_id_de(c)).is_object()) sem_fabrica();
  b->rename_run(run_id_de(c), nome);
  return json(Json{{"ok", true}, {"name", nome}});
}

// The copy takes the name given, else the original's with " (cópia)", the original's cut so that
// the copy's stays within NOME_MAX; the original's configuration goes through the bounds again.
Resposta duplicate_run(const Aplicacao& app, Chamada& c) {
  std::string nome = py::strip(c.corpo["name"].get<std::string>());
  conferir_registro(nome);
  auto b = app.bank();
  const Json original = fabrica(*b, run_id_de(c));
  if (!original.is_object()) sem_fabrica();
  if (nome.empty()) {
    static const std::string kCopia = " (cópia)";
    const std::string base = py::str_or_empty(py::member(original, "name"));
    nome = py::slice(base.empty() ? std::string("fábrica") : base, 0,
                     static_cast<int64_t>(NOME_MAX - py::len(kCopia))) +
           kCopia;
  }
  Json cfg = config_da_run(original);
  cfg.erase("ultima_rodada");
  const int64_t novo = nova_fabrica(*b, nome, py::str_or_empty(py::member(original, "symbol")),
                                    py::str_or_empty(py::member(original, "timeframe")), c.pedido.pela_rede,
                                    cfg);
  return json(Json{{"id", novo}});
}

Resposta arquivar_run(const Aplicacao& app, Chamada& c) {
  const Json& pedido = py::member(c.corpo, "arquivada");
  const bool quero = c.corpo.is_object() && c.corpo.contains("arquivada") ? py::truthy(pedido) : true;
  // Held until the mark is written, so that no start files a job in between.
  Reserva reserva(app.db_path(), run_id_de(c));
  if (quero && (!reserva.ok() || job_ativo(app, run_id_de(c)).is_object()))
    throw ErroDeTela("fabricas.arquivar.minerando", Json::object(), 409);
  auto b = app.bank();
  if (!fabrica(*b, run_id_de(c)).is_object()) sem_fabrica();
  b->set_run_arquivada(run_id_de(c), quero);
  return json(Json{{"ok", true}, {"arquivada", quero}});
}

Resposta corrigir_ideia_base(const Aplicacao& app, Chamada& c) {
  const std::string chave = py::strip(c.corpo["ideia_base"].get<std::string>());
  if (py::len(chave) > static_cast<std::size_t>(IDEIA_MAX)) throw ErroDeTela("erro.ideia_longa", Json{{"max", IDEIA_MAX}}, 422);
  const int64_t id = run_id_de(c);
  auto b = app.bank();
  if (!fabrica(*b, id).is_object()) sem_fabrica();
  guardar_config(*b, id, [&](Json cfg) {
    if (!cfg.is_object()) cfg = Json::object();
    Json saved = py::truthy(py::member(cfg, "saved")) && cfg["saved"].is_object() ? cfg["saved"] : Json::object();
    if (chave.empty())
      saved.erase("ideia_base");
    else
      saved["ideia_base"] = chave;
    cfg["saved"] = std::move(saved);
    return cfg;
  }, c.pedido.pela_rede);
  const std::string preset = factory::bank::ideia_efetiva(config_da_run(b->get_run(id)));
  return json(Json{{"ok", true},
                   {"ideia_base", chave},
                   {"preset", preset},
                   {"preset_label", factory::catalog::preset_label(std::string_view(preset))}});
}

namespace {

// Refuses a configuration change while the factory mines.
void sem_mineracao(const Aplicacao& app, int64_t run_id) {
  if (job_ativo(app, run_id).is_object()) throw ErroDeTela("erro.config_minerando", Json::object(), 409);
}

// An object member that counts as empty when absent, null, false or empty; 422 "erro.fabrica" when
// it is anything else but an object.
Json objeto_ou_vazio(const Json& corpo, std::string_view k) {
  const Json& v = py::member(corpo, k);
  if (!py::truthy(v)) return Json::object();
  if (!v.is_object()) throw ErroDeTela("erro.fabrica", Json::object(), 422);
  return v;
}
// A list of names under `tirou`: empty when absent or empty; 422 "erro.fabrica" when not a list.
std::vector<std::string> nomes(const Json& tirou, std::string_view k) {
  const Json& v = py::member(tirou, k);
  std::vector<std::string> out;
  if (!py::truthy(v)) return out;
  if (!v.is_array()) throw ErroDeTela("erro.fabrica", Json::object(), 422);
  for (const auto& n : v) out.push_back(py::str_of_value(n));
  return out;
}

// "1 validation error for MineIn" / "N validation errors for MineIn".
std::string primeira_linha(const Erros& erros) {
  return std::to_string(erros.size()) + (erros.size() == 1 ? " validation error for " : " validation errors for ") +
         std::string(MineIn::tabela().nome);
}

// The candidate's members that are fields of MineIn, validated; 422 with the report's first line.
MineIn validar_mine_in(const Json& candidato) {
  Json so_campos = Json::object();
  for (const auto& campo : MineIn::tabela().campos)
    if (candidato.contains(campo.nome)) so_campos[std::string(campo.nome)] = candidato[std::string(campo.nome)];
  auto v = validar<MineIn>(so_campos);
  if (!v.ok()) throw ErroHttp(422, primeira_linha(v.erros));
  return std::move(*v.valor);
}

// What the save and the quick adjust would store is judged alike: its numbers as sent (as the start
// judges them), then the request's model.
MineIn julgar_configuracao(const Json& candidato) {
  conferir_numeros(candidato);
  return validar_mine_in(candidato);
}

// A refusal of what the quick adjust would store names the member of the adjust's own body: a
// top-level setting under "saved", a base criterion under "criterios_base".
[[noreturn]] void no_corpo_do_ajuste(ErroDeTela e) {
  const Json& c = e.campo();
  if (c.is_array() && !c.empty() && c[0] != "builder") {
    Json r = Json::array({"saved"});
    r.insert(r.end(), c.begin(), c.end());
    e.apontar_campo(std::move(r));
  } else if (c.is_array() && c.size() == 5 && c[1] == "checks") {
    e.apontar_campo(Json::array({"builder", "criterios_base", c[4]}));
  }
  throw e;
}

}  // namespace

Resposta salvar_config(const Aplicacao& app, Chamada& c) {
  const int64_t id = run_id_de(c);
  const Json& corpo = c.corpo;
  const bool parcial = corpo.contains("mudou") || corpo.contains("tirou");
  // The request is judged before the bank is opened: its size is the sender's choice.
  if (parcial) {
    conferir_configuracao(py::member(corpo, "mudou"), "");
    conferir_configuracao(py::member(corpo, "tirou"), "tirou");
  } else {
    conferir_configuracao(corpo, "");
  }
  auto b = app.bank();
  if (!fabrica(*b, id).is_object()) sem_fabrica();
  guardar_config(*b, id, [&](Json cfg) {
    sem_mineracao(app, id);
    const Json& guardado = py::member(cfg, "saved");
    Json candidato;
    if (parcial) {
      candidato = guardado.is_object() ? guardado : Json::object();
      const Json mudou = objeto_ou_vazio(corpo, "mudou");
      const Json tirou = objeto_ou_vazio(corpo, "tirou");
      const Json& b0 = py::member(candidato, "builder");
      Json builder = b0.is_object() ? b0 : Json::object();
      for (const auto& [k, v] : mudou.items()) {
        if (k == "builder") {
          if (!v.is_object()) throw ErroDeTela("erro.fabrica", Json::object(), 422);
          for (const auto& [bk, bv] : v.items()) builder[bk] = bv;
        } else {
          candidato[k] = v;
        }
      }
      for (const auto& k : nomes(tirou, "builder")) builder.erase(k);
      for (const auto& k : nomes(tirou, "topo")) candidato.erase(k);
      candidato["builder"] = std::move(builder);
    } else {
      candidato = corpo;
    }
    conferir_configuracao(candidato, "");
    const MineIn m = julgar_configuracao(candidato);
    if (!m.csv_path.empty()) caminho_pela_rede(c.pedido, m.csv_path);
    blocos_do_preset(m.preset);
    custos_da_conta(m.symbol, m.broker, py::member(m.builder, "conta_custos"));
    Json novo = cfg;
    novo["saved"] = saved_da_fabrica(m, Json{{"config_json", factory::bank::json_text(cfg)}});
    return novo;
  }, c.pedido.pela_rede);
  Json r = b->get_run(id);
  rotular_run(r);
  return json(Json{{"ok", true}, {"config_json", r["config_json"]}, {"preset", r["preset"]},
                   {"preset_label", r["preset_label"]}});
}

constexpr std::array<std::string_view, 5> AJUSTE_TOPO{"date_from", "date_to", "is_pct", "oos2_pct", "target_results"};
constexpr std::array<std::string_view, 16> AJUSTE_BUILDER{
    "commission_per_lot", "directions", "filters", "lot", "max_lot", "risk_money", "risk_pct", "rr_range",
    "session_end", "session_start", "sizing", "sl_mode", "sl_range", "slippage_points", "spread_points", "tp_mode"};

Resposta ajustar_config(const Aplicacao& app, Chamada& c) {
  const int64_t id = run_id_de(c);
  Json recusadas = Json::array();
  auto b = app.bank();
  if (!fabrica(*b, id).is_object()) sem_fabrica();
  const Json pedido_topo = objeto_ou_vazio(c.corpo, "saved");
  const Json pedido_builder = objeto_ou_vazio(c.corpo, "builder");
  conferir_configuracao(pedido_topo, "");
  conferir_configuracao(pedido_builder, "builder");
  guardar_config(*b, id, [&](Json cfg) {
    sem_mineracao(app, id);
    recusadas = Json::array();
    const Json& g = py::member(cfg, "saved");
    Json saved = g.is_object() ? g : Json::object();
    const Json& b0 = py::member(saved, "builder");
    Json builder = b0.is_object() ? b0 : Json::object();
    const auto em = [](const auto& lista, const std::string& k) {
      return std::find(lista.begin(), lista.end(), k) != lista.end();
    };
    // What it stores, as sent, for the save's judge: the base criteria as the in-sample check's
    // gates they become.
    Json guardado{{"builder", Json::object()}};
    for (const auto& [k, v] : pedido_topo.items()) {
      if (em(AJUSTE_TOPO, k))
        saved[k] = guardado[k] = v;
      else
        recusadas.push_back(k);
    }
    for (const auto& [k, v] : pedido_builder.items()) {
      if (k == "criterios_base") {
        // Judged as sent, whether or not the builder has a check to take them.
        Json params = Json::object();
        if (v.is_object())
          for (const auto& [nome, x] : v.items())
            if (em(CRITERIOS_BASE, nome)) params[nome] = x;
        guardado["builder"]["checks"] = Json::array({Json{{"key", "is_oos"}, {"params", std::move(params)}}});
        if (!gravar_criterios_base(builder, v)) recusadas.push_back(k);
      } else if (em(AJUSTE_BUILDER, k)) {
        builder[k] = guardado["builder"][k] = v;
      } else {
        recusadas.push_back(k);
      }
    }
    try {
      julgar_configuracao(guardado);
    } catch (const ErroDeTela& e) {
      no_corpo_do_ajuste(e);
    }
    saved["builder"] = std::move(builder);
    Json novo = cfg;
    novo["saved"] = std::move(saved);
    return novo;
  }, c.pedido.pela_rede);
  Json r = b->get_run(id);
  config_servida(r);
  return json(Json{{"ok", true}, {"recusadas", recusadas}, {"config_json", r["config_json"]}});
}

Resposta delete_run(const Aplicacao& app, Chamada& c) {
  const int64_t id = run_id_de(c);
  Reserva reserva(app.db_path(), id);  // no start between the check and the delete
  if (!reserva.ok() || job_ativo(app, id).is_object())
    throw ErroDeTela("erro.pare_a_mineracao", Json::object(), 409);
  // One connection for the check and the delete; the backup copies the file beside it.
  auto b = app.bank();
  if (!fabrica(*b, id).is_object()) sem_fabrica();
  app.backup_antes("antes-apagar-fabrica");  // a failed backup refuses with 409; nothing is deleted
  b->delete_run(id);
  return json(Json{{"ok", true}});
}

Resposta job_status(const Aplicacao& app, Chamada& c) {
  const auto job = app.runner().get(c.path["job_id"].get<std::string>());
  if (!job) throw ErroDeTela("erro.job", Json::object(), 404);
  return json(job->as_dict());
}

Resposta stop_job(const Aplicacao& app, Chamada& c) {
  if (!app.runner().stop(c.path["job_id"].get<std::string>())) throw ErroDeTela("erro.job", Json::object(), 404);
  return json(Json{{"stopping", true}});
}

// The doctor's pre-flight: the market measured over the factory's window, adjusted to its cost
// account, the rules over its settings, and the bank's yield of the preset on this market.
Resposta medico_prevoo(const Aplicacao& app, Chamada& c) {
  MedicoIn b;
  b.preencher(c.corpo);
  factory::medico::Medidas m;
  const auto sem_dados = [](const std::string& erro) {
    return i18n::ErroDeTela("erro.sem_dados_medir", Json{{"erro", erro}}, 409);
  };
  try {
    m = factory::medico::medir(b.symbol, b.broker, b.timeframe, b.date_from, b.date_to);
  } catch (const i18n::ErroDeTela& e) {
    throw sem_dados(e.texto());
  } catch (const py::ValueError& e) {
    throw sem_dados(e.what());
  } catch (const std::system_error& e) {
    throw sem_dados(e.what());
  }
  const bool medido = std::any_of(m.tfs.begin(), m.tfs.end(), [&](const auto& t) { return t.tf == b.timeframe; });
  if (!medido) throw i18n::ErroDeTela("erro.janela_curta", Json::object(), 409);
  m = medidas_da_conta(m, b.symbol, b.broker, Json(py::str_or_empty(py::member(b.builder, "conta_custos"))));
  Json diags = Json::array();
  for (const auto& d : factory::medico::regras_prevoo(b.builder, m, factory::medico::FAIXA_RISCO_PADRAO, b.is_pct,
                                                      b.oos2_pct)) {
    diags.push_back(d.as_dict());
  }
  Json rendimento = nullptr;
  if (!b.preset.empty()) {
    auto bk = app.bank();
    for (const auto& e : bk->rendimento_por_combo()) {
      if (e["symbol"] != b.symbol || e["timeframe"] != b.timeframe || e["preset"] != b.preset) continue;
      const double minerados = py::float_of_value(e["n_mined_total"]).value_or(0.0);
      const double aprovadas = py::float_of_value(e["aprovadas"]).value_or(0.0);
      if (minerados > 0 && aprovadas > 0) {
        rendimento = minerados / aprovadas;
        break;
      }
    }
  }
  return json(Json{{"diags", std::move(diags)}, {"rendimento_genomas_por_aprovada", std::move(rendimento)}});
}

}  // namespace quarnet::app::server
