#pragma once
// The launcher without a window: runs the update pipeline and shows on the
// terminal what the progress window would show (progress line, unpacking,
// error text). After a download has failed for good, Enter retries it; when
// the input has ended (or ends then) the launcher closes, as a closed window
// would.
//
// Threads: run() is the user-interface thread. The listener operations arrive
// from the downloaders' threads and only queue what they report; the main
// window operations arrive from any thread. A detached thread reads the input.

#include <condition_variable>
#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "frontend/dialogviewmodel.h"
#include "install/unziplistener.h"
#include "platform/mainwindow.h"
#include "update/progresslistener.h"

class LauncherCore;
struct RunContext;

class ConsoleFrontEnd : public IProgressListener, public IUnzipListener, public LAUNCHER::Platform::MainWindow {
 public:
  // Result of run(): the launcher was asked to close, like a window closed
  // with the cancel result.
  static constexpr int CLOSED = 2;

  // in: where Enter comes from (read on its own thread); out: the terminal.
  // Both must outlive the process's use of the front-end.
  ConsoleFrontEnd(std::istream& in, std::ostream& out);
  ~ConsoleFrontEnd() override;
  ConsoleFrontEnd(const ConsoleFrontEnd&) = delete;
  ConsoleFrontEnd& operator=(const ConsoleFrontEnd&) = delete;

  // Whether a graphical display can be reached (DISPLAY or WAYLAND_DISPLAY).
  static bool displayAvailable();

  // Creates the core, starts the run of context on a detached worker thread
  // and serves it until the launcher asks to close. The core is left alive
  // for the worker, and context must stay alive with it: the caller ends the
  // process afterwards.
  int run(RunContext& context);

  // IProgressListener (downloaders' threads).
  void onProgress(int type, int percent, std::string text) override;
  void onError(int type, std::string reason) override;
  // IUnzipListener (the unpacking thread).
  void onUnzipBegin(int entryCount) override;
  void onUnzipProgress(int index, int entryCount, const char* entryName) override;
  void onUnzipEnd(bool success) override;
  // MainWindow (any thread).
  void hide() override;
  void postClose() override;

 private:
  struct Report {
    enum class Kind { Progress, Error, UnzipBegin, UnzipProgress, UnzipEnd, Enter, InputEnded, Close };
    explicit Report(Kind k, int v = 0, int c = 0, std::string t = {})
        : kind(k), value(v), count(c), text(std::move(t)) {}
    Kind kind;
    int value = 0;
    int count = 0;
    std::string text;
  };
  // Shared with the input thread, which may outlive this object.
  struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Report> reports;
    void push(Report report);
  };

  void StartInputReader_();
  // Feeds one report to the view model; false once the launcher is to close.
  bool Handle_(const Report& report);
  void Render_();

  std::istream& m_in;
  std::ostream& m_out;
  std::shared_ptr<Queue> m_queue = std::make_shared<Queue>();
  DialogViewModel m_view;
  // Shared with the worker thread, so that the core outlives start().
  std::shared_ptr<LauncherCore> m_core;
  bool m_inputEnded = false;
  // What the last printed line showed; a line is printed when it changes.
  std::string m_lastKey;
};
