/*
 * Brings the launcher or one of the two game clients up to the version announced in a remote
 * document. A run reads the local versions, fetches the document, picks at most one update type
 * and starts its download; the caller then waits in awaitDownloads while the download's callbacks
 * check, unpack and record the package. The callbacks talk to the waiting side through posted
 * messages. The package's sources, its save location and the flags for a difference package and
 * for another fetch are shared between both sides under m_mutex, while the update type and the
 * installed flag are atomics.
 */
#include "update/clientupdatestage.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "analytics/reporter.h"
#include "fs/atomicfile.h"
#include "fs/joinpath.h"
#include "fs/jsondocument.h"
#include "fs/pathutil.h"
#include "install/badlauncherversions.h"
#include "install/checksum.h"
#include "install/installationid.h"
#include "install/installmanifest.h"
#include "install/staterecorder.h"
#include "install/unzip.h"
#include "launch/launcherhandover.h"
#include "log/log.h"
#include "net/httpsession.h"
#include "platform/filenames.h"
#include "platform_traits.h"
#include "settings/cmdline.h"
#include "settings/deployment.h"
#include "settings/launcherdefine.h"
#include "settings/launchsettings.h"
#include "settings/runstate.h"
#include "update/gameresapi.h"
#include "update/launcherrollout.h"
#include "update/signaturecheck.h"

namespace {

constexpr int kDownloadThreads = 4;
// Counts tries over the whole list of places, not single requests: with three places that all fail
// to answer, three tries make nine requests.
constexpr int kFetchAttempts = 3;
constexpr const char* kVerifyDirName = "verify";
// The journal of a self-update, left by the launcher that installed its own
// package; the launcher it handed over to reads and removes it.
std::string RestartMarkerPath_(const std::string& projectDir) {
  return Handover::journalPath(projectDir);
}

// Integer member looked up without regard to letter case; 0 when missing.
int JsonInt_(const cJSON* root, const char* name) {
  const cJSON* item = cJSON_GetObjectItem(root, name);
  return cJSON_IsNumber(item) ? item->valueint : 0;
}

// Used as a URL query, so that a request made in another second has another URL and a cache that
// keys on the full URL does not answer it with an old copy.
std::string NowSeconds_() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(seconds.count());
}

// The environments whose CDN caches are bypassed for client packages.
bool BypassesCache_(const LaunchSettings& settings) {
  return settings.isTest || settings.isPre;
}

// Test and pre environments share one document, and they win over review when both flags are set.
std::string RemoteVersionDocumentName_(const LaunchSettings& settings) {
  if (settings.isTest || settings.isPre) return "pre_version.json";
  if (settings.isReview) return "review_version.json";
  return "version.json";
}

// Creates the last path segment only, so the parent must exist. A directory that is already there
// is fine, and a failure is not reported here: the step that next writes into the directory has to
// meet it.
void CreateOneDir_(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directory(Platform::pathFromUtf8(dir), ec);
}

// Packages are saved in a directory named after their version, so the one that brought version 41
// lies under "41" in the download directory.
std::string PreviousPackagePath_(const std::string& projectDir, int localVersion, const std::string& fileName) {
  return projectDir + Settings::DIR_DOWNLOAD + std::to_string(localVersion) + Platform::PATH_SEPARATOR_TEXT + fileName;
}

}  // namespace

// The stage hands itself to m_downloads as the receiver of the download callbacks, which is why
// the destructor has to stop the downloads first.
ClientUpdateStage::ClientUpdateStage(UpdateObserver* observer, const UpdateContext& context)
    : m_context(context), m_settings(context.settings), m_downloads(*this, observer) {
  InitLocalVersions_();
}

ClientUpdateStage::~ClientUpdateStage() {
  // Stopped before any member goes: its callbacks use them.
  m_downloads.release();
}

void ClientUpdateStage::InitLocalVersions_() {
  const std::string& project = m_settings.projectDir;
  m_localLauncherVersion = m_context.launcherVersion;
  LOG_INFO("m_localLauncherVersion=%d", m_localLauncherVersion);
  m_localNewClientVersion =
      Settings::readConfigInt(project + Settings::DIR_ENGINE2 + "engine2Version.json", "engine2Version");
  m_localOldClientVersion =
      Settings::readConfigInt(project + Settings::DIR_CLIENT + "clientVersion.json", "clientVersion");
  // A client the launcher has not recorded as installed counts as absent.
  StateRecorder& recorder = m_context.stateRecorder;
  // The lower of the two numbers counts. If the file on disk says 12 but the recorder knows only
  // 9, the client is treated as 9 and a remote 12 is installed again, which repairs an install
  // that was cut off after its version file was written.
  m_localOldClientVersion = std::min(m_localOldClientVersion, recorder.getOldClientVersion());
  m_localNewClientVersion = std::min(m_localNewClientVersion, recorder.getNewClientVersion());
  LOG_INFO("m_localNewClientVersion=%d", m_localNewClientVersion);
  LOG_INFO("m_localOldClientVersion=%d", m_localOldClientVersion);
  // Read once: only the first launcher after a self-update is its restart.
  std::error_code ec;
  if (std::filesystem::exists(Platform::pathFromUtf8(RestartMarkerPath_(m_settings.projectDir)), ec)) {
    // Kept for checkWhetherNeedUpdate, which compares it with the announced launcher version. The
    // file is removed right after, so a later start may try the same self-update again.
    m_restartedAfterUpdateTo =
        Settings::readConfigInt(RestartMarkerPath_(m_settings.projectDir), Handover::JOURNAL_VERSION_KEY);
    Files::removeFile(RestartMarkerPath_(m_settings.projectDir));
  }
  m_installationId = Install::installationId(m_settings.projectDir);
}

