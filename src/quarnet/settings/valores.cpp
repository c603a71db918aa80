/*
 * Turns loosely typed JSON values into bounded numbers and checks text for white space and
 * bracketed hosts. The two limiting functions replace an empty or zero value with the default,
 * convert anything else through inteiro or real, and clamp last. A value that is no number throws,
 * while an integer too large for 64 bits saturates and is left to the clamp. Nothing is kept
 * between calls.
 */
#include "quarnet/settings/valores.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::settings::valores {

using py::Json;

std::int64_t inteiro(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
      return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      if (!std::isfinite(d)) throw py::ValueError("cannot convert float " + py::repr(d) + " to integer");
      // The threshold lies just under 2^63 (about 9.223e18), so the cast below never sees a value
      // out of range, which would be undefined. As a result 9.21e18 already gives the maximum.
      if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
      if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(std::trunc(d));
    }
    case Json::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      try {
        return py::int_of(s);
      } catch (const py::OverflowError&) {
        // A whole number beyond 64 bits: only its side matters, the limits take it from here.
        return py::strip(s).rfind('-', 0) == 0 ? std::numeric_limits<std::int64_t>::min()
                                               : std::numeric_limits<std::int64_t>::max();
      }
    }
    default:
      throw py::TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                          std::string(v.type_name()) + "'");
  }
}

double real(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return v.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return v.get<double>();
    case Json::value_t::string:
      return py::float_of(v.get_ref<const std::string&>());
    default:
      throw py::TypeError("float() argument must be a string or a real number, not '" +
                          std::string(v.type_name()) + "'");
  }
}

// With padrao 10, lo 1 and hi 50: 0 gives 10, 900 gives 50 and -3 gives 1. The default is clamped
// too, and lo wins if the bounds ever cross.
Json limitar_inteiro(const Json& v, std::int64_t padrao, std::int64_t lo, std::int64_t hi) {
  std::int64_t x = py::truthy(v) ? inteiro(v) : padrao;
  x = std::min(hi, x);
  x = std::max(lo, x);
  return x;
}

Json limitar_real(const Json& v, double padrao, double lo, double hi) {
  double x = py::truthy(v) ? real(v) : padrao;
  x = (std::isnan(x) || x > hi) ? hi : x;  // min(hi, x): a NaN loses to the bound
  x = x < lo ? lo : x;
  return x;
}

std::string como_texto(const Json& v) { return i18n::texto_do_valor(v); }

// The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
// continuation byte counts as one, so a loop that adds the result always moves on.
std::size_t tam_cp(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xE) return 3;
  if ((c >> 3) == 0x1E) return 4;
  return 1;
}

bool tem_espaco(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Cut to the bytes that remain, since a truncated sequence may announce more than the text
    // holds.
    const std::size_t k = std::min(tam_cp(static_cast<unsigned char>(s[i])), s.size() - i);
    if (py::isspace(s.substr(i, k))) return true;
    i += k;
  }
  return false;
}

bool host_entre_colchetes_valido(const std::string& h) {
  if (!h.empty() && h[0] == 'v') {
    // IPvFuture: "v" hex "." anything
    std::size_t i = 1;
    while (i < h.size() && std::isxdigit(static_cast<unsigned char>(h[i]))) ++i;
    // "v1.a" passes; "v.a" has no hex digit and "v1." has nothing after the dot, so both fail.
    return i > 1 && i < h.size() && h[i] == '.' && i + 1 < h.size();
  }
  // inet_pton takes no zone, so "fe80::1%eth0" is tested as "fe80::1". Without a '%' the whole
  // text is kept.
  const std::string sem_zona = h.substr(0, h.find('%'));
  in6_addr a{};
  return ::inet_pton(AF_INET6, sem_zona.c_str(), &a) == 1;
}

}  // namespace quarnet::settings::valores
