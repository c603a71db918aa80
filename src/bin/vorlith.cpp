#include <cstdio>
#include <cstring>

#include "quarnet/version.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Vorlith Factory %s (%s)\n", quarnet::kVersion, quarnet::kVersionDate);
      return 0;
    }
  }
  std::printf("Vorlith Factory %s\n", quarnet::kVersion);
  return 0;
}
