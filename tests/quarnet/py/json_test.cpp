#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "py_fixtures.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/json_pick.hpp"
#include "quarnet/py/json_writer.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::py {
namespace {

using test::load_fixture;

DumpOptions options_from(const nlohmann::ordered_json& o) {
  DumpOptions opt;
  if (o.contains("sort_keys")) opt.sort_keys = o["sort_keys"].get<bool>();
  if (o.contains("ensure_ascii")) opt.ensure_ascii = o["ensure_ascii"].get<bool>();
  if (o.contains("separators")) opt.compact = true;
  if (o.contains("indent")) opt.indent = o["indent"].get<int>();
  return opt;
}

// Every kind of value json.loads gives, by the name Python gives its type.
TEST(JsonTypeName, EveryKindOfValue) {
  struct Case {
    Json v;
    std::string_view name;
  };
  const Case cases[] = {
      {Json(nullptr), "NoneType"}, {Json::object(), "dict"},  {Json::array(), "list"},
      {Json("x"), "str"},          {Json(true), "bool"},      {Json(int64_t{-3}), "int"},
      {Json(uint64_t{18446744073709551615u}), "int"},         {Json(2.5), "float"},
      {Json::binary({1, 2}), "object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(type_name(c.v), c.name);
  }
}

TEST(PyJson, DumpsMatchesPythonForEveryOptionSet) {
  auto fx = load_fixture("json.json");
  int n = 0;
  for (const auto& c : fx["dumps"]) {
    const std::string doc = c[0];
    Json v = loads(doc);
    EXPECT_EQ(dumps(v, options_from(c[1])), c[2].get<std::string>()) << doc << " with " << c[1].dump();
    ++n;
  }
  EXPECT_GT(n, 100);
}

TEST(PyJson, LoadsThenDumpsMatchesPython) {
  auto fx = load_fixture("json.json");
  for (const auto& c : fx["loads"]) {
    const std::string doc = c[0];
    EXPECT_EQ(dumps(loads(doc)), c[1].get<std::string>()) << doc;
  }
}

TEST(PyJson, LoadsErrorsCarryPythonMessages) {
  auto fx = load_fixture("json.json");
  for (const auto& c : fx["loads_errors"]) {
    const std::string doc = c[0];
    try {
      loads(doc);
      ADD_FAILURE() << "no error for " << doc;
    } catch (const JSONDecodeError& e) {
      EXPECT_EQ(std::string(e.what()), c[1].get<std::string>()) << doc;
    }
  }
}

// Randomly broken documents: the same value or the same error text as Python, character for character.
TEST(PyJson, MutatedDocumentsReadAsPythonReadsThem) {
  auto fx = load_fixture("json.json");
  ASSERT_GT(fx["mutated"].size(), 500u);
  for (const auto& c : fx["mutated"]) {
    const std::string doc = c[0];
    try {
      const Json v = loads(doc);
      if (c[1].is_null())
        ADD_FAILURE() << "read without error: " << doc;
      else
        EXPECT_EQ(dumps(v), c[1].get<std::string>()) << doc;
    } catch (const JSONDecodeError& e) {
      if (c[2].is_null())
        ADD_FAILURE() << "refused (" << e.what() << "): " << doc;
      else
        EXPECT_EQ(std::string(e.what()), c[2].get<std::string>()) << doc;
    }
  }
}

// Arbitrary bytes: a value or a ValueError, never anything else; what is read writes back as valid text.
TEST(PyJson, ArbitraryBytesNeverBreakTheReader) {
  test::SplitMix sm(7);
  const std::string alphabet = "{}[]\",:0123456789.eE+-tfnulNaIy \n\\u\xC3\xA7\xFF\xED\xA0\x80";
  for (int i = 0; i < 5000; ++i) {
    std::string doc;
    const int n = static_cast<int>(sm.next() % 24);
    for (int k = 0; k < n; ++k) doc.push_back(alphabet[sm.next() % alphabet.size()]);
    try {
      const Json v = loads(doc);
      const std::string out = dumps(v, DumpOptions{.ensure_ascii = false});
      EXPECT_EQ(dumps(loads(out)), dumps(v)) << doc;
    } catch (const ValueError&) {
    }
  }
}

// The member walk agrees with the whole reading on every document of the fixtures and on a few of
// its own: the same error text, false for a value other than an object, and for an object the
// members as handed, folded with the last of a repeated key at its first place, write the same text.
TEST(PyJson, MemberWalkAgreesWithTheWholeReading) {
  auto fx = load_fixture("json.json");
  std::vector<std::string> docs = {R"({"a": 1, "b": 2, "a": 3})", " {\"x\" : [1, {\"y\": 2}] , \"z\":\"\\u00e7\"}\n",
                                   "{}", "[1, 2]", "\"text\"", "12", "{\"a\": 1} x", "\xEF\xBB\xBF{}", "{\"a\": 1,}",
                                   "{\"caf\xC3\xA9\": NaN, \"q\\\"\": -Infinity}", "{\"a\xFF\": 1}", "  "};
  for (const char* parte : {"loads", "mutated", "loads_errors"})
    for (const auto& c : fx[parte]) docs.push_back(c[0].get<std::string>());
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    std::string esperado, obtido;
    try {
      const Json v = loads(doc);
      esperado = v.is_object() ? dumps(v) : "not an object";
    } catch (const ValueError& e) {
      esperado = std::string("error: ") + e.what();
    }
    try {
      Json juntos = Json::object();
      const bool objeto = for_each_member(doc, [&](std::string&& k, Json&& v) { juntos[k] = std::move(v); });
      obtido = objeto ? dumps(juntos) : (juntos.empty() ? "not an object" : "members of a non-object");
    } catch (const ValueError& e) {
      obtido = std::string("error: ") + e.what();
    }
    EXPECT_EQ(obtido, esperado);
  }
}

// The check and the picking reader agree with the whole reading on every document of the fixtures
// and on a few of their own: the same error text, whether the value is an object, and for an object
// the picked members, folded with the last of a repeated key, as the whole value holds them.
TEST(PyJson, PickedMembersAgreeWithTheWholeReading) {
  auto fx = load_fixture("json.json");
  std::vector<std::string> docs = {
      R"({"a": 1, "b": 2, "a": 3})", " {\"x\" : [1, {\"a\": 2}] , \"z\":\"\\u00e7\"}\n", "{}", "[1, 2]", "\"text\"",
      "12", "-", "-Inf", "nul", "{\"a\": 1} x", "\xEF\xBB\xBF{}", "{\"a\": 1,}", "{\"a\": [1,]}", "[",
      "{\"caf\xC3\xA9\": NaN, \"q\\\"\": -Infinity}", "{\"a\xFF\": 1}", "  ", "",
      R"({"\u0061": "first", "a": {"deep": [null, true, false, "\ud83d\ude00\ud800"]}, "x": 1e400})",
      R"({"s": "a\"b\\c\/\b\f\n\r\t", "a": "\u00e7\u00E3"})", "{\"a\": \"tab\there\"}", R"({"a": "\x"})",
      R"({"a": "\u12"})", R"({"a": "\u12G4"})", R"({"a": "\ud800\u12G4"})", R"({"b": "\ud800\u0041", "a": 2})",
      "{\"a\": \"unterminated}", R"({"b": [1, 2, {"c": [[]]}], "a": -0.0, "x": 123456789012345678901234567890})",
      std::string(991, '[') + std::string(991, ']'), std::string(990, '[') + std::string(990, ']'),
      "{\"b\": " + std::string(990, '[') + std::string(990, ']') + ", \"a\": 1}"};
  for (const char* parte : {"loads", "mutated", "loads_errors"})
    for (const auto& c : fx[parte]) docs.push_back(c[0].get<std::string>());
  static constexpr std::array<std::string_view, 4> chaves{"a", "q\"", "caf\xC3\xA9", "x"};
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc.substr(0, 200));
    std::string esperado, checado, obtido;
    try {
      const Json v = loads(doc);
      esperado = v.is_object() ? "object" : "not an object";
      if (v.is_object()) {
        Json so = Json::object();
        for (std::string_view k : chaves)
          if (auto it = v.find(k); it != v.end()) so[std::string(k)] = *it;
        esperado = dumps(so, DumpOptions{.sort_keys = true});
      }
    } catch (const ValueError& e) {
      esperado = std::string("error: ") + e.what();
    }
    try {
      checado = loads_is_object(doc) ? "object" : "not an object";
    } catch (const ValueError& e) {
      checado = std::string("error: ") + e.what();
    }
    if (esperado.rfind("error: ", 0) == 0 || esperado == "not an object")
      EXPECT_EQ(checado, esperado);
    else
      EXPECT_EQ(checado, "object");
    try {
      Json so = Json::object();
      const bool objeto = pick_members(doc, chaves, [&](std::size_t k, Json&& v) { so[std::string(chaves[k])] = std::move(v); });
      obtido = objeto ? dumps(so, DumpOptions{.sort_keys = true}) : (so.empty() ? "not an object" : "members of a non-object");
    } catch (const ValueError& e) {
      obtido = std::string("error: ") + e.what();
    }
    EXPECT_EQ(obtido, esperado);
  }
}

