#include "quarnet/factory/generate/parallel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <unordered_set>

#include "platform/files.hpp"
#include "platform/process_pool.hpp"
#include "platform/threads.hpp"
#include "quarnet/factory/backtest/tier1.hpp"
#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/codegen/uses.hpp"
#include "quarnet/factory/eval/evaluator.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/generate/parallel_memo.hpp"
#include "quarnet/factory/generate/parallel_worker.hpp"
#include "quarnet/factory/generate/sampler.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/indicators/buffers.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/factory/indicators/shared_memo.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::generate {
namespace {

using detail::Handover;
using detail::handover;
using detail::job_payload;
using detail::out_of_memory_text;
using detail::raise_error_record;
using py::Json;

const char* const kStatKeys[] = {"tried", "no_trades", "low_pf", "low_net", "fora_banda", "sem_vizinho"};

double real_of(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return py::float_of(v.get<std::string>());
  throw py::TypeError("float() argument must be a string or a real number, not '" + std::string(v.type_name()) + "'");
}

// ---- The shared pool ---------------------------------------------------------------------------------
std::mutex g_counters_lock;
MemoCounters g_last_counters;

std::mutex g_pool_lock;
std::shared_ptr<platform::ProcessPool> g_pool;

// The pool for a call that asks for `workers` processes. One built for another count is replaced
// (shut down, and a fresh one of that count made), so that a job mines with the count its settings
// give, however many the pool had for the job before; unless another call maps on it at this moment,
// whose work would be cut short: then this call's batches queue on it as it is, and a later call
// replaces it. A call holds the pool it was given (a copy of g_pool, made only here, under the lock)
// until its map returns.
std::shared_ptr<platform::ProcessPool> pool(int64_t workers) {
  const auto want = static_cast<std::size_t>(std::max<int64_t>(workers, 1));
  std::shared_ptr<platform::ProcessPool> other;
  std::lock_guard<std::mutex> lk(g_pool_lock);
  if (g_pool && g_pool->size() != want && g_pool.use_count() == 1) other = std::move(g_pool);
  if (!g_pool) {
    static const bool at_exit = [] {
      std::atexit([] {
        release_kept_memo();
        reset_pool();
      });
      return true;
    }();
    (void)at_exit;
    if (other) other->shutdown();
    g_pool = std::make_shared<platform::ProcessPool>(platform::ProcessPool::Options{.workers = want});
  }
  return g_pool;
}

// A call that mines alone, asked for one worker: a pool built for more that no call maps on goes, so
// that a job set to one worker leaves no idle processes holding memory.
void end_idle_pool() {
  std::shared_ptr<platform::ProcessPool> idle;
  {
    std::lock_guard<std::mutex> lk(g_pool_lock);
    if (g_pool && g_pool.use_count() == 1) idle = std::move(g_pool);
  }
  if (idle) idle->shutdown();
}

}  // namespace

int64_t max_workers() {
  const unsigned hc = std::thread::hardware_concurrency();
  return kMaxWorkersPerProcessor * static_cast<int64_t>(hc == 0 ? 2 : hc);
}

int64_t asked_workers(std::optional<int64_t> workers) {
  int64_t w = 0;
  if (workers) {
    w = *workers;
  } else {
    const unsigned hc = std::thread::hardware_concurrency();
    w = static_cast<int64_t>(hc == 0 ? 2 : hc) - 2;
  }
  return std::max<int64_t>(std::min(w, max_workers()), 1);
}

int64_t call_workers(int64_t n_strategies, std::optional<int64_t> workers) {
  return std::max<int64_t>(std::min(asked_workers(workers), n_strategies), 1);
}

// ---- Screens ----------------------------------------------------------------------------------------
std::vector<int64_t> batch_sizes(int64_t total, int64_t workers) {
  const int64_t base = total / workers;
  const int64_t rem = total - base * workers;
  std::vector<int64_t> out(static_cast<std::size_t>(workers), base);
  out[0] = base + rem;
  return out;
}

