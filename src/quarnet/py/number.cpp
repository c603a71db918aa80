#include "quarnet/py/number.hpp"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"

#include <unicode/uchar.h>

namespace quarnet::py {

namespace {

// The shortest round-trip digits of a finite double: value = 0.<digits> * 10^decpt.
struct Shortest {
  bool negative = false;
  std::string digits;  // no leading zeros; "0" for zero
  int decpt = 0;
};

Shortest shortest_digits(double x) {
  Shortest s;
  s.negative = std::signbit(x);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string_view t(buf, static_cast<std::size_t>(res.ptr - buf));
  auto epos = t.find('e');
  std::string_view mant = t.substr(0, epos);
  int e = std::atoi(std::string(t.substr(epos + 1)).c_str());
  for (char c : mant)
    if (c != '.') s.digits.push_back(c);
  while (s.digits.size() > 1 && s.digits.back() == '0') s.digits.pop_back();
  if (s.digits == "0") {
    s.decpt = 1;
  } else {
    s.decpt = e + 1;
  }
  return s;
}

locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

double c_strtod(const std::string& s, char** end = nullptr) {
  return strtod_l(s.c_str(), end, c_locale());
}

// printf with the "C" number conventions whatever the process locale says.
template <class... A>
int c_snprintf(char* buf, std::size_t n, const char* fmt, A... args) {
  locale_t old = uselocale(c_locale());
  int len = std::snprintf(buf, n, fmt, args...);
  uselocale(old);
  return len;
}

// Rounds a positive decimal 0.<digits> * 10^decpt half-up (ties away from zero) to ndigits
// decimals. Returns the integer digits and the fraction digits (exactly ndigits of them when
// ndigits > 0; for ndigits <= 0 the integer part ends in -ndigits zeros).
void half_up(const std::string& digits, int decpt, int ndigits, std::string& int_part,
             std::string& frac_part) {
  // Digits of the value with the decimal point after position decpt.
  long keep = static_cast<long>(decpt) + ndigits;  // how many digits of `digits` survive
  std::string kept;
  if (digits == "0" || keep < 0) {
    kept = "";
  } else if (keep >= static_cast<long>(digits.size())) {
    kept = digits + std::string(static_cast<std::size_t>(keep - static_cast<long>(digits.size())), '0');
  } else {
    kept = digits.substr(0, static_cast<std::size_t>(keep));
    if (digits[static_cast<std::size_t>(keep)] >= '5') {
      // increment kept with carry
      long i = static_cast<long>(kept.size()) - 1;
      while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') {
        kept[static_cast<std::size_t>(i)] = '0';
        --i;
      }
      if (i < 0) {
        kept.insert(kept.begin(), '1');
        ++decpt;
        ++keep;
      } else {
        ++kept[static_cast<std::size_t>(i)];
      }
    }
  }
  // kept holds the digits from 10^(decpt-1) down to 10^(-ndigits); total keep digits.
  if (kept.empty()) {
    int_part.assign(1, '0');
    frac_part.assign(ndigits > 0 ? static_cast<std::size_t>(ndigits) : 0, '0');
    return;
  }
  if (ndigits >= 0) {
    long nint = static_cast<long>(kept.size()) - ndigits;
    if (nint <= 0) {
      int_part.assign(1, '0');
      frac_part = std::string(static_cast<std::size_t>(-nint), '0') + kept;
    } else {
      int_part = kept.substr(0, static_cast<std::size_t>(nint));
      frac_part = kept.substr(static_cast<std::size_t>(nint));
    }
  } else {
    int_part = kept + std::string(static_cast<std::size_t>(-ndigits), '0');
    frac_part.clear();
  }
  // strip leading zeros of the integer part (can only come from all-zero kept digits)
  std::size_t nz = 0;
  while (nz + 1 < int_part.size() && int_part[nz] == '0') ++nz;
  int_part.erase(0, nz);
}

[[noreturn]] void int_literal_error(std::string_view text) {
  std::string msg = "invalid literal for int() with base 10: ";
  msg += str_repr(text);
  throw ValueError(msg);
}

// What Python does before reading a number: white space stripped at both ends, every Unicode
// decimal digit turned into its ASCII digit; any other non-ASCII character spoils the text.
std::string ascii_number_text(std::string_view text) {
  std::string t = strip(text);
  std::string out;
  // str.strip() takes the separators U+001C..U+001F for white space, but int() and float() do not:
  // around a number they are a fault, and inside one they are no digit either.
  for (char c : text) {
    if (c >= '\x1c' && c <= '\x1f') return "?";
  }
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    char32_t c = decode_utf8(t, i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER) {
      out.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c))));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

}  // namespace

