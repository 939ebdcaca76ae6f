#pragma once
// Game start and process control: starting the game once per run, ending
// running game processes and other launcher instances, restarting the
// launcher after its own update, opening the web home page, and ending the
// launcher. Failures are ignored or reported as analytics events; none stops
// the caller.

#include <atomic>
#include <memory>
#include <string>

#include "launch/launcherwindow.h"
#include "platform/process.h"
#include "settings/miscutil.h"

namespace MiscUtil {

// Set by the first runGame that gets past it; the game is started at most once
// per process.
inline std::atomic<bool> m_gameStartAttempted{false};

// Sets an old download directory aside (every call), then, on the first call
// only: appends "&gameVersion=" and m_gameVersion to m_cmdLine, starts the
// game of the engine in use from the project directory without waiting for
// it, reports "launcher:clientStarted" or the start failure, empties the
// garbage directory and sets m_gameStarted (also after a failed start).
// Worker thread.
void runGame();

// Ends the first running process (in enumeration order, this process
// excepted) whose executable file name is exactly name, letter case
// included, and whose executable lies in the project directory. Worker
// thread.
void killProcessByName(const std::string& name);

// killProcessByName for the new-engine game, then for the old-engine game.
void killGameProcesses();

// Ends every other running process whose executable file name is exactly the
// launcher's and lies in the project directory, logging each. Worker thread.
void killAnotherLauncher();

// Starts the launcher executable of the project's launcher directory with
// m_cmdLine as its command line and ends this launcher (shellOpen).
void runLauncher(LauncherWindow& window);

// Opens the web home page of this installation's environment and edition
// (from the launcher's "version.json") in the user's browser and ends the
// launcher (shellOpen).
void openHomePage(LauncherWindow& window);

// Hides the window, lets the platform shell open target with parameters (its
// result is ignored) and ends the launcher. Any thread.
void shellOpen(const std::string& target, const std::string& parameters, LauncherWindow& window);

// Shuts analytics down, waits one second and asks the window to close. May be
// called more than once; each call asks once. Any thread.
void end(LauncherWindow& window);

// The process services used above. Null restores the platform's. Tests
// install a fake, or a wrapper that keeps the real services away from
// processes the test did not start. Any thread.
void setProcessControl(std::shared_ptr<LAUNCHER::Platform::ProcessControl> control);

}  // namespace MiscUtil
