// The sampler against reference strategies drawn with numpy's default_rng by an independent script
// (tests/fixtures/generate/make_sampler_reference.py): same catalogue, seed and constraints give the
// same strategies, field by field, numbers of the same kind (whole or real).
#include <gtest/gtest.h>

#include "quarnet/factory/generate/sampler.hpp"
#include "support/testing.hpp"

namespace gen = quarnet::factory::generate;
namespace cat = quarnet::factory::catalog;
using namespace quarnet::factory::genome;
using quarnet::py::Json;

namespace {

// Keeps whole and real numbers apart: 14 becomes a JSON integer and 14.0 a JSON float, which
// dump() writes as different texts. Turning both into double would hide a difference of kind
// between the two samplers.
Json number(const Number& n) { return n.is_int() ? Json(n.int_value()) : Json(n.real_value()); }

Json value(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return nullptr;
    case Value::Type::Bool: return v.truthy();
    case Value::Type::Int: return v.as_int();
    case Value::Type::Real: return v.as_double();
    case Value::Type::Text: return v.text();
  }
  return nullptr;
}

// Writes a rule as nested JSON by calling itself on the child nodes. A null pointer becomes JSON
// null, so an absent anchor or exit rule is compared like any other value. The kind is found by
// trying as<T>() for one type after another, and the "t" tag keeps kinds with similar fields
// apart.
Json node(const NodePtr& n) {
  if (!n) return nullptr;
  const auto list = [](const Nodes& ns) {
    Json out = Json::array();
    for (const auto& x : ns) out.push_back(node(x));
    return out;
  };
  if (const auto* x = n->as<Num>()) return Json{{"t", "Num"}, {"value", number(x->value)}};
  if (const auto* x = n->as<Indicator>()) {
    Json params = Json::array();
    for (const auto& p : x->params) params.push_back(number(p));
    return Json{{"t", "Indicator"}, {"name", x->name}, {"params", params}, {"source", x->source},
                {"shift", number(x->shift)}, {"output", x->output}, {"timeframe", x->timeframe}};
  }
  if (const auto* x = n->as<Time>()) return Json{{"t", "Time"}, {"field", x->field}};
  if (const auto* x = n->as<ValueFunc>()) return Json{{"t", "ValueFunc"}, {"op", x->op}, {"operands", list(x->operands)}};
  if (const auto* x = n->as<Compare>()) {
    return Json{{"t", "Compare"}, {"left", node(x->left)}, {"op", x->op}, {"right", node(x->right)}};
  }
  if (const auto* x = n->as<Logic>()) return Json{{"t", "Logic"}, {"op", x->op}, {"operands", list(x->operands)}};
  if (const auto* x = n->as<Fuzzy>()) {
    Json weights = Json::array();
    for (const auto& w : x->weights) weights.push_back(number(w));
    return Json{{"t", "Fuzzy"}, {"members", list(x->members)}, {"weights", weights}, {"min_true", number(x->min_true)}};
  }
  if (const auto* x = n->as<Context>()) return Json{{"t", "Context"}, {"cond", node(x->cond)}};
  // A node of a kind not tested above becomes the text "?", which differs from an object in the
  // reference, so it shows up as a difference instead of being passed over.
  return "?";
}