// The straight reader of flat objects of numbers hands, for every text it takes, the very keys and
// bits that the member walk and float() give; and it leaves to the walk every text it cannot read
// exactly: escapes, other values, numbers beyond what it holds exactly, other shapes, errors.
TEST(PyJson, FlatNumberReaderAgreesWithTheMemberWalk) {
  enum Via { Straight, Walk, Either };
  struct Case {
    std::string text;
    Via via;
  };
  std::vector<Case> cases = {
      {R"({"2024-01-02": 1.5, "2024-01-03": -2, "2024-01-04": 0})", Straight},
      {"{}", Straight},
      {" \t\r\n{ } \n", Straight},
      {" \n{\t\"a\" :1e5 ,\r\n\"b\":\t-0.0 , \"c\" : 0.1}  ", Straight},
      {R"({"d": 1, "e": 2.5, "d": 3, "d": -4.25})", Straight},  // a repeated key comes again each time
      {R"({"b": 1, "a": 2})", Straight},
      {R"({"a": -0, "b": -0.0, "c": 0, "d": 0.0, "e": -0e3})", Straight},
      {R"({"a": 1E+2, "b": 1e-2, "c": 2.5E-3, "d": 1e308, "e": -1.7976931348623157e308, "f": 1e0})",
       Straight},
      {R"({"a": 12.345678901234567, "b": -3.8127546795720846, "c": 5e-324, "d": 2.2250738585072014e-308})",
       Either},
      {R"({"a": 9007199254740993, "b": -9007199254740993, "c": 999999999999999999, "d": 123456789012345678})",
       Straight},
      {R"({"": 1, " sp ace ": 2, "a/b'c": 3, "\u0041": 4})", Walk},
      {R"({"a\"b": 1})", Walk},
      {R"({"a\\b": 1})", Walk},
      {"{\"caf\xC3\xA9\": 1}", Walk},
      {"{\"a\xFF\": 1}", Walk},
      {"{\"a\tb\": 1}", Walk},
      {R"({"a": 1e400})", Walk},
      {R"({"a": -1e400})", Walk},
      {R"({"a": 1e-400})", Walk},
      {R"({"a": 1234567890123456789})", Walk},
      {R"({"a": 18446744073709551616})", Walk},
      {R"({"a": -123456789012345678901234567890})", Walk},
      {R"({"a": NaN})", Walk},
      {R"({"a": Infinity, "b": -Infinity})", Walk},
      {R"({"a": "1.5", "b": null, "c": true, "d": false})", Walk},
      {R"({"a": [1], "b": {"c": 2}})", Walk},
      {R"([1, 2])", Walk},
      {R"("text")", Walk},
      {"12", Walk},
      {"", Walk},
      {"  ", Walk},
      {"\xEF\xBB\xBF{\"a\": 1}", Walk},
      {R"({"a": 1)", Walk},
      {R"({"a": 1,)", Walk},
      {R"({"a)", Walk},
      {R"({"a": )", Walk},
      {R"({"a": 1.)", Walk},
      {R"({"a": -)", Walk},
      {R"({"a": 01})", Walk},
      {R"({"a": 1.})", Walk},
      {R"({"a": .5})", Walk},
      {R"({"a": +1})", Walk},
      {R"({"a": 1e})", Walk},
      {R"({"a": 1e+})", Walk},
      {R"({"a": 1x})", Walk},
      {R"({"a": 1 2})", Walk},
      {R"({"a": 1,})", Walk},
      {R"({"a": 1} x)", Walk},
      {R"({"a": 1}})", Walk},
      {R"({"a" 1})", Walk},
      {R"({a: 1})", Walk},
  };
  auto fx = load_fixture("json.json");
  for (const char* parte : {"loads", "mutated", "loads_errors"})
    for (const auto& c : fx[parte]) cases.push_back({c[0].get<std::string>(), Either});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::pair<std::string, double>> esperado;
    bool legivel = false;
    try {
      legivel = for_each_member(c.text, [&](std::string&& k, Json&& v) {
        esperado.emplace_back(std::move(k), float_of_value(v).value_or(0.0));
      });
    } catch (const ValueError&) {
    }
    std::vector<std::pair<std::string_view, double>> obtido = {{"stale", 1.0}};
    const bool direto = flat_number_members(c.text, obtido);
    if (c.via != Either) EXPECT_EQ(direto, c.via == Straight);
    if (!direto) continue;
    ASSERT_TRUE(legivel);
    ASSERT_EQ(obtido.size(), esperado.size());
    for (std::size_t k = 0; k < obtido.size(); ++k) {
      EXPECT_EQ(obtido[k].first, esperado[k].first) << k;
      EXPECT_EQ(std::bit_cast<uint64_t>(obtido[k].second), std::bit_cast<uint64_t>(esperado[k].second))
          << k << ": " << obtido[k].second << " vs " << esperado[k].second;
    }
  }
}

