#pragma once
// Brings the launcher's own package, the old-engine client ("client.zip" into
// the client directory) and the new-engine client ("engine2.zip" into the
// engine2 directory) up to date: at most one package per run, the launcher
// package first.
//
// Threads: the constructor, run(), awaitDownloads() and the steps they call
// run on the launcher core's worker thread; the DownloadObserver operations run on
// the current downloader's master thread; requestRetry() on any thread.
// The download target (URL, directory, file name) is guarded by m_mutex; the
// downloader itself is in m_downloads, which keeps its own lock protocol.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "download/segmenteddownloader.h"
#include "update/packagesources.h"
#include "update/stagedownloads.h"
#include "update/updatecontext.h"
#include "update/updateobserver.h"
#include "update/updatestage.h"

class ClientUpdateStage : public UpdateStage, public DownloadObserver {
 public:
  // The published versions of the remote version document.
  struct RemoteVersions {
    int launcher = 0;
    int newClient = 0;
    int oldClient = 0;
    // The share of installations that take the launcher version
    // ("launcherRollout", update/launcherrollout.h); 1 when absent.
    double launcherRollout = 1.0;
    // Why the rollout value was limited or not taken (empty when it was fine).
    std::string rolloutProblem;
  };
  // Reads "launcherVersion", "engine2Version" and "GameVersion" (names in any
  // letter case, first match) as integers; a missing member or one that is
  // not a number reads as 0; and the launcher rollout. False, changing
  // nothing, when the text is not JSON.
  static bool parseRemoteVersions(const std::string& text, RemoteVersions& versions);

  // observer receives progress, final failures and unpacking; may be null.
  // Reads the local versions (worker thread).
  ClientUpdateStage(UpdateObserver* observer, const UpdateContext& context);
  // Stops a running download; no callback arrives afterwards.
  ~ClientUpdateStage() override;

  // UpdateStage. At most one package is downloaded: awaitDownloads ends
  // with Installed for a client package and LauncherInstalled for the
  // launcher's own, which the caller hands over to.
  bool run() override;
  DownloadsOutcome awaitDownloads() override;
  void requestRetry() override;

  // Drops the current downloader and starts the download of the same package
  // from the start. Does nothing before a package has been chosen or after
  // it was installed. Worker thread.
  void restartDownload();

  // Whether a downloader exists; changes nothing.
  bool isDownloading() const;

  // Steps of run(), public so that the package choice can be examined on its
  // own. Worker thread only.
  bool checkWhetherNeedUpdate();
  bool fetchRemoteClientVersion();
  void prepareBeforeUpdate();
  void startDownload();

  Settings::UpdateType currentUpdateType() const { return m_currentUpdateType.load(); }
  std::string clientDownloadUrl() const;
  std::string clientSaveDir() const;
  std::string clientSaveFileName() const;

  // DownloadObserver, on the downloader's master thread.
  void onProgress(int percent, std::string text) override;
  void onFailed(DownloadFailure cause, std::string reason) override;
  void onSucceeded() override;
  bool onFileComplete(std::string path) override;

 private:
  void InitLocalVersions_();
  // Type 2 while the difference package is being fetched.
  bool IsDiffPackage_() const;
  std::string FullClientPackageUrl_() const;
  std::string ReviewPrefix_() const;
  std::string LauncherPackageName_() const;
  // Puts the launcher package into the trial directory only after a verified
  // copy of it has been unpacked beside the download; the installed launcher
  // is replaced only by the new one itself, once it has started
  // (launch/launcherhandover.h). Leaves the package's manifest (downloaded
  // from url, announced as version) for the hand-over to record.
  bool InstallLauncherPackage_(const std::string& zipPath, const std::string& destDir, const std::string& url,
                               std::uint64_t version);

  mutable std::mutex m_mutex;
  std::atomic<Settings::UpdateType> m_currentUpdateType{Settings::UPDATE_TYPE_NONE};
  std::string m_clientSaveDir;       // guarded by m_mutex
  std::string m_clientSaveFileName;  // guarded by m_mutex
  PackageSources m_sources;          // guarded by m_mutex; the package's URL and mirrors
  bool m_fetchElsewhere = false;     // guarded by m_mutex; set when the package was refused for its bytes
  // The URL names the difference package; cleared by the one switch to the
  // full package. Guarded by m_mutex.
  bool m_isDiffPackage = false;
  int m_localOldClientVersion = 0;
  int m_localNewClientVersion = 0;
  int m_localLauncherVersion = 0;
  int m_remoteOldClientVersion = 0;
  int m_remoteNewClientVersion = 0;
  int m_remoteLauncherVersion = 0;
  double m_launcherRollout = 1.0;
  std::string m_rolloutProblem;
  // This installation's identity, for the staged rollout of launchers.
  std::string m_installationId;
  // The launcher version whose package the previous launcher installed before
  // it restarted this one; -1 when this run is no such restart.
  int m_restartedAfterUpdateTo = -1;
  // True once the launcher's own package has been installed.
  std::atomic<bool> m_launcherInstalled{false};
  const UpdateContext m_context;
  const LaunchSettings& m_settings;
  StageDownloads m_downloads;
};
