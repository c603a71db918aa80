#pragma once
// SharedMemo: one memo of indicator series for every worker process of a mining call (or of a job's
// calls on one series). It lives in one writable anonymous memory file that the caller creates and
// hands to each job, and that every worker maps once, whole: a table of keys, then the series, cut
// into equal slots (every series of a call has one value per base bar), each worker allocating from
// a segment of its own. A series one worker computes is copied into a slot of its segment once for
// all and then marked published (as data files, a series cheap to compute only once its askers
// have spent more on it than its pages would cost: see worth_publishing); every worker reads any
// published slot where it lies. No series is written, mapped or unmapped through a system call: a
// process asks for a slot's pages once, the first time it writes into it (the caller's background
// thread has usually allocated them by then), and keeps its one mapping for as long as it holds the
// memo. The slots together hold the call's byte budget; when a worker's segment is full, its least
// recently used series make room (clock sweep; in a memo that publishes only the series worth their
// pages, first those no worker has read since they were published, and in a call's own region then
// those read least and cheapest to compute again: see kMaxReadCredit). The memo also makes room when
// the machine runs short of memory, before the workers would: with little memory available it stops
// growing and reuses its own slots instead, and with less still it hands the pages of its least
// recently used series back to the system.
//
// The other layout (a table file and one data file per worker, series written with pwrite, which
// allocates their pages, and read through mappings made on first use: Publication::DataFiles)
// serves a call that keeps nothing for the next (the command line), whose workers then never write
// into one file together, and benchmarks and tests that compare the two; both answer every request
// the same way.
//
// A worker that asks for a key another worker is computing waits for it instead of computing it
// again; when that worker has died, the first waiter takes the key over. A key that finds no room
// (every slot busy, or memory short) or is too long to store is computed by the asker alone: the
// memo only ever saves work, never changes a value (a hit is a bit-for-bit copy of what the
// publisher computed). A slot is read only once its state says published, which its writer stores
// (release) after the last value: a reader never sees part of a series, and a writer that dies while
// copying leaves its key unpublished, for a waiter to take over.
//
// The table is guarded by one process-shared robust mutex, held only for a few table operations
// (never while computing or copying a series, nor while asking whether a process lives), so a
// worker killed while holding it cannot block the others. A process remembers where the keys it
// found published lie: asked again, it pins the slot and checks that it still holds the key, without
// the lock (each slot counts the times it was taken for another key).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarnet::platform {
class MappedFile;
class SharedMemoryFile;
}  // namespace quarnet::platform

namespace quarnet::factory::indicators {

class SharedMemo {
 public:
  // Counters of the whole call (every worker), read after the call.
  struct Stats {
    uint64_t lookups = 0;      // keys asked for (after the asker's own memo missed)
    uint64_t hits = 0;         // found published (including after a wait)
    uint64_t waits = 0;        // found being computed elsewhere, and waited for
    uint64_t computed = 0;     // claimed and published by the asker
    uint64_t taken_over = 0;   // claimed from a worker that died while computing it
    uint64_t no_room = 0;      // computed by the asker alone: no slot free, or key too long
    uint64_t evictions = 0;
    uint64_t slots = 0;        // slots in the file
    uint64_t slots_used = 0;   // slots ever filled (the most held at once)
    uint64_t slot_bytes = 0;
  };

  // How series reach the other workers: written in place into the one region every worker maps
  // (the pool's region, kept from call to call), or data files written with pwrite, one per worker
  // (a call of its own).
  enum class Publication { InPlace, DataFiles };
  // Which series the workers publish: every one they compute (the pool's region, whose pages serve
  // call after call), or those worth their pages (see worth_publishing): always as data files, and
  // in place for a region of a call's own, whose pages are allocated for that call and freed with it.
  enum class Publishing { Every, WorthTheirPages };

  // The files for a call of `segments` workers whose series have `bars` values, holding at most
  // `budget_bytes` of series (at least a few slots per worker): in place, the one region; as data
  // files, the table first and then one data file per worker. Throws std::system_error when the
  // system refuses the memory.
  static std::vector<std::unique_ptr<platform::SharedMemoryFile>> create_files(
      std::size_t bars, std::size_t budget_bytes, std::size_t segments,
      Publication publication = Publication::InPlace, Publishing publishing = Publishing::Every);
  // Maps files made by create_files (in their order), for the worker that writes into segment
  // `own_segment`. Returns nullptr when they cannot be mapped or are not such files (the caller then
  // computes everything itself).
  static std::unique_ptr<SharedMemo> open(std::span<const int> fds, std::size_t own_segment);
  // The segment this process writes into from now on (a worker keeps one memo for many jobs, each
  // with a segment of its own; in place, it keeps writing into the one it settled on in this round,
  // and from round to round into the same one while no other process has taken it); false, and
  // nothing changes, when there is no such segment. A memo
  // started over since this process last used it (see start_over) is followed here: what this
  // process remembered of it is forgotten.
  bool use_segment(std::size_t own_segment);
  // In place, by the caller between two calls that use the same region, with no worker holding it:
  // every series is forgotten (a process that remembers where a key lay finds it gone), so the next
  // call starts from an empty memo, on the slots' pages the last one left allocated, so that it
  // neither allocates, zeroes nor maps them again; with `give_pages_back` (memory short) those pages
  // go back to the system first. As data files, nothing.
  void start_over(bool give_pages_back);
  // By the caller, with no worker holding the memo: from now on the series it holds together take
  // at most about `bytes` (a slot at least), past which a worker's new series make room among its
  // own as a full segment's do (a worker that holds none computes alone); the whole budget again
  // with a larger figure.
  void limit_fill(std::size_t bytes);
  // A quarter of the physical memory, the default budget.
  static std::size_t default_budget();
  Publication publication() const;

