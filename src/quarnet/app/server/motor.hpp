#pragma once
// A listener's state (Ouvinte::Motor) and what its connections share with it: the files of the
// transport (servidor.cpp, motor.cpp, sessao.cpp) only.
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quarnet/app/server/conhecidos.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "quarnet/app/server/trabalhadores.hpp"

namespace quarnet::app::server {

namespace transporte {

// Threads that read and write the connections; the handlers run on the workers.
inline constexpr int LEITORES = 4;
// How long into a stop a request still being read may take to come in whole.
inline constexpr std::chrono::milliseconds ESPERA_DA_LEITURA_NA_PARADA{300};
// How often, past that wait, a read still under way is cancelled again until it ends.
inline constexpr std::chrono::milliseconds CORTE_DA_LEITURA_DE_NOVO{20};

inline std::chrono::steady_clock::duration segundos(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// What the listener's loop asks of a connection, whatever carries it (plain TCP or TLS).
class Conexao {
 public:
  virtual ~Conexao() = default;
  virtual void comecar() = 0;
  virtual void recusar_conexao() = 0;
  // A connection taken during a stop: what its client already sent is read and dropped, and it is
  // refused (503) and closed, so that the client reads an answer instead of a reset.
  virtual void recusar_na_parada() = 0;
  virtual void parada() = 0;
  // Later in a stop: a request still being read (its head or its body trickling in) is refused
  // (503) and its connection ends; a request read whole is left to finish.
  virtual void parada_da_leitura() = 0;
  virtual void fechar() = 0;
  virtual boost::asio::any_io_executor executor() = 0;
};

// The descriptors the connections of every listener of this process may hold together: a reserve
// stays for the bank, the logs, spool files, the workers and the programs the server starts; of the
// rest, the network listeners together take at most half, so the loopback screens always find room.
struct Orcamento {
  std::size_t todas = std::numeric_limits<std::size_t>::max();
  std::size_t rede = std::numeric_limits<std::size_t>::max();
};

// The budget under the process's descriptor limit `limite` (0: no limit).
Orcamento orcamento_de(std::size_t limite);

}  // namespace transporte

// The state of one listener: the event loop, its acceptor, the workers, and the open connections
// by peer account.
struct Ouvinte::Motor {
  Motor(Aplicacao& a, bool rede) : app(a), pela_rede(rede) {}
  // Connections the loop still holds end with it, after this: they must not stop it.
  ~Motor() {
    std::lock_guard<std::mutex> g(m);
    desmontando = true;
  }

  Aplicacao& app;
  bool pela_rede;
  Prazos prazos;
  // A listener that speaks TLS has its context (certificate and key) before it serves.
  std::optional<boost::asio::ssl::context> tls;

  // The process's budget for this listener's connections (set when it starts serving).
  transporte::Orcamento orcamento;

  std::mutex m;
  std::map<transporte::Conexao*, std::weak_ptr<transporte::Conexao>> sessoes;
  std::map<std::string, std::size_t> por_conta;
  // A network listener's connections that have not passed the gate with a session yet, the oldest
  // first, and those of each address. Every choice of the one that gives way, and every change, costs
  // a few steps of ordered maps, whatever the crowd: a cap reached again and again by a crowd over
  // many addresses must not hold `m` for a walk over all of them.
  struct Anonima {
    transporte::Conexao* conexao;
    std::weak_ptr<transporte::Conexao> viva;
    std::string ip;
    std::uint64_t ordem;  // when it joined: a smaller one is older
  };
  struct Anonimas {
    using Lugar = std::list<Anonima>::iterator;
    std::list<Anonima> fila;
    std::map<transporte::Conexao*, Lugar> de;
    // Each address's connections by when they joined.
    std::map<std::string, std::map<std::uint64_t, Lugar>> por_ip;
    // The addresses by how many they hold (the most first), then by their oldest (the oldest first).
    struct Posto {
      std::size_t n;
      std::uint64_t mais_velha;
      bool operator<(const Posto& o) const { return n != o.n ? n > o.n : mais_velha < o.mais_velha; }
    };
    std::map<Posto, std::string> postos;
    std::uint64_t chegadas = 0;
    // `s` joins; the oldest one of its address gives way when the address holds `por_endereco`,
    // and while `teto` are held the oldest of all (`do_maior`: the oldest of the address that holds
    // the most), returned, to be closed once `m` is let go.
    std::vector<std::shared_ptr<transporte::Conexao>> juntar(transporte::Conexao* s,
                                                             std::weak_ptr<transporte::Conexao> viva,
                                                             const std::string& ip, std::size_t por_endereco,
                                                             std::size_t teto, bool do_maior = false);
    void tirar(transporte::Conexao* s);
    // `s` goes on as `nova`, in its place (its age kept); nothing when `s` is not here.
    void trocar(transporte::Conexao* s, transporte::Conexao* nova, std::weak_ptr<transporte::Conexao> viva);

   private:
    // The address's place among `postos`, taken out before its connections change and put back after.
    void sair_do_posto(const std::map<std::uint64_t, Lugar>& suas);
    void entrar_no_posto(const std::string& ip, const std::map<std::uint64_t, Lugar>& suas);
  };
  // Those whose TLS handshake is still under way are held apart, under caps of their own: a
  // crowd of handshakes that never end makes the oldest of them give way, not a device that has
  // finished its handshake and is sending its request.
  Anonimas anonimas;
  Anonimas em_aperto;
  // Those from the address of a device that has logged in (transporte::conhecido), their handshakes
  // with them: a device coming back keeps its turn, apart from the crowd's caps, which a crowd
  // renewing its handshakes faster than a handshake takes would otherwise turn over before the
  // device's ends; under caps of their own, so that addresses that logged in once cannot hold
  // connections without a session past what anonymous ones may.
  Anonimas de_conhecidos;
  bool pediu_parada = false;  // parar() was called
  bool rodando = false;       // servir() is in its loop
  bool saiu = false;          // servir() left its loop
  bool desmontando = false;
  std::atomic<bool> parando{false};
  // The stop's wait for requests still being read is over (transporte::ESPERA_DA_LEITURA_NA_PARADA).
  std::atomic<bool> leitura_encerrada{false};
  std::atomic<bool> devolver_memoria{true};  // Ouvinte::devolver_memoria_das_rajadas; outlives the pool
  std::unique_ptr<transporte::Trabalhadores> pool;

