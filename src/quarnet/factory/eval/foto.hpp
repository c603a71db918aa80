#pragma once
// Trade snapshot: what the trade chart draws for one trade (price-scale indicators as lines,
// on/off indicators as marks), the bar whose signal opened it, and the verdict of its entry rule
// on that bar, condition by condition.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/eval/evaluator.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::eval {

// Block names never drawn as a level, and block names whose scale overrides the catalogue.
inline constexpr std::string_view NAO_DESENHA[] = {"PRICE"};

// The block catalogue, loaded on first use from default_catalog_path() and kept for the process;
// a failed load keeps nothing and the next call tries again.
const catalog::Catalog& _catalogo();

// Scale of the node's output ("price", "bool", "level", ...) or none.
std::optional<std::string> escala(const genome::Indicator& node);
// The same lookup in a given catalogue document (its "indicators" list): the first entry with the
// block's name decides; an entry without "outputs" has the single output "value" of scale "level".
std::optional<std::string> escala(const genome::Indicator& node, const py::Json& raw);
// Chart label: RSI(14), BB(20, 2).upper @H1 [-1].
std::string rotulo(const genome::Indicator& node);
// Indicator leaves of a tree, depth first, duplicates kept.
std::vector<genome::IndicatorPtr> indicadores(const genome::NodePtr& node);

// Identity of a chart indicator: name, params (by value), source, output, timeframe, shift.
struct Chave {
  std::string name;
  std::vector<double> params;
  std::string source, output, timeframe;
  int64_t shift = 0;
  auto operator<=>(const Chave&) const = default;
};
Chave _chave(const genome::Indicator& node);

// Values of a number node over bars a..z (inclusive, clamped), rounded to `casas` decimals; null
// where not finite.
py::Json _serie(const genome::Node& node, IndicatorCache& cache, int64_t a, int64_t z, int casas);

// The rule explained for a trade of this side: the entry rule, mirrored for the short side of a
// strategy that trades both.
genome::NodePtr regra_do_lado(const genome::Genome& genome, int side);
// (levels, triggers): [{"rotulo", "valores"}], [{"rotulo", "barras"}] in order of first use.
std::pair<py::Json, py::Json> niveis_e_gatilhos(const std::vector<genome::NodePtr>& regras, IndicatorCache& cache,
                                                int64_t a, int64_t z, int casas = 5);
// The last rising edge of the rule at or before entry_idx - 1 (not below 0), else that bar.
int64_t barra_do_sinal(const genome::NodePtr& regra, IndicatorCache& cache, int64_t entry_idx);
// {"descricao", "condicoes", "logica", "espelhada", "aviso"}. std::out_of_range for a bar outside
// the series.
py::Json veredito(const genome::NodePtr& regra, IndicatorCache& cache, int64_t idx, std::string_view lang = "pt",
                  bool espelhada = false);
std::string aviso_espelho(std::string_view lang = "pt");

// (path, comparison) of every comparison of the tree, in leaf order: "AND[1]>OR[0]".
std::vector<std::pair<std::string, genome::ComparePtr>> _folhas(const genome::NodePtr& node,
                                                                const std::string& caminho = "");
// The root logic word ("AND", "OR", "NOT", "FUZZY") through Context wrappers, or none.
std::optional<std::string> _raiz_logica(const genome::NodePtr& node);
// Value of a number node at bar idx, rounded to 6 decimals, or none when not finite.
std::optional<double> _valor(const genome::NodePtr& node, IndicatorCache& cache, int64_t idx);

}  // namespace quarnet::factory::eval
