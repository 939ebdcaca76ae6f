#include "frontend/dialoguiqueue.h"

#include <glib.h>

#include <utility>

std::shared_ptr<DialogUiQueue> DialogUiQueue::create() {
  return std::shared_ptr<DialogUiQueue>(new DialogUiQueue());
}

void DialogUiQueue::post(std::function<void()> work) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return;
  m_pending.push_back(std::move(work));
  if (m_scheduledSelf) return;
  // Held until the source has run dry, so the queue outlives its last
  // dispatch. Kept here rather than in the source's data so that every
  // access to it is under m_mutex.
  m_scheduledSelf = shared_from_this();
  g_idle_add_full(G_PRIORITY_DEFAULT, &DialogUiQueue::Dispatch_, this, nullptr);
}

void DialogUiQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    dropped.swap(m_pending);
  }
  // The dropped work is destroyed outside the lock: its captures may post.
}

int DialogUiQueue::Dispatch_(void* data) {
  auto* self = static_cast<DialogUiQueue*>(data);
  // Declared before the lock: released after it, as it may be the last owner.
  std::shared_ptr<DialogUiQueue> lastReference;
  std::function<void()> work;
  {
    std::lock_guard lock(self->m_mutex);
    if (self->m_pending.empty()) {
      lastReference = std::move(self->m_scheduledSelf);
      return G_SOURCE_REMOVE;
    }
    work = std::move(self->m_pending.front());
    self->m_pending.pop_front();
  }
  work();
  return G_SOURCE_CONTINUE;
}