double piso_de_selecao(const Json& constraints) {
  double piso = 0.0005;
  if (constraints.is_object() && constraints.contains("sel_min")) piso = real_of(constraints["sel_min"]);
  if (constraints.is_object() && constraints.contains("mare") && py::truthy(constraints["mare"])) piso *= MARE_FATOR_SEL;
  return piso;
}

Json mine_batch(const BatchJob& job) {
  const std::string fit_kind = (job.fit_kind && !job.fit_kind->empty()) ? *job.fit_kind : "ret_dd";
  const std::string path =
      (job.catalog_path && !job.catalog_path->empty()) ? *job.catalog_path : catalog::default_catalog_path();
  const catalog::Catalog cat = catalog::Catalog::load(path);
  const bool has_time = job.ohlcv.has_time();
  std::optional<std::vector<std::string>> only;
  if (job.only && !job.only->empty()) only = job.only;
  // A negative seed is refused as numpy's default_rng refuses it, never read as a large one.
  if (job.sub_seed.negative()) throw py::ValueError("expected non-negative integer");
  Sampler sampler(cat, job.sub_seed, has_time, only, job.constraints);
  // The thread's free buffers kept within the batch's bound while it runs, and the usual bound after.
  const std::size_t pool_bound_before =
      job.buffer_pool_bytes > 0 ? indicators::buffers::set_max_bytes(job.buffer_pool_bytes) : 0;
  const platform::ScopeGuard pool_bound([&] {
    if (job.buffer_pool_bytes > 0) indicators::buffers::set_max_bytes(pool_bound_before);
  });
  indicators::IndicatorCache cache(job.ohlcv, job.peer);
  cache.share(job.shared_memo);
  cache.test_previous_path(job.test_previous_kernels);
  cache.set_memo_bytes(job.memo_bytes);
  if (!job.shared_memo) cache.set_spare_bytes(job.spare_memo_bytes);
  std::optional<backtest::RiskContext> risk;
  if (job.risk_ctx.is_object()) risk = backtest::RiskContext::from_json(job.risk_ctx);

  std::unordered_set<std::string> seen;
  Json survivors = Json::array();
  int64_t no_trades = 0, low_pf = 0, low_net = 0, fora_banda = 0, sem_vizinho = 0;
  const double sel_lo = piso_de_selecao(job.constraints);
  double sel_hi = 0.0;
  if (job.constraints.is_object() && job.constraints.contains("sel_max") && py::truthy(job.constraints["sel_max"])) {
    sel_hi = real_of(job.constraints["sel_max"]);
  }

  // The draws are taken a few dozen at a time and their indicator requests computed ahead in lane
  // groups; each draw is then screened as before. Drawing ahead changes nothing: the sampler draws
  // the same strategies in the same order, and a draw that fails is raised once those before it
  // are done, as when each was drawn in turn.
  constexpr int64_t kAhead = 64;
  std::vector<std::shared_ptr<const genome::Genome>> drawn;
  std::vector<std::string> hashes;
  std::vector<const genome::Genome*> fresh;
  std::exception_ptr draw_failed;
  std::size_t next = 0;
  for (int64_t i = 0; i < job.n; ++i) {
    if (next == drawn.size()) {
      drawn.clear();
      hashes.clear();
      fresh.clear();
      next = 0;
      if (draw_failed) std::rethrow_exception(draw_failed);
      try {
        for (int64_t k = i; k < job.n && k < i + kAhead; ++k) {
          drawn.push_back(sampler.sample());
          hashes.push_back(genome::struct_hash(*drawn.back()));
          if (!seen.count(hashes.back())) fresh.push_back(drawn.back().get());
        }
      } catch (...) {
        draw_failed = std::current_exception();
      }
      cache.prepare(fresh);
      if (drawn.empty()) std::rethrow_exception(draw_failed);
    }
    const auto g = std::move(drawn[next]);
    std::string h = std::move(hashes[next]);
    ++next;
    if (!seen.insert(h).second) continue;
    if (job.recusar_relacional && codegen::usa_bloco_relacional(*g)) {
      ++sem_vizinho;
      continue;
    }
    if (sel_hi > 0) {
      double taxa;
      try {
        const auto flags = (job.test_previous_passes ? eval::test_evaluate_previous_passes(g->entry, cache)
                                                     : eval::evaluate(g->entry, cache))
                               .to_flags();
        std::size_t on = 0;
        for (auto f : flags) on += f ? 1 : 0;
        taxa = flags.empty() ? std::nan("") : static_cast<double>(on) / static_cast<double>(flags.size());
      } catch (const std::exception&) {
        taxa = -1.0;
      }
      if (taxa >= 0 && !(sel_lo <= taxa && taxa <= sel_hi)) {
        ++fora_banda;
        continue;
      }
    }
    const auto R = backtest::backtest_tier1(*g, cache, 0.04, risk, job.test_previous_passes);
    if (!R || R->empty()) {
      ++no_trades;
      continue;
    }
    // Most draws fall at these two cuts: the full score record only for those that pass them.
    std::optional<Json> record_first;
    if (job.test_previous_passes) record_first = backtest::score(*R);
    const backtest::ScoreCut cut = record_first ? backtest::ScoreCut{(*record_first)["pf"].get<double>(),
                                                                     (*record_first)["net"].get<double>()}
                                                : backtest::score_cut(*R);
    if (cut.pf < job.min_pf) {
      ++low_pf;
      continue;
    }
    if (cut.net <= job.min_net) {
      ++low_net;
      continue;
    }
    Json sc = record_first ? std::move(*record_first) : backtest::score(*R);
    Json rec = Json::object();
    rec["hash"] = std::move(h);
    rec["genome"] = genome::to_dict(*g);
    rec["score"] = std::move(sc);
    rec["fit"] = py::round(backtest::fitness(*R, fit_kind), 4);
    survivors.push_back(std::move(rec));
  }
  Json out = Json::object();
  out["survivors"] = std::move(survivors);
  out["tried"] = static_cast<int64_t>(seen.size());
  out["no_trades"] = no_trades;
  out["low_pf"] = low_pf;
  out["low_net"] = low_net;
  out["fora_banda"] = fora_banda;
  out["sem_vizinho"] = sem_vizinho;
  return out;
}

