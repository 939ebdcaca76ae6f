#pragma once
// What the update stages use of the run, handed to their constructors. Every
// member must outlive the stage that holds the context.

#include <memory>

#include "net/retrypolicy.h"
#include "net/sessionpool.h"

struct LaunchSettings;
class RunState;
class SignatureCheck;
class StateRecorder;
namespace Analytics {
class Reporter;
}

struct UpdateContext {
  const LaunchSettings& settings;
  RunState& runState;
  StateRecorder& stateRecorder;
  Analytics::Reporter& analytics;
  // Checks version documents and packages before they are read or unpacked.
  const SignatureCheck& signatures;
  // The pacing of web API tries (their counts are the checks' own).
  Net::RetryPolicy webApiRetry{};
  // The installed launcher's version, read once at the start of the run
  // from "version.json" (-1 when unknown).
  int launcherVersion = -1;
  // The run's package connections, handed from one download to the next;
  // none: each download opens its own.
  std::shared_ptr<Net::SessionPool> sessions{};
};
