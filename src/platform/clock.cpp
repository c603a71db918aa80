/*
 * Implements the program's real clock on the standard library: wall time and monotonic time as
 * fractional seconds, and sleeps that only yield when the duration is zero or negative.
 */
#include "platform/clock.hpp"

#include <chrono>
#include <thread>

namespace quarnet::platform {
namespace {

class SystemClock final : public Clock {
 public:
  double now() const override {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }
  double monotonic() const override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
  void sleep(double seconds) const override {
    if (seconds <= 0) {
      std::this_thread::yield();
      return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

}  // namespace

const Clock& system_clock() {
  // Never deleted, so static destructors can still use it at exit.
  static const SystemClock* clock = new SystemClock();
  return *clock;
}

}  // namespace quarnet::platform
