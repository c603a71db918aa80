/*
 * Turns rule trees into a JSON dictionary form and back, and derives a SHA-1 identity from a
 * canonical text of the same content. Reading starts at `from_dict`, which picks a reader by the
 * "t" key and recurses into children; writing starts at `to_dict`, which mirrors it by `kind`. The
 * canonical text does not pass through JSON objects: `Canon` walks the records and writes straight
 * into a `Sink`, which `struct_hash` then digests. The reader, the dictionary writer and `Canon`
 * each spell out the Genome fields by hand, so a new field has to be added to the three of them,
 * with the same default and the same rule for leaving it out.
 */
#include "quarnet/factory/genome/serialize.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/hex.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::genome {

using py::Json;

// Readers of stored forms: a value of the wrong JSON type is a TypeError naming the key.
[[noreturn]] void wrong_type(const char* key, const char* wanted, const Json& j) {
  // For a list, `key` is the list's own key, so a bad element is reported under the name of the
  // list that holds it.
  throw py::TypeError(std::string("'") + key + "': " + wanted + " esperado, não " +
                      std::string(py::type_name(j)));
}

// Keeps the kind that arrived: 70 becomes an integer Number and 70.0 a real one. Booleans, texts
// and null fall to the default case and are refused, not converted.
Number json_number(const Json& j, const char* key) {
  switch (j.type()) {
    case Json::value_t::number_integer: return Number(j.get<int64_t>());
    case Json::value_t::number_unsigned: {
      const auto u = j.get<uint64_t>();
      // The unsigned case has room for values that int64_t lacks. 9223372036854775807 passes,
      // while 9223372036854775808 throws here, because the cast below would turn it negative.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw py::OverflowError(std::string("'") + key + "': inteiro grande demais");
      return Number(static_cast<int64_t>(u));
    }
    case Json::value_t::number_float: return Number(j.get<double>());
    default: wrong_type(key, "número", j);
  }
}

std::string json_text(const Json& j, const char* key) {
  if (!j.is_string()) wrong_type(key, "texto", j);
  return j.get<std::string>();
}

namespace {

using py::Json;

// ---------------------------------------------------------------------------------------------
// Writing the dictionary form.

Json num_json(const Number& n) {
  return n.is_int() ? Json(n.int_value()) : Json(n.real_value());
}

Json value_json(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return Json(nullptr);
    case Value::Type::Bool: return Json(v.boolean());
    case Value::Type::Int: return Json(v.number().int_value());
    case Value::Type::Real: return Json(v.number().real_value());
    case Value::Type::Text: return Json(v.text());
  }
  // Reached only if the type holds a value outside the enumerators, since each named case returns.
  return Json(nullptr);
}

Json numbers_json(const Numbers& v) {
  Json out = Json::array();
  for (const auto& n : v) out.push_back(num_json(n));
  return out;
}

// Recurses through `to_dict`, so an empty pointer in the list throws a TypeError instead of
// becoming a JSON null.
Json nodes_json(const Nodes& v) {
  Json out = Json::array();
  for (const auto& n : v) out.push_back(to_dict(n));
  return out;
}

// For the Genome's optional nodes: absence is a legal state and is stored as null, whereas a
// required child that is absent throws.
Json optional_node(const NodePtr& n) { return n ? to_dict(*n) : Json(nullptr); }

// be_ativ is written only when it is a number at or above 0 (NaN is left out).
bool writes_be_ativ(const Value& v) {
  // Null and text must be turned away first, because `as_double` throws for them. Booleans count
  // as numbers: false gives 0.0 and is written.
  if (!(v.is_number() || v.is_bool())) return false;
  // A comparison with NaN is false, which is what leaves it out. The default -1.0 is left out too,
  // and any omitted value, -3 for example, reads back as -1.0.
  return v.as_double() >= 0.0;
}

// Callers holding an empty pointer pass "NoneType" as the type name.
[[noreturn]] void not_serialisable(std::string_view type) {
  throw py::TypeError("nó não serializável: " + std::string(type));
}

