#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace quarnet::platform {

namespace {
constexpr int kGuardarAte = 1024 * 1024 * 1024;
constexpr int kDevolverAcima = 128 * 1024;  // the allocator's own default
std::atomic<bool> g_afinado{false};
std::atomic<int> g_escopos{0};
}  // namespace

void tune_allocator() {
  // Blocks up to 32 MB (the allocator's own ceiling) come from the heap, and up to 1 GB of free heap
  // is kept before any is trimmed.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, kGuardarAte);
  g_afinado = true;
}

void keep_freed_memory(bool keep) noexcept {
  if (!g_afinado) return;
  // The threshold applies as blocks are freed, in every arena (a thread's own arena is trimmed
  // only then); the trim below covers what the main arena holds free already.
  mallopt(M_TRIM_THRESHOLD, keep ? kGuardarAte : kDevolverAcima);
  if (!keep) ::malloc_trim(0);
}

void return_free_memory() noexcept {
  if (g_afinado) ::malloc_trim(0);
}

ReturningFreedMemory::ReturningFreedMemory(std::size_t keep_per_heap) noexcept {
  if (g_escopos++ != 0 || !g_afinado) return;
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<std::size_t>(keep_per_heap, kGuardarAte)));
  ::malloc_trim(0);
}

ReturningFreedMemory::~ReturningFreedMemory() {
  if (--g_escopos != 0) return;
  keep_freed_memory(true);
  ::malloc_trim(0);  // what the free lists of every heap still hold
}

void advise_huge_pages(const void* p, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace quarnet::platform
