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
#include "settings/miscutil.h"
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
  std::filesystem::create_directory(LAUNCHER::Platform::pathFromUtf8(dir), ec);
}

}  // namespace

LauncherCore::LauncherCore()
    : m_clientDoneEvent(std::make_unique<LAUNCHER::ManualResetEvent>()),
      m_gameResDoneEvent(std::make_unique<LAUNCHER::ManualResetEvent>()) {}

LauncherCore::~LauncherCore() {
  SetGameResUpdateMgr_(nullptr);
  SetClientUpdateMgr_(nullptr);
  m_clientDoneEvent.reset();
  m_gameResDoneEvent.reset();
  for (auto& unsubscribe : m_unsubscribers) unsubscribe();
  m_unsubscribers.clear();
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

void LauncherCore::setProgressListener(IProgressListener* listener) {
  m_progressListener.store(listener);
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

void LauncherCore::start(const std::string& cmdLine) {
  MiscUtil::initFromCmdLine(cmdLine);
  if (MiscUtil::getCmdLine().empty()) {
    LOG_INFO("openning home page");
    MiscUtil::openHomePage();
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
  SetGameResUpdateMgr_(std::make_unique<GameResUpdateMgr>(this));
  GameResUpdateMgr* gameResUpdateMgr = m_gameResUpdateMgr.get();

  if (engineVersion > 0 && gameResUpdateMgr->hasLocalGameRes() && !recorder->isClientNeedUpdate() &&
      !recorder->isGameResNeedUpdate()) {
    LOG_INFO("no update from last check, run game");
    MiscUtil::runGame();
  }
  MiscUtil::killAnotherLauncher();

  LOG_INFO("initializing client checker");
  auto clientSubscription =
      LAUNCHER::EVENT::Event<LauncherDefine::ClientDownloadedEvent>::subscribe([this] { return onClientDownloaded(); });
  m_unsubscribers.push_back([clientSubscription]() mutable { clientSubscription.unsubscribe(); });
  SetClientUpdateMgr_(std::make_unique<ClientUpdateMgr>(this));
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
  if (!MiscUtil::isGameStarted()) MiscUtil::runGame();
  MiscUtil::end();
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
