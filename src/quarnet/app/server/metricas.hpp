#pragma once
// The portfolio metrics queue: a de-duplicating first-in-first-out queue of portfolio ids whose
// metrics one background thread ("qn-metricas") computes one at a time by calling the task.
//
// An id is marked (`calculando`) from the moment it is accepted until its computation has ended,
// whatever the outcome, so it is never queued twice and never computed twice at once by the
// queue. Nothing is stored: the bank's metric state is the lasting record, and a listing offers the
// pending portfolios again after a restart.
//
// Locks: `lock_` guards the marks, the worker and the stop flag, and is never held while the task
// runs or while ids are put on the queue; the queue has a lock of its own. The worker thread holds
// the queue (shared ownership), never the application: after `encerrar`'s time-out it may go on
// with its computation and end with the process.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::app::server {

class FilaDeMetricas : public std::enable_shared_from_this<FilaDeMetricas> {
 public:
  // The work done for one portfolio id. Ordinary failures are logged and the worker goes on.
  using Tarefa = std::function<void(int64_t pid)>;
  // Starts `corpo` on a new detached thread; throws when the thread cannot be started.
  using IniciarThread = std::function<void(std::function<void()> corpo)>;

  // `iniciar_thread` absent: a detached std::thread named "qn-metricas".
  static std::shared_ptr<FilaDeMetricas> criar(Tarefa tarefa, IniciarThread iniciar_thread = nullptr);

  // Queues the ids not already queued or being computed, in the order given (an id given twice is
  // accepted once, at its first place), and starts the worker when needed. Returns the ids newly
  // accepted; an empty list once the queue is shutting down.
  std::vector<int64_t> enfileirar(const std::vector<int64_t>& pids);
  // The same for a JSON list (null counts as empty): integers, or texts holding one ("5" and 5 are
  // the same id). Throws py::ValueError naming a value that is not an id.
  std::vector<int64_t> enfileirar(const py::Json& pids);
  // A copy of the ids queued or being computed.
  std::set<int64_t> calculando() const;
  // Waits until no id is queued or being computed; true when that was reached within `timeout`
  // seconds.
  bool aguardar(double timeout = 60.0) const;
  // Shuts the queue down for good and waits at most `timeout` seconds for the worker to finish the
  // computation it is running. Ids still queued are not computed and are no longer marked once the
  // worker has ended.
  void encerrar(double timeout = 5.0);

 private:
  // The state of one worker thread, shared by the thread and the queue.
  struct Trabalhador {
    std::mutex mu;
    std::condition_variable cv;
    bool fim = false;
  };

  FilaDeMetricas(Tarefa tarefa, IniciarThread iniciar_thread);
  void garantir_thread();
  void laco(const std::shared_ptr<Trabalhador>& eu);
  std::optional<int64_t> proximo();  // the next item, waiting without limit; nullopt: the end marker
  void por(std::optional<int64_t> item);
  bool vivo(const std::shared_ptr<Trabalhador>& t) const;

  Tarefa tarefa_;
  IniciarThread iniciar_thread_;

  std::mutex q_lock_;
  std::condition_variable q_cv_;
  std::deque<std::optional<int64_t>> q_;

  mutable std::mutex lock_;  // not re-entrant
  std::set<int64_t> na_fila_;
  std::shared_ptr<Trabalhador> thread_;
  bool parando_ = false;
};

}  // namespace quarnet::app::server
