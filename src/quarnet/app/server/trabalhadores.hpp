#pragma once
// The application's workers, and the memory the server gives back after large bodies and bursts of
// answers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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
// heaps' tops reaches), and it counts in the burst of answers as much as a body of CORPO_GRANDE
// (the clients of many large answers that go away at once leave their workers' heaps to trim).
void devolver_depois_de_resposta_grande();
// One answer built, `bytes` the larger of its body and its request's: a burst of them leaves freed
// blocks in the heaps of every thread that took part, which the pool gives back once the burst is
// over (memoria::FimDaRajada).
void notar_resposta(std::size_t bytes);

// A connection's place in the workers' rotation (read and changed under the pool's lock): where
// what its requests have had of the workers so far ends on the rotation's clock, and what its last
// request took. Made with the connection and handed with each of its requests.
struct Turno {
  double fim = 0;     // the rotation's clock when its last request's share ended
  double custo = -1;  // seconds its last request held a worker (-1: none yet)
  int rota = -1;      // that request's route
};

// The route a request's turn is counted under: its method and path, each segment holding a digit
// taken for an id (every factory's strategies list is one route), the path cut short.
std::string chave_da_rota(std::string_view metodo, std::string_view caminho);

// The application's workers: a fixed pool, each keeping its bank connections from one request to
// the next. A trimming thread gives freed memory back a few seconds after the last large body.
//
// Every request, a connection's first or its next, takes its turn in one rotation: each
// connection's requests are placed after the share of the workers it has already had (at most a
// second's turn ahead of the rotation's clock), with the
// time the request is expected to take (the connection's own last request on that route, else the
// route's recent requests), and the rotation's clock runs at each connection's share of the
// workers while requests wait. A connection that keeps a worker busy goes behind one that asks for
// little, a new connection starts at the clock, and a request that waits is passed by later ones
// only until the clock reaches it. No route holds more than teto_por_rota workers at once, so the
// last few stay for the other routes however long one route's requests take.
class Trabalhadores {
 public:
  // `devolver`: whether a burst's end also closes the workers' bank connections and counts ended
  // connections (the listener's switch, read each turn; it outlives the pool).
  Trabalhadores(int n, const std::atomic<bool>& devolver);
  ~Trabalhadores();

  // The next task in the rotation goes to the worker that went idle last: a burst served by a few
  // workers at a time touches only their memory (each keeps its bank connections and its heap),
  // not every worker's. `turno`: the connection's (none: a task of its own, as a new
  // connection's); `metodo` and `caminho`: the request's.
  void enfileirar(std::function<void()> fn, std::shared_ptr<Turno> turno = nullptr,
                  std::string_view metodo = {}, std::string_view caminho = {});

  // Whether tasks wait for a worker.
  bool com_espera();

  // On a worker, once its task has read its connection's next request (`metodo`, `caminho`): the
  // request before it is counted in the connection's turn, and whether the next one may be
  // answered here (nothing waits, and its route has room); it is counted from then on. Otherwise
  // the caller queues it.
  bool seguir_aqui(const std::shared_ptr<Turno>& turno, std::string_view metodo, std::string_view caminho);

  // How many workers one route's requests may hold at once: all but one in eight, and at least one.
  static int teto_por_rota(int n) { return std::max(1, n - std::max(1, n / 8)); }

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
  // pages it read stay resident in every mapping) until they next serve a request. One that has
  // served a request since it last let go also trims its own heap, whose free top would otherwise
  // stay with it.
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
  // A task queued, and the request a worker is answering.
  struct Tarefa {
    std::function<void()> fn;
    std::shared_ptr<Turno> turno;
    int rota = 0;
    double inicio = 0;  // the rotation's clock where its turn starts
  };
  struct EmCurso {
    std::shared_ptr<Turno> turno;
    int rota = 0;
    double inicio = 0;
    std::chrono::steady_clock::time_point desde;
    bool aberto = false;
  };
  struct Rota {
    double estimativa = -1;  // seconds its recent requests held a worker (-1: none seen)
    int em_curso = 0;        // workers answering it now
  };
  using Fila = std::map<std::pair<double, std::uint64_t>, Tarefa>;

  // Under m_: the rotation's clock brought to now.
  void avancar();
  // Under m_: the index of a route (the last one stands for every route past the table's size).
  int rota_de(std::string_view metodo, std::string_view caminho);
  // Under m_: a request of `turno` on `rota` starts now on a worker / its worker is done with it.
  void abrir(EmCurso& e, std::shared_ptr<Turno> turno, int rota, double inicio);
  void fechar(EmCurso& e);
  // Under m_: the first task in the rotation whose route has room (at the end, the first one).
  Fila::iterator proxima();
  // Whether a task could be taken now (under m_).
  bool algo_a_tomar() { return proxima() != fila_.end(); }

  const int n_;
  Fila fila_;
  std::uint64_t chegadas_ = 0;
  std::map<std::string, int, std::less<>> indice_rotas_;
  std::vector<Rota> rotas_;
  int em_curso_ = 0;  // workers answering a request
  double relogio_ = 0;
  std::chrono::steady_clock::time_point visto_ = std::chrono::steady_clock::now();
  int teto_por_rota_ = 1;
  std::vector<Ocioso*> ociosos_;  // the idle workers, the last one to go idle on top
  std::mutex m_;
  bool fim_ = false;
};

}  // namespace quarnet::app::server::transporte
