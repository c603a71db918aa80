#pragma once
// Python number rules: repr, round, int(), float(), floor division and modulo.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "quarnet/py/errors.hpp"

namespace quarnet::py {

// repr(float): shortest round-trip digits; positional for 1e-4 <= |x| < 1e16 ("2.0", "0.0001"),
// otherwise exponent form ("1e-05", "1e+16", "1.5e+300"); "nan", "inf", "-inf", "-0.0".
std::string repr(double x);
// repr(x) appended to out (no temporary string).
void append_repr(std::string& out, double x);
// str(bool)
inline const char* str(bool b) { return b ? "True" : "False"; }

// Python's "%g" % x (printf's general form with `precision` significant digits; "nan", "inf",
// "-inf" as Python writes them).
std::string format_g(double x, int precision = 6);
// Python's f"{x:.{decimals}f}": the exact binary value rounded half-even, "nan", "inf", "-inf".
std::string format_fixed(double x, int decimals);
// Python's f"{x:+.{decimals}f}": the same with the sign always written ("+0", "-0" for -0.3, "+nan").
std::string format_fixed_signed(double x, int decimals);

// round(x, n) for n != None, every case by the exact decimal text of x; round() calls it past
// its inline common case.
double round_general(double x, int ndigits);
// round(x, n) for n != None: ties to even on the exact binary value (2.675 -> 2.67, 0.125 -> 0.12).
// Negative n rounds to tens, hundreds... Non-finite x is returned unchanged.
inline double round(double x, int ndigits) {
  // The common case inline: 0 <= n <= 22 and y = |x| * 10^n below 2^52. y is within half an ulp of
  // the exact product, so unless y is close to a tie the nearest integer r of y is that of the exact
  // product; r and 10^n are exact doubles, so r / 10^n is the correctly rounded value of the decimal
  // r * 10^-n. A zero comes back as it went in.
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (ndigits >= 0 && ndigits <= 22) {
    const double p = kPow10[ndigits];
    const double y = std::fabs(x) * p;
    if (y < 0x1p52) {
      // Truncation is the floor of a non-negative value below 2^52.
      const double f = static_cast<double>(static_cast<int64_t>(y));
      const double frac = y - f;
      const double margin = y * 0x1p-50 + 0x1p-1000;
      if (std::fabs(frac - 0.5) > margin) {
        const double r = frac > 0.5 ? f + 1.0 : f;
        return std::copysign(r / p, x);
      }
    }
  }
  return round_general(x, ndigits);
}
// round(x) with no digits: ties to even, an integer (2.5 -> 2). Throws ValueError for NaN
// ("cannot convert float NaN to integer") and OverflowError-like ValueError for infinities.
int64_t round0(double x);

// Half-up rounding of the shortest decimal text of x (what Decimal(repr(x)).quantize(ROUND_HALF_UP)
// gives): 2.675 -> 2.68, 0.125 -> 0.13, -0.5 -> -1 (ndigits 0). Used by number formatting.
double round_half_up_decimal(double x, int ndigits);
// The same, as text with exactly ndigits decimals and no grouping ("2.68", "-1", "0.10"; a negative
// value that rounds to zero keeps its sign, "-0", as Decimal does; "nan", "inf", "-inf").
std::string round_half_up_text(double x, int ndigits);

// Decimal(repr(x)).quantize(Decimal(10) ** -ndigits, rounding=ROUND_HALF_UP) under a decimal context
// of `precision` significant digits, as positional text ("2.68", "-0", "1200" for ndigits -2).
// nullopt when x is not finite or the result needs more than `precision` digits (Python raises
// InvalidOperation then); precision 0 means no limit.
std::optional<std::string> quantize_half_up_text(double x, int ndigits, int precision = 28);

// int(text): optional sign, digits (any Unicode decimal digit, as Python), single underscores
// between digits, surrounding white space. int("3.0") fails: ValueError "invalid literal for int()
// with base 10: '3.0'". A value beyond int64 throws OverflowError.
int64_t int_of(std::string_view text);
// int(text) of any size, as its decimal text: sign only when negative, no leading zeros ("-0" and
// "000" give "0"). The same ValueError as int_of.
std::string int_text_of(std::string_view text);
// int(float): truncation toward zero; ValueError for NaN, OverflowError for infinities and
// values beyond int64.
int64_t int_of(double x);
// float(text): " 1e3 ", "nan", "-inf", "Infinity", "1_000.5"; ValueError
// "could not convert string to float: 'abc'".
double float_of(std::string_view text);

// Python // and % on integers and reals (sign of the result follows the divisor). Integer floor
// division is inline: per-bar loops call it.
inline int64_t floordiv(int64_t a, int64_t b) {  // ZeroDivisionError on b == 0
  if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
  if (a == std::numeric_limits<int64_t>::min() && b == -1)
    throw OverflowError("Python int too large to convert to C long");
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
int64_t mod(int64_t a, int64_t b);
double floordiv(double a, double b);  // 1 // 0.1 == 9.0
double mod(double a, double b);       // -1 % 24 == 23.0

}  // namespace quarnet::py
