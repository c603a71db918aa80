#pragma once
// The HTTP side of the server: listeners that carry requests to one application, and the server
// loop with its lifespan. Connections are read and written by a few event-driven threads, so an
// idle or slow connection holds no thread; the application's handlers run on a fixed pool of
// workers.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "quarnet/app/server/app.hpp"
#include "quarnet/remoto/porta.hpp"

namespace quarnet::app::server {

inline constexpr int TRABALHADORES = 64;
// Longest request line and longest header line (name, value and separator); beyond them a
// request is refused with 414 and 431.
inline constexpr std::size_t MAX_LINHA = 8 * 1024;
// Most headers one request may carry, and most bytes they may take in all (names, values and
// separators); beyond either the request is refused with 431.
inline constexpr std::size_t MAX_CABECALHOS = 100;
inline constexpr std::size_t MAX_BYTES_DE_CABECALHOS = 64 * 1024;
// Longest a graceful stop waits for requests in progress before it closes their connections.
inline constexpr double ESPERA_DA_PARADA_S = 5.0;

// The timings and caps of one listener. A connection whose request headers have not all arrived
// `cabecalho_s` seconds after their first byte, whose body sends nothing for `cabecalho_s` seconds
// or falls behind 64 KiB a second once its first `cabecalho_s` seconds are over, or that sends
// nothing for `ocioso_s` seconds between requests, is closed. Bodies held in memory share a budget
// of 256 MiB: one local program (the process that owns the client's socket, asked once per
// connection) takes at most half of it, small and large bodies together, one device an eighth;
// large bodies together leave an eighth to small ones (up to 1 MiB each, what the screens post),
// and the program holding the most takes none of that eighth. Connections beyond
// `max_conexoes` open at once, or beyond `max_por_conta` from one peer account (one client address
// on a network listener), or beyond the process's descriptor budget, are answered 503 and closed
// (on a TLS listener closed unanswered).
//
// An answer's bytes wait in memory for a client that does not read them: the part of a whole answer
// its client has not taken, and of one made in pieces at most 8 MiB a connection (its maker waits
// for the client to read), beside the parts its maker holds (Pedido::memoria). Those of every
// listener of the process count in one budget, `teto_das_respostas`, of which a local program holds
// at most half and a device an eighth, each with a few answers in the making at once. A large
// answer (1 MiB or more), or each part of one made in pieces, waits for its room; connections whose
// clients have taken nothing for a few seconds then give way (they are closed, those of the client
// holding the most first), and one that finds no room within `espera_por_lugar_s` is refused with
// 503 in words and its connection ends. Once writes of an answer have waited `cabecalho_s` seconds
// on its client, the client must take `taxa_de_leitura` bytes for every further second they wait;
// one that falls behind, or takes nothing for 30 s, is closed and what it held given back.
//
// On a network listener a connection counts as anonymous until one of its requests has passed the
// gate with a session (and again once a request of it is refused there): its TLS handshake must end
// within `aperto_s` seconds, and at most `max_anonimas` such connections (never over half of
// `max_conexoes`), `max_anonimas_por_endereco` from one address, are open at once. A new one past
// either cap closes the oldest anonymous one (of that address for the address's cap), so a crowd
// that never logs in leaves room to devices that have. Those still in their TLS handshake are
// counted apart, under the same cap per address and four times `max_anonimas` in all (never over
// half of `max_conexoes`); past that cap the oldest handshake of the address holding the most gives
// way, so a crowd of handshakes that never end, spread over many addresses, leaves a device's
// handshake to end. Those from the address of a device that has logged in (esquecer_endereco),
// their handshakes with them, are held apart under caps of the same size as the anonymous ones;
// past the cap in all, the oldest of the address that holds the most gives way. A TLS connection
// takes its TLS state (well over 100 KiB) only once its first record has come whole.
struct Prazos {
  double cabecalho_s = 10.0;
  double ocioso_s = 60.0;
  double parada_s = ESPERA_DA_PARADA_S;
  double aperto_s = 5.0;
  std::size_t max_conexoes = 4096;
  std::size_t max_por_conta = 3072;
  std::size_t max_anonimas = 256;
  std::size_t max_anonimas_por_endereco = 64;
  // Threads that take connections off the listening socket side by side (1 to 8).
  int aceitadores = 3;
  std::size_t teto_das_respostas = std::size_t{256} << 20;
  // Bytes a second the client of an answer must take, once its writes have waited `cabecalho_s`
  // seconds on it.
  double taxa_de_leitura = 128.0 * 1024;
  // How long a large answer, or the first part of one made in pieces, waits for room in the budget
  // before it is refused.
  double espera_por_lugar_s = 5.0;
};

// One listening socket. Requests it carries are stamped with its address and port, and with the
// network flag of a listener that faces the local network. On such a listener a POST under
// "/remoto/" may carry at most 2048 bytes (past them: 413 with an empty body, and the connection
// closes, no handler runs) and a WebSocket handshake is refused (403). On every listener a body is
// read only once its head passes the host, origin, account and session checks; a body framed by
// any Transfer-Encoding but a lone "chunked" is refused (400) and its connection closed. No answer
// carries a Server or Date header. No access log is written; one added later must leave out the
// query strings of "/remoto/" paths (a pairing link carries its code there).
//
// A loopback connection is counted by its client's account, which the kernel is asked for on the
// connection's own strand (never on the accepting one); a client that already closed its end is
// dropped unanswered. Connections are taken off the listening socket by several threads side by
// side (`Prazos::aceitadores`). Accepting pauses for a moment while the process is out of descriptors, and
// an exception out of a handler is logged at error level and the loop resumed.
class Ouvinte {
 public:
  Ouvinte(Aplicacao& app, bool pela_rede);
  ~Ouvinte();
  Ouvinte(const Ouvinte&) = delete;
  Ouvinte& operator=(const Ouvinte&) = delete;

