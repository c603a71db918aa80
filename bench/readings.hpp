#pragma once
// Readings the benchmarks take beside their figures: fresh seeds, the machine's load, this
// process's system time, the memory fields of /proc and the peak of a reading taken while work runs.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quarnet::bench {

// Every call draws with a seed no earlier call of this process used: a repeated seed asks for the
// very series the previous call computed, which a user's first call never finds.
class FreshSeeds {
 public:
  constexpr explicit FreshSeeds(int64_t first) : next_(first) {}
  int64_t next() { return next_++; }

 private:
  int64_t next_;
};

// The 1-minute load average of the machine (it is shared), nothing when unreadable.
inline std::optional<double> load_1min() {
  double l[1] = {0};
  if (::getloadavg(l, 1) != 1) return std::nullopt;
  return l[0];
}

// System seconds this process has used so far.
inline double self_system_s() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_stime.tv_sec) + 1e-6 * static_cast<double>(ru.ru_stime.tv_usec);
}

// One field of /proc/<pid>/status (or another file of the same form) in kB ("VmHWM", "Pss"...), 0
// when unreadable.
inline double status_kb(const std::string& proc_dir, const std::string& field, const char* file = "/status") {
  std::ifstream in(proc_dir + file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::strtod(line.c_str() + field.size() + 1, nullptr);
  return 0.0;
}
inline double status_bytes(pid_t pid, const std::string& field, const char* file = "/status") {
  return 1024.0 * status_kb("/proc/" + std::to_string(pid), field, file);
}

// The highest value of `ler` while a benchmark's work runs: read once at once, then every `cada`
// on a thread of its own until parar() (or the end of the object), which reads it a last time.
class Pico {
 public:
  Pico(std::function<double()> ler, std::chrono::milliseconds cada) : ler_(std::move(ler)), maior_(ler_()) {
    amostras_ = std::thread([this, cada] {
      std::unique_lock lk(mu_);
      while (!cv_.wait_for(lk, cada, [this] { return fim_; })) {
        lk.unlock();
        const double agora = ler_();
        lk.lock();
        maior_ = std::max(maior_, agora);
      }
    });
  }
  ~Pico() { parar(); }
  Pico(const Pico&) = delete;
  Pico& operator=(const Pico&) = delete;

  // Ends the readings; the highest of them.
  double parar() {
    if (amostras_.joinable()) {
      {
        std::lock_guard lk(mu_);
        fim_ = true;
      }
      cv_.notify_all();
      amostras_.join();
      maior_ = std::max(maior_, ler_());
    }
    return maior_;
  }

 private:
  std::function<double()> ler_;
  double maior_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool fim_ = false;
  std::thread amostras_;
};

}  // namespace quarnet::bench
