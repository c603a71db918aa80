#pragma once
// Work cut into numbered pieces, run on a few threads of this process.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace quarnet::platform {

// Runs task(k) for every k below n on up to `threads` threads (this one among them), each taking
// the next k as it finishes one. Once a task throws, no further k is started; the first exception is
// raised again here once every thread has stopped. When the system has no thread (or no memory for
// one) to spare, the threads already started and this one do the work.
template <class F>
void run_side_by_side(std::size_t n, std::size_t threads, F&& task) {
  threads = std::min(threads, n);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr failed;
  std::mutex guard;
  const auto work = [&] {
    try {
      for (std::size_t k; !stop.load(std::memory_order_relaxed) && (k = next.fetch_add(1)) < n;) task(k);
    } catch (...) {
      stop = true;
      const std::lock_guard<std::mutex> g(guard);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<std::thread> others;
  try {
    others.reserve(threads);
    for (std::size_t t = 1; t < threads; ++t) others.emplace_back(work);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  work();
  for (auto& t : others) t.join();
  if (failed) std::rethrow_exception(failed);
}

}  // namespace quarnet::platform
