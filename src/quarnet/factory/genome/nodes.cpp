/*
 * Gives strategy trees and the values they hold equality, hashing and a Python-like text. Number
 * and Value compare across types as Python does, and their hashes are built to agree, so whatever
 * compares equal also hashes equal. equal, hash_value and debug_string then recurse over the tree
 * by node kind, each with an overload that accepts an absent child. The three list a node's fields
 * separately, so a new field has to be added to each of them.
 */
#include "quarnet/factory/genome/nodes.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "quarnet/py/described.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::genome {

namespace {

// 2^63 is exact as a double while the largest int64_t is not, which is why the range tests include
// the lower bound and exclude the upper one.
constexpr double kTwo63 = 9223372036854775808.0;  // 2^63

// The integer a real equals exactly, if any.
bool exact_int(double d, int64_t& out) noexcept {
  // The range is tested first because casting a double outside int64_t is undefined behaviour.
  if (!(d >= -kTwo63 && d < kTwo63)) return false;  // also rejects NaN
  if (std::trunc(d) != d) return false;
  // Written only on success; a caller must not read out after false.
  out = static_cast<int64_t>(d);
  return true;
}

// The result depends on the order of the calls, so operand order counts in a node's hash.
inline std::size_t mix(std::size_t seed, std::size_t h) noexcept {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hash_str(std::string_view s) noexcept { return std::hash<std::string_view>{}(s); }

}  // namespace

// ---------------------------------------------------------------------------------------------
int64_t Number::as_int() const noexcept {
  // A real is cut towards zero, so -2.7 gives -2. NaN and reals outside int64_t give 0, since the
  // function cannot throw and the cast would be undefined.
  if (!real_) return i_;
  if (!(d_ >= -kTwo63 && d_ < kTwo63)) return 0;
  return static_cast<int64_t>(d_);
}

bool operator==(const Number& a, const Number& b) noexcept {
  if (!a.real_ && !b.real_) return a.i_ == b.i_;
  if (a.real_ && b.real_) return a.d_ == b.d_;
  // A mixed pair is compared as integers, not as doubles. 9007199254740993 converted to double
  // would become 9007199254740992.0 and wrongly match it; taking the real to an integer keeps them
  // apart. A real with a fraction equals no integer.
  const double d = a.real_ ? a.d_ : b.d_;
  const int64_t i = a.real_ ? b.i_ : a.i_;
  int64_t di;
  return exact_int(d, di) && di == i;
}

std::size_t Number::hash() const noexcept {
  if (!real_) return std::hash<int64_t>{}(i_);
  int64_t di;
  // A whole real must hash as its integer because 2 == 2.0. This also gives 0.0 and -0.0, which
  // are equal but differ in their bits, one hash.
  if (exact_int(d_, di)) return std::hash<int64_t>{}(di);
  // One fixed hash for NaN, whatever its sign or payload bits.
  if (std::isnan(d_)) return 0x7ff8;
  uint64_t bits;
  std::memcpy(&bits, &d_, sizeof bits);
  // Only fractions, infinities and reals beyond int64_t get here, where equal values have equal
  // bits.
  return std::hash<uint64_t>{}(bits);
}

// ---------------------------------------------------------------------------------------------
namespace {
// Python's name of the type a value holds, in the enumerators' order, as its messages word it.
constexpr std::array<std::string_view, 5> VALUE_TYPE_TEXTS = {"NoneType", "bool", "int", "float", "str"};
std::string type_text(Value::Type t) {
  // A type outside the table has an empty name and is worded "?". The table's order must follow
  // Value::Type.
  const std::string_view name = py::enum_text(VALUE_TYPE_TEXTS, t);
  return std::string(name.empty() ? "?" : name);
}
}  // namespace

double Value::as_double() const {
  // Bools are let through and read as numbers, as in Python; only null and text are refused.
  if (type_ == Type::Null || type_ == Type::Text)
    throw py::TypeError(std::string("must be real number, not ") + type_text(type_));
  return num_.as_double();
}

int64_t Value::as_int() const {
  if (type_ == Type::Null || type_ == Type::Text)
    throw py::TypeError(std::string("an integer is required, not ") + type_text(type_));
  // Infinities and NaN throw here, ahead of Number::as_int, which would quietly turn them into 0.
  // A finite real beyond int64_t, such as 1e30, passes this test and does come back as 0.
  if (type_ == Type::Real && !std::isfinite(num_.real_value()))
    throw py::ValueError("cannot convert float " + py::repr(num_.real_value()) + " to integer");
  return num_.as_int();
}

Number Value::number() const {
  // The number keeps its form: an integer stays an integer and a real stays real.
  if (type_ == Type::Null || type_ == Type::Text)
    throw py::TypeError(std::string("a number is required, not ") + type_text(type_));
  return num_;
}

bool Value::boolean() const {
  // Stricter than the numeric readers: the integer 1 is not accepted as a boolean. truthy() is the
  // lenient test.
  if (type_ != Type::Bool) throw py::TypeError(std::string("a boolean is required, not ") + type_text(type_));
  return num_.int_value() != 0;
}

bool Value::truthy() const noexcept {
  // Follows Python's truth test: null, zero and empty text are false. The text "0" is true because
  // only its emptiness is looked at.
  switch (type_) {
    case Type::Null: return false;
    case Type::Bool:
    case Type::Int: return num_.int_value() != 0;
    case Type::Real: return num_.real_value() != 0.0;  // NaN is true
    case Type::Text: return !text_.empty();
  }
  return false;
}

const std::string& Value::text() const {
  // The reference returned points into this value and lasts only as long as it is kept unchanged.
  if (type_ != Type::Text) throw py::TypeError(std::string("a text is required, not ") + type_text(type_));
  return text_;
}

std::string Value::str() const {
  // Text comes back without quotes, so null and the text "None" read alike here; value_text adds
  // the quotes that tell them apart.
  switch (type_) {
    case Type::Null: return "None";
    case Type::Bool: return num_.int_value() ? "True" : "False";
    case Type::Int: return std::to_string(num_.int_value());
    case Type::Real: return py::repr(num_.real_value());
    case Type::Text: return text_;
  }
  return {};
}

bool operator==(const Value& a, const Value& b) noexcept {
  using T = Value::Type;
  const bool an = a.type_ == T::Bool || a.is_number();
  const bool bn = b.type_ == T::Bool || b.is_number();
  // Bools and numbers form one family, so true, 1 and 1.0 are all equal. If only one side belongs
  // to it the values differ: the text "1" is not 1.
  if (an || bn) return an && bn && a.num_ == b.num_;
  if (a.type_ != b.type_) return false;
  if (a.type_ == T::Text) return a.text_ == b.text_;
  return true;  // both null
}

std::size_t Value::hash() const noexcept {
  // Has to match operator==: bools, integers and reals share the numeric hash because they can be
  // equal to each other.
  switch (type_) {
    case Type::Null: return 0x6e6f6e65;
    case Type::Text: return hash_str(text_);
    default: return num_.hash();
  }
}

// ---------------------------------------------------------------------------------------------
std::string_view kind_name(Kind k) noexcept {
  const std::string_view name = py::enum_text(KIND_TEXTS, k);
  return name.empty() ? "?" : name;
}

// Unlike kind_name, an empty name is passed on without a "?" in its place.
std::string_view ret_name(Ret r) noexcept { return py::enum_text(RET_TEXTS, r); }

// ---------------------------------------------------------------------------------------------
namespace {

bool equal_nodes(const Nodes& a, const Nodes& b) noexcept {
  // Lengths first, so the loop can index both lists with one counter.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!equal(a[i], b[i])) return false;
  return true;
}

std::size_t hash_nodes(std::size_t h, const Nodes& v) noexcept {
  // The length goes in first, which marks where one list ends when another follows, as with a
  // Fuzzy node's members and weights.
  h = mix(h, v.size());
  for (const auto& n : v) h = mix(h, hash_value(n));
  return h;
}

std::size_t hash_numbers(std::size_t h, const Numbers& v) noexcept {
  h = mix(h, v.size());
  for (const auto& n : v) h = mix(h, n.hash());
  return h;
}

}  // namespace

bool equal(const NodePtr& a, const NodePtr& b) noexcept {
  // Shared subtrees are settled without descending, and two absent nodes are equal. A tree holding
  // NaN therefore equals itself, while a separate copy of it does not.
  if (a == b) return true;
  if (!a || !b) return false;
  return equal(*a, *b);
}

bool equal(const Node& a, const Node& b) noexcept {
  if (&a == &b) return true;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::Num: return static_cast<const Num&>(a).value == static_cast<const Num&>(b).value;
    case Kind::Indicator: {
      const auto& x = static_cast<const Indicator&>(a);
      const auto& y = static_cast<const Indicator&>(b);
      // Numbers compare by value, so a parameter of 14 matches 14.0.
      return x.name == y.name && x.params == y.params && x.source == y.source && x.shift == y.shift &&
             x.output == y.output && x.timeframe == y.timeframe;
    }
    case Kind::Time: return static_cast<const Time&>(a).field == static_cast<const Time&>(b).field;
    case Kind::ValueFunc: {
      const auto& x = static_cast<const ValueFunc&>(a);
      const auto& y = static_cast<const ValueFunc&>(b);
      return x.op == y.op && equal_nodes(x.operands, y.operands);
    }
    case Kind::Compare: {
      const auto& x = static_cast<const Compare&>(a);
      const auto& y = static_cast<const Compare&>(b);
      // Equality is structural: "a GT b" and "b LT a" mean the same but are different nodes here.
      return equal(x.left, y.left) && x.op == y.op && equal(x.right, y.right);
    }
    case Kind::Logic: {
      const auto& x = static_cast<const Logic&>(a);
      const auto& y = static_cast<const Logic&>(b);
      return x.op == y.op && equal_nodes(x.operands, y.operands);
    }
    case Kind::Fuzzy: {
      const auto& x = static_cast<const Fuzzy&>(a);
      const auto& y = static_cast<const Fuzzy&>(b);
      return equal_nodes(x.members, y.members) && x.weights == y.weights && x.min_true == y.min_true;
    }
    case Kind::Context:
      return equal(static_cast<const Context&>(a).cond, static_cast<const Context&>(b).cond);
    case Kind::Genome: {
      const auto& x = static_cast<const Genome&>(a);
      const auto& y = static_cast<const Genome&>(b);
      // The plain fields compare as Values, so a flag stored as 1 equals one stored as true. The
      // three trees at the end are compared in depth and may be absent.
      return equal(x.entry, y.entry) && x.direction == y.direction && x.sl_atr == y.sl_atr &&
             x.rr == y.rr && x.max_bars == y.max_bars && x.symmetric == y.symmetric &&
             x.use_time_exit == y.use_time_exit && x.trail_atr == y.trail_atr &&
             x.be_buf == y.be_buf && x.be_gatilho == y.be_gatilho && x.be_ativ == y.be_ativ &&
             x.be_degrau == y.be_degrau && x.entry_order == y.entry_order &&
             x.entry_dist_atr == y.entry_dist_atr && x.entry_expiry == y.entry_expiry &&
             x.escada_degraus == y.escada_degraus && x.escada_espaco == y.escada_espaco &&
             x.escada_dois_lados == y.escada_dois_lados && x.escada_saida == y.escada_saida &&
             x.escada_alvo == y.escada_alvo && x.escada_trail == y.escada_trail &&
             x.escada_janela == y.escada_janela && x.escada_ancora_stop == y.escada_ancora_stop &&
             x.escada_ancora == y.escada_ancora && x.escada_rearma == y.escada_rearma &&
             equal(x.entry_anchor, y.entry_anchor) && equal(x.entry_range, y.entry_range) &&
             equal(x.exit_rule, y.exit_rule);
    }
  }
  return false;
}

