// The sampler's setup: the generation constraints and the palette read once into its settings,
// with the block parameter overrides and the mode texts they hold.
#include "quarnet/factory/generate/sampler.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "quarnet/factory/generate/antagonism.hpp"
#include "quarnet/factory/generate/levels.hpp"
#include "quarnet/factory/genome/blocks.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::generate {
namespace {

using namespace genome;
using py::Json;

// ---- Reading constraint values as Python would ------------------------------------------------
bool empty_value(const Json* v) { return v == nullptr || !py::truthy(*v); }

const Json* get(const Json& m, const char* key) {
  if (!m.is_object()) return nullptr;
  auto it = m.find(key);
  return it == m.end() ? nullptr : &*it;
}

double to_float(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return py::float_of(v.get<std::string>());
  throw py::TypeError("float() argument must be a string or a real number, not '" +
                      std::string(v.type_name()) + "'");
}

int64_t to_int(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) return py::int_of(v.get<double>());
  if (v.is_string()) return py::int_of(v.get<std::string>());
  throw py::TypeError("int() argument must be a string or a real number, not '" + std::string(v.type_name()) +
                      "'");
}

std::string to_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_null()) return "None";
  return py::dumps(v);
}

// A pair: `loose` pairs read the first two items of a longer sequence, the others need exactly two.
std::pair<Json, Json> pair_of(const Json& v, const char* key, bool loose) {
  if (!v.is_array() || v.size() < 2 || (!loose && v.size() != 2)) {
    throw py::ValueError(std::string("constraint ") + key + " must hold two values");
  }
  return {v[0], v[1]};
}

std::pair<double, double> real_pair(const Json& constraints, const char* key, std::pair<double, double> def) {
  const Json* v = get(constraints, key);
  if (empty_value(v)) return def;
  auto [a, b] = pair_of(*v, key, false);
  return {to_float(a), to_float(b)};
}

// Whole-number ranges that feed an integer draw are put in order, so that a range given upside
// down draws from the same values instead of failing the whole mining call.
std::pair<int64_t, int64_t> ordered(std::pair<int64_t, int64_t> p) {
  if (p.second < p.first) std::swap(p.first, p.second);
  return p;
}

// The names of `order` that `v` holds, in that order. Membership is Python's `in`: an item of a
// list, a key of a mapping, a part of a text (a lone "both" is the direction both).
std::vector<std::string> fixed_order(const Json* v, const std::vector<std::string>& order,
                                     const std::vector<std::string>& fallback) {
  if (empty_value(v)) return fallback;
  if (!v->is_array() && !v->is_object() && !v->is_string()) {
    throw py::TypeError("argument of type '" + std::string(v->type_name()) + "' is not iterable");
  }
  std::vector<std::string> out;
  for (const auto& name : order) {
    bool present = false;
    if (v->is_array()) {
      for (const auto& x : *v) present = present || (x.is_string() && x.get<std::string>() == name);
    } else if (v->is_object()) {
      present = v->contains(name);
    } else {
      present = v->get<std::string>().find(name) != std::string::npos;
    }
    if (present) out.push_back(name);
  }
  return out.empty() ? fallback : out;
}

}  // namespace

IndicatorSpec apply_block_params(const IndicatorSpec& spec, const Json& ov) {
  if (!py::truthy(ov) || spec.params.empty()) return spec;
  // Overrides are read by position: a text yields one-character items that never form a pair, a
  // number, a truth value or a mapping cannot be read so at all.
  if (ov.is_string()) return spec;
  if (!ov.is_array()) {
    throw py::TypeError("block_params of " + spec.name + " must be a list of [lo, hi] pairs, not '" +
                        std::string(ov.type_name()) + "'");
  }
  IndicatorSpec out = spec;
  for (std::size_t i = 0; i < spec.params.size(); ++i) {
    if (ov.size() <= i) continue;
    const Json& r = ov[i];
    if (!r.is_array() || r.size() != 2 || r[0].is_null() || r[1].is_null()) continue;
    const double lo = to_float(r[0]);
    const double hi = to_float(r[1]);
    if (hi > lo) out.params[i] = ParamRange{lo, hi, spec.params[i].kind, spec.params[i].step};
  }
  return out;
}

// ---- Modes --------------------------------------------------------------------------------------
namespace {
constexpr std::array<std::string_view, 3> kUseTexts{"off", "always", "maybe"};
constexpr std::array<std::string_view, 4> kScaleTexts{"price", "self", "slope", "bool"};
constexpr std::array<std::string_view, 3> kEscadaSaidaTexts{"saldo", "rastro", "estrutura"};
}  // namespace

