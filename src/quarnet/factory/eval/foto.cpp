/*
 * Turns an entry rule into the data shown for one trade: indicator lines, trigger marks, the
 * signal bar and a per-comparison verdict. The tree walkers, collect and _folhas, pick the nodes
 * out, the evaluator computes each node over the whole series, and the window or bar is cut from
 * that result afterwards. niveis_e_gatilhos routes each distinct indicator by the scale that
 * escala reads from the catalogue. veredito joins the leaves, their values and their rendered text
 * into one JSON object. The catalogue is the only state kept between calls; series come through
 * the caller's cache.
 */
#include "quarnet/factory/eval/foto.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "quarnet/factory/codegen/regra.hpp"
#include "quarnet/factory/genome/mirror.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::eval {

namespace {

using genome::Kind;

// Extra scales that win over the catalogue.
std::optional<std::string> escala_extra(std::string_view name) {
  if (name == "SESSION") return std::string("price");
  return std::nullopt;
}

// Throws KeyError, with the key in single quotes, both for a missing key and for a value that is
// not an object. The result is a reference into obj, so obj must outlive it.
const py::Json& member(const py::Json& obj, const char* key) {
  if (!obj.is_object()) throw py::KeyError(std::string("'") + key + "'");
  auto it = obj.find(key);
  if (it == obj.end()) throw py::KeyError(std::string("'") + key + "'");
  return *it;
}

// numpy slice bounds of [a, z + 1) over n bars.
std::pair<int64_t, int64_t> window(int64_t a, int64_t z, int64_t n) {
  // A negative bound counts from the end. With n = 100, a = -5 gives 95 and z = 120 gives 100; z =
  // -1 becomes 0 after the + 1, so that window is empty.
  auto clamp = [n](int64_t x) { return x < 0 ? std::max<int64_t>(0, x + n) : std::min(x, n); };
  const int64_t lo = clamp(a);
  const int64_t hi = clamp(z + 1);
  // Keeps hi from falling below lo, so a reversed range yields an empty window and the loops over
  // it do not run.
  return {lo, std::max(lo, hi)};
}

// Left goes before right and operands in stored order, which fixes the order of lines and marks on
// the chart. Kinds without a case add nothing.
void collect(const genome::NodePtr& node, std::vector<genome::IndicatorPtr>& out) {
  if (!node) return;
  switch (node->kind) {
    case Kind::Indicator:
      out.push_back(std::static_pointer_cast<const genome::Indicator>(node));
      return;
    case Kind::Compare: {
      const auto& c = *node->as<genome::Compare>();
      collect(c.left, out);
      collect(c.right, out);
      return;
    }
    case Kind::Logic:
      for (const auto& o : node->as<genome::Logic>()->operands) collect(o, out);
      return;
    case Kind::Fuzzy:
      for (const auto& m : node->as<genome::Fuzzy>()->members) collect(m, out);
      return;
    case Kind::ValueFunc:
      for (const auto& o : node->as<genome::ValueFunc>()->operands) collect(o, out);
      return;
    case Kind::Context:
      collect(node->as<genome::Context>()->cond, out);
      return;
    default:
      return;
  }
}

// Accepts condition nodes as well, so an on/off indicator arrives here as 1.0 / 0.0.
std::vector<double> as_float(const genome::Node& node, IndicatorCache& cache) {
  return evaluate(node, cache).to_float();
}

}  // namespace

const catalog::Catalog& _catalogo() {
  static std::mutex mu;
  static std::shared_ptr<const catalog::Catalog> memo;
  // The lock is held during the load, so concurrent first callers wait for one load. Once set,
  // memo is not replaced, which keeps the returned reference valid.
  std::lock_guard<std::mutex> lock(mu);
  if (!memo) memo = std::make_shared<const catalog::Catalog>(catalog::Catalog::load(catalog::default_catalog_path()));
  return *memo;
}

std::optional<std::string> escala(const genome::Indicator& node) {
  // Tested before _catalogo() is called, so an overridden name is answered without loading the
  // catalogue.
  if (auto extra = escala_extra(node.name)) return extra;
  return escala(node, _catalogo().raw());
}

