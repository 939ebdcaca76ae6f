#pragma once
// The progress window's behaviour, for a native window that only shows and
// reports (platform/progresswindow.h): when it opens it checks the
// connection, starts the pipeline on a worker thread and listens to it; it
// turns the listener reports into the shared view model and renders that; it
// drives the pipeline's timer, Retry and the close sequence.
//
// Threads: construction, run and the window's handler calls happen on the
// user-interface thread. The listener and main-window operations may be
// called on any thread: they only post their report to the window, which
// runs them on the user-interface thread in the order they were made.

#include <memory>
#include <string>

#include "frontend/dialogservices.h"
#include "frontend/dialogviewmodel.h"
#include "install/unziplistener.h"
#include "platform/mainwindow.h"
#include "platform/progresswindow.h"
#include "update/progresslistener.h"

class ProgressWindowController : public IUnzipListener,
                                 public IProgressListener,
                                 public LAUNCHER::Platform::MainWindow,
                                 public LAUNCHER::Platform::ProgressWindowHandler {
 public:
  // The result of a window that was closed (the cancel result).
  static constexpr int RESULT_CLOSED = 2;
  // How long a closing window keeps listening before it ends, so that calls
  // already under way on other threads have returned.
  static constexpr unsigned CLOSE_GRACE_MS = 500;

  // window: the native window, kept alive by the caller until after run and
  // the controller's destruction. cmdLine: the launcher's command line
  // (without the program name).
  ProgressWindowController(LAUNCHER::Platform::ProgressWindow& window, std::string cmdLine, DialogServices services);
  // Switches off the unzip listener and progress forwarding and unregisters
  // the main window. The pipeline itself stays alive while its worker runs.
  ~ProgressWindowController() override;
  ProgressWindowController(const ProgressWindowController&) = delete;
  ProgressWindowController& operator=(const ProgressWindowController&) = delete;

  // Shows the window until it has ended; returns the window's result. Once.
  int run();

  // IProgressListener.
  void onProgress(int type, int percent, std::string text) override;
  void onError(int type, std::string reason) override;
  // IUnzipListener.
  void onUnzipBegin(int entryCount) override;
  void onUnzipProgress(int index, int entryCount, const char* entryName) override;
  void onUnzipEnd(bool success) override;
  // MainWindow: hide or close from any thread.
  void hide() override;
  void postClose() override;

  // ProgressWindowHandler: the window's reports, on the user-interface thread.
  void onOpen() override;
  void onTimer() override;
  void onRetryClicked() override;
  void onCloseRequested() override;

  // User-interface thread.
  const DialogViewModel& viewModel() const { return m_viewModel; }

 private:
  void OnDownloadError_(int type);
  void Render_();
  // Posts work for the user-interface thread; dropped once closing.
  void PostToUi_(std::function<void()> work);

  LAUNCHER::Platform::ProgressWindow& m_window;
  std::string m_cmdLine;
  DialogServices m_services;
  DialogViewModel m_viewModel;
  std::shared_ptr<IDialogPipeline> m_pipeline;
  std::unique_ptr<IDialogConnectivity> m_networkMonitor;
  bool m_registeredAsMainWindow = false;
  bool m_closing = false;
};
