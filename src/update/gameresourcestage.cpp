/*
 * Brings game resources, decorations and the new engine's map up to date: asks the servers what is
 * newer, downloads the packages one after another, checks each signature, puts the files in place
 * and records the versions. run() does the check and starts the first download, after which
 * awaitDownloads() has to be called to work through the inbox. Download callbacks and the
 * installer thread note their results in members guarded by m_mutex and then post a message. The
 * worker in awaitDownloads() answers each message by fetching, installing, going back to a refused
 * package or ending. Packages are installed in the order they were fetched, while the next one
 * downloads.
 */
#include "update/gameresourcestage.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "analytics/reporter.h"
#include "fs/joinpath.h"
#include "fs/pathutil.h"
#include "install/staterecorder.h"
#include "install/unzip.h"
#include "log/log.h"
#include "platform/filenames.h"
#include "settings/cmdline.h"
#include "settings/deployment.h"
#include "settings/launcherdefine.h"
#include "settings/launchsettings.h"
#include "settings/runstate.h"
#include "update/signaturecheck.h"

namespace {

constexpr int DOWNLOAD_THREAD_COUNT = 4;

std::string UserIdText_(const LaunchSettings& settings) {
  return std::to_string(settings.userId);
}

// Logged and reported texts never carry the access token or the
// authorisation's secrets.
std::string Masked_(const LaunchSettings& settings, const std::string& text) {
  return GameResApi::maskSecrets(text, settings.accessToken);
}

}  // namespace

// No installer thread is started here; awaitDownloads() starts it when the first zip is queued.
// The stage passes itself to m_downloads as the receiver of the download callbacks.
GameResourceStage::GameResourceStage(UpdateObserver* observer, const UpdateContext& context)
    : m_context(context),
      m_settings(context.settings),
      m_versionFiles(context.settings, context.runState),
      m_apiPacing(context.webApiRetry),
      m_downloads(*this, observer) {}

GameResourceStage::~GameResourceStage() {
  // Stopped before any member goes: its callbacks use them.
  m_downloads.release();
  {
    // The flag is set under the mutex so that the installer cannot test it, find it false and go
    // to sleep just after the notification, which would leave the join below waiting forever.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopInstaller = true;
  }
  m_installWake.notify_all();
  // An installation under way ends first: a package is never left half
  // recorded by the stage going away.
  if (m_installer.joinable()) m_installer.join();
}

// Takes effect with the next restartDownload(), which copies the tuning under the same lock. A
// download already running keeps the values it was started with.
void GameResourceStage::setDownloadTuning(const SegmentedDownloader::Tuning& tuning) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_downloadTuning = tuning;
}

// Returns a copy, so the caller can read or change it without the lock. The version checks use
// this too: they parse into the copy and move it back once parsing has succeeded.
GameResInfoVector GameResourceStage::gameResInfos() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_gameResInfoVector;
}

// Writes down which files the package put into the installation, from the list the unzip step
// filled. A missing manifest is logged but does not undo the installation, so the caller gets no
// result.
void GameResourceStage::RecordInstall_(const std::string& url, const std::string& resourceType, std::int64_t version,
                                       const std::string& zipPath, std::vector<Install::ManifestFile> unpacked) {
  const std::string name = Install::resourceManifestName(m_settings.newEngine, resourceType, m_settings.gameType);
  Install::InstallManifest manifest;
  if (name.empty()) {
    LOG_WARNING("GameResUpdateMgr: %s installed without a manifest: no safe name for resource type %s", url.c_str(),
                resourceType.c_str());
    return;
  }
  // A negative version is raised to 0 before the cast, since -1 would turn into
  // 18446744073709551615 as an unsigned number.
  if (Install::manifestOfPackage(url, static_cast<std::uint64_t>(std::max<std::int64_t>(version, 0)), zipPath,
                                 Install::engineManifestPrefix(m_settings.newEngine), std::move(unpacked), manifest)) {
    Install::recordInstall(m_settings.projectDir, name, manifest, false);
  }
}

// The map counterpart of RecordInstall_: nothing was unpacked, so the manifest describes the zip
// itself as the installed file.
void GameResourceStage::RecordMapInstall_(const std::string& url, std::int64_t version, const std::string& mapPath) {
  const std::string& gameType = m_settings.gameType;
  const std::string name = Install::resourceManifestName(true, Settings::RES_TYPE_GAME_MAP, gameType);
  // The last character of the constant is cut off because the path built below puts its own slash
  // there.
  const std::string gameTmp = Settings::DIR_GAME_TMP.substr(0, Settings::DIR_GAME_TMP.size() - 1);
  // For a game type "abc" the path is the engine prefix and the directory followed by
  // "/abc/abc.zip", the same file name that DownloadTarget_ gives the map.
  const std::string path = Install::engineManifestPrefix(true) + gameTmp + "/" + gameType + "/" + gameType + ".zip";
  Install::InstallManifest manifest;
  if (name.empty() ||
      !Install::manifestOfWholePackage(url, static_cast<std::uint64_t>(std::max<std::int64_t>(version, 0)), mapPath,
                                       path, manifest)) {
    LOG_WARNING("GameResUpdateMgr: map %s installed without a manifest", mapPath.c_str());
    return;
  }
  Install::recordInstall(m_settings.projectDir, name, manifest, false);
}