// The text handed in pieces is the whole text: every fixture document with each of its option
// sets, cut at sizes from every item to more than the document, plus a long nested one whose
// items cross the piece size; every piece but the last reaches the size, none is empty, and a value
// the options refuse raises the same error.
TEST(PyJson, PiecesJoinIntoTheWholeText) {
  auto fx = load_fixture("json.json");
  std::vector<std::pair<std::string, DumpOptions>> casos;
  for (const auto& c : fx["dumps"]) casos.emplace_back(c[0].get<std::string>(), options_from(c[1]));
  Json longo = Json::object();
  for (int i = 0; i < 300; ++i)
    longo["k" + std::to_string(i)] =
        Json{{"texto", std::string(static_cast<std::size_t>(i * 7), 'x') + "\u00e7"},
             {"v", Json::array({i, i * 0.5, nullptr, Json::array({Json::object()})})}};
  casos.emplace_back(dumps(longo), DumpOptions{.ensure_ascii = false});
  casos.emplace_back(dumps(longo), DumpOptions{.compact = true, .indent = 2});
  for (const auto& [doc, opt] : casos) {
    const Json v = loads(doc);
    const std::string inteiro = dumps(v, opt);
    for (const std::size_t tamanho : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{64},
                                      std::size_t{4096}, inteiro.size(), inteiro.size() + 1}) {
      SCOPED_TRACE(doc.substr(0, 80) + " in pieces of " + std::to_string(tamanho));
      std::vector<std::string> pedacos;
      dump_in_pieces(v, opt, tamanho, [&](std::string&& p) { pedacos.push_back(std::move(p)); });
      std::string juntos;
      for (std::size_t i = 0; i < pedacos.size(); ++i) {
        EXPECT_FALSE(pedacos[i].empty());
        if (i + 1 < pedacos.size()) EXPECT_GE(pedacos[i].size(), tamanho);
        juntos += pedacos[i];
      }
      EXPECT_EQ(juntos, inteiro);
    }
  }
  EXPECT_GT(casos.size(), 100u);
  const Json nan = loads(R"({"a": [1, 2, 3], "b": NaN})");
  std::string recebido;
  EXPECT_THROW(
      dump_in_pieces(nan, DumpOptions{.allow_nan = false}, 1, [&](std::string&& p) { recebido += p; }),
      ValueError);
  EXPECT_EQ(recebido, R"({"a": [1, 2, 3])");
}