std::optional<std::string> escala(const genome::Indicator& node, const py::Json& raw) {
  if (auto extra = escala_extra(node.name)) return extra;
  const py::Json& entries = member(raw, "indicators");
  if (!entries.is_array()) return std::nullopt;
  for (const auto& entry : entries) {
    // Entries are read in order until the name matches, so one without a "name" placed before the
    // match throws KeyError.
    if (member(entry, "name") != node.name) continue;
    auto outs = entry.find("outputs");
    if (outs == entry.end()) {
      if (node.output == "value") return std::string("level");
      return std::nullopt;
    }
    if (outs->is_array()) {
      for (const auto& out : *outs) {
        if (member(out, "name") == node.output) {
          const py::Json& sc = member(out, "scale");
          // A scale that is not a string is returned as its JSON text, which matches neither
          // "price" nor "bool" and so draws nothing.
          return sc.is_string() ? sc.get<std::string>() : py::dumps(sc);
        }
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string rotulo(const genome::Indicator& node) {
  std::string params;
  for (std::size_t k = 0; k < node.params.size(); ++k) {
    if (k) params += ", ";
    params += codegen::_fmt(node.params[k]);
  }
  std::string out = params.empty() ? node.name : node.name + "(" + params + ")";
  if (!node.output.empty() && node.output != "value") out += "." + node.output;
  if (!node.timeframe.empty()) out += " @" + node.timeframe;
  const int64_t shift = node.shift.as_int();
  if (shift != 0) out += " [-" + std::to_string(shift) + "]";
  return out;
}

std::vector<genome::IndicatorPtr> indicadores(const genome::NodePtr& node) {
  std::vector<genome::IndicatorPtr> out;
  collect(node, out);
  return out;
}

Chave _chave(const genome::Indicator& node) {
  Chave k;
  k.name = node.name;
  // Params are keyed as doubles, so 14 and 14.0 make the same key and the indicator is drawn once,
  // under the label of its first use.
  for (const auto& p : node.params) k.params.push_back(p.as_double());
  k.source = node.source;
  k.output = node.output;
  k.timeframe = node.timeframe;
  k.shift = node.shift.as_int();
  return k;
}

py::Json _serie(const genome::Node& node, IndicatorCache& cache, int64_t a, int64_t z, int casas) {
  // The node is evaluated over the full history and cut afterwards, so the window's start does not
  // change the values of indicators that need earlier bars.
  const std::vector<double> v = as_float(node, cache);
  const auto [lo, hi] = window(a, z, static_cast<int64_t>(v.size()));
  py::Json out = py::Json::array();
  for (int64_t i = lo; i < hi; ++i) {
    const double x = v[static_cast<std::size_t>(i)];
    // JSON has no NaN or infinity; null keeps the position, so element k is still bar lo + k.
    out.push_back(std::isfinite(x) ? py::Json(py::round(x, casas)) : py::Json(nullptr));
  }
  return out;
}

// Any side other than 1 is treated as short. When direction is not "both", the entry rule is
// returned unchanged for either side.
genome::NodePtr regra_do_lado(const genome::Genome& genome, int side) {
  if (side == 1) return genome.entry;
  if (!(genome.direction == "both")) return genome.entry;
  return genome::mirror(genome.entry);
}

std::pair<py::Json, py::Json> niveis_e_gatilhos(const std::vector<genome::NodePtr>& regras, IndicatorCache& cache,
                                                int64_t a, int64_t z, int casas) {
  py::Json niveis = py::Json::array();
  py::Json gatilhos = py::Json::array();
  // One set serves all the rules, so an indicator shared by two of them appears once, at its first
  // use.
  std::set<Chave> vistos;
  for (const auto& regra : regras) {
    for (const auto& ind : indicadores(regra)) {
      if (!vistos.insert(_chave(*ind)).second) continue;
      const auto sc = escala(*ind);
      const bool nao_desenha = std::find(std::begin(NAO_DESENHA), std::end(NAO_DESENHA), ind->name) !=
                               std::end(NAO_DESENHA);
      // A name in NAO_DESENHA with scale "price" also fails the "bool" test below and is left out,
      // as is any indicator with another scale or none.
      if (sc == "price" && !nao_desenha) {
        niveis.push_back(py::Json{{"rotulo", rotulo(*ind)}, {"valores", _serie(*ind, cache, a, z, casas)}});
      } else if (sc == "bool") {
        const std::vector<double> v = as_float(*ind, cache);
        const auto [lo, hi] = window(a, z, static_cast<int64_t>(v.size()));
        py::Json barras = py::Json::array();
        for (int64_t i = lo; i < hi; ++i) {
          const double x = v[static_cast<std::size_t>(i)];
          // Marks are offsets from lo, matching the positions in "valores": with lo = 100, a
          // trigger on bar 103 is stored as 3. The finite test is needed because NaN != 0.0 is
          // true.
          if (std::isfinite(x) && x != 0.0) barras.push_back(i - lo);
        }
        gatilhos.push_back(py::Json{{"rotulo", rotulo(*ind)}, {"barras", barras}});
      }
    }
  }
  return {niveis, gatilhos};
}

// For flags 0 1 1 0 1 and entry_idx 4 the search starts at bar 3, passes bar 2 because bar 1 is
// also on, and returns 1.
int64_t barra_do_sinal(const genome::NodePtr& regra, IndicatorCache& cache, int64_t entry_idx) {
  const Flags sig = evaluate(regra, cache).to_flags();
  const int64_t fim = std::max<int64_t>(entry_idx - 1, 0);
  const int64_t last = std::min<int64_t>(fim, static_cast<int64_t>(sig.size()) - 1);
  for (int64_t t = last; t >= 0; --t) {
    const bool on = sig[static_cast<std::size_t>(t)] != 0;
    // Bar 0 has no predecessor, so a rule already on there counts as rising at bar 0.
    const bool before = t > 0 && sig[static_cast<std::size_t>(t - 1)] != 0;
    if (on && !before) return t;
  }
  return fim;
}

std::vector<std::pair<std::string, genome::ComparePtr>> _folhas(const genome::NodePtr& node,
                                                                const std::string& caminho) {
  std::vector<std::pair<std::string, genome::ComparePtr>> out;
  if (!node) return out;
  // A Context adds no step to the path; its condition inherits the path unchanged.
  if (node->kind == Kind::Context) return _folhas(node->as<genome::Context>()->cond, caminho);
  if (node->kind == Kind::Compare) {
    out.emplace_back(caminho, std::static_pointer_cast<const genome::Compare>(node));
    return out;
  }
  std::string base = caminho.empty() ? "" : caminho + ">";
  const genome::Nodes* children = nullptr;
  if (node->kind == Kind::Logic) {
    base += node->as<genome::Logic>()->op;
    children = &node->as<genome::Logic>()->operands;
  } else if (node->kind == Kind::Fuzzy) {
    base += "FUZZY";
    children = &node->as<genome::Fuzzy>()->members;
  } else {
    // Only comparisons become leaves. An indicator used directly as a condition adds no entry, yet
    // it still takes up an index among its siblings, so paths keep the positions of the tree.
    return out;
  }
  for (std::size_t i = 0; i < children->size(); ++i) {
    auto sub = _folhas((*children)[i], base + "[" + std::to_string(i) + "]");
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

std::optional<std::string> _raiz_logica(const genome::NodePtr& node) {
  if (!node) return std::nullopt;
  switch (node->kind) {
    case Kind::Context:
      return _raiz_logica(node->as<genome::Context>()->cond);
    case Kind::Logic:
      return node->as<genome::Logic>()->op;
    case Kind::Fuzzy:
      return std::string("FUZZY");
    default:
      return std::nullopt;
  }
}

std::optional<double> _valor(const genome::NodePtr& node, IndicatorCache& cache, int64_t idx) {
  if (!node) throw py::TypeError("nó number inesperado: NoneType");
  const std::vector<double> v = as_float(*node, cache);
  // Checked by hand because operator[] below does no bounds check.
  if (idx < 0 || idx >= static_cast<int64_t>(v.size())) throw std::out_of_range("index out of range");
  const double x = v[static_cast<std::size_t>(idx)];
  if (!std::isfinite(x)) return std::nullopt;
  return py::round(x, 6);
}

std::string aviso_espelho(std::string_view lang) { return i18n::t("foto.aviso_espelho", py::Json::object(), lang); }

// The rule must arrive already mirrored, as regra_do_lado returns it: espelhada sets only the flag
// and the warning text and does not change the tree.
py::Json veredito(const genome::NodePtr& regra, IndicatorCache& cache, int64_t idx, std::string_view lang,
                  bool espelhada) {
  py::Json condicoes = py::Json::array();
  for (const auto& [caminho, cmp] : _folhas(regra)) {
    const Flags ok = evaluate(*cmp, cache).to_flags();
    if (idx < 0 || idx >= static_cast<int64_t>(ok.size())) throw std::out_of_range("index out of range");
    auto valor = [&](const genome::NodePtr& side) {
      const auto v = _valor(side, cache, idx);
      return v ? py::Json(*v) : py::Json(nullptr);
    };
    py::Json rec = py::Json::object();
    rec["texto"] = codegen::render_condition(*cmp, lang);
    rec["esquerda"] = valor(cmp->left);
    rec["direita"] = valor(cmp->right);
    rec["op"] = cmp->op;
    // Taken from the evaluator's flags, not from the two numbers above, which are rounded to 6
    // decimals. Sides of 1.0000002 and 1.0000001 both show as 1.0 whatever the verdict.
    rec["ok"] = ok[static_cast<std::size_t>(idx)] != 0;
    rec["caminho"] = caminho;
    condicoes.push_back(std::move(rec));
  }
  py::Json out = py::Json::object();
  out["descricao"] = codegen::render_condition(regra, lang);
  out["condicoes"] = std::move(condicoes);
  const auto logica = _raiz_logica(regra);
  // Null when the root is a lone comparison, whose path is then empty too.
  out["logica"] = logica ? py::Json(*logica) : py::Json(nullptr);
  out["espelhada"] = espelhada;
  out["aviso"] = espelhada ? py::Json(aviso_espelho(lang)) : py::Json(nullptr);
  return out;
}

}  // namespace quarnet::factory::eval
