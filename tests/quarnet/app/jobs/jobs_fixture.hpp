#pragma once
// A temporary data folder, a bank file in it and a hand-driven clock for the job tests.
#include <atomic>
#include <mutex>
#include <string>

#include "quarnet/app/app_fixture.hpp"
#include "quarnet/app/jobs/job.hpp"
#include "support/test_clock.hpp"

namespace quarnet::app::jobs::teste {

// Time moves only when a test says so; sleeps add to it.
class FakeClock final : public quarnet::testing::TestClock {
 public:
  explicit FakeClock(double t = 1000.0) : TestClock(t, Sleeps::Advance) {}
};

class ComBanco : public app::teste::ComPasta {
 protected:
  std::string db_path() const { return (dir / "bank.db").string(); }
  std::string log() { return ler("logs/erros.log"); }
};

}  // namespace quarnet::app::jobs::teste