// ---------------------------------------------------------------------------------------------
// Reading the dictionary form.

const Json& require(const Json& d, const char* key) {
  // Expects an object, which `from_dict` has checked before any reader runs. The reference
  // returned points into `d` and lives no longer than it.
  auto it = d.find(key);
  if (it == d.end()) throw py::KeyError(std::string("'") + key + "'");
  return *it;
}

// A null pointer means the key is absent. A key stored with a JSON null gives a valid pointer to
// that null, so callers can tell the two apart.
const Json* optional(const Json& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : &*it;
}


// Accepts scalars only; a list or an object is a TypeError. The three number types go through
// `json_number` and share its range check.
Value json_value(const Json& j, const char* key) {
  switch (j.type()) {
    case Json::value_t::null: return Value();
    case Json::value_t::boolean: return Value(j.get<bool>());
    case Json::value_t::string: return Value(j.get<std::string>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return Value(json_number(j, key));
    default: wrong_type(key, "valor simples", j);
  }
}

const Json& json_list(const Json& j, const char* key) {
  if (!j.is_array()) {
    // An object would be iterated over its keys, a text over its characters: neither can give
    // numbers or nodes, so every non-list is refused here.
    throw py::TypeError(std::string("'") + key + "': lista esperada, não " +
                        std::string(py::type_name(j)));
  }
  return j;
}

Numbers read_numbers(const Json& d, const char* key) {
  const Json& list = json_list(require(d, key), key);
  Numbers out;
  out.reserve(list.size());
  for (const auto& e : list) out.push_back(json_number(e, key));
  return out;
}

// Elements are parsed by `from_dict`, which refuses anything but an object, so the resulting list
// holds no empty pointers.
Nodes read_nodes(const Json& d, const char* key) {
  const Json& list = json_list(require(d, key), key);
  Nodes out;
  out.reserve(list.size());
  for (const auto& e : list) out.push_back(from_dict(e));
  return out;
}

// The default applies only when the key is absent; an explicit null is kept as a null Value. The
// kind of the default matters as well: 0 and 0.0 compare equal but are written differently.
Value read_opt(const Json& d, const char* key, Value dflt) {
  const Json* j = optional(d, key);
  return j ? json_value(*j, key) : std::move(dflt);
}

NodePtr read_opt_node(const Json& d, const char* key) {
  const Json* j = optional(d, key);
  // An absent key, a stored null and other values that `py::truthy` takes as false mean "no node".
  // Anything else must parse as a node or `from_dict` throws.
  if (!j || !py::truthy(*j)) return nullptr;
  return from_dict(*j);
}

// The five constructor fields are required and throw a KeyError when absent; the rest fall back to
// defaults. Reading them in separate statements fixes which missing key is reported first.
GenomePtr read_genome(const Json& d) {
  NodePtr entry = from_dict(require(d, "entry"));
  Value direction = json_value(require(d, "direction"), "direction");
  Value sl_atr = json_value(require(d, "sl_atr"), "sl_atr");
  Value rr = json_value(require(d, "rr"), "rr");
  Value max_bars = json_value(require(d, "max_bars"), "max_bars");
  // Built as a non-const Genome so that the fields below can be assigned; returning it converts
  // the pointer to the const form the rest of the code shares.
  auto g = std::make_shared<Genome>(std::move(entry), std::move(direction), std::move(sl_atr),
                                    std::move(rr), std::move(max_bars));
  // These defaults repeat the member initialisers of Genome. If the two drift apart, a strategy
  // built in code and the same one read from a form without the key would differ in value and in
  // hash.
  g->symmetric = read_opt(d, "symmetric", true);
  g->use_time_exit = read_opt(d, "use_time_exit", true);
  g->trail_atr = read_opt(d, "trail_atr", 0.0);
  g->be_buf = read_opt(d, "be_buf", -1.0);
  g->be_gatilho = read_opt(d, "be_gatilho", "atr");
  g->be_ativ = read_opt(d, "be_ativ", -1.0);
  {
    const Json* j = optional(d, "be_degrau");
    // Reduced to a plain boolean whatever was stored, unlike the other settings, which keep their
    // kind. This agrees with the writers, which emit nothing but a literal true for it.
    g->be_degrau = j ? py::truthy(*j) : false;
  }
  g->entry_order = read_opt(d, "entry_order", "market");
  g->entry_dist_atr = read_opt(d, "entry_dist_atr", 0.0);
  g->entry_expiry = read_opt(d, "entry_expiry", 0);
  g->escada_degraus = read_opt(d, "escada_degraus", 0);
  g->escada_espaco = read_opt(d, "escada_espaco", 0.5);
  g->escada_dois_lados = read_opt(d, "escada_dois_lados", false);
  g->escada_saida = read_opt(d, "escada_saida", "saldo");
  g->escada_alvo = read_opt(d, "escada_alvo", 1.0);
  g->escada_trail = read_opt(d, "escada_trail", 0.4);
  g->escada_janela = read_opt(d, "escada_janela", 5);
  g->escada_ancora_stop = read_opt(d, "escada_ancora_stop", "primeiro");
  g->escada_ancora = read_opt(d, "escada_ancora", "abertura");
  g->escada_rearma = read_opt(d, "escada_rearma", 0);
  g->entry_anchor = read_opt_node(d, "entry_anchor");
  g->entry_range = read_opt_node(d, "entry_range");
  g->exit_rule = read_opt_node(d, "exit_rule");
  return g;
}

// A key that is present must hold a text: a stored null throws here, it does not select the
// default.
std::string opt_text(const Json& d, const char* key, const char* dflt) {
  const Json* j = optional(d, key);
  return j ? json_text(*j, key) : std::string(dflt);
}

// ---------------------------------------------------------------------------------------------
// Canonical text: compact, keys sorted by code point, ASCII only. The key order of every record
// is fixed, so the sorted order is written out by hand below.

// Growable byte buffer the canonical text is written into.
class Sink {
 public:
  void append(const char* s, std::size_t n) {
    // Relies on `len_` never exceeding `cap_`. Comparing the room left, rather than `len_ + n`
    // with the capacity, keeps the test free of overflow for a large n.
    if (cap_ - len_ < n) grow(n);
    std::memcpy(buf_.get() + len_, s, n);
    len_ += n;
  }
  // Fixed-size pieces: the copy is unrolled at compile time.
  template <std::size_t N>
  void append_fixed(const char* s) {
    if (cap_ - len_ < N) grow(N);
    std::memcpy(buf_.get() + len_, s, N);
    len_ += N;
  }
  void push(char c) {
    if (len_ == cap_) grow(1);
    buf_[len_++] = c;
  }
  // Drops the content but keeps the buffer, so a sink that is reused stops allocating once it has
  // reached the size of the largest text.
  void clear() { len_ = 0; }
  // The view points into the buffer: it is invalid after an append that grows, and its content is
  // overwritten by writes that follow a `clear`.
  std::string_view view() const { return {buf_.get(), len_}; }

 private:
  void grow(std::size_t n) {
    // Doubles, or jumps straight to the size needed, with a floor of 1024. With capacity 1024 and
    // 1000 bytes used, adding 100 gives 2048, while adding 3000 gives 4000.
    const std::size_t cap = std::max(cap_ * 2, std::max<std::size_t>(len_ + n, 1024));
    auto bigger = std::make_unique<char[]>(cap);
    // The first growth starts from an empty sink with no buffer, so there is nothing to copy from.
    if (len_) std::memcpy(bigger.get(), buf_.get(), len_);
    buf_ = std::move(bigger);
    cap_ = cap;
  }
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0;
  std::size_t cap_ = 0;
};

// Writes one tree into a sink it borrows, which must outlive it. Literal pieces carry the braces,
// commas and keys, and the calls between them write the values. Any change to the keys, their
// order or the spacing changes the hash of existing strategies.
class Canon {
 public:
  explicit Canon(Sink& out) : out_(out) {}

  void node(const NodePtr& n) {
    // An exception here can leave a half-written text in the sink, so callers must discard it or
    // clear it before the next use.
    if (!n) not_serialisable("NoneType");
    node(*n);
  }

  void node(const Node& n) {
    switch (n.kind) {
      case Kind::Num: {
        // A constant 70 gives {"t":"Num","value":70}, with no spaces.
        lit("{\"t\":\"Num\",\"value\":");
        number(static_cast<const Num&>(n).value);
        put('}');
        return;
      }
      case Kind::Indicator: {
        const auto& x = static_cast<const Indicator&>(n);
        lit("{\"name\":");
        text(x.name);
        lit(",\"output\":");
        text(x.output);
        lit(",\"params\":");
        numbers(x.params);
        lit(",\"shift\":");
        number(x.shift);
        lit(",\"source\":");
        text(x.source);
        // "t" is a prefix of "timeframe" and therefore sorts just before it, after "source".
        lit(",\"t\":\"Indicator\",\"timeframe\":");
        text(x.timeframe);
        put('}');
        return;
      }
      case Kind::Time: {
        lit("{\"field\":");
        text(static_cast<const Time&>(n).field);
        lit(",\"t\":\"Time\"}");
        return;
      }
      case Kind::Compare: {
        const auto& x = static_cast<const Compare&>(n);
        lit("{\"left\":");
        node(x.left);
        lit(",\"op\":");
        text(x.op);
        lit(",\"right\":");
        node(x.right);
        lit(",\"t\":\"Compare\"}");
        return;
      }
      case Kind::Logic: {
        const auto& x = static_cast<const Logic&>(n);
        lit("{\"op\":");
        text(x.op);
        lit(",\"operands\":");
        nodes(x.operands);
        lit(",\"t\":\"Logic\"}");
        return;
      }
      case Kind::Fuzzy: {
        const auto& x = static_cast<const Fuzzy&>(n);
        lit("{\"members\":");
        nodes(x.members);
        lit(",\"min_true\":");
        number(x.min_true);
        lit(",\"t\":\"Fuzzy\",\"weights\":");
        numbers(x.weights);
        put('}');
        return;
      }
      case Kind::ValueFunc: {
        const auto& x = static_cast<const ValueFunc&>(n);
        lit("{\"op\":");
        text(x.op);
        lit(",\"operands\":");
        nodes(x.operands);
        lit(",\"t\":\"ValueFunc\"}");
        return;
      }
      case Kind::Context: {
        lit("{\"cond\":");
        node(static_cast<const Context&>(n).cond);
        lit(",\"t\":\"Context\"}");
        return;
      }
      case Kind::Genome: genome(static_cast<const Genome&>(n)); return;
    }
  }

 private:
  void genome(const Genome& g) {
    put('{');
    // "be_ativ" sorts first but may be missing, so it brings its own trailing comma. "be_buf" is
    // written in every case, which lets the pieces after it begin with a comma.
    if (writes_be_ativ(g.be_ativ)) {
      lit("\"be_ativ\":");
      value(g.be_ativ);
      put(',');
    }
    lit("\"be_buf\":");
    value(g.be_buf);
    // Writes the literal true, not the value held, so 1 and true give the same text here, as they
    // do in `genome_dict`.
    if (g.be_degrau.truthy()) lit(",\"be_degrau\":true");
    // Anything that is not the text "atr" is written, including a null or a number.
    if (!(g.be_gatilho == "atr")) {
      lit(",\"be_gatilho\":");
      value(g.be_gatilho);
    }
    lit(",\"direction\":");
    value(g.direction);
    lit(",\"entry\":");
    node(g.entry);
    lit(",\"entry_anchor\":");
    opt_node(g.entry_anchor);
    lit(",\"entry_dist_atr\":");
    value(g.entry_dist_atr);
    lit(",\"entry_expiry\":");
    value(g.entry_expiry);
    lit(",\"entry_order\":");
    value(g.entry_order);
    lit(",\"entry_range\":");
    opt_node(g.entry_range);
    lit(",\"escada_alvo\":");
    value(g.escada_alvo);
    // Sorted order differs from the stored order here: "escada_ancora" precedes
    // "escada_ancora_stop" because it is its prefix.
    lit(",\"escada_ancora\":");
    value(g.escada_ancora);
    lit(",\"escada_ancora_stop\":");
    value(g.escada_ancora_stop);
    lit(",\"escada_degraus\":");
    value(g.escada_degraus);
    lit(",\"escada_dois_lados\":");
    value(g.escada_dois_lados);
    lit(",\"escada_espaco\":");
    value(g.escada_espaco);
    lit(",\"escada_janela\":");
    value(g.escada_janela);
    lit(",\"escada_rearma\":");
    value(g.escada_rearma);
    lit(",\"escada_saida\":");
    value(g.escada_saida);
    lit(",\"escada_trail\":");
    value(g.escada_trail);
    lit(",\"exit_rule\":");
    opt_node(g.exit_rule);
    lit(",\"max_bars\":");
    value(g.max_bars);
    lit(",\"rr\":");
    value(g.rr);
    lit(",\"sl_atr\":");
    value(g.sl_atr);
    lit(",\"symmetric\":");
    value(g.symmetric);
    lit(",\"t\":\"Genome\",\"trail_atr\":");
    value(g.trail_atr);
    lit(",\"use_time_exit\":");
    value(g.use_time_exit);
    put('}');
  }

  void opt_node(const NodePtr& n) {
    if (n)
      node(*n);
    else
      lit("null");
  }

  void nodes(const Nodes& v) {
    put('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) put(',');
      node(v[i]);
    }
    put(']');
  }

  void numbers(const Numbers& v) {
    put('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) put(',');
      number(v[i]);
    }
    put(']');
  }

  // Must make the same distinctions as `value_json`, so that the canonical text and the dictionary
  // form describe the same value.
  void value(const Value& v) {
    switch (v.type()) {
      case Value::Type::Null: lit("null"); return;
      case Value::Type::Bool:
        if (v.boolean())
          lit("true");
        else
          lit("false");
        return;
      case Value::Type::Int:
      case Value::Type::Real: number(v.number()); return;
      case Value::Type::Text: text(v.text()); return;
    }
  }

  void number(const Number& n) {
    if (n.is_int()) {
      // The longest int64_t text, -9223372036854775808, takes 20 characters, so the conversion
      // cannot run out of room and its error code can be ignored.
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n.int_value());
      (void)ec;
      out_.append(buf, static_cast<std::size_t>(end - buf));
      return;
    }
    const double d = n.real_value();
    // NaN and the infinities have no form in standard JSON; these are the tokens Python's json
    // module writes for them.
    if (std::isnan(d)) {
      lit("NaN");
    } else if (std::isinf(d)) {
      if (d > 0)
        lit("Infinity");
      else
        lit("-Infinity");
    } else {
      // `append_repr` adds to the string, so the previous number has to be cleared first. Keeping
      // the string as a member reuses its storage between numbers.
      scratch_.clear();
      py::append_repr(scratch_, d);
      out_.append(scratch_.data(), scratch_.size());
    }
  }

  // Expects UTF-8 and emits pure ASCII. Plain runs are copied in one piece; quotes, backslashes,
  // control characters and everything beyond 0x7e are escaped.
  void text(std::string_view s) {
    put('"');
    const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* p = begin;
    const auto* end = p + s.size();
    while (p < end) {
      // Fast path: a run of printable ASCII that needs no escape.
      const auto* run = p;
      while (p < end && *p >= 0x20 && *p <= 0x7e && *p != '"' && *p != '\\') ++p;
      if (p != run) out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      if (p >= end) break;
      const unsigned char c = *p;
      if (c < 0x80) {
        ++p;
        switch (c) {
          case '"': lit("\\\""); break;
          case '\\': lit("\\\\"); break;
          case '\b': lit("\\b"); break;
          case '\f': lit("\\f"); break;
          case '\n': lit("\\n"); break;
          case '\r': lit("\\r"); break;
          case '\t': lit("\\t"); break;
          // Takes the control characters without a short escape, and 0x7f, which the fast path
          // leaves out.
          default: unit(c);
        }
        continue;
      }
      // The decoder works on an index into `s` and advances it past the character, so the pointer
      // is turned into an offset and back. The loop depends on that advance to end.
      std::size_t i = static_cast<std::size_t>(p - begin);
      uint32_t cp = py::decode_utf8(s, i);
      p = begin + i;
      // Code points past 16 bits are split into a surrogate pair. For U+1F600 the remainder is
      // 0xf600: its top bits 0x3d give 0xd83d and its low ten bits 0x200 give 0xde00.
      if (cp >= 0x10000) {
        cp -= 0x10000;
        unit(0xd800 | (cp >> 10));
        unit(0xdc00 | (cp & 0x3ff));
      } else {
        unit(cp);
      }
    }
    put('"');
  }

  // Writes a backslash, "u" and four hex digits, so `u` has to fit in 16 bits; larger code points
  // must be split by the caller.
  void unit(uint32_t u) {
    char buf[6] = {'\\', 'u'};
    py::put_hex(buf + 2, u, 4);
    out_.append_fixed<6>(buf);
  }

  template <std::size_t N>
  void lit(const char (&s)[N]) {
    // N counts the literal's closing zero byte, which must not reach the text.
    out_.append_fixed<N - 1>(s);
  }
  void put(char c) { out_.push(c); }

  Sink& out_;
  std::string scratch_;
};

}  // namespace

