/*
 * Pins how nodes are written to JSON, read back, and given an identity by struct_hash, the SHA-1
 * of their canonical text. There are two routes to that text, canonical_text straight from the
 * records and to_dict followed by a sorted dump, and they must agree byte for byte. Agreement is
 * tested on stored reference cases and on random trees, then the rules for defaults, omitted keys,
 * number kinds and errors are checked one by one. Any change in the text changes identities that
 * may already be stored.
 */
#include "quarnet/factory/genome/serialize.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::genome {
namespace {

using py::Json;

// Leaves the keys in the order they were written, so comparing two results also compares key
// order; the sorted dump could not show that.
std::string compact(const Json& j) { return py::dumps(j, py::DumpOptions{.compact = true}); }

NodePtr rsi_gt(Number level) { return make_compare(make_indicator("RSI", {14}), "GT", make_num(level)); }

GenomePtr base_genome() { return make_genome(rsi_gt(70), "long", 1.5, 2.0, 50); }

// Lists keys in the order the object holds them, which the key order tests below depend on.
std::vector<std::string> keys(const Json& d) {
  std::vector<std::string> out;
  for (auto it = d.begin(); it != d.end(); ++it) out.push_back(it.key());
  return out;
}

// Forms and identities computed with Python's json.dumps and hashlib (make_hash_cases.py).
TEST(Serialize, MatchesReferenceIdentities) {
  const Json cases = py::loads(testing::read_text(testing::fixture("genome/hash_cases.json")));
  // Stops an empty or shortened fixture from passing simply because the loop has nothing to do.
  ASSERT_GT(cases.size(), 100u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // A case carries its own input when the form read differs from the form written, for instance
    // because a default has to be filled in; otherwise the written form must reproduce itself.
    const Json& input = c.contains("input") ? c["input"] : c["written"];
    const NodePtr node = from_dict(input);
    const Json written = to_dict(node);
    EXPECT_EQ(compact(written), compact(c["written"]));  // same keys, order and number kinds
    const std::string text = canonical_text(*node);
    EXPECT_EQ(text, c["text"].get<std::string>());
    // Second route to the same text. If only one of the two comparisons fails, that tells which
    // writer moved.
    EXPECT_EQ(py::dumps_compact_sorted(written), text);
    EXPECT_EQ(struct_hash(node), c["hash"].get<std::string>());
    // Through JSON text and back, any number of times.
    const NodePtr again = from_dict(py::loads(py::dumps(to_dict(from_dict(py::loads(py::dumps(written)))))));
    EXPECT_EQ(struct_hash(again), c["hash"].get<std::string>());
  }
}

// Random trees with awkward numbers and texts (control characters, non-ASCII, invalid UTF-8): the
// text written straight from the records equals the dictionary form written by the JSON layer.
class RandomTrees {
 public:
  // A fixed seed makes a failing index repeatable within one build.
  explicit RandomTrees(uint32_t seed) : rng_(seed) {}

  // Covers small and full-range integers, ordinary reals, raw bit patterns, eighths and small
  // counts, because each stresses number formatting in a different way.
  Number number() {
    switch (pick(6)) {
      // Shifts a 32-bit draw to the signed range: 0 becomes -2147483648 and 4294967295 becomes
      // 2147483647.
      case 0: return Number(static_cast<int64_t>(rng_()) - (1LL << 31));
      case 1: return Number(static_cast<int64_t>((uint64_t{rng_()} << 32) | rng_()));
      case 2: return Number(std::uniform_real_distribution<double>(-1e3, 1e3)(rng_));
      case 3: {
        const uint64_t bits = (uint64_t{rng_()} << 32) | rng_();
        double d;
        // Copies the bits instead of converting the value, which is the defined way to view an
        // integer as a double.
        std::memcpy(&d, &bits, sizeof d);
        return Number(d);  // any bit pattern: subnormals, NaN, infinities, huge and tiny
      }
      // Eighths are exact in binary. Some are whole, such as 16 / 8 = 2.0, and those must keep
      // their ".0" in the text.
      case 4: return Number(static_cast<double>(pick(2000)) / 8.0);
      default: return Number(pick(100));
    }
  }

