#include "pipeline/launchercore.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "analytics/reporter.h"
#include "fs/joinpath.h"
#include "install/gameresversionfiles.h"
#include "install/installmanifest.h"
#include "install/staterecorder.h"
#include "launch/launcherhandover.h"
#include "log/launcherfilelogsink.h"
#include "log/log.h"
#include "net/sessionpool.h"
#include "platform/filenames.h"
#include "platform/system.h"
#include "platform_traits.h"
#include "settings/cmdline.h"
#include "settings/deployment.h"
#include "settings/launcherdefine.h"
#include "trust/verifier.h"
#include "update/clientupdatestage.h"
#include "update/gameresourcestage.h"
#include "update/installationrepair.h"
#include "update/signaturecheck.h"

namespace {

void CreateOneDir_(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directory(Platform::pathFromUtf8(dir), ec);
}

// Serves a stage's downloads until they end other than in a failure: a
// failed download stays open until the user's Retry restarts it.
DownloadsOutcome AwaitStage_(UpdateStage& stage) {
  DownloadsOutcome outcome = stage.awaitDownloads();
  while (outcome == DownloadsOutcome::Failed) outcome = stage.awaitDownloads();
  return outcome;
}

// Drops the start repair of LaunchControl on every way out of a run.
struct StartRepairReset {
  LaunchControl& control;
  ~StartRepairReset() { control.setStartRepair({}); }
};

}  // namespace

// Makes a stage the one Retry reaches for the lifetime of this object, and
// the previous one again after it; declared after the stage it names, so
// that it lets go of the stage before the stage is destroyed.
class LauncherCore::CurrentStage {
 public:
  CurrentStage(LauncherCore& core, UpdateStage& stage) : m_core(core) {
    std::lock_guard lock(m_core.m_stageMutex);
    m_previous = std::exchange(m_core.m_currentStage, &stage);
  }
  ~CurrentStage() {
    std::lock_guard lock(m_core.m_stageMutex);
    m_core.m_currentStage = m_previous;
  }
  CurrentStage(const CurrentStage&) = delete;
  CurrentStage& operator=(const CurrentStage&) = delete;

 private:
  LauncherCore& m_core;
  UpdateStage* m_previous = nullptr;
};

LauncherCore::LauncherCore(RunContext& context, std::shared_ptr<LauncherView> view)
    : m_context(context),
      m_view(std::move(view)),
      m_launchControl(context.settings, context.runState, context.processControl, context.clock, context.analytics,
                      *m_view) {}

LauncherCore::~LauncherCore() = default;

void LauncherCore::initLog() {
  std::string exeDir = Files::directoryOf(Platform::executablePath());
  // A launcher on trial after a self-update writes the installation's log,
  // where the launcher it replaces wrote it.
  if (exeDir == Handover::trialDir(m_context.settings.projectDir)) {
    exeDir = m_context.settings.projectDir + Settings::DIR_LAUNCHER;
  }
  const int remainLog =
      Settings::readConfigInt(Settings::launcherVersionFilePath(m_context.settings.projectDir), "remainLog");
  const std::string fileName = remainLog == 1 ? Log::timestampedLogFileName("launcher") : Settings::LAUNCHER_LOG_NAME;
  const std::string logFilePath = exeDir + fileName;
  Log::initLogging(logFilePath);
  LOG_INFO("log init in LauncherCore::initLog remainLog=%d, logFilePath:%s", remainLog, logFilePath.c_str());
}