Use parse_use(std::string_view text) { return py::parse_enum(kUseTexts, text, Use::Off); }
std::string_view to_text(Use use) { return py::enum_text(kUseTexts, use); }
Scale parse_scale(std::string_view text) { return py::parse_enum(kScaleTexts, text, Scale::Level); }
EscadaSaida parse_escada_saida(std::string_view text) {
  return py::parse_enum(kEscadaSaidaTexts, text, EscadaSaida::Other);
}

// ---- Construction --------------------------------------------------------------------------------
namespace {

// Palette weights as the probabilities numpy's choice is given: each weight over their sum.
std::vector<double> probabilities(const std::vector<double>& weights) {
  const double total = py::np_sum(weights);
  std::vector<double> p(weights.size());
  for (std::size_t i = 0; i < weights.size(); ++i) p[i] = weights[i] / total;
  return p;
}

// The regime filter the "regime" constraint asks for, or nullptr.
NodePtr regime_node(const Json& regime) {
  if (!py::truthy(regime)) return nullptr;
  if (!regime.is_object()) {
    throw py::TypeError("regime settings must be a mapping, not '" + std::string(regime.type_name()) + "'");
  }
  const Json& r = regime;
  const auto flag = [&](const char* k) { return r.contains(k) && py::truthy(r[k]); };
  const auto num_or = [&](const char* k, const Json& fb) { return r.contains(k) ? r[k] : fb; };
  const auto tf_of = [&](const Json& v) {
    return (v.is_null() || !py::truthy(v)) ? std::string() : to_text(v);
  };
  Nodes cmps;
  const auto gate = [&](const char* block, int64_t p, const std::string& tf, const char* op, double level) {
    cmps.push_back(make_compare(make_indicator(block, {p}, "close", 0, "value", tf), op, make_num(level)));
  };
  if (flag("vol")) {
    gate("VOLHOUR", to_int(num_or("vol_window", 120)), "", "GT", to_float(num_or("vol_level", 1.5)));
  }
  if (flag("calm")) {
    gate("VOLHOUR", to_int(num_or("calm_window", num_or("vol_window", 120))), "", "LT",
         to_float(num_or("calm_level", 1.0)));
  }
  if (flag("trend")) {
    gate("ADX", to_int(num_or("trend_period", 14)), tf_of(num_or("trend_tf", "")), "GT",
         to_float(num_or("trend_level", 20.0)));
  }
  if (flag("quiet") || flag("range")) {
    gate("ADX", to_int(num_or("quiet_period", num_or("trend_period", 14))),
         tf_of(num_or("quiet_tf", num_or("trend_tf", ""))), "LT",
         to_float(num_or("quiet_level", num_or("range_level", 18.0))));
  }
  if (cmps.empty()) return nullptr;
  if (cmps.size() == 1) return make_context(cmps.front());
  return make_context(make_logic("AND", std::move(cmps)));
}

}  // namespace

Sampler::Sampler(const Catalog& catalog, uint64_t seed, bool has_time,
                 const std::optional<std::vector<std::string>>& only, const Json& constraints)
    : Sampler(catalog, py::Seed::of_unsigned(seed), has_time, only, constraints) {}

Sampler::Sampler(const Catalog& catalog, const py::Seed& seed, bool has_time,
                 const std::optional<std::vector<std::string>>& only, const Json& constraints)
    : cat_(catalog), rng_(seed), has_time_(has_time) {
  // Read in this order: of two malformed values, the first read is the one reported.
  ler_paleta(only, constraints);
  ler_regras(constraints);
  ler_protecoes(constraints);
  ler_ordens(constraints);
  ler_escada(constraints);
}