// ---- The call ----------------------------------------------------------------------------------------
namespace {
// What a lone worker's two memos keep together in a program's only call: it asks again mostly for
// what it read lately (measured at 100,000 bars, one worker, beside the memo of 400 entries alone:
// 2,000 draws 0.87 of its processor time with 400 series, 0.77 with 640 and 0.70 with 1,000; 20,000
// draws 0.89 with 640 and 0.82 with 720), so a few hundred series beyond its entries give most of
// what thousands would, for a sixth of their memory.
constexpr std::size_t kLoneSeries = 640;
// On a long file those series take gigabytes, and a call takes its pages from the system anew (a
// virtual machine that hands freed memory back to its host makes a call after a pause pay for each
// one, and stalls it while the host gives them): the two memos keep within this (measured on
// 2,000,000 M1 bars, 500 draws, beside 640 series in a quarter of the memory, 6.4 GB: with 3 GiB 0.69
// of the wall and 0.94 of the processor time, half the memory; with 2 GiB more processor time, with 4
// GiB more wall).
constexpr std::size_t kLoneBytes = std::size_t{3} << 30;
// With at least this many draws per worker, a program's only call shares its memo as one region of
// its own, which every worker maps once and writes in place, publishing the series worth their
// pages; with fewer, as data files, one per worker (see hand_over). Measured on 100,000 bars, the
// region (then publishing every series) against the data files in processor time: at 20,000 draws, 2
// workers 0.87, 4 0.88, 8 0.91, the automatic 14 (1,429 draws each) 1.04; at 2,000 draws, 3 and 8
// workers 1.05; at 200,000 draws, the automatic 14 0.82. With only the series worth their pages
// published in both, fewer draws per worker still gain nothing by the region (2,000 and 20,000
// draws on 3, 8 or 14 workers: 1.01-1.06 of the data files' processor time). At 2,500 draws a worker
// (20,000 on 8) the region took 0.94-0.96 of the data files' processor time, but 1.6 times their
// memory and a system share of 17-18 % against 13 %: its series are published at half the data
// files' cost, and each page of them is allocated, zeroed (twice, where the system zeroes every
// page it hands out: init_on_alloc, as on the machine measured) and mapped by its writer.
constexpr int64_t kRegionDrawsPerWorker = 3'000;
// The series a program's only call holds at once, per square root of its draws (and 16 per worker
// besides): as data files, room for about half as many again as its draws compute (48 per root);
// in a region of its own, fewer, since each series there keeps its pages for the whole call, and a
// full region makes room first among the series no worker has read since they were published (see
// SharedMemo::insert). Measured on 100,000 bars at 20,000 draws, 20 against 72 (where the region
// never filled: about 5,100 series published, 38 % of them never read again and 14 % once): on 2, 3
// and 4 workers 0.58-0.60 of the peak PSS and a system share of 9-10 % against 16-17 %, for about
// 14 % more series computed: 1.06-1.08 of the processor time on 2 workers, 1.02 on 3 and 4 (4-6
// interleaved runs); at 24 per root, 0.66-0.70 of the memory; with the bound but without the
// unread series going first, 1.03-1.06 times the processor time of both rules together.
constexpr double kSeriesPerRootInFiles = 72.0;
constexpr double kSeriesPerRootInRegion = 20.0;

// Each worker's own memo beside a shared memo: the few series a strategy reads at once (measured:
// 64 MiB each gives the same speed as 450 MiB at 100,000 bars), within a quarter of the budget for
// all of them.
std::size_t own_memo_beside_shared(std::size_t series_bytes, std::size_t whole, std::size_t workers) {
  return std::min(std::max<std::size_t>(4 * series_bytes, 64u << 20), whole / (4 * workers));
}

// Beside the memo the pool keeps from call to call (a job's calls keep it, batch after batch), each
// worker's own memo holds what one batch reads again (a batch starts with it empty, and every series
// it computes is published where it and the others read it in place from then on): a few series,
// so that the budget goes to the memo that serves every call. Measured through the server (batches
// of 200 draws on 100,000 bars, 4 workers, 1024 MB, 4 pairs): with 16 MiB instead of 64 MiB each
// (the kept memo 960 MB instead of 768 MB), the workers' processor time per draw 0.90-0.95, the
// whole job's 0.96-1.00.
std::size_t own_memo_beside_the_pools(std::size_t series_bytes) {
  return std::max<std::size_t>(4 * series_bytes, std::size_t{16} << 20);
}

// Beside a shared memo in a program's only call, each worker's own memo and its free series
// buffers are pages the process faults in anew (and gives back when it ends), and a short batch
// reads again few of the series it holds: about one series per kDrawsPerOwnSeries of the worker's
// draws, at least 4. Measured on 100,000 bars, 2,000 draws on 14 workers (143 each): with 64 MiB
// and 32 MiB of buffers a worker faulted in 27,000 pages, and the call spent 29-31 % of its
// processor time in the system; with 16 and 8 MiB, 9,100 pages, 16 %, and 0.90 of the processor
// time; down to 4 and 4 MiB no more processor time. At 20,000 draws on 14 (1,429 each) the full
// bounds stay: a quarter of them cost 5 % more processor time for the same system time.
constexpr int64_t kDrawsPerOwnSeries = 8;

std::size_t own_memo_for_short_batches(std::size_t series_bytes, std::size_t bound, int64_t per_worker) {
  const auto series = static_cast<std::size_t>(std::max<int64_t>(per_worker / kDrawsPerOwnSeries, 4));
  return std::min(bound, series * series_bytes);
}

// A lone worker's two memos together in a program's only call.
std::size_t lone_memos(std::size_t series_bytes, std::size_t whole) {
  return std::min({whole, kLoneSeries * series_bytes, kLoneBytes});
}

// One call of mine_parallel, step by step: how many workers, the peer cut to the series, the memo
// budgets, the handover, one job per worker, the batches mined (here or in the pool), their
// survivors merged and ranked. Each worker's seed is drawn from the call's seed and its index, so
// the steps draw nothing themselves.
class ParallelCall {
 public:
  ParallelCall(const data::OhlcvView& ohlcv, int64_t n_strategies, const MineOptions& opt)
      : ohlcv_(ohlcv), n_strategies_(n_strategies), opt_(opt) {}

