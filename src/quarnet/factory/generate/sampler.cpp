#include "quarnet/factory/generate/sampler.hpp"

#include <algorithm>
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
  throw py::TypeError("float() argument must be a string or a real number, not '" + std::string(v.type_name()) + "'");
}

int64_t to_int(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) return py::int_of(v.get<double>());
  if (v.is_string()) return py::int_of(v.get<std::string>());
  throw py::TypeError("int() argument must be a string or a real number, not '" + std::string(v.type_name()) + "'");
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

NodePtr with_params(const Indicator& ind, Numbers params) {
  return with(ind, [&](Indicator& n) { n.params = std::move(params); });
}

// Indicator nodes of a tree, depth first (left before right, operands and members in order).
void indicators_of(const NodePtr& no, std::vector<NodePtr>& out) {
  if (!no) return;
  switch (no->kind) {
    case Kind::Indicator: out.push_back(no); break;
    case Kind::Compare: {
      const auto* c = no->as<Compare>();
      indicators_of(c->left, out);
      indicators_of(c->right, out);
      break;
    }
    case Kind::Logic:
      for (const auto& op : no->as<Logic>()->operands) indicators_of(op, out);
      break;
    case Kind::Fuzzy:
      for (const auto& m : no->as<Fuzzy>()->members) indicators_of(m, out);
      break;
    case Kind::ValueFunc:
      for (const auto& op : no->as<ValueFunc>()->operands) indicators_of(op, out);
      break;
    case Kind::Context: indicators_of(no->as<Context>()->cond, out); break;
    default: break;
  }
}

void names_of(const NodePtr& no, std::vector<std::string>& out) {
  if (!no) return;
  if (const auto* ind = no->as<Indicator>()) {
    out.push_back(ind->name);
  } else if (const auto* c = no->as<Compare>()) {
    names_of(c->left, out);
    names_of(c->right, out);
  } else if (const auto* lg = no->as<Logic>()) {
    for (const auto& op : lg->operands) names_of(op, out);
  } else if (const auto* vf = no->as<ValueFunc>()) {
    for (const auto& op : vf->operands) names_of(op, out);
  } else if (const auto* fz = no->as<Fuzzy>()) {
    for (const auto& m : fz->members) names_of(m, out);
  }
}

bool is_lado_estrutura(std::string_view name) { return genome::names_a_side(name); }

}  // namespace

// ---- Module constants -------------------------------------------------------------------------
const IndicatorPtr& price() {
  static const IndicatorPtr p = make_indicator("PRICE", {}, "close");
  return p;
}
const IndicatorPtr& mare_keltner() {
  static const IndicatorPtr k = make_indicator("KELTNER", {20, 2.0, 10}, "close", 0, "middle");
  return k;
}
const ComparePtr& mare_cond() {
  static const ComparePtr c = make_compare(price(), "GT", mare_keltner());
  return c;
}

int tf_minutes(std::string_view code) {
  static const std::pair<const char*, int> kTf[] = {{"M1", 1},   {"M5", 5},    {"M15", 15},   {"M30", 30},
                                                    {"H1", 60},  {"H4", 240},  {"D1", 1440}, {"W1", 10080}};
  for (const auto& [name, minutes] : kTf) {
    if (code == name) return minutes;
  }
  return 0;
}

std::vector<std::string> higher_tfs(const std::string& base_tf, const std::vector<std::string>& candidates) {
  const int b = tf_minutes(py::upper(base_tf));
  if (b == 0) return candidates;
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    if (tf_minutes(py::upper(c)) > b) out.push_back(c);
  }
  return out;
}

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

std::vector<Number> within(const std::vector<Number>& choices, std::optional<double> lo, std::optional<double> hi,
                           Number fallback) {
  if (!lo && !hi) return choices;
  const double l = lo.value_or(-1e18);
  const double h = hi.value_or(1e18);
  std::vector<Number> out;
  for (const auto& c : choices) {
    if (l <= c.as_double() && c.as_double() <= h) out.push_back(c);
  }
  if (!out.empty()) return out;
  if (!lo || !hi) {
    // One bound given and no catalogue value inside it: that bound alone.
    return {Number(py::round(lo ? *lo : *hi, 3))};
  }
  if (h > l) {
    for (int k = 0; k < 8; ++k) out.emplace_back(py::round(l + ((h - l) * k) / 7, 3));
    return out;
  }
  if (l == -1e18 || l == 1e18) return {fallback};
  return {Number(py::round(l, 3))};
}

