#pragma once
// The strategy sampler: draws random candidate strategies from the block catalogue under a
// factory's generation constraints. Every random value comes from one numpy-compatible generator,
// in a fixed order (discarded draws included), so a seed always yields the same strategies.
//
// Helper names follow the miner's vocabulary without Python's leading underscore
// (`_one_condition` is `one_condition`, and so on).
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/py/random.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::generate {

using catalog::Catalog;
using catalog::IndicatorSpec;
using catalog::OutputSpec;
using catalog::ParamRange;
using genome::Number;

// Module constants.
const genome::IndicatorPtr& price();
const genome::IndicatorPtr& mare_keltner();
const genome::ComparePtr& mare_cond();
inline constexpr std::pair<double, double> ESCADA_ESPACO_PADRAO{0.46, 2.35};
inline constexpr std::pair<double, double> ESCADA_LEQUE_PADRAO{2.5, 8.0};
inline constexpr double ESCADA_PISO_ESPACO = 0.25;
// Minutes of a timeframe code (M1 .. W1); 0 for any other code (MN1 included).
int tf_minutes(std::string_view code);

// The timeframes of `candidates` longer than `base_tf` (all of them when the base is unknown).
std::vector<std::string> higher_tfs(const std::string& base_tf, const std::vector<std::string>& candidates);
// A block with the parameter ranges narrowed by the overrides (a JSON list of [lo, hi] pairs by
// parameter position); other ranges, the kind and the step stay.
IndicatorSpec apply_block_params(const IndicatorSpec& spec, const py::Json& ov);
// The catalogue choices within [lo, hi], or a grid of 8 points when none is and both bounds are
// given. With one bound given and nothing inside, that bound alone (never a grid toward 1e18).
std::vector<Number> within(const std::vector<Number>& choices, std::optional<double> lo, std::optional<double> hi,
                           Number fallback);
// The names of every Indicator node of a tree, left to right, repeats kept.
std::vector<std::string> nomes_de_bloco(const genome::NodePtr& no);

class Sampler {
 public:
  // Raises i18n::ErroDeTela("erro.paleta_sem_gatilho", {blocos}) when the palette has no trigger
  // block; py::TypeError / py::ValueError for constraint values of the wrong shape.
  Sampler(const Catalog& catalog, uint64_t seed = 0, bool has_time = false,
          const std::optional<std::vector<std::string>>& only = std::nullopt,
          const py::Json& constraints = nullptr);
  // A seed of any size (a negative one: py::ValueError "expected non-negative integer").
  Sampler(const Catalog& catalog, const py::Seed& seed, bool has_time = false,
          const std::optional<std::vector<std::string>>& only = std::nullopt,
          const py::Json& constraints = nullptr);

  // One whole candidate strategy.
  genome::GenomePtr sample();

  // ---- Drawing steps (public for tests) --------------------------------------------------------
  template <class T>
  const T& choice(const std::vector<T>& seq) {
    return seq.at(static_cast<std::size_t>(rng.integers(0, static_cast<int64_t>(seq.size()))));
  }
  std::size_t weighted(const std::vector<double>& weights);
  Number param(const ParamRange& pr);
  genome::Numbers params(const IndicatorSpec& spec);
  std::string timeframe();
  genome::NodePtr time_condition();
  std::string lado(const IndicatorSpec& spec);
  genome::NodePtr condition(const IndicatorSpec& spec, const OutputSpec& out);
  genome::NodePtr one_condition(bool so_gatilho = false);
  bool tem_gatilho(const genome::NodePtr& cond) const;
  genome::NodePtr e_logico(const genome::Nodes& conds) const;
  genome::NodePtr combine(const genome::Nodes& conds);
  py::Json escada_fields(const genome::Nodes& niveis = {});
  genome::NodePtr regime_gate() const;
  std::vector<genome::NodePtr> niveis_da_regra(const genome::NodePtr& no) const;
  // (entry, anchor, range or nullptr, order)
  std::tuple<genome::NodePtr, genome::NodePtr, genome::NodePtr, std::string> sample_pending_parts(
      const genome::NodePtr& entry, const std::string& direction, const std::string& order);

  // ---- State ---------------------------------------------------------------------------------------
  const Catalog& cat;
  std::map<std::pair<std::string, std::string>, std::string> escala;
  py::Generator rng;
  bool has_time = false;
  std::vector<IndicatorSpec> inds;
  std::vector<double> w;
  std::map<std::string, std::string> papel;
  std::vector<IndicatorSpec> gatilhos;
  std::vector<double> w_gat;

  std::vector<std::string> dirs;
  std::vector<Number> sl_choices, rr_choices, bars_choices;
  bool use_time_exit = true;
  int64_t k_lo = 1, k_hi = 1;
  std::string trail_mode = "off";
  double trail_lo = 1.0, trail_hi = 3.0;
  std::string be_mode = "off";
  double be_lo = 0.0, be_hi = 1.0;
  std::string be_gatilho = "atr";
  py::Json be_ativ_range = nullptr;
  bool be_degrau = false;
  std::string base_tf;
  bool mtf_on = false;
  std::vector<std::string> mtf_tfs;
  double mtf_prob = 0.0;
  std::vector<std::string> order_types;
  double edist_lo = 0.3, edist_hi = 1.5;
  int64_t eexp_lo = 3, eexp_hi = 12;
  py::Json regime = nullptr;
  bool mare = false;
  bool escada = false;
  std::string escada_saida = "saldo";
  int64_t deg_lo = 3, deg_hi = 10;
  double leq_lo = ESCADA_LEQUE_PADRAO.first, leq_hi = ESCADA_LEQUE_PADRAO.second;
  double esp_lo = ESCADA_PISO_ESPACO, esp_hi = std::numeric_limits<double>::infinity();
  double alvo_lo = 0.5, alvo_hi = 2.5;
  double trail_lo_e = 0.2, trail_hi_e = 0.6;
  int64_t jan_lo = 3, jan_hi = 12;

 private:
  bool use(const std::string& mode);
};

}  // namespace quarnet::factory::generate
