#pragma once
// Clocks for tests: one the test drives (time moves only when the test says so), and one that
// starts at a chosen instant and then runs at the real pace.
#include <condition_variable>
#include <mutex>

#include "platform/clock.hpp"

namespace quarnet::testing {

class TestClock : public platform::Clock {
 public:
  // What a sleep does: wait until the test has moved the clock past its end, or move the clock
  // itself by the time slept (for code whose pauses only count, with no other thread to drive it).
  enum class Sleeps { Wait, Advance };

  // Wall time starts at `wall` seconds since the epoch, the monotonic clock at 0.
  explicit TestClock(double wall = 1000.0, Sleeps sleeps = Sleeps::Wait) : wall_(wall), sleeps_(sleeps) {}

  double now() const override;
  double monotonic() const override;
  void sleep(double seconds) const override;
  void sleep_until(double deadline) const override;

  // Moves both clocks forward (a negative step does nothing) and wakes the sleepers whose end it
  // reaches.
  void advance(double seconds);
  // Sets the wall clock (it may go back, as a system clock set by hand does); the monotonic clock
  // moves forward by as much as the wall clock did, never back.
  void set(double wall);
  // Sleeps now waiting for the clock to move.
  int sleepers() const;
  // Waits (real time, up to `seconds`) until at least `n` sleepers wait; true when they do.
  bool wait_for_sleepers(int n, double seconds = 60.0) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable moved_;
  mutable double wall_;
  mutable double monotonic_ = 0.0;
  mutable int sleepers_ = 0;
  Sleeps sleeps_;
};

// For code that meets something else running in real time (the simulated terminal's ticks): wall
// time starts at `wall` seconds since the epoch when the clock is made and moves with the system's
// monotonic clock from there; monotonic() and the sleeps are the system's own.
class ShiftedClock : public platform::Clock {
 public:
  explicit ShiftedClock(double wall);

  double now() const override;
  double monotonic() const override;
  void sleep(double seconds) const override;
  void sleep_until(double deadline) const override;

 private:
  double wall_;
  double start_;  // the system's monotonic seconds when the clock was made
};

}  // namespace quarnet::testing
