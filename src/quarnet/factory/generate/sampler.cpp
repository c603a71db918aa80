/*
 * Draws a random strategy genome step by step and holds the tree helpers those steps rely on.
 * sample() sets the order: conditions are drawn and merged into one entry rule, filters are joined
 * on top, then come protections, exit rule, order type, ladder and final risk choices. Pending
 * orders and the ladder search the finished entry for price levels, so an entry rewritten for a
 * pending order has to be in place before the ladder looks at it. The drawing methods share the
 * generator, so adding, removing or moving a draw changes what later steps get from the same seed.
 */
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
  // One node is built at first use and shared by the conditions that compare with price.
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

// The match is case-sensitive, so higher_tfs() uppercases codes before asking.
int tf_minutes(std::string_view code) {
  static const std::pair<const char*, int> kTf[] = {{"M1", 1},   {"M5", 5},    {"M15", 15},   {"M30", 30},
                                                    {"H1", 60},  {"H4", 240},  {"D1", 1440}, {"W1", 10080}};
  for (const auto& [name, minutes] : kTf) {
    if (code == name) return minutes;
  }
  return 0;
}

// Strictly longer only: base H1 (60) with candidates M15, H1, H4 and MN1 keeps just H4. MN1 counts
// as 0 minutes, so it drops out whenever the base is known. Kept codes retain their original
// spelling.
std::vector<std::string> higher_tfs(const std::string& base_tf, const std::vector<std::string>& candidates) {
  const int b = tf_minutes(py::upper(base_tf));
  if (b == 0) return candidates;
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    if (tf_minutes(py::upper(c)) > b) out.push_back(c);
  }
  return out;
}

// Both bounds are inclusive, and a missing one becomes -1e18 or 1e18 for the comparison.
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
  // Eight evenly spaced points with both ends included: lo 1 and hi 8 give 1, 2, 3 up to 8.
  if (h > l) {
    for (int k = 0; k < 8; ++k) out.emplace_back(py::round(l + ((h - l) * k) / 7, 3));
    return out;
  }
  // Reached only with both bounds given and hi not above lo. The lower bound then stands alone, so
  // lo 5 and hi 3 give 5; the fallback serves only when lo is itself one of the 1e18 limits.
  if (l == -1e18 || l == 1e18) return {fallback};
  return {Number(py::round(l, 3))};
}

std::vector<std::string> nomes_de_bloco(const NodePtr& no) {
  std::vector<std::string> out;
  names_of(no, out);
  return out;
}

// ---- Draws -----------------------------------------------------------------------------------------
Number Sampler::param(const ParamRange& pr) {
  // Picks a point on the grid lo, lo + step and so on. With lo 5, hi 20 and step 4, 3.75 rounds to
  // 4 steps, so k runs from 0 to 4 and the points are 5, 9, 13, 17 and 20, the last pulled back
  // from 21 by the min. When the division rounds down, hi itself may not be reachable: step 7
  // gives 5, 12 and 19.
  const double lo = pr.lo.as_double();
  const double hi = pr.hi.as_double();
  const double step = pr.grid_step().as_double();
  const int64_t n_steps = std::max<int64_t>(py::round0((hi - lo) / step), 1);
  const int64_t k = rng_.integers(0, n_steps + 1);
  const double val = std::min(hi, lo + static_cast<double>(k) * step);
  if (pr.kind == "float") return Number(py::round(val, 3));
  // Any kind other than "float" becomes a whole number of at least 1, even when the range starts
  // lower.
  return Number(std::max<int64_t>(1, py::round0(val)));
}

Numbers Sampler::params(const IndicatorSpec& spec) {
  Numbers out;
  out.reserve(spec.params.size());
  for (const auto& pr : spec.params) out.push_back(param(pr));
  return out;
}

std::string Sampler::timeframe() {
  // Without a time axis or higher timeframes nothing is drawn here; otherwise one toss, plus a
  // second draw when it succeeds.
  if (!has_time_ || s_.mtf_tfs.empty()) return "";
  if (rng_.random() < s_.mtf_prob) return choice(s_.mtf_tfs);
  return "";
}