// Returns true when the stage is over without a download, and false when one was started and the
// caller has to wait in awaitDownloads. True therefore does not mean up to date: after a failed
// check, or while the game runs, the recorder is told that an update is still needed.
bool ClientUpdateStage::run() {
  LOG_INFO("client: checking whether need update");
  StateRecorder& recorder = m_context.stateRecorder;
  if (!checkWhetherNeedUpdate()) {
    recorder.setClientNeedUpdate(true);
    return true;
  }
  if (m_currentUpdateType.load() == Settings::UPDATE_TYPE_NONE) {
    recorder.setClientNeedUpdate(false);
    return true;
  }
  // The packages are unpacked over the client's own files, so nothing is downloaded or installed
  // while the game is running. The need is recorded instead.
  if (m_context.runState.isGameStarted()) {
    recorder.setClientNeedUpdate(true);
    return true;
  }
  // Must come first: startDownload reads the sources and the save location that this call sets.
  prepareBeforeUpdate();
  startDownload();
  return false;
}

// Returns false only when the remote document could not be had. Whether there is something to
// update is told by m_currentUpdateType, which keeps its value when no branch below applies. The
// launcher goes before the game client, and only the client of the engine in use is looked at.
bool ClientUpdateStage::checkWhetherNeedUpdate() {
  if (!fetchRemoteClientVersion()) return false;
  const bool launcherOutdated = m_localLauncherVersion < m_remoteLauncherVersion;
  // For example, launcher 29 installed 30, restarted and still reports 29. The marker says 30 and
  // the document announces 30, so the launcher is left alone, but the client versions are still
  // compared below. Once 31 is announced, the marker no longer matches and the self-update is
  // tried again.
  if (launcherOutdated && m_restartedAfterUpdateTo == m_remoteLauncherVersion) {
    // The package just installed does not carry the version announced for it:
    // fetching it again would restart the launcher for ever.
    const std::string versions = "remote launcherVersion=" + std::to_string(m_remoteLauncherVersion) +
                                 ", installed launcherVersion=" + std::to_string(m_localLauncherVersion);
    LOG_ERROR(
        "ClientUpdateMgr: the launcher was updated and restarted but is still older than announced (%s), "
        "not updating it again",
        versions.c_str());
    m_context.analytics.reportErrorEvent("launcher:launcherUpdateRepeated:%s", versions.c_str());
  }
  bool takeLauncher = launcherOutdated && m_restartedAfterUpdateTo != m_remoteLauncherVersion;
  // The bad version alone is skipped; a newer announced launcher gets its own chance.
  if (takeLauncher && Install::isBadLauncherVersion(m_settings.projectDir, m_remoteLauncherVersion)) {
    LOG_WARNING("ClientUpdateMgr: launcher %d did not start after an earlier self-update, not installing it again",
                m_remoteLauncherVersion);
    takeLauncher = false;
  }
  if (takeLauncher && !m_rolloutProblem.empty()) LOG_WARNING("ClientUpdateMgr: %s", m_rolloutProblem.c_str());
  // A share of 1.0 or more skips the draw. Below that, the choice is made from the installation
  // id, the version and the share, and an installation left out goes on to the client comparison
  // as if no launcher were announced.
  if (takeLauncher && m_launcherRollout < 1.0) {
    takeLauncher = LauncherRollout::takes(m_installationId, m_remoteLauncherVersion, m_launcherRollout);
    LOG_INFO("ClientUpdateMgr: launcher %d is rolled out to a share of %g of the installations, %s",
             m_remoteLauncherVersion, m_launcherRollout, takeLauncher ? "this one among them" : "not yet to this one");
  }
  if (takeLauncher) {
    m_currentUpdateType = Settings::UPDATE_TYPE_LAUNCHER;
  } else if (!m_settings.newEngine) {
    if (m_localOldClientVersion < m_remoteOldClientVersion) m_currentUpdateType = Settings::UPDATE_TYPE_ENGINE1;
  } else if (m_localNewClientVersion < m_remoteNewClientVersion) {
    m_currentUpdateType = Settings::UPDATE_TYPE_ENGINE2;
  }
  return true;
}