TEST(PyJson, DisallowedNanRaisesValueError) {
  auto fx = load_fixture("json.json");
  for (const auto& c : fx["nan_errors"]) {
    DumpOptions opt;
    opt.allow_nan = false;
    try {
      dumps(loads(c[0].get<std::string>()), opt);
      ADD_FAILURE() << "no error for " << c[0];
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c[1].get<std::string>());
    }
  }
}

TEST(PyJson, NumberKindsAreKept) {
  Json v = loads(R"([1.0, 10, -0, -0.0, 18446744073709551615, 1e2, 9223372036854775808])");
  EXPECT_TRUE(v[0].is_number_float());
  EXPECT_TRUE(v[1].is_number_integer());
  EXPECT_TRUE(v[2].is_number_integer());
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_TRUE(std::signbit(v[3].get<double>()));
  EXPECT_TRUE(v[4].is_number_unsigned());
  EXPECT_EQ(v[4].get<uint64_t>(), 18446744073709551615ULL);
  EXPECT_TRUE(v[5].is_number_float());
  EXPECT_EQ(dumps(v), "[1.0, 10, 0, -0.0, 18446744073709551615, 100.0, 9223372036854775808]");
  // Beyond 64 bits an integer becomes the nearest real.
  Json big = loads("123456789012345678901234567890");
  EXPECT_TRUE(big.is_number_float());
  EXPECT_EQ(big.get<double>(), 123456789012345678901234567890.0);
}