  std::string text() {
    static const char* pool[] = {"close", "RSI", "ção", "😀", "a\"b", "\\", "\t\n", "\x7f", "日本"};
    // Two draws in three come from the pool. The 9 has to match the number of pool entries, or the
    // index runs past the end or misses some.
    if (pick(3)) return pool[pick(9)];
    std::string s;
    // Zero to five arbitrary bytes, so empty texts, zero bytes and broken UTF-8 sequences all
    // occur.
    for (int i = pick(6); i > 0; --i) s.push_back(static_cast<char>(pick(256)));
    return s;
  }

  NodePtr number_node(int depth) {
    // Past depth 2 the ValueFunc case is no longer drawn, which leaves only leaves and ends the
    // recursion.
    switch (depth > 2 ? pick(3) : pick(4)) {
      case 0: return make_num(number());
      case 1: {
        Numbers ps;
        for (int i = pick(4); i > 0; --i) ps.push_back(number());
        return make_indicator(text(), ps, text(), number(), text(), text());
      }
      case 2: return make_time(text());
      default: {
        Nodes ops;
        // One to three operands, each a level deeper.
        for (int i = 1 + pick(3); i > 0; --i) ops.push_back(number_node(depth + 1));
        return make_value_func(text(), ops);
      }
    }
  }

  NodePtr bool_node(int depth) {
    // Past depth 2 only Compare remains, and its operands are then leaves, so these trees are
    // bounded too.
    switch (depth > 2 ? 0 : pick(4)) {
      case 0: return make_compare(number_node(depth + 1), text(), number_node(depth + 1));
      case 1: {
        Nodes ops;
        // Zero operands are allowed here. Such a tree breaks the grammar, but writing and reading
        // do not validate, so it must still round-trip.
        for (int i = pick(3); i > 0; --i) ops.push_back(bool_node(depth + 1));
        return make_logic(text(), ops);
      }
      case 2: {
        Nodes ms;
        Numbers ws;
        // Members and weights grow together, so their counts match.
        for (int i = pick(3); i > 0; --i) {
          ms.push_back(bool_node(depth + 1));
          ws.push_back(number());
        }
        return make_fuzzy(ms, ws, number());
      }
      default: return make_context(bool_node(depth + 1));
    }
  }

  Value value() {
    // Two of the five draws fall to the default, so numbers come up twice as often as each other
    // kind.
    switch (pick(5)) {
      case 0: return Value();
      case 1: return Value(pick(2) == 1);
      case 2: return Value(text());
      default: return Value(number());
    }
  }

  GenomePtr genome() {
    auto g = make_genome(bool_node(0), value(), value(), value(), value());
    return with(*g, [this](Genome& c) {
      // Every field named here is replaced about half the time, so defaults and odd values mix. A
      // new Value field on Genome has to be added to this list to be covered.
      for (Value* v : {&c.symmetric, &c.use_time_exit, &c.trail_atr, &c.be_buf, &c.be_gatilho, &c.be_ativ,
                       &c.be_degrau, &c.entry_order, &c.entry_dist_atr, &c.entry_expiry, &c.escada_degraus,
                       &c.escada_espaco, &c.escada_dois_lados, &c.escada_saida, &c.escada_alvo, &c.escada_trail,
                       &c.escada_janela, &c.escada_ancora_stop, &c.escada_ancora, &c.escada_rearma})
        if (pick(2)) *v = value();
      // Optional trees start at depth 1, which keeps them a level shallower than the entry.
      if (pick(2)) c.entry_anchor = number_node(1);
      if (pick(2)) c.entry_range = number_node(1);
      if (pick(2)) c.exit_rule = bool_node(1);
    });
  }

