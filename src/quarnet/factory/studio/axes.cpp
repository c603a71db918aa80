/*
 * Turns one seed strategy into labelled copies, each changed along one axis and built only when
 * pulled. neighbours_of goes through AXIS_BUILDERS, pulls each Puxador until it returns nullopt,
 * and drops copies equal to the seed, repeats and stops outside the band. The indicator and level
 * axes first walk the entry tree to list their targets, then rebuild the tree with the target at
 * one position changed. Walk and rebuild must visit the nodes in the same order, because that
 * position is their only link. The one state that outlives a call is the catalogue's level scale,
 * kept for the process behind a mutex.
 */
#include "quarnet/factory/studio/axes.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_set>

#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::studio {

namespace g = genome;
using py::Json;

namespace {

// Marks a missing bound in a stop band. It has to be tested with isnan, since an ordered
// comparison with NaN is false.
constexpr double NADA = std::numeric_limits<double>::quiet_NaN();

std::string n2(double x) { return i18n::n(x, 2); }

// The seed with one scalar field replaced.
template <class F>
g::GenomePtr copia(const g::GenomePtr& seed, F&& mudar) {
  return g::with(*seed, std::forward<F>(mudar));
}

// A builder over a fixed list of steps, each computed only when asked for.
Puxador de_lista(std::size_t n, std::function<std::optional<Vizinho>(std::size_t)> passo) {
  // The position sits on the heap so that copies of the returned std::function advance together
  // instead of each restarting from its own count.
  auto i = std::make_shared<std::size_t>(0);
  return [n, i, passo = std::move(passo)]() -> std::optional<Vizinho> {
    while (*i < n) {
      // The index moves on before the step runs, so a step that gives nullopt is skipped and does
      // not end the sequence.
      if (auto par = passo((*i)++)) return par;
    }
    return std::nullopt;
  };
}

// seed.field * each factor of MULT, rounded to 6 decimals.
Puxador por_fator(const g::GenomePtr& seed, g::Value g::Genome::*campo, const char* chave) {
  return de_lista(MULT.size(), [seed, campo, chave](std::size_t i) -> std::optional<Vizinho> {
    // A field of 2.0 gives 1.2, 1.6, 2.5 and 3.2. A field of 0 gives 0 four times, which
    // neighbours_of drops as equal to the seed.
    const double novo = py::round(((*seed).*campo).as_double() * MULT[i], 6);
    return Vizinho{i18n::t(chave, {{"mult", n2(MULT[i])}, {"valor", n2(novo)}}),
                   copia(seed, [&](g::Genome& c) { c.*campo = novo; })};
  });
}

// A name from CANDLES compared with exactly 0.5 is not a level to move, so the comparison stays
// out of the level axis; against another number it remains a target.
bool e_vela(const g::Indicator& ind, const g::Num& num) {
  const bool vela = std::find(std::begin(indicators::CANDLES), std::end(indicators::CANDLES), ind.name) !=
                    std::end(indicators::CANDLES);
  return vela && num.value.as_double() == 0.5;
}

// The (indicator, number, number on the right) of a comparison that is a level target.
struct Alvo {
  // Both pointers lead into the children of the comparison, so an Alvo must not outlive that node.
  const g::Indicator* ind;
  const g::Num* num;
  // Tells refazer_nivel which side to replace, so that the comparison keeps its direction.
  bool num_a_direita;
};
// Needs an indicator on one side and a literal number on the other. Two indicators, two numbers or
// an empty side give nullopt.
std::optional<Alvo> alvo_de(const g::Compare& c) {
  const auto* li = c.left ? c.left->as<g::Indicator>() : nullptr;
  const auto* rn = c.right ? c.right->as<g::Num>() : nullptr;
  if (li && rn) return e_vela(*li, *rn) ? std::nullopt : std::optional<Alvo>(Alvo{li, rn, true});
  const auto* ri = c.right ? c.right->as<g::Indicator>() : nullptr;
  const auto* ln = c.left ? c.left->as<g::Num>() : nullptr;
  if (ri && ln) return e_vela(*ri, *ln) ? std::nullopt : std::optional<Alvo>(Alvo{ri, ln, false});
  return std::nullopt;
}

// One level target copied out of the tree: name and output look up the step, and the operator goes
// into the label.
struct RegistroDeNivel {
  std::string nome, op;
  double nivel;
  std::string saida;
};

// Lists the targets depth first in operand order; the index in `out` is the position refazer_nivel
// expects. Both functions must descend into the same kinds of node, or the positions after the
// difference would point at other comparisons.
void andar_niveis(const g::NodePtr& no, std::vector<RegistroDeNivel>& out) {
  if (!no) return;
  if (const auto* c = no->as<g::Compare>()) {
    if (auto a = alvo_de(*c)) out.push_back({a->ind->name, c->op, a->num->value.as_double(), a->ind->output});
  } else if (const auto* l = no->as<g::Logic>()) {
    for (const auto& o : l->operands) andar_niveis(o, out);
  } else if (const auto* f = no->as<g::Fuzzy>()) {
    for (const auto& m : f->members) andar_niveis(m, out);
  } else if (const auto* x = no->as<g::Context>()) {
    andar_niveis(x->cond, out);
  }
}

// `contador` is shared by the whole recursion and must start at 0 for each rebuild. The seed's
// nodes are not changed: containers are rebuilt, and comparisons that are not the target are
// reused as they are.
g::NodePtr refazer_nivel(const g::NodePtr& no, int64_t alvo, double novo, int64_t& contador) {
  if (!no) return no;
  if (const auto* c = no->as<g::Compare>()) {
    const auto a = alvo_de(*c);
    if (!a) return no;
    // The count rises for targets left alone too. With alvo 1, the first target sees 0 and stays,
    // the second sees 1 and changes, the third sees 2 and stays.
    if (contador++ != alvo) return no;
    return g::with(*c, [&](g::Compare& r) { (a->num_a_direita ? r.right : r.left) = g::make_num(novo); });
  }
  if (const auto* l = no->as<g::Logic>()) {
    g::Nodes ops;
    for (const auto& o : l->operands) ops.push_back(refazer_nivel(o, alvo, novo, contador));
    return g::with(*l, [&](g::Logic& r) { r.operands = std::move(ops); });
  }
  if (const auto* f = no->as<g::Fuzzy>()) {
    g::Nodes ms;
    for (const auto& m : f->members) ms.push_back(refazer_nivel(m, alvo, novo, contador));
    return g::with(*f, [&](g::Fuzzy& r) { r.members = std::move(ms); });
  }
  if (const auto* x = no->as<g::Context>()) {
    auto cond = refazer_nivel(x->cond, alvo, novo, contador);
    return g::with(*x, [&](g::Context& r) { r.cond = std::move(cond); });
  }
  return no;
}

// (block, output) -> the largest |level| of the catalogue's outputs of scale "level".
using Escala = std::map<std::pair<std::string, std::string>, double>;

Escala ler_escala() {
  std::ifstream in(catalog::default_catalog_path(), std::ios::binary);
  if (!in) throw py::ValueError("cannot read the block catalogue: " + catalog::default_catalog_path());
  std::stringstream ss;
  ss << in.rdbuf();
  const Json doc = py::loads(ss.str());
  if (!doc.is_object()) throw py::TypeError("the block catalogue is not an object");
  Escala out;
  const Json& blocos = py::member(doc, "indicators");
  if (blocos.is_null()) return out;
  for (const Json& b : blocos) {
    if (!b.is_object()) throw py::TypeError("a catalogue block is not an object");
    // A block without outputs is treated as having a single one named "value". The list is held by
    // value because one of the two branches is a temporary.
    const Json saidas = b.contains("outputs") ? b["outputs"] : Json::array({Json{{"name", "value"}}});
    for (const Json& s : saidas) {
      if (!s.is_object()) throw py::TypeError("a catalogue output is not an object");
      const Json& escala = py::member(s, "scale");
      // A null scale counts as "level". Outputs of another scale stay out of the map, and
      // _passo_do_nivel then finds no reference for them.
      if (!escala.is_null() && escala != "level") continue;
      double ref = 0.0;
      // The conditional gives an array that lives for the whole loop. When levels is not an array
      // the loop does not run and the reference stays 0.
      for (const Json& v : py::member(s, "levels").is_array() ? s["levels"] : Json::array()) {
        ref = std::max(ref, std::abs(py::float_or_raise(v)));
      }
      out[{b.at("name").get<std::string>(), s.at("name").get<std::string>()}] = ref;
    }
  }
  return out;
}

}  // namespace