// No separator is put between the two parts, so the project directory or the constant has to bring
// it.
std::string GameResourceStage::EngineDir_() const {
  return m_settings.projectDir + (m_settings.newEngine ? Settings::DIR_ENGINE2 : Settings::DIR_CLIENT);
}

// Also publishes the local version to the run state, but only a positive one: without an installed
// version the run state keeps what it had. The full check below sets it even when it is 0.
bool GameResourceStage::hasLocalGameRes() {
  const int gameVersion = getLocalGameResVersion(m_settings.gameType);
  if (gameVersion > 0) m_context.runState.setGameVersion(std::to_string(gameVersion));
  return m_versionFiles.hasLocalGameRes();
}

// ---------------------------------------------------------------- the check

bool GameResourceStage::checkWhetherNeedUpdateGameRes() {
  // The return value says whether the check came to an answer, not whether there is an update;
  // that is left in m_needUpdate. Missing arguments count as an answer, "no update", because
  // repeating the request could not help.
  const std::string& gameType = m_settings.gameType;
  // The game type names a directory and a file of the installation.
  if (!Files::isSafePathComponent(gameType)) {
    m_needUpdate = false;
    LOG_ERROR("no game type argument, no need to check game resource version");
    return true;
  }
  if (m_settings.userId == 0) {
    m_needUpdate = false;
    LOG_ERROR("no user id argument, no need to check game resource version");
    return true;
  }
  const bool newEngine = m_settings.newEngine;
  const std::string engineType = newEngine ? "v2" : "v1";
  const int engineVersion = readLocalEngineVersion(m_settings);
  const int commonVersion =
      getLocalGameResVersion(newEngine ? Settings::RES_TYPE_ENGINE_COMMON_V2 : Settings::RES_TYPE_ENGINE_COMMON_V1);
  const int gameVersion = getLocalGameResVersion(gameType);
  m_context.runState.setGameVersion(std::to_string(gameVersion));
  LOG_INFO(
      "fetchGameResUpdateInfo, localCommonResVersion=%d, localGameResVersion=%d, engineType=%s, engineVersion=%d, "
      "gameType=%s, userId=%llu",
      commonVersion, gameVersion, engineType.c_str(), engineVersion, gameType.c_str(),
      static_cast<unsigned long long>(m_settings.userId));

  // The versions were read once above and are sent unchanged on each attempt. If this check fails
  // to the end, the map and decoration checks are not made at all.
  if (!m_apiPacing.retryUntilSuccess(6, [&] {
        return checkGameResVersion(commonVersion, gameVersion, engineType, engineVersion, gameType, m_settings.userId);
      })) {
    m_context.analytics.reportErrorEvent("launcher:updateGameRes:checkWhetherNee: %s",
                                         Settings::cmdLineWithoutToken(m_settings.cmdLine).c_str());
    return false;
  }
  // A failed map check is logged and the check goes on, so trouble with the map server does not
  // hold back the other resources. The two other checks do end the whole check when they fail.
  if (!m_apiPacing.retryUntilSuccess(3, [this] { return checkWhetherNeedUpdateGameMap(); })) {
    LOG_WARNING("failed to check game map update");
  }
  if (!m_apiPacing.retryUntilSuccess(6, [this] { return checkWhetherNeedUpdateDecorationRes(); })) {
    m_context.analytics.reportErrorEvent("launcher:updateGameRes:checkWhetherNeedUpdateDecorationRes: %s",
                                         Settings::cmdLineWithoutToken(m_settings.cmdLine).c_str());
    return false;
  }
  return true;
}

// Asks the API host which packages are newer than the given versions and stores the answer in the
// resource list. False stands for a transport error, a status other than 200 or an unreadable
// answer, and makes the caller's retry try again.
bool GameResourceStage::checkGameResVersion(int commonResVersion, int gameResVersion, const std::string& engineType,
                                            int engineVersion, const std::string& gameType, std::uint64_t userId) {
  const std::string url = m_settings.webHost + Settings::API_PATH_CHECK_UPDATE;
  LOG_INFO("checkGameResVersion, checkGameResVesionUrl=[%s]", url.c_str());
  const auto response = GameResApi::get(url,
                                        {{"commonResVersion", std::to_string(commonResVersion)},
                                         {"engineType", engineType},
                                         {"engineVersion", std::to_string(engineVersion)},
                                         {"gameResVersion", std::to_string(gameResVersion)},
                                         {"gameType", gameType}},
                                        {{"userId", std::to_string(userId)}}, &m_apiPacing);
  if (response.errorCode != 0) {
    LOG_ERROR("LauncherCore::checkGameResVersion fail, response error code[%d]", response.errorCode);
    return false;
  }
  if (response.statusCode != 200) {
    LOG_ERROR("checkGameResVersion fail, http status code[%d]", static_cast<int>(response.statusCode));
    return false;
  }
  LOG_INFO("checkGameResVersion, response=%s", Masked_(m_settings, response.body).c_str());
  const auto root = GameResApi::parseJson(response.body);
  // Parsed into a copy, so that a failed attempt leaves nothing behind for
  // the next one.
  GameResInfoVector infos = gameResInfos();
  if (!GameResApi::parseCheckGameResReturn(root.get(), infos)) return false;
  bool anyUpdate = false;
  for (const GameResInfo& info : infos) anyUpdate = anyUpdate || info.needUpdate;
  {
    // The lock covers just the exchange of the list; the request and the parsing run without it,
    // so other threads are not held up by the network.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gameResInfoVector = std::move(infos);
  }
  // The flag is raised here and not lowered, so a check that finds nothing cannot cancel an update
  // another check has found.
  if (anyUpdate) m_needUpdate = true;
  return true;
}

