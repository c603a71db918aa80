#include "quarnet/factory/eval/evaluator.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "quarnet/py/errors.hpp"

namespace quarnet::factory::eval {

namespace {

using genome::Kind;
using genome::Node;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Series make_series(std::vector<double> v) { return std::make_shared<const std::vector<double>>(std::move(v)); }

[[noreturn]] void unexpected_number(const Node& node) {
  throw py::TypeError("nó number inesperado: " + std::string(node.type_name()));
}
[[noreturn]] void unexpected_bool(const Node& node) {
  throw py::TypeError("nó bool inesperado: " + std::string(node.type_name()));
}

// One side of a comparison: a constant needs no array of its own.
struct Side {
  Series arr;
  double value = 0.0;
  bool scalar = false;
  double at(std::size_t i) const { return scalar ? value : (*arr)[i]; }
};

Side eval_side(const genome::NodePtr& node, IndicatorCache& cache) {
  if (!node) throw py::TypeError("nó number inesperado: NoneType");
  if (const auto* num = node->as<genome::Num>()) return Side{nullptr, num->value.as_double(), true};
  return Side{_num(*node, cache), 0.0, false};
}

enum class Op { GT, LT, GE, LE, CROSS_UP, CROSS_DOWN };

template <Op op>
void compare_into(Flags& out, const Side& a, const Side& b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const double x = a.at(i), y = b.at(i);
    bool r;
    if constexpr (op == Op::GT) {
      r = x > y;
    } else if constexpr (op == Op::LT) {
      r = x < y;
    } else if constexpr (op == Op::GE) {
      r = x >= y;
    } else if constexpr (op == Op::LE) {
      r = x <= y;
    } else if constexpr (op == Op::CROSS_UP) {
      r = i > 0 && x > y && a.at(i - 1) <= b.at(i - 1);
    } else {
      r = i > 0 && x < y && a.at(i - 1) >= b.at(i - 1);
    }
    // Every comparison with NaN is false already, so the validity mask needs no separate pass.
    out[i] = r ? 1 : 0;
  }
}

Flags eval_compare(const genome::Compare& cmp, IndicatorCache& cache) {
  const Side left = eval_side(cmp.left, cache);
  const Side right = eval_side(cmp.right, cache);
  const std::size_t n = cache.n;
  Flags out(n);
  const std::string& op = cmp.op;
  if (op == "GT") {
    compare_into<Op::GT>(out, left, right, n);
  } else if (op == "LT") {
    compare_into<Op::LT>(out, left, right, n);
  } else if (op == "GE") {
    compare_into<Op::GE>(out, left, right, n);
  } else if (op == "LE") {
    compare_into<Op::LE>(out, left, right, n);
  } else if (op == "CROSS_UP") {
    compare_into<Op::CROSS_UP>(out, left, right, n);
  } else if (op == "CROSS_DOWN") {
    compare_into<Op::CROSS_DOWN>(out, left, right, n);
  } else {
    throw py::ValueError("op desconhecido: " + op);
  }
  return out;
}

Series eval_value_func(const genome::ValueFunc& vf, IndicatorCache& cache) {
  std::vector<Series> parts;
  parts.reserve(vf.operands.size());
  for (const auto& p : vf.operands) {
    if (!p) throw py::TypeError("nó number inesperado: NoneType");
    parts.push_back(_num(*p, cache));
  }
  if (parts.empty()) return make_series(std::vector<double>(cache.n, kNaN));
  std::vector<double> acc(*parts[0]);
  const std::string& op = vf.op;
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const auto& p = *parts[k];
    const std::size_t m = std::min(acc.size(), p.size());
    if (op == "ADD") {
      for (std::size_t i = 0; i < m; ++i) acc[i] = acc[i] + p[i];
    } else if (op == "SUB") {
      for (std::size_t i = 0; i < m; ++i) acc[i] = acc[i] - p[i];
    } else if (op == "MUL") {
      for (std::size_t i = 0; i < m; ++i) acc[i] = acc[i] * p[i];
    } else if (op == "DIV") {
      for (std::size_t i = 0; i < m; ++i) acc[i] = acc[i] / (p[i] == 0.0 ? kNaN : p[i]);
    }
  }
  return make_series(std::move(acc));
}

