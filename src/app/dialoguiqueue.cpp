#include "app/dialoguiqueue.h"

#include <glib.h>

#include <utility>

namespace {

void releaseQueue(void* data) { delete static_cast<std::shared_ptr<DialogUiQueue>*>(data); }

}  // namespace

std::shared_ptr<DialogUiQueue> DialogUiQueue::create() { return std::shared_ptr<DialogUiQueue>(new DialogUiQueue()); }

void DialogUiQueue::post(std::function<void()> work) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return;
  m_pending.push_back(std::move(work));
  if (m_scheduled) return;
  m_scheduled = true;
  // The source owns a reference, so the queue outlives its last dispatch.
  g_idle_add_full(G_PRIORITY_DEFAULT, &DialogUiQueue::dispatch, new std::shared_ptr<DialogUiQueue>(shared_from_this()),
                  &releaseQueue);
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

int DialogUiQueue::dispatch(void* data) {
  DialogUiQueue& self = **static_cast<std::shared_ptr<DialogUiQueue>*>(data);
  std::function<void()> work;
  {
    std::lock_guard lock(self.m_mutex);
    if (self.m_pending.empty()) {
      self.m_scheduled = false;
      return G_SOURCE_REMOVE;
    }
    work = std::move(self.m_pending.front());
    self.m_pending.pop_front();
  }
  work();
  return G_SOURCE_CONTINUE;
}
