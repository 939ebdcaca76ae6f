#pragma once
// The spine of a run: LauncherCore::start reads the command line, sets up the
// log and analytics, possibly starts the game at once from the previous run's
// result, runs the client stage and the game resource stage (each waiting
// for its manager's completion event), starts the game and ends the
// launcher. It also relays the managers' progress and failures to the
// front-end's listener.
//
// Threads: start() runs on one worker thread; setProgressListener, tick and
// retry on the user-interface thread; onProgress and onError on the
// downloaders' threads.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "launch/launchcontrol.h"
#include "pipeline/runcontext.h"
#include "update/progresslistener.h"

class ClientUpdateMgr;
class GameResUpdateMgr;
class StateRecorder;

namespace LAUNCHER {

// A waitable flag that stays set once set (manual reset, never reset).
class ManualResetEvent {
 public:
  void set();
  bool isSet() const;
  // Blocks until the event is set; returns at once when it already is.
  void wait();

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_setChanged;
  bool m_set = false;
};

}  // namespace LAUNCHER

class LauncherCore : public IProgressListener {
 public:
  // context must outlive the core.
  explicit LauncherCore(RunContext& context);
  // Destroys the game resource manager, then the client manager, then the
  // events, then unsubscribes from the event bus. Must not run while start()
  // runs on another thread.
  ~LauncherCore() override;
  LauncherCore(const LauncherCore&) = delete;
  LauncherCore& operator=(const LauncherCore&) = delete;

  // Where progress and failures are forwarded; null switches forwarding off.
  // Any thread.
  void setProgressListener(IProgressListener* listener);

  // The whole run, with the context's command line. Worker thread; returns
  // when the run is over.
  void start();

  // Game start, process control and the end of the run. Any thread.
  LaunchControl& launchControl() { return m_launchControl; }

  // The launcher's log file beside the executable. Called by start().
  void initLog();
  // The project directory and its download, launcher, client and engine2
  // directories, one level each; failures are ignored.
  void createDirectories();

  // Timer tick (user-interface thread): drives the current manager. Never
  // waits for the worker's stage waits; at most for a manager being swapped.
  void tick();
  // Retry button (user-interface thread): restarts the current manager's
  // download.
  void retry();

  // IProgressListener: forwarded to the registered listener, if any.
  void onProgress(int type, int percent, std::string text) override;
  void onError(int type, std::string reason) override;

  // Event bus callbacks: release the worker's wait of each stage.
  bool onClientDownloaded();
  bool onGameResDownloaded();

 private:
  // Installs or removes a manager under m_managersMutex; the previous one is
  // destroyed after unlocking, on the calling (worker) thread.
  void SetClientUpdateMgr_(std::unique_ptr<ClientUpdateMgr> manager);
  void SetGameResUpdateMgr_(std::unique_ptr<GameResUpdateMgr> manager);

  RunContext& m_context;
  LaunchControl m_launchControl;
  // Created by start() once the log is set up (its loading is logged).
  std::unique_ptr<StateRecorder> m_stateRecorder;
  std::list<std::function<void()>> m_unsubscribers;
  std::unique_ptr<LAUNCHER::ManualResetEvent> m_clientDoneEvent;
  std::unique_ptr<LAUNCHER::ManualResetEvent> m_gameResDoneEvent;
  std::atomic<IProgressListener*> m_progressListener{nullptr};
  // Written by the worker only, under m_managersMutex; the user-interface
  // thread uses them only while holding it, so a manager is never destroyed
  // under a tick or retry.
  std::mutex m_managersMutex;
  std::unique_ptr<ClientUpdateMgr> m_clientUpdateMgr;
  std::unique_ptr<GameResUpdateMgr> m_gameResUpdateMgr;
};
