#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarnet::platform {

// Keeps freed large blocks (indicator series of millions of bars) in the process for reuse instead
// of returning them to the system after every computation: each fresh mapping would otherwise be
// paid again in page faults. Call once, first thing in main().
void tune_allocator();

// For a while after work whose large blocks will not be needed again (large request bodies):
// `false` gives freed memory back to the system as it is freed, in every thread, and trims what is
// free now; `true` keeps it again as tune_allocator set. Nothing when tune_allocator was not called.
void keep_freed_memory(bool keep) noexcept;

// Gives the free memory of every heap back to the system now (the freed blocks a burst of work
// left behind). Nothing when tune_allocator was not called.
void return_free_memory() noexcept;

// Gives back the free memory at the top of the calling thread's own heap, which no trim of every
// heap reaches (return_free_memory gives back the free blocks between those in use, and the top of
// the main heap only): the allocator trims a thread's heap only as one of its blocks is freed, so
// this frees one, and it trims only while freed memory is given back (keep_freed_memory(false)).
// For the threads of a burst of work, once it is over. Nothing when tune_allocator was not called.
void return_this_threads_free_memory() noexcept;

// For the life of the object, each heap keeps at most `keep_per_heap` bytes of freed memory and
// gives the rest back to the system as it is freed; what is free at its end is trimmed: for work
// spread over threads whose blocks will not be needed afterwards (a mining round's phase two, whose
// stage threads compute series into heaps of their own that would otherwise keep up to 1 GB each,
// round after round). Nested or concurrent scopes keep the first one's bound until the last one
// ends. Nothing when tune_allocator was not called.
class ReturningFreedMemory {
 public:
  explicit ReturningFreedMemory(std::size_t keep_per_heap) noexcept;
  ~ReturningFreedMemory();
  ReturningFreedMemory(const ReturningFreedMemory&) = delete;
  ReturningFreedMemory& operator=(const ReturningFreedMemory&) = delete;
};

// Keeps address space aside for the moment memory runs out. A C++ allocation that fails then gives
// it back and still fails with std::bad_alloc, so that what unwinds from the failure has room: the
// destructors on the way may allocate (a JSON value's destruction does, and its destructor cannot
// throw, so a second failure there would end the process instead of its caller answering that
// memory is short). Costs no memory, only its addresses. Armed again by the next call once the
// system allows; nothing while armed.
void keep_memory_reserve() noexcept;

// This process's address-space limit (the soft RLIMIT_AS, as `ulimit -v` or `prlimit --as` set it),
// in bytes; none when there is none.
std::optional<std::size_t> address_space_limit() noexcept;
// The address space this process may still take under that limit (the limit less its size now);
// none when there is no limit.
std::optional<std::size_t> address_space_left() noexcept;
// The memory this process may take at most: the machine's physical memory, or the address-space
// limit when that is smaller. What a budget "of the memory" (a quarter of it for the mining's
// memo) is a share of.
std::size_t memory_this_process_may_take() noexcept;

// The least address space the program serves in: its threads' stacks, its libraries, the
// allocator's heaps (bounded by fit_allocator_to_address_space) and room for the screens' requests
// and a mining job beside them. Below it the program refuses to start, in words.
inline constexpr std::size_t MIN_ADDRESS_SPACE = std::size_t{1} << 30;

// Under an address-space limit, bounds the allocator's heaps: each heap it adds for a thread
// reserves 64 MiB of address space however little it holds, and with one per thread (up to eight
// per processor) they alone would take the limit. Their number is bounded so that their
// reservations keep to an eighth of the limit; without a limit, nothing changes. Call first thing
// in main(), before any thread.
void fit_allocator_to_address_space() noexcept;

// Asks the system to back the whole 2 MiB pages inside [p, p + bytes) with huge pages (where the
// system allows it): filling a large new column then costs one page fault per 2 MiB instead of one
// per 4 KiB. Only advice: memory contents and ownership are unchanged, and a refusal is ignored.
void advise_huge_pages(const void* p, std::size_t bytes) noexcept;

// The allocator's heap on huge pages. The system gives a process huge pages only where it asks for
// them (transparent huge pages set to "madvise", as on Debian), and the allocator asks only when its
// glibc.malloc.hugetlb tunable says so, which it reads once, as the process starts. A program that
// computes series of hundreds of thousands of values into fresh heap memory otherwise spends a
// fifth of its time in the system, taking that memory 4 KiB at a time.
//
// The value GLIBC_TUNABLES takes for that, given its present value (nullptr: unset) and the
// system's setting (the text of /sys/kernel/mm/transparent_hugepage/enabled, the choice in
// brackets); nullopt when that changes nothing: the system gives huge pages without being asked,
// or never, or the tunables already hold the allocator's choice (the user's, kept as it is).
std::optional<std::string> tunables_for_huge_heap_pages(const char* tunables, std::string_view thp_setting);
// Starts this program again in this process (the same id, arguments and environment but that
// value) when that changes anything; returns, changing nothing, when it does not or when the
// program cannot be started again. Call first thing in main(), before any thread.
void restart_with_huge_heap_pages(char** argv) noexcept;

}  // namespace quarnet::platform