Series eval_indicator(const genome::Indicator& ind, IndicatorCache& cache) {
  Series base = cache.get(ind);
  const int64_t s = ind.shift.as_int();
  if (s == 0) return base;
  const std::size_t n = base->size();
  std::vector<double> out(n, kNaN);
  if (s > 0 && static_cast<std::size_t>(s) < n) {
    const std::size_t sh = static_cast<std::size_t>(s);
    for (std::size_t i = sh; i < n; ++i) out[i] = (*base)[i - sh];
  }
  return make_series(std::move(out));
}

}  // namespace

Series _num(const Node& node, IndicatorCache& cache) {
  switch (node.kind) {
    case Kind::Num:
      return make_series(std::vector<double>(cache.n, node.as<genome::Num>()->value.as_double()));
    case Kind::Time:
      return cache.time_field(node.as<genome::Time>()->field);
    case Kind::Indicator:
      return eval_indicator(*node.as<genome::Indicator>(), cache);
    case Kind::ValueFunc:
      return eval_value_func(*node.as<genome::ValueFunc>(), cache);
    default:
      unexpected_number(node);
  }
}

Flags _bool(const Node& node, IndicatorCache& cache) {
  switch (node.kind) {
    case Kind::Context: {
      const auto& cond = node.as<genome::Context>()->cond;
      if (!cond) throw py::TypeError("nó bool inesperado: NoneType");
      return _bool(*cond, cache);
    }
    case Kind::Compare:
      return eval_compare(*node.as<genome::Compare>(), cache);
    case Kind::Logic: {
      const auto& lg = *node.as<genome::Logic>();
      std::vector<Flags> parts;
      parts.reserve(lg.operands.size());
      for (const auto& p : lg.operands) {
        if (!p) throw py::TypeError("nó bool inesperado: NoneType");
        parts.push_back(_bool(*p, cache));
      }
      if (parts.empty()) return Flags(cache.n, 0);
      Flags acc = std::move(parts[0]);
      if (lg.op == "NOT") {
        for (auto& v : acc) v = v ? 0 : 1;
        return acc;
      }
      const bool is_and = lg.op == "AND";
      for (std::size_t k = 1; k < parts.size(); ++k) {
        const auto& p = parts[k];
        const std::size_t m = std::min(acc.size(), p.size());
        if (is_and) {
          for (std::size_t i = 0; i < m; ++i) acc[i] = acc[i] & p[i];
        } else {
          for (std::size_t i = 0; i < m; ++i) acc[i] = acc[i] | p[i];
        }
      }
      return acc;
    }
    case Kind::Fuzzy: {
      const auto& fz = *node.as<genome::Fuzzy>();
      std::vector<Flags> members;
      members.reserve(fz.members.size());
      for (const auto& m : fz.members) {
        if (!m) throw py::TypeError("nó bool inesperado: NoneType");
        members.push_back(_bool(*m, cache));
      }
      const std::size_t n = cache.n;
      double wsum = 0.0;
      std::vector<double> w;
      w.reserve(fz.weights.size());
      for (const auto& x : fz.weights) {
        w.push_back(x.as_double());
        wsum += w.back();
      }
      const double min_true = fz.min_true.as_double();
      Flags out(n, 0);
      for (std::size_t i = 0; i < n; ++i) {
        double acc = 0.0;
        for (std::size_t k = 0; k < members.size() && k < w.size(); ++k) {
          acc = acc + w[k] * (members[k][i] ? 1.0 : 0.0);
        }
        out[i] = (acc / wsum >= min_true) ? 1 : 0;
      }
      return out;
    }
    default:
      unexpected_bool(node);
  }
}

Evaluated evaluate(const Node& node, IndicatorCache& cache) {
  Evaluated r;
  if (node.ret() == genome::Ret::Bool) {
    r.is_bool = true;
    r.flags = _bool(node, cache);
  } else {
    r.num = _num(node, cache);
  }
  return r;
}

Evaluated evaluate(const genome::NodePtr& node, IndicatorCache& cache) {
  if (!node) throw py::TypeError("nó number inesperado: NoneType");
  return evaluate(*node, cache);
}

Flags Evaluated::to_flags() && {
  if (is_bool) return std::move(flags);
  return static_cast<const Evaluated&>(*this).to_flags();
}

Flags Evaluated::to_flags() const& {
  if (is_bool) return flags;
  Flags out(num ? num->size() : 0);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (*num)[i] != 0.0 ? 1 : 0;
  return out;
}

std::vector<double> Evaluated::to_float() const {
  if (!is_bool) return num ? *num : std::vector<double>{};
  std::vector<double> out(flags.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = flags[i] ? 1.0 : 0.0;
  return out;
}

}  // namespace quarnet::factory::eval