// Works like checkGameResVersion() but starts from the list as that check left it and hands it to
// the parser together with the decoration answer. It runs inside the caller's retry, so a bad HTTP
// status is reported to analytics by each attempt that meets one.
bool GameResourceStage::checkWhetherNeedUpdateDecorationRes() {
  const std::string url = m_settings.webHost + Settings::API_PATH_DECORATION_CHECK;
  LOG_INFO("checkDecorationResVersion, url=[%s]", url.c_str());
  const auto response = GameResApi::get(
      url,
      {{"resVersion", std::to_string(getLocalGameResVersion(Settings::RES_TYPE_DECORATION))},
       {"engineVersion", std::to_string(readLocalEngineVersion(m_settings))}},
      {{"userId", UserIdText_(m_settings)}, {"language", m_settings.lang}, {"Access-Token", m_settings.accessToken}},
      &m_apiPacing);
  if (response.errorCode != 0) {
    LOG_ERROR("LauncherCore::checkDecorationResVersion fail: error code [%d], body: '%s'", response.errorCode,
              Masked_(m_settings, response.body).c_str());
    return false;
  }
  if (response.statusCode != 200) {
    m_context.analytics.reportErrorEvent("getDecorationResInfo:http_status %d, %s",
                                         static_cast<int>(response.statusCode),
                                         Masked_(m_settings, response.body).c_str());
    return false;
  }
  LOG_INFO("checkDecorationResVersion, response=%s", Masked_(m_settings, response.body).c_str());
  const auto root = GameResApi::parseJson(response.body);
  GameResInfoVector infos = gameResInfos();
  bool needUpdate = false;
  if (!GameResApi::parseDecorationReturn(root.get(), infos, needUpdate)) return false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gameResInfoVector = std::move(infos);
  }
  if (needUpdate) m_needUpdate = true;
  return true;
}

// Compares the installed map version with the one the server names and adds a download task if the
// server's is higher.
bool GameResourceStage::checkWhetherNeedUpdateGameMap() {
  LOG_INFO("check game map update...");
  // This counts as success, so the old engine makes no map request and the retry around this check
  // ends at once.
  if (!m_settings.newEngine) return true;
  const std::string& gameType = m_settings.gameType;
  const std::uint64_t local = m_versionFiles.getLocalGameMapVersion(gameType);
  LOG_INFO("local map version: %lld", static_cast<long long>(local));
  std::int64_t remote = 0;
  std::string url;
  if (!requestRemoteGameMapVersion(local, remote, url)) {
    LOG_INFO("request remote map version failed");
    return false;
  }
  LOG_INFO("remote map version: %lld, %s", static_cast<long long>(remote), url.c_str());
  // Equal versions need nothing: with 12 installed, a remote 12 is passed over and a remote 13
  // becomes a task.
  if (static_cast<std::uint64_t>(remote) > local) {
    GameResInfo info;
    info.needUpdate = true;
    info.resourceType = Settings::RES_TYPE_GAME_MAP;
    info.resVersion = remote;
    ZipFileInfo zip;
    zip.url = url;
    // The updates are keyed by their URL, and Install_() later finds the entry by that same URL to
    // mark it done.
    info.updates[url] = zip;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Each step that returns false comes before this push, so a repeated attempt after a failure
      // does not add the map twice.
      m_gameResInfoVector.push_back(std::move(info));
    }
    m_needUpdate = true;
    LOG_INFO("update task recorded");
  }
  return true;
}