TEST(PyJson, DuplicateKeysLastWinsAtFirstPosition) {
  Json v = loads(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_EQ(dumps(v), R"({"a": 3, "b": 2})");
}

TEST(PyJson, LoneSurrogatesAndInvalidBytesBecomeReplacementCharacter) {
  EXPECT_EQ(loads(R"("\ud800")").get<std::string>(), "\xEF\xBF\xBD");
  EXPECT_EQ(loads(R"("a\udc00b")").get<std::string>(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(loads("\"a\xFF\"").get<std::string>(), "a\xEF\xBF\xBD");
  Json bad = std::string("x\xC3");
  EXPECT_EQ(dumps(bad), R"("x\ufffd")");
  EXPECT_EQ(dumps(bad, DumpOptions{.ensure_ascii = false}), "\"x\xEF\xBF\xBD\"");
}

TEST(PyJson, DeepNestingIsRefusedNotCrashing) {
  std::string deep(100000, '[');
  EXPECT_THROW(loads(deep), ValueError);
  std::string ok = std::string(500, '[') + std::string(500, ']');
  EXPECT_NO_THROW(loads(ok));
  const std::string listas = std::string(989, '[') + std::string(989, ']');
  EXPECT_EQ(dumps(loads(listas)), listas);
  // Objects as deep as the reader takes them, and deeper.
  std::string objetos;
  for (int i = 0; i < 989; ++i) objetos += "{\"a\": ";
  objetos += "1" + std::string(989, '}');
  EXPECT_EQ(dumps(loads(objetos)).size(), objetos.size());
  std::string fundo;
  for (int i = 0; i < 100000; ++i) fundo += "{\"a\": ";
  EXPECT_THROW(loads(fundo), ValueError);
}

TEST(PyJson, CompactSortedShorthand) {
  Json v = Json::object();
  v["b"] = 1.5;
  v["a"] = Json::array({1, "é"});
  EXPECT_EQ(dumps_compact_sorted(v), R"({"a":[1,"\u00e9"],"b":1.5})");
}

TEST(PyJson, Truthiness) {
  struct Case {
    Json v;
    bool want;
  };
  const Case cases[] = {
      {Json(nullptr), false}, {Json(false), false}, {Json(true), true}, {Json(0), false}, {Json(-3), true},
      {Json(0u), false}, {Json(0.0), false}, {Json(-0.0), false}, {Json(NAN), true}, {Json(0.1), true},
      {Json(""), false}, {Json("0"), true}, {Json::array(), false}, {Json::array({0}), true},
      {Json::object(), false}, {Json::object({{"a", nullptr}}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(truthy(c.v), c.want) << c.v.dump();
}

// Values written one call at a time, by the text writer and by the builder: the writer's text is
// dumps() of the value, with the options' separators and escapes, and with NaN and the infinities
// as null when asked; the builder's value is the value.
template <class W>
void escrever(W& w) {
  w.begin_object();
  w.key("a");
  w.integer(-3);
  w.key("b \"q\" \u00e9");
  w.begin_array(4);
  w.real(0.1);
  w.real(std::numeric_limits<double>::quiet_NaN());
  w.real(-std::numeric_limits<double>::infinity());
  w.real(1e22);
  w.end_array();
  w.key("vazia");
  w.begin_array();
  w.end_array();
  w.key("objeto");
  w.begin_object();
  w.end_object();
  w.key("c");
  w.value(Json{{"x", 2.5}, {"y", Json::array({true, nullptr, "\u00e7\n"})}, {"z", std::numeric_limits<double>::infinity()}});
  const double xs[] = {1.0, 2.25, -0.0};
  w.key("xs");
  w.reals(xs, 3);
  w.key("t");
  w.text("\u00e3o");
  w.key("n");
  w.null();
  w.key("f");
  w.boolean(false);
  // The same real many times over, its text made once; and scalars handed over as values.
  w.key("vezes");
  w.begin_array();
  w.real_times(0.5, 3);
  w.real_times(std::numeric_limits<double>::quiet_NaN(), 2);
  w.real_times(7.0, 0);
  w.real_times(-0.0, 1);
  w.end_array();
  w.key("valores");
  w.begin_array();
  for (const Json& x : {Json(nullptr), Json(true), Json(int64_t{-7}), Json(std::numeric_limits<uint64_t>::max()),
                        Json(1.5), Json(std::numeric_limits<double>::infinity()), Json("\u00e9 \"q\"")})
    w.value(x);
  w.end_array();
  w.end_object();
}

TEST(JsonWriter, WritesWhatDumpsWritesAndTheBuilderBuildsTheValue) {
  JsonBuilder b;
  escrever(b);
  const Json v = b.take();
  ASSERT_EQ(v.size(), 11u);
  EXPECT_EQ(v["a"], -3);
  EXPECT_EQ(v["xs"], Json::array({1.0, 2.25, -0.0}));
  EXPECT_EQ(dumps(v["vezes"]), "[0.5, 0.5, 0.5, NaN, NaN, -0.0]");
  Json sem = v;
  const std::function<void(Json&)> limpar = [&](Json& x) {
    if (x.is_number_float() && !std::isfinite(x.get<double>())) x = nullptr;
    if (x.is_structured())
      for (auto& y : x) limpar(y);
  };
  limpar(sem);
  const std::vector<DumpOptions> formas = {{}, {.ensure_ascii = false, .compact = true}, {.compact = true}};
  for (const auto& o : formas) {
    for (const bool nulls : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "ascii=" << o.ensure_ascii << " compact=" << o.compact << " nulls=" << nulls);
      std::string t = "prefix ";
      JsonWriter w(t, o, nulls);
      escrever(w);
      EXPECT_EQ(t, "prefix " + dumps(nulls ? sem : v, o));
    }
  }
  // Without NaN allowed, a non-finite real is refused as dumps() refuses it.
  std::string t;
  JsonWriter w(t, DumpOptions{.allow_nan = false});
  w.begin_array();
  EXPECT_THROW(w.real(std::numeric_limits<double>::quiet_NaN()), ValueError);
}

}  // namespace
}  // namespace quarnet::py