std::vector<std::string> nomes_de_bloco(const NodePtr& no) {
  std::vector<std::string> out;
  names_of(no, out);
  return out;
}

// ---- Modes --------------------------------------------------------------------------------------
namespace {
constexpr std::string_view kUseTexts[] = {"off", "always", "maybe"};
constexpr std::string_view kScaleTexts[] = {"price", "self", "slope", "bool"};
constexpr std::string_view kEscadaSaidaTexts[] = {"saldo", "rastro", "estrutura"};

template <class E, std::size_t N>
E parse_mode(std::string_view text, const std::string_view (&texts)[N], E other) {
  for (std::size_t i = 0; i < N; ++i) {
    if (text == texts[i]) return static_cast<E>(i);
  }
  return other;
}
}  // namespace

Use parse_use(std::string_view text) { return parse_mode(text, kUseTexts, Use::Off); }
std::string_view to_text(Use use) { return kUseTexts[static_cast<std::size_t>(use)]; }
Scale parse_scale(std::string_view text) { return parse_mode(text, kScaleTexts, Scale::Level); }
EscadaSaida parse_escada_saida(std::string_view text) {
  return parse_mode(text, kEscadaSaidaTexts, EscadaSaida::Other);
}

Json EscadaDraw::to_json() const { return py::record_json(*this); }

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
  const auto tf_of = [&](const Json& v) { return (v.is_null() || !py::truthy(v)) ? std::string() : to_text(v); };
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
      throw py::TypeError("block_params must map block names to overrides, not '" + std::string(bp->type_name()) + "'");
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
    info.lado_estrutura = is_lado_estrutura(spec.name);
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
  if (const Json* v = get(c, "trail_mode"); !empty_value(v)) {
    st.trail_mode = parse_use(to_text(*v));
  } else {
    st.trail_mode = py::truthy(c.is_object() ? c.value("trail_on", Json(false)) : Json(false)) ? Use::Always : Use::Off;
  }
  std::tie(st.trail_lo, st.trail_hi) = real_pair(c, "trail_range", {1.0, 3.0});
  if (const Json* v = get(c, "be_mode"); !empty_value(v)) {
    st.be_mode = parse_use(to_text(*v));
  } else {
    st.be_mode = py::truthy(c.is_object() ? c.value("be_on", Json(false)) : Json(false)) ? Use::Always : Use::Off;
  }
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

// ---- Draws -----------------------------------------------------------------------------------------
Number Sampler::param(const ParamRange& pr) {
  const double lo = pr.lo.as_double();
  const double hi = pr.hi.as_double();
  const double step = pr.grid_step().as_double();
  const int64_t n_steps = std::max<int64_t>(py::round0((hi - lo) / step), 1);
  const int64_t k = rng_.integers(0, n_steps + 1);
  const double val = std::min(hi, lo + static_cast<double>(k) * step);
  if (pr.kind == "float") return Number(py::round(val, 3));
  return Number(std::max<int64_t>(1, py::round0(val)));
}

Numbers Sampler::params(const IndicatorSpec& spec) {
  Numbers out;
  out.reserve(spec.params.size());
  for (const auto& pr : spec.params) out.push_back(param(pr));
  return out;
}

std::string Sampler::timeframe() {
  if (!has_time_ || s_.mtf_tfs.empty()) return "";
  if (rng_.random() < s_.mtf_prob) return choice(s_.mtf_tfs);
  return "";
}

NodePtr Sampler::time_condition() {
  const std::string field = choice(cat_.time_fields);
  const auto& levels = field == "hour" ? cat_.hour_levels : cat_.dow_levels;
  static const std::vector<std::string> kOps = {"GT", "LT"};
  const std::string op = choice(kOps);
  const double level = choice(levels).as_double();
  return make_compare(make_time(field), op, make_num(level));
}

std::string Sampler::lado(const IndicatorSpec& spec) { return lado(is_lado_estrutura(spec.name)); }

std::string Sampler::lado(bool lado_estrutura) {
  if (!lado_estrutura) return "close";
  return rng_.random() < 0.5 ? "low" : "close";
}