// Fetches the authorisation for the configured game type and target. The output arguments are
// written after the answer has been parsed in full, so a failure leaves the caller's values as
// they were.
bool GameResourceStage::requestGameAuth(std::string& token, std::string& dispUrl, std::int64_t& region,
                                        std::int64_t& timestamp, std::string& signature) {
  const std::string url = m_settings.webHost + "/game/api/v2/game/auth";
  const auto response = GameResApi::get(
      url,
      {{"typeId", m_settings.gameType},
       {"targetId", m_settings.targetId},
       {"gameVersion", std::to_string(readLocalEngineVersion(m_settings))}},
      {{"userId", UserIdText_(m_settings)}, {"language", m_settings.lang}, {"Access-Token", m_settings.accessToken}},
      &m_apiPacing);
  if (response.errorCode != 0) {
    LOG_ERROR("requestGameAuth: GET %s, cpr error code: %d", url.c_str(), response.errorCode);
    return false;
  }
  // Accepts the whole 2xx range, unlike the resource and decoration checks, which insist on
  // exactly 200.
  if (response.statusCode < 200 || response.statusCode > 299) {
    LOG_ERROR("requestGameAuth: GET %s, http status code: %d, %s", url.c_str(), static_cast<int>(response.statusCode),
              Masked_(m_settings, response.body).c_str());
    return false;
  }
  LOG_INFO("requestGameAuth response: %s", Masked_(m_settings, response.body).c_str());
  const auto root = GameResApi::parseJson(response.body);
  if (!root) return false;
  GameResApi::GameAuth auth;
  if (!GameResApi::parseGameAuthReturn(root.get(), auth)) return false;
  token = std::move(auth.token);
  dispUrl = std::move(auth.dispUrl);
  region = auth.region;
  timestamp = auth.timestamp;
  signature = std::move(auth.signature);
  return true;
}

// Needs two requests: the authorisation names the server to ask, and that server is then asked for
// the map's version and URL. A fresh authorisation is fetched on each attempt.
bool GameResourceStage::requestRemoteGameMapVersion(std::uint64_t localVersion, std::int64_t& remoteVersion,
                                                    std::string& downloadUrl) {
  std::string token, dispUrl, signature;
  std::int64_t region = 0, timestamp = 0;
  if (!requestGameAuth(token, dispUrl, region, timestamp, signature)) return false;
  // This test has to come before the request below, because that request carries the access token
  // in its headers to whatever address the answer named.
  if (!GameResApi::isDispUrlAllowed(m_settings.webHost, dispUrl)) {
    LOG_ERROR(
        "requestRemoteGameMapVersion: dispUrl %s refused, the access token is only sent over HTTPS, or "
        "over HTTP when the API host is",
        Masked_(m_settings, dispUrl).c_str());
    // Operators must see it: such players never get map updates.
    if (!m_dispUrlRefusalReported.exchange(true)) {
      // The exchange lets one report out for this stage, although the caller repeats the map check
      // after a refusal.
      m_context.analytics.reportErrorEvent("launcher:updateGameRes:dispUrl refused: %s",
                                           Masked_(m_settings, dispUrl).c_str());
    }
    return false;
  }
  const std::string url = dispUrl + "/v1/game-res";
  const auto response =
      GameResApi::get(url,
                      {{"gameType", m_settings.gameType},
                       {"resVersion", std::to_string(localVersion)},
                       {"engineVersion", std::to_string(readLocalEngineVersion(m_settings))}},
                      {{"userId", UserIdText_(m_settings)}, {"Access-Token", m_settings.accessToken}}, &m_apiPacing);
  if (response.errorCode != 0) {
    LOG_ERROR("requestRemoteGameMapVersion: GET %s, cpr error code: %d", url.c_str(), response.errorCode);
    return false;
  }
  if (response.statusCode < 200 || response.statusCode > 299) {
    LOG_ERROR("requestRemoteGameMapVersion: GET %s, http status code: %d, %s", url.c_str(),
              static_cast<int>(response.statusCode), Masked_(m_settings, response.body).c_str());
    return false;
  }
  LOG_INFO("requestRemoteGameMapVersion response: %s", Masked_(m_settings, response.body).c_str());
  const auto root = GameResApi::parseJson(response.body);
  if (!root) return false;
  return GameResApi::parseGameMapReturn(root.get(), remoteVersion, downloadUrl);
}

// ------------------------------------------------------- the download chain

bool GameResourceStage::run() {
  // True means no download was started and there is nothing to await; false means the chain is
  // under way and awaitDownloads() must follow. The recorded flag tells the rest: it stays set
  // after a failed check, so the unanswered question is not taken for "up to date".
  StateRecorder& state = m_context.stateRecorder;
  if (!checkWhetherNeedUpdateGameRes()) {
    state.setGameResNeedUpdate(true);
    return true;
  }
  if (!m_needUpdate) {
    state.setGameResNeedUpdate(false);
    return true;
  }
  // With the game already running no download is started; the update stays recorded as needed.
  if (m_context.runState.isGameStarted()) {
    state.setGameResNeedUpdate(true);
    return true;
  }
  // Until the last zip is in, the installation is a mix of old and new
  // files: a run that ends before then must not let the next one start the
  // game early.
  state.setGameResNeedUpdate(true);
  // Must be set before the call below, since restartDownload() returns at once while the check is
  // not finished.
  m_checkFinished = true;
  restartDownload();
  return false;
}