NodePtr Sampler::time_condition() {
  const std::string field = choice(cat_.time_fields);
  // Any field other than "hour" takes its levels from the day-of-week list.
  const auto& levels = field == "hour" ? cat_.hour_levels : cat_.dow_levels;
  static const std::vector<std::string> kOps = {"GT", "LT"};
  const std::string op = choice(kOps);
  const double level = choice(levels).as_double();
  return make_compare(make_time(field), op, make_num(level));
}

std::string Sampler::lado(const IndicatorSpec& spec) { return lado(is_lado_estrutura(spec.name)); }

std::string Sampler::lado(bool lado_estrutura) {
  // Blocks that name no side return before the toss, so they consume no random value.
  if (!lado_estrutura) return "close";
  return rng_.random() < 0.5 ? "low" : "close";
}

NodePtr Sampler::condition(const IndicatorSpec& spec, const OutputSpec& out) {
  return condition(spec, out, parse_scale(out.scale), is_lado_estrutura(spec.name));
}

// Operator, parameters, timeframe and source are drawn before the scale is looked at, so these
// draws happen for every scale, including those that ignore the operator.
NodePtr Sampler::condition(const IndicatorSpec& spec, const OutputSpec& out, Scale scale, bool lado_estrutura) {
  const std::string op = choice(cat_.compare_ops);
  Numbers ps = params(spec);
  const std::string tf = timeframe();
  const std::string src = lado(lado_estrutura);
  const auto node = make_indicator(spec.name, ps, src, 0, out.name, tf);
  switch (scale) {
    case Scale::Price:
      // The operator is not flipped when the sides swap, so the toss also decides whether GT means
      // the block above price or price above the block.
      if (rng_.random() < 0.5) return make_compare(node, op, price());
      return make_compare(price(), op, node);
    case Scale::Self:
      // A block without parameters has no second version to compare with, so it leaves the switch
      // for the level comparison below.
      if (spec.params.empty()) break;
      {
        Numbers second = params(spec);
        // Equal parameters would compare the block with itself, which says nothing, so zero takes
        // the place of the second block.
        if (second == ps) return make_compare(node, op, make_num(0.0));
        return make_compare(node, op, with_params(*node, std::move(second)));
      }
    case Scale::Slope: {
      const int64_t k = choice(cat_.slope_shifts).as_int();
      return make_compare(node, op, with(*node, [k](Indicator& n) { n.shift = Number(k); }));
    }
    // The drawn operator is dropped: a truth value is tested as being above 0.5.
    case Scale::Bool: return make_compare(node, "GT", make_num(0.5));
    case Scale::Level: break;
  }
  // A block without catalogue levels is compared with zero.
  static const std::vector<Number> kZero = {Number(0.0)};
  const auto& levels = out.levels.empty() ? kZero : out.levels;
  return make_compare(node, op, make_num(choice(levels).as_double()));
}

NodePtr Sampler::one_condition(bool so_gatilho) {
  // The drawn index addresses three parallel lists: probabilities, specs and block info. They must
  // keep the same order and length, for the trigger palette and the full one alike.
  const std::size_t b = rng_.choice(so_gatilho ? p_gat_ : p_all_);
  const IndicatorSpec& spec = so_gatilho ? s_.gatilhos[b] : s_.inds[b];
  const BlockInfo& info = so_gatilho ? info_gat_[b] : info_all_[b];
  // Draws as choice() does but keeps the position, which is needed for both the output and its
  // parsed scale.
  const auto o = static_cast<std::size_t>(rng_.integers(0, static_cast<int64_t>(spec.outputs.size())));  // choice()
  return condition(spec, spec.outputs.at(o), info.scales.at(o), info.lado_estrutura);
}

// One trigger block anywhere among the collected names is enough; names without a recorded role
// are passed over.
bool Sampler::tem_gatilho(const NodePtr& cond) const {
  for (const auto& name : nomes_de_bloco(cond)) {
    auto it = s_.papel.find(name);
    if (it != s_.papel.end() && it->second == "gatilho") return true;
  }
  return false;
}

