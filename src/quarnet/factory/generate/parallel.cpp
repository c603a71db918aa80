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
#include "quarnet/factory/backtest/tier1.hpp"
#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/codegen/uses.hpp"
#include "quarnet/factory/eval/evaluator.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/generate/sampler.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/factory/indicators/shared_memo.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::generate {
namespace {

using py::Json;

const char* const kStatKeys[] = {"tried", "no_trades", "low_pf", "low_net", "fora_banda", "sem_vizinho"};

double real_of(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return py::float_of(v.get<std::string>());
  throw py::TypeError("float() argument must be a string or a real number, not '" + std::string(v.type_name()) + "'");
}

// ---- Series transport -----------------------------------------------------------------------------
// A price series travels to a worker as one block of bytes: a small header, then the columns back
// to back. Long series go through a read-only shared mapping of a temporary file that every batch
// of the call maps, instead of being copied down each pipe. A column may be left out (a cut peer
// keeps only its time, close, high and low): the header says which columns follow.
constexpr uint64_t kSeriesMagic = 0x32534e52'41555130ULL;
constexpr std::size_t kInlineLimit = 1 << 20;

enum : uint64_t { kOpen = 1, kHigh = 2, kLow = 4, kVolume = 8, kSpread = 16, kTime = 32 };

struct SeriesHeader {
  uint64_t magic;
  uint64_t n;
  uint64_t columns;   // the k* bits of the columns that follow (close always does)
  uint64_t optional;  // 1: the series has a spread column, 2: a time column (even without bars)
};

// The header of a series' block; throws std::runtime_error on a column of the wrong length.
SeriesHeader series_header(const data::OhlcvView& s) {
  const std::size_t n = s.size();
  const auto present = [n](std::size_t size, const char* name) {
    if (size != 0 && size != n) throw std::runtime_error(std::string("series column ") + name + " has a wrong length");
    return size == n && n > 0;
  };
  uint64_t cols = 0;
  if (present(s.open.size(), "open")) cols |= kOpen;
  if (present(s.high.size(), "high")) cols |= kHigh;
  if (present(s.low.size(), "low")) cols |= kLow;
  if (present(s.volume.size(), "volume")) cols |= kVolume;
  if (s.spread && present(s.spread->size(), "spread")) cols |= kSpread;
  if (s.time && present(s.time->size(), "time")) cols |= kTime;
  return SeriesHeader{kSeriesMagic, n, cols, (s.spread ? 1u : 0u) | (s.time ? 2u : 0u)};
}

// The columns a header names, in their order in the block: where each one's bytes start.
template <class Column>
void for_each_column(const data::OhlcvView& s, const SeriesHeader& h, Column&& column) {
  const std::size_t nb = h.n * sizeof(double);
  if (h.columns & kOpen) column(s.open.data(), nb);
  if (h.columns & kHigh) column(s.high.data(), nb);
  if (h.columns & kLow) column(s.low.data(), nb);
  column(s.close.data(), nb);
  if (h.columns & kVolume) column(s.volume.data(), nb);
  if (h.columns & kSpread) column(s.spread->data(), nb);
  if (h.columns & kTime) column(s.time->data(), h.n * sizeof(py::TimeNs));
}

std::string encode_series(const data::OhlcvView& s) {
  const SeriesHeader h = series_header(s);
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  out.reserve(sizeof h + h.n * sizeof(double) * 7);
  for_each_column(s, h, [&out](const void* p, std::size_t bytes) { out.append(static_cast<const char*>(p), bytes); });
  return out;
}

// Whether `bytes` is encode_series(s), read in place: a job's later calls on its kept series compare
// it without building a copy of the whole series each time.
bool encodes(const data::OhlcvView& s, std::string_view bytes) {
  const SeriesHeader h = series_header(s);
  if (bytes.size() < sizeof h || std::memcmp(bytes.data(), &h, sizeof h) != 0) return false;
  std::size_t at = sizeof h;
  bool same = true;
  for_each_column(s, h, [&](const void* p, std::size_t n) {
    same = same && at + n <= bytes.size() && (n == 0 || std::memcmp(bytes.data() + at, p, n) == 0);
    at += n;
  });
  return same && at == bytes.size();
}

// A view into encoded bytes (which must outlive it). Throws std::runtime_error on a malformed block.
data::OhlcvView decode_series(const char* p, std::size_t size) {
  SeriesHeader h;
  if (size < sizeof h) throw std::runtime_error("malformed series block");
  std::memcpy(&h, p, sizeof h);
  std::size_t count = 1;
  for (uint64_t bit = kOpen; bit <= kTime; bit <<= 1) count += (h.columns & bit) ? 1 : 0;
  if (h.magic != kSeriesMagic || size != sizeof h + count * h.n * 8) throw std::runtime_error("malformed series block");
  const auto* d = reinterpret_cast<const double*>(p + sizeof h);
  const std::size_t n = h.n;
  std::size_t next = 0;
  const auto take = [&](uint64_t bit) {
    if (bit != 0 && !(h.columns & bit)) return std::span<const double>{};
    return std::span<const double>(d + n * next++, n);
  };
  data::OhlcvView v;
  v.open = take(kOpen);
  v.high = take(kHigh);
  v.low = take(kLow);
  v.close = take(0);
  v.volume = take(kVolume);
  // An absent spread or time stays absent; a present one of a series without bars stays present.
  if (h.optional & 1u) v.spread = take(kSpread);
  if (h.optional & 2u) {
    const auto t = take(kTime);
    v.time = std::span<const py::TimeNs>(reinterpret_cast<const py::TimeNs*>(t.data()), t.size());
  }
  return v;
}

// How one series travels: inline bytes, or the index of a shared memory file among the job's files.
Json series_ref(const std::string& bytes, std::optional<int> file_index) {
  if (file_index) return Json{{"file", *file_index}};
  return Json{{"inline", Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))}};
}