// The caller must hold m_mutex and pass an index inside the resource list, which is read here
// without a lock or a range check.
GameResourceStage::Target GameResourceStage::DownloadTarget_(std::size_t index, const std::string& url) const {
  const GameResInfo& info = m_gameResInfoVector[index];
  const std::string& gameType = m_settings.gameType;
  const std::string downloadDir = m_settings.projectDir + Settings::DIR_DOWNLOAD;
  if (info.resourceType == Settings::RES_TYPE_GAME_MAP) {
    // The map is saved under the fixed name of its game type, whatever the URL says. For the new
    // engine it goes straight to the map directory, so no copying is needed after the download.
    return {url, m_settings.newEngine ? m_versionFiles.gameMapDir(gameType) : downloadDir, gameType + ".zip"};
  }
  // A URL ending in "pkg/a.zip?x" gives "a.zip?x" after its last slash, and the portable form of
  // that is "a.zip_x". A URL without a slash is used whole.
  const auto slash = url.find_last_of('/');
  // The name comes from the server: it must stay one plain file name inside
  // the download directory, and one that every system can create (a query
  // string's "?" becomes "_").
  std::string name = Files::portableFileName(slash == std::string::npos ? url : url.substr(slash + 1));
  if (!Files::isSafePathComponent(name)) {
    LOG_WARNING("GameResUpdateMgr: url %s gives no usable file name, saving as gameres_%zu.zip", url.c_str(), index);
    name = "gameres_" + std::to_string(index) + ".zip";
  }
  return {url, downloadDir, name};
}

// Starts the first package in list order that is neither installed nor waiting for installation.
// run() begins the chain with it, and awaitDownloads() calls it again after a success, a retry or
// a refusal that has another place to try.
void GameResourceStage::restartDownload() {
  LOG_INFO("GameResUpdateMgr::restartDownload begin");
  if (!m_checkFinished) {
    LOG_WARNING("GameResUpdateMgr::restartDownload, resource check not finished, return directly");
    return;
  }
  // The slot is claimed before a package is picked, so two downloads cannot run side by side. If
  // nothing is left to fetch, it is handed back below.
  if (!m_downloads.claimSlot()) {
    LOG_WARNING("GameResUpdateMgr::restartDownload, m_downloader inited, return directly");
    return;
  }
  Target target;
  SegmentedDownloader::Tuning tuning;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool found = false;
    for (std::size_t i = 0; i < m_gameResInfoVector.size() && !found; ++i) {
      const GameResInfo& info = m_gameResInfoVector[i];
      if (!info.needUpdate) continue;
      for (const auto& update : info.updates) {
        const std::string& url = update.first;
        // This flag is set once the package is installed, not when its bytes have arrived; the
        // test below covers the time in between.
        if (update.second.downloaded) continue;
        // Fetched already, waiting for or under installation.
        const auto same = [&](const Fetched& fetched) {
          return fetched.index == static_cast<int>(i) && fetched.url == url;
        };
        // Without this test a zip still being unpacked would be picked and fetched a second time,
        // because its entry is not marked yet.
        if ((m_fetched && same(*m_fetched)) || std::any_of(m_installQueue.begin(), m_installQueue.end(), same)) {
          continue;
        }
        target = DownloadTarget_(i, url);
        // Kept for onFileComplete(), which is told just the path and takes the package's index,
        // URL and sources from these members.
        m_curResIndex = static_cast<int>(i);
        m_curUrl = url;
        tuning = m_downloadTuning;
        // The shared sessions are a default: a tuning that brings its own keeps them.
        if (!tuning.sessions) tuning.sessions = m_context.sessions;
        found = true;
        break;
      }
    }
    if (!found) {
      // Nothing to fetch does not mean finished. With a zip still queued, the PackageInstalled
      // message ends the chain later; otherwise it ends here.
      m_downloads.returnSlot();
      // A zip still to be installed ends the chain once it is in.
      if (!m_installQueue.empty() || m_fetched) return;
      m_allDownloaded = true;
      LOG_INFO("GameResUpdateMgr::restartDownload, all game resource downloaded");
      return;
    }
    // Resource URLs that name the CDN base or a mirror may come from any of
    // them; a package refused for its bytes starts at its next place.
    if (m_curSources.url() != target.url)
      m_curSources = PackageSources(target.url, m_settings.cdnHost, m_settings.cdnMirrors);
    // The sources are rebuilt only for a different URL, so a package fetched again after a refusal
    // keeps the place it had moved on to. Of places A, B and C in order, A becomes the download's
    // URL and B and C its mirrors.
    const std::vector<std::string> places = m_curSources.inOrder();
    target.url = places.front();
    tuning.mirrorUrls.assign(places.begin() + 1, places.end());
    // The new download has posted no outcome yet; DropNextDownload_() relies on this flag to know
    // whether one is waiting in the inbox.
    m_outcomePosted = false;
  }
  std::string error;
  // Called after the lock has been given up, since the download callbacks take the same mutex.
  if (!m_downloads.start(target, DOWNLOAD_THREAD_COUNT, tuning, error)) {
    // No thread could be started: reported like a failed download (to
    // analytics too), so that the window offers Retry.
    LOG_ERROR("GameResUpdateMgr::restartDownload, cannot start the download of %s: %s", target.url.c_str(),
              error.c_str());
    const std::string reason = "failed to download " + target.saveFileName;
    m_context.analytics.reportErrorEvent("launcher:updateGameRes:GameResUpdateMgr::onFail, %s", reason.c_str());
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The failure posted below is an outcome like that of a real download. If a refusal is
      // handled before it, the flag gets it counted as stale.
      m_outcomePosted = true;
    }
    m_downloads.reportFailure(Settings::UPDATE_TYPE_GAME_RES, "reason=" + reason, DownloadFailure::Other);
  }
}

