#pragma once
// Series buffers that are used again instead of being allocated (and zero-filled, and faulted in
// page by page) for every series a draw computes. Each thread keeps its own pool of free buffers by
// length: take(n) hands out a buffer of n values whose contents are whatever its last user left
// (the caller writes every element before anything reads it), and a buffer comes back when its
// last holder lets go of it: a shared series made by share() when the memo evicts it or the draw
// that held it ends, a temporary through give_back() or a Scratch.
//
// The pool keeps at most kMaxBytes of free buffers (and always at least kMinBuffers, however long
// the series), the last returned first reused (its pages are the likeliest to be in the caches);
// what does not fit is freed, the oldest first. A buffer in the pool
// belongs to nobody: under AddressSanitizer it is poisoned there, so a read or write through a
// pointer kept after it came back stops the program.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarnet::factory::indicators::buffers {

// Most bytes of free buffers one thread keeps, and the fewest buffers it keeps whatever their size.
inline constexpr std::size_t kMaxBytes = std::size_t{32} << 20;
inline constexpr std::size_t kMinBuffers = 2;

// A buffer of n values, not initialised.
std::vector<double> take(std::size_t n);
// Puts v's storage back into this thread's pool (v is left empty).
void give_back(std::vector<double>&& v);
// A shared, read-only series owning v's storage, which goes back to the pool of the thread that
// lets go of the last holder.
std::shared_ptr<const std::vector<double>> share(std::vector<double>&& v);

// A temporary buffer of n values (not initialised) that goes back to the pool when it ends.
class Scratch {
 public:
  explicit Scratch(std::size_t n) : v_(take(n)) {}
  ~Scratch() { give_back(std::move(v_)); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  double* data() { return v_.data(); }
  double& operator[](std::size_t i) { return v_[i]; }
  std::size_t size() const { return v_.size(); }
  std::vector<double>& vec() { return v_; }

 private:
  std::vector<double> v_;
};

// Frees this thread's free buffers (a thread that will not compute series for a while).
void release();

// Most bytes of free buffers this thread keeps from now on (kMaxBytes until set; the fewest buffers
// stay kMinBuffers), the pool trimmed to it at once; answers the bound it replaces. A short piece of
// work whose pages are new to the process keeps fewer: every buffer it keeps is memory it faults in.
std::size_t set_max_bytes(std::size_t bytes);

// This thread's counters since it started (or since test_reset()).
struct Stats {
  uint64_t taken = 0;     // buffers handed out
  uint64_t reused = 0;    // of those, taken from the pool
  uint64_t returned = 0;  // buffers given back and kept
  uint64_t freed = 0;     // buffers freed to make room (or that found none)
  std::size_t free_buffers = 0, free_bytes = 0;
};
Stats stats();

// ---- Test-only (tests and benchmarks; the program never calls these) -------------------------
// Frees this thread's pool and zeroes its counters.
void test_reset();
// While on, every buffer take() hands out is filled with kUnwritten first, so that a kernel that
// leaves an element unwritten, or reads one before writing it, leaves the mark in its result (a
// NaN's payload survives arithmetic).
void test_mark_unwritten(bool on);
// While on, take() allocates a new zero-filled buffer and a buffer given back is freed, as every
// series was made before the pool (the reference of the benchmarks).
void test_bypass(bool on);
inline constexpr uint64_t kUnwrittenBits = 0x7FF4'0BAD'F00D'BEEFULL;  // a signalling NaN
// Whether v carries the mark (quiet or not).
bool test_is_unwritten(double v);

}  // namespace quarnet::factory::indicators::buffers
