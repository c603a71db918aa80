// The portfolio creator's start: a live creator answered with its id, the correlation limit taken
// from a "max_corr_par" filter, filters on sealed or unknown metrics dropped with warnings, filters
// the creator cannot measure refused, then the runner's start with the metrics queue.
#include <algorithm>

#include "quarnet/app/erro_http.hpp"
#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/app/server/metricas.hpp"
#include "quarnet/app/server/modelos.hpp"
#include "quarnet/factory/combinador/filtros.hpp"
#include "quarnet/factory/medidas/filtros.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/settings/bounds.hpp"

namespace quarnet::app::server {

using py::Json;

namespace {

// The correlation limit, which may come as a "max_corr_par" filter (the body's own value wins),
// and the other filters.
std::pair<std::optional<double>, Json> limite_de_correlacao(const CriadorIn& body) {
  Json filtros = body.filters.is_array() ? body.filters : Json::array();
  std::optional<double> max_corr = body.max_corr;
  Json de_correlacao = Json::array();
  for (const Json& f : filtros)
    if (factory::medidas::nome_do_filtro(f) == "max_corr_par") de_correlacao.push_back(f);
  if (!de_correlacao.empty() && !max_corr) max_corr = py::float_of_value(py::member(de_correlacao.back(), "value"));
  Json resto = Json::array();
  for (const Json& f : filtros)
    if (std::find(de_correlacao.begin(), de_correlacao.end(), f) == de_correlacao.end()) resto.push_back(f);
  return {max_corr, std::move(resto)};
}

// Filters on a metric the creator cannot measure are refused, named.
void recusar_filtros_sem_voto(const Json& limpos) {
  const Json sem_voto = factory::combinador::filtros_sem_voto(limpos);
  if (sem_voto.empty()) return;
  const auto nomes = factory::combinador::nomes_dos_filtros(sem_voto);
  std::string juntos;
  for (const auto& n : nomes) juntos += (juntos.empty() ? "" : ", ") + n;
  throw ErroHttp(400, Json{{"codigo", "filtros_sem_voto"},
                           {"filtros", nomes},
                           {"mensagem", i18n::t_or_key("erro.filtros_sem_voto", {{"filtros", juntos}})}});
}

}  // namespace

// The creator's filters travel with its job and its record: a few dozen rules of a metric, a
// comparison and a value.
constexpr settings::DocumentBounds kFiltros{64 * 1024, 4, 256, 256};

Resposta criador_start(const Aplicacao& app, Chamada& c) {
  settings::check_document(py::member(c.corpo, "filters"), "filters", kFiltros);
  CriadorIn body;
  body.preencher(c.corpo);
  jobs::JobRunner& runner = app.runner();
  if (const auto vivo = runner.criador_vivo()) {
    throw ErroHttp(409, Json{{"codigo", "criador_ja_vivo"},
                             {"job_id", vivo->id},
                             {"mensagem", i18n::t_or_key("erro.criador_ja_vivo")}});
  }

  auto [max_corr, resto] = limite_de_correlacao(body);
  auto [limpos, avisos] = factory::medidas::sanear_filtros(resto);
  recusar_filtros_sem_voto(limpos);

  jobs::CriadorArgs a;
  a.collection_id = body.collection_id;
  a.kmin = body.kmin;
  a.kmax = body.kmax;
  a.filters = limpos;
  a.max_corr = max_corr;
  a.teto_guardados = body.teto_guardados;
  a.seed = body.seed;
  if (auto fila = app.metricas()) a.enfileirar = [fila](const std::vector<int64_t>& ids) { fila->enfileirar(ids); };
  Json textos = Json::array();
  if (!avisos.empty()) {
    Json itens = Json::array();
    for (const auto& [chave, valores] : avisos) {
      textos.push_back(i18n::t(chave, valores));
      itens.push_back(Json::array({chave, valores}));
    }
    // The warnings are the job's note until the worker writes its own.
    a.nota_inicial = Json{{"tipo", "avisos"}, {"itens", itens}};
  }
  std::shared_ptr<jobs::Job> job;
  try {
    job = runner.start_criador(a);
  } catch (const i18n::ErroDeTela& e) {
    throw i18n::ErroDeTela(e.chave(), e.valores(), 400);  // the route answers every refusal 400
  } catch (const py::ValueError& e) {
    throw ErroHttp(400, e.what());
  }
  Json d = job->as_dict();
  if (!textos.empty()) d["avisos"] = textos;
  return json(d);
}

}  // namespace quarnet::app::server