// Runs on the worker and handles one message at a time until the chain has ended or a download has
// failed. After Failed the members keep their state, so a later call can take up a RetryRequested
// message and go on from there.
DownloadsOutcome GameResourceStage::awaitDownloads() {
  while (!m_allDownloaded) {
    const StageInbox::Message message = m_downloads.next();
    const bool outcome =
        message == StageInbox::Message::DownloadSucceeded || message == StageInbox::Message::DownloadFailed;
    // Example: package 2 has posted its success when the refusal of package 1 is handled.
    // Refused_() drops package 2 and raises the count to 1; its success then arrives, is skipped
    // here and brings the count back to 0. Without this a dropped download's failure would end the
    // awaiting.
    if (outcome && m_staleOutcomes > 0) {
      --m_staleOutcomes;
      continue;
    }
    // The outcome has now left the inbox, so dropping a download from here on must not count it as
    // stale.
    if (outcome) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_outcomePosted = false;
    }
    switch (message) {
      case StageInbox::Message::DownloadSucceeded: {
        bool queued = false;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          // onFileComplete() filled this before the success was posted. It moves to the queue
          // before restartDownload() runs, which finds it there and goes on to the next package.
          if (m_fetched) {
            m_installQueue.push_back(std::move(*m_fetched));
            m_fetched.reset();
            queued = true;
          }
        }
        LOG_INFO("GameResUpdateMgr::tick, restartDownload()");
        // The next zip comes down the line while this one is installed.
        restartDownload();
        if (!queued) break;
        // The thread is started for the first queued zip and then kept, so later zips just wake
        // it.
        if (!m_installer.joinable()) {
          try {
            m_installer = std::thread([this] { InstallerLoop_(); });
          } catch (const std::system_error& error) {
            LOG_WARNING("GameResUpdateMgr: no installer thread (%s), installing on this one", error.what());
          }
        }
        if (m_installer.joinable()) {
          m_installWake.notify_all();
        } else {
          // Without a thread the zip is installed right here while the next download runs. Its
          // result still goes through the inbox and is handled by the same cases below.
          InstallFront_();
        }
        break;
      }
      case StageInbox::Message::DownloadFailed: return DownloadsOutcome::Failed;
      case StageInbox::Message::RetryRequested:
        // The player's Retry starts at the package's own URL again.
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_curSources.restart();
        }
        restartDownload();
        break;
      case StageInbox::Message::FetchElsewhere: restartDownload(); break;
      case StageInbox::Message::PackageInstalled: {
        // The usual end of the chain: after the last success restartDownload() found nothing to
        // fetch but a filled queue and returned, so the finish is noticed here once that zip is
        // in.
        bool all = false;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          all = !m_fetched && m_installQueue.empty() && AllInstalled_();
        }
        // A download still running keeps the loop going, so the chain does not end underneath it.
        if (all && !m_downloads.isDownloading()) {
          m_allDownloaded = true;
          LOG_INFO("GameResUpdateMgr::restartDownload, all game resource downloaded");
        }
        break;
      }
      case StageInbox::Message::PackageRefused: Refused_(); break;
    }
  }
  // The exchange keeps a repeated call after the finish from recording and logging it again.
  if (!m_finishReported.exchange(true)) {
    m_context.stateRecorder.setGameResNeedUpdate(false);
    LOG_INFO("GameResUpdateMgr:: download ok");
  }
  return DownloadsOutcome::Installed;
}

// Installs queued zips one by one until the destructor stops it. The stop flag is looked at
// between packages, so a package already begun is finished.
void GameResourceStage::InstallerLoop_() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // After a refusal the halt keeps the thread asleep. Refused_() lifts it without a
      // notification, as it also empties the queue; the next queued zip brings the wake.
      m_installWake.wait(lock, [this] { return m_stopInstaller || (!m_installHalted && !m_installQueue.empty()); });
      if (m_stopInstaller) return;
    }
    InstallFront_();
  }
}

