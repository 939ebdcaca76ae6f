#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include "platform/process.h"
#include "platform/windowscommandline.h"

extern char** environ;

namespace Platform {

namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

class SpawnFileActions {
 public:
  SpawnFileActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
  ~SpawnFileActions() {
    if (m_ok) ::posix_spawn_file_actions_destroy(&m_actions);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  bool ok() const { return m_ok; }
  posix_spawn_file_actions_t* get() { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions{};
  bool m_ok = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { m_ok = ::posix_spawnattr_init(&m_attr) == 0; }
  ~SpawnAttributes() {
    if (m_ok) ::posix_spawnattr_destroy(&m_attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return m_ok; }
  posix_spawnattr_t* get() { return &m_attr; }

 private:
  posix_spawnattr_t m_attr{};
  bool m_ok = false;
};

// Real user id of a process from /proc/<pid>/status; false when unreadable.
// One read of the file's start, where the "Uid:" line is.
bool ProcessRealUid_(const std::string& pidText, uid_t& uid) {
  const UniqueFd status(::open(("/proc/" + pidText + "/status").c_str(), O_RDONLY | O_CLOEXEC));
  if (status.get() < 0) return false;
  char buffer[4096];
  ssize_t n;
  do {
    n = ::read(status.get(), buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buffer[n] = '\0';
  const char* line = buffer;
  while (std::strncmp(line, "Uid:", 4) != 0) {
    line = std::strchr(line, '\n');
    if (line == nullptr) return false;
    ++line;
  }
  char* end = nullptr;
  const unsigned long value = std::strtoul(line + 4, &end, 10);
  if (end == line + 4) return false;
  uid = static_cast<uid_t>(value);
  return true;
}

// Path and file name of the process's executable; false for kernel threads,
// zombies and processes whose link cannot be read.
bool ProcessExe_(const std::string& pidText, std::string& path, std::string& name) {
  std::string link = "/proc/" + pidText + "/exe";
  char buffer[4096];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
  std::string target(buffer, static_cast<std::size_t>(n));
  // A process whose executable was replaced on disk (as an update does) still
  // runs under its old name, which the kernel marks with this suffix.
  static const std::string kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() &&
      target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) target.resize(target.size() - kDeleted.size());
  }
  const std::size_t slash = target.find_last_of('/');
  name = slash == std::string::npos ? target : target.substr(slash + 1);
  path = target;
  return !name.empty();
}

bool IsExecutableFile_(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// First executable file called name in the directories of PATH. Empty PATH
// entries (the current directory) are not searched.
std::string FindOnPath_(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string list(path);
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
      if (IsExecutableFile_(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

// Starts path with args and does not wait for it; the caller collects the
// exit status of pid.
bool Spawn_(const std::string& path, const std::vector<std::string>& args, const std::string& workingDir, pid_t& pid,
            int& errorCode) {
  SpawnFileActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) {
    errorCode = ENOMEM;
    return false;
  }
  int rc = 0;
  if (!workingDir.empty()) rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), workingDir.c_str());
  // Only the standard handles are passed on.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  sigset_t noSignals;
  sigset_t allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(attributes.get(), &noSignals);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attributes.get(), &allSignals);
  if (rc == 0) rc = ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) {
    errorCode = rc;
    return false;
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  rc = ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (rc != 0) {
    errorCode = rc;
    return false;
  }
  errorCode = 0;
  return true;
}

// Collects the exit status of pid on a detached thread, so that the child
// leaves no zombie behind.
void ReapLater_(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool SpawnDetached_(const std::string& path, const std::vector<std::string>& args, const std::string& workingDir,
                    int& errorCode) {
  pid_t pid = 0;
  if (!Spawn_(path, args, workingDir, pid, errorCode)) return false;
  ReapLater_(pid);
  return true;
}

class PosixWatchedProcess final : public WatchedProcess {
 public:
  explicit PosixWatchedProcess(pid_t pid) : m_pid(pid) {}
  ~PosixWatchedProcess() override {
    if (!m_reaped) ReapLater_(m_pid);
  }
  PosixWatchedProcess(const PosixWatchedProcess&) = delete;
  PosixWatchedProcess& operator=(const PosixWatchedProcess&) = delete;

  bool waitForExit(std::chrono::milliseconds limit, int& exitCode) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (Reap_(false)) {
        exitCode = m_exitCode;
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  bool terminate(std::uint32_t /*exitCode*/) override {
    // The child is not reaped before this signal, so its id cannot have been
    // given to another process.
    if (!m_reaped) ::kill(m_pid, SIGKILL);
    return Reap_(true);
  }

 private:
  bool Reap_(bool block) {
    if (m_reaped) return true;
    int status = 0;
    pid_t result = 0;
    do {
      result = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result != m_pid) return false;
    m_reaped = true;
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return true;
  }

  const pid_t m_pid;
  bool m_reaped = false;
  int m_exitCode = 0;
};

class PosixProcessControl final : public ProcessControl {
 public:
  bool startProcess(const std::string& exePath, const std::string& argumentText, const std::string& workingDir,
                    int& errorCode) override {
    // The child changes directory before it loads the program; a relative
    // path must still name the file as seen from here.
    std::string path = exePath;
    if (!path.empty() && path.front() != '/' && !workingDir.empty()) {
      std::error_code ec;
      path = std::filesystem::absolute(exePath, ec).string();
      if (ec) path = exePath;
    }
    return SpawnDetached_(path, splitWindowsCommandLine(argumentText), workingDir, errorCode);
  }

  bool listProcesses(std::vector<ProcessEntry>& processes) override {
    processes.clear();
    std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc"));
    if (!dir) return false;
    const uid_t self = ::getuid();
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string pidText = entry->d_name;
      if (pidText.empty() || !std::all_of(pidText.begin(), pidText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      const ProcessId id = static_cast<ProcessId>(std::strtoul(pidText.c_str(), nullptr, 10));
      // The executable's link first: it fails at once for kernel threads and
      // for other users' processes (unless this is root), which then cost no
      // read of their status.
      ProcessEntry process;
      process.id = id;
      if (!ProcessExe_(pidText, process.exePath, process.exeName)) continue;
      // The owner of the process's directory (its effective user) rather
      // than the real user of its status: one stat instead of reading the
      // status text, which the kernel composes for every process listed.
      // Ending a process checks its real user again.
      struct stat info;
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, 0) != 0 || info.st_uid != self) continue;
      processes.push_back(std::move(process));
    }
    std::sort(processes.begin(), processes.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.id < b.id; });
    return true;
  }

  ProcessId currentProcessId() override { return static_cast<ProcessId>(::getpid()); }

  bool terminateProcess(ProcessId id, std::uint32_t /*exitCode*/) override {
    if (id == 0 || id > static_cast<ProcessId>(std::numeric_limits<pid_t>::max())) return false;
    // The descriptor pins the process: if the id is reused after this point,
    // the signal cannot reach the newcomer.
    UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0)));
    if (process.get() < 0) return false;
    uid_t owner = 0;
    if (!ProcessRealUid_(std::to_string(id), owner) || owner != ::getuid()) return false;
    return ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0) == 0;
  }

  bool shellOpen(const std::string& target, const std::string& parameters) override {
    int errorCode = 0;
    if (IsExecutableFile_(target)) {
      std::vector<std::string> args{target};
      if (!parameters.empty()) args.push_back(parameters);
      return SpawnDetached_(target, args, {}, errorCode);
    }
    const std::string opener = FindOnPath_("xdg-open");
    if (opener.empty()) return false;
    std::vector<std::string> args{opener, target};
    if (!parameters.empty()) args.push_back(parameters);
    return SpawnDetached_(opener, args, {}, errorCode);
  }

  std::unique_ptr<WatchedProcess> startWatched(const std::string& exePath, const std::string& parameters,
                                               int& errorCode) override {
    std::vector<std::string> args{exePath};
    if (!parameters.empty()) args.push_back(parameters);
    pid_t pid = 0;
    if (!Spawn_(exePath, args, {}, pid, errorCode)) return nullptr;
    return std::make_unique<PosixWatchedProcess>(pid);
  }
};

}  // namespace

std::unique_ptr<ProcessControl> makeProcessControl() {
  return std::make_unique<PosixProcessControl>();
}

}  // namespace Platform