void append_repr(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "inf" : "-inf";
    return;
  }
  char buf[64];
  const double ax = std::fabs(x);
  if (ax >= 1e-4 && ax < 1e11) {
    // A value with at most four decimals (what round(x, n <= 4) gives): when k / 10^4 is exactly x
    // for the integer k nearest x * 10^4, the decimal k * 10^-4 reads back as x, and with k below
    // 2^50 an ulp of x is under a quarter of 10^-4, so no other decimal of four places or fewer
    // reads back as x: its digits, trailing zeros dropped, are the shortest ones.
    const auto k = static_cast<int64_t>(ax * 1e4 + 0.5);
    if (static_cast<double>(k) / 1e4 == ax) {
      if (x < 0) out.push_back('-');
      const auto r = std::to_chars(buf, buf + sizeof buf, k / 10000);
      out.append(buf, static_cast<std::size_t>(r.ptr - buf));
      const int frac = static_cast<int>(k % 10000);
      if (frac == 0) {
        out += ".0";
        return;
      }
      char d[5] = {'.', static_cast<char>('0' + frac / 1000), static_cast<char>('0' + frac / 100 % 10),
                   static_cast<char>('0' + frac / 10 % 10), static_cast<char>('0' + frac % 10)};
      std::size_t len = 5;
      while (d[len - 1] == '0') --len;
      out.append(d, len);
      return;
    }
  }
  if (ax >= 1e-4 && ax < 1e16) {
    // Written positionally: the fixed form's shortest round-trip text has the same digits, and a
    // whole number (below 2^63 here, written without a point) takes ".0".
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
    if (static_cast<double>(static_cast<int64_t>(x)) == x) out += ".0";
    return;
  }
  // shortest round-trip digits in scientific form: d[.ddd]e±XX
  auto res = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific);
  char* epos = static_cast<char*>(std::memchr(buf, 'e', static_cast<std::size_t>(res.ptr - buf)));
  char digits[32];
  int n = 0;
  for (char* p = buf; p < epos; ++p)
    if (*p != '.') digits[n++] = *p;
  while (n > 1 && digits[n - 1] == '0') --n;
  int e = 0;
  std::from_chars(epos + (epos[1] == '+' ? 2 : 1), res.ptr, e);
  const int decpt = (n == 1 && digits[0] == '0') ? 1 : e + 1;
  if (std::signbit(x)) out.push_back('-');
  if (decpt <= -4 || decpt > 16) {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    const int ex = decpt - 1;
    out.push_back('e');
    out.push_back(ex < 0 ? '-' : '+');
    const int ae = ex < 0 ? -ex : ex;
    if (ae < 10) out.push_back('0');
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, ae);
    out.append(eb, er.ptr);
  } else if (decpt <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-decpt), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (decpt >= n) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(decpt - n), '0');
    out += ".0";
  } else {
    out.append(digits, static_cast<std::size_t>(decpt));
    out.push_back('.');
    out.append(digits + decpt, static_cast<std::size_t>(n - decpt));
  }
}

std::string repr(double x) {
  std::string out;
  append_repr(out, x);
  return out;
}

std::string format_g(double x, int precision) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[512];
  int len = c_snprintf(buf, sizeof buf, "%.*g", precision < 0 ? 6 : precision, x);
  return std::string(buf, static_cast<std::size_t>(len));
}

std::string format_fixed(double x, int decimals) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (decimals < 0) decimals = 0;
  std::string out(static_cast<std::size_t>(decimals) + 330, '\0');
  int len = c_snprintf(out.data(), out.size(), "%.*f", decimals, x);
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::string format_fixed_signed(double x, int decimals) {
  if (std::isnan(x)) return "+nan";
  if (std::isinf(x)) return x > 0 ? "+inf" : "-inf";
  if (decimals < 0) decimals = 0;
  std::string out(static_cast<std::size_t>(decimals) + 330, '\0');
  int len = c_snprintf(out.data(), out.size(), "%+.*f", decimals, x);
  out.resize(static_cast<std::size_t>(len));
  return out;
}