// -------------------------------------------------------------------------------------------------

py::Json to_dict(const NodePtr& node) {
  if (!node) not_serialisable("NoneType");
  return to_dict(*node);
}

namespace {

// One dict per kind of node: "t" first, then the fields in their stored order.
Json genome_dict(const Genome& g) {
  Json d = Json::object();
  d["t"] = "Genome";
  // The entry rule is required: an empty pointer throws here, while the three optional nodes
  // further down are stored as null.
  d["entry"] = to_dict(g.entry);
  d["direction"] = value_json(g.direction);
  d["sl_atr"] = value_json(g.sl_atr);
  d["rr"] = value_json(g.rr);
  d["max_bars"] = value_json(g.max_bars);
  d["symmetric"] = value_json(g.symmetric);
  d["use_time_exit"] = value_json(g.use_time_exit);
  d["trail_atr"] = value_json(g.trail_atr);
  d["be_buf"] = value_json(g.be_buf);
  d["entry_order"] = value_json(g.entry_order);
  d["entry_dist_atr"] = value_json(g.entry_dist_atr);
  d["entry_expiry"] = value_json(g.entry_expiry);
  d["escada_degraus"] = value_json(g.escada_degraus);
  d["escada_espaco"] = value_json(g.escada_espaco);
  d["escada_dois_lados"] = value_json(g.escada_dois_lados);
  d["escada_saida"] = value_json(g.escada_saida);
  d["escada_alvo"] = value_json(g.escada_alvo);
  d["escada_trail"] = value_json(g.escada_trail);
  d["escada_janela"] = value_json(g.escada_janela);
  d["escada_ancora_stop"] = value_json(g.escada_ancora_stop);
  d["escada_ancora"] = value_json(g.escada_ancora);
  d["escada_rearma"] = value_json(g.escada_rearma);
  d["entry_anchor"] = optional_node(g.entry_anchor);
  d["entry_range"] = optional_node(g.entry_range);
  d["exit_rule"] = optional_node(g.exit_rule);
  // The break-even's trigger, activation and step only where they differ from the defaults.
  if (!(g.be_gatilho == "atr")) d["be_gatilho"] = value_json(g.be_gatilho);
  // The reader fills in -1.0 when this key is missing. The condition is shared with
  // `Canon::genome` so that both forms leave the field out in the same cases.
  if (writes_be_ativ(g.be_ativ)) d["be_ativ"] = value_json(g.be_ativ);
  if (g.be_degrau.truthy()) d["be_degrau"] = true;
  return d;
}

Json indicator_dict(const Indicator& x) {
  Json d = Json::object();
  d["t"] = "Indicator";
  d["name"] = x.name;
  d["params"] = numbers_json(x.params);
  d["source"] = x.source;
  // Goes through `num_json`, so a shift that arrived as 1.0 is not turned into 1.
  d["shift"] = num_json(x.shift);
  d["output"] = x.output;
  d["timeframe"] = x.timeframe;
  return d;
}

Json compare_dict(const Compare& x) {
  Json d = Json::object();
  d["t"] = "Compare";
  d["left"] = to_dict(x.left);
  d["op"] = x.op;
  d["right"] = to_dict(x.right);
  return d;
}

Json fuzzy_dict(const Fuzzy& x) {
  Json d = Json::object();
  d["t"] = "Fuzzy";
  d["members"] = nodes_json(x.members);
  d["weights"] = numbers_json(x.weights);
  d["min_true"] = num_json(x.min_true);
  return d;
}

// A node of an operator over operands (Logic, ValueFunc).
Json operator_dict(const char* t, const std::string& op, const Nodes& operands) {
  Json d = Json::object();
  d["t"] = t;
  d["op"] = op;
  d["operands"] = nodes_json(operands);
  return d;
}

// A node of one field (Num, Time, Context).
Json one_field_dict(const char* t, const char* key, Json value) {
  Json d = Json::object();
  d["t"] = t;
  d[key] = std::move(value);
  return d;
}

}  // namespace

