#pragma once
// The strategy sampler: draws random candidate strategies from the block catalogue under a
// factory's generation constraints. Every random value comes from one numpy-compatible generator,
// in a fixed order (discarded draws included), so a seed always yields the same strategies.
//
// Helper names follow the miner's vocabulary without Python's leading underscore
// (`_one_condition` is `one_condition`, and so on).
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/py/random.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/genome/order_kind.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::generate {

using catalog::Catalog;
using catalog::IndicatorSpec;
using catalog::OutputSpec;
using catalog::ParamRange;
using genome::Number;

// Module constants, built at first use.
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

// Whether an optional exit (trailing stop, break-even) is drawn: never, always, or on a coin toss per
// strategy. Constraint texts other than "always" and "maybe" mean never.
enum class Use : uint8_t { Off, Always, Maybe };
Use parse_use(std::string_view text);
std::string_view to_text(Use use);  // "off", "always", "maybe"

// How a block output is compared: with price, with itself under other parameters, with itself
// shifted, as a truth value, or with the catalogue's levels (any other scale text).
enum class Scale : uint8_t { Price, Self, Slope, Bool, Level };
Scale parse_scale(std::string_view text);

// How a ladder closes its basket; any other text draws no exit value.
enum class EscadaSaida : uint8_t { Saldo, Rastro, Estrutura, Other };
EscadaSaida parse_escada_saida(std::string_view text);

// The generation constraints and the palette, read once when a sampler is built. Texts that select
// a draw are parsed here; texts copied into strategies (directions, break-even trigger, ladder exit)
// stay texts.
struct SamplerSettings {
  std::map<std::pair<std::string, std::string>, Scale> escala;  // (block, output) -> scale
  std::vector<IndicatorSpec> inds;
  std::vector<double> w;
  std::map<std::string, std::string> papel;
  std::vector<IndicatorSpec> gatilhos;
  std::vector<double> w_gat;

  std::vector<std::string> dirs;
  std::vector<Number> sl_choices, rr_choices, bars_choices;
  bool use_time_exit = true;
  int64_t k_lo = 1, k_hi = 1;
  Use trail_mode = Use::Off;
  double trail_lo = 1.0, trail_hi = 3.0;
  Use be_mode = Use::Off;
  double be_lo = 0.0, be_hi = 1.0;
  std::string be_gatilho = "atr";
  bool has_be_ativ = false;                     // a break-even activation range was given
  std::pair<double, double> be_ativ_range{};    // its bounds, when they could be read
  bool be_degrau = false;
  std::string base_tf;
  bool mtf_on = false;
  std::vector<std::string> mtf_tfs;
  double mtf_prob = 0.0;
  std::vector<genome::OrderKind> order_types;
  double edist_lo = 0.3, edist_hi = 1.5;
  int64_t eexp_lo = 3, eexp_hi = 12;
  genome::NodePtr regime_gate;                  // the regime filter; nullptr when off
  bool mare = false;
  bool escada = false;
  std::string escada_saida = "saldo";
  EscadaSaida escada_saida_kind = EscadaSaida::Saldo;
  int64_t deg_lo = 3, deg_hi = 10;
  double leq_lo = ESCADA_LEQUE_PADRAO.first, leq_hi = ESCADA_LEQUE_PADRAO.second;
  double esp_lo = ESCADA_PISO_ESPACO, esp_hi = std::numeric_limits<double>::infinity();
  double alvo_lo = 0.5, alvo_hi = 2.5;
  double trail_lo_e = 0.2, trail_hi_e = 0.6;
  int64_t jan_lo = 3, jan_hi = 12;
};

// The ladder fields of one strategy (all absent when the ladder is off).
struct EscadaDraw {
  bool on = false;
  int64_t degraus = 0;
  double espaco = 0.0;
  bool dois_lados = false;
  std::string_view ancora_stop;  // "ultimo" or "primeiro"
  std::string saida;
  std::string_view ancora;       // "nivel" or "abertura"
  std::optional<double> alvo, trail;
  std::optional<int64_t> janela;

  // The stored form: the genome keys ("escada_degraus"...) that were drawn; {} when off.
  py::Json to_json() const;
};
constexpr auto json_members(const EscadaDraw*) {
  constexpr auto on = [](const EscadaDraw& e) { return e.on; };
  return std::tuple{
      py::member_when("escada_degraus", &EscadaDraw::degraus, on),
      py::member_when("escada_espaco", &EscadaDraw::espaco, on),
      py::member_when("escada_dois_lados", &EscadaDraw::dois_lados, on),
      py::member_when("escada_ancora_stop", &EscadaDraw::ancora_stop, on),
      py::member_when("escada_saida", &EscadaDraw::saida, on),
      py::member_when("escada_ancora", &EscadaDraw::ancora, on),
      py::member_when("escada_alvo", &EscadaDraw::alvo, [](const EscadaDraw& e) { return e.on && e.alvo; }),
      py::member_when("escada_trail", &EscadaDraw::trail,
                      [](const EscadaDraw& e) { return e.on && e.trail; }),
      py::member_when("escada_janela", &EscadaDraw::janela,
                      [](const EscadaDraw& e) { return e.on && e.janela; })};
}

class Sampler {
 public:
  // Raises i18n::ErroDeTela("erro.paleta_sem_gatilho", {blocos}) when the palette has no trigger
  // block; py::TypeError / py::ValueError for constraint values of the wrong shape. A malformed
  // regime or break-even activation range fails at the first draw that needs it.
  Sampler(const Catalog& catalog, uint64_t seed = 0, bool has_time = false,
          const std::optional<std::vector<std::string>>& only = std::nullopt,
          const py::Json& constraints = nullptr);
  // A seed of any size (a negative one: py::ValueError "expected non-negative integer").
  Sampler(const Catalog& catalog, const py::Seed& seed, bool has_time = false,
          const std::optional<std::vector<std::string>>& only = std::nullopt,
          const py::Json& constraints = nullptr);

  // One whole candidate strategy.
  genome::GenomePtr sample();

  // ---- Drawing steps, each drawing what it draws inside sample() ------------------------------
  template <class T>
  const T& choice(const std::vector<T>& seq) {
    return seq.at(static_cast<std::size_t>(rng_.integers(0, static_cast<int64_t>(seq.size()))));
  }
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
  EscadaDraw escada_fields(const genome::Nodes& niveis = {});
  genome::NodePtr regime_gate() const;
  std::vector<genome::NodePtr> niveis_da_regra(const genome::NodePtr& no) const;
  // (entry, anchor, range or nullptr, order)
  std::tuple<genome::NodePtr, genome::NodePtr, genome::NodePtr, std::string> sample_pending_parts(
      const genome::NodePtr& entry, const std::string& direction, const std::string& order);

  // ---- Test-only access ------------------------------------------------------------------------
  SamplerSettings& test_settings() { return s_; }
  const SamplerSettings& test_settings() const { return s_; }
  py::Generator& test_rng() { return rng_; }

 private:
  // What a drawing step needs of a palette block beyond its spec, worked out once.
  struct BlockInfo {
    std::vector<Scale> scales;  // by output position
    bool lado_estrutura = false;
  };

  // The constructor's steps, each reading its part of the palette and the constraints into s_.
  void ler_paleta(const std::optional<std::vector<std::string>>& only, const py::Json& constraints);
  void ler_regras(const py::Json& c);
  void ler_protecoes(const py::Json& c);
  void ler_ordens(const py::Json& c);
  void ler_escada(const py::Json& c);

  bool use(Use mode);
  // The source of a market-structure block: "low" or "close" on a coin toss; "close" for others.
  std::string lado(bool lado_estrutura);
  genome::NodePtr condition(const IndicatorSpec& spec, const OutputSpec& out, Scale scale, bool lado_estrutura);
  std::tuple<genome::NodePtr, genome::NodePtr, genome::NodePtr> pending_parts(const genome::NodePtr& entry,
                                                                              bool compra, genome::OrderKind order);

  const Catalog& cat_;
  py::Generator rng_;
  bool has_time_ = false;
  SamplerSettings s_;
  std::vector<double> p_all_, p_gat_;  // palette weights as probabilities (inds, gatilhos)
  std::vector<BlockInfo> info_all_, info_gat_;
  std::exception_ptr regime_error_, be_ativ_error_;
};

}  // namespace quarnet::factory::generate
