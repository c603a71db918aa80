/*
 * Freezes messages as a key with values and renders them later in the language current at that
 * time. ErroDeTela and congelar_frase produce the stored JSON text; frase_de_tela and
 * texto_do_erro turn it back into words through t. They differ in strictness: frase_de_tela
 * formats numbers and lets some errors out, while texto_do_erro falls back to the stored text.
 * traduzir_frases applies frase_de_tela throughout a JSON tree.
 */
#include "quarnet/i18n/frases.hpp"

#include <cmath>

#include "quarnet/i18n/fmt.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::i18n {

namespace {

// A cheap test that spares plain text the parsing; a text that passes may still not be a phrase,
// so the callers check further.
bool parece_frase(std::string_view s) {
  const std::string limpo = py::strip(s);
  return !limpo.empty() && limpo[0] == '{';
}

// Call it for numbers only. A float such as 3.0 counts as whole and is shown without decimals.
bool inteiro(const py::Json& v) {
  if (v.is_number_integer()) return true;
  const double d = v.get<double>();
  return std::isfinite(d) && std::floor(d) == d;
}

}  // namespace

// The base class is initialised first and copies the key before it is moved into chave_. Values
// that are not an object are replaced by an empty one.
ErroDeTela::ErroDeTela(std::string chave, Valores valores, int status)
    : py::ValueError(chave),
      chave_(std::move(chave)),
      valores_(valores.is_object() ? std::move(valores) : Valores::object()),
      status_(status != 0 ? status : 400) {}

std::string ErroDeTela::texto() const { return t_or_key(chave_, valores_); }

// Only the key and the values are frozen; status, falha and campo are left out.
std::string ErroDeTela::congelar() const { return congelar_frase(chave_, valores_); }

std::string congelar_frase(std::string_view chave, const Valores& valores) {
  py::Json obj = py::Json::object();
  obj["k"] = std::string(chave);
  obj["v"] = valores.is_object() ? valores : py::Json::object();
  return py::dumps(obj, py::DumpOptions{.ensure_ascii = false});
}

std::string frase_de_tela(std::string_view guardado) {
  if (guardado.empty()) return "";
  if (!parece_frase(guardado)) return std::string(guardado);
  py::Json d;
  std::string chave;
  try {
    d = py::loads(guardado);
    if (!d.is_object() || !d.contains("k")) return std::string(guardado);
    chave = texto_do_valor(d["k"]);
  } catch (const py::ValueError&) {
    return std::string(guardado);
  }
  Valores valores = Valores::object();
  const py::Json v = d.contains("v") ? d["v"] : py::Json();
  // Null, an empty object and other falsy values all mean a phrase without values.
  if (py::truthy(v)) {
    if (!v.is_object()) throw py::TypeError("'v' of a frozen phrase is not an object");
    for (auto it = v.begin(); it != v.end(); ++it) {
      const py::Json& x = it.value();
      const std::string& nome = it.key();
      if (x.is_number()) {
        // With the decimal point format, {"net_d": 12.5} gives "$12.50", {"trades": 12.0} gives
        // "12" and {"pf": 1.5} gives "1.50".
        const bool dinheiro_ = nome.size() >= 2 && nome.compare(nome.size() - 2, 2, "_d") == 0;
        valores[nome] = dinheiro_ ? dinheiro(x) : n(x, inteiro(x) ? 0 : 2);
      } else {
        valores[nome] = x;
      }
    }
  }
  // Outside the try block, so an error raised while rendering reaches the caller.
  return t(chave, valores);
}

std::string texto_do_erro(std::string_view guardado) {
  if (guardado.empty()) return "";
  if (!parece_frase(guardado)) return std::string(guardado);
  // Covers the rendering too: when it fails with one of the errors caught below, the reader still
  // gets the stored text.
  try {
    const py::Json d = py::loads(guardado);
    if (!d.is_object() || !d.contains("k")) return std::string(guardado);
    const std::string chave = texto_do_valor(d["k"]);
    const py::Json v = d.contains("v") ? d["v"] : py::Json();
    if (!py::truthy(v)) return t(chave);
    if (!v.is_object()) return std::string(guardado);
    return t(chave, v);
  } catch (const py::ValueError&) {
    return std::string(guardado);
  } catch (const py::TypeError&) {
    return std::string(guardado);
  } catch (const py::KeyError&) {
    return std::string(guardado);
  } catch (const py::Json::exception&) {
    return std::string(guardado);
  }
}

// Rebuilds objects and arrays recursively and leaves keys untouched. An error from one phrase ends
// the whole translation.
py::Json traduzir_frases(const py::Json& dado) {
  if (dado.is_string()) {
    const auto& s = dado.get_ref<const std::string&>();
    return parece_frase(s) ? py::Json(frase_de_tela(s)) : dado;
  }
  if (dado.is_object()) {
    py::Json out = py::Json::object();
    for (auto it = dado.begin(); it != dado.end(); ++it) out[it.key()] = traduzir_frases(it.value());
    return out;
  }
  if (dado.is_array()) {
    py::Json out = py::Json::array();
    for (const auto& x : dado) out.push_back(traduzir_frases(x));
    return out;
  }
  return dado;
}

}  // namespace quarnet::i18n
