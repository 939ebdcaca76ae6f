#pragma once
// The spine of a run: LauncherCore::start sets up the log and analytics,
// possibly starts the game at once from the previous run's result, runs the
// client stage and the game resource stage to completion (each stage's
// downloads are driven on this thread), starts the game and ends the
// launcher. Everything the run shows goes to the view it was created with.
//
// Threads: start() runs on one worker thread; retry on any thread.

#include <memory>
#include <mutex>
#include <string>

#include "launch/launchcontrol.h"
#include "pipeline/launcherview.h"
#include "pipeline/runcontext.h"

class GameResourceStage;
class SignatureCheck;
class StateRecorder;
class UpdateStage;
struct UpdateContext;
namespace Trust {
class KeyRing;
}

class LauncherCore {
 public:
  // context must outlive the core. view: where progress, failures, unpacking
  // and the window requests go; shared, so that it outlives every thread that
  // reports to it.
  LauncherCore(RunContext& context, std::shared_ptr<LauncherView> view);
  // Must not run while start() runs on another thread.
  ~LauncherCore();
  LauncherCore(const LauncherCore&) = delete;
  LauncherCore& operator=(const LauncherCore&) = delete;

  // The whole run, with the context's command line. Worker thread; returns
  // when the run is over (after the close request, or when a new launcher has
  // taken over). An empty command line (also one from a refused launch link,
  // whose refusal is logged) opens the home page.
  void start();

  // The launcher's log file beside the executable. Called by start().
  void initLog();
  // The project directory and its download, launcher, client and engine2
  // directories, one level each; failures are ignored.
  void createDirectories();

  // The user's Retry after a download failed for good (any thread): the
  // current stage restarts that download on the worker thread. Without a
  // stage under way nothing happens.
  void retry();

 private:
  class CurrentStage;

  // The client stage: checks, downloads and installs the launcher and the
  // client of the engine in use. False when a new launcher took over and
  // this run ends. gameResourceStage (may be null) reloads its version
  // document after a download.
  bool RunClientStage_(UpdateContext& stages, GameResourceStage* gameResourceStage);

  RunContext& m_context;
  const std::shared_ptr<LauncherView> m_view;
  LaunchControl m_launchControl;
  // Created by start() once the log is set up (its loading is logged).
  std::unique_ptr<StateRecorder> m_stateRecorder;
  // The deployment's trusted keys and the signature check over them, made by
  // start() once the log is set up (malformed keys are logged); they outlive
  // the stages, which use them.
  std::unique_ptr<Trust::KeyRing> m_trustedKeys;
  std::unique_ptr<SignatureCheck> m_signatures;
  // The stage that Retry reaches. The worker owns the stages and sets this
  // (through CurrentStage) under m_stageMutex before a stage is used and
  // clears it before the stage is destroyed; retry() uses it only while
  // holding the mutex, so a stage is never destroyed under a retry.
  std::mutex m_stageMutex;
  UpdateStage* m_currentStage = nullptr;
};