  MineResult run() {
    choose_workers();
    cut_peer();
    size_shared_memo();
    hand_over();
    size_own_memo();
    make_jobs();
    // The memo's counters before the batches, so that the call's own share can be told.
    const auto before = memo_stats();
    const platform::ScopeGuard record([&] { record_counters(before); });
    return merged(mine_batches());
  }

 private:
  // The count asked for (the pool is built for it), and the call's own: no more than its draws.
  void choose_workers() {
    asked_ = asked_workers(opt_.workers);
    workers_ = call_workers(n_strategies_, opt_.workers);
  }

  void cut_peer() {
    peer_ = opt_.peer;
    if (peer_) peer_ = funnel::vizinho_recortado(peer_, ohlcv_.time);
    if (peer_) peer_view_ = peer_->view();
  }

  // One budget for all of a call's memos, stated once: the series the workers share, each worker's
  // own memo and a lone worker's second memo keep together within `shared_memo_bytes` (the
  // settings' "memo_compartilhada_mb") or, unset, a quarter of the physical memory; the prices and
  // each worker's working arrays (about ten series) come beside it. Each worker's own memo beside a
  // shared memo holds the few series a strategy reads at once (measured: 64 MiB each gives the same
  // speed as 450 MiB at 100,000 bars), within a quarter of the budget for all of them; the shared
  // memo has the rest.
  void size_shared_memo() {
    const std::size_t series_bytes = one_series_bytes();
    const auto workers = static_cast<std::size_t>(workers_);
    whole_ = opt_.shared_memo_bytes.value_or(0) > 0 ? *opt_.shared_memo_bytes
                                                    : indicators::SharedMemo::default_budget();
    own_beside_shared_ = own_memo_beside_shared(series_bytes, whole_, workers);
    // The application's calls share the pool's memo (one budget for all of them, so that a kept memo
    // serves any call on its series); a program's only call has its own (see size_own_memo).
    if (!programs_only_call())
      own_beside_shared_ = std::min(own_beside_shared_, own_memo_beside_the_pools(series_bytes));
    // 0: no shared memo (each worker computes what its own memo lacks).
    if (opt_.shared_memo_bytes && *opt_.shared_memo_bytes == 0) return;
    budget_ = whole_ - workers * own_beside_shared_;
    const double root = std::sqrt(static_cast<double>(std::max<int64_t>(n_strategies_, 0)));
    if (programs_only_call()) {
      // A program's only call (the command line) holds no more than its draws compute: about 48
      // distinct series per square root of the draws (863 at 500 draws, 2,122 at 2,000, 4,283 at
      // 8,000, 6,509 at 20,000): as data files with room for half as many again, in a region of its
      // own for fewer (kSeriesPerRootInRegion), and 16 per worker. Other calls keep one budget from
      // call to call, so that the pool's region and a kept memo serve them all.
      const double per_root = own_region() ? kSeriesPerRootInRegion : kSeriesPerRootInFiles;
      const double series = per_root * root + 16.0 * static_cast<double>(workers_);
      budget_ = std::min(budget_, static_cast<std::size_t>(series) * series_bytes);
      // A lone worker asks again mostly for what it read lately: its two memos keep together
      // about kLoneSeries series, within kLoneBytes.
      lone_ = lone_memos(series_bytes, whole_);
    }
    // A job's calls keep one memo from call to call (keep_memo), which fills the shared memo's budget:
    // a job reads again much of what its earlier calls computed. Held to about what one call computes
    // (48 series per square root of its draws, 16 per worker), the workers spent 1.3 times the
    // processor time at 4 workers and 1.15 at 14 (30 calls of 200 draws on 100,000 bars, 1024 MB),
    // and the whole job 1.16 times at 14 workers under the automatic budget.
  }

