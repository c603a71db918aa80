#include <cstdio>
#include <cstring>

#include "platform/process_pool.hpp"
#include "quarnet/version.hpp"

int main(int argc, char** argv) {
  // A worker of the mining pool serves its jobs and never returns from here.
  quarnet::platform::run_worker_if_requested(argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Vorlith Factory %s (%s)\n", quarnet::kVersion, quarnet::kVersionDate);
      return 0;
    }
  }
  std::printf("Vorlith Factory %s\n", quarnet::kVersion);
  return 0;
}
