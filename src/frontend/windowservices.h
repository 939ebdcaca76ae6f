#pragma once
// What a progress window needs besides itself, whatever its toolkit: the
// pipeline, the connectivity question and the end of the launcher, with
// factories for the real ones.

#include <functional>
#include <memory>

#include "frontend/launchersession.h"
#include "launch/launcherwindow.h"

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
  // Ends the launcher (MiscUtil::end) after the no-connection box; window is
  // the session's view.
  std::function<void(LauncherWindow& window)> endLauncher;

  static WindowServices launcher();
};