  // A lone worker has no one to share a memo with: its own memo serves it without the cost of
  // writing every series it computes into shared memory, and its series need no handing over.
  // A program's only call keeps nothing for a later one: rather than the pool's one region, its
  // memo is its own. With many draws per worker, one region they all write in place, freed before
  // the call returns: each maps it once, and a series is published once its askers have spent on it
  // what its pages cost (its pages serve this call alone: published whole, a 20,000-draw call on
  // 2 to 4 workers took 5 GB and a third of its processor time in the system), which spares them
  // computing again what another has. Otherwise a file per worker, which that worker alone
  // writes (taking its pages without meeting the others in one file) and the others map to read,
  // so that no process maps a series it never reads, and the files are freed side by side when the
  // call ends.
  void hand_over() {
    const bool own_call = programs_only_call();
    const bool own_region = this->own_region();
    const bool own_files = opt_.test_memo_in_data_files || (own_call && !own_region);
    const bool region_per_call = opt_.test_memo_region_per_call || own_region;
    if (workers_ > 1)
      std::tie(hand_, kept_) = handover(ohlcv_, peer_view_, budget_, static_cast<std::size_t>(workers_),
                                        opt_.keep_memo, own_files, region_per_call, own_region,
                                        opt_.test_memory_to_spare);
    // A memo made for this call (the pool's region, perhaps held to less before) fills its budget.
    if (has_memo() && !kept_) hand_->memo->limit_fill(budget_);
    if (hand_ && !kept_ && !opt_.keep_memo)
      hand_->release_after_return = own_files && opt_.release_memo_after_return;
  }

