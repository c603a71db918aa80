/*
 * Implements a hand-driven clock and one shifted from the system's. In the first, a mutex guards
 * both times and the sleeper count, and a single condition variable announces changes to either,
 * so sleeping threads and a test waiting for sleepers wake each other. The second keeps no
 * changing state and works from the system's monotonic clock.
 */
#include "support/test_clock.hpp"

#include <chrono>

namespace quarnet::testing {

double TestClock::now() const {
  std::lock_guard<std::mutex> g(m_);
  return wall_;
}

double TestClock::monotonic() const {
  std::lock_guard<std::mutex> g(m_);
  return monotonic_;
}

void TestClock::sleep(double seconds) const {
  if (sleeps_ == Sleeps::Advance) {
    if (seconds <= 0) return;
    std::lock_guard<std::mutex> g(m_);
    wall_ += seconds;
    monotonic_ += seconds;
    moved_.notify_all();
    return;
  }
  double deadline;
  {
    // The lock ends with this block because sleep_until takes the same non-recursive mutex.
    std::lock_guard<std::mutex> g(m_);
    deadline = monotonic_ + seconds;
  }
  sleep_until(deadline);
}

void TestClock::sleep_until(double deadline) const {
  std::unique_lock<std::mutex> g(m_);
  if (monotonic_ >= deadline) return;
  if (sleeps_ == Sleeps::Advance) {
    wall_ += deadline - monotonic_;
    monotonic_ = deadline;
    moved_.notify_all();
    return;
  }
  // Counted and announced under the lock that wait() releases, so a test that sees this sleeper
  // can advance the clock without the wake being missed.
  ++sleepers_;
  moved_.notify_all();
  moved_.wait(g, [&] { return monotonic_ >= deadline; });
  --sleepers_;
}

void TestClock::advance(double seconds) {
  if (seconds <= 0) return;
  std::lock_guard<std::mutex> g(m_);
  wall_ += seconds;
  monotonic_ += seconds;
  moved_.notify_all();
}

void TestClock::set(double wall) {
  std::lock_guard<std::mutex> g(m_);
  // From wall 1000, set(1010) adds 10 to the monotonic clock; set(990) adds nothing, so no
  // deadline moves further away.
  if (wall > wall_) monotonic_ += wall - wall_;
  wall_ = wall;
  moved_.notify_all();
}

int TestClock::sleepers() const {
  std::lock_guard<std::mutex> g(m_);
  return sleepers_;
}

bool TestClock::wait_for_sleepers(int n, double seconds) const {
  std::unique_lock<std::mutex> g(m_);
  return moved_.wait_for(g, std::chrono::duration<double>(seconds), [&] { return sleepers_ >= n; });
}

ShiftedClock::ShiftedClock(double wall) : wall_(wall), start_(platform::system_clock().monotonic()) {}

double ShiftedClock::now() const { return wall_ + (platform::system_clock().monotonic() - start_); }

double ShiftedClock::monotonic() const { return platform::system_clock().monotonic(); }

void ShiftedClock::sleep(double seconds) const { platform::system_clock().sleep(seconds); }

void ShiftedClock::sleep_until(double deadline) const { platform::system_clock().sleep_until(deadline); }

}  // namespace quarnet::testing
