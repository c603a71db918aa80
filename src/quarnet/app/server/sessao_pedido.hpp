#pragma once
// What a connection (sessao.cpp) tells of its request and of the answer to it from the parser, the
// buffer and the connection's ends alone, apart from its steps on the socket (and its one look at
// what waits there).
#include <boost/beast/core/flat_buffer.hpp>
#include <string>

#include "quarnet/app/server/analisador.hpp"
#include "quarnet/app/server/app.hpp"

namespace quarnet::app::server::transporte {

// The two ends of a connection, as its socket tells them.
struct Pontas {
  std::string cliente_ip, servidor_ip;
  int cliente_porta = 0, servidor_porta = 0;
};

// The request whose head the parser has read; its headers are moved out of the parser.
Pedido pedido_da_cabeca(Analisador& an, const Pontas& pontas, bool pela_rede);

// A whole request (head and body) is waiting in the buffer.
bool pedido_inteiro_em(const boost::beast::flat_buffer& buf);
// A request's head waiting whole in `buf` (a request with no body) read by `an` and taken off the
// buffer; false (and `buf` as it was) when there is none.
bool tomar_cabeca_inteira(Analisador& an, boost::beast::flat_buffer& buf);
// The client sent bytes the connection on socket `fd` has not read yet.
bool ha_bytes_por_ler(int fd);
// Sends on socket `fd`, without waiting, as much of `saida` as the socket takes; how many bytes went.
std::size_t enviar_sem_esperar(int fd, const std::string& saida);

// The process at the client's end of a loopback connection, as a key of the bodies' budget;
// the client's account (`cliente`) when it cannot be told.
std::string programa_do_cliente(const Pontas& pontas, const std::string& cliente);

// Whether the request just answered passed the gate with a session: the gate lets nothing but
// its open paths through without one, and refuses with 401, 403 or a redirect to the login.
bool passou_com_sessao(const Pedido& p, const Resposta& r);
// A login that gave the device its session: the address is a device's from now on.
bool entrou_agora(const Pedido& p, const Resposta& r);
// The gate refused the request (a path it does not leave open, without a live session).
bool recusado_pelo_porteiro(const Pedido& p, const Resposta& r);

}  // namespace quarnet::app::server::transporte