// Fails only when the text is not JSON. A missing or non-numeric version becomes 0 instead of an
// error, and a problem with the rollout share is handed back as text, to be logged only if a
// launcher update is really at stake.
bool ClientUpdateStage::parseRemoteVersions(const std::string& text, RemoteVersions& versions) {
  Files::JsonDocument root(cJSON_Parse(text.c_str()));
  if (!root) return false;
  versions.newClient = JsonInt_(root.get(), "engine2Version");
  versions.oldClient = JsonInt_(root.get(), "GameVersion");
  versions.launcher = JsonInt_(root.get(), "launcherVersion");
  versions.launcherRollout = LauncherRollout::fractionOf(root.get(), versions.rolloutProblem);
  return true;
}

namespace {

// One fetch of the version document from one place.
enum class FetchResult {
  Fetched,
  Unanswered,  // no connection, or an HTTP error status: the next place may answer
  Refused,     // answered, but its signature or its content is refused
};

}  // namespace

// Two loops work together here. The inner one walks the places within one try and moves on when a
// place does not answer; the outer one, in RetryPacing, repeats the whole walk. A document that
// was answered but refused ends its try at once. Only when all tries have failed is the last
// failure reported to analytics.
bool ClientUpdateStage::fetchRemoteClientVersion() {
  Net::HttpRequest request;
  // The timestamp is taken once, so all tries and places of this call ask with the same query.
  request.url = m_settings.cdnHost + RemoteVersionDocumentName_(m_settings) + "?" + NowSeconds_();
  request.connectTimeout = std::chrono::seconds(10);
  request.timeout = std::chrono::seconds(18);
  LOG_INFO("fetchRemoteClientVersion, remote version url[%s]", request.url.c_str());

  Net::HttpSession session;
  std::string failure;
  // A document refused for its bytes is fetched from the next mirror on the
  // next try.
  PackageSources places(request.url, m_settings.cdnHost, m_settings.cdnMirrors);
  GameResApi::RetryPacing pacing(m_context.webApiRetry);
  // Within a try, a place that cannot answer is left for the next one: a
  // dead CDN base costs one request per try, not the run.
  auto fetchFrom = [&](const std::vector<std::string>& order) {
    request.url = order.front();
    Net::HttpResponse response = session.get(request);
    // Noted before the reply is judged, so that the pacing of the next try also sees error
    // replies.
    pacing.noteReply(response);
    if (response.errorCode != 0) {
      LOG_ERROR("LauncherCore::fetchRemoteClientVersion fail, response error code[%d]", response.errorCode);
      failure = "fetch remote version failed, error code:" + std::to_string(response.errorCode);
      return FetchResult::Unanswered;
    }
    if (response.statusCode < 200 || response.statusCode > 299) {
      LOG_ERROR("LauncherCore::fetchRemoteClientVersion fail, http status code[%d]",
                static_cast<int>(response.statusCode));
      failure = "fetch remote version failed, http code:" + std::to_string(response.statusCode);
      return FetchResult::Unanswered;
    }
    // Takes the whole order, not just the URL that answered, because the signature is looked for
    // at the first place and may be found at another.
    const SignatureCheck::Outcome signature = m_context.signatures.checkDocument(order, response.body);
    if (signature != SignatureCheck::Outcome::Accepted) {
      // Tried again like a failed fetch: an edge may still serve the
      // signature of the document before.
      failure = "signature refused";
      // Moves the starting point of the next try, not of this one, which works on its own copy of
      // the order. Other refusals keep the starting point, as another copy is not known to be any
      // better.
      if (signature == SignatureCheck::Outcome::OtherContent && places.advance()) {
        LOG_WARNING("fetchRemoteClientVersion: the next try fetches the document from %s",
                    places.inOrder().front().c_str());
      }
      return FetchResult::Refused;
    }
    RemoteVersions versions;
    if (!parseRemoteVersions(response.body, versions)) return FetchResult::Refused;
    // The members are written only after the signature and the JSON have both passed, so a refused
    // document leaves the earlier values untouched.
    m_remoteNewClientVersion = versions.newClient;
    m_remoteOldClientVersion = versions.oldClient;
    m_remoteLauncherVersion = versions.launcher;
    m_launcherRollout = versions.launcherRollout;
    m_rolloutProblem = versions.rolloutProblem;
    LOG_INFO("m_remoteNewClientVersion=%d", m_remoteNewClientVersion);
    LOG_INFO("m_remoteOldClientVersion=%d", m_remoteOldClientVersion);
    LOG_INFO("m_remoteLauncherVersion=%d", m_remoteLauncherVersion);
    return FetchResult::Fetched;
  };
  const bool fetched = pacing.retryUntilSuccess(kFetchAttempts, [&] {
    // A fresh copy for each try: the rotation below lasts for one try, while an advance() made in
    // fetchFrom shows up in the next.
    std::vector<std::string> order = places.inOrder();
    for (std::size_t tried = 0; tried < order.size(); ++tried) {
      const FetchResult result = fetchFrom(order);
      // Only an unanswered request goes on to the next place. A refusal returns false here and
      // leaves the repeat to the paced retry.
      if (result != FetchResult::Unanswered) return result == FetchResult::Fetched;
      // Another place is left, so order has at least two entries and order[1] exists.
      if (tried + 1 < order.size()) {
        LOG_WARNING("fetchRemoteClientVersion: %s failed (%s), trying %s", order.front().c_str(), failure.c_str(),
                    order[1].c_str());
      }
      // The next place first: where the document comes from is where its
      // signature is looked for first.
      std::rotate(order.begin(), order.begin() + 1, order.end());
    }
    return false;
  });
  if (fetched) return true;
  m_context.analytics.reportErrorEvent("launcher:fetchRemoteClientVersion:%s", failure.c_str());
  return false;
}