// Recursion runs through the pointer overload for children, which is where empty ones are caught.
// A failure anywhere in the tree throws and yields no partial result.
py::Json to_dict(const Node& node) {
  switch (node.kind) {
    case Kind::Genome: return genome_dict(static_cast<const Genome&>(node));
    case Kind::Num: return one_field_dict("Num", "value", num_json(static_cast<const Num&>(node).value));
    case Kind::Indicator: return indicator_dict(static_cast<const Indicator&>(node));
    case Kind::Time: return one_field_dict("Time", "field", static_cast<const Time&>(node).field);
    case Kind::Compare: return compare_dict(static_cast<const Compare&>(node));
    case Kind::Logic: {
      const auto& x = static_cast<const Logic&>(node);
      return operator_dict("Logic", x.op, x.operands);
    }
    case Kind::Fuzzy: return fuzzy_dict(static_cast<const Fuzzy&>(node));
    case Kind::ValueFunc: {
      const auto& x = static_cast<const ValueFunc&>(node);
      return operator_dict("ValueFunc", x.op, x.operands);
    }
    case Kind::Context: return one_field_dict("Context", "cond", to_dict(static_cast<const Context&>(node).cond));
  }
  // Reached only for a `kind` outside the nine enumerators, since each case above returns.
  not_serialisable(node.type_name());
}

