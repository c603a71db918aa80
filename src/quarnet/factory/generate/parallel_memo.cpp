#include "quarnet/factory/generate/parallel_memo.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "platform/files.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::generate {
namespace detail {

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

std::mutex g_kept_lock;
std::shared_ptr<Handover> g_kept;

// The memo files of calls that returned before their release (release_memo_after_return), being
// closed. Files freed side by side contend for the system's page lists: four threads take a little
// longer than one a file, in 5-10 % less processor time for the whole call, and the caller goes on
// meanwhile. A program that ends without waiting for them still waits: these threads join when
// destroyed.
constexpr std::size_t kReleaseThreads = 4;
std::mutex g_release_lock;
std::vector<std::jthread> g_releasing;

void release_in_background(std::vector<std::unique_ptr<platform::SharedMemoryFile>> files) {
  auto shared = std::make_shared<std::vector<std::unique_ptr<platform::SharedMemoryFile>>>(std::move(files));
  const std::size_t threads = std::min(kReleaseThreads, shared->size());
  std::lock_guard<std::mutex> lk(g_release_lock);
  for (std::size_t j = 0; j < threads; ++j) {
    try {
      g_releasing.emplace_back([shared, j, threads] {
        for (std::size_t i = j; i < shared->size(); i += threads) (*shared)[i].reset();
      });
    } catch (const std::system_error&) {
      // No thread to spare: this one's share closes with the last thread that holds the list.
    }
  }
}

Handover::~Handover() {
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
  if (release_after_return && !memo_files.empty()) {
    release_in_background(std::move(memo_files));
    return;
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

bool Handover::memory_to_spare() const {
  return test_memory_to_spare || indicators::SharedMemo::memory_to_spare();
}

void Handover::give_back_region() {
  auto r = std::make_unique<PoolRegion>();
  r->bars = memo->bars();
  r->budget = budget;
  r->segments = segments;
  const bool give_pages_back = pages_back_on_return || !memory_to_spare();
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
    if (g_region && g_region->bars == bars && g_region->budget == h.budget &&
        g_region->segments == h.segments) {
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
    if (!h.memory_to_spare()) {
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
  // Only a region: a data file's pages are allocated by the pwrite that fills them. Allocated ahead
  // by this thread (fallocate), they cost 0.45-0.49 ns a byte to save the write 0.24-0.38, and the
  // two take turns on the file's lock (bench/memo_page_cost.cpp: 0.75 against 0.67 ns a byte in all
  // at 100,000 bars, 1.35 against 1.16 at 2,000,000). Whole calls without it, 2,000 and 20,000 draws of
  // 100,000 bars and 500 of 2,000,000 on 2 to 14 workers: 0.96-0.99 of the processor time, a system
  // share 2-3 points lower, 1.00-1.03 of the wall.
  if (!memo || memo->publication() != indicators::SharedMemo::Publication::InPlace) return;
  // The segments lie one after another in the region, after the table.
  const int fd = memo_files[0]->fd();
  const off_t first = static_cast<off_t>(memo->data_offset());
  const std::size_t size = memo->segment_bytes();
  const std::size_t count = memo->segment_bytes_used().size();
  if (count == 0) return;
  // Eight slots ahead, topped up once fewer than four are left: a call for every few series rather
  // than for each.
  const std::size_t slot = memo->stats().slot_bytes;
  const std::size_t ahead = 8 * slot;
  const std::size_t top_up = 4 * slot;
  indicators::SharedMemo* view = memo.get();
  // A pool region picks up where the last call's allocation stopped, and tells the next call.
  allocated.resize(count, 0);
  std::vector<std::size_t>* kept = pooled ? &allocated : nullptr;
  try {
    prefault = std::jthread([view, fd, first, size, ahead, top_up, kept, plenty = test_memory_to_spare,
                             from = allocated](std::stop_token stop) {
      std::vector<std::size_t> done = from;
      const platform::ScopeGuard tell([&] {
        if (kept) *kept = done;
      });
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock<std::mutex> lk(m);
      while (!stop.stop_requested() &&
             std::any_of(done.begin(), done.end(), [&](std::size_t d) { return d < size; })) {
        const auto used = view->segment_bytes_used();
        // Memory the memo has not taken yet only while the system has it to spare (the writers
        // themselves then decide, slot by slot); asked once a round, when a segment needs it.
        std::optional<bool> spare;
        for (std::size_t k = 0; k < done.size() && k < used.size(); ++k) {
          const std::size_t want = std::min(size, used[k] + ahead);
          if (want <= done[k] || (want < size && done[k] >= used[k] + top_up && done[k] > 0)) continue;
          if (!spare) spare = plenty || indicators::SharedMemo::memory_to_spare();
          if (!*spare) break;
          // Refused (memory short, or no such call here): the writer allocates as it writes.
          int r;
          do
            r = ::fallocate(fd, 0, first + static_cast<off_t>(k * size + done[k]),
                            static_cast<off_t>(want - done[k]));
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
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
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
      throw py::MemoryError("out of memory while handing a series of " + std::to_string(bars) +
                            " bars to the workers");
    throw;
  }
  h.files.push_back(out.file->fd());
  out.ref = series_ref(bytes, static_cast<int>(h.files.size()) - 1);
}

// The handover of a call with `workers` workers: the kept one when it serves this series, peer and
// budget, else a new one (kept in its place when the call keeps its memo). Second: it was kept.
std::pair<std::shared_ptr<Handover>, bool> handover(const data::OhlcvView& ohlcv,
                                                    const std::optional<data::OhlcvView>& peer,
                                                    std::size_t budget, std::size_t workers, bool keep,
                                                    bool data_files, bool region_per_call,
                                                    bool own_region, bool test_memory_to_spare) {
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
  h->test_memory_to_spare = test_memory_to_spare;
  publish_series(*h, h->series, std::move(sbytes), ohlcv.size());
  h->has_peer = pbytes.has_value();
  if (pbytes) publish_series(*h, h->peer, std::move(*pbytes), peer->size());
  // A budget the system refuses leaves each worker with its own memo only: slower, the same result.
  if (budget > 0 && ohlcv.size() > 0 && !data_files && !region_per_call) borrow_region(*h, ohlcv.size());
  if (budget > 0 && ohlcv.size() > 0 && !h->memo) {
    try {
      using Memo = indicators::SharedMemo;
      const auto publication = data_files ? Memo::Publication::DataFiles : Memo::Publication::InPlace;
      const auto publishing = own_region ? Memo::Publishing::WorthTheirPages : Memo::Publishing::Every;
      h->memo_files = Memo::create_files(ohlcv.size(), budget, segments, publication, publishing);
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

void drop_pool_region() {
  std::unique_ptr<PoolRegion> region;
  {
    std::lock_guard<std::mutex> lk(g_region_lock);
    region = std::move(g_region);
    if (!g_region_lent) g_region_inode = 0;
  }
}

}  // namespace detail

using detail::g_kept;
using detail::g_kept_lock;
using detail::g_region;
using detail::g_region_inode;
using detail::g_region_lock;
using detail::Handover;
using detail::PoolRegion;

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

void wait_for_memo_release() {
  std::vector<std::jthread> releasing;
  {
    std::lock_guard<std::mutex> lk(detail::g_release_lock);
    releasing.swap(detail::g_releasing);
  }
  for (auto& t : releasing) t.join();
}

}  // namespace quarnet::factory::generate