// ---- Batch task ------------------------------------------------------------------------------------
Json job_fields(const BatchJob& j) {
  Json f = Json::object();
  f["n"] = j.n;
  f["sub_seed"] = j.sub_seed.str();  // any size: as text
  f["min_pf"] = j.min_pf;
  f["min_net"] = j.min_net;
  f["catalog_path"] = j.catalog_path ? Json(*j.catalog_path) : Json(nullptr);
  f["fit_kind"] = j.fit_kind ? Json(*j.fit_kind) : Json(nullptr);
  f["only"] = j.only ? Json(*j.only) : Json(nullptr);
  f["constraints"] = j.constraints;
  f["risk_ctx"] = j.risk_ctx;
  f["recusar_relacional"] = j.recusar_relacional;
  return f;
}

BatchJob job_from_fields(const Json& f) {
  BatchJob j;
  j.n = f.at("n").get<int64_t>();
  j.sub_seed = py::Seed::parse(f.at("sub_seed").get<std::string>());
  j.min_pf = f.at("min_pf").get<double>();
  j.min_net = f.at("min_net").get<double>();
  if (f.at("catalog_path").is_string()) j.catalog_path = f["catalog_path"].get<std::string>();
  if (f.at("fit_kind").is_string()) j.fit_kind = f["fit_kind"].get<std::string>();
  if (f.at("only").is_array()) j.only = f["only"].get<std::vector<std::string>>();
  j.constraints = f.at("constraints");
  j.risk_ctx = f.at("risk_ctx");
  j.recusar_relacional = f.at("recusar_relacional").get<bool>();
  return j;
}

// Errors cross the process boundary with their kind, so the caller raises what the batch raised.
Json error_record(const char* type, const std::string& message) {
  return Json{{"error", {{"type", type}, {"message", message}}}};
}

[[noreturn]] void raise_error_record(const Json& e) {
  const std::string type = e.value("type", "");
  const std::string msg = e.value("message", "");
  if (type == "ErroDeTela") {
    throw i18n::ErroDeTela(e.value("chave", ""), e.value("valores", Json::object()), e.value("status", 400));
  }
  if (type == "KeyError") throw py::KeyError(msg);
  if (type == "TypeError") throw py::TypeError(msg);
  if (type == "ValueError") throw py::ValueError(msg);
  if (type == "MemoryError") throw py::MemoryError(msg);
  throw std::runtime_error(msg);
}

struct SeriesHolder {
  std::optional<platform::MappedFile> mapped;
  std::vector<std::uint8_t> inline_bytes;
  data::OhlcvView view;
};

void load_series(const Json& ref, SeriesHolder& h) {
  if (ref.contains("file")) {
    const auto files = platform::job_files();
    const auto index = ref["file"].get<std::size_t>();
    if (index >= files.size()) throw std::runtime_error("the shared series file did not arrive");
    try {
      h.mapped.emplace(files[index]);
    } catch (const std::system_error& e) {
      if (e.code().value() == ENOMEM) throw std::bad_alloc();
      throw;
    }
    h.view = decode_series(h.mapped->data(), h.mapped->size());
  } else {
    h.inline_bytes = ref.at("inline").get_binary();
    h.view = decode_series(reinterpret_cast<const char*>(h.inline_bytes.data()), h.inline_bytes.size());
  }
}

// What a batch that ran out of memory was doing, for its message.
std::string out_of_memory_text(int64_t draws, std::size_t bars) {
  return "out of memory while mining a batch of " + std::to_string(draws) + " draws on " + std::to_string(bars) +
         " bars";
}

std::string out_of_memory_text(std::string_view payload) {
  try {
    const Json msg = Json::from_msgpack(payload.begin(), payload.end());
    const auto& ref = msg.at("ohlcv");
    std::size_t bars = 0;
    if (ref.contains("file")) {
      const auto files = platform::job_files();
      const auto index = ref["file"].get<std::size_t>();
      struct stat st {};
      if (index < files.size() && ::fstat(files[index], &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(SeriesHeader))) {
        SeriesHeader h;
        if (::pread(files[index], &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h)) bars = h.n;
      }
    } else {
      const auto& bytes = ref.at("inline").get_binary();
      SeriesHeader h;
      if (bytes.size() >= sizeof h) {
        std::memcpy(&h, bytes.data(), sizeof h);
        bars = h.n;
      }
    }
    return out_of_memory_text(msg.at("job").at("n").get<int64_t>(), bars);
  } catch (...) {
    return "out of memory while mining a batch";  // the batch's size unreadable: the message without it
  }
}