  // The memory the system has available (MemAvailable) below which the memo stops taking memory it
  // has not used yet, and below half of which it gives back the pages of series it evicts; a
  // sixteenth of the physical memory, 256 MiB at least.
  static std::size_t memory_floor();
  // Whether the memory available is at least memory_floor() (or cannot be read); read from the
  // system at most every 50 ms.
  static bool memory_to_spare();

  ~SharedMemo();
  SharedMemo(const SharedMemo&) = delete;
  SharedMemo& operator=(const SharedMemo&) = delete;

  std::size_t bars() const;
  Stats stats() const;
  // The bytes of one segment, and of each the part that holds or has held a series (the rest has
  // never been written).
  std::size_t segment_bytes() const;
  // In place, where the first segment starts in the region (the segments follow one another); as
  // data files, 0 (each segment is its own file).
  std::size_t data_offset() const;
  std::vector<std::size_t> segment_bytes_used() const;

  // ---- One key's round trip (IndicatorCache drives these) -------------------------------------
  enum class Outcome { Hit, Claimed, NoRoom };
  struct Ticket {
    Outcome outcome = Outcome::NoRoom;
    uint32_t slot = 0;
  };
  // Hit: the slot holds the key's series, pinned until release(). Claimed: the caller computes the
  // series and then publish()es it, or abandon()s the key when computing fails. Waits while another
  // live process computes the key.
  Ticket acquire(std::string_view key);
  // Copies a hit's series (bars() values) into `out`; std::system_error when the system fails the
  // read of a data file (the ticket stays pinned until release()).
  void copy_out(const Ticket& t, std::span<double> out) const;
  // Where a hit's series (bars() values) lies in this process's mapping of the memo, valid until
  // release_in_place(); nullptr when it cannot be mapped here (copy_out then, and release()). As data
  // files, each is mapped once, on first use, and stays mapped with the memo (see
  // let_go_of_data_files).
  const double* in_place(const Ticket& t);
  // Ends a view that in_place() gave out (and unpins the series, as release() does).
  void release_in_place(const Ticket& t);
  // Between jobs (no view alive): unmaps the data files once the series read through them here
  // exceed `keep` bytes, so that a worker keeps at most that much of the memo resident while it
  // waits, however long its job goes on and the memo fills; below that they stay mapped for the
  // next job. The memo itself is unchanged. In place, nothing: the one region stays mapped, and its
  // pages are the memo's own, counted once however many workers read them.
  void let_go_of_data_files(std::size_t keep);
  // From now on in_place() keeps no more than `bytes` of series resident in this process (counted as
  // let_go_of_data_files counts them): past that, the pages of the series read in place least
  // recently (and not being read now) are given back to the system before another is read, so a
  // worker reading many long series keeps only its share resident. The series stay in the memo:
  // read in place again, their pages are mapped again from it. With every such series being read,
  // in_place() answers nullptr (copy_out then). In place, nothing (as let_go_of_data_files).
  void limit_in_place(std::size_t bytes);
  void release(const Ticket& t);
  // Gives the key back (and throws std::system_error) when the system fails the write or, in
  // place, cannot give the slot's pages. `cpu_ns`, the processor time the series took to compute
  // (0: not known), weighs its reads against evicting it in a call's own region (see
  // kMaxReadCredit).
  void publish(const Ticket& t, std::span<const double> values, int64_t cpu_ns = 0);
  // Whether a claimed key's series, computed in `cpu_ns` of the computing thread's processor time,
  // is worth publishing, rather than being given back (abandon) for the next asker to compute again.
  // With every series published (the pool's region), always: the region's pages stay from call to
  // call. Otherwise each series published costs the system its pages (allocated, written, mapped by
  // each reader, freed at the end of the call), about what computing kShareNsPerBar nanoseconds a
  // bar costs (more a bar for a series longer than a core's cache holds: see
  // share_ns_per_bar_in_files; kShareNsPerBarInPlace in a call's own region): a cheaper series is
  // published once the time its askers (any worker) have spent computing it reaches that, so that
  // one asked for once takes no pages, and one asked for again and again is soon read instead.
  bool worth_publishing(const Ticket& t, int64_t cpu_ns);
  // Gives a claimed key back; a key already given back (or published) stays as it is.
  void abandon(const Ticket& t);

