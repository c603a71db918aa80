/*
 * Turns loosely typed request JSON into cleaned values by walking a field table and picking a
 * converter by the kind of value the field wants. Control starts in `checar`, goes through
 * `converter` for a member that is present and into `converter_valor`; records lead back into
 * `checar` and lists back into `converter_valor`, so nesting follows the tables. Converters hold
 * no shared state: they return a value, or append to the caller's error list and return nothing.
 * Checking goes on after a failure, so one pass can report several errors. The `ler_*` readers at
 * the end rely on an object that `checar` filled without errors.
 */
#include "quarnet/app/server/validacao.hpp"

#include <cmath>
#include <limits>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::app::server {

namespace {

// Works on a copy, so sibling fields can extend the same prefix independently. A bare location is
// wrapped first: "body" plus "nome" gives ["body", "nome"].
Json com(const Json& loc, const Json& passo) {
  Json l = loc.is_array() ? loc : Json::array({loc});
  l.push_back(passo);
  return l;
}

// ASCII white space at both ends removed (the parsers of numbers and words do this).
std::string_view aparar(std::string_view s) {
  auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && branco(s.front())) s.remove_prefix(1);
  while (!s.empty() && branco(s.back())) s.remove_suffix(1);
  return s;
}

// Text of an integer: optional sign, ASCII digits, and optionally a decimal point followed only by
// zeros ("60.0"). Absent for anything else or a value beyond 64 bits.
std::optional<int64_t> inteiro_do_texto(std::string_view s) {
  s = aparar(s);
  // The part after the point is checked and then cut, so "60.0" and "60." both go on as "60",
  // while "60.5" is refused. ".0" leaves an empty text, which the test after the sign rejects.
  if (auto ponto = s.find('.'); ponto != std::string_view::npos) {
    for (std::size_t i = ponto + 1; i < s.size(); ++i)
      if (s[i] != '0') return std::nullopt;
    s = s.substr(0, ponto);
  }
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size()) return std::nullopt;
  // Wider than 64 bits so that the next digit can't wrap: v is at most 2^63 before each step, and
  // ten times that plus nine still fits. Testing inside the loop keeps this true however many
  // digits arrive.
  unsigned __int128 v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    if (v > (static_cast<unsigned __int128>(1) << 63)) return std::nullopt;
  }
  // The loop lets the magnitude 2^63 through because it is valid for the smallest negative
  // integer; with a positive sign it is one too many.
  if (!neg && v > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  // Subtracting one before the cast keeps the magnitude 2^63 within int64_t: it becomes 2^63 - 1,
  // is negated, and the last - 1 reaches the minimum. "-5" goes 4, -4, -5. For "-0" the unsigned v
  // - 1 wraps to all ones, casts to -1, and the result is 0.
  return neg ? -static_cast<int64_t>(v - 1) - 1 : static_cast<int64_t>(v);
}

std::optional<double> real_do_texto(std::string_view s) {
  s = aparar(s);
  // Empty text and digit separators such as "1_000" are refused here, before the number parser
  // gets the text.
  if (s.empty() || s.find('_') != std::string_view::npos) return std::nullopt;
  try {
    return py::float_of(s);
  } catch (const py::ValueError&) {
    return std::nullopt;
  }
}

// Case and outer white space don't matter, so " Yes " is true. The match is on whole words: the
// text "1.0" is refused, although the number 1.0 converts in `converter_booleano`.
std::optional<bool> booleano_do_texto(std::string_view s) {
  const std::string w = py::lower(aparar(s));
  if (w == "true" || w == "yes" || w == "on" || w == "t" || w == "y" || w == "1") return true;
  if (w == "false" || w == "no" || w == "off" || w == "f" || w == "n" || w == "0") return false;
  return std::nullopt;
}

// Declared ahead because lists convert their elements through it, while it in turn calls the list
// converter.
std::optional<Json> converter_valor(Tipo tipo, const Campo& campo, const Json& valor, const Json& loc,
                                    Erros& erros);

