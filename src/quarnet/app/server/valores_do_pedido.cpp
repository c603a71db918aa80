// The values a request carries to its route (path, query and body), whether it comes from this
// computer, and the body's cap by route.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/validacao.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::app::server {

// An empty body gives null and a missing content-type counts as JSON. Parameters are cut off
// first, so "Application/JSON; charset=utf-8" is compared as "application/json". A body of another
// type comes back as one JSON string instead of failing.
Json ler_corpo_json(const Pedido& p) {
  if (p.corpo.empty()) return nullptr;
  bool e_json = true;
  if (auto tipo = p.cabecalho("content-type")) {
    std::string t = py::lower(py::strip(tipo->substr(0, tipo->find(';'))));
    e_json = t == "application/json" ||
             (t.rfind("application/", 0) == 0 && t.size() >= 5 && t.compare(t.size() - 5, 5, "+json") == 0);
  }
  if (!e_json) return Json(erros::_utf8_com_substituicao(p.corpo));
  try {
    return py::loads(p.corpo);
  } catch (const py::JSONDecodeError& e) {
    // Python's text: "Expecting value: line 1 column 1 (char 0)"; the framework reports the
    // message and the character position.
    const std::string texto = e.what();
    const auto dois = texto.find(": line ");
    int64_t pos = 0;
    // The 6 skips "(char ", and atoll stops at the closing bracket: "(char 17)" gives 17. Text
    // without that mark leaves the position at 0.
    if (const auto c = texto.rfind("(char "); c != std::string::npos) pos = std::atoll(texto.c_str() + c + 6);
    throw PedidoInvalido(Erros{erro("json_invalid", Json::array({"body", pos}), "JSON decode error",
                                    Json::object(), Json{{"error", texto.substr(0, dois)}})});
  } catch (const py::ValueError& e) {
    throw PedidoInvalido(Erros{erro("json_invalid", Json::array({"body", 0}), "JSON decode error",
                                    Json::object(), Json{{"error", e.what()}})});
  }
}

// Errors pile up over the whole table, so one answer can report several bad fields. An absent
// optional field takes its default without passing through converter; a field that fails
// conversion is left out of `saida`, so callers must look at the returned errors before reading
// it.
Erros checar_parametros(const Tabela& t, const Json& entrada, Json& saida, const Json& loc) {
  Erros erros;
  saida = Json::object();
  for (const Campo& c : t.campos) {
    const std::string nome(c.nome);
    const Json l = Json::array({loc, nome});
    auto it = entrada.find(nome);
    if (it == entrada.end()) {
      if (c.obrigatorio)
        erros.push_back(faltando(l, nullptr));
      else
        saida[nome] = c.padrao;
      continue;
    }
    if (auto v = converter(c, *it, l, erros)) saida[nome] = std::move(*v);
  }
  return erros;
}

// An unknown client address counts as remote: all three conditions must hold.
bool aqui(const Pedido& p) {
  return !p.pela_rede && !p.cliente_ip.empty() && endereco_e_loopback(p.cliente_ip);
}

// Method and path must match exactly; any other pair, a GET on an upload path included, gets
// TETO_JSON.
std::size_t teto_do_corpo(std::string_view metodo, std::string_view caminho) {
  if (metodo == "POST" && caminho == "/api/erros") return TETO_ERRO_JS;
  if (metodo == "POST" && (caminho == "/api/data/upload" || caminho == "/api/assets/upload"))
    return TETO_UPLOAD;
  return TETO_JSON;
}

}  // namespace quarnet::app::server