// An absent child adds a fixed hash, so it still counts by its position in the parent.
std::size_t hash_value(const NodePtr& n) noexcept { return n ? hash_value(*n) : 0x9e37; }

std::size_t hash_value(const Node& n) noexcept {
  // The kind starts the hash, which keeps apart nodes of like contents, such as a Logic and a
  // ValueFunc with the same op and operands.
  std::size_t h = static_cast<std::size_t>(n.kind) + 1;
  switch (n.kind) {
    case Kind::Num: return mix(h, static_cast<const Num&>(n).value.hash());
    case Kind::Indicator: {
      const auto& x = static_cast<const Indicator&>(n);
      h = mix(h, hash_str(x.name));
      h = hash_numbers(h, x.params);
      h = mix(h, hash_str(x.source));
      h = mix(h, x.shift.hash());
      h = mix(h, hash_str(x.output));
      return mix(h, hash_str(x.timeframe));
    }
    case Kind::Time: return mix(h, hash_str(static_cast<const Time&>(n).field));
    case Kind::ValueFunc: {
      const auto& x = static_cast<const ValueFunc&>(n);
      return hash_nodes(mix(h, hash_str(x.op)), x.operands);
    }
    case Kind::Compare: {
      const auto& x = static_cast<const Compare&>(n);
      // Left, op and right are mixed in that order, so swapping the sides normally changes the
      // hash.
      h = mix(h, hash_value(x.left));
      h = mix(h, hash_str(x.op));
      return mix(h, hash_value(x.right));
    }
    case Kind::Logic: {
      const auto& x = static_cast<const Logic&>(n);
      return hash_nodes(mix(h, hash_str(x.op)), x.operands);
    }
    case Kind::Fuzzy: {
      const auto& x = static_cast<const Fuzzy&>(n);
      h = hash_nodes(h, x.members);
      h = hash_numbers(h, x.weights);
      return mix(h, x.min_true.hash());
    }
    case Kind::Context: return mix(h, hash_value(static_cast<const Context&>(n).cond));
    case Kind::Genome: {
      const auto& x = static_cast<const Genome&>(n);
      h = mix(h, hash_value(x.entry));
      // Should cover only fields that equal also compares: mixing in one that equal ignores would
      // give equal genomes different hashes.
      for (const Value* v :
           {&x.direction, &x.sl_atr, &x.rr, &x.max_bars, &x.symmetric, &x.use_time_exit,
            &x.trail_atr, &x.be_buf, &x.be_gatilho, &x.be_ativ, &x.be_degrau, &x.entry_order,
            &x.entry_dist_atr, &x.entry_expiry, &x.escada_degraus, &x.escada_espaco,
            &x.escada_dois_lados, &x.escada_saida, &x.escada_alvo, &x.escada_trail,
            &x.escada_janela, &x.escada_ancora_stop, &x.escada_ancora, &x.escada_rearma})
        h = mix(h, v->hash());
      h = mix(h, hash_value(x.entry_anchor));
      h = mix(h, hash_value(x.entry_range));
      return mix(h, hash_value(x.exit_rule));
    }
  }
  return h;
}