// The job's files at the indices `indices` lists (those out of range left out).
std::vector<int> files_at(const Json& indices) {
  const auto files = platform::job_files();
  std::vector<int> fds;
  for (const auto& index : indices)
    if (index.get<std::size_t>() < files.size()) fds.push_back(files[index.get<std::size_t>()]);
  return fds;
}

// What a worker keeps of one handover for all its jobs on it: the series' mappings, the memo's
// mapping with its own copies of the memo's files, and
// its copy of the handover's acknowledgement pipe, whose closing tells the caller this worker has
// let go of everything.
struct WorkerHold {
  SeriesHolder series, peer;
  bool has_peer = false;
  std::vector<int> memo_fds;
  std::shared_ptr<indicators::SharedMemo> memo;
  int ack = -1;
  WorkerHold() = default;
  WorkerHold(const WorkerHold&) = delete;
  WorkerHold& operator=(const WorkerHold&) = delete;
  ~WorkerHold() {
    memo.reset();
    for (int fd : memo_fds) ::close(fd);
    if (ack >= 0) ::close(ack);
  }
};

// The pool's memo region as this worker maps it, kept from one handover to the next (the caller
// starts it over between calls): mapped once for the worker's life, so that a later call's series
// land on pages this worker already has mapped. Given up only for another pool region.
struct WorkerRegion {
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;
  std::shared_ptr<indicators::SharedMemo> memo;
  ~WorkerRegion() {
    memo.reset();
    if (fd >= 0) ::close(fd);
  }
};
std::mutex g_worker_region_lock;
std::unique_ptr<WorkerRegion> g_worker_region;

std::shared_ptr<indicators::SharedMemo> pool_region(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return nullptr;
  std::unique_ptr<WorkerRegion> old;
  std::lock_guard<std::mutex> lk(g_worker_region_lock);
  if (g_worker_region && g_worker_region->dev == st.st_dev && g_worker_region->ino == st.st_ino)
    return g_worker_region->memo;
  old = std::move(g_worker_region);
  old.reset();  // the former region's mapping goes first
  auto r = std::make_unique<WorkerRegion>();
  r->dev = st.st_dev;
  r->ino = st.st_ino;
  r->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (r->fd < 0) return nullptr;
  const int fds[1] = {r->fd};
  r->memo = indicators::SharedMemo::open(fds, 0);
  if (!r->memo) return nullptr;
  g_worker_region = std::move(r);
  return g_worker_region->memo;
}

// The series and the memo a job names. With a handover's pipes ("hold"), this worker maps them once
// and keeps them for its later jobs on the same handover, until the caller closes the handover;
// without them (or when they cannot be kept), for this job only. A memo that cannot be mapped here
// leaves the batch computing alone.
std::shared_ptr<WorkerHold> worker_hold(const Json& msg) {
  const Json* pipes = msg.contains("hold") && msg["hold"].is_array() ? &msg["hold"] : nullptr;
  std::vector<int> ends;
  if (pipes) ends = files_at(*pipes);
  if (ends.size() == 2) {
    if (auto kept = platform::held_between_jobs(ends[0])) return std::static_pointer_cast<WorkerHold>(kept);
  }
  auto hold = std::make_shared<WorkerHold>();
  load_series(msg.at("ohlcv"), hold->series);
  if (!msg.at("peer").is_null()) {
    load_series(msg["peer"], hold->peer);
    hold->has_peer = true;
  }
  if (msg.contains("memo") && msg["memo"].is_array() && msg.value("memo_pooled", false)) {
    const auto fds = files_at(msg["memo"]);
    if (fds.size() == 1) hold->memo = pool_region(fds[0]);
  } else if (msg.contains("memo") && msg["memo"].is_array()) {
    bool copied = true;
    for (int fd : files_at(msg["memo"])) {
      const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) copied = false;
      else hold->memo_fds.push_back(copy);
    }
    if (copied) hold->memo = indicators::SharedMemo::open(hold->memo_fds, 0);
  }
  if (ends.size() == 2) {
    hold->ack = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 0);
    if (hold->ack >= 0) {
      try {
        platform::hold_between_jobs(ends[0], hold);
      } catch (const std::system_error&) {
      }
    }
  }
  return hold;
}