// A text, within the field's length.
std::optional<Json> converter_texto(const Campo& campo, const Json& valor, const Json& loc, Erros& erros) {
  if (!valor.is_string()) {
    erros.push_back(erro("string_type", loc, "Input should be a valid string", valor));
    return std::nullopt;
  }
  if (campo.max_length) {
    const std::size_t n = py::len(valor.get_ref<const std::string&>());
    if (n > *campo.max_length) {
      const std::size_t m = *campo.max_length;
      erros.push_back(erro("string_too_long", loc,
                           "String should have at most " + std::to_string(m) +
                               (m == 1 ? " character" : " characters"),
                           valor, Json{{"max_length", m}}));
      return std::nullopt;
    }
  }
  return valor;
}

// An integer (from a whole number, a boolean or its text), at least the field's floor.
std::optional<Json> converter_inteiro(const Campo& campo, const Json& valor, const Json& loc, Erros& erros) {
  std::optional<int64_t> v;
  if (valor.is_boolean()) {
    v = valor.get<bool>() ? 1 : 0;
  } else if (valor.is_number_integer()) {
    // Compared as unsigned before the signed read below, which would otherwise turn a value such
    // as 2^63 into a negative one.
    if (valor.is_number_unsigned() && valor.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
      erros.push_back(erro("int_parsing", loc, "Input should be a valid integer, unable to parse string as an integer", valor));
      return std::nullopt;
    }
    v = valor.get<int64_t>();
  } else if (valor.is_number_float()) {
    const double d = valor.get<double>();
    // Must come before the fraction test: infinity equals its own truncation and would pass it,
    // and NaN would be reported as having a fractional part.
    if (!std::isfinite(d)) {
      erros.push_back(erro("finite_number", loc, "Input should be a finite number", valor));
      return std::nullopt;
    }
    if (d != std::trunc(d)) {
      erros.push_back(erro("int_from_float", loc,
                           "Input should be a valid integer, got a number with a fractional part", valor));
      return std::nullopt;
    }
    // The bound is 2^63. The largest int64_t has no exact double, so the comparison uses >=
    // against the next power of two; casting a double outside the range would be undefined.
    if (std::fabs(d) >= 9.2233720368547758e18) {
      erros.push_back(erro("int_parsing", loc, "Input should be a valid integer, unable to parse string as an integer", valor));
      return std::nullopt;
    }
    v = static_cast<int64_t>(d);
  } else if (valor.is_string()) {
    v = inteiro_do_texto(valor.get_ref<const std::string&>());
    if (!v) {
      erros.push_back(erro("int_parsing", loc,
                           "Input should be a valid integer, unable to parse string as an integer", valor));
      return std::nullopt;
    }
  } else {
    erros.push_back(erro("int_type", loc, "Input should be a valid integer", valor));
    return std::nullopt;
  }
  // Tested on the converted number, so the text "0" fails a floor of 1 just as the number 0 does.
  // The error still echoes the value as it was sent.
  if (campo.ge && *v < *campo.ge) {
    erros.push_back(erro("greater_than_equal", loc,
                         "Input should be greater than or equal to " + std::to_string(*campo.ge), valor,
                         Json{{"ge", *campo.ge}}));
    return std::nullopt;
  }
  return Json(*v);
}

// A number, from a number, a boolean or its text.
std::optional<Json> converter_real(const Json& valor, const Json& loc, Erros& erros) {
  // The result is a floating value whatever came in: true gives 1.0 and the integer 3 gives 3.0.
  // No `Campo` is passed, so a field's `ge` plays no part here.
  if (valor.is_boolean()) return Json(valor.get<bool>() ? 1.0 : 0.0);
  if (valor.is_number()) return Json(valor.get<double>());
  if (valor.is_string()) {
    if (auto d = real_do_texto(valor.get_ref<const std::string&>())) return Json(*d);
    erros.push_back(erro("float_parsing", loc, "Input should be a valid number, unable to parse string as a number", valor));
    return std::nullopt;
  }
  erros.push_back(erro("float_type", loc, "Input should be a valid number", valor));
  return std::nullopt;
}

