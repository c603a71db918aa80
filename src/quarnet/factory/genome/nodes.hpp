#pragma once
// Strategy records: the eight node kinds of a rule tree and the Genome that carries the trade
// settings. Records are immutable values shared through std::shared_ptr<const ...>; a changed
// record is a copy with some fields replaced (see `with`), sharing every unchanged child.
//
// Equality is by value, recursively; numbers compare by numeric value (70 == 70.0) while keeping
// the kind they were given in, which the dictionary form and the identity hash preserve.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnet::factory::genome {

// ---------------------------------------------------------------------------------------------
// Number: an integer or a real, remembering which.
class Number {
 public:
  constexpr Number() noexcept : i_(0), real_(false) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  constexpr Number(I v) noexcept : i_(static_cast<int64_t>(v)), real_(false) {}  // NOLINT
  template <std::floating_point F>
  constexpr Number(F v) noexcept : d_(static_cast<double>(v)), real_(true) {}  // NOLINT

  constexpr bool is_int() const noexcept { return !real_; }
  constexpr bool is_real() const noexcept { return real_; }
  // The value as a real (an integer converted).
  constexpr double as_double() const noexcept { return real_ ? d_ : static_cast<double>(i_); }
  // The value as an integer (a real truncated toward zero; NaN and infinities give 0).
  int64_t as_int() const noexcept;
  // Raw access; only meaningful for the matching kind.
  constexpr int64_t int_value() const noexcept { return i_; }
  constexpr double real_value() const noexcept { return d_; }

  // Numeric equality across kinds (exact: 2^53 + 1 does not equal 2^53 as a real).
  friend bool operator==(const Number& a, const Number& b) noexcept;
  // Equal numbers hash alike (70 and 70.0 too).
  std::size_t hash() const noexcept;

 private:
  union {
    int64_t i_;
    double d_;
  };
  bool real_;
};

// ---------------------------------------------------------------------------------------------
// Value: what a scalar field of a Genome holds: null, a boolean, a Number or a text. Reading a
// stored strategy keeps whatever kind arrived, so writing it again reproduces it exactly.
class Value {
 public:
  enum class Type : uint8_t { Null, Bool, Int, Real, Text };

  Value() noexcept : type_(Type::Null) {}
  Value(std::nullptr_t) noexcept : type_(Type::Null) {}                   // NOLINT
  Value(bool b) noexcept : type_(Type::Bool), num_(b ? 1 : 0) {}          // NOLINT
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I v) noexcept : type_(Type::Int), num_(v) {}                      // NOLINT
  template <std::floating_point F>
  Value(F v) noexcept : type_(Type::Real), num_(v) {}                     // NOLINT
  Value(Number n) noexcept : type_(n.is_int() ? Type::Int : Type::Real), num_(n) {}  // NOLINT
  Value(const char* s) : type_(Type::Text), text_(s) {}                   // NOLINT
  Value(std::string s) noexcept : type_(Type::Text), text_(std::move(s)) {}  // NOLINT
  Value(std::string_view s) : type_(Type::Text), text_(s) {}              // NOLINT

  Type type() const noexcept { return type_; }
  bool is_null() const noexcept { return type_ == Type::Null; }
  bool is_bool() const noexcept { return type_ == Type::Bool; }
  // An integer or a real (a boolean is not a number here).
  bool is_number() const noexcept { return type_ == Type::Int || type_ == Type::Real; }
  bool is_text() const noexcept { return type_ == Type::Text; }

  // Numeric value of a number or boolean; throws py::TypeError for null and text.
  double as_double() const;
  // Integer value of a number (reals truncated) or boolean; throws py::TypeError for null and text.
  int64_t as_int() const;
  // The Number of a number or boolean (true as integer 1); throws py::TypeError otherwise.
  Number number() const;
  // The boolean held; throws py::TypeError when the value is not a boolean.
  bool boolean() const;
  // Python truthiness: null, false, 0, 0.0 and "" are false; NaN is true.
  bool truthy() const noexcept;
  // The text held; throws py::TypeError when the value is not a text.
  const std::string& text() const;
  // Python str(): "None", "True"/"False", integer digits, repr of a real, the text itself.
  std::string str() const;

  // Python equality: booleans and numbers compare numerically (true == 1 == 1.0), texts by
  // content, null only with null.
  friend bool operator==(const Value& a, const Value& b) noexcept;
  friend bool operator==(const Value& a, std::string_view s) noexcept {
    return a.type_ == Type::Text && a.text_ == s;
  }
  friend bool operator==(const Value& a, const char* s) noexcept {
    return a == std::string_view(s);
  }
  std::size_t hash() const noexcept;

 private:
  Type type_;
  Number num_;
  std::string text_;
};

