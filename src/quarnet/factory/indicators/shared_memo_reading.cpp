#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/process_pool.hpp"
#include "quarnet/factory/indicators/shared_memo.hpp"
#include "quarnet/factory/indicators/shared_memo_layout.hpp"

// How a process reads the series the memo holds: copied out, or in place through its mapping, with
// as much of the data files kept resident as it was allowed.
namespace quarnet::factory::indicators {

using namespace memo_layout;

// A copy for a caller that needs an array of its own, read with pread: it needs no mapping of the
// data file (whose pages each process faults in once when it maps it).
void SharedMemo::copy_out(const Ticket& t, std::span<double> out) const {
  assert(out.size() == header().bars);
  const std::size_t bytes = std::min<std::size_t>(out.size(), header().bars) * sizeof(double);
  if (region()) {
    std::memcpy(out.data(), slot_data(t.slot), bytes);
    return;
  }
  for (std::size_t done = 0; done < bytes;) {
    const ssize_t got = ::pread(slot_fd(t.slot), reinterpret_cast<char*>(out.data()) + done, bytes - done,
                                slot_offset(t.slot) + static_cast<off_t>(done));
    if (got > 0) done += static_cast<std::size_t>(got);
    else if (got == 0) throw std::system_error(EIO, std::generic_category(), "shared memo read");
    else if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "shared memo read");
  }
}

const double* SharedMemo::in_place(const Ticket& t) {
  if (region()) return slot_data(t.slot);
  const Header& h = header();
  const std::size_t seg = t.slot / h.slots_per_segment;
  if (read_in_place_.size() != h.slots) {
    read_in_place_.assign(h.slots, 0);
    views_in_place_.assign(h.slots, 0);
    resident_.clear();
    bytes_read_in_place_ = 0;
  }
  const bool resident = read_in_place_[t.slot] != 0;
  if (!resident) {
    if (h.slot_bytes > in_place_limit_) return nullptr;
    while (bytes_read_in_place_ + h.slot_bytes > in_place_limit_)
      if (!give_back_least_recent()) return nullptr;
  }
  if (segment_maps_.size() != segment_fds_.size()) {
    segment_maps_.resize(segment_fds_.size());
    segment_unmappable_.assign(segment_fds_.size(), false);
  }
  auto& map = segment_maps_[seg];
  if (!map) {
    if (segment_unmappable_[seg]) return nullptr;
    try {
      map = std::make_unique<platform::MappedFile>(segment_fds_[seg]);
    } catch (const std::system_error&) {
      segment_unmappable_[seg] = true;
      return nullptr;
    }
  }
  if (!resident) {
    resident_.push_back(t.slot);
    bytes_read_in_place_ += h.slot_bytes;
  }
  read_in_place_[t.slot] = ++in_place_clock_;
  ++views_in_place_[t.slot];
  return reinterpret_cast<const double*>(map->data() + slot_offset(t.slot));
}

bool SharedMemo::give_back_least_recent() {
  std::size_t pick = resident_.size();
  for (std::size_t k = 0; k < resident_.size(); ++k) {
    const uint32_t s = resident_[k];
    if (views_in_place_[s] == 0 &&
        (pick == resident_.size() || read_in_place_[s] < read_in_place_[resident_[pick]]))
      pick = k;
  }
  if (pick == resident_.size()) return false;
  const uint32_t s = resident_[pick];
  const platform::MappedFile* map = segment_maps_[s / header().slots_per_segment].get();
  // Only the pages wholly inside the slot: a page it shares with a neighbour may be in use. The
  // mapping stays; its pages come back from the memo when the slot is read again.
  const auto from = static_cast<std::size_t>(slot_offset(s));
  const std::size_t first = round_up(from, kPage);
  const std::size_t last = (from + header().slot_bytes) / kPage * kPage;
  if (map && last > first)
    ::madvise(const_cast<char*>(map->data()) + first, last - first, MADV_DONTNEED);
  read_in_place_[s] = 0;
  resident_[pick] = resident_.back();
  resident_.pop_back();
  bytes_read_in_place_ -= header().slot_bytes;
  return true;
}

void SharedMemo::limit_in_place(std::size_t bytes) { in_place_limit_ = bytes; }

void SharedMemo::let_go_of_data_files(std::size_t keep) {
  if (region() || bytes_read_in_place_ <= keep) return;
  segment_maps_.clear();
  read_in_place_.clear();
  views_in_place_.clear();
  resident_.clear();
  bytes_read_in_place_ = 0;
}

void SharedMemo::release_in_place(const Ticket& t) {
  if (t.slot < views_in_place_.size() && views_in_place_[t.slot] > 0) --views_in_place_[t.slot];
  release(t);
}

void SharedMemo::release(const Ticket& t) { at(entries()[t.slot].pins).fetch_sub(1); }

}  // namespace quarnet::factory::indicators
