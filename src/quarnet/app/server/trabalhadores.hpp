#pragma once
// The application's workers, and the memory the server gives back after large bodies and bursts of
// answers.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quarnet::app::server::transporte {

// Bodies from this size on (read or written) leave blocks that the allocator, tuned to keep freed
// memory for the mining, would hold on to: the pool gives them back soon after.
inline constexpr std::size_t CORPO_GRANDE = std::size_t{1} << 20;

// A body of `bytes` read or written: from CORPO_GRANDE on, memory freed is given back at once, and
// for a few seconds after the last such body.
void notar_corpo(std::size_t bytes);
// An answer of CORPO_GRANDE or more was dropped or has gone out: what the heaps hold free is given
// back now (a large answer leaves holes between the blocks still in use that no later trim of the
// heaps' tops reaches).
void devolver_depois_de_resposta_grande();
// One answer built: a burst of them leaves freed blocks in the heaps of every thread that took
// part, which the pool gives back once the burst is over (memoria::FimDaRajada).
void notar_resposta();

// Which turn a task takes: a connection's first request, or the next of one already answered.
// Kept-alive connections' next requests share all workers but a few, which are left to first
// requests: clients that keep asking for a slow route cannot hold every worker, and a new
// connection is answered as soon as its own request is done.
enum class Vez { primeira, seguinte };

// The application's workers: a fixed pool, each keeping its bank connections from one request to
// the next. A trimming thread gives freed memory back a few seconds after the last large body.
class Trabalhadores {
 public:
  // `devolver`: whether a burst's end also closes the workers' bank connections and counts ended
  // connections (the listener's switch, read each turn; it outlives the pool).
  Trabalhadores(int n, const std::atomic<bool>& devolver);
  ~Trabalhadores();

  // The worker that went idle last takes the task: a burst served by a few workers at a time
  // touches only their memory (each keeps its bank connections and its heap), not every worker's.
  // First requests are taken before next ones; among each kind, in the order queued.
  void enfileirar(std::function<void()> fn, Vez vez = Vez::primeira);

  // Whether tasks wait for a worker: a first request queued while no worker is idle, or any next
  // request queued.
  bool com_espera();

  // On a worker, once its task has read its connection's next request: whether it may answer it
  // here (nothing waits, and a next request has a worker's room); the task counts as a next
  // request from then on. Otherwise the caller queues it.
  bool seguir_aqui();

  // How many workers next requests may hold at once: all but one in eight, and at least one.
  static int teto_de_seguintes(int n) { return std::max(1, n - std::max(1, n / 8)); }

  // Lets the queued and running tasks end, then joins every thread.
  void desligar();

 private:
  // A worker waiting for a task; `acordado` once it is handed one (or the pool ends).
  struct Ocioso {
    std::condition_variable cv;
    bool acordado = false;
    bool soltar = false;  // close the kept bank connections (soltar_bancos)
  };

  // Each idle worker closes the bank connections it keeps: after a burst, the workers it woke
  // would otherwise each hold a connection's page cache and its own mapping of the bank file (the
  // pages it read stay resident in every mapping) until they next serve a request.
  void soltar_bancos();
  // Requests open the bank one after another on the same few threads: each worker keeps its
  // connection to a bank file from one request to the next.
  void trabalhar();
  // Large bodies switch the allocator to giving freed memory back (notar_corpo); a few seconds
  // after the last one, with their blocks freed, it keeps freed memory again for the computations.
  // A burst of answers or connections is followed, once it is over, by a trim of every heap.
  void aparar();

  const std::atomic<bool>& devolver_;
  std::thread aparador_;
  std::condition_variable cv_aparador_;
  bool fim_aparador_ = false;
  std::vector<std::thread> threads_;
  // Whether a task could be taken now (under m_).
  bool algo_a_tomar() const;
  // Under the lock: a request waits for a worker (com_espera).
  bool alguem_espera() const;

  std::deque<std::function<void()>> fila_;            // first requests and the pool's other tasks
  std::deque<std::function<void()>> fila_seguintes_;  // kept-alive connections' next requests
  int teto_seguintes_ = 1;
  int em_seguintes_ = 0;  // workers answering a next request
  std::vector<Ocioso*> ociosos_;  // the idle workers, the last one to go idle on top
  std::mutex m_;
  bool fim_ = false;
};

}  // namespace quarnet::app::server::transporte
