#pragma once
// Parallel mining: the requested draws split into one batch per worker, each batch sampled and
// screened (repeats, two-asset blocks, entry selectivity, tier-1 backtest, profit factor, net
// result) in a shared pool of worker processes, the survivors merged, cleared of repeats and
// sorted by fitness.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/random.hpp"

namespace quarnet::factory::indicators {
class SharedMemo;
}

namespace quarnet::factory::generate {

inline constexpr int64_t SEED_PRIME = 100003;
// The most worker processes a call starts per logical processor: more only queue on the
// processors while each holds its own copy of the work's memory.
inline constexpr int64_t kMaxWorkersPerProcessor = 4;
inline constexpr double MARE_FATOR_SEL = 0.5;

// One batch's work.
struct BatchJob {
  data::OhlcvView ohlcv;
  int64_t n = 0;
  py::Seed sub_seed = 0;
  double min_pf = 1.1;
  double min_net = 0.0;
  std::optional<std::string> catalog_path;
  std::optional<std::string> fit_kind;
  std::optional<std::vector<std::string>> only;
  py::Json constraints = nullptr;
  py::Json risk_ctx = nullptr;
  bool recusar_relacional = false;
  std::optional<data::OhlcvView> peer;
  // The call's memo shared by every batch (may be null), and the bound in bytes of the batch's own
  // memo (0: none).
  indicators::SharedMemo* shared_memo = nullptr;
  std::size_t memo_bytes = 0;
  // Without a shared memo, the bytes of series the batch's cache keeps behind its own memo once
  // that one evicts them (IndicatorCache::set_spare_bytes; 0: none).
  std::size_t spare_memo_bytes = 0;
  // The most bytes of free series buffers the batch's thread keeps for reuse (0: the buffers' own
  // bound, indicators::buffers::kMaxBytes).
  std::size_t buffer_pool_bytes = 0;
  // Benchmarks only: the batch's caches compute as before lane groups and shared series
  // (IndicatorCache::test_previous_path).
  bool test_previous_kernels = false;
  // Benchmarks only: the batch screens each draw walking the bars as before (the rule's and the
  // first tier's previous passes, the score record made before the pf and net cuts).
  bool test_previous_passes = false;
  // Tests only: the call's shared memo takes the system for one with memory to spare
  // (MineOptions::test_memory_to_spare).
  bool test_memory_to_spare = false;
};

// {"survivors": [...], "tried", "no_trades", "low_pf", "low_net", "fora_banda", "sem_vizinho"}
py::Json mine_batch(const BatchJob& job);

struct MineOptions {
  py::Seed seed = 0;               // any whole number Python accepts; batch k draws with seed * 100003 + k
  std::optional<int64_t> workers;  // absent: logical processors minus 2, at least 1; at most
                                   // kMaxWorkersPerProcessor per logical processor
  double min_pf = 1.1;
  double min_net = 0.0;
  std::optional<std::string> catalog_path;
  std::string fitness_kind = "ret_dd";
  std::optional<std::vector<std::string>> only;
  py::Json constraints = nullptr;
  py::Json risk_ctx = nullptr;
  bool recusar_relacional = false;
  std::shared_ptr<const data::Ohlcv> peer;
  // Bytes all of the call's memos may hold together (the one its workers share, each worker's own
  // and a lone worker's second memo); absent: a quarter of the physical memory; 0: no shared memo
  // (each worker computes what its own memo lacks).
  std::optional<std::size_t> shared_memo_bytes;
  // Keep the shared memo (and the series handed to the workers) after the call, for the next call on
  // the same series, until release_kept_memo() or a kept call on another series. Without it the
  // memo goes with the call, unless a kept one for the same series is there to be used.
  bool keep_memo = false;
  // The process makes no other mining call (the command line): the shared memo is sized from this
  // call's draws, bars and workers instead of the budget every call of the process shares, and it
  // is the call's own (a region of its own with enough draws per worker, else one data file per
  // worker), given back when the call returns (the pool keeps no region for it).
  bool memo_for_this_call_only = false;
  // With memo_for_this_call_only: the memo's files are closed in the background once the call
  // returns, on a few threads, while the caller writes what it found; wait_for_memo_release() (or
  // exit_once_workers_end) waits for them.
  bool release_memo_after_return = false;
  // Benchmarks and tests only: the shared memo in data files (series written with pwrite into one
  // data file per worker) for any call, to measure them beside the one region in the same process.
  bool test_memo_in_data_files = false;
  // Benchmarks only: every batch's caches compute as before lane groups and shared series, to
  // measure the kernels beside their previous path in the same process.
  bool test_previous_kernels = false;
  // Benchmarks only: every batch screens its draws walking the bars as before (BatchJob's
  // test_previous_passes), to measure the screen beside its previous passes in the same process.
  bool test_previous_passes = false;
  // Benchmarks and tests only: a region of its own for this call's memo, made and given back with the
  // call, instead of the one the pool keeps from call to call.
  bool test_memo_region_per_call = false;
  // Tests only: the call's shared memo takes the system for one with memory to spare, whatever it
  // has free, so that what a test checks of the memo does not hang on the machine's free memory
  // (short of it, a memo takes no new slots and a region no pages ahead).
  bool test_memory_to_spare = false;
};

struct MineResult {
  std::vector<py::Json> survivors;  // {"hash", "genome", "score", "fit"}, best first
  py::Json stats;                   // {"tried", "no_trades", "low_pf", "low_net", "fora_banda", "sem_vizinho"}
};

// The heap a lone worker of a program's only call (memo_for_this_call_only, the budget unset) fills,
// about, on a series of `bars` bars: its two memos and ten working series.
std::size_t lone_call_heap_bytes(std::size_t bars);

// The series' storage must stay alive during the call. Errors of a batch reach the caller as the
// error the batch raised (screen errors keep their key and values); a batch that runs out of memory
// ends the call with py::MemoryError naming the batch. A worker that cannot be started:
// platform::PoolStartError with the system's reason.
MineResult mine_parallel(const data::OhlcvView& ohlcv, int64_t n_strategies, const MineOptions& opt = {});

std::vector<int64_t> batch_sizes(int64_t total, int64_t workers);
// The most workers one call uses: kMaxWorkersPerProcessor times the logical processors.
int64_t max_workers();
// The worker count a call asks for (`workers`; absent: the logical processors minus 2), held
// between 1 and max_workers(): the count the pool is built for.
int64_t asked_workers(std::optional<int64_t> workers);
// The workers a call of `n_strategies` draws mines with: the count it asks for, no more than its
// draws (1: in the calling process).
int64_t call_workers(int64_t n_strategies, std::optional<int64_t> workers);
double piso_de_selecao(const py::Json& constraints);

// The shared pool of worker processes: its live processes (for the desktop shell to end) and its
// reset (shuts it down; the next call creates a fresh one).
std::vector<pid_t> pool_live_workers();
void reset_pool();

// Gives back the memo kept by calls with keep_memo (its files close once no running call uses it;
// the pool's region goes back to the pool with none of its series' pages held).
void release_kept_memo();

// Waits until the memo files that calls with release_memo_after_return left closing are closed
// (their pages given back); at once when there are none.
void wait_for_memo_release();

// Once a program's last mining call has returned (the command line): the pool's workers are ended
// on a thread of their own, at once (killed, not left to finish a job) and reaped, while the caller
// writes what it found; the next call, if any, starts a fresh pool. exit_once_workers_end waits for
// them.
void end_workers_in_background();

// The end of a program whose last work was mining (the command line), once what it wrote is on disk
// and its output flushed: the memo files being freed are waited for, the pool's workers are ended
// at once and reaped (those end_workers_in_background began ending waited for), and a memo region
// the pool still holds is freed, so that the program's processor time and memory, as its caller
// (a shell's `time`, `wait`, a supervisor) sees them, are the whole call's and nothing of it runs on
// after it; then it ends with `status` without the at-exit handlers.
[[noreturn]] void exit_once_workers_end(int status);

// Counters of the shared memo of the last call that had one in this process (benchmarks and tests):
// what that call did, and the memo as it stands after it.
struct MemoCounters {
  uint64_t lookups = 0, hits = 0, waits = 0, computed = 0, taken_over = 0, no_room = 0, evictions = 0;
  uint64_t bytes_used = 0;  // the most series bytes the memo held at once
  bool kept = false;        // the call found the memo an earlier call had kept
  bool reused = false;      // the call's memo was the pool's region, started over after an earlier call
};
MemoCounters test_last_memo_counters();
// The inode of the memo region the pool keeps between calls (every worker maps it, and this process
// holds it), 0 when there is none.
uint64_t test_pool_memo_region();

}  // namespace quarnet::factory::generate
