#pragma once
// Game start and process control: starting the game once per run, ending
// running game processes and other launcher instances, restarting the
// launcher after its own update, opening the web home page, and ending the
// launcher. Failures are ignored or reported as analytics events; none stops
// the caller.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "launch/launcherwindow.h"
#include "platform/clock.h"
#include "platform/process.h"

struct LaunchSettings;
class RunState;
namespace Analytics {
class Reporter;
}

// Shuts analytics down, waits one second and asks window to close. Any
// thread.
void endLauncher(LauncherWindow& window, Analytics::Reporter& analytics);

class LaunchControl {
 public:
  // settings and runState must outlive this object. processes are the
  // platform's process services (tests hand in a fake, or a wrapper that
  // keeps the real services away from processes the test did not start);
  // clock tells the day for the download directory's clean-up; analytics hears
  // of the game start and of failures and is shut down at the end of the run;
  // window is hidden and closed at the end of the run. analytics and window
  // must outlive this object.
  LaunchControl(const LaunchSettings& settings, RunState& runState, std::shared_ptr<Platform::ProcessControl> processes,
                Platform::Clock clock, Analytics::Reporter& analytics, LauncherWindow& window);
  LaunchControl(const LaunchControl&) = delete;
  LaunchControl& operator=(const LaunchControl&) = delete;

  // The command line handed to the game and to a restarted launcher: the
  // run's, with "&gameVersion=" and the game version appended once the game
  // start has been attempted. Any thread.
  std::string cmdLine() const;

  // Sets an old download directory aside (every call), then, on the first call
  // only: appends "&gameVersion=" and the run's game version to the command
  // line, starts the game of the engine in use from the project directory
  // without waiting for it, reports "launcher:clientStarted" or the start
  // failure, empties the garbage directory and marks the game started in the
  // run state (also after a failed start). Worker thread.
  void runGame();

  // Called by runGame, at most once per run, when the game's executable is
  // missing or cannot be started: verifies and repairs the client and tells
  // whether the game can be started now. False when the client has to be
  // installed again by the run's updates: a missing executable then leaves
  // the game unstarted, so that the run's final runGame starts it after them.
  // Set on the worker thread before the first runGame; empty: no repair.
  using StartRepair = std::function<bool()>;
  void setStartRepair(StartRepair repair) { m_startRepair = std::move(repair); }

  // Ends the first running process (in enumeration order, this process
  // excepted) whose executable file name is exactly name, letter case
  // included, and whose executable lies in the project directory. Worker
  // thread.
  void killProcessByName(const std::string& name);

  // killProcessByName for the new-engine game, then for the old-engine game,
  // from one reading of the process table, which also finds the other
  // launchers for killAnotherLauncher. Worker thread.
  void killGameProcesses();

  // Ends every other running process whose executable file name is exactly the
  // launcher's and lies in the project directory, logging each: those that
  // killGameProcesses found, when it has read the process table in this run
  // (the run ends them a few milliseconds later, once the game may have
  // started, without reading the table again); otherwise those running now.
  // Worker thread.
  void killAnotherLauncher();

  // Starts the launcher executable of the project's launcher directory with
  // cmdLine() as its command line and ends this launcher (shellOpen).
  void runLauncher();

  // After the client stage has unpacked a new launcher into the trial
  // directory: hands over to it (launch/launcherhandover.h) with cmdLine(),
  // waiting up to timeout for its confirmation. Confirmed: hides the window,
  // ends this launcher and returns true. Otherwise the previous launcher
  // stays (or is put back), the version is recorded as bad and reported, and
  // false tells the caller to carry on with its run. Worker thread.
  bool handOverToNewLauncher(std::chrono::milliseconds timeout);

  // Opens the web home page of this installation's environment and edition
  // (from the launcher's "version.json") in the user's browser and ends the
  // launcher (shellOpen).
  void openHomePage();

  // Hides the window, lets the platform shell open target with
  // parameters (its result is ignored) and ends the launcher. Any thread.
  void shellOpen(const std::string& target, const std::string& parameters);

  // endLauncher for the run's window. May be called more than once; each call
  // asks once. Any thread.
  void end();

 private:
  bool IsOurs_(const Platform::ProcessEntry& process, const std::string& name) const;
  // Ends the first of processes named name (killProcessByName).
  void KillFirstNamed_(const std::vector<Platform::ProcessEntry>& processes, const std::string& name);
  // The other launchers among processes.
  std::vector<Platform::ProcessId> OtherLaunchers_(const std::vector<Platform::ProcessEntry>& processes) const;

  const LaunchSettings& m_settings;
  RunState& m_runState;
  const std::shared_ptr<Platform::ProcessControl> m_processes;
  const Platform::Clock m_clock;
  Analytics::Reporter& m_analytics;
  LauncherWindow& m_window;
  // Set by the first runGame that gets past it; the game is started at most
  // once per run.
  std::atomic<bool> m_gameStartAttempted{false};
  StartRepair m_startRepair;  // worker thread only
  bool m_startRepairTried = false;
  // The other launchers that killGameProcesses found; set when its reading
  // of the process table succeeded. Worker thread only.
  std::optional<std::vector<Platform::ProcessId>> m_launchersFound;
  // Written by runGame on the worker, read by cmdLine() on any thread.
  mutable std::mutex m_cmdLineMutex;
  std::string m_cmdLine;
};
