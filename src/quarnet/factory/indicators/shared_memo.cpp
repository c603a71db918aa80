#include "quarnet/factory/indicators/shared_memo.hpp"

#include <pthread.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "platform/memory.hpp"
#include "platform/process_pool.hpp"
#include "platform/system.hpp"
#include "quarnet/factory/indicators/shared_memo_layout.hpp"

namespace quarnet::factory::indicators {

using namespace memo_layout;

namespace {

uint64_t hash_bytes(std::string_view s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char ch : s) h = (h ^ ch) * 1099511628211ULL;
  return h;
}

}  // namespace

std::vector<std::unique_ptr<platform::SharedMemoryFile>> SharedMemo::create_files(std::size_t bars,
                                                                                   std::size_t budget_bytes,
                                                                                   std::size_t segments,
                                                                                   Publication publication,
                                                                                   Publishing publishing) {
  const bool in_place = publication == Publication::InPlace;
  segments = std::clamp<std::size_t>(segments, 1, kMaxSlots / kMinSlots);
  // In place each slot is whole pages: its pages can go back to the system alone, and a reader's
  // first touch of one never maps a neighbour's.
  const std::size_t slot_bytes = round_up(std::max<std::size_t>(bars, 1) * sizeof(double), in_place ? kPage : 64);
  const std::size_t per = std::clamp(budget_bytes / segments / slot_bytes, kMinSlots, kMaxSlots / segments);
  const std::size_t slots = per * segments;
  std::size_t nbuckets = 1;
  while (nbuckets < 2 * slots) nbuckets <<= 1;
  const std::size_t segments_off = round_up(sizeof(Header), 64);
  const std::size_t entries_off = round_up(segments_off + segments * sizeof(Segment), 64);
  const std::size_t buckets_off = round_up(entries_off + slots * sizeof(Entry), 64);
  std::size_t nasked = 0;
  if (!in_place || publishing == Publishing::WorthTheirPages) {
    nasked = kMinAsked;
    while (nasked < std::min(kAskedPerSlot * slots, kMaxAsked)) nasked <<= 1;
  }
  const std::size_t asked_off = round_up(buckets_off + nbuckets * sizeof(uint32_t), 64);
  const std::size_t table = asked_off + nasked * sizeof(uint64_t);
  // The series start on a huge page's boundary of the file, so that where the system backs shared
  // memory with huge pages, they are whole.
  const std::size_t data_off = in_place ? round_up(table, kHugePage) : 0;
  const std::size_t total = in_place ? data_off + slots * slot_bytes : table;

  std::vector<std::unique_ptr<platform::SharedMemoryFile>> files;
  files.push_back(platform::SharedMemoryFile::writable(total));
  if (!in_place)
    for (std::size_t k = 0; k < segments; ++k) files.push_back(platform::SharedMemoryFile::writable(per * slot_bytes));
  // Only the table's pages are touched here: the series' pages are allocated by the workers that
  // write them.
  platform::MappedFile map(files[0]->fd(), platform::MappedFile::Access::ReadWrite);
  char* base = map.writable_data();
  auto* h = reinterpret_cast<Header*>(base);
  h->bars = bars;
  h->slot_bytes = slot_bytes;
  h->slots = slots;
  h->nbuckets = nbuckets;
  h->segments = segments;
  h->slots_per_segment = per;
  h->fill_slots = slots;
  h->segments_off = segments_off;
  h->entries_off = entries_off;
  h->buckets_off = buckets_off;
  h->asked_off = asked_off;
  h->nasked = nasked;
  h->total = total;
  h->layout = in_place ? kRegion : kDataFiles;
  h->data_off = data_off;
  auto* seg = reinterpret_cast<Segment*>(base + segments_off);
  for (std::size_t k = 0; k < segments; ++k) {
    seg[k].hand = static_cast<uint32_t>(k * per);
    seg[k].free_head = kNone;
    seg[k].next_unused = static_cast<uint32_t>(k * per);
    seg[k].hollow_head = kNone;
  }
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&h->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  std::memset(base + buckets_off, 0xff, nbuckets * sizeof(uint32_t));
  at(h->magic).store(kMagic, std::memory_order_release);
  return files;
}