void LauncherCore::createDirectories() {
  const std::string& project = m_context.settings.projectDir;
  CreateOneDir_(project);
  CreateOneDir_(project + Settings::DIR_DOWNLOAD);
  CreateOneDir_(project + Settings::DIR_LAUNCHER);
  CreateOneDir_(project + Settings::DIR_CLIENT);
  CreateOneDir_(project + Settings::DIR_ENGINE2);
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
  LOG_INFO("LauncherCore::start(), cmdLine=[%s]", Settings::cmdLineWithoutToken(settings.cmdLine).c_str());
  chooseCdnMirrors(m_context.settings);
  // Read here and handed on: analytics reports it as the build, the client
  // stage compares it with the published one.
  int launcherVersion = Settings::readLauncherVersion(settings.projectDir);
  // Its worker waits until the early start has been decided (below).
  m_context.analytics.start(settings, launcherVersion, Analytics::Reporter::Work::Held);
  createDirectories();
  // The health point of a launcher on trial after a self-update: log open,
  // analytics started, directories made. It takes the installed launcher's
  // place and confirms, or ends so that the launcher before it carries on.
  const Handover::TakeOver takeOver =
      Handover::takeOverIfTrial(settings.projectDir, Platform::executablePath(), m_context.analytics);
  if (takeOver == Handover::TakeOver::Failed) {
    m_launchControl.end();
    return;
  }
  // Taking over installed this launcher's own "version.json".
  if (takeOver == Handover::TakeOver::Confirmed) launcherVersion = Settings::readLauncherVersion(settings.projectDir);
  m_launchControl.killGameProcesses();
  const int engineVersion = readLocalEngineVersion(settings);
  m_stateRecorder = std::make_unique<StateRecorder>(StateRecorder::filePathIn(settings.projectDir),
                                                    settings.projectDir + Settings::DIR_GARBAGE);
  StateRecorder& recorder = *m_stateRecorder;
  m_trustedKeys = std::make_unique<Trust::KeyRing>(settings.deployment.trustedKeys);
  m_signatures = std::make_unique<SignatureCheck>(*m_trustedKeys, m_context.analytics, m_context.clock);
  LOG_INFO("LauncherCore::start(), signatures %s (%zu trusted keys)",
           m_signatures->required() ? "required" : "not checked", m_trustedKeys->keys().size());
  UpdateContext stages{settings, m_context.runState, recorder, m_context.analytics, *m_signatures};
  stages.launcherVersion = launcherVersion;
  // One downloader's connections are the next one's: the packages of a run
  // come from the same hosts.
  stages.sessions = std::make_shared<Net::SessionPool>(4);
  if (settings.repair) {
    // Before the early start: a repaired installation starts at once, one
    // with packages to install again waits for the updates below.
    InstallationRepair(stages, m_view.get()).run(InstallationRepair::manifestsFor(settings, false));
  }
  // A missing or unstartable game executable gets one verification and
  // repair of the client per run; a normal start never verifies anything. A
  // client that must come whole (no manifest, or the CDN has other bytes) is
  // marked for the client stage; if that stage has already run, it runs once
  // more before the game starts.
  bool clientToReinstall = false;
  m_launchControl.setStartRepair([this, &stages, &clientToReinstall] {
    const bool repaired = InstallationRepair(stages, m_view.get())
                              .run(InstallationRepair::manifestsFor(stages.settings, true))
                              .packagesToReinstall.empty();
    if (!repaired) clientToReinstall = true;
    return repaired;
  });
  // The repair uses this run's context, which ends with start().
  const StartRepairReset startRepairReset{m_launchControl};
  {
    // Retry reaches the game resource stage from here on, except while the
    // client stage runs. Both stages end before the game starts.
    const auto gameResourceStage = std::make_unique<GameResourceStage>(m_view.get(), stages);
    const CurrentStage gameResourceStageCurrent(*this, *gameResourceStage);

    if (engineVersion > 0 && gameResourceStage->hasLocalGameRes() && !recorder.isClientNeedUpdate() &&
        !recorder.isGameResNeedUpdate()) {
      LOG_INFO("no update from last check, run game");
      m_launchControl.runGame();
    }
    m_context.analytics.resume();
    m_launchControl.killAnotherLauncher();

    if (!RunClientStage_(stages, gameResourceStage.get())) return;

    if (settings.repair && settings.gameType.empty()) {
      // A repair without a game (the Start-menu entry, the desktop action):
      // nothing to play and no game resources to ask for.
      LOG_INFO("LauncherCore::start(), repair without a game type ends after the client");
      m_launchControl.end();
      return;
    }

    LOG_INFO("initializing game res checker");
    LOG_INFO("checking game resource update");
    if (!gameResourceStage->run()) AwaitStage_(*gameResourceStage);
    m_context.analytics.reportDesignEvent("launcher:gameResUpdate:finish");
  }

  LOG_INFO("starting game");
  if (!m_context.runState.isGameStarted()) {
    clientToReinstall = false;
    m_launchControl.runGame();
    if (!m_context.runState.isGameStarted() && clientToReinstall) {
      LOG_INFO("LauncherCore::start(), the client is installed again before the game starts");
      if (!RunClientStage_(stages, nullptr)) return;
      m_launchControl.runGame();
    }
  }
  m_launchControl.end();
}

bool LauncherCore::RunClientStage_(UpdateContext& stages, GameResourceStage* gameResourceStage) {
  LOG_INFO("initializing client checker");
  const auto clientStage = std::make_unique<ClientUpdateStage>(m_view.get(), stages);
  const CurrentStage clientStageCurrent(*this, *clientStage);
  LOG_INFO("checking client udpate");
  if (!clientStage->run()) {
    if (gameResourceStage != nullptr) {
      LOG_INFO("reinit gameRes json");
      gameResourceStage->initGameResJsonRoot();
    }
    if (AwaitStage_(*clientStage) == DownloadsOutcome::LauncherInstalled) {
      // The new launcher takes over with the same command line and this
      // run ends here, once it has confirmed its start; otherwise this
      // launcher stays and the run goes on to the game.
      if (m_launchControl.handOverToNewLauncher(Handover::CONFIRMATION_TIMEOUT)) return false;
      // The clients were not looked at in this run.
      stages.stateRecorder.setClientNeedUpdate(true);
    }
  }
  m_context.analytics.reportDesignEvent("launcher:clientUpdate:finish");
  return true;
}

void LauncherCore::retry() {
  std::lock_guard lock(m_stageMutex);
  if (m_currentStage != nullptr) m_currentStage->requestRetry();
}