  // A program's only call with enough draws a worker: its memo is one region of its own.
  bool own_region() const {
    return programs_only_call() && n_strategies_ >= kRegionDrawsPerWorker * workers_ &&
           !opt_.test_memo_in_data_files;
  }

  bool has_memo() const { return hand_ && hand_->memo; }

  // The command line's call: its memo is its own, not the pool's (which a job's calls keep).
  bool programs_only_call() const { return opt_.memo_for_this_call_only && !opt_.keep_memo; }

  std::size_t one_series_bytes() const { return std::max<std::size_t>(ohlcv_.size(), 1) * sizeof(double); }

  // Each worker's own memo is bounded in bytes too: the entry limit alone would let long series take
  // a worker far past its share. Beside a shared memo it only saves the copy out of it (see above);
  // without one, each keeps its share of the budget, and a lone worker's own memo and second memo
  // together keep within it.
  void size_own_memo() {
    if (has_memo() && programs_only_call()) {
      const int64_t per_worker = (n_strategies_ + workers_ - 1) / workers_;
      own_memo_bytes_ = own_memo_for_short_batches(one_series_bytes(), own_beside_shared_, per_worker);
      // The free buffers: half of that, as much as a worker with the full own memo keeps at most.
      buffer_pool_bytes_ = std::min(indicators::buffers::kMaxBytes, own_memo_bytes_ / 2);
    } else if (has_memo())
      own_memo_bytes_ = own_beside_shared_;
    else if (workers_ == 1)
      own_memo_bytes_ = lone_.value_or(whole_);
    else
      own_memo_bytes_ = whole_ / static_cast<std::size_t>(workers_);
  }

  void make_jobs() {
    const auto sizes = batch_sizes(n_strategies_, workers_);
    for (int64_t k = 0; k < workers_; ++k) {
      BatchJob j;
      j.ohlcv = ohlcv_;
      j.n = sizes[static_cast<std::size_t>(k)];
      // Exact at any size, as Python computes it.
      j.sub_seed = opt_.seed.times_plus(static_cast<uint32_t>(SEED_PRIME), static_cast<uint32_t>(k));
      j.min_pf = opt_.min_pf;
      j.min_net = opt_.min_net;
      j.catalog_path = opt_.catalog_path;
      j.fit_kind = opt_.fitness_kind;
      j.only = opt_.only;
      j.constraints = opt_.constraints;
      j.risk_ctx = opt_.risk_ctx;
      j.recusar_relacional = opt_.recusar_relacional;
      j.peer = peer_view_;
      j.memo_bytes = own_memo_bytes_;
      j.buffer_pool_bytes = buffer_pool_bytes_;
      j.test_previous_kernels = opt_.test_previous_kernels;
      j.test_previous_passes = opt_.test_previous_passes;
      j.test_memory_to_spare = opt_.test_memory_to_spare;
      jobs_.push_back(std::move(j));
    }
  }