double round_general(double x, int ndigits) {
  // Same limits as CPython: beyond them the value is returned unchanged or as a signed zero.
  constexpr int kMax = static_cast<int>((53 - (-1021)) * 0.30103);  // 323
  constexpr int kMin = -static_cast<int>((1024 + 1) * 0.30103);     // -308
  if (!std::isfinite(x) || x == 0.0) return x;
  if (ndigits > kMax) return x;
  if (ndigits < kMin) return 0.0 * x;
  std::string text;
  if (ndigits >= 0) {
    // glibc formats the exact binary value and breaks ties to even, as dtoa mode 3 does.
    char buf[1200];
    int len = c_snprintf(buf, sizeof buf, "%.*f", ndigits, x);
    text.assign(buf, static_cast<std::size_t>(len));
  } else {
    const double ax = std::fabs(x);
    const double ip = std::trunc(ax);
    const bool has_fraction = ax != ip;
    char buf[400];
    int len = c_snprintf(buf, sizeof buf, "%.0f", ip);
    std::string digits(buf, static_cast<std::size_t>(len));
    const std::size_t k = static_cast<std::size_t>(-ndigits);
    std::string result;
    if (digits.size() < k) {
      // |x| < 10^k / 10: rounds to zero unless it exceeds half (only possible when digits.size() == k)
      result = "0";
    } else {
      std::string head = digits.substr(0, digits.size() - k);
      std::string tail = digits.substr(digits.size() - k);
      // compare tail(+fraction) with 5000...
      int cmp;
      if (tail[0] > '5') {
        cmp = 1;
      } else if (tail[0] < '5') {
        cmp = -1;
      } else {
        cmp = 0;
        for (std::size_t i = 1; i < tail.size(); ++i)
          if (tail[i] != '0') cmp = 1;
        if (has_fraction) cmp = 1;
      }
      if (head.empty()) head.assign(1, '0');
      bool up = cmp > 0 || (cmp == 0 && ((head.back() - '0') % 2 == 1));
      if (up) {
        long i = static_cast<long>(head.size()) - 1;
        while (i >= 0 && head[static_cast<std::size_t>(i)] == '9') head[static_cast<std::size_t>(i--)] = '0';
        if (i < 0)
          head.insert(head.begin(), '1');
        else
          ++head[static_cast<std::size_t>(i)];
      }
      result = head;
      result.append(k, '0');
    }
    text.assign(std::signbit(x) ? 1 : 0, '-');
    text += result;
  }
  double r = c_strtod(text);
  if (std::isinf(r)) throw OverflowError("rounded value too large to represent");
  return r;
}

int64_t round0(double x) {
  if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(x)) throw OverflowError("cannot convert float infinity to integer");
  double r = std::round(x);
  if (std::fabs(x - r) == 0.5) r = 2.0 * std::round(x / 2.0);
  if (r >= 9223372036854775808.0 || r < -9223372036854775808.0)
    throw OverflowError("Python int too large to convert to C long");
  return static_cast<int64_t>(r);
}

std::optional<std::string> quantize_half_up_text(double x, int ndigits, int precision) {
  if (!std::isfinite(x)) return std::nullopt;
  Shortest s = shortest_digits(x);
  std::string ip, fp;
  half_up(s.digits, s.decpt, ndigits, ip, fp);
  if (precision > 0) {
    // coefficient length: from the first non-zero digit to the last kept digit
    std::string all = ip + fp;
    std::size_t first = all.find_first_not_of('0');
    std::size_t coeff = first == std::string::npos ? 1 : all.size() - first;
    if (ndigits < 0) {
      // trailing zeros of the integer part are the exponent, not the coefficient
      std::size_t trailing = static_cast<std::size_t>(-ndigits);
      coeff = coeff > trailing ? coeff - trailing : 1;
    }
    if (coeff > static_cast<std::size_t>(precision)) return std::nullopt;
  }
  std::string out;
  if (s.negative) out.push_back('-');
  out += ip;
  if (ndigits > 0) {
    out.push_back('.');
    out += fp;
  }
  return out;
}

std::string round_half_up_text(double x, int ndigits) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  return *quantize_half_up_text(x, ndigits, 0);
}

double round_half_up_decimal(double x, int ndigits) {
  if (!std::isfinite(x)) return x;
  return c_strtod(round_half_up_text(x, ndigits));
}

