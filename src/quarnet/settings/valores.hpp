#pragma once
// How the settings read the values a patch or an old file brings: numbers as the screens may send
// them (texts, flags, reals), bounded to their ranges, and the text checks of names and addresses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quarnet/py/json.hpp"

namespace quarnet::settings::valores {

// int(v) for a value that is not empty or zero, saturated to the 64-bit range; throws
// py::ValueError or py::TypeError for a value that is not a number.
std::int64_t inteiro(const py::Json& v);
// float(v); throws as `inteiro` does.
double real(const py::Json& v);
// Empty or zero gives the default; then the value is bounded, upper bound first.
py::Json limitar_inteiro(const py::Json& v, std::int64_t padrao, std::int64_t lo, std::int64_t hi);
py::Json limitar_real(const py::Json& v, double padrao, double lo, double hi);
// The value as text, as the screens show it.
std::string como_texto(const py::Json& v);
// Length in bytes of the UTF-8 sequence that starts with byte c.
std::size_t tam_cp(unsigned char c);
// Whether `s` holds a white-space character (any of Unicode's).
bool tem_espaco(std::string_view s);
// Whether `h`, the inside of a bracketed host, is an IPv6 address (a zone allowed) or an IPvFuture.
bool host_entre_colchetes_valido(const std::string& h);

}  // namespace quarnet::settings::valores
