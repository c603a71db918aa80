#pragma once
// Both stages and the result filters of a batch of combinations, run on several threads. Each
// evaluation is pure, so the caller applies the results one by one in the generator's order and
// gets the same counts, kept portfolios and note whatever the number of threads.
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "quarnet/factory/combinador/busca.hpp"
#include "quarnet/factory/combinador/estagio1.hpp"
#include "quarnet/factory/combinador/estagio2.hpp"
#include "quarnet/factory/combinador/membros.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::combinador {

// The outcome of one combination.
struct Avaliacao {
  ResultadoEstagio1 estagio1;
  py::Json metricas;       // stage two's metrics; null when stage one refused
  bool passou_filtros = false;
  std::string motivo_filtro;  // key of the first result filter that failed
  std::exception_ptr erro;    // a failure of stage two or of the filters, for the caller to raise
};

// What every evaluation reads; it must outlive the evaluator.
struct ContextoDeAvaliacao {
  const MembrosPreparados* prep = nullptr;
  const TradesPorPosicao* trades = nullptr;
  std::span<const double> capitais;  // by position; the first member's is the account's
  std::optional<double> max_corr;
  std::vector<FiltroDiario> diarios;
  py::Json filtros = py::Json::array();  // every result filter
};

class AvaliadorEmLote {
 public:
  // `threads` counts the caller's own: 1 evaluates on the calling thread only.
  AvaliadorEmLote(ContextoDeAvaliacao ctx, int threads);
  ~AvaliadorEmLote();
  AvaliadorEmLote(const AvaliadorEmLote&) = delete;
  AvaliadorEmLote& operator=(const AvaliadorEmLote&) = delete;

  // Evaluates every combination of `lote` into `out` (resized to match), in any order.
  void avaliar(std::span<const Combo> lote, std::vector<Avaliacao>& out);
  // One combination, on the calling thread.
  Avaliacao avaliar_um(std::span<const int32_t> combo, std::vector<double>& rascunho) const;

 private:
  void trabalhar(std::vector<double>& rascunho);
  void laco();

  ContextoDeAvaliacao ctx_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable cv_, feito_;
  std::span<const Combo> lote_;
  std::vector<Avaliacao>* out_ = nullptr;
  std::size_t proximo_ = 0;
  std::size_t ativos_ = 0;
  uint64_t geracao_ = 0;
  bool fim_ = false;
  std::vector<double> rascunho_;
};

}  // namespace quarnet::factory::combinador
