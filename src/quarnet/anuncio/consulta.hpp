#pragma once
// The release query: one GET of the release service's announcement route, bounded in time and
// size, never following a redirect; every failure is one kind, SemConexao, with a short reason.
#include <array>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "quarnet/anuncio/cliente.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::anuncio {

inline constexpr int TIMEOUT_S = 8;
inline constexpr std::size_t MAX_CORPO = 1048576;
// Loopback host names: plain http only to them, and no proxy for them.
inline constexpr std::array<std::string_view, 3> LACO_LOCAL{"localhost", "127.0.0.1", "::1"};
inline constexpr std::string_view ROTA_VERSAO = "/api/factory/versao";

// No usable answer from the release service; what() is the reason (at most 120 characters).
struct SemConexao : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The host name of an address as compared by the policy (lower case, no port, user information
// or brackets); nullopt when the address cannot be split.
std::optional<std::string> host_da_url(std::string_view url);
// Whether the program may fetch this address: https with a host, or http to a loopback host.
bool url_permitida(std::string_view url);
bool laco_local(std::string_view host);

// The exchange of the query: the answer's status and body (an empty body for 500 and above).
// Throws FalhaDeRede and LeituraIncompleta. `tempo`: to connect, and the longest time without progress.
std::pair<long, std::string> pedir(const std::string& url,
                                   std::chrono::milliseconds tempo = std::chrono::seconds(TIMEOUT_S));
// The short reason of a failure: its text, or the name of its kind when the text is empty; cut to
// 120 characters.
std::string motivo(const std::exception_ptr& e);
// The decoded JSON of a body; nullopt when it is not JSON text.
std::optional<py::Json> como_json(std::string_view bruto);

// An exchange function used in place of the network: takes the route key ("versao") and a body
// (none) and returns the status and the decoded answer.
using Transporte = std::function<std::pair<long, py::Json>(std::string_view rota, const py::Json* corpo)>;

// The release service's answer as a JSON object. `base` is the service's base address. Throws
// SemConexao; a failure of `transporte` reaches the caller unchanged. `tempo` as in pedir.
py::Json versao(std::optional<std::string> base, const Transporte& transporte = {},
                std::chrono::milliseconds tempo = std::chrono::seconds(TIMEOUT_S));

}  // namespace quarnet::anuncio
