#pragma once
// A cap on the bytes per second of all connections of a downloader together:
// each write waits until its bytes fit the budget. Any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

class RateLimit {
 public:
  // bytesPerSecond must be above 0.
  explicit RateLimit(std::int64_t bytesPerSecond) : m_rate(bytesPerSecond) {}

  // Waits (in slices of at most 50 ms, so that stop() is seen) until size
  // more bytes are allowed; false when stop() said to give up. At most a
  // tenth of a second of unused budget carries over.
  bool take(std::size_t size, const std::function<bool()>& stop);

 private:
  std::mutex m_mutex;
  const std::int64_t m_rate;
  std::chrono::steady_clock::time_point m_next{};  // guarded by m_mutex
};
