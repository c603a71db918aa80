#pragma once
// What the market-data routes' files share: the conversion of a service's value errors into
// answers of 400.
#include <exception>
#include <string>
#include <system_error>

#include "quarnet/app/server/internos.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::app::server::dados_comum {

using i18n::ErroDeTela;

// The text a client reads for a failure: a screen error's translated text, else the message.
inline std::string texto_de(const std::exception& e) {
  if (const auto* t = dynamic_cast<const ErroDeTela*>(&e)) return t->texto();
  return e.what();
}

// Runs a service whose value errors (screen errors included, whatever their own status) are
// answered 400 with their text; other failures pass on.
template <class F>
auto valor_ou_400(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const py::ValueError& e) {
    throw ErroHttp(400, texto_de(e));
  }
}

// The same for a service whose value and runtime errors are converted; the system's own failures
// (files, sockets) pass on.
template <class F>
auto valor_ou_execucao_400(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::system_error&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw ErroHttp(400, texto_de(e));
  }
}

}  // namespace quarnet::app::server::dados_comum
