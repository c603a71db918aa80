/*
 * Decides what happens to a request that arrived through a network listener. The checks run from
 * the listener inwards: remote access on and the listener published, a local client, a matching
 * Host, an open path, and last the session. The first check that settles the matter ends the
 * decision, so a session is looked up only for requests that passed the ones before it. The other
 * functions turn raw request data into the forms used here and when a session is recorded.
 */
#include "quarnet/remoto/porteiro.hpp"

#include <algorithm>

#include "quarnet/py/text.hpp"
#include "quarnet/remoto/cofre.hpp"
#include "quarnet/remoto/porta.hpp"
#include "quarnet/remoto/rede.hpp"

namespace quarnet::remoto::porteiro {
namespace {

std::string minusculas_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

Decisao recusa(std::string erro, int status) { return Decisao{false, std::move(erro), status, ""}; }

}  // namespace

bool _porta_publicada(const std::optional<std::pair<std::string, int>>& servidor) {
  if (!servidor) return false;
  return porta::enderecos_ativos()->count(*servidor) > 0;
}

// An IPv6 address goes in brackets, so ::1 on port 8080 gives "[::1]:8080". On port 80 the bare
// name is accepted too, because browsers leave the default port out of Host.
std::set<std::string> _hosts_desta_porta(const std::pair<std::string, int>& servidor) {
  const auto& [ip, p] = servidor;
  const std::string nome = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
  std::set<std::string> s{py::lower(nome + ":" + std::to_string(p))};
  if (p == 80) s.insert(py::lower(nome));
  return s;
}

Decisao decidir(const Pedido& p, const platform::Clock& relogio) {
  if (!cofre::ligado(relogio) || !_porta_publicada(p.servidor))
    return recusa("remoto.erro.desligado", 403);
  if (!rede::endereco_e_local(p.cliente_ip, p.em_teste)) return recusa("remoto.erro.fora_da_rede", 403);
  // A missing or repeated Host is refused. The accepted set holds just the listener's own IP text,
  // so a domain name that resolves to this computer does not match.
  if (p.hosts.size() != 1 || !p.servidor ||
      !_hosts_desta_porta(*p.servidor).count(py::lower(py::strip(p.hosts[0]))))
    return recusa("app.erro.outro_site", 403);
  // These must pass before the session check, since a device without a session needs them to log
  // in.
  if (std::find(std::begin(CAMINHOS_ABERTOS), std::end(CAMINHOS_ABERTOS), p.caminho) != std::end(CAMINHOS_ABERTOS))
    return Decisao{true, "", 403, ""};
  const auto it = p.cookies.find(std::string(COOKIE));
  if (cofre::sessao(it == p.cookies.end() ? py::Json() : py::Json(it->second), relogio))
    return Decisao{true, "", 403, ""};
  // Opening the start page leads to the login; other requests get a 401 that a script can
  // recognise.
  if (minusculas_ascii(p.metodo) == "get" && p.caminho == "/") return Decisao{false, "", 403, "/remoto/entrar"};
  return recusa("remoto.erro.entrar", 401);
}

std::string aparelho(const py::Json& dito) {
  const std::string t = dito.is_string() ? py::lower(py::strip(dito.get_ref<const std::string&>())) : "";
  for (auto a : APARELHOS)
    if (t == a) return t;
  return "outro";
}

std::map<std::string, std::string> cookies_de(std::string_view cabecalho) {
  std::map<std::string, std::string> out;
  while (!cabecalho.empty()) {
    const auto fim = cabecalho.find(';');
    const std::string_view parte = cabecalho.substr(0, fim);
    cabecalho = fim == std::string_view::npos ? std::string_view() : cabecalho.substr(fim + 1);
    const auto igual = parte.find('=');
    std::string nome = igual == std::string_view::npos ? "" : py::strip(parte.substr(0, igual));
    // The split is at the first "=", so "a=b=c" gives a the value "b=c". A part without "="
    // becomes a value under the empty name.
    std::string valor = py::strip(igual == std::string_view::npos ? parte : parte.substr(igual + 1));
    if (valor.size() >= 2 && valor.front() == '"' && valor.back() == '"') valor = valor.substr(1, valor.size() - 2);
    if (!nome.empty() || !valor.empty()) out[std::move(nome)] = std::move(valor);
  }
  return out;
}

}  // namespace quarnet::remoto::porteiro