// ---------------------------------------------------------------------------------------------
namespace {

std::string num_text(const Number& n) {
  // Integers print without a point and reals through py::repr, so 2 and 2.0 are equal nodes with
  // different texts. The text therefore cannot stand in for equal or hash_value.
  return n.is_int() ? std::to_string(n.int_value()) : py::repr(n.real_value());
}

std::string quoted(std::string_view s) {
  std::string out = "'";
  out += s;
  out += "'";
  return out;
}
// A text member: chosen over std::quoted, which argument lookup also finds for a std::string.
std::string quoted(const std::string& s) { return quoted(std::string_view(s)); }

std::string numbers_text(const Numbers& v) {
  std::string out = "(";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += num_text(v[i]);
  }
  // Python's tuple form: one item reads "(14,)", two read "(14, 3)" and an empty list reads "()".
  if (v.size() == 1) out += ",";
  return out + ")";
}

std::string nodes_text(const Nodes& v) {
  std::string out = "(";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += debug_string(v[i]);
  }
  // The same tuple form as numbers_text, with each node written in full by recursion.
  if (v.size() == 1) out += ",";
  return out + ")";
}

std::string value_text(const Value& v) { return v.is_text() ? quoted(v.text()) : v.str(); }

}  // namespace

// Lets optional trees, such as a genome's exit rule, be printed without a test by the caller.
std::string debug_string(const NodePtr& n) { return n ? debug_string(*n) : "None"; }

