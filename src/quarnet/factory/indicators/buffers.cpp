/*
 * Recycles vectors of doubles through one free list per thread, so no lock is needed. take() pulls
 * a buffer of the exact length from the list or allocates one, and give_back() appends it again,
 * dropping the oldest entries first when the byte bound asks for it. A series made by share()
 * reaches give_back() through its deleter, on whichever thread drops the last holder. Once a
 * thread's list is destroyed, pool() answers null and its callers allocate and free plainly or do
 * nothing.
 */
#include "quarnet/factory/indicators/buffers.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QUARNET_POISON(p, bytes) ASAN_POISON_MEMORY_REGION((p), (bytes))
#define QUARNET_UNPOISON(p, bytes) ASAN_UNPOISON_MEMORY_REGION((p), (bytes))
#else
#define QUARNET_POISON(p, bytes) ((void)(p), (void)(bytes))
#define QUARNET_UNPOISON(p, bytes) ((void)(p), (void)(bytes))
#endif

namespace quarnet::factory::indicators::buffers {

namespace {

// Counts capacity, not size, so that the bytes subtracted when a buffer leaves the pool equal
// those added when it entered, and poisoning covers the whole allocation.
std::size_t bytes_of(const std::vector<double>& v) { return v.capacity() * sizeof(double); }

struct Pool {
  std::vector<std::vector<double>> free;  // oldest first
  std::size_t bytes = 0;
  std::size_t max_bytes = kMaxBytes;
  Stats counts;
  bool mark = false;
  bool bypass = false;


  ~Pool();
  void drop_oldest() {
    std::vector<double>& v = free.front();
    QUARNET_UNPOISON(v.data(), bytes_of(v));
    bytes -= bytes_of(v);
    free.erase(free.begin());
    ++counts.freed;
  }
  void clear() {
    while (!free.empty()) drop_oldest();
  }
  // Room for `more` bytes within the bound, the oldest going first; false when there is none.
  bool make_room(std::size_t more) {
    while (!free.empty() && bytes + more > max_bytes && free.size() >= kMinBuffers) drop_oldest();
    // With a 32 MiB bound and two free buffers of 10 MiB, a 25 MiB return drops one; 10 + 25 still
    // exceeds 32, but only one buffer is left, so the return is kept all the same.
    return bytes + more <= max_bytes || free.size() < kMinBuffers;
  }
};

// Set once this thread's pool is gone (a series let go of during the thread's or the program's end
// then frees its buffer).
thread_local bool t_pool_gone = false;
thread_local Pool t_pool;

Pool::~Pool() {
  clear();
  t_pool_gone = true;
}

Pool* pool() { return t_pool_gone ? nullptr : &t_pool; }

}  // namespace

std::vector<double> take(std::size_t n) {
  Pool* p = pool();
  std::vector<double> out;
  if (p && p->bypass) return std::vector<double>(n);
  if (p) {
    ++p->counts.taken;
    // The most recently returned buffer of that length.
    for (std::size_t i = p->free.size(); i-- > 0;) {
      if (p->free[i].size() != n) continue;
      out = std::move(p->free[i]);
      p->free.erase(p->free.begin() + static_cast<std::ptrdiff_t>(i));
      p->bytes -= bytes_of(out);
      QUARNET_UNPOISON(out.data(), bytes_of(out));
      ++p->counts.reused;
      break;
    }
  }
  if (out.size() != n) out = std::vector<double>(n);
  if (p && p->mark) {
    const double marked = std::bit_cast<double>(kUnwrittenBits);
    std::fill(out.begin(), out.end(), marked);
  }
  return out;
}

void give_back(std::vector<double>&& v) {
  // Holding the storage in a local makes each early return below free it.
  std::vector<double> mine = std::move(v);
  v.clear();
  Pool* p = pool();
  if (!p || p->bypass || mine.empty()) return;
  const std::size_t b = bytes_of(mine);
  if (!p->make_room(b)) {
    ++p->counts.freed;
    return;
  }
  QUARNET_POISON(mine.data(), b);
  p->bytes += b;
  p->free.push_back(std::move(mine));
  ++p->counts.returned;
}

std::shared_ptr<const std::vector<double>> share(std::vector<double>&& v) {
  return std::shared_ptr<const std::vector<double>>(new std::vector<double>(std::move(v)),
                                                    [](const std::vector<double>* s) {
                                                      auto* owned = const_cast<std::vector<double>*>(s);
                                                      give_back(std::move(*owned));
                                                      delete owned;
                                                    });
}

Stats stats() {
  Pool* p = pool();
  if (!p) return {};
  Stats s = p->counts;
  s.free_buffers = p->free.size();
  s.free_bytes = p->bytes;
  return s;
}

void release() {
  if (Pool* p = pool()) p->clear();
}

std::size_t set_max_bytes(std::size_t bytes) {
  Pool* p = pool();
  if (!p) return kMaxBytes;
  const std::size_t before = std::exchange(p->max_bytes, bytes);
  while (p->free.size() > kMinBuffers && p->bytes > bytes) p->drop_oldest();
  return before;
}

void test_reset() {
  if (Pool* p = pool()) {
    p->clear();
    // Zeroed after clear(), which itself counts every dropped buffer as freed.
    p->counts = {};
  }
}

void test_bypass(bool on) {
  if (Pool* p = pool()) {
    p->clear();
    p->bypass = on;
  }
}

void test_mark_unwritten(bool on) {
  if (Pool* p = pool()) p->mark = on;
}

bool test_is_unwritten(double v) {
  constexpr uint64_t kQuietAndSign = (uint64_t{1} << 51) | (uint64_t{1} << 63);
  // Arithmetic on a signalling NaN sets the quiet bit and a negation flips the sign, so both bits
  // are forced on in the two operands before comparing.
  return (std::bit_cast<uint64_t>(v) | kQuietAndSign) == (kUnwrittenBits | kQuietAndSign);
}

}  // namespace quarnet::factory::indicators::buffers