// ---------------------------------------------------------------------------------------------
// Record kinds.
enum class Kind : uint8_t { Genome, Num, Indicator, Time, ValueFunc, Compare, Logic, Fuzzy, Context };
// What a node yields on every bar; a Genome yields nothing.
enum class Ret : uint8_t { None, Number, Bool };

// The kinds' names, in the enumerators' order: the "type" a stored node carries.
inline constexpr std::array<std::string_view, 9> KIND_TEXTS = {
    "Genome", "Num", "Indicator", "Time", "ValueFunc", "Compare", "Logic", "Fuzzy", "Context"};
constexpr const auto& texts_of(Kind) { return KIND_TEXTS; }
// What each node yields, by name; Ret::None has none.
inline constexpr std::array<std::pair<Ret, std::string_view>, 2> RET_TEXTS{{
    {Ret::Number, "number"},
    {Ret::Bool, "bool"},
}};
constexpr const auto& texts_of(Ret) { return RET_TEXTS; }

// "Genome", "Num", "Indicator", ... ("?" past the table).
std::string_view kind_name(Kind k) noexcept;
constexpr Ret return_of(Kind k) noexcept {
  switch (k) {
    case Kind::Num:
    case Kind::Indicator:
    case Kind::Time:
    case Kind::ValueFunc: return Ret::Number;
    case Kind::Compare:
    case Kind::Logic:
    case Kind::Fuzzy:
    case Kind::Context: return Ret::Bool;
    default: return Ret::None;
  }
}
// "number", "bool" or "" (none).
std::string_view ret_name(Ret r) noexcept;

// Common base of the nine records (the Genome included). Records are handled through
// NodePtr = std::shared_ptr<const Node>; dispatch on `kind` and downcast with `as<T>()`.
struct Node {
  Kind kind;

  Ret ret() const noexcept { return return_of(kind); }
  std::string_view type_name() const noexcept { return kind_name(kind); }
  template <class T>
  const T* as() const noexcept {
    return kind == T::KIND ? static_cast<const T*>(this) : nullptr;
  }
  template <class T>
  bool is() const noexcept { return kind == T::KIND; }

 protected:
  explicit Node(Kind k) noexcept : kind(k) {}
  Node(const Node&) = default;
  Node& operator=(const Node&) = default;
  ~Node() = default;
};

using NodePtr = std::shared_ptr<const Node>;
using Nodes = std::vector<NodePtr>;
using Numbers = std::vector<Number>;

// A constant, the same on every bar.
struct Num final : Node {
  static constexpr Kind KIND = Kind::Num;
  static constexpr std::string_view RETURN = "number";
  Number value;

  explicit Num(Number value) : Node(KIND), value(value) {}
};

// The value of an indicator block (or "PRICE", the raw price column named by `source`).
struct Indicator final : Node {
  static constexpr Kind KIND = Kind::Indicator;
  static constexpr std::string_view RETURN = "number";
  std::string name;
  Numbers params;
  std::string source = "close";   // price column; for structure blocks the side ("low" or not)
  Number shift = 0;               // bars back (an integer)
  std::string output = "value";
  std::string timeframe;          // "" = the strategy's own timeframe

  Indicator(std::string name, Numbers params, std::string source = "close", Number shift = 0,
            std::string output = "value", std::string timeframe = "")
      : Node(KIND), name(std::move(name)), params(std::move(params)), source(std::move(source)),
        shift(shift), output(std::move(output)), timeframe(std::move(timeframe)) {}
};

// One component of the bar's time stamp ("hour", "minute", "dow", "dom", "month").
struct Time final : Node {
  static constexpr Kind KIND = Kind::Time;
  static constexpr std::string_view RETURN = "number";
  std::string field;

  explicit Time(std::string field) : Node(KIND), field(std::move(field)) {}
};

// Arithmetic over number nodes: "ADD", "SUB", "MUL", "DIV" (left to right).
struct ValueFunc final : Node {
  static constexpr Kind KIND = Kind::ValueFunc;
  static constexpr std::string_view RETURN = "number";
  std::string op;
  Nodes operands;

  ValueFunc(std::string op, Nodes operands)
      : Node(KIND), op(std::move(op)), operands(std::move(operands)) {}
};

