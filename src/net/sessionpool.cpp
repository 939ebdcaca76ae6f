/*
 * Lends out sessions last in, first out under one mutex, while building a new session and closing
 * a surplus one happen outside the lock.
 */
#include "net/sessionpool.h"

#include <utility>

namespace Net {

std::unique_ptr<HttpSession> SessionPool::take() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_sessions.empty()) {
      std::unique_ptr<HttpSession> session = std::move(m_sessions.back());
      m_sessions.pop_back();
      return session;
    }
  }
  return std::make_unique<HttpSession>();
}

void SessionPool::give(std::unique_ptr<HttpSession> session) {
  if (!session) return;
  // Declared before lock and so destroyed after it; in the other order, closing connections would
  // hold up other threads.
  std::unique_ptr<HttpSession> surplus;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_sessions.size() < m_capacity) {
    m_sessions.push_back(std::move(session));
  } else {
    // Closed after the lock is released.
    surplus = std::move(session);
  }
}

std::size_t SessionPool::size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sessions.size();
}

}  // namespace Net
