#pragma once
// The launcher without a window: runs a LauncherSession and shows on the
// terminal what the progress window would show (progress line, unpacking,
// error text). After a download has failed for good, Enter retries it; when
// the input has ended (or ends then) the launcher closes, as a closed window
// would.
//
// Threads: run() is the front-end's thread; everything the session and the
// input reader report is carried over to it through the front-end's work
// queue. A detached thread reads the input.

#include <condition_variable>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

#include "frontend/launchersession.h"

class ConsoleFrontEnd : private LauncherSession::Screen {
 public:
  // Result of run(): the launcher was asked to close, like a window closed
  // with the cancel result.
  static constexpr int CLOSED = 2;

  // in: where Enter comes from (read on its own thread); out: the terminal.
  // Both must outlive the process's use of the front-end. makePipeline
  // creates the run's pipeline (LauncherSession::launcherPipeline).
  ConsoleFrontEnd(std::istream& in, std::ostream& out, LauncherSession::PipelineFactory makePipeline);
  ~ConsoleFrontEnd();
  ConsoleFrontEnd(const ConsoleFrontEnd&) = delete;
  ConsoleFrontEnd& operator=(const ConsoleFrontEnd&) = delete;

  // Whether a graphical display can be reached (DISPLAY or WAYLAND_DISPLAY).
  static bool displayAvailable();

  // Starts the session's pipeline and serves it until the launcher is to
  // close. The pipeline is left alive for its worker: the caller ends the
  // process afterwards.
  int run();

 private:
  // The front-end's UiChannel; shared with the input thread, which may
  // outlive the front-end.
  class WorkQueue final : public UiChannel {
   public:
    void post(std::function<void()> work) override;
    void close() override;
    // Blocks until work is there, then takes everything posted so far.
    std::deque<std::function<void()>> takeAll();

   private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_work;
    bool m_closed = false;
  };

  void StartInputReader_();
  void OnEnter_();
  void OnInputEnded_();
  // Once the input has ended: closes when a failure is shown.
  void GiveUpOnFailure_();
  // Prints the view model's line when it differs from the last one printed.
  void Print_();

  // LauncherSession::Screen.
  void render(const DialogViewModel& view) override;
  void hideScreen() override {}
  void closeScreen() override;
  bool isOnline() override { return true; }

  std::istream& m_in;
  std::ostream& m_out;
  LauncherSession::PipelineFactory m_makePipeline;
  std::shared_ptr<WorkQueue> m_queue = std::make_shared<WorkQueue>();
  LauncherSession m_session;
  bool m_inputEnded = false;
  bool m_done = false;
  // What the last printed line showed; a line is printed when it changes.
  std::string m_lastKey;
};