// Built once per process on the first successful read; a failed read leaves nothing and the next
// call tries again.
const Escala& _escala_do_catalogo() {
  static std::mutex trava;
  static std::unique_ptr<const Escala> escala;
  // Held during the read as well, so two threads asking first do not both build the map. The
  // returned reference stays valid after the unlock because a built map is not replaced.
  std::lock_guard guarda(trava);
  if (!escala) escala = std::make_unique<const Escala>(ler_escala());
  return *escala;
}

// With a reference of 100, a level of 30 steps by 3, a level of 0.5 by the minimum 0.1, and a
// level of 0 by 10. Without a reference, 30 steps by 3, 0.5 by 0.05, and 0 has no step. An output
// absent from the scale counts as having no reference.
std::optional<double> _passo_do_nivel(const std::string& nome, const std::string& saida, double val) {
  const auto& e = _escala_do_catalogo();
  const auto it = e.find({nome, saida});
  const double ref = it == e.end() ? 0.0 : it->second;
  if (ref > 0) return val != 0 ? std::max(0.1, std::abs(val) * 0.1) : ref * 0.1;
  if (val != 0) return std::abs(val) * 0.1;
  return std::nullopt;
}

// Tries each precision by reading the text back. 0.5 gives "0.50" at once; 0.0012345 reads as 0 at
// two decimals, is still too far off at six, and gives "0.0012345" at seven. If no precision is
// close enough, eight decimals are used.
std::string _num_do_rotulo(double v) {
  for (int d = 2; d <= 8; ++d) {
    const std::string txt = py::format_fixed(v, d);
    if (v == 0) return txt;
    const double lido = py::float_of(txt);
    if (lido != 0 && std::abs(lido - v) <= std::abs(v) * 0.000001) return txt;
  }
  return py::format_fixed(v, 8);
}

