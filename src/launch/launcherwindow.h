#pragma once
// The launcher's window as the code that hands over or ends the run sees it:
// hide it, and ask it to close (after which the front-end returns and the
// process ends). Implementations only pass the request on to the window's own
// thread: any thread may call, and no call waits for the window.

class LauncherWindow {
 public:
  virtual void hideWindow() = 0;
  // Every call asks once; asking a window that is already closing changes
  // nothing.
  virtual void closeWindow() = 0;

 protected:
  ~LauncherWindow() = default;
};
