#pragma once
// A temporary data folder, a bank file in it and a hand-driven clock for the job tests.
#include <atomic>
#include <mutex>
#include <string>

#include "quarnet/app/app_fixture.hpp"
#include "quarnet/app/jobs/job.hpp"

namespace quarnet::app::jobs::teste {

// Time moves only when a test says so; sleeps add to it.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(double t = 1000.0) : t_(t) {}
  double now() const override { return t_.load(); }
  void sleep(double seconds) const override {
    if (seconds > 0) t_.store(t_.load() + seconds);
  }
  void set(double t) { t_.store(t); }

 private:
  mutable std::atomic<double> t_;
};

class ComBanco : public app::teste::ComPasta {
 protected:
  std::string db_path() const { return (dir / "bank.db").string(); }
  std::string log() { return ler("logs/erros.log"); }
};

}  // namespace quarnet::app::jobs::teste
