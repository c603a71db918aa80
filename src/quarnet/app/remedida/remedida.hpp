#pragma once
// The batch re-measure service: measures a list of banked strategies again, one after another, on a
// background thread ("qn-remedida"), while the results screen polls the batch's progress and takes
// each refreshed row as soon as it is done. One batch runs at a time; the two newest finished
// batches are kept, and only the newest of them keeps its rows.
//
// Locks: the service lock is always taken before a batch's lock, never the other way round; no lock
// is held while a measurement runs. `atual`, `fim`, `parar` and the service's closing flag are
// atomic. The service and its batches are reference-counted: the worker holds both, so it never
// touches freed memory even when it outlives every other holder.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::app::remedida {

// The measurement of one strategy: its answer ({approved, status, failed_at, linha, ...}; null
// counts as {}), or a failure (app::ErroHttp for an HTTP answer such as 404).
using Medir = std::function<py::Json(int64_t sid)>;
// Starts `corpo` on a new detached thread; throws when the thread cannot be started.
using IniciarThread = std::function<void(std::function<void()> corpo)>;

class LoteDeRemedida {
 public:
  LoteDeRemedida(std::string id, std::vector<int64_t> ids) : id(std::move(id)), ids(std::move(ids)) {}

  const std::string id;            // 12 lower-case hex digits
  const std::vector<int64_t> ids;  // in the order given, each once

  // The id taken up last; nullopt before the first and once the batch has ended.
  std::optional<int64_t> atual() const;
  void definir_atual(std::optional<int64_t> sid);
  std::atomic<bool> fim{false};    // the worker has ended (set once)
  std::atomic<bool> parar{false};  // a stop was asked (set once)

  // Appends one item under the batch lock.
  void anotar(py::Json item);
  // Every item loses its row: its keys but `linha` in order, then `linha` null.
  void resumir();
  // {id, total, n_feitas, atual, fim, parado, erro, desde, feitas}; `desde` null or negative: 0.
  py::Json as_dict(std::optional<int64_t> desde = 0) const;

 private:
  static constexpr int64_t kSemAtual = INT64_MIN;
  std::atomic<int64_t> atual_{kSemAtual};
  mutable std::mutex mu_;
  std::vector<py::Json> feitas_;
};

// A start refused while a batch runs; what() is the running batch's id.
class LoteOcupado : public std::runtime_error {
 public:
  explicit LoteOcupado(std::shared_ptr<LoteDeRemedida> lote)
      : std::runtime_error(lote->id), lote(std::move(lote)) {}
  std::shared_ptr<LoteDeRemedida> lote;
};

class Remedidas : public std::enable_shared_from_this<Remedidas> {
 public:
  static constexpr std::size_t GUARDAR = 2;

  // `iniciar_thread` absent: a detached std::thread named "qn-remedida".
  static std::shared_ptr<Remedidas> criar(Medir medir, IniciarThread iniciar_thread = nullptr);

  // A new batch of the ids without repeats (first occurrence kept), its worker started. Throws
  // LoteOcupado while a batch runs (also while it is stopping). When the worker cannot be started
  // the batch is ended at once (atual null, fim true) and the failure passes to the caller.
  std::shared_ptr<LoteDeRemedida> iniciar(const std::vector<int64_t>& ids);
  std::shared_ptr<LoteDeRemedida> get(const std::string& lid) const;
  // The batch started last while it has not ended, else null.
  std::shared_ptr<LoteDeRemedida> vivo() const;
  // Asks the batch to stop (also an ended one); false for an unknown id.
  bool parar(const std::string& lid);
  // Closing for good: the running batch stops at its next check, later batches end at once.
  // Returns without waiting for the worker.
  void encerrar();

  // Ids of the batches in the table, in creation order (tests only).
  std::vector<std::string> test_ids_guardados() const;

 private:
  Remedidas(Medir medir, IniciarThread iniciar_thread);
  void rodar(const std::shared_ptr<LoteDeRemedida>& lote);
  void podar();  // under mu_

  Medir medir_;
  IniciarThread iniciar_thread_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<LoteDeRemedida>> lotes_;  // creation order
  std::shared_ptr<LoteDeRemedida> vivo_;
  std::atomic<bool> encerrando_{false};
};

// 12 hex digits of a random (version 4) UUID.
std::string novo_id();

}  // namespace quarnet::app::remedida
