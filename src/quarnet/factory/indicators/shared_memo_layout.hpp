#pragma once
// The layout of a SharedMemo's files as every process maps them: the table's header, each
// segment's allocation state and each slot's entry, the constants they are sized by, and what the
// memo's parts share (the memory the system has available, the processes that hold keys).
#include <pthread.h>
#include <sys/mman.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "quarnet/factory/indicators/shared_memo.hpp"

namespace quarnet::factory::indicators {
namespace memo_layout {

constexpr uint64_t kMagic = 0x4f4d454d'4e525131ULL;
constexpr uint32_t kNone = 0xffffffffu;
constexpr std::size_t kMaxKey = 184;
// More slots than this are not worth their key table: at 8 bytes a bar even 1,000 bars fill the
// budget of a large machine with fewer.
constexpr std::size_t kMaxSlots = 1u << 18;
constexpr std::size_t kMinSlots = 4;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// How often a process reads the memory available again: after this long, or after it has taken this
// many bytes of slots it had not used yet.
constexpr int64_t kMemoryReadNs = 50'000'000;
constexpr std::size_t kMemoryReadBytes = std::size_t{16} << 20;
// What publishing a series costs the system where its pages serve one call (data files, a call's own
// region), in nanoseconds of computing per bar: its pages allocated, written, mapped by each reader,
// and freed at the end of the call. Measured on 100,000-bar calls of 2,000 to 200,000 draws: below
// about 20 the system share stays high, above about 40 the workers compute again too much (see
// worth_publishing); a call's own region at 20,000 draws on 2 to 8 workers: at 25 about 15 % of its
// processor time in the system and half the memory of every series published, at 50 and 100 less
// system time but 10-35 % more processor time in all.
constexpr int64_t kShareNsPerBar = 25;
// A series longer than a core's cache holds costs more a bar to write into its data file and to read
// back out of it (the copies meet memory rather than the cache; allocating costs the same):
// bench/memo_page_cost.cpp, one process with 2 MiB of cache a core, pwrite (allocating the pages)
// and pread together: 0.67 ns a byte at 100,000 bars, 0.88-1.11 at 200,000 to 500,000, 1.10-1.16
// from 1,000,000 on (the prices below were measured while the pages were allocated ahead of the
// writes: 0.75, 0.98-1.31 and 1.31-1.35, the same rise).
// So as data files the cost of a bar rises in proportion from kShareNsPerBar for a series of
// kShortSeriesBytes to kShareNsPerBarLong from kLongSeriesBytes on. Measured on 2,000,000 bars at
// 500 draws on 14 workers (2 runs each): at 25 the memo filled and evicted, with 16-17 % of the
// processor time in the system; at 35, 14 %; at 40, 12.5-13 % and no evictions, at about the same
// processor time; at 50, 11 % for 3-7 % more. At 40 against 25 (the same file and draws, 4-5
// rounds, side by side on 2, 3 and 4 workers, in turn on 8 and 14): 1.00-1.04 of the processor time
// and 1.00-1.03 of the wall, a system share of 10-13 % against 15-17 %, 0.68-0.89 of the peak memory.
constexpr int64_t kShareNsPerBarLong = 40;
constexpr std::size_t kShortSeriesBytes = std::size_t{1} << 20;
constexpr std::size_t kLongSeriesBytes = std::size_t{4} << 20;
// The cost of a bar of a series of `bars` values as data files (see above).
constexpr int64_t share_ns_per_bar_in_files(std::size_t bars) {
  const std::size_t bytes = bars * sizeof(double);
  if (bytes <= kShortSeriesBytes) return kShareNsPerBar;
  if (bytes >= kLongSeriesBytes) return kShareNsPerBarLong;
  return kShareNsPerBar +
         static_cast<int64_t>((kShareNsPerBarLong - kShareNsPerBar) * (bytes - kShortSeriesBytes) /
                              (kLongSeriesBytes - kShortSeriesBytes));
}
// The same in a call's own region, where a series published is written once in place, read where it
// lies and freed with the region, and serves its own writer's later draws as well as the others':
// measured on 100,000 bars at 20,000 draws on 2, 3, 4 and 8 workers (3 interleaved runs each): at 12,
// 0.86-0.94 of the processor time at 25 and 1.33-1.44 times its memory (0.61-0.65 of every series
// published), 12-16 % of it in the system against 7-11 %; publishing every series saves little
// more processor time and takes a fifth of it in the system.
constexpr int64_t kShareNsPerBarInPlace = 12;
// In a call's own region, a read gives the series as many more rounds of the eviction sweep as its
// computing cost in units of the region's publication price (kShareNsPerBarInPlace a bar), rounded,
// from 1 to kMaxReadCredit; it holds at most kMaxRounds, and the sweep takes one back each time it
// passes. So a full segment lets go first of the series read least and of those cheapest to
// compute again. Measured on the 100,000-bar file against one round a read whatever the series (the
// same memory, side by side at 2 to 4 workers, in turn on the automatic count): 0.98 of the
// processor time and 0.98-0.99 of the wall at 20,000 draws on 2, 3 and 4 workers, 0.96 of both at
// 200,000 draws; counting the reads alone (a credit of 1) or the cost alone (a read sets the rounds
// to the credit) gained about half as much. The data files (and the pool's region) keep one round
// a read: there the same rule cost 1.02-1.06 of the processor time (20,000 draws on 8 workers,
// 2,000 on the automatic count, the 2,000,000-bar file at 500 draws).
constexpr uint32_t kMaxReadCredit = 4;
constexpr uint32_t kMaxRounds = 2 * kMaxReadCredit;
// What a claim adds to the time spent on a key is counted in this many parts of that cost.
constexpr uint64_t kSpentUnits = 64;
// Places in the table of keys computed and not published: this many per slot, at least kMinAsked,
// at most kMaxAsked; a key is looked for in this many places from its own.
constexpr std::size_t kAskedPerSlot = 4;
constexpr std::size_t kMinAsked = std::size_t{1} << 14;
constexpr std::size_t kMaxAsked = std::size_t{1} << 20;
constexpr std::size_t kAskedProbes = 32;
// Keys a process remembers the slots of (see acquire); past it, it forgets them all and learns again.
constexpr std::size_t kMaxKnown = 4096;

enum : uint32_t { kFree = 0, kComputing = 1, kReady = 2 };
enum : uint64_t { kDataFiles = 0, kRegion = 1 };

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

inline std::size_t round_up(std::size_t x, std::size_t to) { return (x + to - 1) / to * to; }

template <class T>
inline std::atomic_ref<T> at(T& x) {
  return std::atomic_ref<T>(x);
}

// MemAvailable of /proc/meminfo in bytes; absent when it cannot be read.
std::optional<std::size_t> memory_available();
int64_t coarse_now_ns();
// This process's start time: with its pid, it names the process even after the pid is reused.
uint64_t own_start();
// A process that has ended, is only waiting to be reaped, or whose pid now names another process
// computes nothing more.
bool alive(pid_t pid, uint64_t start);

}  // namespace memo_layout

struct SharedMemo::Header {
  uint64_t magic;
  uint64_t bars;
  uint64_t slot_bytes;
  uint64_t slots;
  uint64_t nbuckets;  // a power of two
  uint64_t segments;           // data files, one per worker
  uint64_t slots_per_segment;  // slots = segments * slots_per_segment
  uint64_t segments_off, entries_off, buckets_off, total;
  uint64_t layout;    // kRegion: the series follow the table in the same file, from data_off
  uint64_t data_off;
  pthread_mutex_t mutex;
  // Counters, updated atomically:
  uint64_t lookups, hits, waits, computed, taken_over, no_room, evictions;
  // Start overs (see start_over), and those that gave the series' pages back; changed only while no
  // worker holds the memo.
  uint64_t round, pages_round;
  // The slots that may hold series together (see limit_fill), changed only while no worker holds
  // the memo; and the slots taken so far (never used before), guarded by the mutex.
  uint64_t fill_slots, slots_taken;
  // Where only series worth their pages are published (data files, a call's own region): the keys
  // computed and not published yet for being cheap, with the time spent on each (see
  // worth_publishing): an open-addressed table of `nasked` places (a power of two), each changed
  // atomically, without the lock; 0 places where every series is published.
  uint64_t asked_off, nasked;
};

// What a segment's owner allocates from, guarded by the mutex.
struct SharedMemo::Segment {
  uint32_t hand;         // clock hand of the eviction sweep (a slot of this segment)
  uint32_t free_head;    // slots given back by abandoned keys
  uint32_t next_unused;  // slots of the segment below this one have been used at least once
  uint32_t hollow_head;  // in place: evicted slots whose pages went back to the system
  // In place: the process writing into this segment in the present round (see settle_segment),
  // holder_round being the round plus one (0: none yet).
  int32_t holder;
  uint64_t holder_start;
  uint64_t holder_round;
};

struct SharedMemo::Entry {
  uint64_t hash;
  uint32_t next;   // next entry of the bucket's chain, or of the free list
  uint32_t state;  // kFree, kComputing, kReady
  int32_t owner;   // the process computing the series
  int32_t pins;    // readers copying the series out (atomic)
  // Read since the sweep last passed (atomic): 1 or 0, but in a call's own region the rounds of the
  // sweep the series has earned by its reads (see kMaxReadCredit).
  uint32_t referenced;
  // In a call's own region, what a read adds to `referenced`: written by publish before the state
  // says published, and read only after.
  uint32_t read_credit;
  uint32_t key_len;
  uint64_t owner_start;  // the owner's start time (see alive())
  // Counts the times the slot was taken for another key (atomic): a process that remembers where a
  // key lies pins the slot and then checks it, without the lock (see acquire).
  uint64_t generation;
  char key[memo_layout::kMaxKey];
};

}  // namespace quarnet::factory::indicators
