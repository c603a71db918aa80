#include "quarnet/factory/generate/sampler.hpp"

#include <algorithm>
#include <cmath>

#include "quarnet/factory/generate/antagonism.hpp"
#include "quarnet/factory/generate/levels.hpp"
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

bool is_lado_estrutura(std::string_view name) {
  static const char* const kNames[] = {"ABSORCAO", "BOS",    "BREAKCLOSE", "CHOCH",  "DISTATR", "FALSEBREAK",
                                       "IGUAIS",   "NECKLINE", "RECLAIM",  "RETEST", "SWEEP"};
  for (const char* n : kNames) {
    if (name == n) return true;
  }
  return false;
}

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

// ---- Construction --------------------------------------------------------------------------------
Sampler::Sampler(const Catalog& catalog, uint64_t seed, bool has_time_,
                 const std::optional<std::vector<std::string>>& only, const Json& constraints)
    : Sampler(catalog, py::Seed::of_unsigned(seed), has_time_, only, constraints) {}

Sampler::Sampler(const Catalog& catalog, const py::Seed& seed, bool has_time_,
                 const std::optional<std::vector<std::string>>& only, const Json& constraints)
    : cat(catalog), rng(seed), has_time(has_time_) {
  for (const auto& spec : cat.enabled_indicators()) {
    for (const auto& out : spec.outputs) escala[{spec.name, out.name}] = out.scale;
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

  const Json& c = constraints;
  dirs = fixed_order(get(c, "directions"), {"long", "short", "both"}, {"long", "short"});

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
  sl_choices = range_choices("sl_range", cat.sl_atr_choices, sl_fb);
  rr_choices = range_choices("rr_range", cat.rr_choices, rr_fb);
  bars_choices = range_choices("bars_range", cat.max_bars_choices, bars_fb);

  if (const Json* v = get(c, "use_time_exit")) use_time_exit = py::truthy(*v);

  const int64_t maxc = cat.max_conditions;
  int64_t lo = 1, hi = maxc;
  if (const Json* v = get(c, "condicoes_range"); !empty_value(v)) {
    auto [a, b] = pair_of(*v, "condicoes_range", false);
    lo = to_int(a);
    hi = to_int(b);
  }
  k_lo = std::min(std::max<int64_t>(lo, 1), maxc);
  k_hi = std::min(std::max(hi, k_lo), maxc);

  if (const Json* v = get(c, "trail_mode"); !empty_value(v)) {
    trail_mode = to_text(*v);
  } else {
    trail_mode = py::truthy(c.is_object() ? c.value("trail_on", Json(false)) : Json(false)) ? "always" : "off";
  }
  std::tie(trail_lo, trail_hi) = real_pair(c, "trail_range", {1.0, 3.0});
  if (const Json* v = get(c, "be_mode"); !empty_value(v)) {
    be_mode = to_text(*v);
  } else {
    be_mode = py::truthy(c.is_object() ? c.value("be_on", Json(false)) : Json(false)) ? "always" : "off";
  }
  std::tie(be_lo, be_hi) = real_pair(c, "be_buf_range", {0.0, 1.0});
  if (const Json* v = get(c, "be_gatilho"); !empty_value(v)) be_gatilho = (v->is_string() && *v == "r") ? "r" : "atr";
  if (const Json* v = get(c, "be_ativ_range"); !empty_value(v)) be_ativ_range = *v;
  if (const Json* v = get(c, "be_degrau"); !empty_value(v)) be_degrau = be_gatilho == "r";
  if (const Json* v = get(c, "base_tf"); !empty_value(v)) base_tf = to_text(*v);
  if (const Json* v = get(c, "mtf_on"); !empty_value(v)) mtf_on = true;
  mtf_tfs = mtf_on ? higher_tfs(base_tf, cat.mtf_timeframes) : std::vector<std::string>{};
  mtf_prob = (mtf_on && !mtf_tfs.empty()) ? cat.mtf_prob : 0.0;
  order_types = fixed_order(get(c, "order_types"), {"market", "stop", "limit"}, {"market"});
  std::tie(edist_lo, edist_hi) = real_pair(c, "entry_dist_range", {0.3, 1.5});
  if (const Json* v = get(c, "entry_expiry_range"); !empty_value(v)) {
    auto [a, b] = pair_of(*v, "entry_expiry_range", false);
    std::tie(eexp_lo, eexp_hi) = ordered({to_int(a), to_int(b)});
  }
  if (const Json* v = get(c, "regime"); !empty_value(v)) regime = *v;
  if (const Json* v = get(c, "mare"); !empty_value(v)) mare = true;
  if (const Json* v = get(c, "escada"); !empty_value(v)) escada = true;
  if (const Json* v = get(c, "escada_saida"); !empty_value(v)) escada_saida = to_text(*v);
  if (const Json* v = get(c, "escada_degraus_range"); !empty_value(v)) {
    auto [a, b] = pair_of(*v, "escada_degraus_range", true);
    deg_lo = std::max<int64_t>(to_int(a), 2);
    deg_hi = std::max(std::min<int64_t>(to_int(b), 20), deg_lo);
  } else {
    deg_lo = 3;
    deg_hi = 10;
  }
  std::tie(leq_lo, leq_hi) = real_pair(c, "escada_leque_range", ESCADA_LEQUE_PADRAO);
  if (const Json* v = get(c, "escada_espaco_range"); v != nullptr && !v->is_null()) {
    auto [a, b] = pair_of(*v, "escada_espaco_range", true);
    esp_lo = std::max(ESCADA_PISO_ESPACO, to_float(a));
    esp_hi = std::max(esp_lo, to_float(b));
  }
  std::tie(alvo_lo, alvo_hi) = real_pair(c, "escada_alvo_range", {0.5, 2.5});
  std::tie(trail_lo_e, trail_hi_e) = real_pair(c, "escada_trail_range", {0.2, 0.6});
  if (const Json* v = get(c, "escada_janela_range"); !empty_value(v)) {
    auto [a, b] = pair_of(*v, "escada_janela_range", true);
    std::tie(jan_lo, jan_hi) = ordered({std::max<int64_t>(to_int(a), 1), std::max<int64_t>(to_int(b), 1)});
  }
}

// ---- Draws -----------------------------------------------------------------------------------------
std::size_t Sampler::weighted(const std::vector<double>& weights) {
  const double total = py::np_sum(weights);
  std::vector<double> p(weights.size());
  for (std::size_t i = 0; i < weights.size(); ++i) p[i] = weights[i] / total;
  return rng.choice(p);
}

Number Sampler::param(const ParamRange& pr) {
  const double lo = pr.lo.as_double();
  const double hi = pr.hi.as_double();
  const double step = pr.grid_step().as_double();
  const int64_t n_steps = std::max<int64_t>(py::round0((hi - lo) / step), 1);
  const int64_t k = rng.integers(0, n_steps + 1);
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
  if (!has_time || mtf_tfs.empty()) return "";
  if (rng.random() < mtf_prob) return choice(mtf_tfs);
  return "";
}

NodePtr Sampler::time_condition() {
  const std::string field = choice(cat.time_fields);
  const auto& levels = field == "hour" ? cat.hour_levels : cat.dow_levels;
  static const std::vector<std::string> kOps = {"GT", "LT"};
  const std::string op = choice(kOps);
  const double level = choice(levels).as_double();
  return make_compare(make_time(field), op, make_num(level));
}

std::string Sampler::lado(const IndicatorSpec& spec) {
  if (!is_lado_estrutura(spec.name)) return "close";
  return rng.random() < 0.5 ? "low" : "close";
}

NodePtr Sampler::condition(const IndicatorSpec& spec, const OutputSpec& out) {
  const std::string op = choice(cat.compare_ops);
  Numbers ps = params(spec);
  const std::string tf = timeframe();
  const std::string src = lado(spec);
  const auto node = make_indicator(spec.name, ps, src, 0, out.name, tf);
  if (out.scale == "price") {
    if (rng.random() < 0.5) return make_compare(node, op, price());
    return make_compare(price(), op, node);
  }
  if (out.scale == "self" && !spec.params.empty()) {
    Numbers second = params(spec);
    if (second == ps) return make_compare(node, op, make_num(0.0));
    return make_compare(node, op, with_params(*node, std::move(second)));
  }
  if (out.scale == "slope") {
    const int64_t k = choice(cat.slope_shifts).as_int();
    return make_compare(node, op, with(*node, [k](Indicator& n) { n.shift = Number(k); }));
  }
  if (out.scale == "bool") return make_compare(node, "GT", make_num(0.5));
  static const std::vector<Number> kZero = {Number(0.0)};
  const auto& levels = out.levels.empty() ? kZero : out.levels;
  return make_compare(node, op, make_num(choice(levels).as_double()));
}

NodePtr Sampler::one_condition(bool so_gatilho) {
  const IndicatorSpec& spec = so_gatilho ? gatilhos[weighted(w_gat)] : inds[weighted(w)];
  const OutputSpec& out = choice(spec.outputs);
  return condition(spec, out);
}

bool Sampler::tem_gatilho(const NodePtr& cond) const {
  for (const auto& name : nomes_de_bloco(cond)) {
    auto it = papel.find(name);
    if (it != papel.end() && it->second == "gatilho") return true;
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
  const double r = rng.random();
  if (r < cat.fuzzy_prob) {
    const Number min_true = Number(choice(cat.fuzzy_min_true_choices).as_double());
    Nodes membros = min_true.as_double() >= 1.0 ? sem_antagonismo(conds) : conds;
    if (membros.size() == 1) return membros.front();
    Numbers weights(membros.size(), Number(1.0));
    return make_fuzzy(std::move(membros), std::move(weights), min_true);
  }
  if (r < cat.fuzzy_prob + cat.or_prob) {
    if (conds.size() >= 3 && rng.random() < 0.5) {
      const auto cut = static_cast<std::size_t>(rng.integers(1, static_cast<int64_t>(conds.size())));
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

bool Sampler::use(const std::string& mode) {
  if (mode == "always") return true;
  if (mode == "maybe") return rng.random() < 0.5;
  return false;
}

py::Json Sampler::escada_fields(const Nodes& niveis) {
  Json esc = Json::object();
  if (!escada) return esc;
  const int64_t deg = rng.integers(deg_lo, deg_hi + 1);
  const double leque = rng.uniform(leq_lo, leq_hi);
  const double esp = std::min(std::max(leque / static_cast<double>(deg - 1), esp_lo), esp_hi);
  esc["escada_degraus"] = deg;
  esc["escada_espaco"] = py::round(esp, 2);
  esc["escada_dois_lados"] = rng.random() < 0.5;
  esc["escada_ancora_stop"] = rng.random() < 0.5 ? "ultimo" : "primeiro";
  esc["escada_saida"] = escada_saida;
  const bool no_nivel = rng.random() < 0.5;
  esc["escada_ancora"] = (!niveis.empty() && no_nivel) ? "nivel" : "abertura";
  if (escada_saida == "saldo") {
    esc["escada_alvo"] = py::round(rng.uniform(alvo_lo, alvo_hi), 2);
  } else if (escada_saida == "rastro") {
    esc["escada_trail"] = py::round(rng.uniform(trail_lo_e, trail_hi_e), 2);
  } else if (escada_saida == "estrutura") {
    esc["escada_janela"] = rng.integers(jan_lo, jan_hi + 1);
  }
  return esc;
}

NodePtr Sampler::regime_gate() const {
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

std::vector<NodePtr> Sampler::niveis_da_regra(const NodePtr& no) const {
  std::vector<NodePtr> all, out;
  indicators_of(no, all);
  for (const auto& n : all) {
    if (e_preco(n)) continue;
    const auto* ind = n->as<Indicator>();
    auto it = escala.find({ind->name, ind->output});
    if (it != escala.end() && it->second == "price") out.push_back(n);
  }
  return out;
}

std::tuple<NodePtr, NodePtr, NodePtr, std::string> Sampler::sample_pending_parts(const NodePtr& entry,
                                                                                 const std::string& direction,
                                                                                 const std::string& order) {
  const std::string pedido = lado_que_a_ordem_pede(order, direction != "short");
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
  const double r = rng.random();
  if (r < 0.28) {
    range = make_value_func("SUB", {make_indicator("PRICE", {}, "high"), make_indicator("PRICE", {}, "low")});
  } else if (r < 0.46) {
    range = make_indicator("ATR", {rng.integers(7, 30)});
  } else if (r < 0.58) {
    const int64_t p = rng.integers(14, 40);
    if (rng.random() < 0.5) {
      range = make_value_func("SUB", {make_indicator("BB", {p, 2.0}, "close", 0, "upper"),
                                      make_indicator("BB", {p, 2.0}, "close", 0, "lower")});
    } else {
      range = make_value_func("SUB", {make_indicator("KELTNER", {p, 2.0, 10}, "close", 0, "upper"),
                                      make_indicator("KELTNER", {p, 2.0, 10}, "close", 0, "lower")});
    }
  }
  return {regra, anchor, range, order};
}

// ---- A whole strategy ----------------------------------------------------------------------------
GenomePtr Sampler::sample() {
  const int64_t k = rng.integers(k_lo, k_hi + 1);
  Nodes conds;
  for (int64_t i = 0; i < k; ++i) conds.push_back(one_condition());
  if (conds.empty()) throw py::ValueError("a strategy needs at least one condition");
  if (std::none_of(conds.begin(), conds.end(), [&](const NodePtr& c) { return tem_gatilho(c); })) {
    conds.front() = one_condition(true);
  }
  NodePtr entry = combine(conds);
  if (has_time && rng.random() < cat.time_filter_prob) {
    NodePtr hora = time_condition();
    if (k_hi > 1) entry = make_logic("AND", {entry, hora});
  }
  if (NodePtr gate = regime_gate()) entry = make_logic("AND", {entry, gate});

  const double trail_atr = use(trail_mode) ? py::round(rng.uniform(trail_lo, trail_hi), 2) : 0.0;
  const double be_buf = use(be_mode) ? py::round(rng.uniform(be_lo, be_hi), 2) : -1.0;
  double be_ativ = -1.0;
  if (be_buf >= 0 && py::truthy(be_ativ_range)) {
    auto [a, b] = pair_of(be_ativ_range, "be_ativ_range", false);
    be_ativ = py::round(rng.uniform(to_float(a), to_float(b)), 2);
  }
  NodePtr exit_rule;
  if (rng.random() < 0.22) exit_rule = one_condition(true);
  std::string order = choice(order_types);
  const std::string direction = choice(dirs);

  NodePtr anchor_node, range_node;
  double edist = 0.0;
  int64_t eexp = 0;
  if (order != "market") {
    edist = py::round(rng.uniform(edist_lo, edist_hi), 2);
    eexp = rng.integers(eexp_lo, eexp_hi + 1);
    std::tie(entry, anchor_node, range_node, order) = sample_pending_parts(entry, direction, order);
  }

  const std::string pedido_escada = lado_que_a_ordem_pede("stop", direction != "short");
  Nodes niveis_escada;
  for (const auto& nivel : niveis_da_regra(entry)) {
    if (lado_do_nivel(entry, nivel) == pedido_escada) niveis_escada.push_back(nivel);
  }
  Json esc = escada_fields(niveis_escada);
  if (esc.contains("escada_ancora") && esc["escada_ancora"] == "nivel") {
    if (!anchor_node) {
      anchor_node = niveis_escada.front();
    } else if (lado_do_nivel(entry, anchor_node) != pedido_escada && !e_fecho_do_sinal(anchor_node)) {
      esc["escada_ancora"] = "abertura";
    }
    if (esc["escada_ancora"] == "nivel" && eexp < 1) eexp = rng.integers(eexp_lo, eexp_hi + 1);
  }
  if (mare) entry = make_logic("AND", {entry, mare_cond()});

  const double sl = choice(sl_choices).as_double();
  const double rr = choice(rr_choices).as_double();
  const int64_t max_bars = choice(bars_choices).as_int();
  const bool be_on = be_buf >= 0;
  auto g = std::make_shared<Genome>(entry, Value(direction), Value(sl), Value(rr), Value(max_bars));
  g->symmetric = true;
  g->use_time_exit = use_time_exit;
  g->trail_atr = trail_atr;
  g->be_buf = be_buf;
  g->be_gatilho = be_on ? be_gatilho : std::string("atr");
  g->be_ativ = be_ativ;
  g->be_degrau = be_degrau && be_on;
  g->entry_order = order;
  g->entry_dist_atr = edist;
  g->entry_expiry = eexp;
  g->entry_anchor = anchor_node;
  g->entry_range = range_node;
  g->exit_rule = exit_rule;
  for (auto it = esc.begin(); it != esc.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    Value val = v.is_boolean() ? Value(v.get<bool>())
                : v.is_number_integer() ? Value(v.get<int64_t>())
                : v.is_number_float() ? Value(v.get<double>())
                                      : Value(v.get<std::string>());
    if (key == "escada_degraus") g->escada_degraus = val;
    else if (key == "escada_espaco") g->escada_espaco = val;
    else if (key == "escada_dois_lados") g->escada_dois_lados = val;
    else if (key == "escada_ancora_stop") g->escada_ancora_stop = val;
    else if (key == "escada_saida") g->escada_saida = val;
    else if (key == "escada_ancora") g->escada_ancora = val;
    else if (key == "escada_alvo") g->escada_alvo = val;
    else if (key == "escada_trail") g->escada_trail = val;
    else if (key == "escada_janela") g->escada_janela = val;
  }
  return g;
}

}  // namespace quarnet::factory::generate
