#pragma once
// The resident size of this process, read where the kernel keeps it.
#include "readings.hpp"

namespace bench {

// Resident memory of this process, in MiB (0 where /proc cannot be read).
inline double rss_mb() { return quarnet::bench::status_kb("/proc/self", "VmRSS") / 1024.0; }

}  // namespace bench