// Fractional parameters are left out and take no position. An indicator with two whole-number
// parameters gives two entries with the same name.
std::vector<std::pair<std::string, int64_t>> _walk_indicator_int_params(const g::NodePtr& no) {
  std::vector<std::pair<std::string, int64_t>> out;
  const std::function<void(const g::NodePtr&)> andar = [&](const g::NodePtr& n) {
    if (!n) return;
    if (const auto* i = n->as<g::Indicator>()) {
      for (const auto& p : i->params) {
        if (p.is_int()) out.emplace_back(i->name, p.int_value());
      }
    } else if (const auto* c = n->as<g::Compare>()) {
      andar(c->left);
      andar(c->right);
    } else if (const auto* l = n->as<g::Logic>()) {
      for (const auto& o : l->operands) andar(o);
    } else if (const auto* f = n->as<g::Fuzzy>()) {
      for (const auto& m : f->members) andar(m);
    } else if (const auto* x = n->as<g::Context>()) {
      andar(x->cond);
    } else if (const auto* v = n->as<g::ValueFunc>()) {
      for (const auto& o : v->operands) andar(o);
    }
  };
  andar(no);
  return out;
}

// `alvo` counts whole-number parameters over the entire tree, not within one indicator, so the
// caller passes a counter set to 0 and the recursion carries it from node to node.
g::NodePtr _rebuild_indicator_param(const g::NodePtr& no, int64_t alvo, int64_t novo, int64_t& contador) {
  if (!no) return no;
  if (const auto* i = no->as<g::Indicator>()) {
    g::Numbers ps = i->params;
    bool mudou = false;
    for (auto& p : ps) {
      if (!p.is_int()) continue;
      if (contador == alvo) {
        p = g::Number(novo);
        mudou = true;
      }
      // Counts whole numbers only, as the walk does: in the parameters 14, 2.5, 3 the positions
      // are 0 and 1, so target 1 changes the 3.
      ++contador;
    }
    if (!mudou) return no;
    return g::with(*i, [&](g::Indicator& r) { r.params = std::move(ps); });
  }
  const auto refazer = [&](const g::NodePtr& n) { return _rebuild_indicator_param(n, alvo, novo, contador); };
  if (const auto* c = no->as<g::Compare>()) {
    // Left before right, as in the walk. Separate statements fix that order, which matters because
    // both calls advance the same counter.
    auto l = refazer(c->left);
    auto r = refazer(c->right);
    return g::with(*c, [&](g::Compare& x) {
      x.left = std::move(l);
      x.right = std::move(r);
    });
  }
  if (const auto* l = no->as<g::Logic>()) {
    g::Nodes ops;
    for (const auto& o : l->operands) ops.push_back(refazer(o));
    return g::with(*l, [&](g::Logic& x) { x.operands = std::move(ops); });
  }
  if (const auto* v = no->as<g::ValueFunc>()) {
    g::Nodes ops;
    for (const auto& o : v->operands) ops.push_back(refazer(o));
    return g::with(*v, [&](g::ValueFunc& x) { x.operands = std::move(ops); });
  }
  if (const auto* f = no->as<g::Fuzzy>()) {
    g::Nodes ms;
    for (const auto& m : f->members) ms.push_back(refazer(m));
    return g::with(*f, [&](g::Fuzzy& x) { x.members = std::move(ms); });
  }
  if (const auto* x = no->as<g::Context>()) {
    auto cond = refazer(x->cond);
    return g::with(*x, [&](g::Context& r) { r.cond = std::move(cond); });
  }
  return no;
}