// left op right, op one of COMPARE_OPS.
struct Compare final : Node {
  static constexpr Kind KIND = Kind::Compare;
  static constexpr std::string_view RETURN = "bool";
  NodePtr left;
  std::string op;
  NodePtr right;

  Compare(NodePtr left, std::string op, NodePtr right)
      : Node(KIND), left(std::move(left)), op(std::move(op)), right(std::move(right)) {}
};

// "AND", "OR", "NOT" (of the first operand).
struct Logic final : Node {
  static constexpr Kind KIND = Kind::Logic;
  static constexpr std::string_view RETURN = "bool";
  std::string op;
  Nodes operands;

  Logic(std::string op, Nodes operands)
      : Node(KIND), op(std::move(op)), operands(std::move(operands)) {}
};

// Weighted vote: true where sum(weights of true members) / sum(weights) >= min_true.
struct Fuzzy final : Node {
  static constexpr Kind KIND = Kind::Fuzzy;
  static constexpr std::string_view RETURN = "bool";
  Nodes members;
  Numbers weights;
  Number min_true;

  Fuzzy(Nodes members, Numbers weights, Number min_true)
      : Node(KIND), members(std::move(members)), weights(std::move(weights)), min_true(min_true) {}
};

// A regime gate: true where `cond` is true; has no side (never mirrored).
struct Context final : Node {
  static constexpr Kind KIND = Kind::Context;
  static constexpr std::string_view RETURN = "bool";
  NodePtr cond;

  explicit Context(NodePtr cond) : Node(KIND), cond(std::move(cond)) {}
};

// One strategy: the entry rule plus the trade settings. Scalar settings are Values so that a
// strategy read back from its stored form keeps every value in the kind it was stored in; the
// accessors of Value (as_double, as_int, truthy, text) give them typed.
//
// Caches keyed on a genome compare object identity; `weak_from_this()` lets such a cache hold the
// genome it keyed on alive (a genome built by make_genome or `with` is owned by a shared_ptr), so
// that a later genome at a freed address can never be taken for it.
struct Genome final : Node, std::enable_shared_from_this<Genome> {
  static constexpr Kind KIND = Kind::Genome;
  NodePtr entry;                          // bool node
  Value direction;                        // "long", "short" or "both"
  Value sl_atr;
  Value rr;
  Value max_bars;
  Value symmetric = true;
  Value use_time_exit = true;
  Value trail_atr = 0.0;
  Value be_buf = -1.0;
  Value be_gatilho = "atr";
  Value be_ativ = -1.0;
  Value be_degrau = false;
  Value entry_order = "market";
  Value entry_dist_atr = 0.0;
  Value entry_expiry = 0;
  Value escada_degraus = 0;
  Value escada_espaco = 0.5;
  Value escada_dois_lados = false;
  Value escada_saida = "saldo";
  Value escada_alvo = 1.0;
  Value escada_trail = 0.4;
  Value escada_janela = 5;
  Value escada_ancora_stop = "primeiro";
  Value escada_ancora = "abertura";
  Value escada_rearma = 0;
  NodePtr entry_anchor;                   // number node or none
  NodePtr entry_range;                    // number node or none
  NodePtr exit_rule;                      // bool node or none

  Genome(NodePtr entry, Value direction, Value sl_atr, Value rr, Value max_bars)
      : Node(KIND), entry(std::move(entry)), direction(std::move(direction)),
        sl_atr(std::move(sl_atr)), rr(std::move(rr)), max_bars(std::move(max_bars)) {}
};

using NumPtr = std::shared_ptr<const Num>;
using IndicatorPtr = std::shared_ptr<const Indicator>;
using TimePtr = std::shared_ptr<const Time>;
using ValueFuncPtr = std::shared_ptr<const ValueFunc>;
using ComparePtr = std::shared_ptr<const Compare>;
using LogicPtr = std::shared_ptr<const Logic>;
using FuzzyPtr = std::shared_ptr<const Fuzzy>;
using ContextPtr = std::shared_ptr<const Context>;
using GenomePtr = std::shared_ptr<const Genome>;

