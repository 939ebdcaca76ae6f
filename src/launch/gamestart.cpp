/*
 * Starts the game, ends game and launcher processes of this installation, and ends the launcher
 * itself. Process work goes through one shared ProcessControl, created on first use under a mutex
 * and replaceable through setProcessControl. runGame passes a one-time gate, extends the shared
 * m_cmdLine and starts the executable that m_newEngine selects. runLauncher and openHomePage both
 * finish in shellOpen, which hides the window, opens the target and calls end.
 */
#include "launch/gamestart.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "analytics/analyticsevents.h"
#include "install/garbage.h"
#include "log/log.h"
#include "platform/filenames.h"
#include "platform/files.h"
#include "settings/cmdline.h"
#include "settings/deployment.h"
#include "settings/launcherdefine.h"

namespace MiscUtil {

namespace {

std::mutex g_processControlMutex;
std::shared_ptr<LAUNCHER::Platform::ProcessControl> g_processControl;

// Creates the platform's control on first use, or again after a null was set. Callers get their
// own shared_ptr, so a control replaced by setProcessControl stays alive until they finish with
// it.
std::shared_ptr<LAUNCHER::Platform::ProcessControl> ProcessControl_() {
  std::lock_guard<std::mutex> lock(g_processControlMutex);
  if (!g_processControl) g_processControl = LAUNCHER::Platform::makeProcessControl();
  return g_processControl;
}

}  // namespace

void setProcessControl(std::shared_ptr<LAUNCHER::Platform::ProcessControl> control) {
  std::lock_guard<std::mutex> lock(g_processControlMutex);
  g_processControl = std::move(control);
}

void runGame() {
  preCleanGarbage();
  // Test and set in one step, so that two callers cannot both pass.
  if (m_gameStartAttempted.exchange(true)) return;

  // Placed after the gate, so the suffix is added once: "a=1" with version "2.0" becomes
  // "a=1&gameVersion=2.0". runLauncher passes on the extended string as well.
  m_cmdLine += "&gameVersion=" + m_gameVersion;

  std::string workingDir;
  std::string exePath;
  std::string arguments;
  if (m_newEngine) {
    workingDir = getProjectDir() + LauncherDefine::DIR_ENGINE2;
    exePath = workingDir + LauncherDefine::GAME_EXE_ENGINE2;
    arguments = "\"\" -p " + m_cmdLine;
    LOG_INFO("runGame with new engine, cmd=%s, newEngineArgs=%s", exePath.c_str(),
             cmdLineWithoutToken(arguments).c_str());
  } else {
    workingDir = getProjectDir() + LauncherDefine::DIR_CLIENT;
    exePath = workingDir + LauncherDefine::GAME_EXE_ENGINE1;
    arguments = "\"\" " + m_cmdLine;
    LOG_INFO("runGame with old engine, cmd=%s, oldEngineArgs=%s", exePath.c_str(),
             cmdLineWithoutToken(arguments).c_str());
  }

  int errorCode = 0;
  if (ProcessControl_()->startProcess(exePath, arguments, workingDir, errorCode)) {
    gaAddDesignEvent("launcher:clientStarted");
  } else {
    const std::string lastError = "lastError=" + std::to_string(errorCode);
    gaAddErrorEvent("launcher:startClient: %s, %s", lastError.c_str(), exePath.c_str());
  }

  // Runs after a failed start too, since the gate lets no later call get this far.
  cleanGarbageFolder();
  m_gameStarted = true;
}

namespace {

// A program of the same name elsewhere (another installation, an unrelated
// program with a generic name) is none of this launcher's business.
bool IsOurs_(const LAUNCHER::Platform::ProcessEntry& process, const std::string& name) {
  return LAUNCHER::Platform::sameFileName(process.exeName, name) &&
         LAUNCHER::Platform::pathIsInside(process.exePath, getProjectDir());
}

}  // namespace

// One control serves the listing, the own id and the termination, even if setProcessControl swaps
// it meanwhile. A failed listing ends nothing.
void killProcessByName(const std::string& name) {
  const auto control = ProcessControl_();
  std::vector<LAUNCHER::Platform::ProcessEntry> processes;
  if (!control->listProcesses(processes)) return;
  const LAUNCHER::Platform::ProcessId self = control->currentProcessId();
  for (const auto& process : processes) {
    if (process.id == self || !IsOurs_(process, name)) continue;
    control->terminateProcess(process.id, 0);
    return;
  }
}

// Each call reads the process table anew and ends at most one process.
void killGameProcesses() {
  killProcessByName(LauncherDefine::GAME_EXE_ENGINE2);
  killProcessByName(LauncherDefine::GAME_EXE_ENGINE1);
}

void killAnotherLauncher() {
  const auto control = ProcessControl_();
  const LAUNCHER::Platform::ProcessId self = control->currentProcessId();
  std::vector<LAUNCHER::Platform::ProcessEntry> processes;
  if (!control->listProcesses(processes)) return;
  for (const auto& process : processes) {
    // No return follows a match, unlike in killProcessByName, so several launchers can be ended in
    // one pass. Without the id test this launcher would end itself.
    if (process.id == self || !IsOurs_(process, LauncherDefine::LAUNCHER_EXE_NAME)) continue;
    LOG_INFO("killing running launcher, pid:%u", static_cast<unsigned>(process.id));
    control->terminateProcess(process.id, 1);
  }
}

void runLauncher(LauncherWindow& window) {
  shellOpen(getProjectDir() + LauncherDefine::DIR_LAUNCHER + LauncherDefine::LAUNCHER_EXE_NAME, m_cmdLine, window);
}

void openHomePage(LauncherWindow& window) {
  window.hideWindow();
  std::string env;
  readConfig(launcherVersionFilePath(), "env", env);
  const int isKesto = readLauncherIsKesto();

  const LauncherDefine::DeploymentSettings& settings = LauncherDefine::deployment();
  std::string address;
  // The environment is tested before the edition: with ENV_TEST and isKesto 1 the test page opens.
  // An env that matches none of the three falls through to the production pages.
  if (env == LauncherDefine::ENV_TEST) {
    address = settings.WEB_HOME_TEST;
  } else if (env == LauncherDefine::ENV_PRE) {
    address = settings.WEB_HOME_PRE;
  } else if (env == LauncherDefine::ENV_REVIEW) {
    address = settings.WEB_HOME_REVIEW;
  } else if (isKesto == 1) {
    address = settings.WEB_HOME_PRODUCTION_KESTO;
  } else {
    address = settings.WEB_HOME_PRODUCTION;
  }
  shellOpen(address, "", window);
}

void shellOpen(const std::string& target, const std::string& parameters, LauncherWindow& window) {
  window.hideWindow();
  ProcessControl_()->shellOpen(target, parameters);
  // Comes last because it closes the window; it also holds the calling thread for its one-second
  // wait.
  end(window);
}

void end(LauncherWindow& window) {
  LOG_INFO("MiscUtil::end() called");
  shutdownAnalytics();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  window.closeWindow();
}

}  // namespace MiscUtil
