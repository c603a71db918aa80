#pragma once
// The creator's search space: how many combinations of k members out of n there are for every k
// of a size range, and the pull object that hands them out one at a time, every one in a seeded
// random order when the space is small, random draws that skip repeats otherwise.
//
// A combination is an ascending list of distinct member positions (rows of MembrosPreparados),
// never strategy ids.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarnet/py/json.hpp"
#include "quarnet/py/random.hpp"

namespace quarnet::factory::combinador {

using Combo = std::vector<int32_t>;

// The size of a space: exact while it fits in 64 bits, else only its floating-point value.
struct Contagem {
  std::optional<uint64_t> exato;
  double aproximado = 0.0;
  // Exact comparison with a bound (a count beyond 64 bits exceeds every bound).
  bool ate(int64_t limite) const { return exato && limite >= 0 && *exato <= static_cast<uint64_t>(limite); }
  // An integer while it fits in int64, else a double.
  py::Json json() const;
};

// Sum of C(n, k) for k from max(1, kmin) to min(kmax, n); 0 for an empty range or n <= 0.
Contagem espaco_de_busca(int64_t n_eas, int64_t kmin, int64_t kmax);

// The counters of a run, reset by its first pull.
struct EstatisticasDaBusca {
  std::string modo;  // "", then "exaustivo" or "sorteio"
  int64_t emitidos = 0;
  int64_t tentativas = 0;
  int64_t repetidos_pos_teto = 0;
  bool esgotou_tentativas = false;
};

struct OpcoesDaBusca {
  int64_t exaustivo_max = 200000;  // largest space handed out whole
  int64_t vistos_max = 2000000;    // combinations remembered in random mode (at least 1)
  int64_t tentativas_max = 0;      // draws allowed in random mode; 0: no limit
};

// gerar_combos: nothing happens on construction. The first pull resets the counters (the
// caller's, or private ones when `stats` is null; they must outlive the generator) and chooses
// the mode; each pull hands out one combination, valid until the next pull; nullptr once ended.
//
// Without a draw limit the random mode also ends once its memory (not frozen) holds every
// combination of the space, since no new one can come.
class GeradorDeCombos {
 public:
  GeradorDeCombos(int64_t n_eas, int64_t kmin, int64_t kmax, int64_t seed, OpcoesDaBusca opcoes = {},
                  EstatisticasDaBusca* stats = nullptr);
  ~GeradorDeCombos();
  GeradorDeCombos(const GeradorDeCombos&) = delete;
  GeradorDeCombos& operator=(const GeradorDeCombos&) = delete;

  const Combo* proximo();
  const EstatisticasDaBusca& stats() const { return *stats_; }
  // Combinations the random mode's memory holds (tests and the benchmark).
  std::size_t test_memoria() const;

 private:
  class Memoria;
  void iniciar();
  const Combo* proximo_exaustivo();
  const Combo* proximo_sorteio();

  int64_t n_, kmin_, kmax_, seed_;
  OpcoesDaBusca op_;
  EstatisticasDaBusca proprias_;
  EstatisticasDaBusca* stats_;
  enum class Estado { Novo, Exaustivo, Sorteio, Fim } estado_ = Estado::Novo;
  std::optional<py::Generator> rng_;
  Combo atual_;
  // Exhaustive mode: every combination laid end to end, and the shuffled (start, size) list.
  std::vector<int32_t> todas_;
  struct Trecho {
    uint32_t inicio;
    uint32_t k;
  };
  std::vector<Trecho> ordem_;
  std::size_t pos_ = 0;
  // Random mode.
  std::vector<double> pesos_;  // normalised weight of each size kmin..kmax
  std::vector<int32_t> indices_;
  std::unique_ptr<Memoria> memoria_;
  bool congelada_ = false;
  uint64_t total_ = 0;  // the space's size while it fits in 64 bits, else 0
};

}  // namespace quarnet::factory::combinador