// Goes over the parameters with k and over the moves -steps to steps with s. Both live in Estado,
// so each call resumes after the pair given last.
Puxador _build_indicador(const g::GenomePtr& seed, int steps) {
  struct Estado {
    bool iniciado = false;
    std::vector<std::pair<std::string, int64_t>> params;
    std::size_t k = 0;
    int s = 0;
  };
  auto e = std::make_shared<Estado>();
  return [seed, steps, e]() -> std::optional<Vizinho> {
    if (steps <= 0) return std::nullopt;
    if (!e->iniciado) {
      e->params = _walk_indicator_int_params(seed->entry);
      e->iniciado = true;
      e->s = -steps;
    }
    while (e->k < e->params.size()) {
      const auto& [nome, p] = e->params[e->k];
      const int s = e->s;
      if (s > steps) {
        ++e->k;
        e->s = -steps;
        continue;
      }
      // Advanced before the tests below, so that their `continue` cannot meet the same move again.
      ++e->s;
      if (s == 0) continue;
      // A move is 15% of the value, at least 1, and the result is at least 2. With steps 2, a
      // value of 14 has a move of 2 and gives 10, 12, 16 and 18; a value of 3 gives 2, 2, 4 and 5,
      // and neighbours_of drops the second 2.
      const int64_t passo = std::max<int64_t>(1, py::round0(static_cast<double>(p) * 0.15));
      const int64_t novo = std::max<int64_t>(2, p + s * passo);
      // Happens when the lower limit brings a move back to the start, as for a value of 2 moved
      // down.
      if (novo == p) continue;
      int64_t contador = 0;
      auto entry = _rebuild_indicator_param(seed->entry, static_cast<int64_t>(e->k), novo, contador);
      return Vizinho{i18n::t("eixo.rot.indicador", {{"nome", nome}, {"de", p}, {"para", novo}}),
                     copia(seed, [&](g::Genome& c) { c.entry = std::move(entry); })};
    }
    return std::nullopt;
  };
}