// Goes directly before the version number, without a slash: version 57 in review gives
// "special/review_57/client.zip".
std::string ClientUpdateStage::ReviewPrefix_() const {
  return m_settings.isReview ? "special/review_" : "";
}

// What is recorded in the installation decides; the setting is used only when the reader returns a
// negative number, that is, when the installation gives no answer.
std::string ClientUpdateStage::LauncherPackageName_() const {
  const int installedVelqua = Settings::readLauncherIsVelqua(m_settings.projectDir);
  const bool velqua = installedVelqua >= 0 ? installedVelqua > 0 : m_settings.isVelqua;
  return velqua ? "launcher_V.zip" : "launcher_S.zip";
}

// The fallback of onFailed for a difference package. It has to build the same path as the full
// package branch of prepareBeforeUpdate.
std::string ClientUpdateStage::FullClientPackageUrl_() const {
  std::string url = m_settings.cdnHost + ReviewPrefix_() + std::to_string(m_remoteOldClientVersion) + "/client.zip";
  if (BypassesCache_(m_settings)) url += "?" + NowSeconds_();
  return url;
}

// Works out the URL, the save directory and the file name of the chosen package, clears what the
// update makes stale, and publishes the result under the lock in one go. Needs m_currentUpdateType
// to be set already; any type other than launcher and ENGINE2 is handled as the old client.
void ClientUpdateStage::prepareBeforeUpdate() {
  const std::string& project = m_settings.projectDir;
  const Settings::UpdateType type = m_currentUpdateType.load();
  LOG_INFO("ClientUpdateMgr::prepareBeforeUpdate(), m_currentUpdateType=%d", static_cast<int>(type));
  std::string saveDir = project + Settings::DIR_DOWNLOAD;
  std::string url;
  std::string fileName;
  std::string previousPackage;
  if (type == Settings::UPDATE_TYPE_LAUNCHER) {
    fileName = LauncherPackageName_();
    url = m_settings.cdnHost + ReviewPrefix_() + std::to_string(m_remoteLauncherVersion) + "/" + fileName;
    saveDir += std::to_string(m_remoteLauncherVersion);
    previousPackage = PreviousPackagePath_(project, m_localLauncherVersion, fileName);
  } else if (type == Settings::UPDATE_TYPE_ENGINE2) {
    fileName = "engine2.zip";
    url = m_settings.cdnHost + ReviewPrefix_() + std::to_string(m_remoteNewClientVersion) + "/engine2.zip";
    saveDir += std::to_string(m_remoteNewClientVersion);
    previousPackage = PreviousPackagePath_(project, m_localNewClientVersion, fileName);
  } else {
    fileName = "client.zip";
    // With a client 41 installed and 45 announced, the package is "45/diff_41_45.zip", which holds
    // only the changes. Without an installed client there is nothing to apply them to, so the full
    // package is taken. Both are saved as client.zip.
    if (m_localOldClientVersion > 0) {
      url = m_settings.cdnHost + ReviewPrefix_() + std::to_string(m_remoteOldClientVersion) + "/diff_" +
            std::to_string(m_localOldClientVersion) + "_" + std::to_string(m_remoteOldClientVersion) + ".zip";
    } else {
      url = m_settings.cdnHost + ReviewPrefix_() + std::to_string(m_remoteOldClientVersion) + "/client.zip";
    }
    saveDir += std::to_string(m_remoteOldClientVersion);
    previousPackage = PreviousPackagePath_(project, m_localOldClientVersion, fileName);
  }
  if (type != Settings::UPDATE_TYPE_LAUNCHER && BypassesCache_(m_settings)) url += "?" + NowSeconds_();

  CreateOneDir_(saveDir);
  // Removes the package of the version installed now, which the update is about to replace. It
  // lies in another directory than the new one, since the directories are named after versions.
  Files::removeFile(previousPackage);
  if (type == Settings::UPDATE_TYPE_LAUNCHER) {
    LOG_INFO("update launcher, m_clientDownloadUrl=%s, m_clientSaveDir=%s", url.c_str(), saveDir.c_str());
  } else {
    LOG_INFO("update game, m_clientDownloadUrl=%s, m_clientSaveDir=%s", url.c_str(), saveDir.c_str());
    // Every game resource is checked again against the new client.
    const std::string& engineDir = m_settings.newEngine ? Settings::DIR_ENGINE2 : Settings::DIR_CLIENT;
    Files::removeFile(project + engineDir + "game_res_version.json");
  }

  // Everything above works on locals, so the lock is short and the getters never see the URL of
  // one package next to the save directory of another.
  std::lock_guard lock(m_mutex);
  // The same condition that chose the diff URL above. The two must stay in step, or onFailed would
  // fall back to the full package wrongly or not at all.
  m_isDiffPackage = type == Settings::UPDATE_TYPE_ENGINE1 && m_localOldClientVersion > 0;
  m_sources = PackageSources(url, m_settings.cdnHost, m_settings.cdnMirrors);
  m_fetchElsewhere = false;
  m_clientSaveDir = std::move(saveDir);
  m_clientSaveFileName = std::move(fileName);
}

