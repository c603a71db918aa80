// Read-only vocabularies of the factory wizard: presets with example ideas, and the block
// catalogue grouped by category.
#include <string>

#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/traducao.hpp"
#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/catalog/presets.hpp"

namespace quarnet::app::server {
namespace {
using py::Json;
namespace catalog = factory::catalog;

Json numero(const catalog::Number& n) { return n.is_real() ? Json(n.as_double()) : Json(n.as_int()); }

Resposta presets(const Aplicacao&, Chamada&) {
  return json(Json{{"methods", catalog::list_presets()}, {"ideas", catalog::list_ideas()}});
}

Resposta catalogo(const Aplicacao&, Chamada&) {
  // Read on every request: a changed file shows at once (the ceiling on conditions excepted).
  const auto cat = catalog::Catalog::load(catalog::default_catalog_path());
  Json categorias = Json::object();
  std::size_t total = 0;
  for (const auto& spec : cat.enabled_indicators()) {
    Json params = Json::array();
    for (const auto& p : spec.params)
      params.push_back(Json{{"lo", numero(p.lo)}, {"hi", numero(p.hi)}, {"step", numero(p.grid_step())}});
    Json saidas = Json::array();
    for (const auto& o : spec.outputs) saidas.push_back(o.name);
    if (!categorias.contains(spec.category)) categorias[spec.category] = Json::array();
    categorias[spec.category].push_back(Json{{"name", spec.name},
                                             {"weight", spec.weight},
                                             {"papel", spec.papel},
                                             {"outputs", std::move(saidas)},
                                             {"params", std::move(params)}});
    ++total;
  }
  return json(Json{{"categories", std::move(categorias)},
                   {"max_conditions", teto_condicoes()},
                   {"mtf_timeframes", cat.mtf_timeframes},
                   {"total", total}});
}

}  // namespace

void manipuladores_de_vocabulario(const Aplicacao& app, std::vector<Rota>& rotas) {
  const std::pair<const char*, ManipuladorDaApp> tabela[] = {
      {"presets", presets},
      {"catalog", catalogo},
  };
  ligar_manipuladores(app, rotas, tabela);
}

}  // namespace quarnet::app::server
