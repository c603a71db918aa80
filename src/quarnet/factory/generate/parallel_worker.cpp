#include "quarnet/factory/generate/parallel_worker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/files.hpp"
#include "platform/process_pool.hpp"
#include "quarnet/factory/indicators/shared_memo.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::generate::detail {

using py::Json;

// ---- Series transport -----------------------------------------------------------------------------
// A price series travels to a worker as one block of bytes: a small header, then the columns back
// to back. Long series go through a read-only shared mapping of a temporary file that every batch
// of the call maps, instead of being copied down each pipe. A column may be left out (a cut peer
// keeps only its time, close, high and low): the header says which columns follow.
constexpr uint64_t kSeriesMagic = 0x32534e52'41555130ULL;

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
    if (size != 0 && size != n)
      throw std::runtime_error(std::string("series column ") + name + " has a wrong length");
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
  for_each_column(
      s, h, [&out](const void* p, std::size_t bytes) { out.append(static_cast<const char*>(p), bytes); });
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
  if (h.magic != kSeriesMagic || size != sizeof h + count * h.n * 8)
    throw std::runtime_error("malformed series block");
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
  return "out of memory while mining a batch of " + std::to_string(draws) + " draws on " +
         std::to_string(bars) + " bars";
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
      if (index < files.size() && ::fstat(files[index], &st) == 0 &&
          st.st_size >= static_cast<off_t>(sizeof(SeriesHeader))) {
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
    job.buffer_pool_bytes = msg.value("buffer_pool_bytes", std::size_t{0});
    job.test_previous_kernels = msg.value("previous_kernels", false);
    job.test_previous_passes = msg.value("previous_passes", false);
    // A test's call: the memo takes the system for one with memory to spare (for this job only: the
    // memo this worker keeps may serve another call's next).
    job.test_memory_to_spare = msg.value("memory_to_spare", false);
    if (job.shared_memo)
      job.shared_memo->test_read_memory_as(
          job.test_memory_to_spare ? std::optional<std::size_t>(4 * indicators::SharedMemo::memory_floor())
                                   : std::nullopt);
    // As data files (the memo's one region stays mapped whole, and these do nothing): a series read in
    // place stays mapped in this worker for the rest of the job, up to all the memo holds. Those pages
    // are the memo's own, counted once however many workers map them: a tighter bound only had the
    // worker give back the mapping of series it read again soon after, and map them again (at 100,000
    // bars each reads about 2,300 different ones in a 20,000-draw call; held to 128 MiB, 160 of them,
    // the workers spent a tenth of their system time giving back and mapping again).
    if (job.shared_memo)
      job.shared_memo->limit_in_place(job.shared_memo->segment_bytes() *
                                      job.shared_memo->segment_bytes_used().size());
    // What this worker read of the memo in place stays resident while it keeps the memo between
    // jobs: no more than its own memo's share of it.
    const platform::ScopeGuard let_go([&] {
      if (job.shared_memo) job.shared_memo->let_go_of_data_files(job.memo_bytes);
    });
    result = Json{{"ok", mine_batch(job)}};
  } catch (const i18n::ErroDeTela& e) {
    result = Json{
        {"error",
         {{"type", "ErroDeTela"}, {"chave", e.chave()}, {"valores", e.valores()}, {"status", e.status()}}}};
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
  if (job.buffer_pool_bytes > 0) msg["buffer_pool_bytes"] = job.buffer_pool_bytes;
  if (job.test_previous_kernels) msg["previous_kernels"] = true;
  if (job.test_previous_passes) msg["previous_passes"] = true;
  if (job.test_memory_to_spare) msg["memory_to_spare"] = true;
  const auto bytes = Json::to_msgpack(msg);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace quarnet::factory::generate::detail