std::unique_ptr<SharedMemo> SharedMemo::open(std::span<const int> fds, std::size_t own_segment) {
  if (fds.empty()) return nullptr;
  std::unique_ptr<platform::MappedFile> map;
  try {
    map = std::make_unique<platform::MappedFile>(fds[0], platform::MappedFile::Access::ReadWrite);
  } catch (const std::system_error&) {
    return nullptr;
  }
  if (map->size() < sizeof(Header)) return nullptr;
  const auto* h = reinterpret_cast<const Header*>(map->data());
  if (std::atomic_ref<const uint64_t>(h->magic).load(std::memory_order_acquire) != kMagic ||
      h->total != map->size() || own_segment >= h->segments)
    return nullptr;
  if (h->layout == kRegion) {
    if (fds.size() != 1 || h->data_off + h->slots * h->slot_bytes != h->total) return nullptr;
    std::unique_ptr<SharedMemo> memo(new SharedMemo(std::move(map)));
    memo->own_ = static_cast<uint32_t>(own_segment);
    memo->populated_.assign(h->slots, false);
    memo->seen_round_ = h->round;
    memo->seen_pages_round_ = h->pages_round;
    platform::advise_huge_pages(memo->base_ + h->data_off, h->slots * h->slot_bytes);
    return memo;
  }
  if (h->layout != kDataFiles || fds.size() != h->segments + 1) return nullptr;
  std::unique_ptr<SharedMemo> memo(new SharedMemo(std::move(map)));
  memo->segment_fds_.assign(fds.begin() + 1, fds.end());
  // Series are written with pwrite (see publish), and read in place or with pread.
  for (int fd : memo->segment_fds_) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 ||
        static_cast<std::size_t>(st.st_size) != memo->header().slots_per_segment * memo->header().slot_bytes)
      return nullptr;
  }
  memo->own_ = static_cast<uint32_t>(own_segment);
  return memo;
}

bool SharedMemo::use_segment(std::size_t own_segment) {
  if (own_segment >= header().segments) return false;
  follow_start_over();
  own_ = region() ? settle_segment(static_cast<uint32_t>(own_segment)) : static_cast<uint32_t>(own_segment);
  return true;
}

uint32_t SharedMemo::settle_segment(uint32_t given) {
  Header& h = header();
  if (settled_ != kNone && settled_round_ == h.round) return settled_;
  const pid_t me = ::getpid();
  const uint64_t start = own_start();
  const uint64_t round = h.round + 1;
  lock();
  Segment* g = segments();
  const auto open_to_me = [&](uint32_t k) {
    return g[k].holder_round != round || (g[k].holder == me && g[k].holder_start == start);
  };
  // The segment this process wrote into before, whose pages it has mapped and asked for already;
  // else the one it was given; else any no other process writes into this round; else the given
  // one, shared.
  uint32_t pick = kNone;
  if (settled_ != kNone && settled_ < h.segments && open_to_me(settled_)) pick = settled_;
  else if (open_to_me(given)) pick = given;
  else
    for (uint32_t k = 0; k < h.segments && pick == kNone; ++k)
      if (open_to_me(k)) pick = k;
  if (pick != kNone) {
    g[pick].holder = me;
    g[pick].holder_start = start;
    g[pick].holder_round = round;
  }
  unlock();
  if (pick == kNone) return given;
  settled_ = pick;
  settled_round_ = h.round;
  return pick;
}

void SharedMemo::follow_start_over() {
  const Header& h = header();
  if (h.round == seen_round_) return;
  seen_round_ = h.round;
  known_.clear();
  if (h.pages_round != seen_pages_round_) {
    seen_pages_round_ = h.pages_round;
    populated_.assign(populated_.size(), false);
  }
}