  indicators::SharedMemo::Stats memo_stats() const {
    return has_memo() ? hand_->memo->stats() : indicators::SharedMemo::Stats{};
  }

  void record_counters(const indicators::SharedMemo::Stats& before) const {
    if (!has_memo()) return;
    const auto st = hand_->memo->stats();
    std::lock_guard<std::mutex> lk(g_counters_lock);
    g_last_counters = MemoCounters{st.lookups - before.lookups,
                                   st.hits - before.hits,
                                   st.waits - before.waits,
                                   st.computed - before.computed,
                                   st.taken_over - before.taken_over,
                                   st.no_room - before.no_room,
                                   st.evictions - before.evictions,
                                   st.slots_used * st.slot_bytes,
                                   kept_,
                                   hand_->reused};
  }

  std::vector<Json> mine_batches() const { return workers_ == 1 ? mine_here() : mine_in_pool(); }

  // A lone worker's own memo keeps the entries the settings allow, and behind it what those evict,
  // the two together within the call's budget (a program's only call: what a lone worker reads
  // again): a call reads a few thousand distinct series, which that memo alone would keep computing
  // again. Kept in this process, they are neither copied nor freed as a shared memo's are.
  std::vector<Json> mine_here() const {
    if (asked_ == 1) end_idle_pool();
    std::vector<Json> results;
    BatchJob job = jobs_[0];
    job.spare_memo_bytes = own_memo_bytes_;
    try {
      results.push_back(mine_batch(job));
    } catch (const std::bad_alloc&) {
      throw py::MemoryError(out_of_memory_text(jobs_[0].n, ohlcv_.size()));
    }
    return results;
  }

  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    const std::size_t segments = std::max<std::size_t>(hand_->segments, 1);
    for (std::size_t k = 0; k < jobs_.size(); ++k)
      out.push_back(
          job_payload(jobs_[k], hand_->series.ref, hand_->peer.ref, hand_->memo_indices, k % segments, hand_->pooled, hand_->hold_indices));
    return out;
  }

  // A pool that broke (or was shut down under this call by another that met it broken first) is
  // replaced once and the batches go again.
  std::vector<std::string> map_on_pool(const std::vector<std::string>& payloads) const {
    const std::vector<int>& files = hand_->files;
    const auto used = pool(asked_);
    try {
      return used->map("mine_batch", payloads, files);
    } catch (const platform::BrokenPool&) {
    } catch (const platform::PoolCancelled&) {
    }
    // Reset the pool that failed; when another call has already replaced it, its fresh pool stays.
    std::shared_ptr<platform::ProcessPool> old;
    {
      std::lock_guard<std::mutex> lk(g_pool_lock);
      if (g_pool == used) old = std::move(g_pool);
    }
    if (old) old->shutdown();
    return pool(asked_)->map("mine_batch", payloads, files);
  }

