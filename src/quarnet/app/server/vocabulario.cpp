// Read-only vocabularies of the factory wizard: presets with example ideas, and the block
// catalogue grouped by category.
#include <map>
#include <string>
#include <vector>

#include "quarnet/factory/medidas/filtros.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/app/server/registros.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/funnel/crossmarket.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/app/server/traducao.hpp"
#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/catalog/presets.hpp"
#include "quarnet/i18n/i18n.hpp"

namespace quarnet::app::server {
namespace medidas = factory::medidas;
namespace {
using py::Json;
namespace catalog = factory::catalog;

// Keeps the catalogue's distinction between integer and real, so that a step of 1 goes out as 1
// and not as 1.0.
Json numero(const catalog::Number& n) { return n.is_real() ? Json(n.as_double()) : Json(n.as_int()); }

}  // namespace

Resposta presets(const Aplicacao&, Chamada&) {
  return json(Json{{"methods", catalog::list_presets()}, {"ideas", catalog::list_ideas()}});
}

Resposta catalogo(const Aplicacao&, Chamada&) {
  // Read on every request: a changed file shows at once (the ceiling on conditions excepted).
  const auto cat = catalog::Catalog::load(catalog::default_catalog_path());
  // Categories are created as their first enabled indicator turns up, so a category whose
  // indicators are all disabled does not appear in the answer at all.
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
    // Counts indicators over all the categories, not the categories themselves.
    ++total;
  }
  return json(Json{{"categories", std::move(categorias)},
                   {"max_conditions", teto_condicoes()},
                   {"mtf_timeframes", cat.mtf_timeframes},
                   {"total", total}});
}

// The result-filter vocabulary: key, comparison, starting threshold (as JSON text, integer or
// real), group, mining phase, the money twin's key ("" for none) and display unit.
namespace {

// The threshold is kept as text because one column has to hold both kinds of number: py::loads
// turns "30" into an integer and "1.3" into a real when the answer is built. A value that is not
// valid JSON would therefore compile and fail only when the catalogue is requested.
struct LinhaDeFiltro {
  const char* key;
  const char* op;
  const char* value;
  const char* group;
  const char* phase;
  const char* par_dinheiro;
  const char* unit;
};
// The rows go out in this order. A money twin has to be the key of another row, as "net" points to
// "net_money", and each key also needs its label and help phrases in the translations.
constexpr LinhaDeFiltro FILTROS[] = {
    {"net_money", ">=", "100", "desempenho", "fase-2", "", "money"},
    {"net", ">=", "10", "desempenho", "tier-1", "net_money", "num"},
    {"return_pct", ">=", "20", "desempenho", "fase-2", "", "pct"},
    {"cagr", ">=", "15", "desempenho", "fase-2", "", "pct"},
    {"pf", ">=", "1.3", "desempenho", "tier-1", "", "num"},
    {"expectancy_money", ">=", "1.0", "desempenho", "fase-2", "", "money"},
    {"expectancy", ">=", "0.1", "desempenho", "tier-1", "expectancy_money", "num"},
    {"max_dd_pct", "<=", "30", "risco", "fase-2", "", "pct"},
    {"max_dd_money", "<=", "300", "risco", "fase-2", "", "dd_money"},
    {"retdd_money", ">=", "1.0", "risco", "fase-2", "", "num"},
    {"retdd", ">=", "1.0", "risco", "tier-1", "retdd_money", "num"},
    {"ulcer", "<=", "15", "risco", "fase-2", "", "num"},
    {"max_consec_losses", "<=", "12", "risco", "tier-1", "", "int"},
    {"max_consec_wins", ">=", "3", "risco", "tier-1", "", "int"},
    {"avg_consec_losses", "<=", "3", "risco", "fase-2", "", "num"},
    {"avg_consec_wins", ">=", "2", "risco", "fase-2", "", "num"},
    {"win", ">=", "45", "qualidade", "tier-1", "", "pct"},
    {"payoff", ">=", "1.0", "qualidade", "tier-1", "", "num"},
    {"sqn", ">=", "2.0", "qualidade", "tier-1", "", "num"},
    {"sharpe", ">=", "0.1", "qualidade", "tier-1", "", "num"},
    {"stability", ">=", "0.8", "qualidade", "tier-1", "", "num"},
    {"avg_win_money", ">=", "10", "qualidade", "fase-2", "", "money"},
    {"avg_win", ">=", "1.0", "qualidade", "tier-1", "avg_win_money", "num"},
    {"avg_loss_money", ">=", "-20", "qualidade", "fase-2", "", "money"},
    {"avg_loss", ">=", "-1.0", "qualidade", "tier-1", "avg_loss_money", "num"},
    {"n_trades", ">=", "30", "frequencia", "tier-1", "", "int"},
    {"trades_per_day", ">=", "5", "frequencia", "tier-1", "", "num"},
    {"trades_per_month", ">=", "20", "frequencia", "tier-1", "", "num"},
    {"oos2_pf", ">=", "1.1", "anti_overfit", "fase-2", "", "num"},
    {"sortino", ">=", "1.0", "qualidade", "fase-2", "", "num"},
    {"calmar", ">=", "1.0", "risco", "fase-2", "", "num"},
    {"k_ratio", ">=", "0.0", "qualidade", "fase-2", "", "num"},
    {"capability", ">=", "0.1", "qualidade", "fase-2", "", "num"},
    {"largest_win", ">=", "0", "desempenho", "fase-2", "", "money"},
    {"largest_loss", ">=", "-100", "risco", "fase-2", "", "money"},
    {"mae_worst", ">=", "-200", "risco", "fase-2", "", "money"},
    {"mae_avg", ">=", "-50", "risco", "fase-2", "", "money"},
    {"exposure_pct", "<=", "90", "frequencia", "fase-2", "", "pct"},
    {"stagnation_days", "<=", "180", "risco", "fase-2", "", "int"},
    {"upi", ">=", "1.0", "qualidade", "fase-2", "", "num"},
    {"equity_angle", ">=", "10", "qualidade", "fase-2", "", "deg"},
    {"max_corr_par", "<=", "0.7", "conjunto", "conjunto", "", "num"},
};

}  // namespace

