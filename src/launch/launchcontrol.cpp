/*
 * Runs the launcher's process steps for one run: starting the game with at most one repair, ending
 * other processes of the installation, and handing over or ending the launcher. runGame is gated
 * by an atomic flag that it reopens when a missing game must first be installed again. The command
 * line is a private copy that runGame extends under a mutex and cmdLine() reads under the same
 * one. killGameProcesses leaves the launchers it saw for killAnotherLauncher, which otherwise
 * reads the process table itself. The paths that close the launcher meet in end().
 */
#include "launch/launchcontrol.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "analytics/reporter.h"
#include "install/garbage.h"
#include "launch/launcherhandover.h"
#include "log/log.h"
#include "platform/filenames.h"
#include "platform/files.h"
#include "settings/cmdline.h"
#include "settings/deployment.h"
#include "settings/launcherdefine.h"
#include "settings/launchsettings.h"
#include "settings/runstate.h"

// The wait sits between the analytics shutdown and the closing of the window, and blocks the
// calling thread for the full second.
void endLauncher(LauncherWindow& window, Analytics::Reporter& analytics) {
  LOG_INFO("MiscUtil::end() called");
  analytics.shutdown();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  window.closeWindow();
}

// The command line is copied because runGame extends it; the settings stay a reference and are not
// changed.
LaunchControl::LaunchControl(const LaunchSettings& settings, RunState& runState,
                             std::shared_ptr<Platform::ProcessControl> processes, Platform::Clock clock,
                             Analytics::Reporter& analytics, LauncherWindow& window)
    : m_settings(settings),
      m_runState(runState),
      m_processes(std::move(processes)),
      m_clock(std::move(clock)),
      m_analytics(analytics),
      m_window(window),
      m_cmdLine(settings.cmdLine) {}

// Returns a copy made under the lock, so a caller never holds a reference to a string that runGame
// is appending to.
std::string LaunchControl::cmdLine() const {
  std::lock_guard lock(m_cmdLineMutex);
  return m_cmdLine;
}

void LaunchControl::runGame() {
  Install::preCleanGarbage(m_settings.projectDir, m_clock());
  // Test and set in one step, so that two callers cannot both pass.
  if (m_gameStartAttempted.exchange(true)) return;

  const std::string workingDir =
      m_settings.projectDir + (m_settings.newEngine ? Settings::DIR_ENGINE2 : Settings::DIR_CLIENT);
  const std::string exePath =
      workingDir + (m_settings.newEngine ? Settings::GAME_EXE_ENGINE2 : Settings::GAME_EXE_ENGINE1);
  std::error_code existsError;
  // Checked before the command line is extended, so that returning from here leaves it untouched
  // for the next runGame. The tried flag is set before the repair is called and is shared with the
  // branch after a failed start, so the two together repair at most once. The error_code overload
  // keeps a failed lookup from throwing.
  if (m_startRepair && !m_startRepairTried && !std::filesystem::exists(Platform::pathFromUtf8(exePath), existsError)) {
    m_startRepairTried = true;
    LOG_WARNING("runGame: %s is missing, verifying and repairing the client", exePath.c_str());
    if (!m_startRepair()) {
      LOG_WARNING("runGame: the client is installed again by this run's updates, the game starts after them");
      // Reopens the gate; otherwise the next runGame would return at once and the game would not
      // start. That call skips the repair and goes on to startProcess even if the executable is
      // still missing.
      m_gameStartAttempted = false;
      return;
    }
  }

  std::string cmdLine;
  {
    // Appending and copying share one lock, while the logging and the process start below work on
    // the copy without holding it.
    std::lock_guard lock(m_cmdLineMutex);
    m_cmdLine += "&gameVersion=" + m_runState.gameVersion();
    cmdLine = m_cmdLine;
  }

  std::string arguments;
  if (m_settings.newEngine) {
    // With cmdLine "a=1&gameVersion=2.0" the arguments are an empty quoted string, then -p
    // a=1&gameVersion=2.0; the old engine gets the same without -p.
    arguments = "\"\" -p " + cmdLine;
    LOG_INFO("runGame with new engine, cmd=%s, newEngineArgs=%s", exePath.c_str(),
             Settings::cmdLineWithoutToken(arguments).c_str());
  } else {
    arguments = "\"\" " + cmdLine;
    LOG_INFO("runGame with old engine, cmd=%s, oldEngineArgs=%s", exePath.c_str(),
             Settings::cmdLineWithoutToken(arguments).c_str());
  }

  int errorCode = 0;
  bool started = m_processes->startProcess(exePath, arguments, workingDir, errorCode);
  // With a repair set, this is reached when the executable was found but did not start, since a
  // missing one has already used up the repair. A true result allows one more start. After false,
  // the error of the first attempt is reported and the gate stays closed.
  if (!started && m_startRepair && !m_startRepairTried) {
    m_startRepairTried = true;
    LOG_WARNING("runGame: %s cannot be started (lastError=%d), verifying and repairing the client", exePath.c_str(),
                errorCode);
    if (m_startRepair()) started = m_processes->startProcess(exePath, arguments, workingDir, errorCode);
  }
  if (started) {
    m_analytics.reportDesignEvent("launcher:clientStarted");
  } else {
    const std::string lastError = "lastError=" + std::to_string(errorCode);
    m_analytics.reportErrorEvent("launcher:startClient: %s, %s", lastError.c_str(), exePath.c_str());
  }

  Install::cleanGarbageFolder(m_settings.projectDir, m_analytics.errorEventSink());
  m_runState.setGameStarted();
}

