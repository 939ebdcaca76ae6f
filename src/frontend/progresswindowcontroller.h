#pragma once
// The progress window's behaviour, for a native window that only shows and
// reports (platform/progresswindow.h): when it opens it checks the connection
// and starts a LauncherSession; it shows the session's view model, passes
// Retry on and runs the close sequence.
//
// Threads: construction, run and the window's handler calls happen on the
// user-interface thread. The session's view may be called on any thread: its
// calls reach the window through ProgressWindow::post, in the order they were
// made.

#include <memory>
#include <string>

#include "frontend/dialogviewmodel.h"
#include "frontend/launchersession.h"
#include "frontend/phaseannouncement.h"
#include "frontend/windowservices.h"
#include "platform/progresswindow.h"

class ProgressWindowController : public Platform::ProgressWindowHandler, private LauncherSession::Screen {
 public:
  // The result of a window that was closed (the cancel result).
  static constexpr int RESULT_CLOSED = 2;
  // How long a closing window waits before it ends, so that calls already
  // under way on other threads have returned.
  static constexpr unsigned CLOSE_GRACE_MS = 500;

  // window: the native window, kept alive by the caller until the process
  // ends (the pipeline's threads may still post to it). cmdLine: the
  // launcher's command line (without the program name), as the run's
  // settings hold it.
  ProgressWindowController(Platform::ProgressWindow& window, std::string cmdLine, WindowServices services);
  // Closes the session. The pipeline itself stays alive while its worker runs.
  ~ProgressWindowController() override;
  ProgressWindowController(const ProgressWindowController&) = delete;
  ProgressWindowController& operator=(const ProgressWindowController&) = delete;

  // Shows the window until it has ended; returns the window's result. Once.
  int run();

  // The view the pipeline reports to (any thread).
  std::shared_ptr<LauncherView> view() const { return m_session.view(); }

  // ProgressWindowHandler: the window's reports, on the user-interface thread.
  void onOpen() override;
  // Nothing is driven from the window's timer: the worker runs the stages.
  void onTimer() override {}
  void onRetryClicked() override;
  void onCloseRequested() override;

  // User-interface thread.
  const DialogViewModel& viewModel() const { return m_session.viewModel(); }

 private:
  class WindowChannel;

  // LauncherSession::Screen.
  void render(const DialogViewModel& view) override;
  void hideScreen() override;
  void closeScreen() override;
  bool isOnline() override;

  Platform::ProgressWindow& m_window;
  std::string m_cmdLine;
  WindowServices m_services;
  LauncherSession m_session;
  std::unique_ptr<Connectivity> m_networkMonitor;
  bool m_closing = false;
  PhaseAnnouncement m_announcement;
};
