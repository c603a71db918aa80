// Remote login and logout, the "who am I" answer, and the gate that the origin guard asks about
// every request that came through a network listener.
#include <thread>

#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/remoto/cofre.hpp"
#include "quarnet/remoto/pagina.hpp"
#include "quarnet/remoto/porta.hpp"
#include "quarnet/remoto/porteiro.hpp"

namespace quarnet::app::server {
namespace {

namespace cofre = remoto::cofre;
namespace porteiro = remoto::porteiro;

std::map<std::string, std::string> cookies(const Pedido& p) {
  const auto c = p.cabecalho("cookie");
  return c ? porteiro::cookies_de(*c) : std::map<std::string, std::string>{};
}

Json cookie_da_sessao(const Pedido& p) {
  const auto c = cookies(p);
  const auto it = c.find(std::string(porteiro::COOKIE));
  return it == c.end() ? Json() : Json(it->second);
}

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

Decisao porteiro_remoto(const Pedido& p) {
  porteiro::Pedido q;
  if (!p.servidor_ip.empty()) q.servidor = std::pair{p.servidor_ip, p.servidor_porta};
  q.cliente_ip = p.cliente_ip;
  q.hosts = p.todos("host");
  q.cookies = cookies(p);
  q.metodo = p.metodo;
  q.caminho = p.caminho;
  const porteiro::Decisao d = porteiro::decidir(q);
  return Decisao{d.passa, d.erro, d.status, d.redirecionar};
}

Resposta remoto_entrar(const Aplicacao&, Chamada& c) {
  const Pedido& p = c.pedido;
  if (!p.pela_rede) throw i18n::ErroDeTela("remoto.erro.so_pela_rede", Json::object(), 400);
  const std::string ip = p.cliente_ip;
  const std::string vez = cofre::pedir_vez(ip);
  if (vez == cofre::RECUSA_SEGURADO) throw i18n::ErroDeTela("remoto.erro.espere", Json::object(), 429);
  if (!vez.empty()) throw i18n::ErroDeTela("remoto.erro.em_curso", Json::object(), 429);
  const Json corpo = c.corpo.is_object() ? c.corpo : Json::object();
  bool certo = false;
  {
    Liberar liberar{ip};
    const std::string qr = texto(corpo, "qr"), codigo = texto(corpo, "codigo"), senha = texto(corpo, "senha");
    if (!qr.empty()) certo = cofre::gastar_codigo(qr, "qr");
    else if (!codigo.empty()) certo = cofre::gastar_codigo(codigo, "6");
    else certo = !senha.empty() && cofre::confere_senha(senha);
  }
  if (!certo) {
    bool desligou = false;
    try {
      desligou = cofre::registrar_erro(ip);
    } catch (const std::system_error&) {
    }
    if (desligou) {
      std::thread([] { remoto::porta::fechar(); }).detach();
      cofre::avisar("desligou", "");
      throw i18n::ErroDeTela("remoto.erro.desligou", Json::object(), 403);
    }
    throw i18n::ErroDeTela("remoto.erro.senha", Json::object(), 401);
  }
  const std::string aparelho = porteiro::aparelho(corpo.value("aparelho", Json()));
  std::string token;
  try {
    token = cofre::criar_sessao(aparelho, ip);
  } catch (const std::system_error&) {
    throw i18n::ErroDeTela("remoto.erro.gravar", Json::object(), 500);
  }
  cofre::avisar("conectou", aparelho);
  Resposta r = json(Json{{"ok", true}});
  r.cabecalhos.emplace_back("set-cookie", std::string(porteiro::COOKIE) + "=" + token + "; HttpOnly; Max-Age=" +
                                              std::to_string(cofre::SESSAO_DIAS * 86400) +
                                              "; Path=/; SameSite=strict");
  return r;
}

Resposta remoto_sair(const Aplicacao&, Chamada& c) {
  try {
    cofre::desconectar_token(cookie_da_sessao(c.pedido));
  } catch (const std::system_error&) {
    throw i18n::ErroDeTela("remoto.erro.gravar", Json::object(), 500);
  }
  Resposta r = json(Json{{"ok", true}});
  r.cabecalhos.emplace_back("set-cookie", std::string(porteiro::COOKIE) +
                                              "=\"\"; expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; Path=/; "
                                              "SameSite=lax");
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

Resposta remoto_eu(const Aplicacao&, Chamada& c) {
  return json(Json{{"pela_rede", c.pedido.pela_rede}, {"ligado", cofre::config()["ligado"] == true}});
}

}  // namespace quarnet::app::server