bool LaunchControl::IsOurs_(const Platform::ProcessEntry& process, const std::string& name) const {
  // A program of the same name elsewhere (another installation, an unrelated
  // program with a generic name) is none of this launcher's business.
  return Platform::sameFileName(process.exeName, name) &&
         Platform::pathIsInside(process.exePath, m_settings.projectDir);
}

void LaunchControl::KillFirstNamed_(const std::vector<Platform::ProcessEntry>& processes, const std::string& name) {
  const Platform::ProcessId self = m_processes->currentProcessId();
  for (const auto& process : processes) {
    if (process.id == self || !IsOurs_(process, name)) continue;
    m_processes->terminateProcess(process.id, 0);
    return;
  }
}

// Collects ids only, so the result can outlive the process list it was taken from.
std::vector<Platform::ProcessId> LaunchControl::OtherLaunchers_(
    const std::vector<Platform::ProcessEntry>& processes) const {
  const Platform::ProcessId self = m_processes->currentProcessId();
  std::vector<Platform::ProcessId> launchers;
  for (const auto& process : processes) {
    if (process.id != self && IsOurs_(process, Settings::LAUNCHER_EXE_NAME)) launchers.push_back(process.id);
  }
  return launchers;
}

void LaunchControl::killProcessByName(const std::string& name) {
  std::vector<Platform::ProcessEntry> processes;
  if (m_processes->listProcesses(processes)) KillFirstNamed_(processes, name);
}

void LaunchControl::killGameProcesses() {
  // Reading the process table is among the costliest steps before an early
  // game start; once is enough for both games and the launchers.
  std::vector<Platform::ProcessEntry> processes;
  if (!m_processes->listProcesses(processes)) return;
  KillFirstNamed_(processes, Settings::GAME_EXE_ENGINE2);
  KillFirstNamed_(processes, Settings::GAME_EXE_ENGINE1);
  // Stored even when empty: killAnotherLauncher then ends nothing instead of reading the table. A
  // failed listing has returned earlier and leaves the member as it was.
  m_launchersFound = OtherLaunchers_(processes);
}

void LaunchControl::killAnotherLauncher() {
  std::vector<Platform::ProcessId> launchers;
  if (m_launchersFound) {
    launchers = std::move(*m_launchersFound);
    // Moving the vector out leaves the optional engaged, so without the reset a second call would
    // find a list here instead of reading the table. The ids are used once, as the system can give
    // an old id to another process.
    m_launchersFound.reset();
  } else {
    std::vector<Platform::ProcessEntry> processes;
    if (!m_processes->listProcesses(processes)) return;
    launchers = OtherLaunchers_(processes);
  }
  for (const Platform::ProcessId id : launchers) {
    LOG_INFO("killing running launcher, pid:%u", static_cast<unsigned>(id));
    m_processes->terminateProcess(id, 1);
  }
}

void LaunchControl::runLauncher() {
  shellOpen(m_settings.projectDir + Settings::DIR_LAUNCHER + Settings::LAUNCHER_EXE_NAME, cmdLine());
}

bool LaunchControl::handOverToNewLauncher(std::chrono::milliseconds timeout) {
  const Handover::Result result =
      Handover::handOver(m_settings.projectDir, cmdLine(), *m_processes, timeout, m_analytics);
  // Without confirmation the window and analytics are left alone, because the caller goes on using
  // them.
  if (!result.confirmed) return false;
  m_window.hideWindow();
  end();
  return true;
}

void LaunchControl::openHomePage() {
  // Hidden before the configuration is read, so the window is gone during that work; shellOpen
  // hides it again.
  m_window.hideWindow();
  std::string env;
  Settings::readConfig(Settings::launcherVersionFilePath(m_settings.projectDir), "env", env);
  const int installedVelqua = Settings::readLauncherIsVelqua(m_settings.projectDir);

  const Settings::DeploymentSettings& settings = m_settings.deployment;
  std::string address;
  // The environment outranks the edition: ENV_PRE with installedVelqua 1 opens WEB_HOME_PRE. The
  // edition counts only when env matches none of the three, and a value other than 1 selects
  // WEB_HOME_PRODUCTION.
  if (env == Settings::ENV_TEST) {
    address = settings.WEB_HOME_TEST;
  } else if (env == Settings::ENV_PRE) {
    address = settings.WEB_HOME_PRE;
  } else if (env == Settings::ENV_REVIEW) {
    address = settings.WEB_HOME_REVIEW;
  } else if (installedVelqua == 1) {
    address = settings.WEB_HOME_PRODUCTION_KESTO;
  } else {
    address = settings.WEB_HOME_PRODUCTION;
  }
  shellOpen(address, "");
}

void LaunchControl::shellOpen(const std::string& target, const std::string& parameters) {
  m_window.hideWindow();
  // Must precede end(), which shuts analytics down and asks the window to close.
  m_processes->shellOpen(target, parameters);
  end();
}

void LaunchControl::end() {
  endLauncher(m_window, m_analytics);
}
