#pragma once
// Numbers, money and percentages in the user's number format. Rounding is half-up on the number's
// shortest decimal text; digits are made in one neutral form ("," thousands, "." decimals) and then
// mapped to the format; the minus sign is U+2212 and never stands before a zero.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "quarnet/py/json.hpp"

namespace quarnet::i18n {

inline constexpr std::string_view MENOS = "\u2212";  // −
inline constexpr std::string_view VAZIO = "\u2014";  // —
inline constexpr std::string_view AUTO = "auto";
inline constexpr std::string_view PONTO_DECIMAL = "ponto_decimal";
inline constexpr std::string_view VIRGULA_DECIMAL = "virgula_decimal";
inline constexpr std::string_view ESPACO_MILHAR = "espaco_milhar";
inline constexpr std::array<std::string_view, 4> FORMATOS{AUTO, PONTO_DECIMAL, VIRGULA_DECIMAL,
                                                          ESPACO_MILHAR};
inline constexpr std::string_view ESPACO = " ";

bool formato_valido(std::string_view formato);
std::string formato_atual();
// Stores the format when it is exactly one of FORMATOS, "auto" otherwise; returns what is stored.
std::string definir_formato(std::string_view formato);
// The concrete format of one call (never "auto"); an empty `lang` means the current language.
std::string formato_efetivo(std::string_view lang = {}, std::string_view formato = {});

// The usable number in a loosely typed value: numbers, and text holding a floating-point literal;
// absent for null, truth values, other kinds, unparsable text and non-finite values.
std::optional<double> _numero(const py::Json& v);
// |x| rounded half-up to `casas` decimals in the neutral form ("1,234,567.89"); zero when the
// rounded number would need more than 28 significant digits.
std::string _grupos(double x, int casas);
std::string _pontuacao(double v, int casas, std::string_view lang, std::string_view formato);

// Loosely typed value in, display text out ("—" for anything that is not a usable number).
// An empty `formato` or `lang` means: not given. A negative `casas` throws py::ValueError.
std::string n(const py::Json& v, int casas = 0, std::string_view formato = {}, std::string_view lang = {});
std::string dinheiro(const py::Json& v, int casas = 2, std::string_view formato = {},
                     std::string_view lang = {});
std::string pct(const py::Json& v, int casas = 1, bool de_fracao = true, std::string_view formato = {},
                std::string_view lang = {});

}  // namespace quarnet::i18n
