#pragma once
// Wall clock and pauses, behind an interface so that tests can drive time.

namespace quarnet::factory::mining {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the epoch, with fractions.
  virtual double now() const = 0;
  virtual void sleep(double seconds) const = 0;
};
// The real clock (process-wide, never destroyed).
const Clock& system_clock();

}  // namespace quarnet::factory::mining
