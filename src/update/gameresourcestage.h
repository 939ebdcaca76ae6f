#pragma once
// Brings the game resources up to date for the game resource stage: asks the
// check-update, game authorisation, map version and decoration services what
// must be updated, then downloads, installs and records each zip package
// until all are installed. The line is kept busy: once a zip's bytes are all
// in, the next zip downloads while the stage's installer thread checks,
// unpacks and records it. Installations and version records keep the order
// of the list, one at a time, and a zip is installed only after every zip
// before it; after a failed installation none of the zips behind it is.
//
// Threads:
// - worker thread: the constructor, run() and the checks it calls (before
//   any download exists), awaitDownloads() and so the start of every
//   download; hasLocalGameRes() and initGameResJsonRoot();
// - the installer thread (started by awaitDownloads, ended by the
//   destructor): every installation (signature check, unpacking, version
//   record);
// - the current downloader's master thread: the DownloadObserver operations,
//   which only hand the finished file or the failure over;
// - any thread: requestRetry().
// The current entry and URL and the resource list are guarded by m_mutex,
// which is never held while a downloader is created, called or destroyed,
// nor while the observer is called; the downloader itself is in m_downloads,
// which keeps its own lock protocol. The flags are atomic. The destructor
// stops a running download first.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "download/segmenteddownloader.h"
#include "install/gameresversionfiles.h"
#include "install/installmanifest.h"
#include "update/gameresapi.h"
#include "update/packagesources.h"
#include "update/stagedownloads.h"
#include "update/updatecontext.h"
#include "update/updateobserver.h"
#include "update/updatestage.h"

class GameResourceStage : public UpdateStage, public DownloadObserver {
 public:
  // observer receives progress, failures (update type 4) and unpacking; may
  // be null.
  GameResourceStage(UpdateObserver* observer, const UpdateContext& context);
  ~GameResourceStage() override;

  // UpdateStage. run() runs the check and starts the first download;
  // awaitDownloads drives the download chain, starting each zip after the
  // previous one is installed, and once all are in records that nothing is
  // pending any more (once); Retry restarts the failed zip.
  bool run() override;
  DownloadsOutcome awaitDownloads() override;
  void requestRetry() override;

  // Starts the next zip that is not installed yet unless a download runs;
  // ignored until run() has finished the check. Worker thread.
  void restartDownload();

  // The whole check (worker thread). True when it completed or does not
  // apply; false when the check-update or the decoration check failed.
  bool checkWhetherNeedUpdateGameRes();
  // One check-update request and its reply. An attempt that fails leaves
  // the resource list as it was before the attempt.
  bool checkGameResVersion(int commonResVersion, int gameResVersion, const std::string& engineType, int engineVersion,
                           const std::string& gameType, std::uint64_t userId);
  // One decoration request and its reply; a failed attempt changes nothing.
  bool checkWhetherNeedUpdateDecorationRes();
  // The map check of the new engine: authorisation, then the map service.
  bool checkWhetherNeedUpdateGameMap();
  bool requestRemoteGameMapVersion(std::uint64_t localVersion, std::int64_t& remoteVersion, std::string& downloadUrl);
  bool requestGameAuth(std::string& token, std::string& dispUrl, std::int64_t& region, std::int64_t& timestamp,
                       std::string& signature);

  // The local version files (worker thread, and the callbacks).
  bool initGameResJsonRoot() { return m_versionFiles.initGameResJsonRoot(); }
  int getLocalGameResVersion(const std::string& key) { return m_versionFiles.getLocalGameResVersion(key); }
  // Also sets m_gameVersion to the installed version of the game's own
  // resources, so that a game started before the check gets it too.
  bool hasLocalGameRes();

  // Tuning of the downloaders created from now on (tests shorten the tick).
  void setDownloadTuning(const SegmentedDownloader::Tuning& tuning);

  bool needUpdate() const { return m_needUpdate.load(); }
  // A copy of the resource list as it stands.
  GameResInfoVector gameResInfos() const;