  // Before `servir`. The connection caps are lowered to what the process's descriptor budget allows:
  // of the soft limit, a reserve (an eighth, at least 256) stays for the bank, logs and workers;
  // every listener's connections share the rest, the network listeners together at most half of
  // it; one account may take three quarters of its listener's share, one device half.
  void ajustar(const Prazos& prazos);
  // Before `servir`: connections speak TLS 1.2 or later with this certificate and private key
  // (PEM); TLS 1.2 offers only ECDHE suites with AES-GCM or ChaCha20-Poly1305. Throws
  // boost::system::system_error when either cannot be used.
  void usar_tls(const std::string& certificado_pem, const std::string& chave_pem);
  // Benchmark access (any time; on by default): off, the workers count only answers towards a
  // burst and keep their bank connections after it, and a TLS context made from now on keeps the
  // library's session cache, as the build before did (the reference the figures are measured
  // against).
  void devolver_memoria_das_rajadas(bool on);
  // Binds the address now (port 0: any free port). Throws std::system_error when it cannot.
  void vincular(const std::string& host, int porta);
  int porta() const { return porta_; }
  const std::string& host() const { return host_; }
  // Serves until a stop; returns at once when a stop came first.
  void servir();
  bool servindo() const;
  // In a stop, past its wait for requests still being read: reads begun from now on are cut.
  bool leitura_da_parada_encerrada() const;
  // No new connections; idle connections are closed, requests in progress (and requests already
  // waiting on a kept-alive connection) are answered within the stop's wait, after which their
  // connections are closed. Any thread, any time; returns at once.
  void parar();
  // Closes every connection now. Any thread, any time.
  void forcar();

  struct Motor;

 private:
  std::unique_ptr<Motor> motor_;
  std::string host_;
  int porta_ = 0;
};

// The server of the program: the loopback listener and the application's lifespan.
class Servidor {
 public:
  explicit Servidor(std::unique_ptr<Aplicacao> app);
  ~Servidor();

  Aplicacao& app() { return *app_; }
  Ouvinte& ouvinte() { return ouvinte_; }
  // Binds 127.0.0.1 (or `host`) and the port in advance; throws std::system_error when taken.
  void vincular(int porta, const std::string& host = "127.0.0.1");
  int porta() const { return ouvinte_.porta(); }
  // Runs the lifespan's start, serves until a stop, then runs the lifespan's stop. The start
  // steps run before the first request is answered.
  void servir();
  // True from the end of the lifespan's start until the server stops serving.
  bool iniciado() const { return iniciado_; }
  void parar() { ouvinte_.parar(); }
  void forcar() { ouvinte_.forcar(); }

 private:
  std::unique_ptr<Aplicacao> app_;
  Ouvinte ouvinte_;
  std::atomic<bool> iniciado_{false};
};

// A device whose requests passed the gate with a session has its address known on every network
// listener: its new connections are held apart from those of addresses that never logged in (a
// crowd renewing its handshakes does not turn them over), under caps of their own. The address is
// forgotten when its device logs out, and every address when the devices are disconnected (one or
// all), the password changes, or remote access is switched on or off.
void esquecer_endereco(const std::string& ip);
void esquecer_enderecos();

// The maker of network listeners for `app` (which must outlive them): each serves it with the
// network stamp, over TLS 1.2+ with the computer's key and a certificate naming its address, and
// gives open requests remoto::porta::PARADA_GRACIOSA_S when stopped.
remoto::porta::Fabrica fabrica_da_rede(Aplicacao& app);

}  // namespace quarnet::app::server