// Returns a node or throws, so the result is not an empty pointer. Keys it does not know are
// ignored, and operator names, time fields and operand counts are taken as they come, without a
// check against the vocabularies.
NodePtr from_dict(const py::Json& d) {
  if (!d.is_object())
    throw py::TypeError("'" + std::string(py::type_name(d)) + "' não é um mapeamento de nó");
  const Json& tj = require(d, "t");
  if (!tj.is_string()) {
    // A scalar tag is shown in its Python text form, such as None or True; a list or an object has
    // no Value form and is shown as JSON.
    const bool plain = !tj.is_array() && !tj.is_object();
    throw py::TypeError("tipo desconhecido: " + (plain ? json_value(tj, "t").str() : py::dumps(tj)));
  }
  const std::string& t = tj.get_ref<const std::string&>();
  if (t == "Genome") return read_genome(d);
  if (t == "Num") return make_num(json_number(require(d, "value"), "value"));
  if (t == "Indicator") {
    std::string name = json_text(require(d, "name"), "name");
    Numbers params = read_numbers(d, "params");
    std::string source = opt_text(d, "source", "close");
    const Json* sj = optional(d, "shift");
    Number shift = sj ? json_number(*sj, "shift") : Number(0);
    std::string output = opt_text(d, "output", "value");
    std::string timeframe = opt_text(d, "timeframe", "");
    return make_indicator(std::move(name), std::move(params), std::move(source), shift,
                          std::move(output), std::move(timeframe));
  }
  if (t == "Time") return make_time(json_text(require(d, "field"), "field"));
  if (t == "Compare") {
    // Read in separate statements because C++ does not fix the order in which arguments are
    // evaluated; this way the left side's error is raised before the operator's or the right
    // side's.
    NodePtr left = from_dict(require(d, "left"));
    std::string op = json_text(require(d, "op"), "op");
    NodePtr right = from_dict(require(d, "right"));
    return make_compare(std::move(left), std::move(op), std::move(right));
  }
  if (t == "Logic") {
    std::string op = json_text(require(d, "op"), "op");
    return make_logic(std::move(op), read_nodes(d, "operands"));
  }
  if (t == "Fuzzy") {
    Nodes members = read_nodes(d, "members");
    Numbers weights = read_numbers(d, "weights");
    Number min_true = json_number(require(d, "min_true"), "min_true");
    return make_fuzzy(std::move(members), std::move(weights), min_true);
  }
  if (t == "ValueFunc") {
    std::string op = json_text(require(d, "op"), "op");
    return make_value_func(std::move(op), read_nodes(d, "operands"));
  }
  if (t == "Context") return make_context(from_dict(require(d, "cond")));
  throw py::TypeError("tipo desconhecido: " + t);
}