NodePtr Sampler::e_logico(const Nodes& conds) const {
  Nodes kept = sem_antagonismo(conds);
  // The antagonism filter can leave a single condition, which is returned bare instead of as an
  // AND of one.
  if (kept.size() == 1) return kept.front();
  return make_logic("AND", std::move(kept));
}

NodePtr Sampler::combine(const Nodes& conds) {
  // A lone condition returns before any draw.
  if (conds.size() == 1) return conds.front();
  // One draw picks the form. With a fuzzy probability of 0.2 and an OR probability of 0.3, 0.1
  // gives a fuzzy group, 0.4 an OR and 0.7 an AND.
  const double r = rng_.random();
  if (r < cat_.fuzzy_prob) {
    const Number min_true = Number(choice(cat_.fuzzy_min_true_choices).as_double());
    // A threshold of 1.0 or more gets the same antagonism filter as a plain AND; below it the
    // members stay as drawn. Weights are sized after this step so that each remaining member has
    // one.
    Nodes membros = min_true.as_double() >= 1.0 ? sem_antagonismo(conds) : conds;
    if (membros.size() == 1) return membros.front();
    Numbers weights(membros.size(), Number(1.0));
    return make_fuzzy(std::move(membros), std::move(weights), min_true);
  }
  if (r < cat_.fuzzy_prob + cat_.or_prob) {
    // The size test comes first, so two conditions never spend the toss. The cut lies between 1
    // and size - 1, which leaves neither side empty: three conditions cut at 2 become (first AND
    // second) OR third.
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
    // Only this mode consumes a random value.
    case Use::Maybe: return rng_.random() < 0.5;
    case Use::Off: break;
  }
  return false;
}

Json EscadaDraw::to_json() const { return py::record_json(*this); }

EscadaDraw Sampler::escada_fields(const Nodes& niveis) {
  EscadaDraw esc;
  const SamplerSettings& st = s_;
  // With the ladder off nothing is drawn, and the returned record stays at its defaults.
  if (!st.escada) return esc;
  esc.on = true;
  esc.degraus = rng_.integers(st.deg_lo, st.deg_hi + 1);
  const double leque = rng_.uniform(st.leq_lo, st.leq_hi);
  // The total width is spread over the gaps between rungs, one fewer than the rungs, so at least
  // two rungs are needed: a width of 6.0 over 4 rungs gives 2.0. The upper limit is applied last
  // and wins if the limits cross.
  const double esp = std::min(std::max(leque / static_cast<double>(esc.degraus - 1), st.esp_lo), st.esp_hi);
  esc.espaco = py::round(esp, 2);
  esc.dois_lados = rng_.random() < 0.5;
  esc.ancora_stop = rng_.random() < 0.5 ? "ultimo" : "primeiro";
  esc.saida = st.escada_saida;
  // Tossed before the list of levels is checked, so an empty list does not shift the draws that
  // follow.
  const bool no_nivel = rng_.random() < 0.5;
  esc.ancora = (!niveis.empty() && no_nivel) ? "nivel" : "abertura";
  // At most one of the three exit values is drawn; the others stay empty and sample() leaves their
  // genome fields alone.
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

// Keeps the indicators whose block and output are catalogued on the price scale, leaving out price
// itself. Tree order is preserved, and callers take the first suitable level, so that order
// decides which one wins.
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
  // Any direction other than "short" is treated as a buy.
  auto [regra, anchor, range] = pending_parts(entry, direction != "short", genome::parse_order_kind(order));
  return {regra, anchor, range, order};
}

