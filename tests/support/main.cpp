// The main() of every test executable: a test binary can also be started as a worker process of
// the process pool, exactly like the program itself.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/memory.hpp"
#include "platform/process_pool.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], quarnet::platform::kWorkerFlag) == 0) quarnet::platform::tune_allocator();
  quarnet::platform::run_worker_if_requested(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