// Works like the indicator axis, with one more state: s at -steps - 1 means that the step of the
// current target has not been worked out yet. The catalogue is therefore read only if the entry
// has a level target.
Puxador _build_nivel(const g::GenomePtr& seed, int steps) {
  struct Estado {
    bool iniciado = false;
    std::vector<RegistroDeNivel> alvos;
    std::size_t k = 0;
    int s = 0;
    std::optional<double> passo;
  };
  auto e = std::make_shared<Estado>();
  return [seed, steps, e]() -> std::optional<Vizinho> {
    if (steps <= 0) return std::nullopt;
    if (!e->iniciado) {
      andar_niveis(seed->entry, e->alvos);
      e->iniciado = true;
      e->s = -steps - 1;  // the step of a target is taken when its first move is asked for
    }
    while (e->k < e->alvos.size()) {
      const auto& a = e->alvos[e->k];
      if (e->s == -steps - 1) {
        e->passo = _passo_do_nivel(a.nome, a.saida, a.nivel);
        e->s = -steps;
        // A target without a usable step jumps past its last move, so the test below goes on to
        // the next target and the missing step is not dereferenced.
        if (!e->passo || *e->passo == 0) e->s = steps + 1;
      }
      const int s = e->s;
      if (s > steps) {
        ++e->k;
        e->s = -steps - 1;
        continue;
      }
      ++e->s;
      if (s == 0) continue;
      // A level of 30 with a step of 3 and steps 2 gives 24, 27, 33 and 36. There is no lower
      // limit, so a small level can cross zero.
      const double novo = py::round(a.nivel + s * *e->passo, 8);
      // A step lost in the rounding leaves the level as it was: 0.00000001 plus a tenth of itself
      // rounds back to the same value.
      if (novo == a.nivel) continue;
      int64_t contador = 0;
      auto entry = refazer_nivel(seed->entry, static_cast<int64_t>(e->k), novo, contador);
      return Vizinho{i18n::t("eixo.rot.nivel", {{"nome", a.nome},
                                                {"op", a.op},
                                                {"de", _num_do_rotulo(a.nivel)},
                                                {"para", _num_do_rotulo(novo)}}),
                     copia(seed, [&](g::Genome& c) { c.entry = std::move(entry); })};
    }
    return std::nullopt;
  };
}

// From this axis on, `steps` is ignored: the moves come from fixed lists of factors or values.
Puxador _build_stop(const g::GenomePtr& seed, int) { return por_fator(seed, &g::Genome::sl_atr, "eixo.rot.stop"); }
Puxador _build_alvo(const g::GenomePtr& seed, int) { return por_fator(seed, &g::Genome::rr, "eixo.rot.alvo"); }
Puxador _build_entrada(const g::GenomePtr& seed, int) {
  // A market entry or a distance that is not above 0 gives an empty sequence. The negated test
  // also catches NaN.
  if (seed->entry_order == "market" || !(seed->entry_dist_atr.as_double() > 0)) {
    return []() -> std::optional<Vizinho> { return std::nullopt; };
  }
  return por_fator(seed, &g::Genome::entry_dist_atr, "eixo.rot.entrada");
}

// The value the seed already has is offered too; neighbours_of removes it.
Puxador _build_trailing(const g::GenomePtr& seed, int) {
  return de_lista(TRAIL_VALUES.size(), [seed](std::size_t i) -> std::optional<Vizinho> {
    const double v = TRAIL_VALUES[i];
    return Vizinho{v == 0 ? i18n::t("eixo.rot.trailing_off") : i18n::t("eixo.rot.trailing", {{"valor", n2(v)}}),
                   copia(seed, [&](g::Genome& c) { c.trail_atr = v; })};
  });
}

Puxador _build_break_even(const g::GenomePtr& seed, int) {
  return de_lista(BE_VALUES.size(), [seed](std::size_t i) -> std::optional<Vizinho> {
    const double v = BE_VALUES[i];
    // Only a negative value is labelled as off here; 0 is an ordinary value, unlike in the
    // trailing axis.
    return Vizinho{v < 0 ? i18n::t("eixo.rot.be_off") : i18n::t("eixo.rot.be", {{"valor", n2(v)}}),
                   copia(seed, [&](g::Genome& c) { c.be_buf = v; })};
  });
}

