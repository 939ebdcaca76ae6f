#pragma once
// Carries work from any thread over to a front-end's own thread, in the order
// it was posted. Each front-end has its own: the GTK window the GLib main
// context (DialogUiQueue), the console its input loop.

#include <functional>

class UiChannel {
 public:
  virtual ~UiChannel() = default;
  // Any thread; never waits for the front-end's thread, at most for a short
  // internal lock. The work runs there after everything posted before it;
  // after close() it is dropped.
  virtual void post(std::function<void()> work) = 0;
  // Drops pending work and refuses later work. Front-end thread.
  virtual void close() = 0;
};