// Starts the package described by the shared state, so it serves the first start, a retry, another
// mirror and the full package fallback alike. The slot makes sure that a second call during a
// running download changes nothing.
void ClientUpdateStage::startDownload() {
  LOG_INFO("ClientUpdateMgr::startDownload begin");
  if (!m_downloads.claimSlot()) {
    LOG_WARNING("ClientUpdateMgr::startDownload, m_downloader inited, return directly");
    return;
  }
  StageDownloads::Target target;
  SegmentedDownloader::Tuning tuning;
  {
    // The lock ends before the download starts, since the download's callbacks take the same
    // mutex.
    std::lock_guard lock(m_mutex);
    const std::vector<std::string> places = m_sources.inOrder();
    target = {places.front(), m_clientSaveDir, m_clientSaveFileName};
    // The first place is the main URL and the rest become its mirrors. The order is never empty
    // here, as front() has just been read.
    tuning.mirrorUrls.assign(places.begin() + 1, places.end());
  }
  tuning.sessions = m_context.sessions;
  std::string error;
  if (!m_downloads.start(target, kDownloadThreads, tuning, error)) {
    // No thread could be started: reported like a failed download (to
    // analytics too), so that the window offers Retry, which finds the slot
    // free again.
    LOG_ERROR("ClientUpdateMgr::startDownload, cannot start the download of %s: %s", target.url.c_str(), error.c_str());
    const std::string message = " reason=failed to download " + target.saveFileName;
    m_context.analytics.reportErrorEvent("%s", message.c_str());
    m_downloads.reportFailure(m_currentUpdateType.load(), message, DownloadFailure::Other);
  }
}

// Runs inside awaitDownloads when a retry is asked for. It is ignored before a package has been
// prepared and after a success, which sets the update type back to none.
void ClientUpdateStage::restartDownload() {
  {
    std::lock_guard lock(m_mutex);
    if (m_sources.url().empty() || m_currentUpdateType.load() == Settings::UPDATE_TYPE_NONE) {
      LOG_WARNING("ClientUpdateMgr::restartDownload, no package to download, ignored");
      return;
    }
    // The player's Retry starts at the package's own URL again.
    m_sources.restart();
  }
  // The old download has to let go of its slot first, or claimSlot would refuse the new one. Done
  // outside the lock, because a callback that is still running may need the mutex.
  m_downloads.release();
  startDownload();
}

// Blocks until the download has succeeded or failed for good. Retries and fetches from another
// place are started from here, and the loop then waits for their result. After Failed the caller
// has to call again for a later retry to be carried out.
DownloadsOutcome ClientUpdateStage::awaitDownloads() {
  for (;;) {
    switch (m_downloads.next()) {
      case StageInbox::Message::DownloadSucceeded:
        // onSucceeded sets the flag before it posts this message, so the value read here belongs
        // to the download that has just finished.
        return m_launcherInstalled.load() ? DownloadsOutcome::LauncherInstalled : DownloadsOutcome::Installed;
      case StageInbox::Message::DownloadFailed: return DownloadsOutcome::Failed;
      case StageInbox::Message::RetryRequested: restartDownload(); break;
      case StageInbox::Message::FetchElsewhere: startDownload(); break;
      // This stage installs inside the download's callbacks.
      case StageInbox::Message::PackageInstalled:
      case StageInbox::Message::PackageRefused: break;
    }
  }
}