std::string debug_string(const Node& n) {
  switch (n.kind) {
    case Kind::Num: return "Num(value=" + num_text(static_cast<const Num&>(n).value) + ")";
    case Kind::Indicator: {
      const auto& x = static_cast<const Indicator&>(n);
      return "Indicator(name=" + quoted(x.name) + ", params=" + numbers_text(x.params) +
             ", source=" + quoted(x.source) + ", shift=" + num_text(x.shift) + ", output=" +
             quoted(x.output) + ", timeframe=" + quoted(x.timeframe) + ")";
    }
    case Kind::Time: return "Time(field=" + quoted(static_cast<const Time&>(n).field) + ")";
    case Kind::ValueFunc: {
      const auto& x = static_cast<const ValueFunc&>(n);
      return "ValueFunc(op=" + quoted(x.op) + ", operands=" + nodes_text(x.operands) + ")";
    }
    case Kind::Compare: {
      const auto& x = static_cast<const Compare&>(n);
      return "Compare(left=" + debug_string(x.left) + ", op=" + quoted(x.op) +
             ", right=" + debug_string(x.right) + ")";
    }
    case Kind::Logic: {
      const auto& x = static_cast<const Logic&>(n);
      return "Logic(op=" + quoted(x.op) + ", operands=" + nodes_text(x.operands) + ")";
    }
    case Kind::Fuzzy: {
      const auto& x = static_cast<const Fuzzy&>(n);
      return "Fuzzy(members=" + nodes_text(x.members) + ", weights=" + numbers_text(x.weights) +
             ", min_true=" + num_text(x.min_true) + ")";
    }
    case Kind::Context:
      return "Context(cond=" + debug_string(static_cast<const Context&>(n).cond) + ")";
    case Kind::Genome: {
      const auto& x = static_cast<const Genome&>(n);
      std::string out = "Genome(entry=" + debug_string(x.entry);
      // The table holds pointers into the genome being printed, so it copies no values and is used
      // only within this case. Its order is the order of the fields in the text.
      const std::pair<const char*, const Value*> fields[] = {
          {"direction", &x.direction},
          {"sl_atr", &x.sl_atr},
          {"rr", &x.rr},
          {"max_bars", &x.max_bars},
          {"symmetric", &x.symmetric},
          {"use_time_exit", &x.use_time_exit},
          {"trail_atr", &x.trail_atr},
          {"be_buf", &x.be_buf},
          {"be_gatilho", &x.be_gatilho},
          {"be_ativ", &x.be_ativ},
          {"be_degrau", &x.be_degrau},
          {"entry_order", &x.entry_order},
          {"entry_dist_atr", &x.entry_dist_atr},
          {"entry_expiry", &x.entry_expiry},
          {"escada_degraus", &x.escada_degraus},
          {"escada_espaco", &x.escada_espaco},
          {"escada_dois_lados", &x.escada_dois_lados},
          {"escada_saida", &x.escada_saida},
          {"escada_alvo", &x.escada_alvo},
          {"escada_trail", &x.escada_trail},
          {"escada_janela", &x.escada_janela},
          {"escada_ancora_stop", &x.escada_ancora_stop},
          {"escada_ancora", &x.escada_ancora},
          {"escada_rearma", &x.escada_rearma},
      };
      for (const auto& [name, v] : fields) out += std::string(", ") + name + "=" + value_text(*v);
      // The optional trees come last and are always written, as "None" when absent.
      out += ", entry_anchor=" + debug_string(x.entry_anchor);
      out += ", entry_range=" + debug_string(x.entry_range);
      out += ", exit_rule=" + debug_string(x.exit_rule) + ")";
      return out;
    }
  }
  // Reached only by a kind outside the enumerators, since every case returns.
  return "?";
}

}  // namespace quarnet::factory::genome