 private:
  // Gives 0 to n - 1. n must be positive, since zero would divide by zero; the slight bias of the
  // remainder does not matter for test data.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  std::mt19937 rng_;
};

TEST(Serialize, StreamingTextEqualsDictFormText) {
  RandomTrees trees(12345);
  for (int i = 0; i < 400; ++i) {
    // One tree in four is a bare condition and the others are whole genomes, as both can be given
    // an identity.
    const NodePtr node = i % 4 ? NodePtr(trees.genome()) : trees.bool_node(0);
    const std::string want = py::dumps_compact_sorted(to_dict(node));
    // Stops at the first mismatch and prints its index, which is enough to find the tree again
    // from the seed.
    ASSERT_EQ(canonical_text(*node), want) << i;
    // Writing after reading back gives the same text (reading keeps every kind).
    ASSERT_EQ(canonical_text(*from_dict(py::loads(want))), want) << i;
  }
}

TEST(Serialize, IdentityOnManyThreadsAtOnce) {
  RandomTrees trees(99);
  std::vector<GenomePtr> genomes;
  std::vector<std::string> want;
  for (int i = 0; i < 200; ++i) {
    genomes.push_back(trees.genome());
    // The expected identities are computed on one thread before the others start, so they cannot
    // be affected by concurrent calls.
    want.push_back(struct_hash(genomes.back()));
  }
  // One counter for each thread. No two threads write the same element, so no lock is needed, and
  // the genomes are only read.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round)
        for (std::size_t i = 0; i < genomes.size(); ++i) mismatches[t] += struct_hash(genomes[i]) != want[i];
    });
  // Must come before the counters are read, and a std::thread destroyed while still joinable ends
  // the program.
  for (auto& th : threads) th.join();
  EXPECT_THAT(mismatches, ::testing::Each(0));
}

TEST(Serialize, DefaultGenomeHasTwentySixKeys) {
  const Json d = to_dict(base_genome());
  // This is the written order, not the sorted one. be_gatilho, be_ativ and be_degrau are missing
  // because they hold their defaults, which keeps the identity of genomes that do not use them.
  EXPECT_THAT(keys(d),
              ::testing::ElementsAre("t", "entry", "direction", "sl_atr", "rr", "max_bars", "symmetric",
                                     "use_time_exit", "trail_atr", "be_buf", "entry_order", "entry_dist_atr",
                                     "entry_expiry", "escada_degraus", "escada_espaco", "escada_dois_lados",
                                     "escada_saida", "escada_alvo", "escada_trail", "escada_janela",
                                     "escada_ancora_stop", "escada_ancora", "escada_rearma", "entry_anchor",
                                     "entry_range", "exit_rule"));
  // Absent trees are written as null rather than left out, so these keys count toward the 26.
  EXPECT_TRUE(d["entry_anchor"].is_null());
  EXPECT_TRUE(d["exit_rule"].is_null());
}

