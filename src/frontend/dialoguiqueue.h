#pragma once
// The GTK window's UiChannel: carries work from any thread over to the thread
// that runs the GLib main context (the user-interface thread), in the order it
// was posted. Posting never waits for the user-interface thread: it only takes
// a short internal lock. The run's reports reach the window this way, and so
// do its hide and close requests.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "frontend/uichannel.h"

class DialogUiQueue final : public UiChannel, public std::enable_shared_from_this<DialogUiQueue> {
 public:
  // Use create(): the pending main-loop source keeps the queue alive.
  static std::shared_ptr<DialogUiQueue> create();

  DialogUiQueue(const DialogUiQueue&) = delete;
  DialogUiQueue& operator=(const DialogUiQueue&) = delete;

  // Any thread. The work runs on the user-interface thread after everything
  // posted before it. After close() the work is dropped.
  void post(std::function<void()> work) override;

  // Drops pending work and refuses later work. Any thread; work that is
  // running at that moment finishes.
  void close() override;

 private:
  DialogUiQueue() = default;
  // Runs on the user-interface thread; runs one item per call so that a long
  // burst does not keep the main loop from drawing.
  static int Dispatch_(void* self);

  std::mutex m_mutex;
  std::deque<std::function<void()>> m_pending;
  // Set while a main-loop source is scheduled to Dispatch_.
  std::shared_ptr<DialogUiQueue> m_scheduledSelf;
  bool m_closed = false;
};
