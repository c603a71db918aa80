#pragma once
// What a job shows while it runs: its live round record, its note record and its map of stored
// results left out for another context. The job's worker thread (and the route that starts the job)
// write them; the threads that answer the screen's polls read them. One lock guards every read and
// write, so a poll always copies a consistent record and renders it after letting go of the lock.
#include <functional>
#include <mutex>
#include <string>

#include "quarnet/app/notas/notas.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::notas {

class Painel {
 public:
  // ---- writers (the job's worker thread, the starting route) ----
  // Replaces the round (a record of rodada_nova; {} for none).
  void definir_rodada(py::Json r);
  // Runs `muda` on the round under the lock; false (and nothing run) when the job has no round.
  bool na_rodada(const std::function<void(py::Json&)>& muda);
  // Counts a cut while the round is mining (rodada::contar_corte); false when nothing was counted.
  bool contar_corte(std::string_view motivo, int64_t quantos = 1);
  void definir_nota(py::Json dados);
  // Adds the rows left out (a new entry replaces one with the same id).
  void juntar_fora_de_contexto(const ForaDeContexto& fora);

  // ---- readers (copies taken under the lock) ----
  py::Json rodada() const;
  // The round's public form at `agora` ({} when the job has no round).
  py::Json rodada_publica(double agora) const;
  py::Json nota_dados() const;
  ForaDeContexto fora_de_contexto() const;
  // The rendered note record alone ("nota_rodada") and the combined note ("note").
  std::string nota_rodada() const;
  std::string nota() const;

 private:
  mutable std::mutex mu_;
  py::Json rodada_ = py::Json::object();
  py::Json nota_dados_ = py::Json::object();
  ForaDeContexto fora_;
};

}  // namespace quarnet::app::notas
