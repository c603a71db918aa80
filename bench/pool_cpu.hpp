#pragma once
// Processor time of the mining pool's worker processes, read from /proc: the workers live on from
// call to call, so getrusage of the reaped children does not see them.
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/system.hpp"
#include "quarnet/factory/generate/parallel.hpp"

namespace quarnet::bench {

struct CpuSeconds {
  double user = 0, system = 0;
  double total() const { return user + system; }
};

// User and system seconds the pool's live workers have used so far (fields 14 and 15 of their stat).
inline CpuSeconds pool_workers_cpu() {
  CpuSeconds out;
  for (pid_t pid : factory::generate::pool_live_workers()) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) out.user += std::strtod(f.c_str(), nullptr);
      if (i == 15) out.system += std::strtod(f.c_str(), nullptr);
    }
  }
  const double hz = platform::clock_ticks_per_second();
  out.user /= hz;
  out.system /= hz;
  return out;
}

}  // namespace quarnet::bench