std::string int_text_of(std::string_view text) {
  const std::string ascii = ascii_number_text(text);
  std::string_view t = ascii;
  bool neg = false;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    neg = t[i] == '-';
    ++i;
  }
  if (i >= t.size()) int_literal_error(text);
  std::string digits;
  bool prev_digit = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      if (!(digits == "0")) digits.push_back(c);
      else digits[0] = c;  // leading zeros dropped
      prev_digit = true;
    } else if (c == '_' && prev_digit && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') {
      prev_digit = false;
    } else {
      int_literal_error(text);
    }
  }
  return (neg && digits != "0") ? "-" + digits : digits;
}

int64_t int_of(std::string_view text) {
  const std::string digits = int_text_of(text);
  const bool neg = digits[0] == '-';
  unsigned __int128 v = 0;
  for (std::size_t i = neg ? 1 : 0; i < digits.size(); ++i) {
    v = v * 10 + static_cast<unsigned>(digits[i] - '0');
    if (v > (static_cast<unsigned __int128>(1) << 64)) throw OverflowError("Python int too large to convert to C long");
  }
  const unsigned __int128 lim = neg ? (static_cast<unsigned __int128>(1) << 63) : ((static_cast<unsigned __int128>(1) << 63) - 1);
  if (v > lim) throw OverflowError("Python int too large to convert to C long");
  return neg ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
}

int64_t int_of(double x) {
  if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(x)) throw OverflowError("cannot convert float infinity to integer");
  double t = std::trunc(x);
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0)
    throw OverflowError("Python int too large to convert to C long");
  return static_cast<int64_t>(t);
}

double float_of(std::string_view text) {
  auto fail = [&]() -> double {
    std::string msg = "could not convert string to float: ";
    msg += str_repr(text);
    throw ValueError(msg);
  };
  const std::string ascii = ascii_number_text(text);
  std::string_view t = ascii;
  std::size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    neg = t[i] == '-';
    ++i;
  }
  std::string_view body = t.substr(i);
  auto ieq = [](std::string_view a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(a[k])) != b[k]) return false;
    return true;
  };
  if (ieq(body, "nan")) return neg ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  if (ieq(body, "inf") || ieq(body, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // digits with single underscores between digits: int [. frac] [e [sign] digits]
  std::string clean;
  std::size_t k = 0;
  auto digits = [&](bool required) -> bool {
    std::size_t start = k;
    while (k < body.size()) {
      char c = body[k];
      if (c >= '0' && c <= '9') {
        clean.push_back(c);
        ++k;
      } else if (c == '_' && k > start && body[k - 1] != '_' && k + 1 < body.size() && body[k + 1] >= '0' &&
                 body[k + 1] <= '9') {
        ++k;
      } else {
        break;
      }
    }
    return !required || k > start;
  };
  std::size_t before = k;
  digits(false);
  bool int_digits = k > before;
  bool frac_digits = false;
  if (k < body.size() && body[k] == '.') {
    clean.push_back('.');
    ++k;
    std::size_t fb = k;
    digits(false);
    frac_digits = k > fb;
  }
  if (!int_digits && !frac_digits) fail();
  if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
    clean.push_back('e');
    ++k;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) clean.push_back(body[k++]);
    if (!digits(true)) fail();
  }
  if (k != body.size()) fail();
  double v = c_strtod(clean);
  return neg ? -v : v;
}

int64_t mod(int64_t a, int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer modulo by zero");
  if (b == -1) return 0;
  int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

double floordiv(double vx, double wx) {
  if (wx == 0.0) throw ZeroDivisionError("float floor division by zero");
  double m = std::fmod(vx, wx);
  double div = (vx - m) / wx;
  if (m != 0.0) {
    if ((wx < 0) != (m < 0)) div -= 1.0;
  }
  double fd;
  if (div != 0.0) {
    fd = std::floor(div);
    if (div - fd > 0.5) fd += 1.0;
  } else {
    fd = std::copysign(0.0, vx / wx);
  }
  return fd;
}

double mod(double vx, double wx) {
  if (wx == 0.0) throw ZeroDivisionError("float modulo");
  double m = std::fmod(vx, wx);
  if (m != 0.0) {
    if ((wx < 0) != (m < 0)) m += wx;
  } else {
    m = std::copysign(0.0, wx);
  }
  return m;
}

}  // namespace quarnet::py