NodePtr Sampler::condition(const IndicatorSpec& spec, const OutputSpec& out) {
  return condition(spec, out, parse_scale(out.scale), is_lado_estrutura(spec.name));
}

NodePtr Sampler::condition(const IndicatorSpec& spec, const OutputSpec& out, Scale scale, bool lado_estrutura) {
  const std::string op = choice(cat_.compare_ops);
  Numbers ps = params(spec);
  const std::string tf = timeframe();
  const std::string src = lado(lado_estrutura);
  const auto node = make_indicator(spec.name, ps, src, 0, out.name, tf);
  switch (scale) {
    case Scale::Price:
      if (rng_.random() < 0.5) return make_compare(node, op, price());
      return make_compare(price(), op, node);
    case Scale::Self:
      if (spec.params.empty()) break;
      {
        Numbers second = params(spec);
        if (second == ps) return make_compare(node, op, make_num(0.0));
        return make_compare(node, op, with_params(*node, std::move(second)));
      }
    case Scale::Slope: {
      const int64_t k = choice(cat_.slope_shifts).as_int();
      return make_compare(node, op, with(*node, [k](Indicator& n) { n.shift = Number(k); }));
    }
    case Scale::Bool: return make_compare(node, "GT", make_num(0.5));
    case Scale::Level: break;
  }
  static const std::vector<Number> kZero = {Number(0.0)};
  const auto& levels = out.levels.empty() ? kZero : out.levels;
  return make_compare(node, op, make_num(choice(levels).as_double()));
}

NodePtr Sampler::one_condition(bool so_gatilho) {
  const std::size_t b = rng_.choice(so_gatilho ? p_gat_ : p_all_);
  const IndicatorSpec& spec = so_gatilho ? s_.gatilhos[b] : s_.inds[b];
  const BlockInfo& info = so_gatilho ? info_gat_[b] : info_all_[b];
  const auto o = static_cast<std::size_t>(rng_.integers(0, static_cast<int64_t>(spec.outputs.size())));  // choice()
  return condition(spec, spec.outputs.at(o), info.scales.at(o), info.lado_estrutura);
}

bool Sampler::tem_gatilho(const NodePtr& cond) const {
  for (const auto& name : nomes_de_bloco(cond)) {
    auto it = s_.papel.find(name);
    if (it != s_.papel.end() && it->second == "gatilho") return true;
  }
  return false;
}

NodePtr Sampler::e_logico(const Nodes& conds) const {
  Nodes kept = sem_antagonismo(conds);
  if (kept.size() == 1) return kept.front();
  return make_logic("AND", std::move(kept));
}

NodePtr Sampler::combine(const Nodes& conds) {
  if (conds.size() == 1) return conds.front();
  const double r = rng_.random();
  if (r < cat_.fuzzy_prob) {
    const Number min_true = Number(choice(cat_.fuzzy_min_true_choices).as_double());
    Nodes membros = min_true.as_double() >= 1.0 ? sem_antagonismo(conds) : conds;
    if (membros.size() == 1) return membros.front();
    Numbers weights(membros.size(), Number(1.0));
    return make_fuzzy(std::move(membros), std::move(weights), min_true);
  }
  if (r < cat_.fuzzy_prob + cat_.or_prob) {
    if (conds.size() >= 3 && rng_.random() < 0.5) {
      const auto cut = static_cast<std::size_t>(rng_.integers(1, static_cast<int64_t>(conds.size())));
      const Nodes first(conds.begin(), conds.begin() + static_cast<std::ptrdiff_t>(cut));
      const Nodes rest(conds.begin() + static_cast<std::ptrdiff_t>(cut), conds.end());
      NodePtr left = cut == 1 ? conds.front() : e_logico(first);
      NodePtr right = rest.size() == 1 ? rest.front() : e_logico(rest);
      return make_logic("OR", {std::move(left), std::move(right)});
    }
    return make_logic("OR", conds);
  }
  return e_logico(conds);
}

bool Sampler::use(Use mode) {
  switch (mode) {
    case Use::Always: return true;
    case Use::Maybe: return rng_.random() < 0.5;
    case Use::Off: break;
  }
  return false;
}

