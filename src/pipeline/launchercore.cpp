#include "pipeline/launchercore.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "analytics/analyticsevents.h"
#include "fs/joinpath.h"
#include "install/gameresversionfiles.h"
#include "install/staterecorder.h"
#include "log/launcherfilelogsink.h"
#include "log/log.h"
#include "platform/filenames.h"
#include "platform/system.h"
#include "platform_traits.h"
#include "settings/cmdline.h"
#include "settings/launcherdefine.h"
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

// Serves a stage's downloads until they end other than in a failure: a
// failed download stays open until the user's Retry restarts it.
template <typename Stage>
DownloadsOutcome AwaitStage_(Stage& stage) {
  DownloadsOutcome outcome = stage.awaitDownloads();
  while (outcome == DownloadsOutcome::Failed) outcome = stage.awaitDownloads();
  return outcome;
}

}  // namespace

LauncherCore::LauncherCore(RunContext& context, std::shared_ptr<LauncherView> view)
    : m_context(context),
      m_view(std::move(view)),
      m_launchControl(context.settings, context.runState, context.processControl, context.clock, *m_view) {}

LauncherCore::~LauncherCore() {
  SetGameResUpdateMgr_(nullptr);
  SetClientUpdateMgr_(nullptr);
}

void LauncherCore::initLog() {
  const std::string exeDir = directoryOf(LAUNCHER::Platform::executablePath());
  const int remainLog =
      MiscUtil::readConfigInt(MiscUtil::launcherVersionFilePath(m_context.settings.projectDir), "remainLog");
  const std::string fileName =
      remainLog == 1 ? LAUNCHER::LOG::timestampedLogFileName("launcher") : LauncherDefine::LAUNCHER_LOG_NAME;
  const std::string logFilePath = exeDir + fileName;
  LAUNCHER::LOG::initLogging(logFilePath);
  LOG_INFO("log init in LauncherCore::initLog remainLog=%d, logFilePath:%s", remainLog, logFilePath.c_str());
}

void LauncherCore::createDirectories() {
  const std::string& project = m_context.settings.projectDir;
  createOneDir(project);
  createOneDir(project + LauncherDefine::DIR_DOWNLOAD);
  createOneDir(project + LauncherDefine::DIR_LAUNCHER);
  createOneDir(project + LauncherDefine::DIR_CLIENT);
  createOneDir(project + LauncherDefine::DIR_ENGINE2);
}

void LauncherCore::start() {
  const LaunchSettings& settings = m_context.settings;
  applyLanguageToThisThread(settings);
  if (settings.cmdLine.empty()) {
    if (!m_context.launchLinkError.empty()) {
      initLog();
      LOG_ERROR("LauncherCore::start, launch link refused: %s", m_context.launchLinkError.c_str());
    }
    LOG_INFO("openning home page");
    m_launchControl.openHomePage();
    return;
  }
  initLog();
  LOG_INFO("LauncherCore::project directory: %s", settings.projectDir.c_str());
  if (!m_context.projectDirWarning.empty()) LOG_WARNING("%s", m_context.projectDirWarning.c_str());
  LOG_INFO("LauncherCore::start(), cmdLine=[%s]", MiscUtil::cmdLineWithoutToken(settings.cmdLine).c_str());
  MiscUtil::initAnalytics(settings);
  createDirectories();
  m_launchControl.killGameProcesses();
  const int engineVersion = readLocalEngineVersion(settings);
  m_stateRecorder = std::make_unique<StateRecorder>(StateRecorder::filePathIn(settings.projectDir));
  StateRecorder& recorder = *m_stateRecorder;
  const UpdateContext stages{settings, m_context.runState, recorder};
  SetGameResUpdateMgr_(std::make_unique<GameResUpdateMgr>(m_view.get(), stages));
  GameResUpdateMgr* gameResUpdateMgr = m_gameResUpdateMgr.get();

  if (engineVersion > 0 && gameResUpdateMgr->hasLocalGameRes() && !recorder.isClientNeedUpdate() &&
      !recorder.isGameResNeedUpdate()) {
    LOG_INFO("no update from last check, run game");
    m_launchControl.runGame();
  }
  m_launchControl.killAnotherLauncher();

  LOG_INFO("initializing client checker");
  SetClientUpdateMgr_(std::make_unique<ClientUpdateMgr>(m_view.get(), stages));
  ClientUpdateMgr* clientUpdateMgr = m_clientUpdateMgr.get();
  LOG_INFO("checking client udpate");
  if (!clientUpdateMgr->run()) {
    LOG_INFO("reinit gameRes json");
    gameResUpdateMgr->initGameResJsonRoot();
    if (AwaitStage_(*clientUpdateMgr) == DownloadsOutcome::LauncherInstalled) {
      // The new launcher takes over with the same command line; this run
      // ends here.
      m_launchControl.runLauncher();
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
  if (!m_context.runState.isGameStarted()) m_launchControl.runGame();
  m_launchControl.end();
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