void SharedMemo::start_over(bool give_pages_back) {
  if (!region()) return;
  Header& h = header();
  lock();
  Entry* e = entries();
  // Only the slots ever taken hold anything (the others' entries were never touched, nor are now).
  for (uint64_t k = 0; k < h.segments; ++k) {
    for (uint64_t s = k * h.slots_per_segment; s < segments()[k].next_unused; ++s) {
      // A new generation: a process that remembers the slot for a key of the last call lets go of it.
      at(e[s].generation).fetch_add(1);
      at(e[s].state).store(kFree, std::memory_order_relaxed);
      at(e[s].pins).store(0);  // a reader that died pinned leaves no pin behind
      at(e[s].referenced).store(0, std::memory_order_relaxed);
      e[s].next = kNone;
      e[s].owner = 0;
      e[s].owner_start = 0;
    }
  }
  std::memset(buckets(), 0xff, h.nbuckets * sizeof(uint32_t));
  for (uint64_t k = 0; k < h.segments; ++k) {
    Segment& g = segments()[k];
    g.hand = static_cast<uint32_t>(k * h.slots_per_segment);
    g.free_head = kNone;
    g.next_unused = static_cast<uint32_t>(k * h.slots_per_segment);
    g.hollow_head = kNone;
    g.holder_round = 0;
  }
  h.slots_taken = 0;
  if (give_pages_back) {
    (void)::madvise(base_ + h.data_off, h.slots * h.slot_bytes, MADV_REMOVE);
    ++h.pages_round;
  }
  ++h.round;
  unlock();
  follow_start_over();
}

void SharedMemo::limit_fill(std::size_t bytes) {
  Header& h = header();
  lock();
  h.fill_slots = std::clamp<uint64_t>(bytes / h.slot_bytes, 1, h.slots);
  unlock();
}

SharedMemo::SharedMemo(std::unique_ptr<platform::MappedFile> map) : map_(std::move(map)), base_(map_->writable_data()) {}
SharedMemo::~SharedMemo() = default;

SharedMemo::Header& SharedMemo::header() const { return *reinterpret_cast<Header*>(base_); }
bool SharedMemo::region() const { return header().layout == kRegion; }
// The table of keys computed and not published is there only where not every series is.
bool SharedMemo::publishes_every() const { return header().nasked == 0; }
SharedMemo::Publication SharedMemo::publication() const {
  return region() ? Publication::InPlace : Publication::DataFiles;
}
double* SharedMemo::slot_data(uint32_t slot) const {
  return reinterpret_cast<double*>(base_ + header().data_off + static_cast<std::size_t>(slot) * header().slot_bytes);
}
SharedMemo::Entry* SharedMemo::entries() const { return reinterpret_cast<Entry*>(base_ + header().entries_off); }
uint32_t* SharedMemo::buckets() const { return reinterpret_cast<uint32_t*>(base_ + header().buckets_off); }
SharedMemo::Segment* SharedMemo::segments() const { return reinterpret_cast<Segment*>(base_ + header().segments_off); }

int SharedMemo::slot_fd(uint32_t slot) const { return segment_fds_[slot / header().slots_per_segment]; }

off_t SharedMemo::slot_offset(uint32_t slot) const {
  return static_cast<off_t>((slot % header().slots_per_segment) * header().slot_bytes);
}

std::size_t SharedMemo::bars() const { return header().bars; }

SharedMemo::Stats SharedMemo::stats() const {
  Header& h = header();
  Stats s;
  s.lookups = at(h.lookups).load();
  s.hits = at(h.hits).load();
  s.waits = at(h.waits).load();
  s.computed = at(h.computed).load();
  s.taken_over = at(h.taken_over).load();
  s.no_room = at(h.no_room).load();
  s.evictions = at(h.evictions).load();
  s.slots = h.slots;
  lock();
  for (uint64_t k = 0; k < h.segments; ++k) s.slots_used += segments()[k].next_unused - k * h.slots_per_segment;
  unlock();
  s.slot_bytes = h.slot_bytes;
  return s;
}

