#pragma once
// The HTTP side of the server: listeners that carry requests to one application, and the server
// loop with its lifespan. Each connection is served by one worker of a fixed pool (a keep-alive
// connection holds its worker while it stays open), so the pool is sized well above the idle
// connections a browser keeps.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "quarnet/app/server/app.hpp"

namespace httplib {
class Server;
}

namespace quarnet::app::server {

inline constexpr int TRABALHADORES = 64;
// Most headers one request may carry, and most bytes they may take in all (names, values and
// separators); beyond either the request is refused with 431.
inline constexpr std::size_t MAX_CABECALHOS = 100;
inline constexpr std::size_t MAX_BYTES_DE_CABECALHOS = 64 * 1024;
// Longest a graceful stop waits for requests in progress before it closes their connections.
inline constexpr double ESPERA_DA_PARADA_S = 5.0;

// One listening socket. Requests it carries are stamped with its address and port, and with the
// network flag of a listener that faces the local network.
class Ouvinte {
 public:
  Ouvinte(Aplicacao& app, bool pela_rede);
  ~Ouvinte();
  Ouvinte(const Ouvinte&) = delete;
  Ouvinte& operator=(const Ouvinte&) = delete;

  // Binds the address now (port 0: any free port). Throws std::system_error when it cannot.
  void vincular(const std::string& host, int porta);
  int porta() const { return porta_; }
  const std::string& host() const { return host_; }
  // Serves until a stop; returns at once when a stop came first.
  void servir();
  bool servindo() const;
  // No new connections; idle connections are closed, requests in progress (and requests already
  // waiting on a kept-alive connection) are answered within ESPERA_DA_PARADA_S seconds, after which
  // their connections are closed. Any thread, any time.
  void parar();
  // Closes every connection now. Any thread, any time.
  void forcar();

 private:
  void configurar();
  // Requests being answered, by the client's port, from their routing until their answer is
  // written: a stop shuts the reading side of idle connections only.
  void comecou(int porta_cliente);
  void terminou(int porta_cliente);
  bool em_curso(int porta_cliente);
  Aplicacao& app_;
  bool pela_rede_;
  std::unique_ptr<httplib::Server> svr_;
  std::string host_;
  int porta_ = 0;
  int escuta_ = -1;  // the listening socket
  std::atomic<bool> parar_{false};
  std::atomic<bool> entrou_{false};  // servir() was called
  std::atomic<bool> saiu_{false};    // servir() returned
  std::atomic<bool> escutou_{false};  // the library listened (and so closes the socket itself)
  std::mutex em_curso_m_;
  std::multiset<int> em_curso_;
};

// The server of the program: the loopback listener and the application's lifespan.
class Servidor {
 public:
  explicit Servidor(std::unique_ptr<Aplicacao> app);
  ~Servidor();

  Aplicacao& app() { return *app_; }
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

}  // namespace quarnet::app::server
