#pragma once
// The launcher's main window as seen from code that is not the window: hide it
// and ask it to close. The front-end that owns the window (the progress
// window, or the console front-end) registers itself here while it exists;
// on Windows its implementation calls ShowWindow(SW_HIDE) and posts WM_CLOSE
// to its window handle.

namespace LAUNCHER::Platform {

class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // Hides the window (ShowWindow with SW_HIDE). Called on any thread; must
  // not wait for the user-interface thread.
  virtual void hide() = 0;
  // Queues a close request for the user-interface thread and returns at once
  // (PostMessage with WM_CLOSE). Called on any thread, possibly repeatedly;
  // every call asks once. Neither operation may register or unregister a
  // window.
  virtual void postClose() = 0;
};

// Makes window the main window (replacing any other). The window stays
// registered until unregisterMainWindow is called with it; call that before
// destroying the window. Any thread.
void registerMainWindow(MainWindow* window);

// Unregisters window if it is the registered one. Waits for a hide or close
// request in progress on it to return. Any thread.
void unregisterMainWindow(MainWindow* window);

// Forward to the registered window. False when no window is registered.
// Any thread.
bool hideMainWindow();
bool postCloseToMainWindow();

}  // namespace LAUNCHER::Platform
