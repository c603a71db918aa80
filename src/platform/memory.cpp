#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <thread>

#include "platform/system.hpp"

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

void return_this_threads_free_memory() noexcept {
  if (!g_afinado) return;
  // Past the size below which the allocator frees a block without looking at its heap's top; kept
  // in a volatile so that the pair is not left out as unused.
  void* volatile bloco = std::malloc(2 * kDevolverAcima);
  std::free(bloco);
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

namespace {
constexpr std::size_t kReserva = std::size_t{16} << 20;
std::atomic<void*> g_reserva{nullptr};

void sem_memoria() {
  // Given back once: past it every failure throws as it would with no handler at all.
  if (void* r = g_reserva.exchange(nullptr)) ::munmap(r, kReserva);
  throw std::bad_alloc();
}
}  // namespace

void keep_memory_reserve() noexcept {
  if (g_reserva.load() != nullptr) return;
  void* p = ::mmap(nullptr, kReserva, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  void* nada = nullptr;
  if (!g_reserva.compare_exchange_strong(nada, p)) {
    ::munmap(p, kReserva);
    return;
  }
  std::set_new_handler(sem_memoria);
}

std::optional<std::size_t> address_space_limit() noexcept {
  rlimit r{};
  if (::getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(r.rlim_cur);
}

std::optional<std::size_t> address_space_left() noexcept {
  const auto limit = address_space_limit();
  if (!limit) return std::nullopt;
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const std::size_t size =
      static_cast<std::size_t>(std::max(pages, 0L)) * static_cast<std::size_t>(::getpagesize());
  return size < *limit ? *limit - size : 0;
}

std::size_t memory_this_process_may_take() noexcept {
  const std::size_t physical = physical_memory_bytes();
  const auto limit = address_space_limit();
  if (!limit) return physical;
  return physical > 0 ? std::min(physical, *limit) : *limit;
}

void fit_allocator_to_address_space() noexcept {
  const auto limit = address_space_limit();
  if (!limit) return;
  constexpr std::size_t kHeap = std::size_t{64} << 20;  // what each added heap reserves
  const std::size_t by_cores = 8 * std::max(1u, std::thread::hardware_concurrency());
  const std::size_t heaps = std::clamp<std::size_t>(*limit / 8 / kHeap, 2, by_cores);
  mallopt(M_ARENA_MAX, static_cast<int>(heaps));
}

void advise_huge_pages(const void* p, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::optional<std::string> tunables_for_huge_heap_pages(const char* tunables, std::string_view thp_setting) {
  constexpr std::string_view kHugeHeap = "glibc.malloc.hugetlb=1";
  if (thp_setting.find("[madvise]") == std::string_view::npos) return std::nullopt;
  const std::string_view now = tunables ? tunables : "";
  if (now.find("glibc.malloc.hugetlb=") != std::string_view::npos) return std::nullopt;
  if (now.empty()) return std::string(kHugeHeap);
  return std::string(now) + ":" + std::string(kHugeHeap);  // tunables are separated by colons
}

void restart_with_huge_heap_pages(char** argv) noexcept {
  try {
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
    const std::string setting((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const char* before = std::getenv("GLIBC_TUNABLES");
    const auto tunables = tunables_for_huge_heap_pages(before, setting);
    if (!tunables) return;
    const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    if (::setenv("GLIBC_TUNABLES", tunables->c_str(), 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Not started again: this process goes on as it was.
    if (kept) ::setenv("GLIBC_TUNABLES", kept->c_str(), 1);
    else ::unsetenv("GLIBC_TUNABLES");
  } catch (...) {
  }
}

}  // namespace quarnet::platform
