#pragma once
// The application's workers, and the memory the server gives back after large bodies and bursts of
// answers.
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
// One answer built: a burst of them leaves freed blocks in the heaps of every thread that took
// part, which the pool gives back once the burst is over (memoria::FimDaRajada).
void notar_resposta();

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
  void enfileirar(std::function<void()> fn);

  // Whether tasks wait for a worker now: a connection that keeps asking hands its next request to
  // the back of the queue instead of taking it on the worker that answered the last.
  bool ha_quem_espere();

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
  std::deque<std::function<void()>> fila_;
  std::vector<Ocioso*> ociosos_;  // the idle workers, the last one to go idle on top
  std::mutex m_;
  bool fim_ = false;
};

}  // namespace quarnet::app::server::transporte