std::string run_batch_task(std::string_view payload) {
  Json result;
  try {
    const Json msg = Json::from_msgpack(payload.begin(), payload.end());
    BatchJob job = job_from_fields(msg.at("job"));
    const std::shared_ptr<WorkerHold> hold = worker_hold(msg);
    job.ohlcv = hold->series.view;
    if (hold->has_peer) job.peer = hold->peer.view;
    if (hold->memo && hold->memo->use_segment(msg.value("memo_segment", std::size_t{0})))
      job.shared_memo = hold->memo.get();
    job.memo_bytes = msg.value("memo_bytes", std::size_t{0});
    job.test_previous_kernels = msg.value("previous_kernels", false);
    job.test_previous_passes = msg.value("previous_passes", false);
    // As data files (the memo's one region stays mapped whole, and these do nothing): series read in
    // place stay mapped in this worker: no more than one worker's share of the shared memo, from its own memo's bound to eight times that, and past it the least recently read give
    // their pages back. Those pages are the memo's own, counted once however many workers map them:
    // a tighter bound only has the worker map the same series again and again (at 100,000 bars each
    // reads about 2,300 different ones in a 20,000-draw call; 64 MiB holds 80 of them).
    if (job.shared_memo)
      job.shared_memo->limit_in_place(std::clamp(job.shared_memo->segment_bytes(), job.memo_bytes, 8 * job.memo_bytes));
    // What this worker read of the memo in place stays resident while it keeps the memo between
    // jobs: no more than its own memo's share of it.
    const platform::ScopeGuard let_go([&] {
      if (job.shared_memo) job.shared_memo->let_go_of_data_files(job.memo_bytes);
    });
    result = Json{{"ok", mine_batch(job)}};
  } catch (const i18n::ErroDeTela& e) {
    result = Json{{"error", {{"type", "ErroDeTela"}, {"chave", e.chave()}, {"valores", e.valores()}, {"status", e.status()}}}};
  } catch (const py::KeyError& e) {
    result = error_record("KeyError", e.what());
  } catch (const py::TypeError& e) {
    result = error_record("TypeError", e.what());
  } catch (const py::ValueError& e) {
    result = error_record("ValueError", e.what());
  } catch (const std::bad_alloc&) {
    result = error_record("MemoryError", out_of_memory_text(payload));
  }
  const auto bytes = Json::to_msgpack(result);
  return std::string(bytes.begin(), bytes.end());
}

const bool kTaskRegistered = platform::register_task("mine_batch", run_batch_task);

// ---- The shared pool ---------------------------------------------------------------------------------
std::mutex g_counters_lock;
MemoCounters g_last_counters;

std::mutex g_pool_lock;
std::shared_ptr<platform::ProcessPool> g_pool;

std::shared_ptr<platform::ProcessPool> pool(int64_t workers) {
  std::lock_guard<std::mutex> lk(g_pool_lock);
  if (!g_pool) {
    static const bool at_exit = [] {
      std::atexit([] {
        release_kept_memo();
        reset_pool();
      });
      return true;
    }();
    (void)at_exit;
    g_pool = std::make_shared<platform::ProcessPool>(
        platform::ProcessPool::Options{.workers = static_cast<std::size_t>(std::max<int64_t>(workers, 1))});
  }
  return g_pool;
}

std::string job_payload(const BatchJob& job, const Json& series_ref_json, const Json& peer_ref_json,
                        const std::vector<int>& memo_files, std::size_t memo_segment, bool memo_pooled,
                        const std::vector<int>& hold_files) {
  Json msg = {{"job", job_fields(job)}, {"ohlcv", series_ref_json}, {"peer", peer_ref_json}};
  if (!memo_files.empty()) {
    msg["memo"] = memo_files;
    msg["memo_segment"] = memo_segment;
    if (memo_pooled) msg["memo_pooled"] = true;
  }
  if (!hold_files.empty()) msg["hold"] = hold_files;
  msg["memo_bytes"] = job.memo_bytes;
  if (job.test_previous_kernels) msg["previous_kernels"] = true;
  if (job.test_previous_passes) msg["previous_passes"] = true;
  const auto bytes = Json::to_msgpack(msg);
  return std::string(bytes.begin(), bytes.end());
}

// The memo's one region, kept for the pool's life: the pool's workers live on between calls, and so
// does each one's mapping of it, so a call after the first neither allocates, zeroes, maps nor
// unmaps its pages; between calls it is started over (every series forgotten), and while memory is
// short its pages go back to the system first. It is lent to one handover at a time (a call that
// finds it lent makes a region of its own, as does one with another series length, budget or worker
// count, which then replaces it).
struct PoolRegion {
  std::size_t bars = 0, budget = 0, segments = 0;
  std::vector<std::unique_ptr<platform::SharedMemoryFile>> files;
  std::unique_ptr<indicators::SharedMemo> memo;
  std::vector<std::size_t> allocated;
  bool used = false;
};
std::mutex g_region_lock;
std::unique_ptr<PoolRegion> g_region;
bool g_region_lent = false;
uint64_t g_region_inode = 0;  // of the region kept or lent (tests)

// ---- What a call hands to its workers ------------------------------------------------------------
// The series (inline, or long ones in a sealed shared file every worker maps), the shared memo's
// files and this process's view of the memo (for its counters). A mining job calls again and again
// on the same series: kept between its calls (keep_memo), the series is handed over once and the
// memo holds what earlier calls computed. The memo is keyed by the series' whole bytes and the
// peer's, so a call on another series never reads a series computed on this one.
struct Handover {
  struct Published {
    std::string inline_bytes;
    std::unique_ptr<platform::SharedMemoryFile> file;
    std::optional<platform::MappedFile> view;  // of file, to compare a later call's series
    Json ref = nullptr;
    std::string_view bytes() const {
      if (view) return {view->data(), view->size()};
      return inline_bytes;
    }
  };
  Published series, peer;
  bool has_peer = false;
  std::size_t budget = 0;
  std::size_t segments = 0;  // the memo's segments, one per worker
  bool data_files = false;   // the memo in its former layout (test_memo_in_data_files)
  std::vector<std::unique_ptr<platform::SharedMemoryFile>> memo_files;
  std::unique_ptr<indicators::SharedMemo> memo;
  // The memo is the pool's region (see PoolRegion), lent to this handover and given back with it;
  // `reused` when an earlier call used it. `allocated`: per segment, the bytes already allocated.
  bool pooled = false;
  bool reused = false;
  std::vector<std::size_t> allocated;
  std::vector<int> files;  // handed over with every job: the series' files, the memo's, the pipes' ends
  std::vector<int> memo_indices;
  // The pipes through which workers keep the series and the memo mapped between jobs: the read end
  // of `release` and the write end of `ack` go with every job (hold_indices); closing `release`
  // tells every worker to let go, and `ack` reads its end once every worker has.
  int release[2] = {-1, -1};
  int ack[2] = {-1, -1};
  std::vector<int> hold_indices;

