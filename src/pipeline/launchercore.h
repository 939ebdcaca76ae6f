#pragma once
// The spine of a run: LauncherCore::start reads the command line, sets up the
// log and analytics, possibly starts the game at once from the previous run's
// result, runs the client stage and the game resource stage to completion
// (each stage's downloads are driven on this thread), starts the game and
// ends the launcher. Everything the run shows goes to the view it was
// created with.
//
// Threads: start() runs on one worker thread; initProjectDir on the
// front-end's thread before start(); retry on any thread.

#include <memory>
#include <mutex>
#include <string>

#include "pipeline/launcherview.h"

class ClientUpdateMgr;
class GameResUpdateMgr;

class LauncherCore {
 public:
  // view: where progress, failures, unpacking and the window requests go;
  // shared, so that it outlives every thread that reports to it.
  explicit LauncherCore(std::shared_ptr<LauncherView> view);
  // Destroys the game resource manager, then the client manager. Must not
  // run while start() runs on another thread.
  ~LauncherCore();
  LauncherCore(const LauncherCore&) = delete;
  LauncherCore& operator=(const LauncherCore&) = delete;

  // The installation root for an executable path: everything before the last
  // path component "launcher" followed by a separator. Without such a
  // component, the parent of the executable's directory (found says which).
  static std::string projectDirFromExecutablePath(const std::string& exePath, bool& found);

  // Derives the project directory from the running executable and stores it
  // (MiscUtil::setProjectDir). Front-end thread, before start().
  void initProjectDir();

  // The whole run. Worker thread; returns when the run is over (after the
  // close request, or when a new launcher has taken over).
  // launchCmdLine is the command line as received, or a "morvik:" launch
  // link holding it; a link that cannot be decoded is logged and the home
  // page opens, as for an empty command line.
  void start(const std::string& launchCmdLine);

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
  // Installs or removes a manager under m_managersMutex; the previous one is
  // destroyed after unlocking, on the calling (worker) thread.
  void SetClientUpdateMgr_(std::unique_ptr<ClientUpdateMgr> manager);
  void SetGameResUpdateMgr_(std::unique_ptr<GameResUpdateMgr> manager);

  const std::shared_ptr<LauncherView> m_view;
  // Set by initProjectDir (front-end thread) before start() reads it.
  std::string m_projectDirWarning;
  // Written by the worker only, under m_managersMutex; retry() uses them
  // only while holding it, so a manager is never destroyed under a retry.
  std::mutex m_managersMutex;
  std::unique_ptr<ClientUpdateMgr> m_clientUpdateMgr;
  std::unique_ptr<GameResUpdateMgr> m_gameResUpdateMgr;
};
