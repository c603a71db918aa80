/*
 * Builds a request from a parsed head, probes the buffer and the socket for waiting input, and
 * classifies answers by status and path. Nothing is kept between calls: the parser, buffer and
 * descriptor belong to the caller. The answer checks compare the decoded path that
 * pedido_da_cabeca stored, so the query string plays no part in them.
 */
#include "quarnet/app/server/sessao_pedido.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/beast/core/error.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/sockets.hpp"
#include "quarnet/app/server/dono_do_socket.hpp"
#include "quarnet/remoto/porteiro.hpp"

namespace quarnet::app::server::transporte {

Pedido pedido_da_cabeca(Analisador& an, const Pontas& pontas, bool pela_rede) {
  Pedido p;
  p.metodo = an.metodo;
  const std::string_view alvo = an.alvo;
  // Splits at the first '?': "/a?b=1?c" gives path "/a" and query "b=1?c", the query left
  // undecoded. With no '?', npos makes substr take the whole target.
  const auto q = alvo.find('?');
  p.caminho = decodificar_caminho(alvo.substr(0, q));
  if (q != std::string_view::npos) p.query = std::string(alvo.substr(q + 1));
  p.cabecalhos = std::move(an.cabecalhos);
  p.cliente_ip = pontas.cliente_ip;
  p.cliente_porta = pontas.cliente_porta;
  p.servidor_ip = pontas.servidor_ip;
  p.servidor_porta = pontas.servidor_porta;
  p.pela_rede = pela_rede;
  return p;
}

bool pedido_inteiro_em(const boost::beast::flat_buffer& buf) {
  if (buf.size() == 0) return false;
  Analisador a;
  // Without eager, put stops after the head and a request with a body would not be done.
  a.eager(true);
  boost::beast::error_code ec;
  a.put(buf.data(), ec);
  return !ec && a.is_done();
}

bool tomar_cabeca_inteira(Analisador& an, boost::beast::flat_buffer& buf) {
  boost::beast::error_code ec;
  const std::size_t usados = an.put(buf.data(), ec);
  if (ec || !an.is_done()) return false;
  buf.consume(usados);
  return true;
}

bool ha_bytes_por_ler(int fd) {
  int pendente = 0;
  return ::ioctl(fd, FIONREAD, &pendente) == 0 && pendente > 0;
}

std::size_t enviar_sem_esperar(int fd, const std::string& saida) {
  std::size_t feito = 0;
  while (feito < saida.size()) {
    const ssize_t n = ::send(fd, saida.data() + feito, saida.size() - feito, MSG_DONTWAIT | MSG_NOSIGNAL);
    // A full socket buffer and an error end the loop alike; the caller sees only a short count.
    if (n <= 0) break;
    feito += static_cast<std::size_t>(n);
  }
  return feito;
}

std::string programa_do_cliente(const Pontas& pontas, const std::string& cliente) {
  const auto dono = platform::find_tcp_socket_owner(pontas.cliente_ip, pontas.cliente_porta,
                                                    pontas.servidor_ip, pontas.servidor_porta);
  if (dono.state == platform::SocketOwnerState::owned)
    if (const auto pid = dono_do_socket(dono.inode)) return "pid:" + std::to_string(*pid);
  return cliente;
}

namespace {

bool caminho_aberto(const Pedido& p) {
  for (const auto aberto : remoto::porteiro::CAMINHOS_ABERTOS)
    if (p.caminho == aberto) return true;
  return false;
}

}  // namespace

bool passou_com_sessao(const Pedido& p, const Resposta& r) {
  if (r.status == 401 || r.status == 403 || r.status == 303) return false;
  return !caminho_aberto(p);
}

// Not the opposite of passou_com_sessao: on an open path both are false, whatever the status.
bool recusado_pelo_porteiro(const Pedido& p, const Resposta& r) {
  return (r.status == 401 || r.status == 403 || r.status == 303) && !caminho_aberto(p);
}

bool entrou_agora(const Pedido& p, const Resposta& r) {
  // Relies on the order of CAMINHOS_ABERTOS: its first entry must stay the login path.
  return r.status == 200 && p.caminho == remoto::porteiro::CAMINHOS_ABERTOS[0] &&
         r.cabecalho("Set-Cookie").has_value();
}

}  // namespace quarnet::app::server::transporte
