// Remote login and logout, the "who am I" answer, and the gate that the origin guard asks about
// every request that came through a network listener.
#include <algorithm>
#include <system_error>
#include <thread>

#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/remoto/certificado.hpp"
#include "quarnet/remoto/cofre.hpp"
#include "quarnet/remoto/pagina.hpp"
#include "quarnet/remoto/porta.hpp"
#include "quarnet/remoto/porteiro.hpp"
#include "quarnet/remoto/qr.hpp"
#include "quarnet/remoto/rede.hpp"

namespace quarnet::app::server {
namespace {

namespace cofre = remoto::cofre;
namespace porteiro = remoto::porteiro;

// A request without a cookie header gives an empty map, so callers can look a name up without
// checking for the header first.
std::map<std::string, std::string> cookies(const Pedido& p) {
  const auto c = p.cabecalho("cookie");
  return c ? porteiro::cookies_de(*c) : std::map<std::string, std::string>{};
}

// Null means the cookie was not sent; a cookie sent with an empty value comes back as an empty
// string instead.
Json cookie_da_sessao(const Pedido& p) {
  const auto c = cookies(p);
  const auto it = c.find(std::string(porteiro::COOKIE));
  return it == c.end() ? Json() : Json(it->second);
}

// A missing key and a value of another type both read as empty, which remoto_entrar takes as not
// sent. A body with codigo as the number 123456 instead of a string therefore falls through to the
// password check.
std::string texto(const Json& corpo, const char* k) {
  const auto it = corpo.find(k);
  return it != corpo.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Clears the attempt in course of `ip` when the check ends, whatever the way.
struct Liberar {
  std::string ip;
  ~Liberar() { cofre::liberar(ip); }
};

}  // namespace

// Copies the request into the gate's own type and its decision back into the server's. The result
// is built by position, so the four values must stay in the order in which Decisao declares its
// members.
Decisao porteiro_remoto(const Pedido& p, const platform::Clock& relogio, bool em_teste) {
  porteiro::Pedido q;
  if (!p.servidor_ip.empty()) q.servidor = std::pair{p.servidor_ip, p.servidor_porta};
  q.cliente_ip = p.cliente_ip;
  q.hosts = p.todos("host");
  q.cookies = cookies(p);
  q.metodo = p.metodo;
  q.caminho = p.caminho;
  q.em_teste = em_teste;
  const porteiro::Decisao d = porteiro::decidir(q, relogio);
  return Decisao{d.passa, d.erro, d.status, d.redirecionar};
}

// Takes the address's turn, checks one credential, then either records the error or creates a
// session and sets its cookie. Refusals are told apart by status: 400 for a request that did not
// come through the network, 429 without a turn, 401 for a wrong credential, 403 when that error
// switched access off, 500 when the session cannot be stored.
Resposta remoto_entrar(const Aplicacao& app, Chamada& c) {
  const platform::Clock& relogio = app.relogio();
  const Pedido& p = c.pedido;
  if (!p.pela_rede) throw i18n::ErroDeTela("remoto.erro.so_pela_rede", Json::object(), 400);
  const std::string ip = p.cliente_ip;
  // An empty answer grants the turn. Both refusals throw before Liberar exists, so a refused
  // request does not release the turn that another request from the same address still holds.
  const std::string vez = cofre::pedir_vez(ip, relogio);
  if (vez == cofre::RECUSA_SEGURADO) throw i18n::ErroDeTela("remoto.erro.espere", Json::object(), 429);
  if (!vez.empty()) throw i18n::ErroDeTela("remoto.erro.em_curso", Json::object(), 429);
  // A body that is not an object becomes an empty one: no credential is found, and the request
  // goes on as a failed attempt, recorded like a wrong password.
  const Json corpo = c.corpo.is_object() ? c.corpo : Json::object();
  bool certo = false;
  {
    // The inner block ends the turn as soon as the credential is checked, before the error is
    // recorded or the session created.
    Liberar liberar{ip};
    const std::string qr = texto(corpo, "qr"), codigo = texto(corpo, "codigo"), senha = texto(corpo, "senha");
    // The first non-empty field decides alone, in the order qr, codigo, senha: a wrong qr sent
    // with the right password still fails. An empty password never reaches confere_senha.
    if (!qr.empty()) certo = cofre::gastar_codigo(qr, "qr", relogio);
    else if (!codigo.empty()) certo = cofre::gastar_codigo(codigo, "6", relogio);
    else certo = !senha.empty() && cofre::confere_senha(senha, relogio);
  }
  if (!certo) {
    // Stays false when the write throws, so the device then gets the ordinary 401.
    bool desligou = false;
    try {
      desligou = cofre::registrar_erro(ip, relogio, app.escrita());
    } catch (const std::system_error&) {
    }
    if (desligou) {
      esquecer_enderecos();
      // Unless access is switched on again before this thread gets there. The thread is detached and
      // may outlive the server, so it reads the process's own clock, which is never destroyed.
      std::thread([] {
        // Neither lambda captures anything, so the thread keeps no reference to the application,
        // the request or this handler's clock once the handler has returned.
        remoto::porta::fechar([] { return !cofre::ligado(platform::system_clock()); }, platform::system_clock());
      }).detach();
      cofre::avisar("desligou", "", relogio);
      throw i18n::ErroDeTela("remoto.erro.desligou", Json::object(), 403);
    }
    throw i18n::ErroDeTela("remoto.erro.senha", Json::object(), 401);
  }
  const std::string aparelho = porteiro::aparelho(corpo.value("aparelho", Json()));
  std::string token;
  try {
    // The notice and the cookie come only after the session is stored; a failed write ends in a
    // 500 with neither of them.
    token = cofre::criar_sessao(aparelho, ip, relogio, app.escrita());
  } catch (const std::system_error&) {
    throw i18n::ErroDeTela("remoto.erro.gravar", Json::object(), 500);
  }
  cofre::avisar("conectou", aparelho, relogio);
  Resposta r = json(Json{{"ok", true}});
  // Max-Age is in seconds, 86400 to a day, so a session of 7 days would give 604800. HttpOnly
  // keeps the token from page scripts, and Secure makes the browser send it over HTTPS only.
  r.cabecalhos.emplace_back("set-cookie", std::string(porteiro::COOKIE) + "=" + token + "; HttpOnly; Max-Age=" +
                                              std::to_string(cofre::SESSAO_DIAS * 86400) +
                                              "; Path=/; SameSite=strict; Secure");
  return r;
}

Resposta remoto_sair(const Aplicacao& app, Chamada& c) {
  try {
    // The session is removed from the store before the browser is told to drop its cookie. If the
    // write fails, the 500 leaves the cookie and the known address as they were, and the device
    // can try again.
    cofre::desconectar_token(cookie_da_sessao(c.pedido), app.relogio(), app.escrita());
  } catch (const std::system_error&) {
    throw i18n::ErroDeTela("remoto.erro.gravar", Json::object(), 500);
  }
  // The device's address is no longer a logged-in device's.
  if (c.pedido.pela_rede) esquecer_endereco(c.pedido.cliente_ip);
  Resposta r = json(Json{{"ok", true}});
  // The browser drops the cookie only if the name and Path=/ match those set by remoto_entrar;
  // change them in both places together.
  r.cabecalhos.emplace_back("set-cookie", std::string(porteiro::COOKIE) +
                                              "=\"\"; expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; Path=/; "
                                              "SameSite=lax" +
                                              (c.pedido.pela_rede ? "; Secure" : ""));
  return r;
}

namespace {
Resposta pagina(std::string html) {
  Resposta r;
  r.tipo = "text/html; charset=utf-8";
  r.corpo = std::move(html);
  for (const auto& [k, v] : remoto::pagina::CABECALHOS) r.cabecalhos.emplace_back(k, v);
  return r;
}
}  // namespace

Resposta remoto_pagina_entrar(const Aplicacao&, Chamada&) { return pagina(remoto::pagina::entrar()); }
Resposta remoto_pagina_par(const Aplicacao&, Chamada&) { return pagina(remoto::pagina::par()); }

Resposta remoto_eu(const Aplicacao& app, Chamada& c) {
  return json(Json{{"pela_rede", c.pedido.pela_rede}, {"ligado", cofre::config(app.relogio())["ligado"] == true}});
}

// ---- Administration ------------------------------------------------------------------------------

std::vector<std::pair<std::string, int>> escutando_em_ordem(const std::set<std::pair<std::string, int>>& abertos,
                                                            const std::vector<std::string>& ordem) {
  auto posicao = [&](const std::string& ip) {
    const auto it = std::find(ordem.begin(), ordem.end(), ip);
    return static_cast<std::size_t>(it - ordem.begin());  // missing: ordem.size(), after all others
  };
  std::vector<std::pair<std::string, int>> v(abertos.begin(), abertos.end());
  // With ordem [b, a] and a, b and c open, the positions are 1, 0 and 2, and the result is b, a,
  // c.
  std::stable_sort(v.begin(), v.end(), [&](const auto& a, const auto& b) { return posicao(a.first) < posicao(b.first); });
  return v;  // the set's own order already sorts ties by address, then port
}

// Null when there is nothing to explain: access is off, or at least one address is open, even if
// others failed. Otherwise the first cause that applies wins, so a failed opening hides an unread
// network. Access on, nothing open, no failure, a good reading and some interface give "abrindo".
std::optional<std::string> motivo_sem_porta(bool ligado, bool algum_aberto, bool houve_falhas, bool leitura_ok,
                                            bool tem_interfaces) {
  if (!ligado || algum_aberto) return std::nullopt;
  if (houve_falhas) return "porta_ocupada";
  if (!leitura_ok) return "rede_nao_lida";
  if (tem_interfaces) return "abrindo";
  return "sem_rede";
}

std::string endereco_https(const std::string& ip, int porta) {
  // Only an IPv6 address contains a colon. The brackets keep its colons apart from the one before
  // the port.
  const bool v6 = ip.find(':') != std::string::npos;
  return "https://" + (v6 ? "[" + ip + "]" : ip) + ":" + std::to_string(porta);
}

namespace {

// Being noreturn lets gravando end its catch branch without returning a value.
[[noreturn]] void erro_de_tela(const char* chave, int status) {
  throw i18n::ErroDeTela(chave, Json::object(), status);
}

// Runs a store write; a file that cannot be written becomes "remoto.erro.gravar".
template <class F>
auto gravando(F&& f) -> decltype(f()) {
  // Only std::system_error is translated; other exceptions pass through unchanged. The return type
  // follows f, so a write that returns nothing works too.
  try {
    return f();
  } catch (const std::system_error&) {
    erro_de_tela("remoto.erro.gravar", 500);
  }
}

std::vector<std::pair<std::string, int>> abertos_em_ordem() {
  return escutando_em_ordem(*remoto::porta::enderecos_ativos(), *remoto::porta::ordem());
}

bool ligado_agora(const platform::Clock& relogio) { return cofre::config(relogio)["ligado"] == true; }

// The administration routes that switch access or disconnect devices answer with this same object,
// so the caller gets the new state without asking again.
Json estado(const platform::Clock& relogio, const platform::WriteFn& escrita, bool em_teste) {
  const Json cfg = cofre::config(relogio);
  const bool ligado = cfg["ligado"] == true;
  Json escutando = Json::array();
  const auto abertos = abertos_em_ordem();
  for (const auto& [ip, porta] : abertos) escutando.push_back(Json{{"ip", ip}, {"url", endereco_https(ip, porta)}});
  // Read before ultima_leitura_ok is asked, which then tells an empty list caused by a failed
  // reading from a computer without a network.
  const auto interfaces = remoto::rede::ler_para_escutar(false, relogio, em_teste).first;
  const auto motivo = motivo_sem_porta(ligado, !abertos.empty(), !remoto::porta::falhas()->empty(),
                                       remoto::rede::ultima_leitura_ok(em_teste), !interfaces.empty());
  Json r = Json::object();
  r["ligado"] = ligado;
  r["porta"] = cfg["porta"];
  r["escutando"] = std::move(escutando);
  r["motivo_sem_porta"] = motivo ? Json(*motivo) : Json();
  // Only whether a password exists is told, never the stored value.
  r["tem_senha"] = !cfg["senha"].is_null();
  r["desligado_por_erros"] = cfg["desligado_por_erros"] == true;
  r["desligado_so_na_memoria"] = cofre::desligado_so_na_memoria(relogio);
  r["aparelhos"] = cofre::aparelhos(relogio, escrita);
  const auto impressao = remoto::certificado::impressao();
  r["certificado"] = impressao ? Json(*impressao) : Json();
  return r;
}

}  // namespace

Resposta remoto_estado(const Aplicacao& app, Chamada&) { return json(estado(app.relogio(), app.escrita(), app.remoto_de_teste())); }

// Everything that can be refused beforehand is checked before the store is written. Access is then
// switched on in the store, the listeners are opened, and the store is put back if none opened.
Resposta remoto_ligar(Aplicacao& app, Chamada& c) {
  const platform::Clock& relogio = app.relogio();
  const auto [interfaces, ok] = remoto::rede::ler_para_escutar(true, relogio, app.remoto_de_teste());
  // Tested before the empty list, so that a failed reading is not reported as having no network.
  if (!ok) erro_de_tela("remoto.erro.rede_nao_lida", 409);
  std::vector<std::string> ips;
  for (const auto& i : interfaces) ips.push_back(i.ip);
  if (ips.empty()) erro_de_tela("remoto.erro.sem_rede", 409);
  // The network listeners use the port number on which this request reached the server.
  const int porta = c.pedido.servidor_porta;
  if (porta < 1 || porta > 65535) erro_de_tela("remoto.erro.porta", 409);
  // Holds a value only when this call made a password, so undoing the start erases that one and
  // leaves an earlier password alone.
  const std::optional<std::string> senha =
      gravando([&] { return cofre::ligar(porta, relogio, app.escrita()); });
  esquecer_enderecos();
  // The condition reads the store again, so cofre::ligar must already have run; otherwise it would
  // find access off.
  if (remoto::porta::abrir(fabrica_da_rede(app), ips, porta, remoto::porta::ESPERA_ABRIR_S,
                           [&relogio] { return ligado_agora(relogio); }, relogio)
          .empty()) {
    // Nothing opened, or access was switched off meanwhile: no access, and no password made for it.
    try {
      // Each undoing step swallows its own write failure, so one cannot skip the other or replace
      // the 409 below.
      cofre::desligar(false, relogio, app.escrita());
    } catch (const std::system_error&) {
    }
    if (senha) try {
        cofre::apagar_senha(relogio, app.escrita());
      } catch (const std::system_error&) {
      }
    erro_de_tela("remoto.erro.porta", 409);
  }
  Json r = estado(relogio, app.escrita(), app.remoto_de_teste());
  r["senha"] = senha ? Json(*senha) : Json();
  return json(r);
}

Resposta remoto_desligar(const Aplicacao& app, Chamada&) {
  const platform::Clock& relogio = app.relogio();
  esquecer_enderecos();
  std::exception_ptr falha;
  try {
    cofre::desligar(false, relogio, app.escrita());
  } catch (...) {
    // Kept rather than thrown at once, because the listeners must close even when the store cannot
    // be written. It is rethrown through gravando afterwards, which turns a write failure into the
    // 500.
    falha = std::current_exception();
  }
  remoto::porta::fechar(relogio);  // whatever became of the store's write
  if (falha) gravando([&] { std::rethrow_exception(falha); });
  return json(estado(relogio, app.escrita(), app.remoto_de_teste()));
}

Resposta remoto_senha(const Aplicacao& app, Chamada&) {
  Json senha = gravando([&app] { return cofre::nova_senha(app.relogio(), app.escrita()); });
  esquecer_enderecos();
  return json(Json{{"senha", std::move(senha)}});
}

Resposta remoto_qr(const Aplicacao& app, Chamada&) {
  const auto abertos = abertos_em_ordem();
  // Both are needed: the code is only accepted while access is on, and the link needs an open
  // address to point to.
  if (!ligado_agora(app.relogio()) || abertos.empty()) erro_de_tela("remoto.erro.desligado", 409);
  const auto& [ip, porta] = abertos.front();
  const std::string endereco = endereco_https(ip, porta);
  // The code travels in the fragment, which browsers never send to a server.
  const std::string url_par = endereco + "/remoto/par#c=" + cofre::criar_codigo("qr", app.relogio());
  Json r = Json::object();
  r["svg"] = remoto::qr::svg(url_par);
  r["endereco"] = endereco;
  r["url_par"] = url_par;
  // A duration in seconds from the code's creation, not a moment in time.
  r["vence_s"] = static_cast<std::int64_t>(cofre::CODIGO_S);
  return json(r);
}

Resposta remoto_codigo(const Aplicacao& app, Chamada&) {
  // Unlike the QR route, no open address is required, since the answer names none. The kind "6"
  // must match the one remoto_entrar passes to gastar_codigo.
  if (!ligado_agora(app.relogio())) erro_de_tela("remoto.erro.desligado", 409);
  return json(Json{{"codigo", cofre::criar_codigo("6", app.relogio())}, {"vence_s", static_cast<std::int64_t>(cofre::CODIGO_S)}});
}

// A device's session ends with its address, which the store does not tell: every address is
// forgotten, and the devices still logged in are known again at their next request.
Resposta remoto_desconectar(const Aplicacao& app, Chamada& c) {
  gravando([&] { return cofre::desconectar(c.path["id_"], app.relogio(), app.escrita()); });
  esquecer_enderecos();
  return json(estado(app.relogio(), app.escrita(), app.remoto_de_teste()));
}

Resposta remoto_desconectar_todos(const Aplicacao& app, Chamada&) {
  // The store comes first: when its write fails, the error leaves the known addresses untouched.
  gravando([&app] { cofre::desconectar_todos(app.relogio(), app.escrita()); });
  esquecer_enderecos();
  return json(estado(app.relogio(), app.escrita(), app.remoto_de_teste()));
}

Resposta remoto_avisos(const Aplicacao&, Chamada& c) { return json(cofre::avisos_desde(c.query["desde"])); }

}  // namespace quarnet::app::server
