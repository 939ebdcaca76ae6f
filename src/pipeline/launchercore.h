#pragma once
// The spine of a run: LauncherCore::start reads the command line, sets up the
// log and analytics, possibly starts the game at once from the previous run's
// result, runs the client stage and the game resource stage (each waiting
// for its manager's completion event), starts the game and ends the
// launcher. It also relays the managers' progress and failures to the
// front-end's listener.
//
// Threads: start() runs on one worker thread; initProjectDir,
// setProgressListener, tick and retry on the user-interface thread;
// onProgress and onError on the downloaders' threads.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "update/progresslistener.h"

class ClientUpdateMgr;
class GameResUpdateMgr;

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
  LauncherCore();
  // Destroys the game resource manager, then the client manager, then the
  // events, then unsubscribes from the event bus. Must not run while start()
  // runs on another thread.
  ~LauncherCore() override;
  LauncherCore(const LauncherCore&) = delete;
  LauncherCore& operator=(const LauncherCore&) = delete;

  // The installation root for an executable path: everything before the last
  // path component "launcher" followed by a separator. Without such a
  // component, the parent of the executable's directory (found says which).
  static std::string projectDirFromExecutablePath(const std::string& exePath, bool& found);

  // Derives the project directory from the running executable and stores it
  // (MiscUtil::setProjectDir). User-interface thread, before start().
  void initProjectDir();

  // Where progress and failures are forwarded; null switches forwarding off.
  // Any thread.
  void setProgressListener(IProgressListener* listener);

  // The whole run. Worker thread; returns when the run is over.
  // launchCmdLine is the command line as received, or a "morvik:" launch
  // link holding it; a link that cannot be decoded is logged and the home
  // page opens, as for an empty command line.
  void start(const std::string& launchCmdLine);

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

  // Set by initProjectDir (user-interface thread) before start() reads it.
  std::string m_projectDirWarning;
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
