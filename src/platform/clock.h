#pragma once
// The run's source of "now": handed to what compares dates, so that a test can
// place the present on another day, which no file system lets it do to a
// file's creation time.

#include <chrono>
#include <cstdint>
#include <functional>

namespace Platform {

// Seconds since 1970 (UTC). Any thread.
using Clock = std::function<std::int64_t()>;

inline std::int64_t systemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace Platform
