// Factory record routes: create, list, detail, rename, duplicate, archive and the base idea.
#include <algorithm>
#include <string>

#include "quarnet/app/server/constantes.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/registros.hpp"
#include "quarnet/factory/catalog/presets.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::server {
namespace {
using py::Json;
using i18n::ErroDeTela;

int64_t run_id_de(const Chamada& c) { return c.path["run_id"].get<int64_t>(); }

[[noreturn]] void sem_fabrica() { throw ErroDeTela("erro.fabrica", Json::object(), 404); }

// The factory's active job in the job runner's table, or null. This build carries no job runner,
// so no factory mines.
Json job_ativo(int64_t /*run_id*/) { return nullptr; }

Json contagem(const std::map<int64_t, int64_t>& m, int64_t id) {
  const auto it = m.find(id);
  return it == m.end() ? 0 : it->second;
}

Resposta create_run(const Aplicacao& app, Chamada& c) {
  auto b = app.bank();
  const int64_t id = b->create_run(c.corpo["name"].get<std::string>(), c.corpo["symbol"].get<std::string>(),
                                   c.corpo["timeframe"].get<std::string>());
  return json(b->get_run(id));
}

Resposta list_runs(const Aplicacao& app, Chamada&) {
  std::vector<Json> runs;
  std::map<int64_t, int64_t> aprovadas, arquivadas;
  {
    auto b = app.bank();
    runs = b->list_runs();
    aprovadas = b->approved_counts();
    arquivadas = b->arquivadas_counts();
  }
  Json out = Json::array();
  for (Json& r : runs) {
    rotular_run(r);
    const int64_t id = r["id"].get<int64_t>();
    r["n_approved"] = contagem(aprovadas, id);
    r["n_arquivadas"] = contagem(arquivadas, id);
    const Json job = job_ativo(id);
    r["active_job"] = job.is_object() ? py::member(job, "id") : Json(nullptr);
    r["mining_phase"] = job.is_object() ? py::member(job, "phase") : Json(nullptr);
    r["n_mined_live"] = job.is_object() ? py::member(job, "n_mined") : Json(nullptr);
    out.push_back(std::move(r));
  }
  return json(out);
}

Resposta get_run(const Aplicacao& app, Chamada& c) {
  const int64_t id = run_id_de(c);
  Json r;
  {
    auto b = app.bank();
    r = fabrica(*b, id);
    if (!r.is_object()) sem_fabrica();
    rotular_run(r);
    Json mortes = Json::array();
    for (const Json& m : b->mortality(id))
      if (!factory::funnel::etapa_que_saiu(py::str_of_value(py::member(m, "stage"))))
        mortes.push_back(i18n::traduzir_frases(m));
    r["mortality"] = std::move(mortes);
    r["n_approved"] = b->count_strategies(id, "APROVADO");
    r["n_skipped"] = b->count_strategies(id, "PULADO");
    r["n_arquivadas"] = b->count_arquivadas(id);
  }
  r["active_job"] = job_ativo(id);
  return json(r);
}

Resposta rename_run(const Aplicacao& app, Chamada& c) {
  const std::string nome = py::strip(c.corpo["name"].get<std::string>());
  if (nome.empty()) throw ErroDeTela("erro.nome_vazio", Json::object(), 400);
  auto b = app.bank();
  if (!fabrica(*b, run_id_de(c)).is_object()) sem_fabrica();
  b->rename_run(run_id_de(c), nome);
  return json(Json{{"ok", true}, {"name", nome}});
}

Resposta duplicate_run(const Aplicacao& app, Chamada& c) {
  auto b = app.bank();
  if (!fabrica(*b, run_id_de(c)).is_object()) sem_fabrica();
  const int64_t novo = b->duplicate_run(run_id_de(c), py::strip(c.corpo["name"].get<std::string>()));
  return json(Json{{"id", novo}});
}

Resposta arquivar_run(const Aplicacao& app, Chamada& c) {
  const Json& pedido = py::member(c.corpo, "arquivada");
  const bool quero = c.corpo.is_object() && c.corpo.contains("arquivada") ? py::truthy(pedido) : true;
  if (quero && job_ativo(run_id_de(c)).is_object())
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
  b->atualizar_config(id, [&](Json cfg) {
    if (!cfg.is_object()) cfg = Json::object();
    Json saved = py::truthy(py::member(cfg, "saved")) && cfg["saved"].is_object() ? cfg["saved"] : Json::object();
    if (chave.empty())
      saved.erase("ideia_base");
    else
      saved["ideia_base"] = chave;
    cfg["saved"] = std::move(saved);
    return cfg;
  });
  const std::string preset = factory::bank::ideia_efetiva(config_da_run(b->get_run(id)));
  return json(Json{{"ok", true},
                   {"ideia_base", chave},
                   {"preset", preset},
                   {"preset_label", factory::catalog::preset_label(std::string_view(preset))}});
}

}  // namespace

void manipuladores_de_fabrica(const Aplicacao& app, std::vector<Rota>& rotas) {
  const std::pair<const char*, Resposta (*)(const Aplicacao&, Chamada&)> tabela[] = {
      {"create_run", create_run},     {"list_runs", list_runs},         {"get_run", get_run},
      {"rename_run", rename_run},     {"duplicate_run", duplicate_run}, {"arquivar_run", arquivar_run},
      {"corrigir_ideia_base", corrigir_ideia_base},
  };
  const Aplicacao* a = &app;
  for (auto& r : rotas)
    for (const auto& [nome, f] : tabela)
      if (r.nome == nome) r.manipulador = [a, f](Chamada& c) { return f(*a, c); };
}

}  // namespace quarnet::app::server