// The enabled blocks (only those named in `only` when any of them is enabled), their parameter
// overrides, weights and roles, the trigger blocks among them, and what the draws need of each.
void Sampler::ler_paleta(const std::optional<std::vector<std::string>>& only, const Json& constraints) {
  const Catalog& cat = cat_;
  SamplerSettings& st = s_;
  auto& escala = st.escala;
  auto& inds = st.inds;
  auto& w = st.w;
  auto& papel = st.papel;
  auto& gatilhos = st.gatilhos;
  auto& w_gat = st.w_gat;
  for (const auto& spec : cat.enabled_indicators()) {
    for (const auto& out : spec.outputs) escala[{spec.name, out.name}] = parse_scale(out.scale);
  }
  std::vector<IndicatorSpec> palette = cat.enabled_indicators();
  if (only && !only->empty()) {
    std::vector<IndicatorSpec> picked;
    for (const auto& spec : palette) {
      if (std::find(only->begin(), only->end(), spec.name) != only->end()) picked.push_back(spec);
    }
    if (!picked.empty()) palette = std::move(picked);
  }
  if (const Json* bp = get(constraints, "block_params"); !empty_value(bp)) {
    if (!bp->is_object()) {
      throw py::TypeError("block_params must map block names to overrides, not '" +
                          std::string(bp->type_name()) + "'");
    }
    for (auto& spec : palette) {
      auto it = bp->find(spec.name);
      spec = apply_block_params(spec, it == bp->end() ? Json(nullptr) : *it);
    }
  }
  inds = std::move(palette);
  for (const auto& spec : inds) {
    w.push_back(static_cast<double>(spec.weight));
    papel[spec.name] = spec.papel;
  }
  for (const auto& spec : inds) {
    if (spec.papel != "filtro") {
      gatilhos.push_back(spec);
      w_gat.push_back(static_cast<double>(spec.weight));
    }
  }
  if (gatilhos.empty()) {
    std::string blocos;
    for (const auto& spec : inds) blocos += (blocos.empty() ? "" : ", ") + spec.name;
    throw i18n::ErroDeTela("erro.paleta_sem_gatilho", Json{{"blocos", blocos}});
  }
  p_all_ = probabilities(w);
  p_gat_ = probabilities(w_gat);
  const auto info_of = [](const IndicatorSpec& spec) {
    BlockInfo info;
    for (const auto& out : spec.outputs) info.scales.push_back(parse_scale(out.scale));
    info.lado_estrutura = genome::names_a_side(spec.name);
    return info;
  };
  for (const auto& spec : inds) info_all_.push_back(info_of(spec));
  for (const auto& spec : gatilhos) info_gat_.push_back(info_of(spec));
}

// Directions, the stop, target and holding choices within their ranges, the time exit and the
// number of conditions.
void Sampler::ler_regras(const Json& c) {
  const Catalog& cat = cat_;
  SamplerSettings& st = s_;
  st.dirs = fixed_order(get(c, "directions"), {"long", "short", "both"}, {"long", "short"});

  const Number sl_fb = cat.sl_atr_choices.at(0);
  const Number rr_fb = cat.rr_choices.at(0);
  const Number bars_fb = cat.max_bars_choices.at(0);
  const auto range_choices = [&](const char* key, const std::vector<Number>& ch, Number fb) {
    const Json* v = get(c, key);
    if (empty_value(v)) return within(ch, std::nullopt, std::nullopt, fb);
    auto [a, b] = pair_of(*v, key, true);
    return within(ch, a.is_null() ? std::nullopt : std::optional<double>(to_float(a)),
                  b.is_null() ? std::nullopt : std::optional<double>(to_float(b)), fb);
  };
  st.sl_choices = range_choices("sl_range", cat.sl_atr_choices, sl_fb);
  st.rr_choices = range_choices("rr_range", cat.rr_choices, rr_fb);
  st.bars_choices = range_choices("bars_range", cat.max_bars_choices, bars_fb);

  if (const Json* v = get(c, "use_time_exit")) st.use_time_exit = py::truthy(*v);

  const int64_t maxc = cat.max_conditions;
  int64_t lo = 1, hi = maxc;
  if (const Json* v = get(c, "condicoes_range"); !empty_value(v)) {
    auto [a, b] = pair_of(*v, "condicoes_range", false);
    lo = to_int(a);
    hi = to_int(b);
  }
  st.k_lo = std::min(std::max<int64_t>(lo, 1), maxc);
  st.k_hi = std::min(std::max(hi, st.k_lo), maxc);
}

