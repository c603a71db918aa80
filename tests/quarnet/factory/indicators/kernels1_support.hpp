/*
 * Compares computed series with expected ones bar by bar, and parses a line-based text of input
 * series, kernel cases and expected outputs. load_reference collects the series in a map as it
 * reads, so a series line has to precede the cases that name it, and an out line belongs to the
 * latest case.
 */
#pragma once
// Helpers of the kernels1 tests: NaN-aware series comparison and the reference-value file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/testing.hpp"

namespace quarnet::k1test {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Exact comparison (NaN equals NaN) or, with tol > 0, |a - b| <= tol * max(1, |b|).
inline ::testing::AssertionResult same_series(const std::vector<double>& got, const std::vector<double>& want,
                                              double tol = 0.0) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "length " << got.size() << " != " << want.size();
  for (std::size_t i = 0; i < got.size(); ++i) {
    const double a = got[i], b = want[i];
    if (std::isnan(a) && std::isnan(b)) continue;
    // The tolerance is absolute up to |b| = 1 and relative above: tol 1e-14 allows 2e-12 around
    // 200.
    const bool ok = tol > 0.0 ? (std::fabs(a - b) <= tol * std::max(1.0, std::fabs(b))) : (a == b);
    if (!ok || std::isnan(a) != std::isnan(b)) {
      std::ostringstream os;
      // 17 significant digits tell any two different doubles apart; the default 6 could print a
      // mismatch as equal numbers.
      os.precision(17);
      os << "bar " << i << ": got " << a << ", want " << b;
      return ::testing::AssertionFailure() << os.str();
    }
  }
  return ::testing::AssertionSuccess();
}

// The series shifted down by d (NaN stays NaN).
inline std::vector<double> minus(const std::vector<double>& x, double d) {
  std::vector<double> y(x);
  for (double& v : y) v -= d;
  return y;
}

// Elements convert to double, so a bool mask becomes 0.0 and 1.0 and fits same_series.
template <class M>
std::vector<double> flags(const M& m) {
  return std::vector<double>(m.begin(), m.end());
}

struct RefCase {
  std::string name, kernel;
  std::vector<std::vector<double>> inputs;
  std::vector<double> params;
  std::vector<double> out;
};

// Consumes the rest of the stream, so callers extract the leading fields first; nothing left gives
// an empty vector.
inline std::vector<double> parse_values(std::istringstream& is) {
  std::vector<double> v;
  std::string tok;
  while (is >> tok) v.push_back(tok == "nan" ? NaN : std::strtod(tok.c_str(), nullptr));
  return v;
}

// Reads tests/fixtures/kernels/<file> as written by k1_gen.py.
inline std::vector<RefCase> load_reference(const std::string& file) {
  std::istringstream text(testing::read_text(testing::fixture("kernels/" + file)));
  std::map<std::string, std::vector<double>> series;
  std::vector<RefCase> cases;
  std::string line;
  while (std::getline(text, line)) {
    std::istringstream is(line);
    std::string tag;
    is >> tag;
    if (tag == "series") {
      std::string id;
      is >> id;
      // A repeated id replaces the series for later cases only, since earlier ones hold copies.
      series[id] = parse_values(is);
    } else if (tag == "case") {
      RefCase c;
      std::string ids;
      is >> c.name >> c.kernel >> ids;
      std::istringstream ii(ids);
      std::string id;
      // "a,b" gives two inputs in that order, "-" gives none, and an unknown id throws
      // std::out_of_range.
      while (std::getline(ii, id, ','))
        if (id != "-") c.inputs.push_back(series.at(id));
      c.params = parse_values(is);
      cases.push_back(std::move(c));
    } else if (tag == "out") {
      cases.back().out = parse_values(is);
    }
  }
  return cases;
}

}  // namespace quarnet::k1test