// A boolean, from a boolean, 0 or 1, or one of the words for them.
std::optional<Json> converter_booleano(const Json& valor, const Json& loc, Erros& erros) {
  if (valor.is_boolean()) return valor;
  std::optional<bool> b;
  if (valor.is_number()) {
    const double d = valor.get<double>();
    // Any number other than 0 or 1 leaves `b` empty and ends as "bool_parsing"; "bool_type" is
    // kept for kinds that can't express a boolean, such as null or a list.
    if (d == 0.0) b = false;
    if (d == 1.0) b = true;
  } else if (valor.is_string()) {
    b = booleano_do_texto(valor.get_ref<const std::string&>());
  } else {
    erros.push_back(erro("bool_type", loc, "Input should be a valid boolean", valor));
    return std::nullopt;
  }
  if (!b) {
    erros.push_back(erro("bool_parsing", loc, "Input should be a valid boolean, unable to interpret input", valor));
    return std::nullopt;
  }
  return Json(*b);
}

// An object, as it is.
std::optional<Json> converter_objeto(const Json& valor, const Json& loc, Erros& erros) {
  if (!valor.is_object()) {
    erros.push_back(erro("dict_type", loc, "Input should be a valid dictionary", valor));
    return std::nullopt;
  }
  return valor;
}

// A record, checked member by member by its table.
std::optional<Json> converter_registro(const Campo& campo, const Json& valor, const Json& loc, Erros& erros) {
  // A record whose members are not checked here.
  if (campo.registro == nullptr) return converter_objeto(valor, loc, erros);
  if (!valor.is_object()) {
    const std::string nome(campo.registro->nome);
    erros.push_back(erro("model_type", loc, "Input should be a valid dictionary or instance of " + nome, valor,
                         Json{{"class_name", nome}}));
    return std::nullopt;
  }
  Json limpo;
  // Passing `loc` on gives inner errors their full path. The record is cleaned into a local
  // object, so one bad member discards the whole record instead of handing on a partial one.
  Erros dentro = checar(*campo.registro, valor, limpo, loc);
  if (!dentro.empty()) {
    for (auto& e : dentro) erros.push_back(std::move(e));
    return std::nullopt;
  }
  return limpo;
}

// A list within the field's length, each element converted as the field's element type.
std::optional<Json> converter_lista(const Campo& campo, const Json& valor, const Json& loc, Erros& erros) {
  if (!valor.is_array()) {
    erros.push_back(erro("list_type", loc, "Input should be a valid list", valor));
    return std::nullopt;
  }
  if (campo.max_length && valor.size() > *campo.max_length) {
    // Checked before any element is converted; the list is not echoed back (it is the long
    // part of the request).
    const std::size_t m = *campo.max_length;
    erros.push_back(erro("too_long", loc,
                         "List should have at most " + std::to_string(m) + (m == 1 ? " item" : " items") +
                             " after validation, not " + std::to_string(valor.size()),
                         nullptr,
                         Json{{"field_type", "List"}, {"max_length", m}, {"actual_length", valor.size()}}));
    return std::nullopt;
  }
  Json out = Json::array();
  bool ok = true;
  // Elements get a fresh field with just a kind and a table. The list's own limit therefore isn't
  // applied to them: a list of at most 3 texts may hold longer texts. `nulo` isn't inherited
  // either, so a null element is refused unless the kind is `qualquer`, and the items of a list
  // inside a list are accepted unchecked.
  Campo el;
  el.tipo = campo.elemento;
  el.registro = campo.registro;
  for (std::size_t i = 0; i < valor.size(); ++i) {
    // The index joins the path, as in ["body", "itens", 2]. The loop continues after a failure so
    // that later bad elements are reported too, but a single failure drops the list.
    auto v = converter_valor(el.tipo, el, valor[i], com(loc, Json(i)), erros);
    if (v) out.push_back(std::move(*v));
    else ok = false;
  }
  if (!ok) return std::nullopt;
  return out;
}

std::optional<Json> converter_valor(Tipo tipo, const Campo& campo, const Json& valor, const Json& loc,
                                    Erros& erros) {
  switch (tipo) {
    case Tipo::qualquer:
      return valor;
    case Tipo::texto:
      return converter_texto(campo, valor, loc, erros);
    case Tipo::inteiro:
      return converter_inteiro(campo, valor, loc, erros);
    case Tipo::real:
      return converter_real(valor, loc, erros);
    case Tipo::booleano:
      return converter_booleano(valor, loc, erros);
    case Tipo::objeto:
      return converter_objeto(valor, loc, erros);
    case Tipo::registro:
      return converter_registro(campo, valor, loc, erros);
    case Tipo::lista:
      return converter_lista(campo, valor, loc, erros);
  }
  return std::nullopt;
}

}  // namespace

