#pragma once
// The launcher's progress window (GTK 3): a captionless, fixed-size window
// with the background picture, the logo, the progress bar, the status line
// and a Retry button shown only after a download has failed for good. It
// owns the pipeline (LauncherCore) and the network monitor while it runs.
//
// Threads: construction, DoModal and every handler run on the user-interface
// thread (the thread of the GLib default main context; GTK must be
// initialised). The listener and main-window operations may be called on any
// thread: they only queue their report, which the user-interface thread
// renders in the order the calls were made.

#include <functional>
#include <memory>
#include <string>

#include "frontend/dialogservices.h"
#include "frontend/dialogviewmodel.h"
#include "install/unziplistener.h"
#include "platform/mainwindow.h"
#include "update/progresslistener.h"

class DialogUiQueue;
struct RunContext;
typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;
typedef struct _GdkEventKey GdkEventKey;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GMainLoop GMainLoop;

class CMorvikLauncherDlg : public IUnzipListener, public IProgressListener, public LAUNCHER::Platform::MainWindow {
 public:
  // The result of a window that was closed (the cancel result).
  static constexpr int RESULT_CLOSED = 2;
  // How long a closing window keeps listening before it ends, so that calls
  // already under way on other threads have returned.
  static constexpr unsigned CLOSE_GRACE_MS = 500;

  // Connects to the display and initialises GTK, leaving the process's C
  // locale alone. False when there is no usable display. Main thread, once,
  // before any window is created.
  static bool initGui();

  // cmdLine: the launcher's command line (without the program name).
  CMorvikLauncherDlg(std::string cmdLine, DialogServices services);
  // Switches off the unzip listener and progress forwarding. The pipeline
  // itself stays alive while its worker thread runs.
  ~CMorvikLauncherDlg() override;
  CMorvikLauncherDlg(const CMorvikLauncherDlg&) = delete;
  CMorvikLauncherDlg& operator=(const CMorvikLauncherDlg&) = delete;

  // Shows the window and runs the main loop until the window has ended;
  // returns the dialog result. Once per object.
  int DoModal();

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

  // The top-level window while DoModal runs (for screenshots and tests).
  GtkWidget* window() const { return m_window.get(); }
  const DialogViewModel& viewModel() const { return m_viewModel; }

 private:
  void CreateWindow_();
  bool OnInitDialog();
  void RunLauncherCore();
  void OnTimer();
  void OnClose();
  void OnBnClickedRetry();
  void OnDownloadError(int type);
  void OnPaint(cairo_t* cr);
  bool PreTranslateMessage(GdkEventKey* event);
  void showErrorBox(const std::string& title, const std::string& detail);
  void EndDialog_(int result);
  // Applies the view model to the widgets.
  void Render_();
  void SetMarqueeRunning_(bool running);
  // Queues work for the user-interface thread; dropped once closing.
  void PostToUi_(std::function<void()> work);

  std::string m_cmdLine;
  DialogServices m_services;
  std::shared_ptr<DialogUiQueue> m_uiQueue;
  DialogViewModel m_viewModel;
  std::shared_ptr<IDialogPipeline> m_launcherCore;
  std::unique_ptr<IDialogConnectivity> m_networkMonitor;
  bool m_registeredAsMainWindow = false;

  struct WidgetDestroyer {
    void operator()(GtkWidget* widget) const;
  };
  struct ObjectUnref {
    void operator()(GdkPixbuf* pixbuf) const;
  };
  // A GLib main-loop source id, removed when replaced or destroyed.
  class SourceId {
   public:
    SourceId() = default;
    ~SourceId() { reset(); }
    SourceId(const SourceId&) = delete;
    SourceId& operator=(const SourceId&) = delete;
    void reset(unsigned id = 0);
    // For a source that ends itself: forgets the id without removing it.
    void forget() { m_id = 0; }
    bool active() const { return m_id != 0; }

   private:
    unsigned m_id = 0;
  };

  std::unique_ptr<GdkPixbuf, ObjectUnref> m_background;
  std::unique_ptr<GdkPixbuf, ObjectUnref> m_logo;
  std::unique_ptr<GdkPixbuf, ObjectUnref> m_logoBrand;
  std::unique_ptr<GdkPixbuf, ObjectUnref> m_icon;
  std::unique_ptr<GtkWidget, WidgetDestroyer> m_window;
  // Children of m_window, destroyed with it.
  GtkWidget* m_canvas = nullptr;
  GtkWidget* m_progress = nullptr;
  GtkWidget* m_status = nullptr;
  GtkWidget* m_retry = nullptr;
  SourceId m_timer;
  SourceId m_marqueeTimer;
  SourceId m_closeTimer;
  // The loop DoModal runs, while it runs.
  GMainLoop* m_loop = nullptr;
  bool m_closing = false;
  bool m_ended = false;
  int m_result = RESULT_CLOSED;
};