TEST(Serialize, BreakEvenKeys) {
  auto g = base_genome();
  // The identity with none of the three optional keys, used below to show when a setting leaves no
  // trace.
  const std::string plain = struct_hash(g);

  // be_ativ 0.0 is written; negative values other than -1.0 and non-numbers are left out.
  auto zero = with(*g, [](Genome& c) { c.be_ativ = 0.0; });
  EXPECT_TRUE(to_dict(zero).contains("be_ativ"));
  EXPECT_NE(struct_hash(zero), plain);
  for (Value v : {Value(-3.5), Value("x"), Value(), Value(std::nan(""))}) {
    auto other = with(*g, [&](Genome& c) { c.be_ativ = v; });
    EXPECT_FALSE(to_dict(other).contains("be_ativ")) << v.str();
    EXPECT_EQ(struct_hash(other), plain) << v.str();
    auto back = genome_from_dict(to_dict(other));
    // Since the key was left out, reading restores the default -1.0 rather than the odd value. The
    // round trip loses it on purpose, and the identity stays the same.
    EXPECT_EQ(back->be_ativ.type(), Value::Type::Real);
    EXPECT_EQ(back->be_ativ.as_double(), -1.0);
  }

  // be_degrau: any true value is written as true; read as its truth value.
  auto deg = with(*g, [](Genome& c) { c.be_degrau = 7; });
  EXPECT_EQ(compact(to_dict(deg)["be_degrau"]), "true");
  Json d = to_dict(g);
  d["be_degrau"] = 1;
  EXPECT_TRUE(genome_from_dict(d)->be_degrau.boolean());
  d["be_degrau"] = 0;
  EXPECT_FALSE(genome_from_dict(d)->be_degrau.boolean());
  // An explicit 0 reads as false, false is not written, and so the identity matches that of a
  // genome without the key.
  EXPECT_EQ(struct_hash(genome_from_dict(d)), plain);

  // be_gatilho written only when it is not "atr", and after exit_rule.
  auto r = with(*g, [](Genome& c) {
    c.be_gatilho = "r";
    c.be_ativ = 1.0;
    c.be_degrau = true;
  });
  auto k = keys(to_dict(r));
  // 26 usual keys plus the three optional ones. It is an ASSERT because the next check steps back
  // four places from the end.
  ASSERT_EQ(k.size(), 29u);
  EXPECT_THAT(std::vector<std::string>(k.end() - 4, k.end()),
              ::testing::ElementsAre("exit_rule", "be_gatilho", "be_ativ", "be_degrau"));
}

TEST(Serialize, AbsentOptionalNodes) {
  Json d = to_dict(base_genome());
  // These are the values Python counts as false. Each must read as no tree instead of failing for
  // want of a "t" key.
  for (Json empty : {Json(nullptr), Json::object(), Json(false), Json(0), Json(""), Json::array()}) {
    d["entry_anchor"] = empty;
    d["entry_range"] = empty;
    d["exit_rule"] = empty;
    auto g = genome_from_dict(d);
    EXPECT_EQ(g->entry_anchor, nullptr);
    EXPECT_EQ(g->entry_range, nullptr);
    EXPECT_EQ(g->exit_rule, nullptr);
  }
  // A missing key is treated like a null one.
  d.erase("exit_rule");
  EXPECT_EQ(genome_from_dict(d)->exit_rule, nullptr);
}

TEST(Serialize, MinimalFormReadsDefaults) {
  Json d = Json::object();
  d["t"] = "Genome";
  d["entry"] = to_dict(rsi_gt(70));
  d["direction"] = "long";
  d["sl_atr"] = 1.5;
  d["rr"] = 2.0;
  d["max_bars"] = 50;
  // Keys the reader does not know are ignored and are gone after writing, so they cannot influence
  // the identity.
  d["unknown"] = "ignored";
  auto g = genome_from_dict(d);
  EXPECT_TRUE(equal(g, base_genome()));
  const Json back = to_dict(g);
  // Reading fills in the defaults and writing spells them out, so a 7-key input comes back with 26
  // keys and the identity of the full form.
  EXPECT_EQ(back.size(), 26u);
  EXPECT_FALSE(back.contains("unknown"));
  EXPECT_EQ(struct_hash(g), struct_hash(base_genome()));

  Json ind = Json::object();
  ind["t"] = "Indicator";
  ind["name"] = "RSI";
  // The remaining indicator fields are optional when read; only name and params have to be
  // present.
  ind["params"] = Json::array({14});
  EXPECT_TRUE(equal(from_dict(ind), make_indicator("RSI", {14})));
}