std::size_t SharedMemo::segment_bytes() const { return header().slots_per_segment * header().slot_bytes; }
std::size_t SharedMemo::data_offset() const { return region() ? header().data_off : 0; }

std::vector<std::size_t> SharedMemo::segment_bytes_used() const {
  const Header& h = header();
  std::vector<std::size_t> used(h.segments);
  lock();
  for (uint64_t k = 0; k < h.segments; ++k) used[k] = (segments()[k].next_unused - k * h.slots_per_segment) * h.slot_bytes;
  unlock();
  return used;
}

void SharedMemo::lock() const {
  const int r = pthread_mutex_lock(&header().mutex);
  // A process died holding the lock: every table operation leaves the table whole at each step
  // that matters, so the table is taken over as it stands.
  if (r == EOWNERDEAD) pthread_mutex_consistent(&header().mutex);
  else if (r != 0) throw std::system_error(r, std::generic_category(), "shared memo lock");
}

void SharedMemo::unlock() const { pthread_mutex_unlock(&header().mutex); }

uint32_t SharedMemo::find(std::string_view key, uint64_t hash) const {
  const Entry* e = entries();
  for (uint32_t s = buckets()[hash & (header().nbuckets - 1)]; s != kNone; s = e[s].next) {
    if (e[s].hash == hash && e[s].key_len == key.size() && std::memcmp(e[s].key, key.data(), key.size()) == 0)
      return s;
  }
  return kNone;
}

void SharedMemo::unlink(uint32_t slot) {
  Entry* e = entries();
  uint32_t* link = &buckets()[e[slot].hash & (header().nbuckets - 1)];
  while (*link != kNone && *link != slot) link = &e[*link].next;
  if (*link == slot) *link = e[slot].next;
  at(e[slot].state).store(kFree, std::memory_order_relaxed);
  e[slot].next = kNone;
}


uint32_t SharedMemo::take_slot(uint32_t& hollow) {
  Header& h = header();
  Entry* e = entries();
  Segment& g = segments()[own_];
  const auto first = static_cast<uint32_t>(own_ * h.slots_per_segment);
  const auto end = static_cast<uint32_t>(first + h.slots_per_segment);
  hollow = kNone;
  if (g.free_head != kNone) {
    const uint32_t s = g.free_head;
    g.free_head = e[s].next;
    return s;
  }
  // Memory the memo has not taken yet only while the system has it to spare (memory_ was read
  // before the lock); short of it, the series already held make room.
  if (memory_ == Memory::Plenty) {
    if (region()) taken_since_read_ += h.slot_bytes;
    if (g.hollow_head != kNone) {
      const uint32_t s = g.hollow_head;
      g.hollow_head = e[s].next;
      return s;
    }
    if (g.next_unused < end && h.slots_taken < h.fill_slots) {
      ++h.slots_taken;
      return g.next_unused++;
    }
    if (region()) taken_since_read_ -= h.slot_bytes;
  }
  // Clock sweep over this process's own segment: a series read since the hand last passed gets one
  // more round, or in a call's own region the rounds its reads earned (see kMaxReadCredit): at most
  // that many rounds and one turn more find one that has none left.
  const uint64_t turns = counts_rounds() ? kMaxRounds + 2 : 2;
  for (uint64_t step = 0; step < turns * h.slots_per_segment; ++step) {
    const uint32_t s = g.hand;
    g.hand = s + 1 == end ? first : s + 1;
    if (at(e[s].state).load(std::memory_order_relaxed) != kReady || at(e[s].pins).load() > 0) continue;
    // A read between the load and the store may lose its rounds: the series goes a little sooner.
    if (const uint32_t rounds = at(e[s].referenced).load(std::memory_order_relaxed)) {
      at(e[s].referenced).store(rounds - 1, std::memory_order_relaxed);
      continue;
    }
    // First the generation, then the pins again: a reader pinning the slot without the lock pins
    // first and then reads the generation, so either it sees the new one (and lets go), or this
    // sees its pin (and the slot stays).
    at(e[s].generation).fetch_add(1);
    if (at(e[s].pins).load() > 0) continue;
    unlink(s);
    at(h.evictions).fetch_add(1, std::memory_order_relaxed);
    // Very short of memory: the evicted series' pages go back to the system, and this key finds no
    // room, so the memo shrinks by a series for each key asked until the system has memory again.
    if (memory_ == Memory::VeryShort) {
      hollow = s;
      return kNone;
    }
    return s;
  }
  return kNone;
}