// Builds the list anew for each request, since the group, label and help texts go through i18n::t
// while the rest comes straight from the table.
Resposta filters_catalog(const Aplicacao&, Chamada&) {
  Json lista = Json::array();
  for (const auto& f : FILTROS) {
    Json e = Json{{"key", f.key},
                  {"op", f.op},
                  {"value", py::loads(f.value)},
                  {"group", i18n::t(std::string("filtro.grupo.") + f.group)},
                  {"phase", f.phase}};
    // The member is left out when the row has no twin, so a reader tests for its presence and not
    // for an empty text.
    if (*f.par_dinheiro) e["par_dinheiro"] = f.par_dinheiro;
    e["unit"] = f.unit;
    e["selada"] = medidas::filtro_selado(f.key);
    // Offers the per-slice variants that the measures know. For "pf" the names tried are "pf_is"
    // and "pf_oos"; each one that filter_metric_key accepts is added under "is_key" or "oos_key",
    // and an unknown one adds nothing.
    for (const char* fatia : {"is", "oos"}) {
      const std::string nome = std::string(f.key) + "_" + fatia;
      if (medidas::filter_metric_key(nome)) e[std::string(fatia) + "_key"] = nome;
    }
    e["label"] = i18n::t(std::string("filtro.") + f.key + ".label");
    e["help"] = i18n::t(std::string("filtro.") + f.key + ".help");
    lista.push_back(std::move(e));
  }
  return json(Json{{"filters", std::move(lista)}});
}

// Joins three sources by the canonical root that xm::canon gives: the suggestions for the symbol,
// the data folders on disk for the timeframe, and the installed assets. The spellings may differ
// between them, so comparing raw names would miss matches.
Resposta neighbours(const Aplicacao&, Chamada& c) {
  namespace xm = factory::funnel::crossmarket;
  const std::string symbol = c.query["symbol"].get<std::string>();
  const std::string timeframe = c.query["timeframe"].get<std::string>();
  const std::string pasta = pasta_de_dados();
  // Without a timeframe no folder is looked up, so every suggestion comes out as not downloaded
  // and `available` is empty.
  const std::vector<std::string> locais = timeframe.empty() ? std::vector<std::string>{} : xm::available(pasta, timeframe);
  std::map<std::string, std::string> pasta_por_raiz;  // the last folder of a root wins
  for (const auto& nome : locais) pasta_por_raiz[xm::canon(factory::data::split_id(nome).first)] = nome;
  std::map<std::string, std::string> instalado_por_raiz;
  // A failure here must not cost the whole answer. The map is emptied in the handler because a
  // listing that broke halfway would mark some assets as installed and silently miss others.
  try {
    for (const auto& a : factory::data::list_assets()) {
      const std::string s = py::str_or_empty(py::member(a, "symbol"));
      instalado_por_raiz[xm::canon(s)] = s;
    }
  } catch (const std::exception&) {
    instalado_por_raiz.clear();  // the suggestions still come, none marked installed
  }
  const std::string minha = xm::canon(symbol);
  Json sugestoes = Json::array();
  // Each suggestion is taken by value because its members are rewritten below before it is moved
  // into the answer.
  for (Json s : xm::suggest(symbol)) {
    const std::string raiz = xm::canon(py::str_of_value(s["symbol"]));
    // The comparison is by root, so another spelling of the requested symbol is also kept from
    // being suggested as its own neighbour.
    if (raiz == minha) continue;
    const auto inst = instalado_por_raiz.find(raiz);
    const bool instalado = inst != instalado_por_raiz.end();
    // The installed spelling replaces the suggested one, so that the name shown is the one the
    // asset list uses. An asset without a symbol is stored as an empty text, which must not wipe
    // out the suggestion's name.
    if (instalado && !inst->second.empty()) s["symbol"] = inst->second;
    const auto local = pasta_por_raiz.find(raiz);
    // `file` is null when no folder matches the root. `downloaded` is worked out from the same
    // lookup, so the two have to be changed together.
    s["file"] = local == pasta_por_raiz.end() ? Json(nullptr) : Json(local->second);
    s["downloaded"] = local != pasta_por_raiz.end() && !local->second.empty();
    s["installed"] = instalado;
    sugestoes.push_back(std::move(s));
  }
  return json(Json{{"symbol", symbol}, {"timeframe", timeframe}, {"suggestions", sugestoes}, {"available", locais}});
}

}  // namespace quarnet::app::server