void ClientUpdateStage::requestRetry() {
  m_downloads.requestRetry();
}

bool ClientUpdateStage::isDownloading() const {
  return m_downloads.isDownloading();
}

std::string ClientUpdateStage::clientDownloadUrl() const {
  std::lock_guard lock(m_mutex);
  return m_sources.url();
}

std::string ClientUpdateStage::clientSaveDir() const {
  std::lock_guard lock(m_mutex);
  return m_clientSaveDir;
}

std::string ClientUpdateStage::clientSaveFileName() const {
  std::lock_guard lock(m_mutex);
  return m_clientSaveFileName;
}

// Takes m_mutex itself, so it must not be called with the lock held; onFailed calls it after its
// own locked block has ended.
bool ClientUpdateStage::IsDiffPackage_() const {
  if (m_currentUpdateType.load() != Settings::UPDATE_TYPE_ENGINE1) return false;
  std::lock_guard lock(m_mutex);
  return m_isDiffPackage;
}

void ClientUpdateStage::onProgress(int percent, std::string text) {
  m_downloads.reportProgress(m_currentUpdateType.load(), percent, std::move(text));
}

// Prepares a trial copy of the new launcher in destDir, while the running one stays as it is. The
// package is unpacked into a staging directory, checked there and only then moved. Failing to
// unpack, a checksum mismatch or a failed move returns false; a missing checksum list or manifest
// is only logged.
bool ClientUpdateStage::InstallLauncherPackage_(const std::string& zipPath, const std::string& destDir,
                                                const std::string& url, std::uint64_t version) {
  // Unpacked once, beside the download, and verified there: a corrupt package
  // never touches the installed launcher.
  std::string stagingDir;
  {
    std::lock_guard lock(m_mutex);
    stagingDir = Files::joinPath({m_clientSaveDir, kVerifyDirName, ""});
  }
  std::error_code ec;
  // Files left by an interrupted run would otherwise mix with this package and be moved along with
  // it.
  std::filesystem::remove_all(Platform::pathFromUtf8(stagingDir), ec);
  CreateOneDir_(stagingDir);
  // Called on every way out once staging exists. It has its own error code, so a failed cleanup
  // does not change the result of the install.
  auto dropStaging = [&stagingDir] {
    std::error_code removeError;
    std::filesystem::remove_all(Platform::pathFromUtf8(stagingDir), removeError);
  };
  const std::string unzipFailure = "zipFilePath=" + zipPath + ", destDir=" + destDir;

  std::vector<Install::ManifestFile> unpacked;
  if (!Install::unzipFile(zipPath, stagingDir, 0, m_downloads.observer(), m_context.analytics.errorEventSink(), {},
                          &unpacked)) {
    m_context.analytics.reportErrorEvent("launcher:unzipFile:%s", unzipFailure.c_str());
    dropStaging();
    return false;
  }
  LOG_INFO("launcher need to checkMd5, destDir=%s", destDir.c_str());
  const auto listPath = Platform::pathFromUtf8(Files::joinPath({stagingDir, Install::CHECKSUM_LIST_NAME}));
  const bool hasList = std::filesystem::is_regular_file(listPath, ec);
  if (!hasList) {
    // The list travels in the same package: it guards against damage, which
    // the unpacking's CRC check has already ruled out, not against
    // tampering. One package published without it must not stop every player.
    LOG_WARNING("launcher package has no %s, installed without its checksum check: %s", Install::CHECKSUM_LIST_NAME,
                zipPath.c_str());
    const std::string missing = std::string("no ") + Install::CHECKSUM_LIST_NAME + " in the package, " + destDir;
    m_context.analytics.reportErrorEvent("launcher:checkMd5:%s", missing.c_str());
  } else if (!Install::checkMd5(stagingDir)) {
    m_context.analytics.reportErrorEvent("launcher:checkMd5:%s", destDir.c_str());
    dropStaging();
    return false;
  }
  // A trial left by an earlier run goes first: only this package may start.
  std::filesystem::remove_all(Platform::pathFromUtf8(destDir), ec);
  CreateOneDir_(destDir);
  const bool placed = Install::moveIntoPlace(stagingDir, destDir);
  // Before the result is looked at, so that staging is gone after a failed move too.
  dropStaging();
  if (!placed) {
    m_context.analytics.reportErrorEvent("launcher:unzipFile:%s", unzipFailure.c_str());
    return false;
  }
  // Recorded as the launcher's manifest once this launcher has taken over.
  Install::InstallManifest manifest;
  // Swaps the directory's last character, its separator, for "/", so the manifest's paths look the
  // same on every platform.
  const std::string launcherDir = Settings::DIR_LAUNCHER.substr(0, Settings::DIR_LAUNCHER.size() - 1) + "/";
  std::string why;
  // When no manifest can be made, the || stops there and nothing is written. Either failure leaves
  // the install valid, because the manifest only describes files that are already in place.
  if (!Install::manifestOfPackage(url, version, zipPath, launcherDir, std::move(unpacked), manifest) ||
      Files::replaceFileContent(Handover::trialManifestPath(m_settings.projectDir), Install::formatManifest(manifest),
                                &why) != Files::FileIoResult::Ok) {
    LOG_WARNING("launcher package %s installed without a manifest: %s", zipPath.c_str(), why.c_str());
  }
  return true;
}

