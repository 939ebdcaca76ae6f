#pragma once
// Sessions kept open between downloads: a download hands its sessions back
// when it ends, and the next one takes them, so that its connections are
// already open (no new TCP and TLS handshakes per package). Any thread.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "net/httpsession.h"

namespace Net {

class SessionPool {
 public:
  // Keeps at most capacity sessions; more are closed as they come back.
  explicit SessionPool(std::size_t capacity = 4) : m_capacity(capacity) {}
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  // The session handed back last, or a new one when none is kept.
  std::unique_ptr<HttpSession> take();
  // Keeps the session (and its open connection) for the next take().
  void give(std::unique_ptr<HttpSession> session);
  // How many sessions are kept now.
  std::size_t size() const;

 private:
  const std::size_t m_capacity;
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<HttpSession>> m_sessions;  // guarded by m_mutex
};

}  // namespace Net
