#pragma once
// Everything one run shares between its parts, built once in main (tests
// build their own) and handed to the launcher core, which hands the pieces on
// to the parts it creates. Nothing of it is process-wide.
//
// Threads: settings is written before any other thread starts and only read
// afterwards. runState is written by the worker and read by any thread (see
// runstate.h). processControl, clock and analytics may be used from any
// thread.

#include <memory>
#include <string>

#include "analytics/reporter.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "settings/launchsettings.h"
#include "settings/runstate.h"

struct RunContext {
  LaunchSettings settings;
  RunState runState;
  std::shared_ptr<Platform::ProcessControl> processControl;
  Platform::Clock clock = Platform::systemSeconds;
  // Started by the run once its log is set up; shut down at its end.
  Analytics::Reporter analytics;
  // Why the project directory is a guess (empty when it is not): logged by
  // the run once its log is set up.
  std::string projectDirWarning;
  // Why a launch link given as the command line was refused (empty when it
  // was not): the run logs it and opens the home page.
  std::string launchLinkError;
};

// The installation root for an executable path: everything before the last
// path component "launcher" followed by a separator. Without such a
// component, the parent of the executable's directory (found says which).
std::string projectDirFromExecutablePath(const std::string& exePath, bool& found);

// The context of this process's run: the settings of launchCmdLine, the
// project directory of the running executable and the platform's process
// services. launchCmdLine is the command line as received, or a "morvik:"
// launch link holding it; the settings are those of the decoded line, and of
// an empty one when the link cannot be decoded. Main thread, before any other
// thread starts.
void initRunContext(RunContext& context, const std::string& launchCmdLine);
