#pragma once
// The neighbourhood of one strategy along the studio's axes: each axis builder yields, one at a
// time and only when asked, labelled copies of the seed that differ from it in one respect (an
// indicator parameter, a comparison level, the stop, the target, the pending-entry distance, the
// trailing stop, the break-even, the time exit). Labels are rendered in the current language when
// each pair is produced. No state is kept between calls.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::studio {

inline constexpr std::array<std::string_view, 8> AXES{"indicador", "nivel",    "stop",       "alvo",
                                                     "entrada",   "trailing", "break_even", "tempo"};

// (label, neighbour genome).
using Vizinho = std::pair<std::string, genome::GenomePtr>;
// A lazy sequence: each call yields the next pair, nullopt once the builder has no more.
using Puxador = std::function<std::optional<Vizinho>()>;
// A builder: (seed, steps) -> its pairs; it does no work before the first pair is asked for.
using ConstrutorDeEixo = Puxador (*)(const genome::GenomePtr& seed, int steps);

Puxador _build_indicador(const genome::GenomePtr& seed, int steps);
Puxador _build_nivel(const genome::GenomePtr& seed, int steps);
Puxador _build_stop(const genome::GenomePtr& seed, int steps);
Puxador _build_alvo(const genome::GenomePtr& seed, int steps);
Puxador _build_entrada(const genome::GenomePtr& seed, int steps);
Puxador _build_trailing(const genome::GenomePtr& seed, int steps);
Puxador _build_break_even(const genome::GenomePtr& seed, int steps);
Puxador _build_tempo(const genome::GenomePtr& seed, int steps);

// The builders in the order of AXES.
extern const std::array<std::pair<std::string_view, ConstrutorDeEixo>, 8> AXIS_BUILDERS;

inline constexpr std::array<double, 4> MULT{0.6, 0.8, 1.25, 1.6};
inline constexpr std::array<double, 5> TRAIL_VALUES{0.0, 0.8, 1.5, 2.5, 4.0};
inline constexpr std::array<double, 5> BE_VALUES{-1.0, 0.0, 0.3, 0.8, 1.5};

// The stop band of a builder's sl_range: (lower, upper), each converted from a number or a numeric
// text, a bound that is not positive read as no bound (NaN); empty when the value is missing, not a
// pair of such values or has no positive bound. Never throws.
std::vector<double> faixa_do_stop(const py::Json& sl_range);
// Whether `valor` lies inside the band (empty: every value), both ends widened by 1e-09.
bool _dentro_da_faixa(double valor, const std::vector<double>& faixa);

// (axis, label, genome) of the chosen axes (every axis when `axes` is empty), in the order of AXES
// and then each builder's order; without the seed, without a genome met before (whole-genome
// equality, numbers by value), and without stop neighbours outside `stop_faixa`.
struct VizinhoDoEixo {
  std::string eixo;
  std::string rotulo;
  genome::GenomePtr genoma;
};
std::vector<VizinhoDoEixo> neighbours_of(const genome::GenomePtr& seed, const std::vector<std::string>& axes = {},
                                         int steps = 2, const std::vector<double>& stop_faixa = {});
// Axis -> its "eixo.desc." text, in the order of AXES, for the axes whose builder yields a pair.
py::Json describe_axes(const genome::GenomePtr& seed);

// Indicator-parameter axis helpers: the whole-number parameters of a tree in walk order, and the
// tree with the one at `target_idx` set (the tree itself when that position does not exist).
std::vector<std::pair<std::string, int64_t>> _walk_indicator_int_params(const genome::NodePtr& node);
genome::NodePtr _rebuild_indicator_param(const genome::NodePtr& node, int64_t target_idx, int64_t new_value,
                                         int64_t& counter);

// Level axis helpers. The catalogue's level scale: (block, output) -> the largest |level| of each
// output of scale "level", read from the default block catalogue once per process (a failed read is
// retried on the next call; reading errors reach the caller). The step of a level: a tenth of it
// (at least 0.1 when the output has a reference level), a tenth of the reference for a level of 0,
// none for a level of 0 without one. A level as label text: the fewest decimals from 2 to 8 that
// keep it within a millionth of itself, dot separated.
const std::map<std::pair<std::string, std::string>, double>& _escala_do_catalogo();
std::optional<double> _passo_do_nivel(const std::string& nome, const std::string& saida, double val);
std::string _num_do_rotulo(double v);

}  // namespace quarnet::factory::studio
