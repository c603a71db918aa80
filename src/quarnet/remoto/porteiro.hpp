#pragma once
// The gate of requests that arrive over the local network: whether one goes on to its route, is
// sent to the login page, or is refused (translation key and HTTP status).
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::remoto::porteiro {

inline constexpr std::string_view COOKIE = "qn_sessao";
inline constexpr std::string_view CAMINHOS_ABERTOS[] = {"/remoto/entrar", "/remoto/par", "/web/fonts/dmsans.woff2"};
inline constexpr std::string_view APARELHOS[] = {"ipad", "iphone", "android", "windows", "mac", "linux"};

struct Decisao {
  bool passa = false;
  std::string erro;
  int status = 403;
  std::string redirecionar;
  friend bool operator==(const Decisao&, const Decisao&) = default;
};

// What the gate reads of one request.
struct Pedido {
  std::optional<std::pair<std::string, int>> servidor;  // the listener that took it
  std::string cliente_ip;                               // empty when unknown
  std::vector<std::string> hosts;                       // every Host value, in arrival order
  std::map<std::string, std::string> cookies;
  std::string metodo;
  std::string caminho;  // without the query
  bool em_teste = false;  // remote access exercised on loopback (rede::modo_teste() in the program)
};

// The session is read on `relogio` (its age, and its "vista" renewed).
Decisao decidir(const Pedido& p, const platform::Clock& relogio);
// The device kind recorded with a new session: one of APARELHOS, else "outro".
std::string aparelho(const py::Json& dito);

bool _porta_publicada(const std::optional<std::pair<std::string, int>>& servidor);
std::set<std::string> _hosts_desta_porta(const std::pair<std::string, int>& servidor);
// The cookies of a Cookie header ("a=1; b=2"): names and values trimmed, surrounding quotes of a
// value removed, the last of a repeated name kept.
std::map<std::string, std::string> cookies_de(std::string_view cabecalho);

}  // namespace quarnet::remoto::porteiro