void SharedMemo::hollow_out(uint32_t slot) {
  // Outside the lock: the slot is on no list and in no chain, so no other process reaches it.
  (void)::madvise(slot_data(slot), header().slot_bytes, MADV_REMOVE);
  populated_[slot] = false;
  lock();
  Segment& g = segments()[slot / header().slots_per_segment];
  entries()[slot].next = g.hollow_head;
  g.hollow_head = slot;
  unlock();
}

uint32_t SharedMemo::insert(std::string_view key, uint64_t hash, uint32_t& hollow) {
  const uint32_t s = take_slot(hollow);
  if (s == kNone) return kNone;
  Entry& e = entries()[s];
  e.hash = hash;
  e.key_len = static_cast<uint32_t>(key.size());
  std::memcpy(e.key, key.data(), key.size());
  at(e.state).store(kComputing, std::memory_order_relaxed);
  e.owner = ::getpid();
  e.owner_start = own_start();
  // No pins to clear: a slot is only taken with none, and one a process pins by mistake on a stale
  // memory of it is let go at once (see pin_known).
  // A new series gets a round of the clock once read, where only the series worth their pages are
  // published (a call's own memo): one no worker reads before the hand comes round is likely never
  // read (at 20,000 draws, 38 % of the series published), and goes before those read since. In the
  // pool's region, which serves call after call, a new series keeps a round for the calls to come.
  at(e.referenced).store(publishes_every() ? 1 : 0, std::memory_order_relaxed);
  uint32_t& head = buckets()[hash & (header().nbuckets - 1)];
  e.next = head;
  head = s;
  return s;
}

bool SharedMemo::counts_rounds() const { return region() && !publishes_every(); }

void SharedMemo::mark_read(Entry& e) const {
  if (!counts_rounds()) {
    at(e.referenced).store(1, std::memory_order_relaxed);
    return;
  }
  // read_credit was written before the state said published, which the reader has seen (acquire).
  // Two readers at once may count one read: the series keeps the rounds of the other.
  const uint32_t rounds = at(e.referenced).load(std::memory_order_relaxed);
  at(e.referenced).store(std::min(rounds + e.read_credit, kMaxRounds), std::memory_order_relaxed);
}

bool SharedMemo::pin_known(std::string_view key, Ticket& t) {
  const auto it = known_.find(key);
  if (it == known_.end()) return false;
  Entry& e = entries()[it->second.slot];
  at(e.pins).fetch_add(1);
  if (at(e.generation).load() == it->second.generation &&
      at(e.state).load(std::memory_order_acquire) == kReady) {
    mark_read(e);
    t = {Outcome::Hit, it->second.slot};
    return true;
  }
  at(e.pins).fetch_sub(1);
  known_.erase(it);
  return false;
}

void SharedMemo::remember(std::string_view key, uint32_t slot) {
  if (known_.size() >= kMaxKnown) known_.clear();
  known_.insert_or_assign(std::string(key), Known{slot, at(entries()[slot].generation).load()});
}

