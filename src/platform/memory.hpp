#pragma once

namespace quarnet::platform {

// Keeps freed large blocks (indicator series of millions of bars) in the process for reuse instead
// of returning them to the system after every computation: each fresh mapping would otherwise be
// paid again in page faults. Call once, first thing in main().
void tune_allocator();

}  // namespace quarnet::platform
