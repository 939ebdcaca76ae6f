#pragma once
// The launcher's progress window (GTK 3): a captionless, fixed-size window
// with the background picture, the logo, the progress bar, the status line
// and a Retry button shown only after a download has failed for good. It runs
// one LauncherSession (the pipeline on its worker thread) and owns the
// network monitor while it is open. The session starts once the window has
// shown its first frame, so that the update work does not hold the window up.
//
// Threads: construction, run() and every signal handler run on the
// user-interface thread (the thread of the GLib default main context; GTK must
// be initialised). The session's view may be called on any thread: its calls
// are carried over to the user-interface thread in the order they were made.

#include <functional>
#include <memory>
#include <string>

#include "frontend/dialogviewmodel.h"
#include "frontend/launchersession.h"
#include "frontend/phaseannouncement.h"
#include "frontend/windowservices.h"

class DialogUiQueue;
typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _GdkEventKey GdkEventKey;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GMainLoop GMainLoop;

class GtkProgressWindow : private LauncherSession::Screen {
 public:
  // The result of a window that was closed (the cancel result).
  static constexpr int RESULT_CLOSED = 2;
  // How long a closing window waits before it ends, so that calls already
  // under way on other threads have returned.
  static constexpr unsigned CLOSE_GRACE_MS = 500;

  // Connects to the display and initialises GTK, leaving the process's C
  // locale alone. False when there is no usable display. Main thread, once,
  // before any window is created.
  static bool initGui();

  // cmdLine: the launcher's command line (without the program name), as the
  // run's settings hold it.
  GtkProgressWindow(std::string cmdLine, WindowServices services);
  // Closes the session. The pipeline itself stays alive while its worker
  // thread runs.
  ~GtkProgressWindow();
  GtkProgressWindow(const GtkProgressWindow&) = delete;
  GtkProgressWindow& operator=(const GtkProgressWindow&) = delete;

  // Shows the window and runs the main loop until the window has ended;
  // returns the window's result. Once per object.
  int run();

  // The view the pipeline reports to (any thread).
  std::shared_ptr<LauncherView> view() const { return m_session.view(); }

  // The top-level window while run() runs (for screenshots and tests).
  GtkWidget* window() const { return m_window.get(); }
  const DialogViewModel& viewModel() const { return m_session.viewModel(); }

 private:
  void CreateWidgets_();
  // Everything between creating the widgets and showing them: icon, the
  // connection check, then the session's start once the first frame is
  // painted (StartSession_), or the no-connection box.
  void Open_();
  // Starts the session unless it has started or the window is closing.
  void StartSession_();
  // m_sessionStart's source (a GSourceFunc).
  static int OnSessionStartDue_(void* self);
  void OnCloseRequested_();
  void OnRetryClicked_();
  void OnDraw_(cairo_t* cr);
  // Design pixels (the 100% layout) in the window's pixels.
  int Px_(int pixels) const;
  // Escape and Ctrl+Break go straight to the focused widget, so that they
  // never close the window. True when the key was handled.
  bool OnKeyPress_(GdkEventKey* event);
  void ShowErrorBox_(const std::string& title, const std::string& detail);
  void Quit_(int result);
  void SetMarqueeRunning_(bool running);

  // LauncherSession::Screen.
  void render(const DialogViewModel& view) override;
  void hideScreen() override;
  void closeScreen() override;
  bool isOnline() override;

  std::string m_cmdLine;
  WindowServices m_services;
  std::shared_ptr<DialogUiQueue> m_uiQueue;
  LauncherSession m_session;
  std::unique_ptr<Connectivity> m_networkMonitor;

  struct WidgetDestroyer {
    void operator()(GtkWidget* widget) const;
  };
  struct ObjectUnref {
    void operator()(GdkPixbuf* pixbuf) const;
  };
  struct SurfaceDestroyer {
    void operator()(cairo_surface_t* surface) const;
  };
  using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroyer>;
  // A GLib main-loop source id, removed when replaced or destroyed.
  class SourceId {
   public:
    SourceId() = default;
    ~SourceId() { replaceSource(); }
    SourceId(const SourceId&) = delete;
    SourceId& operator=(const SourceId&) = delete;
    void replaceSource(unsigned id = 0);
    // For a source that ends itself: forgets the id without removing it.
    void forget() { m_id = 0; }
    bool active() const { return m_id != 0; }

   private:
    unsigned m_id = 0;
  };

  // Makes picture drawing name (its file name without ".svg") at width x
  // height pixels unless it already has that size; false when there is no
  // picture.
  bool Rendered_(Surface& picture, const char* name, int width, int height);

  // How much larger than at 96 dpi the window is laid out (1.5 at 144 dpi).
  double m_scale = 1.0;
  // The drawings as last rendered, at the screen's pixels, ready to paint.
  Surface m_background;
  Surface m_logo;
  Surface m_logoBrand;
  std::unique_ptr<GdkPixbuf, ObjectUnref> m_icon;
  std::unique_ptr<GtkWidget, WidgetDestroyer> m_window;
  // Children of m_window, destroyed with it.
  GtkWidget* m_canvas = nullptr;
  GtkWidget* m_progress = nullptr;
  GtkWidget* m_status = nullptr;
  GtkWidget* m_retry = nullptr;
  // Under the status line: why the shown failure happened.
  GtkWidget* m_cause = nullptr;
  PhaseAnnouncement m_announcement;
  bool m_retryShown = false;
  SourceId m_marqueeTimer;
  SourceId m_closeTimer;
  // Starts the session: after the first frame, or after a while when no
  // frame comes (a window that is not drawn, e.g. started minimized).
  SourceId m_sessionStart;
  // m_sessionStart waits for an idle moment after the first frame.
  bool m_sessionStartAfterFrame = false;
  bool m_sessionStarted = false;
  // The loop run() runs, while it runs.
  GMainLoop* m_loop = nullptr;
  bool m_closing = false;
  bool m_ended = false;
  int m_result = RESULT_CLOSED;
};
