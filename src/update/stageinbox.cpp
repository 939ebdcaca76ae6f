#include "update/stageinbox.h"

void StageInbox::post(Message message) {
  std::lock_guard lock(m_mutex);
  m_messages.push_back(message);
  // Notified under the lock: once the lock is released the poster no longer
  // touches the inbox.
  m_posted.notify_one();
}

StageInbox::Message StageInbox::take() {
  std::unique_lock lock(m_mutex);
  m_posted.wait(lock, [this] { return !m_messages.empty(); });
  const Message message = m_messages.front();
  m_messages.pop_front();
  return message;
}
