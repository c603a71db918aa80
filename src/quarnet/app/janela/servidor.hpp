#pragma once
// The program's local HTTP server inside this process: it holds 127.0.0.1:porta from construction,
// publishes the instance file by which a later copy recognises it, and serves on the thread
// "qn-servidor" until asked to stop.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <vector>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "quarnet/app/server/app.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::server {
class Servidor;
}

namespace quarnet::app::janela {

inline constexpr double PRAZO_PARA_DESCER_S = 20.0;
// Extra time a forced stop gets once the graceful deadline has passed.
inline constexpr double PRAZO_FORCADO_S = 3.0;

// A job as the shutdown sees it; the job runner gives these once it exists.
struct Trabalho {
  std::string status;
  bool criador = false;
  int64_t run_id = 0;
  std::function<void()> request_stop;
};
// What the server can report and stop of its background work. Empty functions: nothing of that kind.
struct FonteDeTrabalhos {
  std::function<std::vector<Trabalho>()> jobs;  // a copy of the job table, in start order
  std::function<bool()> remedida_viva;          // a batch re-measure runs
  std::function<void()> encerrar_remedidas;     // asks the batch re-measure service to stop
};

// The source that follows an application's own job runner and batch re-measure service.
FonteDeTrabalhos fonte_da_aplicacao(const server::Aplicacao& app);

// The source of running work is `fonte`, or the application's own (fonte_da_aplicacao) when empty.
class Servidor {
 public:
  using Fabrica = std::function<std::unique_ptr<server::Aplicacao>()>;
  // Binds the port now (std::system_error when it cannot: nothing published, no thread) and
  // publishes the instance file. The application is built by `criar_app` (create_app when empty).
  explicit Servidor(int p, Fabrica criar_app = {}, FonteDeTrabalhos fonte = {});
  ~Servidor();
  Servidor(const Servidor&) = delete;
  Servidor& operator=(const Servidor&) = delete;

  int porta() const { return porta_; }
  const std::optional<std::string>& segredo() const { return segredo_; }

  void iniciar();
  bool vivo() const { return vivo_; }
  // The lifespan's start has completed and requests are served.
  bool pronto() const;
  // {"mineracao": [run ids], "criador": bool, "robustez": bool, "algum": bool}; a new object each call.
  py::Json trabalhos() const;
  // Asks every running job and the re-measure service to stop; does not wait. Failures reach the caller.
  void parar_trabalhos();
  // Asks the server to go down; does not wait. Any thread.
  void pedir_para_descer();
  // Stops the server and waits at most `prazo` seconds, then forces it and waits PRAZO_FORCADO_S more.
  void parar(double prazo = PRAZO_PARA_DESCER_S);
  // Waits at most `s` seconds for the thread to end; true when it has.
  bool esperar_fim(double s);
  // The failure that stopped the server thread (also a failed start of the lifespan), else null.
  std::exception_ptr falha() const;
  bool forcado() const { return forcado_; }

 private:
  void rodar();
  int porta_;
  Fabrica criar_app_;
  FonteDeTrabalhos fonte_;
  // Built in the constructor, destroyed by the server thread as it ends (which closes the port);
  // other threads reach it under m_.
  std::unique_ptr<server::Servidor> srv_;
  bool tem_app_ = false;
  std::exception_ptr falha_de_montagem_;
  int sock_reserva_ = -1;  // holds the port when the application could not be built
  std::optional<std::string> segredo_;
  std::atomic<bool> parar_{false};
  std::atomic<bool> vivo_{false};
  std::atomic<bool> forcado_{false};
  mutable std::mutex m_;
  std::condition_variable fim_;
  bool acabou_ = false;
  std::exception_ptr falha_;
  std::thread thread_;
};

// Ends the mining pool's worker processes at once; creates nothing when mining never ran.
void matar_pool_da_mineracao();

}  // namespace quarnet::app::janela
