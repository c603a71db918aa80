#pragma once
// The creator's result filters ({"metric", "op", "value"}): the alias table that turns a written
// metric name into its canonical key, the comparison, the check of a metrics map against a list,
// the split between the filters stage one judges on daily results and the rest, and the filters
// the creator cannot judge at all. Lists keep their order and hand back the caller's records.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::combinador {

// Name (lower case) -> canonical key, in table order.
using TabelaDeAliases = std::vector<std::pair<std::string, std::string>>;

// What answers when no full table was handed in: twelve names of the money metrics.
const TabelaDeAliases& ALIASES_MINIMOS();

// Hands in the full alias table of the result filters (the jobs layer does, once); it must live
// as long as the process. Until then aliases() is ALIASES_MINIMOS().
void usar_aliases(const TabelaDeAliases& tabela);
// The table in force (itself, not a copy).
const TabelaDeAliases& aliases();
// The canonical key of a written name in the table in force: str(metric) lower-cased, no trimming;
// nullptr when the name has none.
const std::string* resolver_metrica(const py::Json& filtro);

// The metrics stage one judges on daily results, and the operators it judges each with.
enum class Op : uint8_t { Ge, Gt, Le, Lt, Other };
inline constexpr std::array<std::string_view, 4> OP_TEXTS = {">=", ">", "<=", "<"};
constexpr const auto& texts_of(Op) { return OP_TEXTS; }
// The operator a filter names; any other text: Other.
Op op_de_texto(std::string_view op);
struct OpsConservadoras {
  std::string_view chave;
  std::array<Op, 2> ops;
};
inline constexpr std::array<OpsConservadoras, 3> OPS_CONSERVADORAS = {{
    {"net_money", {Op::Gt, Op::Ge}},
    {"max_dd_money", {Op::Lt, Op::Le}},
    {"retdd_money", {Op::Gt, Op::Ge}},
}};

// val op thr; an operator other than the four holds. Any comparison with NaN fails.
bool compara(double val, double thr, Op op);
bool compara(double val, double thr, std::string_view op);

// (true, "") when every filter holds, else (false, canonical key of the first that fails). A
// metric missing or null, or a threshold absent or not a number, skips its filter; a metric
// present but not a number raises as float() would. An unresolved name raises py::ValueError with
// the text of "erro.criador_filtro_desconhecido" {filtro: the name quoted}.
std::pair<bool, std::string> passa_filtros(const py::Json& metrics, const py::Json& filters);

// (daily filters, the others): a filter is daily when its key and operator (">=" when absent) are
// a pair of OPS_CONSERVADORAS. Never raises.
std::pair<py::Json, py::Json> separar_filtros(const py::Json& filtros);

// The filters whose name is unresolved or whose key stage two never measures.
py::Json filtros_sem_voto(const py::Json& filtros);

// Sorted, distinct metric names of filters ("?" for a record without "metric"), as the refusals
// name them.
std::vector<std::string> nomes_dos_filtros(const py::Json& filtros);

}  // namespace quarnet::factory::combinador
