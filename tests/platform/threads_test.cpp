#include "platform/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarnet::platform {
namespace {

// Every piece runs once, whether there are more threads than pieces, none asked for, or no piece.
TEST(RunSideBySide, RunsEveryPieceOnce) {
  struct Case {
    std::size_t pieces, threads;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{3, 8}, Case{1000, 4}, Case{50, 0}, Case{50, 1}}) {
    SCOPED_TRACE(std::to_string(c.pieces) + " pieces on " + std::to_string(c.threads) + " threads");
    std::vector<std::atomic<int>> runs(c.pieces);
    run_side_by_side(c.pieces, c.threads, [&](std::size_t k) { runs[k].fetch_add(1); });
    for (std::size_t k = 0; k < c.pieces; ++k) EXPECT_EQ(runs[k].load(), 1) << "piece " << k;
  }
}

// A piece's exception reaches the caller, and no piece starts after it: on this thread alone, the
// pieces after the failing one never run.
TEST(RunSideBySide, StopsAndRaisesAPiecesFailure) {
  for (const std::size_t threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::atomic<int> started{0};
    EXPECT_THROW(run_side_by_side(100, threads,
                                  [&](std::size_t k) {
                                    started.fetch_add(1);
                                    if (k == 3) throw std::runtime_error("piece 3");
                                  }),
                 std::runtime_error);
    if (threads == 1) EXPECT_EQ(started.load(), 4);
  }
}

}  // namespace
}  // namespace quarnet::platform
