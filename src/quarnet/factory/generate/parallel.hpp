#pragma once
// Parallel mining: the requested draws split into one batch per worker, each batch sampled and
// screened (repeats, two-asset blocks, entry selectivity, tier-1 backtest, profit factor, net
// result) in a shared pool of worker processes, the survivors merged, cleared of repeats and
// sorted by fitness.
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::generate {

inline constexpr int64_t SEED_PRIME = 100003;
inline constexpr double MARE_FATOR_SEL = 0.5;

// One batch's work.
struct BatchJob {
  data::OhlcvView ohlcv;
  int64_t n = 0;
  int64_t sub_seed = 0;
  double min_pf = 1.1;
  double min_net = 0.0;
  std::optional<std::string> catalog_path;
  std::optional<std::string> fit_kind;
  std::optional<std::vector<std::string>> only;
  py::Json constraints = nullptr;
  py::Json risk_ctx = nullptr;
  bool recusar_relacional = false;
  std::optional<data::OhlcvView> peer;
};

// {"survivors": [...], "tried", "no_trades", "low_pf", "low_net", "fora_banda", "sem_vizinho"}
py::Json mine_batch(const BatchJob& job);

struct MineOptions {
  int64_t seed = 0;
  std::optional<int64_t> workers;  // absent: logical processors minus 2, at least 1
  double min_pf = 1.1;
  double min_net = 0.0;
  std::optional<std::string> catalog_path;
  std::string fitness_kind = "ret_dd";
  std::optional<std::vector<std::string>> only;
  py::Json constraints = nullptr;
  py::Json risk_ctx = nullptr;
  bool recusar_relacional = false;
  std::shared_ptr<const data::Ohlcv> peer;
};

struct MineResult {
  std::vector<py::Json> survivors;  // {"hash", "genome", "score", "fit"}, best first
  py::Json stats;                   // {"tried", "no_trades", "low_pf", "low_net", "fora_banda", "sem_vizinho"}
};

// The series' storage must stay alive during the call. Errors of a batch reach the caller as the
// error the batch raised (screen errors keep their key and values).
MineResult mine_parallel(const data::OhlcvView& ohlcv, int64_t n_strategies, const MineOptions& opt = {});

std::vector<int64_t> batch_sizes(int64_t total, int64_t workers);
double piso_de_selecao(const py::Json& constraints);

// The shared pool of worker processes: its live processes (for the desktop shell to end) and its
// reset (shuts it down; the next call creates a fresh one).
std::vector<pid_t> pool_live_workers();
void reset_pool();

}  // namespace quarnet::factory::generate
