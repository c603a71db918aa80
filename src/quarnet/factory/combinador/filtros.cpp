/*
 * Resolves the metric names written in filters to canonical keys and judges metrics against those
 * filters. Look-ups go through the index that usar_aliases publishes by an atomic pointer, or
 * through the minimal table while nothing has been published, so readers take no lock of their
 * own. separar_filtros, passa_filtros and filtros_sem_voto start from that same resolution, so
 * under one table a filter means the same key in each.
 */
#include "quarnet/factory/combinador/filtros.hpp"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <set>
#include <unordered_map>

#include "quarnet/factory/combinador/estagio2.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::combinador {

namespace {

// A table with its look-up map.
struct Indice {
  const TabelaDeAliases* tabela;
  std::unordered_map<std::string, std::string> chave;
  explicit Indice(const TabelaDeAliases& t) : tabela(&t) {
    for (const auto& [nome, k] : t) chave.emplace(nome, k);  // the first entry of a name wins
  }
};

const Indice& minimo() {
  static const Indice i(ALIASES_MINIMOS());
  return i;
}

std::mutex& trava() {
  static std::mutex m;
  return m;
}
// A std::list does not move its elements and nothing here removes one, so an Indice loaded before
// another table takes over, and the key pointers from resolver(), stay valid.
std::list<Indice>& indices() {
  static std::list<Indice> l;
  return l;
}
std::atomic<const Indice*>& em_vigor() {
  static std::atomic<const Indice*> p{nullptr};
  return p;
}

const Indice& indice() {
  const Indice* p = em_vigor().load(std::memory_order_acquire);
  return p ? *p : minimo();
}

std::string nome_escrito(const py::Json& filtro) {
  const py::Json& m = py::member(filtro, "metric");
  return filtro.is_object() && filtro.contains("metric") ? py::lower(py::str_of_value(m)) : std::string();
}

const std::string* resolver(const std::string& nome) {
  const auto& mapa = indice().chave;
  const auto it = mapa.find(nome);
  return it == mapa.end() ? nullptr : &it->second;
}

std::string texto_do_op(const py::Json& filtro) {
  if (!filtro.is_object() || !filtro.contains("op")) return ">=";
  const py::Json& op = filtro.at("op");
  return op.is_string() ? op.get<std::string>() : py::str_of_value(op);
}

bool eh_diario(const std::string& chave, Op op) {
  // net_money with >= is daily, but net_money with <= is not and goes to the others. A key outside
  // the table is not daily with any operator.
  for (const auto& linha : OPS_CONSERVADORAS)
    if (linha.chave == chave) return std::find(linha.ops.begin(), linha.ops.end(), op) != linha.ops.end();
  return false;
}

py::Json como_lista(const py::Json& filtros) { return filtros.is_array() ? filtros : py::Json::array(); }

}  // namespace

const TabelaDeAliases& ALIASES_MINIMOS() {
  static const TabelaDeAliases t = {
      {"net_money", "net_money"},       {"lucro", "net_money"},
      {"net_usd", "net_money"},         {"max_dd_money", "max_dd_money"},
      {"dd_money", "max_dd_money"},     {"rebaixamento", "max_dd_money"},
      {"rebaixamento_money", "max_dd_money"}, {"max_dd_usd", "max_dd_money"},
      {"retdd", "retdd"},               {"ret_dd", "retdd"},
      {"retdd_money", "retdd_money"},   {"expectancy_money", "expectancy_money"},
  };
  return t;
}

void usar_aliases(const TabelaDeAliases& tabela) {
  std::lock_guard<std::mutex> lock(trava());
  const Indice* atual = em_vigor().load(std::memory_order_acquire);
  // Tables are told apart by address: handing in the current one again does nothing, and entries
  // added to it later are not found, since the map was copied at construction.
  if (atual && atual->tabela == &tabela) return;
  indices().emplace_back(tabela);
  // Published only after the map is complete; the release store pairs with the acquire load in
  // indice(), so a reader that sees the pointer sees the whole map.
  em_vigor().store(&indices().back(), std::memory_order_release);
}

const TabelaDeAliases& aliases() { return *indice().tabela; }

const std::string* resolver_metrica(const py::Json& filtro) { return resolver(nome_escrito(filtro)); }

Op op_de_texto(std::string_view op) { return py::parse_enum(OP_TEXTS, op, Op::Other); }

bool compara(double val, double thr, Op op) {
  switch (op) {
    case Op::Ge:
      return val >= thr;
    case Op::Gt:
      return val > thr;
    case Op::Le:
      return val <= thr;
    case Op::Lt:
      return val < thr;
    default:
      // An unknown operator refuses nothing, even against NaN, and separar_filtros leaves such a
      // filter among the others.
      return true;
  }
}

bool compara(double val, double thr, std::string_view op) { return compara(val, thr, op_de_texto(op)); }

std::pair<bool, std::string> passa_filtros(const py::Json& metrics, const py::Json& filters) {
  if (!filters.is_array()) return {true, ""};
  for (const py::Json& f : filters) {
    const std::string nome = nome_escrito(f);
    const std::string* chave = resolver(nome);
    // The name is checked before the metric and the threshold, so an unknown name raises even in a
    // filter that would be skipped. It is not reached once an earlier filter has failed.
    if (!chave) throw py::ValueError(i18n::t("erro.criador_filtro_desconhecido", {{"filtro", py::repr_of_value(nome)}}));
    const py::Json& valor = py::member(metrics, *chave);
    if (valor.is_null()) continue;
    const auto thr = py::float_of_value(py::member(f, "value"));
    if (!thr) continue;
    // With the minimal table, a filter ret_dd >= 2 on a retdd of 1.8 returns false with "retdd",
    // the canonical key and not the written alias.
    if (!compara(py::float_or_raise(valor), *thr, texto_do_op(f))) return {false, *chave};
  }
  return {true, ""};
}

std::pair<py::Json, py::Json> separar_filtros(const py::Json& filtros) {
  py::Json diarios = py::Json::array(), outros = py::Json::array();
  for (const py::Json& f : como_lista(filtros)) {
    const std::string* chave = resolver_metrica(f);
    (chave && eh_diario(*chave, op_de_texto(texto_do_op(f))) ? diarios : outros).push_back(f);
  }
  return {diarios, outros};
}

py::Json filtros_sem_voto(const py::Json& filtros) {
  py::Json out = py::Json::array();
  for (const py::Json& f : como_lista(filtros)) {
    const std::string* chave = resolver_metrica(f);
    if (!chave || !chave_estagio2(*chave)) out.push_back(f);
  }
  return out;
}

std::vector<std::string> nomes_dos_filtros(const py::Json& filtros) {
  std::set<std::string> nomes;
  for (const py::Json& f : como_lista(filtros)) {
    if (f.is_object() && f.contains("metric")) {
      const py::Json& m = f.at("metric");
      // Names are kept as written, without lower-casing or alias look-up, so "Lucro" and "lucro"
      // are listed separately.
      nomes.insert(m.is_string() ? m.get<std::string>() : py::str_of_value(m));
    } else {
      nomes.insert("?");
    }
  }
  return {nomes.begin(), nomes.end()};
}

}  // namespace quarnet::factory::combinador