  // Allocates each segment's memory a few slots ahead of what its writer has used, in the
  // background, so a worker writing a new series does not stop for it (nor is the whole budget
  // taken before it is needed), while the system has memory to spare.
  std::jthread prefault;

  void give_to_workers();
  // True once every worker has let go (false when some did not in time).
  bool let_go_of_workers();
  void start_prefault();
  void give_back_region();
  // Set when the job that kept this memo has ended: the region goes back to the pool without its
  // pages, so that a program with no mining to do does not hold a job's series.
  bool pages_back_on_return = false;

  bool serves(const data::OhlcvView& s, const std::optional<data::OhlcvView>& p, std::size_t want_budget,
              std::size_t want_segments, bool want_data_files) const {
    return budget == want_budget && segments == want_segments && data_files == want_data_files &&
           has_peer == p.has_value() &&
           encodes(s, series.bytes()) && (!p || encodes(*p, peer.bytes()));
  }

  // Closing a memo file gives its pages back, which takes about 0.2 s a gigabyte: the files are
  // closed side by side.
  ~Handover() {
    prefault.request_stop();
    if (prefault.joinable()) prefault.join();
    if (!pooled) memo.reset();
    const bool all_let_go = let_go_of_workers();
    if (pooled) {
      if (all_let_go) give_back_region();
      else {
        memo.reset();  // a worker may still use it: not lent again, a later call makes another
        std::lock_guard<std::mutex> lk(g_region_lock);
        g_region_lent = false;
        g_region_inode = 0;
      }
    }
    std::vector<std::thread> closers;
    for (auto& f : memo_files) {
      try {
        closers.emplace_back([file = std::move(f)]() mutable { file.reset(); });
      } catch (const std::system_error&) {
        f.reset();  // no thread to spare: closed here
      }
    }
    for (auto& t : closers) t.join();
  }
};

std::mutex g_kept_lock;
std::shared_ptr<Handover> g_kept;


void Handover::give_back_region() {
  auto r = std::make_unique<PoolRegion>();
  r->bars = memo->bars();
  r->budget = budget;
  r->segments = segments;
  const bool give_pages_back = pages_back_on_return || !indicators::SharedMemo::memory_to_spare();
  memo->start_over(give_pages_back);
  if (give_pages_back) allocated.assign(allocated.size(), 0);
  r->files = std::move(memo_files);
  r->memo = std::move(memo);
  r->allocated = std::move(allocated);
  r->used = true;
  std::lock_guard<std::mutex> lk(g_region_lock);
  if (!g_region) g_region = std::move(r);
  g_region_lent = false;
}

// Lends the pool's region to `h` when it fits the call (making it when there is none or it does not
// fit); false when another call holds it.
bool borrow_region(Handover& h, std::size_t bars) {
  std::unique_ptr<PoolRegion> unfit;
  {
    std::lock_guard<std::mutex> lk(g_region_lock);
    if (g_region_lent) return false;
    if (g_region && g_region->bars == bars && g_region->budget == h.budget && g_region->segments == h.segments) {
      h.memo_files = std::move(g_region->files);
      h.memo = std::move(g_region->memo);
      h.allocated = std::move(g_region->allocated);
      h.reused = g_region->used;
      g_region.reset();
      h.pooled = true;
    } else {
      unfit = std::move(g_region);
      g_region_inode = 0;
    }
    g_region_lent = true;
  }
  if (h.pooled) {
    // Memory grew short since the last call gave the region back: its pages go back first.
    if (!indicators::SharedMemo::memory_to_spare()) {
      h.memo->start_over(true);
      h.allocated.assign(h.allocated.size(), 0);
    }
    return true;
  }
  // Workers still map the unfit region until they meet the new one: its pages go back now.
  if (unfit && unfit->memo) unfit->memo->start_over(true);
  unfit.reset();
  try {
    h.memo_files = indicators::SharedMemo::create_files(bars, h.budget, h.segments);
    const int fds[1] = {h.memo_files[0]->fd()};
    h.memo = indicators::SharedMemo::open(fds, 0);
  } catch (const std::system_error&) {
    h.memo_files.clear();
  }
  if (!h.memo) {
    h.memo_files.clear();
    std::lock_guard<std::mutex> lk(g_region_lock);
    g_region_lent = false;
    return false;
  }
  struct stat st {};
  if (::fstat(h.memo_files[0]->fd(), &st) == 0) {
    std::lock_guard<std::mutex> lk(g_region_lock);
    g_region_inode = static_cast<uint64_t>(st.st_ino);
  }
  h.pooled = true;
  return true;
}

// A worker busy with another call's batch lets go once that batch ends; the caller does not wait
// that long.
constexpr auto kLetGoWait = std::chrono::seconds(2);

