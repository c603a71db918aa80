/*
 * Turns loosely typed values into display text in the number format that applies to the call. n,
 * dinheiro and pct read the value with _numero and pass it to _pontuacao, which gets neutral
 * digits from _grupos, picks the format through formato_efetivo and swaps the separators. The one
 * shared state is the process-wide format, an atomic that definir_formato writes and formato_atual
 * reads.
 */
#include "quarnet/i18n/fmt.hpp"

#include <atomic>
#include <cmath>

#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::i18n {

namespace {

// 0: none set (auto); 1 + index into FORMATOS otherwise.
std::atomic<int> g_formato{0};

int indice(std::string_view f) {
  for (std::size_t i = 0; i < FORMATOS.size(); ++i)
    if (FORMATOS[i] == f) return static_cast<int>(i);
  return -1;
}

constexpr int kPrecisao = 28;  // significant digits of the decimal arithmetic

// Looks at the rounded text rather than the number, so "0.00" counts as zero whatever it was
// rounded from.
bool tem_digito_nao_nulo(std::string_view s) {
  return s.find_first_of("123456789") != std::string_view::npos;
}

}  // namespace

bool formato_valido(std::string_view formato) { return indice(formato) >= 0; }

std::string formato_atual() {
  // Both 0 (never set) and 1 (index 0, "auto" stored) read back as "auto"; "ponto_decimal", index
  // 1, is stored as 2.
  const int i = g_formato.load(std::memory_order_acquire);
  return std::string(i == 0 ? AUTO : FORMATOS[static_cast<std::size_t>(i - 1)]);
}

std::string definir_formato(std::string_view formato) {
  int i = indice(formato);
  if (i < 0) i = indice(AUTO);
  g_formato.store(i + 1, std::memory_order_release);
  return std::string(FORMATOS[static_cast<std::size_t>(i)]);
}

std::string formato_efetivo(std::string_view lang, std::string_view formato) {
  // A valid `formato` wins over the stored one, and that includes "auto", which skips the stored
  // format and lets the language decide.
  const std::string f = formato_valido(formato) ? std::string(formato) : formato_atual();
  if (f != AUTO) return f;
  const std::string l = lang.empty() ? idioma_atual() : std::string(lang);
  // Only the exact code "en" gets the decimal point; any other language gets the decimal comma.
  return std::string(l == "en" ? PONTO_DECIMAL : VIRGULA_DECIMAL);
}

std::optional<double> _numero(const py::Json& v) {
  double x = 0;
  switch (v.type()) {
    case py::Json::value_t::number_integer:
      // Integers beyond 2^53 may lose their last digits in a double.
      x = static_cast<double>(v.get<std::int64_t>());
      break;
    case py::Json::value_t::number_unsigned:
      x = static_cast<double>(v.get<std::uint64_t>());
      break;
    case py::Json::value_t::number_float:
      x = v.get<double>();
      break;
    case py::Json::value_t::string:
      try {
        x = py::float_of(v.get_ref<const std::string&>());
      } catch (const py::ValueError&) {
        return std::nullopt;
      }
      break;
    default:
      return std::nullopt;  // null, truth values, arrays, objects
  }
  // Applies to parsed text as well as to floats, so the callers show the dash instead of an
  // infinity or NaN.
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

// With 2 decimals, 1234567.891 becomes "1234567.89" and then "1,234,567.89". The sign is dropped
// here and left to the callers.
std::string _grupos(double x, int casas) {
  if (casas < 0) throw py::ValueError("casas must not be negative");
  std::string txt;
  try {
    txt = py::round_half_up_text(std::fabs(x), casas);
  } catch (const std::exception&) {
    // A failed rounding takes the same way out as too many digits: a zero with the requested
    // decimals.
    txt.clear();
  }
  // The rounded coefficient must fit the decimal precision.
  std::string digitos;
  for (char c : txt)
    if (c >= '0' && c <= '9') digitos += c;
  const auto primeiro = digitos.find_first_not_of('0');
  // Leading zeros do not count, so "0.05" has one significant digit. 1e27 fits with 0 decimals (28
  // digits) but gives "0.00" with 2 (30 digits).
  const std::size_t significativos = primeiro == std::string::npos ? 1 : digitos.size() - primeiro;
  if (txt.empty() || significativos > static_cast<std::size_t>(kPrecisao)) {
    txt = casas > 0 ? "0." + std::string(static_cast<std::size_t>(casas), '0') : "0";
  }
  if (!txt.empty() && txt[0] == '-') txt.erase(0, 1);
  const auto ponto = txt.find('.');
  const std::string inteira = txt.substr(0, ponto);
  const std::string decimais = ponto == std::string::npos ? "" : txt.substr(ponto);
  std::string agrupada;
  const std::size_t len = inteira.size();
  for (std::size_t i = 0; i < len; ++i) {
    // A comma goes in wherever the digits left are a multiple of three: in "1234567", before the 2
    // and before the 5.
    if (i > 0 && (len - i) % 3 == 0) agrupada += ',';
    agrupada += inteira[i];
  }
  return agrupada + decimais;
}

std::string _pontuacao(double v, int casas, std::string_view lang, std::string_view formato) {
  const std::string corpo = _grupos(std::fabs(v), casas);
  // Decided after rounding: -0.004 with 2 decimals shows as "0.00", without a minus.
  const bool negativo = v < 0 && tem_digito_nao_nulo(corpo);
  const std::string modo = formato_efetivo(lang, formato);
  std::string mapeado;
  mapeado.reserve(corpo.size());
  if (modo == PONTO_DECIMAL) {
    mapeado = corpo;
  } else if (modo == ESPACO_MILHAR) {
    // Comma and point are exchanged in a single pass; two replacements in a row would mix them up.
    // "1,234.5" becomes "1 234,5" here and "1.234,5" in the branch below.
    for (char c : corpo) mapeado += c == ',' ? ESPACO[0] : (c == '.' ? ',' : c);
  } else {
    for (char c : corpo) mapeado += c == ',' ? '.' : (c == '.' ? ',' : c);
  }
  return (negativo ? std::string(MENOS) : std::string()) + mapeado;
}

std::string n(const py::Json& v, int casas, std::string_view formato, std::string_view lang) {
  const auto x = _numero(v);
  if (!x) return std::string(VAZIO);
  return _pontuacao(*x, casas, lang, formato);
}

std::string dinheiro(const py::Json& v, int casas, std::string_view formato, std::string_view lang) {
  const auto x = _numero(v);
  if (!x) return std::string(VAZIO);
  // Formatted without its sign so that the minus can stand before the "$", as in −$12.50.
  const std::string corpo = _pontuacao(std::fabs(*x), casas, lang, formato);
  const bool negativo = *x < 0 && tem_digito_nao_nulo(corpo);
  return (negativo ? std::string(MENOS) : std::string()) + "$" + corpo;
}

std::string pct(const py::Json& v, int casas, bool de_fracao, std::string_view formato,
                std::string_view lang) {
  auto x = _numero(v);
  if (!x) return std::string(VAZIO);
  double y = *x;
  // A fraction of 0.256 shows as 25.6%; with de_fracao false the value is taken as a percentage
  // already.
  if (de_fracao) y = y * 100.0;
  return _pontuacao(y, casas, lang, formato) + "%";
}

}  // namespace quarnet::i18n