GenomePtr genome_from_dict(const py::Json& d) {
  NodePtr n = from_dict(d);
  // The kind check is what makes the unchecked static cast below valid. The cast shares ownership
  // with `n` and makes no copy.
  if (!n->is<Genome>()) throw py::TypeError("Genome esperado, não " + std::string(n->type_name()));
  return std::static_pointer_cast<const Genome>(n);
}

void write_canonical(const Node& node, std::string& out) {
  // The text is built in a sink of its own and appended once complete, so a tree that fails to
  // serialise leaves `out` as it was. What `out` already held is kept.
  Sink sink;
  Canon(sink).node(node);
  out.append(sink.view());
}

std::string canonical_text(const Node& node) {
  std::string out;
  write_canonical(node, out);
  return out;
}

namespace {

// Holds the OpenSSL algorithm and context for reuse, which saves fetching and allocating them for
// each hash. A constructed object has both handles set.
struct Sha1 {
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Sha1() {
    if (!md || !ctx) throw std::runtime_error("SHA-1 indisponível");
  }
  ~Sha1() {
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
  }
  // The destructor frees both handles, so a copy would free them twice.
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
};

std::string hex_digest(std::string_view data) {
  // The context is changed by each digest, hence one per thread. If construction throws, the next
  // call on that thread tries again.
  thread_local Sha1 sha;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Initialising restarts the context, so state left by an earlier digest or a failed one does not
  // leak into this result.
  if (EVP_DigestInit_ex2(sha.ctx, sha.md, nullptr) != 1 ||
      EVP_DigestUpdate(sha.ctx, data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(sha.ctx, digest, &len) != 1)
    throw std::runtime_error("falha no SHA-1");
  // SHA-1 yields 20 bytes, so the text returned has 40 hex digits.
  return py::hex(digest, len);
}

}  // namespace

// Finer than `==` on numbers: trees that differ only in 70 against 70.0 compare equal but hash
// differently, because the canonical text keeps the kind.
std::string struct_hash(const Node& node) {
  thread_local Sink sink;
  // The sink lives as long as the thread and still holds the previous text, or part of one if that
  // call threw, so it must be emptied before writing.
  sink.clear();
  Canon(sink).node(node);
  return hex_digest(sink.view());
}

std::string struct_hash(const NodePtr& node) {
  if (!node) not_serialisable("NoneType");
  return struct_hash(*node);
}

}  // namespace quarnet::factory::genome