// Called with the path of the finished download; the result says whether the package is now
// installed. The order is signature, unpacking, manifest, and a false result leads to onFailed,
// which chooses between another mirror, the full package and reporting the failure. A package that
// is refused or cannot be installed is deleted, so a retry does not build on it.
bool ClientUpdateStage::onFileComplete(std::string path) {
  const std::string& project = m_settings.projectDir;
  const Settings::UpdateType type = m_currentUpdateType.load();
  std::string destDir = project;
  if (type == Settings::UPDATE_TYPE_LAUNCHER) {
    destDir = Handover::trialDir(project);
  } else if (type == Settings::UPDATE_TYPE_ENGINE1) {
    destDir += Settings::DIR_CLIENT;
  } else {
    destDir += Settings::DIR_ENGINE2;
  }
  std::string saveDir;
  std::string fileName;
  std::string url;
  std::vector<std::string> places;
  {
    // Copied out because the signature check and the unpacking below take long and must not hold
    // up the getters.
    std::lock_guard lock(m_mutex);
    saveDir = m_clientSaveDir;
    fileName = m_clientSaveFileName;
    url = m_sources.url();
    places = m_sources.inOrder();
  }
  // Checked before anything is unpacked: a refused package never reaches
  // the installation, and the download counts as failed (Retry).
  int announced = m_remoteNewClientVersion;
  int local = m_localNewClientVersion;
  if (type == Settings::UPDATE_TYPE_LAUNCHER) {
    announced = m_remoteLauncherVersion;
    local = m_localLauncherVersion;
  } else if (type == Settings::UPDATE_TYPE_ENGINE1) {
    announced = m_remoteOldClientVersion;
    local = m_localOldClientVersion;
  }
  // A missing local version (-1) has nothing to roll back from.
  const std::optional<std::uint64_t> installedVersion =
      local >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(local)) : std::nullopt;
  // max() keeps a negative number from turning into a huge one in the unsigned cast: -1 would
  // become 18446744073709551615.
  const SignatureCheck::Outcome signature = m_context.signatures.checkPackage(
      places, path, static_cast<std::uint64_t>(std::max(announced, 0)), installedVersion);
  if (signature != SignatureCheck::Outcome::Accepted) {
    Files::removeFile(path);
    if (signature == SignatureCheck::Outcome::OtherContent) {
      std::lock_guard lock(m_mutex);
      // True when there is another place to fetch from. onFailed reads and clears the flag, and
      // the sources already point at the next place by then.
      m_fetchElsewhere = m_sources.advance();
    }
    return false;
  }
  LOG_INFO("download client done, begin to extractFile %s, m_clientSaveDir=%s, destDir=%s", path.c_str(),
           saveDir.c_str(), destDir.c_str());
  CreateOneDir_(destDir);

  bool installed = false;
  if (type == Settings::UPDATE_TYPE_LAUNCHER) {
    installed = InstallLauncherPackage_(path, destDir, url, static_cast<std::uint64_t>(std::max(announced, 0)));
  } else {
    std::vector<Install::ManifestFile> unpacked;
    // Unlike the launcher, a client package is unpacked straight into its directory, over the
    // files that are there. For a difference package this is what applies the changes.
    installed = Install::unzipFile(path, destDir, 0, m_downloads.observer(), m_context.analytics.errorEventSink(), {},
                                   &unpacked);
    if (!installed) {
      m_context.analytics.reportErrorEvent("launcher:unzipFile:%s",
                                           ("zipFilePath=" + path + ", destDir=" + destDir).c_str());
    } else {
      // A difference package changes some files of the client: its files
      // join the manifest of the full package they update.
      const bool newEngine = type == Settings::UPDATE_TYPE_ENGINE2;
      Install::InstallManifest manifest;
      // Without a manifest nothing is recorded, but the package still counts as installed.
      if (Install::manifestOfPackage(url, static_cast<std::uint64_t>(std::max(announced, 0)), path,
                                     Install::engineManifestPrefix(newEngine), std::move(unpacked), manifest)) {
        Install::recordInstall(project, Install::clientManifestName(newEngine), manifest, IsDiffPackage_());
      }
    }
  }
  if (!installed) {
    Files::removeFile(path);
    return false;
  }
  LOG_INFO("ClientUpdateManager::afterSavedToStorage succ,  m_clientSaveDir=%s, m_clientSaveFileName=%s, destDir=%s",
           saveDir.c_str(), fileName.c_str(), destDir.c_str());
  return true;
}

