#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/memory.hpp"
#include "platform/system.hpp"
#include "quarnet/factory/indicators/shared_memo.hpp"
#include "quarnet/factory/indicators/shared_memo_layout.hpp"

// What the memo reads of the system: the memory available, and whether a process that holds a key
// still lives.
namespace quarnet::factory::indicators {

namespace memo_layout {

namespace {
// MemAvailable of /proc/meminfo in bytes; absent when it cannot be read.
std::optional<std::size_t> memory_available_in_the_system() {
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[512];
  ssize_t got;
  do got = ::read(fd, buf, sizeof buf - 1);
  while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  buf[got] = '\0';
  const char* p = std::strstr(buf, "MemAvailable:");
  if (!p) return std::nullopt;
  return static_cast<std::size_t>(std::strtoull(p + 13, nullptr, 10)) * 1024;
}
}  // namespace

// The system's available memory, or what is left of the process's address space when less: short
// of either, the memo stops growing alike.
std::optional<std::size_t> memory_available() {
  const auto system = memory_available_in_the_system();
  const auto left = platform::address_space_left();
  if (!left) return system;
  return system ? std::min(*system, *left) : left;
}

int64_t coarse_now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

namespace {

// The state letter and start time (in clock ticks after boot) of a process, from /proc/<pid>/stat;
// false when the process is gone.
bool process_stat(pid_t pid, char& state, uint64_t& start) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::FILE* f = std::fopen(path, "re");
  if (!f) return false;
  char buf[1024];
  const std::size_t got = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[got] = '\0';
  const char* p = std::strrchr(buf, ')');  // the command name may hold spaces and brackets
  if (!p || p[1] == '\0' || p[2] == '\0') return false;
  state = p[2];
  // Field 22 is the start time; the state is field 3.
  p += 2;
  for (int field = 3; field < 22 && p; ++field) {
    p = std::strchr(p, ' ');
    if (p) ++p;
  }
  start = p ? std::strtoull(p, nullptr, 10) : 0;
  return true;
}

}  // namespace

// This process's start time: with its pid, it names the process even after the pid is reused.
// Kept per pid, so a forked child reads its own.
uint64_t own_start() {
  static std::atomic<pid_t> for_pid{0};
  static std::atomic<uint64_t> start{0};
  const pid_t me = ::getpid();
  if (for_pid.load() != me) {
    char state;
    uint64_t t = 0;
    start = process_stat(me, state, t) ? t : 0;
    for_pid = me;
  }
  return start.load();
}

// A process that has ended, is only waiting to be reaped, or whose pid now names another process
// computes nothing more.
bool alive(pid_t pid, uint64_t start) {
  if (pid == ::getpid()) return true;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  char state;
  uint64_t t;
  if (!process_stat(pid, state, t)) return false;
  return state != 'Z' && state != 'X' && t == start;
}

}  // namespace memo_layout

using namespace memo_layout;

std::size_t SharedMemo::default_budget() {
  const std::size_t total = platform::memory_this_process_may_take();
  return total > 0 ? total / 4 : std::size_t{1} << 30;
}

std::size_t SharedMemo::memory_floor() {
  static const std::size_t floor =
      std::max<std::size_t>(platform::memory_this_process_may_take() / 16, std::size_t{256} << 20);
  return floor;
}

bool SharedMemo::memory_to_spare() {
  // Read again at most every kMemoryReadNs, whichever thread asks.
  static std::atomic<int64_t> read_at{0};
  static std::atomic<bool> spare{true};
  const int64_t now = coarse_now_ns();
  if (now - read_at.load() >= kMemoryReadNs) {
    const auto available = memory_available();
    spare = !available || *available >= memory_floor();
    read_at = now;
  }
  return spare.load();
}

SharedMemo::Memory SharedMemo::memory() {
  if (!region()) return Memory::Plenty;
  const int64_t now = coarse_now_ns();
  if (!test_available_ && memory_read_ns_ != 0 && now - memory_read_ns_ < kMemoryReadNs &&
      taken_since_read_ < kMemoryReadBytes)
    return memory_;
  memory_read_ns_ = now;
  taken_since_read_ = 0;
  const auto available = test_available_ ? test_available_ : memory_available();
  const std::size_t floor = memory_floor();
  memory_ = !available || *available >= floor ? Memory::Plenty
            : *available >= floor / 2         ? Memory::Short
                                              : Memory::VeryShort;
  return memory_;
}

}  // namespace quarnet::factory::indicators