  // Tests: what this memo reads as the memory available from now on, at every reading (absent: the
  // system's own figure again, at most every 50 ms).
  void test_read_memory_as(std::optional<std::size_t> bytes) { test_available_ = bytes; }

 private:
  struct Header;
  struct Segment;
  struct Entry;
  explicit SharedMemo(std::unique_ptr<platform::MappedFile> map);
  Header& header() const;
  Entry* entries() const;
  uint32_t* buckets() const;
  Segment* segments() const;
  int slot_fd(uint32_t slot) const;
  off_t slot_offset(uint32_t slot) const;
  // In place: where the slot's series lies in this process's mapping.
  double* slot_data(uint32_t slot) const;
  bool region() const;
  // Whether every series computed is published (the pool's region), not only those worth their pages.
  bool publishes_every() const;
  void lock() const;
  void unlock() const;
  // Under the lock: the entry of `key`, or kNone.
  uint32_t find(std::string_view key, uint64_t hash) const;
  // Under the lock: a free slot (evicting the least recently used series if needed), or kNone; in
  // place, with memory short, it may instead evict a series whose pages go back to the system
  // (`hollow`, which the caller hands back with hollow_out once it has let go of the lock).
  uint32_t take_slot(uint32_t& hollow);
  // In place: the pages of an evicted slot back to the system; the slot joins its segment's
  // hollow slots, taken again only when memory allows.
  void hollow_out(uint32_t slot);
  // In place: how the memory available stands against memory_floor() (read from the system at most
  // every 50 ms, and after this process has taken 16 MiB of new slots).
  enum class Memory { Plenty, Short, VeryShort };
  Memory memory();
  void unlink(uint32_t slot);
  // A hit's mark for the eviction sweep (see take_slot): one round, or in a call's own region
  // (counts_rounds) the rounds its cost earns.
  bool counts_rounds() const;
  void mark_read(Entry& e) const;
  // What publishing a series costs here, in nanoseconds of computing (see worth_publishing), and
  // the rounds of the sweep a read of a series computed in `cpu_ns` earns (see kMaxReadCredit).
  int64_t share_cost() const;
  uint32_t read_credit_of(int64_t cpu_ns) const;
  // Gives back the pages of the resident slot read in place least recently and not being read now;
  // false when every resident slot is being read.
  bool give_back_least_recent();
  uint32_t insert(std::string_view key, uint64_t hash, uint32_t& hollow);
  // A key this process found published before: pinned without the lock when its slot still holds it.
  bool pin_known(std::string_view key, Ticket& t);
  void remember(std::string_view key, uint32_t slot);

  struct Known {
    uint32_t slot;
    uint64_t generation;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  };
  std::unordered_map<std::string, Known, KeyHash, std::equal_to<>> known_;

  std::unique_ptr<platform::MappedFile> map_;
  char* base_ = nullptr;
  std::vector<int> segment_fds_;
  std::vector<std::unique_ptr<platform::MappedFile>> segment_maps_;  // made by in_place()
  std::vector<bool> segment_unmappable_;
  // Per slot: when it was last read through segment_maps_ (0: not resident here since they were
  // made, or given back), and the views of it in_place() gave out that are alive.
  std::vector<uint64_t> read_in_place_;
  std::vector<uint32_t> views_in_place_;
  std::vector<uint32_t> resident_;  // the slots whose stamp is not 0
  uint64_t in_place_clock_ = 0;
  std::size_t bytes_read_in_place_ = 0;
  std::size_t in_place_limit_ = static_cast<std::size_t>(-1);
  uint32_t own_ = 0;
  // In place: the slots whose pages this process has asked the system for, so that a first write
  // into one can fail with an error instead of a fault; and the last reading of the memory.
  std::vector<bool> populated_;
  Memory memory_ = Memory::Plenty;
  int64_t memory_read_ns_ = 0;
  std::size_t taken_since_read_ = 0;
  std::optional<std::size_t> test_available_;
  // The last start over (and the last that gave the pages back) this process has followed.
  uint64_t seen_round_ = 0;
  uint64_t seen_pages_round_ = 0;
  void follow_start_over();
  // In place: the segment this process writes into in the present round: the one it wrote into
  // before while no other process has taken it this round (so that, from call to call, each worker
  // writes into the pages it already holds mapped), else `given` or another no process holds.
  uint32_t settle_segment(uint32_t given);
  uint32_t settled_ = 0xffffffffu;
  uint64_t settled_round_ = 0;
};

}  // namespace quarnet::factory::indicators