// Runs after onFileComplete has installed the package. It records the result and then wakes
// awaitDownloads; the message is posted last in both branches, because the waiting side may go on
// at once and must find the type, the flag and the recorded version already set.
void ClientUpdateStage::onSucceeded() {
  {
    std::string saveDir;
    std::string fileName;
    {
      std::lock_guard lock(m_mutex);
      saveDir = m_clientSaveDir;
      fileName = m_clientSaveFileName;
    }
    LOG_INFO("ClientUpdateMgr::onSucc(), savePath:%s,saveFileName:%s", saveDir.c_str(), fileName.c_str());
  }
  StateRecorder& recorder = m_context.stateRecorder;
  recorder.setClientNeedUpdate(false);
  const Settings::UpdateType type = m_currentUpdateType.load();
  if (type == Settings::UPDATE_TYPE_LAUNCHER) {
    m_currentUpdateType = Settings::UPDATE_TYPE_NONE;
    m_context.analytics.reportDesignEvent("launcher:launcherUpdated");
    // The next launcher reads the version from the journal at its start, which is how
    // checkWhetherNeedUpdate notices an update that did not raise the version.
    Handover::writeTrialJournal(m_settings.projectDir, m_remoteLauncherVersion);
    LOG_INFO("ClientUpdateMgr::onSucc(), runLauncher");
    m_launcherInstalled = true;
    m_downloads.post(StageInbox::Message::DownloadSucceeded);
    return;
  }
  m_context.analytics.reportDesignEvent("launcher:clientUpdated");
  LOG_INFO("ClientUpdateMgr::onSucc(), ClientDownloadedEvent::emit");
  const std::string& project = m_settings.projectDir;
  if (type == Settings::UPDATE_TYPE_ENGINE1) {
    // Read back from the installed files, not taken from the announcement. If 45 was announced but
    // the package carries 44, then 44 is recorded and the next run still sees an older client.
    recorder.setOldClientVersion(
        Settings::readConfigInt(project + Settings::DIR_CLIENT + "clientVersion.json", "clientVersion"));
  } else {
    recorder.setNewClientVersion(
        Settings::readConfigInt(project + Settings::DIR_ENGINE2 + "engine2Version.json", "engine2Version"));
  }
  m_currentUpdateType = Settings::UPDATE_TYPE_NONE;
  m_downloads.post(StageInbox::Message::DownloadSucceeded);
}

// Tries the cheaper ways out before the player hears of a failure: first the same package from
// another place, then, for a difference package, the full package. Only when neither applies is
// the failure reported and handed on with its cause.
void ClientUpdateStage::onFailed(DownloadFailure cause, std::string reason) {
  bool fetchElsewhere = false;
  std::string nextPlace;
  {
    std::lock_guard lock(m_mutex);
    // Reading the flag also clears it, so a later failure with another cause, such as a lost
    // connection, is not taken for a refused package.
    fetchElsewhere = std::exchange(m_fetchElsewhere, false);
    if (fetchElsewhere) nextPlace = m_sources.inOrder().front();
  }
  if (fetchElsewhere) {
    // Another copy of the same package may be the one its signature vouches
    // for: no failure to report yet.
    LOG_WARNING("ClientUpdateMgr::onFail(), package refused, fetching it again from %s", nextPlace.c_str());
    m_downloads.post(StageInbox::Message::FetchElsewhere);
    return;
  }
  if (IsDiffPackage_()) {
    LOG_INFO("ClientUpdateMgr::onFail() for old client diff package, reason=%s", reason.c_str());
    std::string url = FullClientPackageUrl_();
    LOG_INFO("try the full package: %s", url.c_str());
    {
      std::lock_guard lock(m_mutex);
      m_sources = PackageSources(url, m_settings.cdnHost, m_settings.cdnMirrors);
      // Makes the fallback happen once: if the full package fails too, IsDiffPackage_ is false and
      // the failure is reported.
      m_isDiffPackage = false;
    }
    // The failed downloader is destroyed here, inside its own final
    // callback, which its destructor allows.
    m_downloads.release();
    startDownload();
    return;
  }
  const std::string message = " reason=" + reason;
  m_context.analytics.reportErrorEvent("%s", message.c_str());
  // The update type is left as it is, unlike after a success, so restartDownload still accepts a
  // retry.
  m_downloads.reportFailure(m_currentUpdateType.load(), message, cause);
}