  // DownloadObserver, on the downloader's master thread. onFileComplete
  // only hands the file to the worker, which installs it.
  void onProgress(int percent, std::string text) override;
  void onFailed(DownloadFailure cause, std::string reason) override;
  void onSucceeded() override;
  bool onFileComplete(std::string path) override;

 private:
  using Target = StageDownloads::Target;
  // A zip whose bytes are all in: which one, where it came from, where it lies.
  struct Fetched {
    int index = -1;
    std::string url;
    PackageSources sources;
    std::string path;
  };
  enum class Installation { Installed, Refused, FetchElsewhere };
  // Checks, unpacks and records a fetched zip (installer thread). Its
  // unpacking is shown by the observer only when no download runs beside
  // it; otherwise the window goes on showing the download. FetchElsewhere:
  // refused for its bytes, and fetched.sources now starts at its next place.
  Installation Install_(Fetched& fetched);
  // The installer thread: installs the queued zips in order and posts each
  // outcome (PackageInstalled, PackageRefused).
  void InstallerLoop_();
  // Installs the zip at the front of the queue and posts its outcome; after
  // a refusal the queue is emptied (nothing behind it is installed).
  void InstallFront_();
  // Worker: a refused zip is fetched again (elsewhere, or after Retry).
  void Refused_();
  // After an installation failed: stops the download that ran beside it
  // (its record lets a later one resume); an outcome it posted already is
  // skipped by the worker.
  void DropNextDownload_();
  // Whether every zip of the list is installed. Caller holds m_mutex.
  bool AllInstalled_() const;
  // Where the zip url of entry index is saved. Caller holds m_mutex.
  Target DownloadTarget_(std::size_t index, const std::string& url) const;
  // Records the manifest of a map installed as its zip (new engine).
  void RecordMapInstall_(const std::string& url, std::int64_t version, const std::string& mapPath);
  // Records the manifest of a resource package just unpacked into the engine
  // directory; a package without a safe manifest name stays unrecorded.
  void RecordInstall_(const std::string& url, const std::string& resourceType, std::int64_t version,
                      const std::string& zipPath, std::vector<Install::ManifestFile> unpacked);
  std::string EngineDir_() const;

  mutable std::mutex m_mutex;
  GameResInfoVector m_gameResInfoVector;  // guarded by m_mutex
  int m_curResIndex = -1;                 // guarded by m_mutex
  std::string m_curUrl;                   // guarded by m_mutex
  PackageSources m_curSources;            // guarded by m_mutex; m_curUrl's places
  // The zip of the running download once its bytes are in, until the worker
  // queues it; the zips waiting for installation, the front one under way;
  // the last refused one and why. None of them is fetched again meanwhile.
  std::optional<Fetched> m_fetched;                // guarded by m_mutex
  std::deque<Fetched> m_installQueue;              // guarded by m_mutex
  std::optional<Fetched> m_refused;                // guarded by m_mutex
  Installation m_refusal = Installation::Refused;  // guarded by m_mutex
  bool m_stopInstaller = false;                    // guarded by m_mutex
  // Set by a refusal until the worker has taken it.
  bool m_installHalted = false;  // guarded by m_mutex
  std::condition_variable m_installWake;
  std::thread m_installer;  // started and joined by the worker's side (awaitDownloads, destructor)
  // The running download's outcome has been posted (reset when the worker
  // takes an outcome or starts a download).
  bool m_outcomePosted = false;  // guarded by m_mutex
  // Outcomes of downloads dropped after they were posted: skipped.
  int m_staleOutcomes = 0;                       // worker only
  SegmentedDownloader::Tuning m_downloadTuning;  // guarded by m_mutex

  const UpdateContext m_context;
  const LaunchSettings& m_settings;
  GameResVersionFiles m_versionFiles;
  std::atomic<bool> m_needUpdate{false};
  std::atomic<bool> m_checkFinished{false};
  std::atomic<bool> m_allDownloaded{false};
  std::atomic<bool> m_finishReported{false};
  std::atomic<bool> m_dispUrlRefusalReported{false};
  GameResApi::RetryPacing m_apiPacing;  // worker thread only (the checks)
  StageDownloads m_downloads;
};
