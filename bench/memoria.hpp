#pragma once
// The resident size of this process, read where the kernel keeps it.
#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

// Resident memory of this process, in MiB (0 where /proc cannot be read).
inline double rss_mb() {
  std::ifstream f("/proc/self/status");
  std::string l;
  while (std::getline(f, l))
    if (l.rfind("VmRSS:", 0) == 0) return std::atof(l.c_str() + 6) / 1024.0;
  return 0;
}

}  // namespace bench
