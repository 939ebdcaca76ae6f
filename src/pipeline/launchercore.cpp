#include "pipeline/launchercore.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "analytics/analyticsevents.h"
#include "fs/joinpath.h"
#include "install/gameresversionfiles.h"
#include "install/staterecorder.h"
#include "launch/gamestart.h"
#include "log/launcherfilelogsink.h"
#include "log/log.h"
#include "platform/filenames.h"
#include "platform/system.h"
#include "platform_traits.h"
#include "settings/cmdline.h"
#include "settings/launcherdefine.h"
#include "settings/launchlink.h"
#include "settings/miscutil.h"
#include "update/clientupdatemgr.h"
#include "update/gameresupdatemgr.h"

namespace {

// Position just past the last separator of path, or npos when it has none.
std::size_t afterLastSeparator(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (MiscUtil::isPathSeparator(path[i - 1])) return i;
  }
  return std::string::npos;
}

std::string directoryOf(const std::string& path) {
  std::size_t end = afterLastSeparator(path);
  return end == std::string::npos ? std::string() : path.substr(0, end);
}

void createOneDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directory(LAUNCHER::Platform::pathFromUtf8(dir), ec);
}

}  // namespace

namespace {

// Serves a stage's downloads until they end other than in a failure: a
// failed download stays open until the user's Retry restarts it.
template <typename Stage>
DownloadsOutcome AwaitStage_(Stage& stage) {
  DownloadsOutcome outcome = stage.awaitDownloads();
  while (outcome == DownloadsOutcome::Failed) outcome = stage.awaitDownloads();
  return outcome;
}

}  // namespace

LauncherCore::LauncherCore(std::shared_ptr<LauncherView> view) : m_view(std::move(view)) {}

LauncherCore::~LauncherCore() {
  SetGameResUpdateMgr_(nullptr);
  SetClientUpdateMgr_(nullptr);
}

std::string LauncherCore::projectDirFromExecutablePath(const std::string& exePath, bool& found) {
  const std::string& marker = LauncherDefine::DIR_LAUNCHER;
  // Only a whole path component counts: "gamelauncher/" is not the launcher
  // directory.
  for (std::size_t pos = exePath.rfind(marker); pos != std::string::npos;
       pos = pos == 0 ? std::string::npos : exePath.rfind(marker, pos - 1)) {
    if (pos == 0 || MiscUtil::isPathSeparator(exePath[pos - 1])) {
      found = true;
      return exePath.substr(0, pos);
    }
  }
  found = false;
  std::string exeDir = directoryOf(exePath);
  if (exeDir.size() > 1) exeDir.pop_back();
  std::string parent = directoryOf(exeDir);
  return parent.empty() ? exeDir + LAUNCHER::Platform::PATH_SEPARATOR_TEXT : parent;
}

void LauncherCore::initProjectDir() {
  const std::string exePath = LAUNCHER::Platform::executablePath();
  bool found = false;
  std::string projectDir = projectDirFromExecutablePath(exePath, found);
  // The log is set up only later, by start(), which writes this warning.
  m_projectDirWarning = found ? std::string()
                              : "LauncherCore::initProjectDir, no " + LauncherDefine::DIR_LAUNCHER +
                                    " in executable path " + exePath + ", using " + projectDir;
  MiscUtil::setProjectDir(projectDir);
}

void LauncherCore::initLog() {
  const std::string exeDir = directoryOf(LAUNCHER::Platform::executablePath());
  const int remainLog = MiscUtil::readConfigInt(MiscUtil::launcherVersionFilePath(), "remainLog");
  const std::string fileName =
      remainLog == 1 ? LAUNCHER::LOG::timestampedLogFileName("launcher") : LauncherDefine::LAUNCHER_LOG_NAME;
  const std::string logFilePath = exeDir + fileName;
  LAUNCHER::LOG::initLogging(logFilePath);
  LOG_INFO("log init in LauncherCore::initLog remainLog=%d, logFilePath:%s", remainLog, logFilePath.c_str());
}

void LauncherCore::createDirectories() {
  const std::string& project = MiscUtil::getProjectDir();
  createOneDir(project);
  createOneDir(project + LauncherDefine::DIR_DOWNLOAD);
  createOneDir(project + LauncherDefine::DIR_LAUNCHER);
  createOneDir(project + LauncherDefine::DIR_CLIENT);
  createOneDir(project + LauncherDefine::DIR_ENGINE2);
}