TEST(Serialize, RecordsRoundTrip) {
  auto g = with(*base_genome(), [](Genome& c) {
    // Uses "both", which the grammar refuses: reading and writing carry values through without
    // judging them.
    c.direction = "both";
    c.entry = make_fuzzy({rsi_gt(70), make_logic("NOT", {rsi_gt(30.5)}), make_context(rsi_gt(1))},
                         {1, 0.5, 2.0}, 0.66);
    c.entry_anchor = make_value_func("SUB", {make_indicator("PRICE", {}, "high"), make_indicator("ATR", {14})});
    c.entry_range = make_indicator("ATR", {14}, "close", 1, "value", "H1");
    c.exit_rule = make_compare(make_time("hour"), "GE", make_num(16));
    c.be_gatilho = "r";
    c.be_ativ = 1;
    c.symmetric = nullptr;  // a null held is written and read back as null
  });
  auto back = genome_from_dict(py::loads(py::dumps(to_dict(g))));
  EXPECT_TRUE(equal(back, g));
  EXPECT_TRUE(back->symmetric.is_null());
  // Equality would accept 1.0 for 1, so the kind is checked on its own; a change of kind would
  // also change the identity compared next.
  EXPECT_EQ(back->be_ativ.type(), Value::Type::Int);
  EXPECT_EQ(struct_hash(back), struct_hash(g));
}

TEST(Serialize, NumberKindsGiveDifferentIdentities) {
  // The two are equal as nodes but have different identities. Code that removes duplicates by hash
  // therefore keeps both, while a set using NodeEq keeps one.
  EXPECT_NE(struct_hash(make_num(70)), struct_hash(make_num(70.0)));
  EXPECT_EQ(canonical_text(*make_num(70)), R"({"t":"Num","value":70})");
  EXPECT_EQ(canonical_text(*make_num(70.0)), R"({"t":"Num","value":70.0})");
  const auto n = from_dict(py::loads(R"({"t":"Num","value":70.0})"));
  // The reader has to keep 70.0 real, or the identity would change after one trip through a file.
  EXPECT_TRUE(n->as<Num>()->value.is_real());
}

TEST(Serialize, CanonicalKeyOrder) {
  // Keys are sorted at every level and no spaces are written, so the order in which fields are
  // declared has no influence on the identity.
  EXPECT_EQ(canonical_text(*rsi_gt(70)),
            R"({"left":{"name":"RSI","output":"value","params":[14],"shift":0,"source":"close","t":"Indicator",)"
            R"("timeframe":""},"op":"GT","right":{"t":"Num","value":70},"t":"Compare"})");
  // The prefix is 11 characters long and shows "members" ahead of "min_true", which alphabetical
  // order requires.
  EXPECT_EQ(canonical_text(*make_fuzzy({rsi_gt(1)}, {1.0}, 1.0)).substr(0, 11), R"({"members":)");
  // A lone node has an identity of its own, different from a genome holding it.
  EXPECT_NE(struct_hash(rsi_gt(70)), struct_hash(base_genome()));
  // A SHA-1 digest has 20 bytes, which makes 40 hexadecimal digits.
  EXPECT_EQ(struct_hash(rsi_gt(70)).size(), 40u);
}

TEST(Serialize, StableIdentity) {
  // sha1 of {"t":"Num","value":70}, fixed here so that a change of the canonical text or digest shows at once.
  EXPECT_EQ(struct_hash(make_num(70)), "2c713201ff3197784540567e6550a43e97643d4a");
}

