#pragma once
// Process services: start a program without waiting for it, list running
// processes by executable file name, end one, and let the desktop shell open
// a target. Each operation corresponds to one Windows call sequence, named on
// its declaration, so that both backends give the launcher the same results.
//
// The launcher reaches these services through the run's LaunchControl
// (launch/launchcontrol.h), which is handed one ProcessControl; tests hand in
// fakes that implement this interface.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

// Process id as the platform numbers processes (DWORD on Windows, pid_t on POSIX).
using ProcessId = std::uint32_t;

struct ProcessEntry {
  ProcessId id = 0;
  // File name of the process's executable, without its directory
  // (PROCESSENTRY32::szExeFile; on POSIX the file name of /proc/<pid>/exe).
  std::string exeName;
  // Full path of the executable (QueryFullProcessImageNameA; on POSIX the
  // target of /proc/<pid>/exe); empty when the platform cannot tell.
  std::string exePath;
};

// A program this process started and keeps an eye on: whether it has ended,
// with which exit code, and ending it. Destroying the object neither waits
// for nor ends the program. One thread at a time.
class WatchedProcess {
 public:
  virtual ~WatchedProcess() = default;

  // Waits up to limit for the program to end (WaitForSingleObject,
  // GetExitCodeProcess; waitpid on POSIX). True when it has ended, with its
  // exit code (128 + the signal number on POSIX for a program ended by a
  // signal); false when it still runs after limit.
  virtual bool waitForExit(std::chrono::milliseconds limit, int& exitCode) = 0;

  // Ends the program at once (TerminateProcess with exitCode; SIGKILL on
  // POSIX) and waits until it has ended, so that its executable is no longer
  // in use. True when it has ended (also when it had ended before).
  virtual bool terminate(std::uint32_t exitCode) = 0;
};

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;

  // Starts exePath and returns without waiting for it (CreateProcessA with
  // the application name exePath, a modifiable copy of argumentText as the
  // command line, handles not inherited, the caller's environment, the
  // caller's standard handles, shown normally). argumentText is the whole
  // command line the program receives, program name included; POSIX splits
  // it into argv by the Windows rules, so the program sees the same
  // arguments on both platforms. workingDir empty: the caller's directory.
  // On failure returns false and sets errorCode to the platform's error
  // number (GetLastError; errno on POSIX, 2 for a missing file on both).
  // Any thread.
  virtual bool startProcess(const std::string& exePath, const std::string& argumentText, const std::string& workingDir,
                            int& errorCode) = 0;

  // Fills processes with the running processes in the platform's
  // enumeration order (CreateToolhelp32Snapshot, Process32First,
  // Process32Next). POSIX lists, from /proc in ascending id order, only the
  // processes of the calling user, the only ones it may end, and leaves out
  // those whose executable cannot be read. False when the list cannot be
  // taken. Any thread.
  virtual bool listProcesses(std::vector<ProcessEntry>& processes) = 0;

  // Id of the calling process (GetCurrentProcessId).
  virtual ProcessId currentProcessId() = 0;

  // Ends the process at once (OpenProcess with terminate access,
  // TerminateProcess with exitCode, CloseHandle). False when the process
  // cannot be opened or ended; POSIX also refuses processes of other users.
  // POSIX cannot choose another process's exit status: the process ends by
  // SIGKILL and exitCode is not used. Any thread.
  virtual bool terminateProcess(ProcessId id, std::uint32_t exitCode) = 0;

  // Lets the desktop shell open target with parameters and returns without
  // waiting (ShellExecuteA with the verb "open", no owner window, no working
  // directory, shown normally). On POSIX a target that is an executable
  // file is started directly with parameters as its one argument (none when
  // parameters is empty), so a restarted launcher receives the same command
  // line; any other target (an address) is handed to the first "xdg-open"
  // on PATH as its argument. Never runs a shell. False when nothing was
  // started. Any thread.
  virtual bool shellOpen(const std::string& target, const std::string& parameters) = 0;

  // Starts the program exePath with parameters as shellOpen starts an
  // executable (Windows: the command line is exePath in quotation marks, a
  // blank and parameters, handed to CreateProcessW with the caller's
  // environment and standard handles; POSIX: parameters is the one argument,
  // none when empty) and returns a handle to watch it. Null with the
  // platform's error number in errorCode when it could not be started (also
  // when the file is not a program at all). Any thread.
  virtual std::unique_ptr<WatchedProcess> startWatched(const std::string& exePath, const std::string& parameters,
                                                       int& errorCode) = 0;
};

// The backend's implementation.
std::unique_ptr<ProcessControl> makeProcessControl();

}  // namespace Platform
