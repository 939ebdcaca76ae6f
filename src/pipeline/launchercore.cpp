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
#include "platform/system.h"
#include "platform_traits.h"
#include "settings/cmdline.h"
#include "settings/launcherdefine.h"
#include "update/clientupdatemgr.h"
#include "update/event.h"
#include "update/gameresupdatemgr.h"

namespace LAUNCHER {

void ManualResetEvent::set() {
  {
    std::lock_guard lock(m_mutex);
    m_set = true;
  }
  m_setChanged.notify_all();
}

bool ManualResetEvent::isSet() const {
  std::lock_guard lock(m_mutex);
  return m_set;
}

void ManualResetEvent::wait() {
  std::unique_lock lock(m_mutex);
  m_setChanged.wait(lock, [this] { return m_set; });
}

}  // namespace LAUNCHER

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
  std::filesystem::create_directory(dir, ec);
}

}  // namespace

LauncherCore::LauncherCore(RunContext& context)
    : m_context(context),
      m_launchControl(context.settings, context.runState, context.processControl, context.clock),
      m_clientDoneEvent(std::make_unique<LAUNCHER::ManualResetEvent>()),
      m_gameResDoneEvent(std::make_unique<LAUNCHER::ManualResetEvent>()) {}

LauncherCore::~LauncherCore() {
  SetGameResUpdateMgr_(nullptr);
  SetClientUpdateMgr_(nullptr);
  m_clientDoneEvent.reset();
  m_gameResDoneEvent.reset();
  for (auto& unsubscribe : m_unsubscribers) unsubscribe();
  m_unsubscribers.clear();
}

void LauncherCore::setProgressListener(IProgressListener* listener) {
  m_progressListener.store(listener);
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
  const UpdateContext stages{settings, m_context.runState, recorder, m_launchControl};
  SetGameResUpdateMgr_(std::make_unique<GameResUpdateMgr>(this, stages));
  GameResUpdateMgr* gameResUpdateMgr = m_gameResUpdateMgr.get();

  if (engineVersion > 0 && gameResUpdateMgr->hasLocalGameRes() && !recorder.isClientNeedUpdate() &&
      !recorder.isGameResNeedUpdate()) {
    LOG_INFO("no update from last check, run game");
    m_launchControl.runGame();
  }
  m_launchControl.killAnotherLauncher();

  LOG_INFO("initializing client checker");
  auto clientSubscription =
      LAUNCHER::EVENT::Event<LauncherDefine::ClientDownloadedEvent>::subscribe([this] { return onClientDownloaded(); });
  m_unsubscribers.push_back([clientSubscription]() mutable { clientSubscription.unsubscribe(); });
  SetClientUpdateMgr_(std::make_unique<ClientUpdateMgr>(this, stages));
  LOG_INFO("checking client udpate");
  if (m_clientUpdateMgr->run()) {
    m_clientDoneEvent->set();
  } else {
    LOG_INFO("reinit gameRes json");
    gameResUpdateMgr->initGameResJsonRoot();
  }
  m_clientDoneEvent->wait();
  MiscUtil::gaAddDesignEvent("launcher:clientUpdate:finish");
  SetClientUpdateMgr_(nullptr);

  LOG_INFO("initializing game res checker");
  auto gameResSubscription = LAUNCHER::EVENT::Event<LauncherDefine::GameResDownloadedEvent>::subscribe(
      [this] { return onGameResDownloaded(); });
  m_unsubscribers.push_back([gameResSubscription]() mutable { gameResSubscription.unsubscribe(); });
  LOG_INFO("checking game resource update");
  if (gameResUpdateMgr->run()) m_gameResDoneEvent->set();
  m_gameResDoneEvent->wait();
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

void LauncherCore::tick() {
  std::lock_guard lock(m_managersMutex);
  if (m_clientUpdateMgr) {
    m_clientUpdateMgr->tick();
  } else if (m_gameResUpdateMgr) {
    m_gameResUpdateMgr->tick();
  }
}

void LauncherCore::retry() {
  std::lock_guard lock(m_managersMutex);
  if (m_clientUpdateMgr) {
    m_clientUpdateMgr->restartDownload();
  } else if (m_gameResUpdateMgr) {
    m_gameResUpdateMgr->restartDownload();
  }
}

void LauncherCore::onProgress(int type, int percent, std::string text) {
  if (IProgressListener* listener = m_progressListener.load()) listener->onProgress(type, percent, std::move(text));
}

void LauncherCore::onError(int type, std::string reason) {
  if (IProgressListener* listener = m_progressListener.load()) listener->onError(type, std::move(reason));
}

bool LauncherCore::onClientDownloaded() {
  m_clientDoneEvent->set();
  return true;
}

bool LauncherCore::onGameResDownloaded() {
  m_gameResDoneEvent->set();
  return true;
}
