#pragma once
// The native progress window as the toolkit offers it: a captionless,
// fixed-size window with the background picture, the logo, a progress bar,
// one status line and a Retry button. It only shows what it is given and
// reports what the user did; what it shows is decided by the toolkit-free
// controller (app/progresswindowcontroller.h). The Windows backend implements
// it with a dialog from the program's resources; on POSIX the GTK window is
// its own class for now and no implementation exists.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Platform {

// What the window shows.
struct ProgressWindowView {
  // Marquee (indeterminate) bar; otherwise position 0-100.
  bool marquee = true;
  int position = 0;
  bool statusVisible = false;
  std::string statusText;
  // While unpacking the status line is left-aligned on an opaque box.
  bool statusLeftAligned = false;
  bool retryVisible = false;
  // The brand edition's logo instead of the default one.
  bool brandLogo = false;
  // The line under the status line (why a download failed); empty: none.
  std::string causeLine;
  // Set when a new phase begins: what assistive technology is told now (the
  // status line's accessible name keeps it until the next phase).
  std::optional<std::string> announcement;
};

// What the window reports; every call comes on the user-interface thread.
class ProgressWindowHandler {
 public:
  virtual ~ProgressWindowHandler() = default;
  // The window exists and is about to be shown.
  virtual void onOpen() = 0;
  // Every ProgressWindow::TIMER_MS while the window is open.
  virtual void onTimer() = 0;
  virtual void onRetryClicked() = 0;
  // The user or the system asked the window to close; it stays open until
  // ProgressWindow::end. Escape and Ctrl+Break never ask.
  virtual void onCloseRequested() = 0;
};

class ProgressWindow {
 public:
  static constexpr unsigned TIMER_MS = 50;
  // Numbers of the texts of the window's string tables.
  static constexpr int TEXT_RETRY = 102;
  static constexpr int TEXT_UNZIP_PREFIX = 112;

  virtual ~ProgressWindow() = default;

  // Text `id` in the language the platform chooses for the calling thread;
  // empty when there is none. Any thread.
  virtual std::string loadText(int id) = 0;

  // Creates the window, calls handler.onOpen, shows it and runs the
  // user-interface loop until end() is called; returns end's result. The
  // calling thread becomes the user-interface thread. Once per object.
  virtual int runModal(ProgressWindowHandler& handler) = 0;

  // User-interface thread, while runModal runs.
  virtual void render(const ProgressWindowView& view) = 0;
  // Whether line fits the place of the cause line in one line, whole.
  virtual bool fitsCauseLine(const std::string& line) = 0;
  // A modal warning box with an OK button; returns when it is dismissed.
  virtual void showErrorBox(const std::string& caption, const std::string& text) = 0;
  virtual void hide() = 0;
  // Runs work once after delayMs on the user-interface thread.
  virtual void runAfter(unsigned delayMs, std::function<void()> work) = 0;
  // Ends runModal with result once the current message has been handled.
  virtual void end(int result) = 0;

  // Any thread: runs work on the user-interface thread after everything
  // posted before it, without waiting for it. Work posted before the window
  // exists waits for it; work still pending when the window ends is dropped.
  virtual void post(std::function<void()> work) = 0;
};

// The backend's window.
std::unique_ptr<ProgressWindow> makeProgressWindow();

}  // namespace Platform