// `ctx` is added only when there is something to say, so clients must treat that member as
// optional. A bare location is wrapped, which keeps "loc" an array.
Json erro(std::string_view tipo, const Json& loc, std::string_view msg, const Json& input, const Json& ctx) {
  Json e = Json::object();
  e["type"] = tipo;
  e["loc"] = loc.is_array() ? loc : Json::array({loc});
  e["msg"] = msg;
  e["input"] = input;
  if (!ctx.is_null()) e["ctx"] = ctx;
  return e;
}

// With no value to echo, the callers' enclosing object is passed as `input`.
Json faltando(const Json& loc, const Json& input) { return erro("missing", loc, "Field required", input); }

std::optional<Json> converter(const Campo& campo, const Json& valor, const Json& loc, Erros& erros) {
  // Null is settled before the kind is looked at. Where the field doesn't accept it, null goes on
  // to the kind's converter and gets its type error, such as "string_type"; `qualquer` passes it
  // through.
  if (valor.is_null() && campo.nulo) return valor;
  return converter_valor(campo.tipo, campo, valor, loc, erros);
}

// Loops over the table rather than the input, so members the table doesn't name are dropped
// silently. Failed members are left out of `saida`, which is complete only when the returned list
// is empty; for a non-object input it isn't touched at all.
Erros checar(const Tabela& tabela, const Json& entrada, Json& saida, const Json& loc) {
  Erros erros;
  const Json base = loc.is_array() ? loc : Json::array({loc});
  if (!entrada.is_object()) {
    erros.push_back(erro("model_attributes_type", base,
                         "Input should be a valid dictionary or object to extract fields from", entrada));
    return erros;
  }
  saida = Json::object();
  for (const Campo& c : tabela.campos) {
    const std::string nome(c.nome);
    auto it = entrada.find(nome);
    if (it == entrada.end()) {
      if (c.obrigatorio) {
        erros.push_back(faltando(com(base, nome), entrada));
        continue;
      }
      // Defaults skip conversion and limits, so a table must give them in a form the matching
      // reader accepts: a null default under `ler_inteiro` throws. A member sent as null counts as
      // present and doesn't get the default.
      saida[nome] = c.padrao;  // a copy: list and object defaults are never shared
      continue;
    }
    if (auto v = converter(c, *it, com(base, nome), erros)) saida[nome] = std::move(*v);
  }
  return erros;
}

// A null member, as a nullable field may hold, reads as empty text, so the caller can't tell it
// from "". A member absent from the object throws.
std::string ler_texto(const Json& o, std::string_view k) {
  const Json& v = o.at(std::string(k));
  return v.is_string() ? v.get<std::string>() : std::string();
}
// This reader and the two below throw on null; nullable fields need the `_ou_nulo` forms.
int64_t ler_inteiro(const Json& o, std::string_view k) { return o.at(std::string(k)).get<int64_t>(); }
double ler_real(const Json& o, std::string_view k) { return o.at(std::string(k)).get<double>(); }
bool ler_booleano(const Json& o, std::string_view k) { return o.at(std::string(k)).get<bool>(); }
std::optional<int64_t> ler_inteiro_ou_nulo(const Json& o, std::string_view k) {
  const Json& v = o.at(std::string(k));
  if (v.is_null()) return std::nullopt;
  return v.get<int64_t>();
}
std::optional<double> ler_real_ou_nulo(const Json& o, std::string_view k) {
  const Json& v = o.at(std::string(k));
  if (v.is_null()) return std::nullopt;
  return v.get<double>();
}
// Expects elements already converted to integers by the table; an element of another kind, such as
// text, throws.
std::vector<int64_t> ler_inteiros(const Json& o, std::string_view k) {
  std::vector<int64_t> out;
  for (const auto& v : o.at(std::string(k))) out.push_back(v.get<int64_t>());
  return out;
}

}  // namespace quarnet::app::server
