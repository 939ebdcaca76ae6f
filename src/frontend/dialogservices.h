#pragma once
// What a progress window drives and asks, whatever its toolkit: the update
// pipeline and the connectivity question, with factories for the real ones.

#include <functional>
#include <memory>
#include <string>

#include "update/progresslistener.h"

// The part of the update pipeline the window drives (LauncherCore).
class IDialogPipeline {
 public:
  virtual ~IDialogPipeline() = default;
  virtual void setProgressListener(IProgressListener* listener) = 0;
  virtual void initProjectDir() = 0;
  // Runs the whole update; worker thread.
  virtual void start(const std::string& cmdLine) = 0;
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
  // Ends the launcher (MiscUtil::end) after the no-connection box.
  std::function<void()> endLauncher;

  static DialogServices launcher();
};
