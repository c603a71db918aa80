#pragma once
// One validation helper for every value a request carries: bodies, path segments and query values.
// A record is described by a static table of fields; `checar` runs a parsed JSON value through a
// table and gives the cleaned object (defaults filled, values converted) or the list of errors in
// the form the front-end and other clients already read: {"type", "loc", "msg", "input"[, "ctx"]}.
//
// Conversion is lax, as the screens expect: an integer field takes 60, 60.0, "60", true; a real
// takes numbers, numeric text ("inf" too) and true/false; a truth value takes true/false, 0/1 and
// the usual words. A strict text field takes JSON strings only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::app::server {

using py::Json;

enum class Tipo { texto, inteiro, real, booleano, objeto, lista, registro, qualquer };

struct Tabela;

struct Campo {
  std::string_view nome;
  Tipo tipo = Tipo::texto;
  // Element kind of a list (Tipo::registro: an object whose members are not checked, unless
  // `registro` names a table).
  Tipo elemento = Tipo::qualquer;
  bool obrigatorio = false;
  Json padrao = nullptr;  // a list or object default is copied for every request
  std::optional<int64_t> ge;
  std::optional<std::size_t> max_length;  // text: in code points; list: in items
  bool estrito = false;                   // text: JSON strings only (the default for text anyway)
  bool nulo = false;                      // null accepted
  const Tabela* registro = nullptr;       // nested record
};

struct Tabela {
  std::string_view nome;  // the record's name, used in error messages of nested records
  std::vector<Campo> campos;
};

// Errors of one check, in field order.
using Erros = std::vector<Json>;

// Checks `entrada` against `tabela`. `loc` is the location prefix of every error ("body", or a
// JSON array such as ["body"]). The cleaned object goes to `saida` (members in table order);
// returns the errors (empty: valid). A non-object `entrada` gives one "model_attributes_type" error.
Erros checar(const Tabela& tabela, const Json& entrada, Json& saida, const Json& loc);

// Converts one value by one field's rules. `loc` is the full location of the value. Returns the
// converted value or appends the errors and returns nothing.
std::optional<Json> converter(const Campo& campo, const Json& valor, const Json& loc, Erros& erros);

// One error entry.
Json erro(std::string_view tipo, const Json& loc, std::string_view msg, const Json& input,
          const Json& ctx = nullptr);
// The error for a required value that is absent: "missing", "Field required".
Json faltando(const Json& loc, const Json& input);

// A record type `R` declares `static const Tabela& tabela()` and `void preencher(const Json&)`,
// which reads the cleaned object of its table.
template <class R>
struct Validado {
  std::optional<R> valor;
  Erros erros;
  bool ok() const { return valor.has_value(); }
};

template <class R>
Validado<R> validar(const Json& entrada, const Json& loc = Json::array({"body"})) {
  Validado<R> v;
  Json limpo;
  v.erros = checar(R::tabela(), entrada, limpo, loc);
  if (v.erros.empty()) {
    R r;
    r.preencher(limpo);
    v.valor = std::move(r);
  }
  return v;
}

// Readers for records' `preencher`: the cleaned object always holds every member.
std::string ler_texto(const Json& o, std::string_view k);
int64_t ler_inteiro(const Json& o, std::string_view k);
double ler_real(const Json& o, std::string_view k);
bool ler_booleano(const Json& o, std::string_view k);
std::optional<int64_t> ler_inteiro_ou_nulo(const Json& o, std::string_view k);
std::optional<double> ler_real_ou_nulo(const Json& o, std::string_view k);
std::vector<int64_t> ler_inteiros(const Json& o, std::string_view k);

}  // namespace quarnet::app::server