// The trailing stop and the break-even: their modes, ranges, trigger and step.
void Sampler::ler_protecoes(const Json& c) {
  SamplerSettings& st = s_;
  // The mode its text names, else "always" where the on/off switch is set and "off" where it is not.
  const auto modo = [&c](const char* chave_do_modo, const char* chave_ligado) {
    if (const Json* v = get(c, chave_do_modo); !empty_value(v)) return parse_use(to_text(*v));
    const bool ligado = py::truthy(c.is_object() ? c.value(chave_ligado, Json(false)) : Json(false));
    return ligado ? Use::Always : Use::Off;
  };
  st.trail_mode = modo("trail_mode", "trail_on");
  std::tie(st.trail_lo, st.trail_hi) = real_pair(c, "trail_range", {1.0, 3.0});
  st.be_mode = modo("be_mode", "be_on");
  std::tie(st.be_lo, st.be_hi) = real_pair(c, "be_buf_range", {0.0, 1.0});
  if (const Json* v = get(c, "be_gatilho"); !empty_value(v)) {
    st.be_gatilho = (v->is_string() && *v == "r") ? "r" : "atr";
  }
  if (const Json* v = get(c, "be_ativ_range"); !empty_value(v)) {
    // Read now, failing at the first draw that needs it, as reading it there would.
    st.has_be_ativ = true;
    try {
      auto [a, b] = pair_of(*v, "be_ativ_range", false);
      const auto bounds = [](double lo, double hi) { return std::pair<double, double>{lo, hi}; };
      st.be_ativ_range = bounds(to_float(a), to_float(b));
    } catch (...) {
      be_ativ_error_ = std::current_exception();
    }
  }
  if (const Json* v = get(c, "be_degrau"); !empty_value(v)) st.be_degrau = st.be_gatilho == "r";
}

// The higher timeframes, the order types and their distance and expiry, and the regime filter.
void Sampler::ler_ordens(const Json& c) {
  const Catalog& cat = cat_;
  SamplerSettings& st = s_;
  if (const Json* v = get(c, "base_tf"); !empty_value(v)) st.base_tf = to_text(*v);
  if (const Json* v = get(c, "mtf_on"); !empty_value(v)) st.mtf_on = true;
  st.mtf_tfs = st.mtf_on ? higher_tfs(st.base_tf, cat.mtf_timeframes) : std::vector<std::string>{};
  st.mtf_prob = (st.mtf_on && !st.mtf_tfs.empty()) ? cat.mtf_prob : 0.0;
  for (const auto& order : fixed_order(get(c, "order_types"), {"market", "stop", "limit"}, {"market"})) {
    st.order_types.push_back(genome::parse_order_kind(order));
  }
  std::tie(st.edist_lo, st.edist_hi) = real_pair(c, "entry_dist_range", {0.3, 1.5});
  if (const Json* v = get(c, "entry_expiry_range"); !empty_value(v)) {
    auto [a, b] = pair_of(*v, "entry_expiry_range", false);
    std::tie(st.eexp_lo, st.eexp_hi) = ordered({to_int(a), to_int(b)});
  }
  if (const Json* v = get(c, "regime"); !empty_value(v)) {
    try {
      st.regime_gate = regime_node(*v);
    } catch (...) {
      regime_error_ = std::current_exception();
    }
  }
}

// The tide filter and the ladder: its exit, steps, fan, spacing, target, trail and window.
void Sampler::ler_escada(const Json& c) {
  SamplerSettings& st = s_;
  if (const Json* v = get(c, "mare"); !empty_value(v)) st.mare = true;
  if (const Json* v = get(c, "escada"); !empty_value(v)) st.escada = true;
  if (const Json* v = get(c, "escada_saida"); !empty_value(v)) st.escada_saida = to_text(*v);
  st.escada_saida_kind = parse_escada_saida(st.escada_saida);
  if (const Json* v = get(c, "escada_degraus_range"); !empty_value(v)) {
    auto [a, b] = pair_of(*v, "escada_degraus_range", true);
    st.deg_lo = std::max<int64_t>(to_int(a), 2);
    st.deg_hi = std::max(std::min<int64_t>(to_int(b), 20), st.deg_lo);
  } else {
    st.deg_lo = 3;
    st.deg_hi = 10;
  }
  std::tie(st.leq_lo, st.leq_hi) = real_pair(c, "escada_leque_range", ESCADA_LEQUE_PADRAO);
  if (const Json* v = get(c, "escada_espaco_range"); v != nullptr && !v->is_null()) {
    auto [a, b] = pair_of(*v, "escada_espaco_range", true);
    st.esp_lo = std::max(ESCADA_PISO_ESPACO, to_float(a));
    st.esp_hi = std::max(st.esp_lo, to_float(b));
  }
  std::tie(st.alvo_lo, st.alvo_hi) = real_pair(c, "escada_alvo_range", {0.5, 2.5});
  std::tie(st.trail_lo_e, st.trail_hi_e) = real_pair(c, "escada_trail_range", {0.2, 0.6});
  if (const Json* v = get(c, "escada_janela_range"); !empty_value(v)) {
    auto [a, b] = pair_of(*v, "escada_janela_range", true);
    std::tie(st.jan_lo, st.jan_hi) =
        ordered({std::max<int64_t>(to_int(a), 1), std::max<int64_t>(to_int(b), 1)});
  }
}

}  // namespace quarnet::factory::generate
