/*
 * Paces callers on one shared timeline: each reserves its start time under the mutex, then sleeps
 * outside it, so others can reserve meanwhile.
 */
#include "download/ratelimit.h"

#include <algorithm>
#include <thread>

bool RateLimit::take(std::size_t size, const std::function<bool()>& stop) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point due;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    const auto slack = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(100));
    // After idling, the timeline restarts 100 ms back, which bounds the burst.
    if (m_next < now - slack) m_next = now - slack;
    due = m_next;
    // At 1000 bytes per second, 500 bytes delay the next caller by 0.5 s.
    m_next += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(size) / static_cast<double>(m_rate)));
  }
  while (Clock::now() < due) {
    if (stop()) return false;
    std::this_thread::sleep_until(std::min(due, Clock::now() + std::chrono::milliseconds(50)));
  }
  return true;
}
