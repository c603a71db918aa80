#pragma once
// What a mining job runs, read once when the job starts: the request's choices (file, window,
// blocks, constraints, filters, target), the factory's funnel configuration and the mining settings.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::mining {

inline constexpr int64_t BATCH = 200;       // strategies per batch of the fixed-batch job
inline constexpr int64_t SEED_STEP = 7919;  // distance between the seeds of consecutive batches

// The "mining" section of the settings.
struct MiningSettings {
  int64_t population = 200;        // strategies per batch of the two-phase job
  std::optional<int64_t> workers;  // mining processes; unset: the pool's own choice
  double batch_delay_s = 0.0;      // pause after each batch
  // Byte budget of the memo the workers of a call share; unset: sized from the memory. Read by the
  // job from "memo_compartilhada_mb".
  std::optional<std::size_t> shared_memo_bytes;
};
// Reads the section; a missing or unreadable number throws (py::TypeError, std::invalid_argument).
MiningSettings mining_settings(const py::Json& section);
// The section's worker count alone (0: unset, the pool's own choice), as mining_settings reads it.
std::optional<int64_t> mining_workers(const py::Json& section);

struct MiningPlan {
  std::string db_path;  // the bank the job writes to
  // Every write of the job's bank connection goes through it (a test's disk that fills); empty:
  // the system's.
  platform::WriteFn bank_write;
  int64_t run_id = 0;
  int64_t session_id = 0;  // 0: no session
  std::string csv_path;
  std::pair<std::string, std::string> window;  // first and last date; "" leaves that end open
  int64_t seed = 0;
  std::shared_ptr<const funnel::FunnelConfig> funnel_cfg;  // nullptr: defaults
  std::optional<std::vector<std::string>> only;            // blocks mining may draw
  py::Json constraints = nullptr;
  py::Json filters = nullptr;  // list of {"metric", "op", "value"} or null
  int64_t max_batches = 0;     // fixed-batch job only; 0: no limit
  MiningSettings settings;

  // The two-phase job's own.
  int64_t target_results = 0;         // stored results each round mines for
  bool continuous = true;             // a new round after each closed one
  bool so_robustez = false;           // the robustness phase over the factory's queue, no mining
  std::vector<int64_t> robustez_ids;  // that queue's strategies; empty: the whole queue
  double started_at = 0.0;            // when the job was filed (clock seconds; 0: unknown)
  // Whether each round's phase two gives back what its stage threads' heaps free
  // (platform::ReturningFreedMemory); false keeps it, the reference a measure of that is taken against.
  bool return_freed_memory = true;

  std::optional<int64_t> session() const {
    return session_id != 0 ? std::optional<int64_t>(session_id) : std::nullopt;
  }
};

// A JSON number, numeric text or boolean as an integer (floats truncated); py::TypeError otherwise,
// std::invalid_argument / std::out_of_range for unreadable text.
int64_t as_int(const py::Json& v);

// Adds 1 to `counter[key]` (a JSON object kept in the order of first increment; absent counts 0).
void bump(py::Json& counter, const std::string& key);

// Batches of `lote` strategies that the factory's earlier sessions drew: n_mined_total // lote,
// never negative; 0 for a missing record or unreadable numbers; a `lote` of 0 divides by 1.
int64_t lotes_ja_sorteados(const py::Json& run, const py::Json& lote);

}  // namespace quarnet::factory::mining