  // The batches' answers arrive once every worker is done: decoded one after another, they would
  // keep the call going on one thread while the machine stands idle, so they are decoded side by
  // side, and then read in the batches' order (the first batch's failure is the one raised).
  std::vector<Json> mine_in_pool() const {
    const std::vector<std::string> raw = map_on_pool(payloads());
    std::vector<Json> decoded(raw.size());
    std::vector<std::exception_ptr> failed(raw.size());
    const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    platform::run_side_by_side(raw.size(), threads, [&](std::size_t i) {
      try {
        decoded[i] = Json::from_msgpack(raw[i].begin(), raw[i].end());
      } catch (...) {
        failed[i] = std::current_exception();
      }
    });
    std::vector<Json> results;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (failed[i]) std::rethrow_exception(failed[i]);
      Json& msg = decoded[i];
      if (msg.contains("error")) raise_error_record(msg["error"]);
      results.push_back(std::move(msg["ok"]));
    }
    return results;
  }

  // The batches' counts added up, their survivors once each (first batch first), best first.
  static MineResult merged(std::vector<Json> results) {
    MineResult out;
    out.stats = Json::object();
    for (const char* k : kStatKeys) out.stats[k] = 0;
    std::unordered_set<std::string> seen;
    for (auto& res : results) {
      for (const char* k : kStatKeys) out.stats[k] = out.stats[k].get<int64_t>() + res.value(k, int64_t{0});
      for (auto& rec : res["survivors"]) {
        if (!seen.insert(rec["hash"].get<std::string>()).second) continue;
        out.survivors.push_back(std::move(rec));
      }
    }
    const auto key = [](const Json& r) {
      if (r.contains("fit") && !r["fit"].is_null()) return r["fit"].get<double>();
      return r["score"]["retdd"].get<double>();
    };
    std::stable_sort(out.survivors.begin(), out.survivors.end(),
                     [&](const Json& a, const Json& b) { return key(a) > key(b); });
    return out;
  }

  const data::OhlcvView& ohlcv_;
  const int64_t n_strategies_;
  const MineOptions& opt_;
  int64_t asked_ = 1;
  int64_t workers_ = 1;
  funnel::PeerSeries peer_;
  std::optional<data::OhlcvView> peer_view_;
  std::size_t whole_ = 0;  // the budget of all the call's memos together
  std::size_t own_beside_shared_ = 0;
  std::size_t budget_ = 0;      // the shared memo's
  std::optional<std::size_t> lone_;  // a lone worker's two memos together, when not whole_
  std::shared_ptr<Handover> hand_;
  bool kept_ = false;
  std::size_t own_memo_bytes_ = 0;
  std::size_t buffer_pool_bytes_ = 0;  // 0: the buffers' own bound
  std::vector<BatchJob> jobs_;
};

}  // namespace

MineResult mine_parallel(const data::OhlcvView& ohlcv, int64_t n_strategies, const MineOptions& opt) {
  return ParallelCall(ohlcv, n_strategies, opt).run();
}

std::size_t lone_call_heap_bytes(std::size_t bars) {
  const std::size_t series_bytes = std::max<std::size_t>(bars, 1) * sizeof(double);
  return lone_memos(series_bytes, indicators::SharedMemo::default_budget()) + 10 * series_bytes;
}

std::vector<pid_t> pool_live_workers() {
  std::lock_guard<std::mutex> lk(g_pool_lock);
  return g_pool ? g_pool->live_workers() : std::vector<pid_t>{};
}

MemoCounters test_last_memo_counters() {
  std::lock_guard<std::mutex> lk(g_counters_lock);
  return g_last_counters;
}




namespace {
// The pools end_workers_in_background is ending, each on its own thread (joined at the latest when
// the program ends).
std::mutex g_ending_lock;
std::vector<std::jthread> g_ending;
}  // namespace

void end_workers_in_background() {
  std::shared_ptr<platform::ProcessPool> old;
  {
    std::lock_guard<std::mutex> lk(g_pool_lock);
    old = std::move(g_pool);
  }
  if (!old) return;
  std::lock_guard<std::mutex> lk(g_ending_lock);
  try {
    g_ending.emplace_back([old] { old->shutdown(); });
  } catch (const std::system_error&) {
    old->shutdown();  // no thread to spare: ended here
  }
}

void exit_once_workers_end(int status) {
  std::fflush(nullptr);
  wait_for_memo_release();
  std::vector<std::jthread> ending;
  {
    std::lock_guard<std::mutex> lk(g_ending_lock);
    ending.swap(g_ending);
  }
  for (auto& t : ending) t.join();
  // A pool still there (a call that did not end its workers) is ended and reaped here, and the
  // memo region it kept is freed by this process.
  reset_pool();
  ::_exit(status);
}

void reset_pool() {
  std::shared_ptr<platform::ProcessPool> old;
  {
    std::lock_guard<std::mutex> lk(g_pool_lock);
    old = std::move(g_pool);
  }
  if (old) old->shutdown();
  // The memo's region goes with the pool (one lent to a running call goes with its handover).
  detail::drop_pool_region();
}

}  // namespace quarnet::factory::generate
