#pragma once
// The shared memo of a mining call as its caller hands it to the workers, beside the call's series:
// the pool's one region, kept from call to call and lent to one call at a time, or data files of a
// call's own; kept between the calls of a job (keep_memo) and given back when the job ends.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process_pool.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/generate/parallel_worker.hpp"
#include "quarnet/factory/indicators/shared_memo.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::generate::detail {

using py::Json;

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
  bool data_files = false;   // the memo in data files (a call of its own; test_memo_in_data_files)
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

  // In a region, allocates each segment's memory a few slots ahead of what its writer has used, in
  // the background, so a worker writing a new series does not stop for it (nor is the whole budget
  // taken before it is needed), while the system has memory to spare. Data files are allocated by
  // the writes that fill them (see start_prefault).
  std::jthread prefault;

  // Tests only: the system taken for one with memory to spare (MineOptions::test_memory_to_spare).
  bool test_memory_to_spare = false;
  bool memory_to_spare() const;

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
  // closed side by side, or, with `release_after_return`, handed to a few threads that close them
  // while the caller goes on (see wait_for_memo_release).
  bool release_after_return = false;
  ~Handover();
};

// The handover of a call with `workers` workers: the kept one when it serves this series, peer and
// budget, else a new one (kept in its place when the call keeps its memo). Second: it was kept.
// `own_region`: a region of the call's own (not the pool's), in which, its pages serving this call
// alone, only series worth their pages are published. `test_memory_to_spare`: see Handover.
std::pair<std::shared_ptr<Handover>, bool> handover(const data::OhlcvView& ohlcv,
                                                    const std::optional<data::OhlcvView>& peer,
                                                    std::size_t budget, std::size_t workers, bool keep,
                                                    bool data_files, bool region_per_call,
                                                    bool own_region = false,
                                                    bool test_memory_to_spare = false);

// The pool's region goes (with the pool): one lent to a running call goes with its handover.
void drop_pool_region();

}  // namespace quarnet::factory::generate::detail