EscadaDraw Sampler::escada_fields(const Nodes& niveis) {
  EscadaDraw esc;
  const SamplerSettings& st = s_;
  if (!st.escada) return esc;
  esc.on = true;
  esc.degraus = rng_.integers(st.deg_lo, st.deg_hi + 1);
  const double leque = rng_.uniform(st.leq_lo, st.leq_hi);
  const double esp = std::min(std::max(leque / static_cast<double>(esc.degraus - 1), st.esp_lo), st.esp_hi);
  esc.espaco = py::round(esp, 2);
  esc.dois_lados = rng_.random() < 0.5;
  esc.ancora_stop = rng_.random() < 0.5 ? "ultimo" : "primeiro";
  esc.saida = st.escada_saida;
  const bool no_nivel = rng_.random() < 0.5;
  esc.ancora = (!niveis.empty() && no_nivel) ? "nivel" : "abertura";
  switch (st.escada_saida_kind) {
    case EscadaSaida::Saldo: esc.alvo = py::round(rng_.uniform(st.alvo_lo, st.alvo_hi), 2); break;
    case EscadaSaida::Rastro: esc.trail = py::round(rng_.uniform(st.trail_lo_e, st.trail_hi_e), 2); break;
    case EscadaSaida::Estrutura: esc.janela = rng_.integers(st.jan_lo, st.jan_hi + 1); break;
    case EscadaSaida::Other: break;
  }
  return esc;
}

NodePtr Sampler::regime_gate() const {
  if (regime_error_) std::rethrow_exception(regime_error_);
  return s_.regime_gate;
}

std::vector<NodePtr> Sampler::niveis_da_regra(const NodePtr& no) const {
  std::vector<NodePtr> all, out;
  indicators_of(no, all);
  for (const auto& n : all) {
    if (e_preco(n)) continue;
    const auto* ind = n->as<Indicator>();
    auto it = s_.escala.find({ind->name, ind->output});
    if (it != s_.escala.end() && it->second == Scale::Price) out.push_back(n);
  }
  return out;
}

std::tuple<NodePtr, NodePtr, NodePtr, std::string> Sampler::sample_pending_parts(const NodePtr& entry,
                                                                                 const std::string& direction,
                                                                                 const std::string& order) {
  auto [regra, anchor, range] = pending_parts(entry, direction != "short", genome::parse_order_kind(order));
  return {regra, anchor, range, order};
}

std::tuple<NodePtr, NodePtr, NodePtr> Sampler::pending_parts(const NodePtr& entry, bool compra,
                                                             genome::OrderKind order) {
  const std::string pedido = lado_que_a_ordem_pede(order, compra);
  NodePtr regra = entry;
  NodePtr anchor;
  for (const auto& nivel : niveis_da_regra(regra)) {
    const auto side = lado_do_nivel(regra, nivel);
    if (!side) continue;
    NodePtr candidate = *side == pedido ? regra : preparar_nivel(regra, nivel, pedido);
    if (lado_do_nivel(candidate, nivel) == pedido) {
      regra = std::move(candidate);
      anchor = nivel;
      break;
    }
  }
  if (!anchor) anchor = make_indicator("PRICE", {}, "close");

  NodePtr range;
  const double r = rng_.random();
  if (r < 0.28) {
    range = make_value_func("SUB", {make_indicator("PRICE", {}, "high"), make_indicator("PRICE", {}, "low")});
  } else if (r < 0.46) {
    range = make_indicator("ATR", {rng_.integers(7, 30)});
  } else if (r < 0.58) {
    const int64_t p = rng_.integers(14, 40);
    if (rng_.random() < 0.5) {
      range = make_value_func("SUB", {make_indicator("BB", {p, 2.0}, "close", 0, "upper"),
                                      make_indicator("BB", {p, 2.0}, "close", 0, "lower")});
    } else {
      range = make_value_func("SUB", {make_indicator("KELTNER", {p, 2.0, 10}, "close", 0, "upper"),
                                      make_indicator("KELTNER", {p, 2.0, 10}, "close", 0, "lower")});
    }
  }
  return {regra, anchor, range};
}

