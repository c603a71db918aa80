/*
 * Fetches the release service's announcement as a JSON object. versao joins the base address and
 * the route, applies url_permitida to the result and calls pedir, or uses transporte and skips
 * those steps. The status is judged before the body, and failures of the network, the address or
 * the answer leave as SemConexao, with a text made by motivo where a network exception caused
 * them.
 */
#include "quarnet/anuncio/consulta.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/logging.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/url.hpp"
#include "quarnet/version.hpp"

namespace quarnet::anuncio {

std::optional<std::string> host_da_url(std::string_view url) {
  py::PartesDaUrl p;
  try {
    p = py::urlsplit(url);
  } catch (const py::ValueError&) {
    return std::nullopt;
  }
  return py::hostname(p.netloc);
}

bool laco_local(std::string_view host) {
  return std::find(LACO_LOCAL.begin(), LACO_LOCAL.end(), host) != LACO_LOCAL.end();
}

bool url_permitida(std::string_view url) {
  const auto host = host_da_url(url);
  if (!host) return false;
  // Splitting again cannot fail: host_da_url has just split the same text.
  const std::string scheme = py::urlsplit(url).scheme;
  if (scheme == "https") return !host->empty();
  if (scheme == "http") return laco_local(*host);
  return false;
}

std::pair<long, std::string> pedir(const std::string& url, std::chrono::milliseconds tempo) {
  Troca t;
  t.url = url;
  t.cabecalhos = {{"Accept", "application/json"}, {"User-Agent", std::string("Vorlith-Factory/") + kVersion}};
  t.tempo = tempo;
  t.max_corpo = MAX_CORPO;
  // A redirect comes back with its own status, which versao refuses, for example as HTTP 302.
  Resposta r = trocar(t);
  return {r.status, std::move(r.corpo)};
}

std::string motivo(const std::exception_ptr& e) {
  const auto info = platform::log::describe(e);
  std::string texto = info ? info->message : std::string();
  if (texto.empty()) texto = platform::log::short_type_name(e);
  return py::slice(texto, 0, 120);
}

std::optional<py::Json> como_json(std::string_view bruto) {
  try {
    return py::loads_bytes(bruto);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

py::Json versao(std::optional<std::string> base, const Transporte& transporte,
                std::chrono::milliseconds tempo) {
  long status = 0;
  std::optional<py::Json> resposta;
  if (transporte) {
    auto [s, j] = transporte("versao", nullptr);
    status = s;
    resposta = std::move(j);
  } else {
    std::string b = base.value_or("");
    while (!b.empty() && b.back() == '/') b.pop_back();
    // Closing slashes are gone by now, so a base with or without them gives one address.
    const std::string url = b + std::string(ROTA_VERSAO);
    // Tested on the joined address, the very one requested.
    if (!url_permitida(url)) throw SemConexao("site address must be https");
    std::pair<long, std::string> troca;
    try {
      troca = pedir(url, tempo);
    } catch (const FalhaDeRede&) {
      // The original failure stays nested; handlers for SemConexao still match.
      std::throw_with_nested(SemConexao(motivo(std::current_exception())));
    } catch (const LeituraIncompleta&) {
      std::throw_with_nested(SemConexao(motivo(std::current_exception())));
    }
    status = troca.first;
    resposta = como_json(troca.second);
  }
  // A 404 with a JSON body is therefore reported as HTTP 404.
  if (status != 200) throw SemConexao(fmt::format("HTTP {}", status));
  if (!resposta || !resposta->is_object()) throw SemConexao("response is not a JSON object");
  return std::move(*resposta);
}

}  // namespace quarnet::anuncio