// The keys listed here decide what gets compared: a genome field left out goes unchecked. The
// reference needs the same set of keys, because in_our_order marks both a missing and a surplus
// one.
Json genome_json(const Genome& g) {
  return Json{{"entry", node(g.entry)},
              {"direction", value(g.direction)},
              {"sl_atr", value(g.sl_atr)},
              {"rr", value(g.rr)},
              {"max_bars", value(g.max_bars)},
              {"symmetric", value(g.symmetric)},
              {"use_time_exit", value(g.use_time_exit)},
              {"trail_atr", value(g.trail_atr)},
              {"be_buf", value(g.be_buf)},
              {"be_gatilho", value(g.be_gatilho)},
              {"be_ativ", value(g.be_ativ)},
              {"be_degrau", value(g.be_degrau)},
              {"entry_order", value(g.entry_order)},
              {"entry_dist_atr", value(g.entry_dist_atr)},
              {"entry_expiry", value(g.entry_expiry)},
              {"escada_degraus", value(g.escada_degraus)},
              {"escada_espaco", value(g.escada_espaco)},
              {"escada_dois_lados", value(g.escada_dois_lados)},
              {"escada_saida", value(g.escada_saida)},
              {"escada_alvo", value(g.escada_alvo)},
              {"escada_trail", value(g.escada_trail)},
              {"escada_janela", value(g.escada_janela)},
              {"escada_ancora_stop", value(g.escada_ancora_stop)},
              {"escada_ancora", value(g.escada_ancora)},
              {"escada_rearma", value(g.escada_rearma)},
              {"entry_anchor", node(g.entry_anchor)},
              {"entry_range", node(g.entry_range)},
              {"exit_rule", node(g.exit_rule)}};
}

// The reference's members in the order of ours, so that the two texts compare directly.
Json in_our_order(const Json& ours, const Json& ref) {
  if (ours.is_object() && ref.is_object()) {
    Json out = Json::object();
    for (auto it = ours.begin(); it != ours.end(); ++it) {
      out[it.key()] = ref.contains(it.key()) ? in_our_order(it.value(), ref[it.key()]) : Json("<missing>");
    }
    // The loop above visits only our keys, so a key found in the reference alone would be lost.
    // With 4 keys of ours and 5 in the reference, this adds an entry that our text lacks, and the
    // comparison fails.
    if (ref.size() != ours.size()) out["<reference keys>"] = ref.size();
    return out;
  }
  // Arrays are paired item by item only when the lengths agree. Otherwise the reference array is
  // returned whole further down, and the differing length stays visible in the text.
  if (ours.is_array() && ref.is_array() && ours.size() == ref.size()) {
    Json out = Json::array();
    for (std::size_t i = 0; i < ref.size(); ++i) out.push_back(in_our_order(ours[i], ref[i]));
    return out;
  }
  return ref;
}

}  // namespace

TEST(SamplerReference, SameStrategiesAsNumpyReference) {
  const Json ref = Json::parse(quarnet::testing::read_text(quarnet::testing::fixture("generate/sampler_reference.json")));
  // An empty list would let the loop below finish without comparing anything, and the test would
  // pass.
  ASSERT_FALSE(ref["cases"].empty());
  for (const auto& c : ref["cases"]) {
    const std::string name = c["name"];
    SCOPED_TRACE(name);
    // The catalogue path in the reference is relative to the folder two levels above the fixtures.
    // lexically_normal removes the ".." parts from the text without looking at the disk.
    const auto path = quarnet::testing::fixture("../../" + c["catalog"].get<std::string>()).lexically_normal();
    const cat::Catalog catalog = cat::Catalog::load(path.string());
    std::optional<std::vector<std::string>> only;
    if (c["only"].is_array()) only = c["only"].get<std::vector<std::string>>();
    // One sampler serves the whole case, because strategy i depends on the generator state left by
    // strategies 0 to i-1. Building it inside the loop would restart the seed each time.
    gen::Sampler s(catalog, c["seed"].get<uint64_t>(), c["has_time"].get<bool>(), only, c["constraints"]);
    const auto& genomes = c["genomes"];
    for (std::size_t i = 0; i < genomes.size(); ++i) {
      const Json ours = genome_json(*s.sample());
      const std::string a = ours.dump(), b = in_our_order(ours, genomes[i]).dump();
      if (a != b) {
        ADD_FAILURE() << "strategy " << i << " differs\n ours: " << a << "\n reference: " << b;
        break;  // later strategies follow from a generator in another state
      }
    }
  }
}
