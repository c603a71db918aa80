#pragma once
#include <cstddef>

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

// Asks the system to back the whole 2 MiB pages inside [p, p + bytes) with huge pages (where the
// system allows it): filling a large new column then costs one page fault per 2 MiB instead of one
// per 4 KiB. Only advice: memory contents and ownership are unchanged, and a refusal is ignored.
void advise_huge_pages(const void* p, std::size_t bytes) noexcept;

}  // namespace quarnet::platform