// Installs the oldest queued zip and posts the result. Runs on the installer thread, or on the
// worker if no thread could be started. The mutex is free during the installation, so the worker
// can queue more zips meanwhile.
void GameResourceStage::InstallFront_() {
  Fetched fetched;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested again here because the worker's direct call does not pass through the wait in
    // InstallerLoop_().
    if (m_installHalted || m_installQueue.empty()) return;
    // Stays queued while it is installed, so that it is not fetched again.
    fetched = m_installQueue.front();
  }
  const Installation result = Install_(fetched);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_installQueue.empty()) m_installQueue.pop_front();
    if (result != Installation::Installed) {
      // Nothing behind a refused zip is installed before it, also nothing
      // the worker queues until it has taken the refusal.
      m_installQueue.clear();
      m_installHalted = true;
      // Install_() may have moved the sources on to the next place; they travel with the refused
      // package so that the next fetch starts there.
      m_refused = std::move(fetched);
      m_refusal = result;
    }
  }
  // Posted after the refusal is stored, so the worker finds m_refused filled when it handles the
  // message.
  m_downloads.post(result == Installation::Installed ? StageInbox::Message::PackageInstalled
                                                     : StageInbox::Message::PackageRefused);
}

void GameResourceStage::Refused_() {
  // The chain goes on with this zip: what was fetched behind it waits.
  DropNextDownload_();
  std::optional<Fetched> refused;
  Installation refusal = Installation::Refused;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Taken out and emptied in one step, so the same refusal is not handled twice.
    refused = std::exchange(m_refused, std::nullopt);
    refusal = m_refusal;
    // The worker may have queued another zip since InstallFront_() emptied the queue. Such zips
    // are not marked as done, so restartDownload() fetches them again after the refused one.
    m_installQueue.clear();
    m_installHalted = false;
    if (refused) {
      // Makes the refused package the current one again. restartDownload() then sees the same URL
      // and keeps these sources with their advanced place instead of starting over.
      m_curResIndex = refused->index;
      m_curUrl = refused->url;
      m_curSources = refused->sources;
    }
  }
  if (!refused) return;
  if (refusal == Installation::FetchElsewhere) {
    // Another copy of the same package may be the one its signature vouches
    // for: no failure to report yet.
    LOG_WARNING("GameResUpdateMgr::onFail, package refused, fetching it again from %s",
                refused->sources.inOrder().front().c_str());
    // Posted, so that an outcome of the dropped download is skipped first.
    m_downloads.post(StageInbox::Message::FetchElsewhere);
    return;
  }
  const std::string reason = "afterSavedToStorage " + refused->path;
  m_context.analytics.reportErrorEvent("launcher:updateGameRes:GameResUpdateMgr::onFail, %s", reason.c_str());
  // Posts the failure, which ends the awaiting in its turn.
  m_downloads.reportFailure(Settings::UPDATE_TYPE_GAME_RES, "reason=" + reason, DownloadFailure::PackageBroken);
}

// The release must come first: a callback running later could fill m_fetched or post an outcome
// after both have been settled here.
void GameResourceStage::DropNextDownload_() {
  // No callback of it runs after this.
  m_downloads.release();
  std::lock_guard<std::mutex> lock(m_mutex);
  // A set flag means the dropped download's outcome is still in the inbox. It cannot be taken
  // back, so it is counted and awaitDownloads() skips it.
  if (std::exchange(m_outcomePosted, false)) ++m_staleOutcomes;
  m_fetched.reset();
}

// The caller must hold m_mutex. Entries that need no update are passed over, so a list without
// needed updates counts as installed.
bool GameResourceStage::AllInstalled_() const {
  for (const GameResInfo& info : m_gameResInfoVector) {
    if (!info.needUpdate) continue;
    for (const auto& [url, zip] : info.updates) {
      if (!zip.downloaded) return false;
    }
  }
  return true;
}

void GameResourceStage::requestRetry() {
  m_downloads.requestRetry();
}

void GameResourceStage::onProgress(int percent, std::string text) {
  m_downloads.reportProgress(Settings::UPDATE_TYPE_GAME_RES, percent, std::move(text));
}

// The flag is set before the failure is posted. The other way round, the worker could take the
// message first and the flag would stay set for an outcome that is gone.
void GameResourceStage::onFailed(DownloadFailure cause, std::string reason) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outcomePosted = true;
  }
  m_context.analytics.reportErrorEvent("launcher:updateGameRes:GameResUpdateMgr::onFail, %s", reason.c_str());
  m_downloads.reportFailure(Settings::UPDATE_TYPE_GAME_RES, "reason=" + reason, cause);
}

// Sets the flag before posting, for the same reason as onFailed(). The file itself was handed over
// by onFileComplete().
void GameResourceStage::onSucceeded() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outcomePosted = true;
  }
  m_downloads.post(StageInbox::Message::DownloadSucceeded);
}

// Just notes the file; nothing is checked or unpacked until Install_(). The current index, URL and
// sources still belong to this download, because restartDownload() changes them for the next one
// after this one's outcome.
bool GameResourceStage::onFileComplete(std::string path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fetched = Fetched{m_curResIndex, m_curUrl, m_curSources, std::move(path)};
  return true;
}