// The first pair flips the time exit. The two horizon moves follow only when the seed has it on,
// so a seed without it gives a single pair.
Puxador _build_tempo(const g::GenomePtr& seed, int) {
  constexpr std::array<double, 2> FATORES{0.5, 2.0};
  return de_lista(1 + FATORES.size(), [seed, FATORES](std::size_t i) -> std::optional<Vizinho> {
    const bool ligado = seed->use_time_exit.truthy();
    if (i == 0) {
      return Vizinho{i18n::t(ligado ? "eixo.rot.tempo_off" : "eixo.rot.tempo_on"),
                     copia(seed, [&](g::Genome& c) { c.use_time_exit = !ligado; })};
    }
    if (!ligado) return std::nullopt;
    const double f = FATORES[i - 1];
    // 48 bars give 24 and 96. With 2 bars, the half is raised back to 2 and the next test skips
    // it.
    const int64_t barras = std::max<int64_t>(2, py::round0(seed->max_bars.as_double() * f));
    if (g::Value(barras) == seed->max_bars) return std::nullopt;
    return Vizinho{i18n::t("eixo.rot.horizonte", {{"mult", n2(f)}, {"barras", std::to_string(barras)}}),
                   copia(seed, [&](g::Genome& c) { c.max_bars = barras; })};
  });
}

// The order decides which axis keeps a genome that two of them produce, since neighbours_of keeps
// the first. The names also complete the "eixo.desc." keys.
const std::array<std::pair<std::string_view, ConstrutorDeEixo>, 8> AXIS_BUILDERS{{
    {"indicador", _build_indicador},
    {"nivel", _build_nivel},
    {"stop", _build_stop},
    {"alvo", _build_alvo},
    {"entrada", _build_entrada},
    {"trailing", _build_trailing},
    {"break_even", _build_break_even},
    {"tempo", _build_tempo},
}};

std::vector<double> faixa_do_stop(const Json& sl_range) {
  if (!sl_range.is_array() || sl_range.size() != 2) return {};
  std::vector<double> out;
  bool alguma = false;
  for (const Json& v : sl_range) {
    // Booleans are refused before conversion, so [true, 3] gives no band. [0, 3] gives (NaN, 3),
    // and [0, -1] gives an empty band because neither bound is positive.
    const std::optional<double> x = v.is_boolean() ? std::nullopt : py::float_of_value(v);
    if (!x) return {};
    const bool positiva = *x > 0;  // false for NaN
    alguma = alguma || positiva;
    out.push_back(positiva ? *x : NADA);
  }
  return alguma ? out : std::vector<double>{};
}

bool _dentro_da_faixa(double valor, const std::vector<double>& faixa) {
  if (faixa.size() != 2) return true;
  const double lo = faixa[0], hi = faixa[1];
  return (std::isnan(lo) || valor >= lo - 1e-09) && (std::isnan(hi) || valor <= hi + 1e-09);
}

std::vector<VizinhoDoEixo> neighbours_of(const g::GenomePtr& seed, const std::vector<std::string>& axes, int steps,
                                         const std::vector<double>& stop_faixa) {
  std::vector<VizinhoDoEixo> resultado;
  // Hashes and compares the genomes by content, not by pointer, so equal copies from different
  // axes count as one.
  std::unordered_set<g::NodePtr, g::NodeHash, g::NodeEq> vistos;
  for (const auto& [eixo, construir] : AXIS_BUILDERS) {
    if (!axes.empty() && std::find(axes.begin(), axes.end(), eixo) == axes.end()) continue;
    Puxador proximo = construir(seed, steps);
    while (auto par = proximo()) {
      auto& [rotulo, genoma] = *par;
      if (g::equal(*genoma, *seed) || vistos.count(genoma)) continue;
      if (eixo == "stop" && !_dentro_da_faixa(genoma->sl_atr.as_double(), stop_faixa)) continue;
      // Comes before the move below, which empties `genoma`; the set keeps its own pointer.
      vistos.insert(genoma);
      resultado.push_back({std::string(eixo), std::move(rotulo), std::move(genoma)});
    }
  }
  return resultado;
}

Json describe_axes(const g::GenomePtr& seed) {
  Json out = Json::object();
  for (const auto& [eixo, construir] : AXIS_BUILDERS) {
    // One pair is enough to show that the axis applies. The 2 has to be positive, because the
    // indicator and level builders yield nothing for 0 steps.
    if (construir(seed, 2)()) out[std::string(eixo)] = i18n::t("eixo.desc." + std::string(eixo));
  }
  return out;
}

}  // namespace quarnet::factory::studio
