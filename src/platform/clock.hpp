#pragma once
// Time as the program reads it: the wall clock, a monotonic clock and sleeps, behind one interface
// so that tests can drive time. Whatever needs time takes a `const Clock&`: a constructor argument or
// a member of the options it is built with (set where the application builds them), or a required
// parameter of a free function; the program hands on `system_clock()`.

namespace quarnet::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall time: seconds since 1970-01-01 UTC, with fractions.
  virtual double now() const = 0;
  // Seconds from an arbitrary origin; never goes back.
  virtual double monotonic() const = 0;
  // Blocks for `seconds` of this clock (zero or less: gives the processor away once).
  virtual void sleep(double seconds) const = 0;
  // Blocks until monotonic() reaches `deadline` (at once when it has).
  virtual void sleep_until(double deadline) const { sleep(deadline - monotonic()); }
};

// The system's clocks (process-wide, never destroyed).
const Clock& system_clock();

}  // namespace quarnet::platform
