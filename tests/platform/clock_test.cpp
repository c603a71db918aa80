#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_clock.hpp"

namespace {

using quarnet::platform::system_clock;
using quarnet::testing::ShiftedClock;
using quarnet::testing::TestClock;

TEST(SystemClock, WallTimeIsTheSystemsAndMonotonicNeverGoesBack) {
  const double antes =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double agora = system_clock().now();
  const double depois =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(antes, agora);
  EXPECT_LE(agora, depois);
  double m = system_clock().monotonic();
  for (int i = 0; i < 1000; ++i) {
    const double n = system_clock().monotonic();
    ASSERT_GE(n, m);
    m = n;
  }
  const double t0 = system_clock().monotonic();
  system_clock().sleep(0.01);
  EXPECT_GE(system_clock().monotonic() - t0, 0.01);
}

// Sleepers started together wake each when the clock reaches its own end, in the order of their ends.
TEST(TestClock, SleepersWakeWhenTheClockReachesTheirEnd) {
  TestClock clock;
  const std::vector<double> fins{3.0, 1.0, 2.0};
  std::mutex m;
  std::condition_variable cv;
  std::vector<double> acordados;  // ends of the sleepers woken so far
  std::vector<std::thread> threads;
  for (double fim : fins)
    threads.emplace_back([&, fim] {
      clock.sleep(fim);
      std::lock_guard<std::mutex> g(m);
      acordados.push_back(fim);
      cv.notify_all();
    });
  ASSERT_TRUE(clock.wait_for_sleepers(3));
  const struct {
    double passo;
    std::vector<double> acordados;
  } passos[] = {{0.5, {}}, {0.5, {1.0}}, {0.75, {1.0}}, {0.25, {1.0, 2.0}}, {5.0, {1.0, 2.0, 3.0}}};
  double t = 0.0;
  for (const auto& p : passos) {
    t += p.passo;
    SCOPED_TRACE("monotonic " + std::to_string(t));
    clock.advance(p.passo);
    EXPECT_DOUBLE_EQ(clock.monotonic(), t);
    // The sleepers due have woken, and the others still sleep.
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(
        cv.wait_for(g, std::chrono::seconds(60), [&] { return acordados.size() >= p.acordados.size(); }));
    EXPECT_EQ(acordados, p.acordados);
    EXPECT_EQ(clock.sleepers(), static_cast<int>(fins.size() - p.acordados.size()));
  }
  for (auto& th : threads) th.join();
}

TEST(TestClock, ASleepThatIsDueReturnsAtOnce) {
  TestClock clock;
  clock.advance(10.0);
  clock.sleep(0.0);
  clock.sleep(-1.0);
  clock.sleep_until(10.0);
  clock.sleep_until(3.0);
  EXPECT_EQ(clock.sleepers(), 0);
  EXPECT_DOUBLE_EQ(clock.monotonic(), 10.0);
}

// The wall clock may be set back; the monotonic clock only ever moves forward.
TEST(TestClock, MonotonicNeverGoesBack) {
  TestClock clock(1000.0);
  const struct {
    const char* acao;
    double valor;
    double parede, monotonico;
  } casos[] = {
      {"advance", 5.0, 1005.0, 5.0},  {"set", 1010.0, 1010.0, 10.0}, {"set", 900.0, 900.0, 10.0},
      {"advance", -3.0, 900.0, 10.0}, {"set", 901.5, 901.5, 11.5},   {"advance", 0.5, 902.0, 12.0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.acao) + " " + std::to_string(c.valor));
    const double antes = clock.monotonic();
    if (std::string(c.acao) == "advance")
      clock.advance(c.valor);
    else
      clock.set(c.valor);
    EXPECT_DOUBLE_EQ(clock.now(), c.parede);
    EXPECT_DOUBLE_EQ(clock.monotonic(), c.monotonico);
    EXPECT_GE(clock.monotonic(), antes);
  }
}

// A sleeper that waits across a wall clock set back still wakes by the monotonic clock alone.
TEST(TestClock, SettingTheWallClockBackDoesNotWakeNorHoldASleeper) {
  TestClock clock(1000.0);
  std::thread t([&] { clock.sleep(10.0); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.set(10.0);
  EXPECT_EQ(clock.sleepers(), 1);
  clock.advance(10.0);
  t.join();
  EXPECT_EQ(clock.sleepers(), 0);
  EXPECT_DOUBLE_EQ(clock.now(), 20.0);
}

// A clock whose sleeps move it: nothing blocks, and the time slept adds up on both clocks.
TEST(TestClock, SleepsThatAdvanceTheClock) {
  TestClock clock(1000.0, TestClock::Sleeps::Advance);
  clock.sleep(1.5);
  clock.sleep(0.0);
  clock.sleep_until(4.0);
  clock.sleep_until(2.0);
  EXPECT_DOUBLE_EQ(clock.now(), 1004.0);
  EXPECT_DOUBLE_EQ(clock.monotonic(), 4.0);
  EXPECT_EQ(clock.sleepers(), 0);
}

// A clock set on a chosen instant runs from there as the system's monotonic clock does, and its
// sleeps take real time.
TEST(ShiftedClock, StartsOnTheInstantGivenAndRunsInRealTime) {
  constexpr double kQuarta = 1718193600;  // 2024-06-12 12:00 UTC
  const double antes = system_clock().monotonic();
  const ShiftedClock clock(kQuarta);
  const double feito = system_clock().monotonic();
  for (int vez = 0; vez < 3; ++vez) {
    SCOPED_TRACE(vez);
    const double de = system_clock().monotonic();
    const double agora = clock.now();
    const double ate = system_clock().monotonic();
    // Whatever the load, the time it shows has run for as long as the system's clock, no more
    // (within the rounding of an instant near 1.7e9 seconds).
    EXPECT_GE(agora - kQuarta, de - feito - 1e-6);
    EXPECT_LE(agora - kQuarta, ate - antes + 1e-6);
    const double m0 = clock.monotonic();
    EXPECT_GE(m0, de);
    clock.sleep(0.02);
    EXPECT_GE(clock.monotonic() - m0, 0.02);
    EXPECT_GE(clock.now() - agora, 0.02 - 1e-6);
  }
  const double fim = clock.monotonic() + 0.02;
  clock.sleep_until(fim);
  EXPECT_GE(system_clock().monotonic(), fim);
}

}  // namespace
