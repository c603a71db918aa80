#pragma once
// The one HTTP client of the release check and the installer download (libcurl): http and https
// only, certificates checked, no proxy for loopback hosts (the environment's proxies otherwise),
// connect and no-progress time-outs, bounded bodies, redirects never followed by the client itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnet::anuncio {

// A network, TLS or time-out failure, or a body over its limit; what() is the reason text.
struct FalhaDeRede : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The connection ended before the declared Content-Length: "IncompleteRead(6 bytes read, 4 more
// expected)".
struct LeituraIncompleta : std::runtime_error {
  LeituraIncompleta(std::size_t lidos, std::size_t faltam);
  std::size_t lidos, faltam;
};

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;  // names in lower case

struct Resposta {
  long status = 0;
  Cabecalhos cabecalhos;
  std::string corpo;
  std::string redirecionar;  // the absolute address a 3xx answer points to ("" when none)
  // The value of a header (last one given), "" when absent.
  std::string cabecalho(std::string_view nome) const;
};

struct Troca {
  std::string url;
  Cabecalhos cabecalhos;                     // sent as given
  std::chrono::milliseconds tempo{8000};     // connecting, and the longest time without progress
  std::size_t max_corpo = 1048576;           // larger kept bodies fail: "response exceeds the N byte limit"
  // Where given, the body of a 2xx answer goes here piece by piece (never kept in Resposta::corpo,
  // nor bounded by max_corpo); `antes` sees the status and headers once, before the first piece (or
  // after an empty body). An exception either throws ends the transfer and reaches the caller.
  std::function<void(long status, const Cabecalhos&)> antes;
  std::function<void(std::string_view)> receber;
  // Whether to bypass proxies; by default only for a loopback host.
  std::optional<bool> sem_proxy;
};

// One exchange. 2xx and error answers below 500 come back with their bodies read under the limit;
// answers of 500 and above come back with an empty body, not read. Throws FalhaDeRede and
// LeituraIncompleta.
Resposta trocar(const Troca& t);

}  // namespace quarnet::anuncio
