/*
 * Spreads numbered work items over helper threads and the calling thread, which draw indexes from
 * one shared counter. The call returns after all helpers have ended.
 */
#include "install/parallelwork.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace Install {

unsigned coreCount() {
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

void forEachInParallel(std::size_t count, unsigned threads, const std::function<bool(std::size_t, unsigned)>& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  const auto drain = [&](unsigned worker) {
    while (!stopped.load(std::memory_order_relaxed)) {
      const std::size_t index = next.fetch_add(1);
      if (index >= count) return;
      // Items already running finish; no thread starts another once it sees the flag.
      if (!work(index, worker)) stopped = true;
    }
  };
  std::vector<std::thread> helpers;
  // The caller is worker 0, so 4 threads and 10 items need 3 helpers. For no items nothing is
  // subtracted, as 0 - 1 would wrap.
  const std::size_t wanted = std::min<std::size_t>(std::max(threads, 1u), count) - (count > 0 ? 1 : 0);
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      helpers.emplace_back(drain, static_cast<unsigned>(i + 1));
    } catch (const std::system_error&) {
      break;  // the threads already running and this one do the rest
    }
  }
  drain(0);
  // The helpers use this function's locals by reference, so they must end before it returns.
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace Install