void Handover::give_to_workers() {
  if (::pipe2(release, O_CLOEXEC) != 0) return;
  if (::pipe2(ack, O_CLOEXEC) != 0) {
    ::close(release[0]);
    ::close(release[1]);
    release[0] = release[1] = -1;
    return;
  }
  files.push_back(release[0]);
  hold_indices.push_back(static_cast<int>(files.size()) - 1);
  files.push_back(ack[1]);
  hold_indices.push_back(static_cast<int>(files.size()) - 1);
}

void Handover::start_prefault() {
  if (!memo) return;
  // Where each segment lies: as data files, each its own file; in place, one after another in the
  // region, after the table.
  std::vector<int> fds;
  std::vector<off_t> starts;
  const bool region = memo->publication() == indicators::SharedMemo::Publication::InPlace;
  const std::size_t size = memo->segment_bytes();
  if (region) {
    const std::size_t count = memo->segment_bytes_used().size();
    for (std::size_t k = 0; k < count; ++k) {
      fds.push_back(memo_files[0]->fd());
      starts.push_back(static_cast<off_t>(memo->data_offset() + k * size));
    }
  } else {
    for (std::size_t k = 1; k < memo_files.size(); ++k) {
      fds.push_back(memo_files[k]->fd());
      starts.push_back(0);
    }
  }
  if (fds.empty()) return;
  // As data files, four slots ahead, topped up as each is used. In place, eight ahead, topped up once
  // fewer than four are left: a call for every few series rather than for each.
  const std::size_t slot = memo->stats().slot_bytes;
  const std::size_t ahead = (region ? 8 : 4) * slot;
  const std::size_t top_up = region ? 4 * slot : ahead;
  indicators::SharedMemo* view = memo.get();
  // A pool region picks up where the last call's allocation stopped, and tells the next call.
  allocated.resize(fds.size(), 0);
  std::vector<std::size_t>* kept = pooled ? &allocated : nullptr;
  try {
    prefault = std::jthread([view, fds, starts, size, ahead, top_up, region, kept,
                             from = allocated](std::stop_token stop) {
      std::vector<std::size_t> done = from;
      const platform::ScopeGuard tell([&] {
        if (kept) *kept = done;
      });
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock<std::mutex> lk(m);
      while (!stop.stop_requested() && std::any_of(done.begin(), done.end(), [&](std::size_t d) { return d < size; })) {
        const auto used = view->segment_bytes_used();
        // In place, memory the memo has not taken yet only while the system has it to spare (the
        // writers themselves then decide, slot by slot); asked once a round, when a segment needs it.
        std::optional<bool> spare;
        for (std::size_t k = 0; k < fds.size() && k < used.size(); ++k) {
          const std::size_t want = std::min(size, used[k] + ahead);
          if (want <= done[k] || (want < size && done[k] >= used[k] + top_up && done[k] > 0)) continue;
          if (region && !spare) spare = indicators::SharedMemo::memory_to_spare();
          if (region && !*spare) break;
          // Refused (memory short, or no such call here): the writer allocates as it writes.
          int r;
          do r = ::fallocate(fds[k], 0, starts[k] + static_cast<off_t>(done[k]), static_cast<off_t>(want - done[k]));
          while (r != 0 && errno == EINTR);  // a signal is no refusal
          if (r != 0)
            done[k] = size;
          else
            done[k] = want;
        }
        cv.wait_for(lk, stop, std::chrono::milliseconds(5), [] { return false; });
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: the writers allocate as they write.
  }
}

// Tells the workers holding this handover to let go, and waits until each has (its copy of the
// acknowledgement pipe closes with what it held), so that the memo's memory goes with the handover.
bool Handover::let_go_of_workers() {
  if (release[1] < 0) return release[0] < 0;
  for (int fd : {release[0], release[1], ack[1]}) ::close(fd);
  bool all = false;
  const auto until = std::chrono::steady_clock::now() + kLetGoWait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{ack[0], POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      all = (p.revents & POLLHUP) != 0;
      break;
    }
    char drain[64];
    const ssize_t got = ::read(ack[0], drain, sizeof drain);  // nothing writes into it: only the end counts
    if (got == 0) all = true;
    if (got <= 0) break;
  }
  ::close(ack[0]);
  release[1] = -1;
  return all;
}

// Long series go to the workers as anonymous memory files handed over with each job: nothing is
// left behind if this process is killed, and no size limit of /dev/shm applies.
void publish_series(Handover& h, Handover::Published& out, std::string bytes, std::size_t bars) {
  if (bytes.size() <= kInlineLimit) {
    out.ref = series_ref(bytes, std::nullopt);
    out.inline_bytes = std::move(bytes);
    return;
  }
  try {
    out.file = std::make_unique<platform::SharedMemoryFile>(bytes);
    out.view.emplace(out.file->fd());
  } catch (const std::system_error& e) {
    if (e.code().value() == ENOMEM || e.code().value() == ENOSPC)
      throw py::MemoryError("out of memory while handing a series of " + std::to_string(bars) + " bars to the workers");
    throw;
  }
  h.files.push_back(out.file->fd());
  out.ref = series_ref(bytes, static_cast<int>(h.files.size()) - 1);
}

// The handover of a call with `workers` workers: the kept one when it serves this series, peer and
// budget, else a new one (kept in its place when the call keeps its memo). Second: it was kept.
std::pair<std::shared_ptr<Handover>, bool> handover(const data::OhlcvView& ohlcv,
                                                    const std::optional<data::OhlcvView>& peer, std::size_t budget,
                                                    std::size_t workers, bool keep, bool data_files,
                                                    bool region_per_call) {
  // One segment per worker, up to 240 (as data files, what a job can carry beside its series; beyond
  // that, workers take turns writing into the same segments).
  const std::size_t segments = std::min<std::size_t>(workers, 240);
  std::shared_ptr<Handover> superseded;
  {
    std::lock_guard<std::mutex> lk(g_kept_lock);
    if (g_kept && g_kept->serves(ohlcv, peer, budget, segments, data_files)) return {g_kept, true};
    // A job moving to another series: its old memo goes first (once no running call uses it), so
    // that its region serves the new series rather than lying beside a new one.
    if (keep) superseded = std::move(g_kept);
  }
  superseded.reset();
  std::string sbytes = encode_series(ohlcv);
  std::optional<std::string> pbytes;
  if (peer) pbytes = encode_series(*peer);
  auto h = std::make_shared<Handover>();
  h->budget = budget;
  h->segments = segments;
  h->data_files = data_files;
  publish_series(*h, h->series, std::move(sbytes), ohlcv.size());
  h->has_peer = pbytes.has_value();
  if (pbytes) publish_series(*h, h->peer, std::move(*pbytes), peer->size());
  // A budget the system refuses leaves each worker with its own memo only: slower, the same result.
  if (budget > 0 && ohlcv.size() > 0 && !data_files && !region_per_call) borrow_region(*h, ohlcv.size());
  if (budget > 0 && ohlcv.size() > 0 && !h->memo) {
    try {
      h->memo_files = indicators::SharedMemo::create_files(
          ohlcv.size(), budget, segments,
          data_files ? indicators::SharedMemo::Publication::DataFiles : indicators::SharedMemo::Publication::InPlace);
    } catch (const std::system_error&) {
      h->memo_files.clear();
    }
    std::vector<int> fds;
    for (const auto& f : h->memo_files) fds.push_back(f->fd());
    if (!fds.empty()) h->memo = indicators::SharedMemo::open(fds, 0);
  }
  if (h->memo) {
    for (const auto& f : h->memo_files) {
      const int fd = f->fd();
      h->files.push_back(fd);
      h->memo_indices.push_back(static_cast<int>(h->files.size()) - 1);
    }
  }
  h->give_to_workers();
  h->start_prefault();
  if (keep) {
    std::shared_ptr<Handover> old;
    {
      std::lock_guard<std::mutex> lk(g_kept_lock);
      old = std::exchange(g_kept, h);
    }
    // The memo of another series is given back here (once no running call uses it).
  }
  return {h, false};
}

}  // namespace

int64_t max_workers() {
  const unsigned hc = std::thread::hardware_concurrency();
  return kMaxWorkersPerProcessor * static_cast<int64_t>(hc == 0 ? 2 : hc);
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
  void choose_workers() {
    if (opt_.workers) {
      workers_ = *opt_.workers;
    } else {
      const unsigned hc = std::thread::hardware_concurrency();
      workers_ = std::max<int64_t>(static_cast<int64_t>(hc == 0 ? 2 : hc) - 2, 1);
    }
    workers_ = std::min(workers_, max_workers());
    workers_ = std::max<int64_t>(std::min(workers_, n_strategies_), 1);
  }

  void cut_peer() {
    peer_ = opt_.peer;
    if (peer_) peer_ = funnel::vizinho_recortado(peer_, ohlcv_.time);
    if (peer_) peer_view_ = peer_->view();
  }

  // Each worker's own memo beside a shared memo: the few series a strategy reads at once (measured:
  // 64 MiB each gives the same speed as 450 MiB at 100,000 bars).
  // By default all of mining together keeps to a quarter of the memory: the shared memo gets what the
  // workers' own memos and working arrays (about ten series each) leave of it, an eighth of it at
  // least.
  void size_shared_memo() {
    const std::size_t series_bytes = ohlcv_.size() * sizeof(double);
    own_beside_shared_ = std::max<std::size_t>(4 * series_bytes, 64u << 20);
    if (opt_.shared_memo_bytes) {
      budget_ = *opt_.shared_memo_bytes;
    } else {
      const std::size_t quarter = indicators::SharedMemo::default_budget();
      const std::size_t per_worker = own_beside_shared_ + 10 * series_bytes;
      const std::size_t workers_take = per_worker * static_cast<std::size_t>(workers_);
      budget_ = std::max(quarter > workers_take ? quarter - workers_take : 0, quarter / 8);
      // A program's only call (the command line) holds no more than its draws compute: about 48
      // distinct series per square root of the draws (863 at 500 draws, 2,122 at 2,000, 4,283 at
      // 8,000, 6,509 at 20,000), with room for half as many again and 16 per worker. Other calls keep
      // one budget from call to call, so that the pool's region and a kept memo serve them all.
      if (opt_.memo_for_this_call_only && !opt_.keep_memo) {
        const double series = 72.0 * std::sqrt(static_cast<double>(std::max<int64_t>(n_strategies_, 0))) +
                              16.0 * static_cast<double>(workers_);
        budget_ = std::min(budget_, static_cast<std::size_t>(series) * series_bytes);
        // A lone worker asks again mostly for what it read lately: behind its cache it keeps about
        // 20 series per square root of the draws, 128 at least (measured at 100,000 bars: 2,000
        // draws as fast with 0.8 GB as with all they read, 20,000 within a tenth with 2.4 GB
        // instead of 5.3 GB, and past the halfway to none with 1 GB).
        const double lone =
            20.0 * std::sqrt(static_cast<double>(std::max<int64_t>(n_strategies_, 0))) + 128.0;
        spare_budget_ = std::min(budget_, static_cast<std::size_t>(lone) * series_bytes);
      }
    }
  }

  // A lone worker has no one to share a memo with: its own memo serves it without the cost of
  // writing every series it computes into shared memory, and its series need no handing over.
  // A program's only call keeps nothing for a later one: rather than the pool's one region, its
  // memo is a file per worker, which that worker alone writes (taking its pages without meeting the
  // others in one file) and the others map to read, so that no process maps a series it never
  // reads, and the files are freed side by side when the call ends.
  void hand_over() {
    const bool own_files = opt_.test_memo_in_data_files || (opt_.memo_for_this_call_only && !opt_.keep_memo);
    if (workers_ > 1)
      std::tie(hand_, kept_) = handover(ohlcv_, peer_view_, budget_, static_cast<std::size_t>(workers_),
                                        opt_.keep_memo, own_files, opt_.test_memo_region_per_call);
  }

  bool has_memo() const { return hand_ && hand_->memo; }

  // Each worker's own memo is bounded in bytes too: the entry limit alone would let long series take
  // a worker far past its share. Beside a shared memo it only saves the copy out of it (see above);
  // alone, it keeps at most its share of the budget (or of a quarter of the memory without one),
  // 64 MiB at least.
  void size_own_memo() {
    const std::size_t alone_budget =
        opt_.shared_memo_bytes.value_or(0) > 0 ? budget_ : indicators::SharedMemo::default_budget();
    own_memo_bytes_ = has_memo() ? own_beside_shared_
                                 : std::max<std::size_t>(alone_budget / static_cast<std::size_t>(workers_), 64u << 20);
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
      j.test_previous_kernels = opt_.test_previous_kernels;
      j.test_previous_passes = opt_.test_previous_passes;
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

  // A lone worker's own memo keeps the entries the settings allow, and behind it, what those evict
  // up to the budget a shared memo would have (a program's only call: what a lone worker reads
  // again): a call reads a few thousand distinct series, which that memo alone would keep computing
  // again. Kept in this process, they are neither copied nor freed as a shared memo's are.
  std::vector<Json> mine_here() const {
    std::vector<Json> results;
    BatchJob job = jobs_[0];
    job.spare_memo_bytes = spare_budget_.value_or(budget_);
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
    const auto used = pool(workers_);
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
    return pool(workers_)->map("mine_batch", payloads, files);
  }

  std::vector<Json> mine_in_pool() const {
    const std::vector<std::string> raw = map_on_pool(payloads());
    std::vector<Json> results;
    for (const auto& r : raw) {
      Json msg = Json::from_msgpack(r.begin(), r.end());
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
  int64_t workers_ = 1;
  funnel::PeerSeries peer_;
  std::optional<data::OhlcvView> peer_view_;
  std::size_t own_beside_shared_ = 0;
  std::size_t budget_ = 0;
  std::optional<std::size_t> spare_budget_;  // a lone worker's, when not budget_
  std::shared_ptr<Handover> hand_;
  bool kept_ = false;
  std::size_t own_memo_bytes_ = 0;
  std::vector<BatchJob> jobs_;
};

}  // namespace

MineResult mine_parallel(const data::OhlcvView& ohlcv, int64_t n_strategies, const MineOptions& opt) {
  return ParallelCall(ohlcv, n_strategies, opt).run();
}

std::vector<pid_t> pool_live_workers() {
  std::lock_guard<std::mutex> lk(g_pool_lock);
  return g_pool ? g_pool->live_workers() : std::vector<pid_t>{};
}

MemoCounters test_last_memo_counters() {
  std::lock_guard<std::mutex> lk(g_counters_lock);
  return g_last_counters;
}

uint64_t test_pool_memo_region() {
  std::lock_guard<std::mutex> lk(g_region_lock);
  return g_region_inode;
}

void release_kept_memo() {
  std::shared_ptr<Handover> old;
  {
    std::lock_guard<std::mutex> lk(g_kept_lock);
    old = std::move(g_kept);
    if (old) old->pages_back_on_return = true;
  }
}

void exit_leaving_memo_to_workers(int status) {
  std::fflush(nullptr);
  {
    std::unique_ptr<PoolRegion> region;
    {
      std::lock_guard<std::mutex> lk(g_region_lock);
      region = std::move(g_region);
    }
  }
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
  std::unique_ptr<PoolRegion> region;
  {
    std::lock_guard<std::mutex> lk(g_region_lock);
    region = std::move(g_region);
    if (!g_region_lent) g_region_inode = 0;
  }
}

}  // namespace quarnet::factory::generate