void LauncherCore::start(const std::string& launchCmdLine) {
  // A launch link carries the command line percent-encoded; from here on
  // only the decoded line is used, so the token is recognised and left out
  // of the log as for a plain command line.
  std::string cmdLine = launchCmdLine;
  std::string linkError;
  if (MiscUtil::decodeLaunchLink(launchCmdLine, cmdLine, linkError) == MiscUtil::LaunchLink::Refused) cmdLine.clear();
  MiscUtil::initFromCmdLine(cmdLine);
  if (MiscUtil::getCmdLine().empty()) {
    if (!linkError.empty()) {
      initLog();
      LOG_ERROR("LauncherCore::start, launch link refused: %s", linkError.c_str());
    }
    LOG_INFO("openning home page");
    MiscUtil::openHomePage(*m_view);
    return;
  }
  initLog();
  LOG_INFO("LauncherCore::project directory: %s", MiscUtil::getProjectDir().c_str());
  if (!m_projectDirWarning.empty()) LOG_WARNING("%s", m_projectDirWarning.c_str());
  LOG_INFO("LauncherCore::start(), cmdLine=[%s]", MiscUtil::cmdLineWithoutToken(cmdLine).c_str());
  MiscUtil::initAnalytics();
  createDirectories();
  MiscUtil::killGameProcesses();
  const int engineVersion = readLocalEngineVersion();
  std::shared_ptr<StateRecorder> recorder = StateRecorder::GetInstance();
  SetGameResUpdateMgr_(std::make_unique<GameResUpdateMgr>(m_view.get()));
  GameResUpdateMgr* gameResUpdateMgr = m_gameResUpdateMgr.get();

  if (engineVersion > 0 && gameResUpdateMgr->hasLocalGameRes() && !recorder->isClientNeedUpdate() &&
      !recorder->isGameResNeedUpdate()) {
    LOG_INFO("no update from last check, run game");
    MiscUtil::runGame();
  }
  MiscUtil::killAnotherLauncher();

  LOG_INFO("initializing client checker");
  SetClientUpdateMgr_(std::make_unique<ClientUpdateMgr>(m_view.get()));
  ClientUpdateMgr* clientUpdateMgr = m_clientUpdateMgr.get();
  LOG_INFO("checking client udpate");
  if (!clientUpdateMgr->run()) {
    LOG_INFO("reinit gameRes json");
    gameResUpdateMgr->initGameResJsonRoot();
    if (AwaitStage_(*clientUpdateMgr) == DownloadsOutcome::LauncherInstalled) {
      // The new launcher takes over with the same command line; this run
      // ends here.
      MiscUtil::runLauncher(*m_view);
      return;
    }
  }
  MiscUtil::gaAddDesignEvent("launcher:clientUpdate:finish");
  SetClientUpdateMgr_(nullptr);

  LOG_INFO("initializing game res checker");
  LOG_INFO("checking game resource update");
  if (!gameResUpdateMgr->run()) AwaitStage_(*gameResUpdateMgr);
  MiscUtil::gaAddDesignEvent("launcher:gameResUpdate:finish");
  SetGameResUpdateMgr_(nullptr);

  LOG_INFO("starting game");
  if (!MiscUtil::isGameStarted()) MiscUtil::runGame();
  MiscUtil::end(*m_view);
}

void LauncherCore::SetClientUpdateMgr_(std::unique_ptr<ClientUpdateMgr> manager) {
  {
    std::lock_guard lock(m_managersMutex);
    std::swap(m_clientUpdateMgr, manager);
  }
  // The previous manager (if any) is destroyed here, outside the lock.
}

void LauncherCore::SetGameResUpdateMgr_(std::unique_ptr<GameResUpdateMgr> manager) {
  {
    std::lock_guard lock(m_managersMutex);
    std::swap(m_gameResUpdateMgr, manager);
  }
}

void LauncherCore::retry() {
  std::lock_guard lock(m_managersMutex);
  if (m_clientUpdateMgr) {
    m_clientUpdateMgr->requestRetry();
  } else if (m_gameResUpdateMgr) {
    m_gameResUpdateMgr->requestRetry();
  }
}