TEST(Serialize, ReadErrors) {
  auto expect_key = [](const std::string& text, const std::string& key) {
    try {
      from_dict(py::loads(text));
      ADD_FAILURE() << "no error for " << text;
    } catch (const py::KeyError& e) {
      // KeyError carries the key in single quotes, as Python prints it.
      EXPECT_EQ(std::string(e.what()), "'" + key + "'") << text;
    }
  };
  auto expect_type = [](const std::string& text, const std::string& message) {
    try {
      from_dict(py::loads(text));
      ADD_FAILURE() << "no error for " << text;
    } catch (const py::TypeError& e) {
      // An empty message means that any TypeError will do. It is used where only the kind of error
      // is fixed and not its wording.
      if (!message.empty()) {
        EXPECT_EQ(std::string(e.what()), message) << text;
      }
    }
  };
  expect_key(R"({"value":1})", "t");
  expect_key(R"({"t":"Num"})", "value");
  expect_key(R"({"t":"Indicator","params":[]})", "name");
  expect_key(R"({"t":"Indicator","name":"RSI"})", "params");
  expect_key(R"({"t":"Compare","op":"GT","right":{"t":"Num","value":1}})", "left");
  expect_key(R"({"t":"Genome","direction":"long"})", "entry");
  // The entry here is a number, which the grammar would refuse, but the reader complains only
  // about the missing direction.
  expect_key(R"({"t":"Genome","entry":{"t":"Num","value":1},"sl_atr":1,"rr":1,"max_bars":1})", "direction");
  // A failure inside a child ends the whole read.
  expect_key(R"({"t":"Logic","op":"AND","operands":[{"t":"Num"}]})", "value");
  expect_type(R"({"t":"Foo"})", "tipo desconhecido: Foo");
  // Type names are matched exactly: a lower-case letter or a trailing space makes the type
  // unknown.
  expect_type(R"({"t":"num","value":1})", "tipo desconhecido: num");
  expect_type(R"({"t":"Num ","value":1})", "tipo desconhecido: Num ");
  // A "t" that is not a text is turned into one for the message, in Python's spelling, hence None.
  expect_type(R"({"t":null,"value":1})", "tipo desconhecido: None");
  expect_type(R"({"t":5,"value":1})", "tipo desconhecido: 5");
  // None of these can be walked as a list, so each list field must refuse them instead of reading
  // them as empty.
  for (const char* bad : {"5", "true", "null"}) {
    expect_type(std::string(R"({"t":"Indicator","name":"RSI","params":)") + bad + "}", "");
    expect_type(std::string(R"({"t":"Fuzzy","members":[],"weights":)") + bad + R"(,"min_true":1})", "");
    expect_type(std::string(R"({"t":"Logic","op":"AND","operands":)") + bad + "}", "");
    expect_type(std::string(R"({"t":"Fuzzy","members":)") + bad + R"(,"weights":[],"min_true":1})", "");
  }
}

TEST(Serialize, WriteErrors) {
  try {
    // Building the genome without an entry succeeds; the error appears only when it is written.
    to_dict(make_genome(nullptr, "long", 1, 1, 1));
    ADD_FAILURE();
  } catch (const py::TypeError& e) {
    EXPECT_EQ(std::string(e.what()), "nó não serializável: NoneType");
  }
  // Hashing meets the same refusal deep inside a tree, so a null operand never receives an
  // identity.
  EXPECT_THROW(struct_hash(make_logic("AND", {rsi_gt(1), nullptr})), py::TypeError);
  EXPECT_THROW(struct_hash(NodePtr()), py::TypeError);
}

TEST(Serialize, SequencesKeepOrder) {
  const auto f = make_fuzzy({rsi_gt(3), rsi_gt(1), rsi_gt(2)}, {3, 1.5, 2}, 0.5);
  const Json d = to_dict(f);
  // Neither sorted nor converted to one kind. Weights pair with members by position, so a
  // reordering would change what the rule means.
  EXPECT_EQ(compact(d["weights"]), "[3,1.5,2]");
  EXPECT_TRUE(equal(from_dict(d), f));
}

TEST(Serialize, DistinctGenomesDistinctIdentities) {
  std::set<std::string> seen;
  // The genomes differ only in the integer level, 0 to 199, so one repeated hash would leave fewer
  // than 200 entries.
  for (int level = 0; level < 200; ++level) seen.insert(struct_hash(make_genome(rsi_gt(level), "long", 1.5, 2.0, 50)));
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace quarnet::factory::genome
