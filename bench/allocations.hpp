#pragma once
// Counts every allocation of the benchmark program, so that a benchmark can show how many a call
// makes. Include it in the one source file of a benchmark program: it replaces the global operators
// new and delete. The replacement operators pair malloc with free; GCC cannot see that through
// inlining.
#include <atomic>
#include <cstdlib>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quarnet::bench {
inline std::atomic<long> g_allocations{0};
}  // namespace quarnet::bench

void* operator new(std::size_t n) {
  quarnet::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
