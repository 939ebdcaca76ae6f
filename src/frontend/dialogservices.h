#pragma once
// What a progress window drives and asks, whatever its toolkit: the update
// pipeline and the connectivity question, with factories for the real ones.

#include <functional>
#include <memory>
#include <string>

#include "update/progresslistener.h"

struct RunContext;

// The part of the update pipeline the window drives (LauncherCore).
class IDialogPipeline {
 public:
  virtual ~IDialogPipeline() = default;
  virtual void setProgressListener(IProgressListener* listener) = 0;
  // Runs the whole update; worker thread.
  virtual void start() = 0;
  virtual void tick() = 0;
  virtual void retry() = 0;
};

// The window's connectivity question (NetworkMonitor).
class IDialogConnectivity {
 public:
  virtual ~IDialogConnectivity() = default;
  virtual bool hasInternetConnection() = 0;
};

// How the window gets its pipeline and monitor; the defaults are the real
// ones. Both factories run on the user-interface thread.
struct DialogServices {
  // When the connection check has passed. Shared with the worker thread.
  std::function<std::shared_ptr<IDialogPipeline>()> makePipeline;
  // When the window opens: a monitor started without change callbacks.
  std::function<std::unique_ptr<IDialogConnectivity>()> startNetworkMonitor;
  // Ends the launcher (LaunchControl::end) after the no-connection box.
  std::function<void()> endLauncher;
  // The brand flag: of the command line, and of the installed launcher's
  // "version.json" (-1 when unavailable). Any thread.
  std::function<bool()> commandLineIsKesto;
  std::function<int()> installedIsKesto;

  // The real services of the run of context, which must outlive the window
  // and the worker thread.
  static DialogServices launcher(RunContext& context);
};
