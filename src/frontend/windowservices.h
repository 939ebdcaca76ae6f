#pragma once
// What a progress window needs besides itself, whatever its toolkit: the
// pipeline, the connectivity question and the end of the launcher, with
// factories for the real ones.

#include <functional>
#include <memory>

#include "frontend/launchersession.h"
#include "launch/launcherwindow.h"

struct RunContext;

// The window's question about connectivity (NetworkMonitor).
class Connectivity {
 public:
  virtual ~Connectivity() = default;
  virtual bool hasInternetConnection() = 0;
};

// All run on the user-interface thread.
struct WindowServices {
  // When the connection check has passed.
  LauncherSession::PipelineFactory makePipeline;
  // When the window opens: a monitor started without change callbacks.
  std::function<std::unique_ptr<Connectivity>()> startNetworkMonitor;
  // Ends the launcher (endLauncher of launchcontrol.h) after the
  // no-connection box; window is the session's view.
  std::function<void(LauncherWindow& window)> closeLauncher;
  // The brand flag: of the command line, and of the installed launcher's
  // "version.json" (-1 when unavailable). Any thread.
  std::function<bool()> commandLineIsVelqua;
  std::function<int()> installedIsVelqua;

  // The real services of the run of context, which must outlive the window
  // and the worker thread.
  static WindowServices launcher(RunContext& context);
};