// ---------------------------------------------------------------------------------------------
// Construction (positional, in field order, as the records' constructors).
inline NumPtr make_num(Number value) { return std::make_shared<const Num>(value); }
inline IndicatorPtr make_indicator(std::string name, Numbers params = {},
                                   std::string source = "close", Number shift = 0,
                                   std::string output = "value", std::string timeframe = "") {
  return std::make_shared<const Indicator>(std::move(name), std::move(params), std::move(source),
                                           shift, std::move(output), std::move(timeframe));
}
inline TimePtr make_time(std::string field) { return std::make_shared<const Time>(std::move(field)); }
inline ValueFuncPtr make_value_func(std::string op, Nodes operands) {
  return std::make_shared<const ValueFunc>(std::move(op), std::move(operands));
}
inline ComparePtr make_compare(NodePtr left, std::string op, NodePtr right) {
  return std::make_shared<const Compare>(std::move(left), std::move(op), std::move(right));
}
inline LogicPtr make_logic(std::string op, Nodes operands) {
  return std::make_shared<const Logic>(std::move(op), std::move(operands));
}
inline FuzzyPtr make_fuzzy(Nodes members, Numbers weights, Number min_true) {
  return std::make_shared<const Fuzzy>(std::move(members), std::move(weights), min_true);
}
inline ContextPtr make_context(NodePtr cond) { return std::make_shared<const Context>(std::move(cond)); }
inline GenomePtr make_genome(NodePtr entry, Value direction, Value sl_atr, Value rr, Value max_bars) {
  return std::make_shared<const Genome>(std::move(entry), std::move(direction), std::move(sl_atr),
                                        std::move(rr), std::move(max_bars));
}

// Copy with changes: a new record equal to `rec` with the fields that `change` assigns replaced;
// children are shared, `rec` is left as it was.
//   auto g2 = with(*g, [](Genome& c) { c.direction = "short"; c.sl_atr = 2.0; });
template <class T, class F>
  requires std::derived_from<T, Node>
std::shared_ptr<const T> with(const T& rec, F&& change) {
  auto copy = std::make_shared<T>(rec);
  std::forward<F>(change)(*copy);
  return copy;
}

// ---------------------------------------------------------------------------------------------
// Value equality and hashing of whole trees. Absent children (null pointers) equal each other.
bool equal(const Node& a, const Node& b) noexcept;
bool equal(const NodePtr& a, const NodePtr& b) noexcept;
std::size_t hash_value(const Node& n) noexcept;
std::size_t hash_value(const NodePtr& n) noexcept;

inline bool operator==(const Node& a, const Node& b) noexcept { return equal(a, b); }

// Functors for hash maps and sets keyed by trees (value semantics, not pointer identity).
struct NodeHash {
  std::size_t operator()(const NodePtr& n) const noexcept { return hash_value(n); }
  std::size_t operator()(const Node& n) const noexcept { return hash_value(n); }
};
struct NodeEq {
  bool operator()(const NodePtr& a, const NodePtr& b) const noexcept { return equal(a, b); }
  bool operator()(const Node& a, const Node& b) const noexcept { return equal(a, b); }
};

// Readable one-line form for logs and test failures (not a stable format).
std::string debug_string(const Node& n);
std::string debug_string(const NodePtr& n);

// ---------------------------------------------------------------------------------------------
// Vocabularies.
inline constexpr std::array<std::string_view, 6> COMPARE_OPS = {"GT", "LT", "GE", "LE", "CROSS_UP",
                                                                 "CROSS_DOWN"};
inline constexpr std::array<std::string_view, 3> LOGIC_OPS = {"AND", "OR", "NOT"};
inline constexpr std::array<std::string_view, 4> VALUE_OPS = {"ADD", "SUB", "MUL", "DIV"};
inline constexpr std::array<std::string_view, 5> SOURCES = {"open", "high", "low", "close", "volume"};
inline constexpr std::array<std::string_view, 5> TIME_FIELDS = {"hour", "minute", "dow", "dom", "month"};
inline constexpr std::array<std::string_view, 9> TIMEFRAMES = {"",   "M5", "M15", "M30", "H1",
                                                               "H4", "D1", "W1",  "MN1"};

template <std::size_t N>
constexpr bool in_vocab(const std::array<std::string_view, N>& vocab, std::string_view s) noexcept {
  for (auto v : vocab)
    if (v == s) return true;
  return false;
}

}  // namespace quarnet::factory::genome

template <>
struct std::hash<quarnet::factory::genome::Number> {
  std::size_t operator()(const quarnet::factory::genome::Number& n) const noexcept { return n.hash(); }
};
template <>
struct std::hash<quarnet::factory::genome::Value> {
  std::size_t operator()(const quarnet::factory::genome::Value& v) const noexcept { return v.hash(); }
};