  boost::asio::io_context ioc{transporte::LEITORES};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> trabalho;
  boost::asio::strand<boost::asio::io_context::executor_type> fila_de_aceite{boost::asio::make_strand(ioc)};
  boost::asio::ip::tcp::acceptor aceitador{fila_de_aceite};
  boost::asio::steady_timer prazo_da_parada{fila_de_aceite};
  boost::asio::steady_timer prazo_da_leitura{fila_de_aceite};
  // The strands that take connections off the listening socket; every use of the socket while it
  // serves (the waits, the takes, its close) is made under `m_aceite`.
  std::vector<boost::asio::strand<boost::asio::io_context::executor_type>> aceitantes;
  std::mutex m_aceite;

  void aceitar(int k);
  void tomar_da_fila(int k);
  // A descriptor taken off the queue, as the connection's socket on a strand of its own, to `aceito`.
  void entregar(int fd, const sockaddr_storage& par);
  void aceito(boost::asio::ip::tcp::socket s);
  // On the connection's own strand: the connection counted under `conta` when it fits the caps.
  void admitir(boost::asio::ip::tcp::socket s, std::string conta);
  // The connection's place in the process's budget, taken by `admitir` and given back by its end.
  bool reservar_lugar();
  void devolver_lugar();
  // Runs the loop on the calling thread until it stops; an exception out of a handler is logged
  // and the loop resumed.
  void rodar_loop();
  void comecar_parada(bool ja);
  // The connections open now (weak: a connection that ended is skipped).
  std::vector<std::shared_ptr<transporte::Conexao>> abertas();
  // `conta`: the account the connection counted under (none: one refused during a stop).
  void saiu_sessao(transporte::Conexao* s, const std::optional<std::string>& conta);
  // During a stop: refuses a connection taken now, holding the stop until it is answered.
  void recusar_na_parada(boost::asio::ip::tcp::socket s);
  // Takes every connection still waiting in the accept queue when a stop begins.
  void esvaziar_a_fila();
  // With `m` held: ends the loop once a stop has nothing left to wait for.
  void acabar_se_vazio();
  // Connections taken off the queue whose admission is still on its way (from the take to their
  // registration, or the owner's lookup on their strand): a stop that finds none open and none
  // coming ends the loop, so one taken but not yet registered must count here.
  std::atomic<int> admitindo{0};
  // One admission counted in `admitindo` is over; ends the loop if a stop waits only for it.
  void admitido();
  // With `m` held: `s` no longer counts as anonymous.
  void tirar_anonima(transporte::Conexao* s);
  // With `m` held: `s` counts as anonymous (`no_aperto`: with its TLS handshake under way;
  // `conhecido`: from the address of a device that has logged in), and the oldest one of its
  // address, or of all, gives way when a cap is reached (returned, to be closed once `m` is let go).
  std::vector<std::shared_ptr<transporte::Conexao>> juntar_anonima(transporte::Conexao* s,
                                                                   std::weak_ptr<transporte::Conexao> viva,
                                                                   const std::string& ip,
                                                                   bool no_aperto = false,
                                                                   bool conhecido = false);
  // The TLS handshake of `s` (a connection from `ip`) ended: it counts as anonymous until its
  // first request passes the gate.
  void apertou(const std::shared_ptr<transporte::Conexao>& s, const std::string& ip);
  // A request of `s` (counted under `conta`, its client's address) passed the gate with a session;
  // `antes`: what the known addresses said of it before the request ran.
  void entrou(transporte::Conexao* s, const std::string& conta, transporte::MarcaDoConhecido antes);
  // A request of `s`, which had passed the gate before, was refused there: it counts again among the
  // connections without a session (those that give way for it are closed).
  void sem_sessao(const std::shared_ptr<transporte::Conexao>& s, const std::string& conta);
  // The TLS connection `chegada`, whose first record has come, goes on as `sessao`, in its place
  // among the open connections and the handshakes under way.
  void passou(transporte::Conexao* chegada, const std::shared_ptr<transporte::Conexao>& sessao);
};

namespace transporte {

// A new connection of `mo` on `s` (TLS when the listener speaks it), counted under `conta` (empty:
// not counted, to be refused).
std::shared_ptr<Conexao> abrir_sessao(Ouvinte::Motor& mo, boost::asio::ip::tcp::socket s, std::string conta);
// A TLS connection whose first record, `primeiros`, has already been read off `s`.
std::shared_ptr<Conexao> abrir_sessao_tls(Ouvinte::Motor& mo, boost::beast::tcp_stream s, std::string conta,
                                          std::string primeiros);
// A new connection of a TLS listener: it holds no TLS state until its first record has come whole
// (within the handshake's deadline), then goes on as `abrir_sessao_tls` made it.
std::shared_ptr<Conexao> abrir_chegada(Ouvinte::Motor& mo, boost::asio::ip::tcp::socket s, std::string conta);

}  // namespace transporte

}  // namespace quarnet::app::server