SharedMemo::Ticket SharedMemo::acquire(std::string_view key) {
  Header& h = header();
  at(h.lookups).fetch_add(1, std::memory_order_relaxed);
  if (key.size() > kMaxKey) {
    at(h.no_room).fetch_add(1, std::memory_order_relaxed);
    return {Outcome::NoRoom, 0};
  }
  if (Ticket t; pin_known(key, t)) {
    at(h.hits).fetch_add(1, std::memory_order_relaxed);
    return t;
  }
  const uint64_t hash = hash_bytes(key);
  bool waited = false;
  long pause_ns = 20'000;
  for (;;) {
    memory();  // read outside the lock (it may read /proc)
    lock();
    uint32_t s = find(key, hash);
    if (s == kNone) {
      uint32_t hollow = kNone;
      s = insert(key, hash, hollow);
      unlock();
      if (hollow != kNone) hollow_out(hollow);
      if (s == kNone) {
        at(h.no_room).fetch_add(1, std::memory_order_relaxed);
        return {Outcome::NoRoom, 0};
      }
      at(h.computed).fetch_add(1, std::memory_order_relaxed);
      return {Outcome::Claimed, s};
    }
    Entry& e = entries()[s];
    if (at(e.state).load(std::memory_order_acquire) == kReady) {
      at(e.pins).fetch_add(1);
      mark_read(e);
      unlock();
      // The generation is read while pinned: the slot cannot be taken for another key meanwhile.
      remember(key, s);
      at(h.hits).fetch_add(1, std::memory_order_relaxed);
      return {Outcome::Hit, s};
    }
    // Being computed: whether its owner still lives is asked outside the lock (it reads /proc).
    const pid_t owner = e.owner;
    const uint64_t owner_start = e.owner_start;
    unlock();
    if (!alive(owner, owner_start)) {
      lock();
      const bool same = find(key, hash) == s && at(e.state).load(std::memory_order_relaxed) == kComputing &&
                        e.owner == owner && e.owner_start == owner_start;
      if (same) {
        e.owner = ::getpid();
        e.owner_start = own_start();
      }
      unlock();
      if (same) {
        at(h.taken_over).fetch_add(1, std::memory_order_relaxed);
        at(h.computed).fetch_add(1, std::memory_order_relaxed);
        return {Outcome::Claimed, s};
      }
      continue;  // published, given back or taken over meanwhile: ask again
    }
    if (!waited) {
      waited = true;
      at(h.waits).fetch_add(1, std::memory_order_relaxed);
    }
    const timespec ts{0, pause_ns};
    ::nanosleep(&ts, nullptr);
    pause_ns = std::min(pause_ns * 2, 1'000'000L);
  }
}

// In place: copied into the slot through this process's mapping. The first time this process writes
// a slot, its pages are asked for in one call (rather than a page fault per 4 KiB), which also lets
// a shortage of memory end as an error rather than a fault. As data files: written with pwrite (into
// one file takes turns across processes: hence one data file per worker).
void SharedMemo::publish(const Ticket& t, std::span<const double> values, int64_t cpu_ns) {
  assert(values.size() == header().bars);
  entries()[t.slot].read_credit = read_credit_of(cpu_ns);
  const std::size_t bytes = std::min<std::size_t>(values.size(), header().bars) * sizeof(double);
  int err = 0;
  if (region()) {
    double* to = slot_data(t.slot);
    if (!populated_[t.slot]) {
      int r;
      do r = ::madvise(to, header().slot_bytes, MADV_POPULATE_WRITE);
      while (r != 0 && errno == EINTR);
      // EINVAL: a system without the call; the writes below allocate the pages.
      if (r != 0 && errno != EINVAL) err = errno == EFAULT ? ENOMEM : errno;
      else populated_[t.slot] = true;
    }
    if (err != 0) {
      abandon(t);
      throw std::system_error(err, std::generic_category(), "shared memo write");
    }
    std::memcpy(to, values.data(), bytes);
    at(entries()[t.slot].state).store(kReady, std::memory_order_release);
    return;
  }
  for (std::size_t done = 0; done < bytes && err == 0;) {
    const ssize_t put = ::pwrite(slot_fd(t.slot), reinterpret_cast<const char*>(values.data()) + done, bytes - done,
                                 slot_offset(t.slot) + static_cast<off_t>(done));
    if (put > 0) done += static_cast<std::size_t>(put);
    else if (put == 0) err = ENOSPC;
    else if (errno != EINTR) err = errno;
  }
  if (err != 0) {
    abandon(t);
    throw std::system_error(err, std::generic_category(), "shared memo write");
  }
  // Readers look at the state under the lock or after pinning; the series' bytes are in the file
  // before the state says so.
  at(entries()[t.slot].state).store(kReady, std::memory_order_release);
}