// Works in a fixed order: signature, unpacking, manifest, marking the entry, version. A refusal
// returns before the last three, so the recorded version stays the old one. The argument is
// changed if its sources move on to another place.
GameResourceStage::Installation GameResourceStage::Install_(Fetched& fetched) {
  const int index = fetched.index;
  const std::string& url = fetched.url;
  const std::string& path = fetched.path;
  std::string resourceType;
  std::int64_t version = 0;
  {
    // Type and version are copied out so that the long work below needs no lock. An index outside
    // the list leaves the type empty, and then no version is written at the end.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= 0 && static_cast<std::size_t>(index) < m_gameResInfoVector.size()) {
      resourceType = m_gameResInfoVector[static_cast<std::size_t>(index)].resourceType;
      version = m_gameResInfoVector[static_cast<std::size_t>(index)].resVersion;
    }
  }
  // Checked before anything is unpacked (or, for the map, before the game
  // reads it); a refused package counts as a failed download. Neither the
  // announced version nor one below the installed version passes.
  std::optional<std::uint64_t> installed;
  if (resourceType == Settings::RES_TYPE_GAME_MAP) {
    installed = m_versionFiles.getLocalGameMapVersion(m_settings.gameType);
  } else if (const int recorded = m_versionFiles.getInstalledResVersion(resourceType); recorded >= 0) {
    // A negative number means no version is recorded; "installed" then stays empty instead of
    // becoming a huge unsigned value that no package could reach.
    installed = static_cast<std::uint64_t>(recorded);
  }
  const SignatureCheck::Outcome signature = m_context.signatures.checkPackage(
      fetched.sources.inOrder(), path, static_cast<std::uint64_t>(version), installed);
  if (signature != SignatureCheck::Outcome::Accepted) {
    // Removed so that a later fetch of the package does not meet the refused bytes under the same
    // name.
    Files::removeFile(path);
    // The next place is tried just when the content differs from what was signed; other refusals
    // end here. Once advance() has no further place, this too is a plain refusal.
    if (signature == SignatureCheck::Outcome::OtherContent && fetched.sources.advance()) {
      return Installation::FetchElsewhere;
    }
    return Installation::Refused;
  }
  if (resourceType != Settings::RES_TYPE_GAME_MAP) {
    const std::string engineDir = EngineDir_();
    // Beside a running download the unpacking is part of the download's
    // phase; the last one is shown on its own.
    UnzipObserver* const unzipObserver = m_downloads.isDownloading() ? nullptr : m_downloads.observer();
    // Filled by the unzip call and handed to RecordInstall_(), so the manifest lists what was
    // written by this package.
    std::vector<Install::ManifestFile> unpacked;
    if (resourceType == Settings::RES_TYPE_DECORATION) {
      if (!Install::unzipFile(path, engineDir, 1, unzipObserver, m_context.analytics.errorEventSink(), {}, &unpacked)) {
        m_context.analytics.reportErrorEvent("launcher:unzipGameRes:decoration");
        return Installation::Refused;
      }
      LOG_INFO("afterSaveToStorage: decoration res unzip succ");
    } else {
      LOG_INFO("download gameRes[%d] %s done, begin to extractFile, filePath=%s, destDir=%s", index, url.c_str(),
               path.c_str(), engineDir.c_str());
      Files::ensureDir(engineDir);
      if (!Install::unzipFile(path, engineDir, 0, unzipObserver, m_context.analytics.errorEventSink(), {}, &unpacked)) {
        const std::string details = "filePath=" + path + ", destDir=" + engineDir;
        m_context.analytics.reportErrorEvent("launcher:unzipGameRes:%s", details.c_str());
        Files::removeFile(path);
        return Installation::Refused;
      }
    }
    // Reached only after the unpacking has succeeded, so a package that broke off midway gets no
    // manifest.
    RecordInstall_(url, resourceType, version, path, std::move(unpacked));
  } else if (m_settings.newEngine) {
    // The new engine reads its map as the zip it is, in the map directory:
    // the package is the installed file. The old engine's stays a download.
    RecordMapInstall_(url, version, path);
  }

  m_context.analytics.reportDesignEvent("launcher:gameResUpdated");
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The range is tested and the entry looked up again, since the lock was free during the
    // installation and earlier references into the list might no longer hold.
    if (index >= 0 && static_cast<std::size_t>(index) < m_gameResInfoVector.size()) {
      GameResInfo& info = m_gameResInfoVector[static_cast<std::size_t>(index)];
      auto zip = info.updates.find(url);
      // Marked while the zip is still in the queue; InstallFront_() takes it out afterwards. There
      // is thus no moment at which restartDownload() sees it neither marked nor queued and fetches
      // it again.
      if (zip != info.updates.end()) zip->second.downloaded = true;
    }
  }
  LOG_INFO("download gameRes[%d] %s succ", index, url.c_str());
  // The version is written after the files are in place, because the next check sends it to the
  // server. A run that ends before this point still reports the old version.
  if (resourceType == Settings::RES_TYPE_GAME_MAP) {
    m_versionFiles.writeLocalGameMapVersion(m_settings.gameType, static_cast<std::uint64_t>(version));
  } else if (!resourceType.empty()) {
    m_versionFiles.writeLocalGameResVersion(resourceType, version);
  }
  return Installation::Installed;
}