std::tuple<NodePtr, NodePtr, NodePtr> Sampler::pending_parts(const NodePtr& entry, bool compra,
                                                             genome::OrderKind order) {
  const std::string pedido = lado_que_a_ordem_pede(order, compra);
  NodePtr regra = entry;
  NodePtr anchor;
  // Takes the first level that already lies on the side the order needs or can be brought there.
  // The side is checked again after preparar_nivel(), and the rule is replaced only if that check
  // passes; a failed attempt leaves it untouched for the next level.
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
  // With no usable level the order is anchored to the close.
  if (!anchor) anchor = make_indicator("PRICE", {}, "close");

  NodePtr range;
  const double r = rng_.random();
  // One draw splits the range source: 28% the bar's high minus low, 18% an ATR of period 7 to 29,
  // 12% the width of a Bollinger or Keltner channel of period 14 to 39, and the remaining 42% no
  // range node.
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
  // When no condition holds a trigger block, the first one is replaced by a draw from the trigger
  // palette. The others, and the random values already spent, stay.
  if (std::none_of(conds.begin(), conds.end(), [&](const NodePtr& c) { return tem_gatilho(c); })) {
    conds.front() = one_condition(true);
  }
  NodePtr entry = combine(conds);
  if (has_time_ && rng_.random() < cat_.time_filter_prob) {
    // Drawn even when the settings allow only one condition and it is then discarded, so the draws
    // after it do not move.
    NodePtr hora = time_condition();
    if (st.k_hi > 1) entry = make_logic("AND", {entry, hora});
  }
  // Joined on top of the combined rule, so the gate restricts every branch of an OR.
  if (NodePtr gate = regime_gate()) entry = make_logic("AND", {entry, gate});

  const double trail_atr = use(st.trail_mode) ? py::round(rng_.uniform(st.trail_lo, st.trail_hi), 2) : 0.0;
  // A negative buffer marks break-even as off, while zero is a valid buffer; the later checks rely
  // on that.
  const double be_buf = use(st.be_mode) ? py::round(rng_.uniform(st.be_lo, st.be_hi), 2) : -1.0;
  double be_ativ = -1.0;
  // The activation range matters only once break-even was drawn, so a range that could not be read
  // raises its error here and not for strategies without break-even.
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
  // Market orders skip these draws and keep distance and expiry at zero.
  if (order != genome::OrderKind::Market) {
    edist = py::round(rng_.uniform(st.edist_lo, st.edist_hi), 2);
    eexp = rng_.integers(st.eexp_lo, st.eexp_hi + 1);
    // The entry may come back rewritten, so the level search below has to use this new one.
    std::tie(entry, anchor_node, range_node) = pending_parts(entry, compra, order);
  }

  // Ladder levels are judged by the side a stop order needs, whatever order type was drawn.
  const std::string pedido_escada = lado_que_a_ordem_pede(genome::OrderKind::Stop, compra);
  Nodes niveis_escada;
  for (const auto& nivel : niveis_da_regra(entry)) {
    if (lado_do_nivel(entry, nivel) == pedido_escada) niveis_escada.push_back(nivel);
  }
  EscadaDraw esc = escada_fields(niveis_escada);
  if (esc.on && esc.ancora == "nivel") {
    if (!anchor_node) {
      // The list cannot be empty here, because escada_fields() picks "nivel" only when it was
      // given levels.
      anchor_node = niveis_escada.front();
    } else if (lado_do_nivel(entry, anchor_node) != pedido_escada && !e_fecho_do_sinal(anchor_node)) {
      esc.ancora = "abertura";
    }
    // A market order arrives with expiry 0, but a ladder anchored to a level needs one, so it is
    // drawn now.
    if (esc.ancora == "nivel" && eexp < 1) eexp = rng_.integers(st.eexp_lo, st.eexp_hi + 1);
  }
  // Added after the level searches, so the Keltner middle line in this condition is never picked
  // as an anchor.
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
  // Without break-even the trigger goes back to "atr" and the step flag is cleared, whatever the
  // settings say.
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
    // Only the value drawn for the chosen exit is written; the other fields keep the genome's
    // defaults.
    if (esc.alvo) g->escada_alvo = *esc.alvo;
    if (esc.trail) g->escada_trail = *esc.trail;
    if (esc.janela) g->escada_janela = *esc.janela;
  }
  return g;
}

}  // namespace quarnet::factory::generate