int64_t SharedMemo::share_cost() const {
  const Header& h = header();
  const int64_t per_bar = region() ? kShareNsPerBarInPlace : share_ns_per_bar_in_files(h.bars);
  return per_bar * static_cast<int64_t>(h.bars);
}

uint32_t SharedMemo::read_credit_of(int64_t cpu_ns) const {
  const int64_t cost = share_cost();
  if (!counts_rounds() || cost <= 0 || cpu_ns <= 0) return 1;
  const int64_t units = (cpu_ns + cost / 2) / cost;  // rounded
  return static_cast<uint32_t>(std::clamp<int64_t>(units, 1, kMaxReadCredit));
}

bool SharedMemo::worth_publishing(const Ticket& t, int64_t cpu_ns) {
  const Header& h = header();
  const int64_t cost = share_cost();
  if (publishes_every() || cost <= 0 || cpu_ns >= cost) return true;
  // The key's place holds its hash's upper bits (never all 0, which marks an empty place) and, in
  // the low byte, the processor time spent on it so far in kSpentUnits-ths of the cost (a claim adds
  // one at least, so that a key claimed that many times is published however cheap).
  const uint64_t tag = (entries()[t.slot].hash | (uint64_t{1} << 63)) & ~uint64_t{0xff};
  const uint64_t c = static_cast<uint64_t>(cost);
  const uint64_t took = static_cast<uint64_t>(std::max<int64_t>(cpu_ns, 0));
  const uint64_t adds = std::max<uint64_t>(1, (took * kSpentUnits + c - 1) / c);  // rounded up
  auto* asked = reinterpret_cast<uint64_t*>(base_ + h.asked_off);
  for (std::size_t i = 0; i < kAskedProbes; ++i) {
    uint64_t& place = asked[((tag >> 8) + i) & (h.nasked - 1)];
    uint64_t seen = at(place).load(std::memory_order_relaxed);
    for (;;) {
      if (seen != 0 && (seen & ~uint64_t{0xff}) != tag) break;  // another key's place
      const uint64_t spent = std::min<uint64_t>((seen & 0xff) + adds, 0xff);
      if (at(place).compare_exchange_weak(seen, tag | spent, std::memory_order_relaxed))
        return spent >= kSpentUnits;
    }
  }
  return true;  // no place left near the key's: published, as every key once was
}

void SharedMemo::abandon(const Ticket& t) {
  lock();
  Entry& e = entries()[t.slot];
  if (at(e.state).load(std::memory_order_relaxed) != kComputing || e.owner != ::getpid() ||
      e.owner_start != own_start()) {
    unlock();
    return;
  }
  unlink(t.slot);
  // Back to the free list of the segment it belongs to (a slot taken over from a dead worker may
  // be another's).
  Segment& g = segments()[t.slot / header().slots_per_segment];
  entries()[t.slot].next = g.free_head;
  g.free_head = t.slot;
  unlock();
}

}  // namespace quarnet::factory::indicators