// ---- A whole strategy ----------------------------------------------------------------------------
GenomePtr Sampler::sample() {
  const SamplerSettings& st = s_;
  const int64_t k = rng_.integers(st.k_lo, st.k_hi + 1);
  Nodes conds;
  for (int64_t i = 0; i < k; ++i) conds.push_back(one_condition());
  if (conds.empty()) throw py::ValueError("a strategy needs at least one condition");
  if (std::none_of(conds.begin(), conds.end(), [&](const NodePtr& c) { return tem_gatilho(c); })) {
    conds.front() = one_condition(true);
  }
  NodePtr entry = combine(conds);
  if (has_time_ && rng_.random() < cat_.time_filter_prob) {
    NodePtr hora = time_condition();
    if (st.k_hi > 1) entry = make_logic("AND", {entry, hora});
  }
  if (NodePtr gate = regime_gate()) entry = make_logic("AND", {entry, gate});

  const double trail_atr = use(st.trail_mode) ? py::round(rng_.uniform(st.trail_lo, st.trail_hi), 2) : 0.0;
  const double be_buf = use(st.be_mode) ? py::round(rng_.uniform(st.be_lo, st.be_hi), 2) : -1.0;
  double be_ativ = -1.0;
  if (be_buf >= 0 && st.has_be_ativ) {
    if (be_ativ_error_) std::rethrow_exception(be_ativ_error_);
    be_ativ = py::round(rng_.uniform(st.be_ativ_range.first, st.be_ativ_range.second), 2);
  }
  NodePtr exit_rule;
  if (rng_.random() < 0.22) exit_rule = one_condition(true);
  const genome::OrderKind order = choice(st.order_types);
  const std::string& direction = choice(st.dirs);
  const bool compra = direction != "short";

  NodePtr anchor_node, range_node;
  double edist = 0.0;
  int64_t eexp = 0;
  if (order != genome::OrderKind::Market) {
    edist = py::round(rng_.uniform(st.edist_lo, st.edist_hi), 2);
    eexp = rng_.integers(st.eexp_lo, st.eexp_hi + 1);
    std::tie(entry, anchor_node, range_node) = pending_parts(entry, compra, order);
  }

  const std::string pedido_escada = lado_que_a_ordem_pede(genome::OrderKind::Stop, compra);
  Nodes niveis_escada;
  for (const auto& nivel : niveis_da_regra(entry)) {
    if (lado_do_nivel(entry, nivel) == pedido_escada) niveis_escada.push_back(nivel);
  }
  EscadaDraw esc = escada_fields(niveis_escada);
  if (esc.on && esc.ancora == "nivel") {
    if (!anchor_node) {
      anchor_node = niveis_escada.front();
    } else if (lado_do_nivel(entry, anchor_node) != pedido_escada && !e_fecho_do_sinal(anchor_node)) {
      esc.ancora = "abertura";
    }
    if (esc.ancora == "nivel" && eexp < 1) eexp = rng_.integers(st.eexp_lo, st.eexp_hi + 1);
  }
  if (st.mare) entry = make_logic("AND", {entry, mare_cond()});

  const double sl = choice(st.sl_choices).as_double();
  const double rr = choice(st.rr_choices).as_double();
  const int64_t max_bars = choice(st.bars_choices).as_int();
  const bool be_on = be_buf >= 0;
  auto g = std::make_shared<Genome>(entry, Value(direction), Value(sl), Value(rr), Value(max_bars));
  g->symmetric = true;
  g->use_time_exit = st.use_time_exit;
  g->trail_atr = trail_atr;
  g->be_buf = be_buf;
  g->be_gatilho = be_on ? st.be_gatilho : std::string("atr");
  g->be_ativ = be_ativ;
  g->be_degrau = st.be_degrau && be_on;
  g->entry_order = std::string(genome::to_text(order));
  g->entry_dist_atr = edist;
  g->entry_expiry = eexp;
  g->entry_anchor = anchor_node;
  g->entry_range = range_node;
  g->exit_rule = exit_rule;
  if (esc.on) {
    g->escada_degraus = esc.degraus;
    g->escada_espaco = esc.espaco;
    g->escada_dois_lados = esc.dois_lados;
    g->escada_ancora_stop = std::string(esc.ancora_stop);
    g->escada_saida = esc.saida;
    g->escada_ancora = std::string(esc.ancora);
    if (esc.alvo) g->escada_alvo = *esc.alvo;
    if (esc.trail) g->escada_trail = *esc.trail;
    if (esc.janela) g->escada_janela = *esc.janela;
  }
  return g;
}

}  // namespace quarnet::factory::generate
