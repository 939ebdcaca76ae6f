#pragma once
// Test helpers around the fake process program (fakeprocess.cpp): copies of it
// under a chosen name, sleeping instances the test owns and reaps, and the
// record a started copy leaves behind. The including test defines
// MORVIK_FAKE_PROCESS as the path of the built program.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace morvik_test {

// Copies the fake program to dest (creating its directory), executable.
inline void installFakeProcess(const std::filesystem::path& dest) {
  std::filesystem::create_directories(dest.parent_path());
  std::filesystem::copy_file(MORVIK_FAKE_PROCESS, dest, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(dest, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
}

// How a copy was started, as it recorded in "<path>.out".
struct StartRecord {
  std::string cwd;
  std::vector<std::string> args;
};

// Waits until the copy at exePath has written its record (it does so at once
// when started; the limit only keeps a broken test from hanging) and reads it.
inline bool waitForStartRecord(const std::filesystem::path& exePath, StartRecord& record) {
  const std::filesystem::path out = exePath.string() + ".out";
  for (int i = 0; i < 3000 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  if (!in) return false;
  record = {};
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("cwd:", 0) == 0) record.cwd = line.substr(4);
    if (line.rfind("arg:", 0) == 0) record.args.push_back(line.substr(4));
  }
  return true;
}

// A sleeping copy started by the test itself, so that the test can reap it
// and see how it ended. Killed and reaped on destruction if still running.
class SleepingProcess {
 public:
  // Starts exePath with argv[0] = exePath, "--sleep" and extra; waits until
  // the program reports that it is ready.
  explicit SleepingProcess(const std::filesystem::path& exePath, std::vector<std::string> extra = {}) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> args{exePath.string(), "--sleep"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exePath.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc == 0) {
      m_pid = pid;
      char buffer[6] = {};
      std::size_t got = 0;
      while (got < 6) {
        const ssize_t n = ::read(fds[0], buffer + got, 6 - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      m_ready = got == 6 && std::string(buffer, 6) == "ready\n";
    }
    ::close(fds[0]);
  }
  ~SleepingProcess() {
    if (m_pid > 0 && !m_reaped) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
  }
  SleepingProcess(const SleepingProcess&) = delete;
  SleepingProcess& operator=(const SleepingProcess&) = delete;

  bool ready() const { return m_ready; }
  pid_t pid() const { return m_pid; }

  // True while the process has not ended (does not wait).
  bool running() {
    if (m_reaped || m_pid <= 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_reaped = true;
      m_status = status;
    }
    return r == 0;
  }

  // Waits until the process has ended; true when it was killed by signal.
  bool waitKilledBy(int signal) {
    if (!m_reaped) {
      int status = 0;
      if (::waitpid(m_pid, &status, 0) != m_pid) return false;
      m_reaped = true;
      m_status = status;
    }
    return WIFSIGNALED(m_status) && WTERMSIG(m_status) == signal;
  }

 private:
  pid_t m_pid = -1;
  bool m_ready = false;
  bool m_reaped = false;
  int m_status = 0;
};

}  // namespace morvik_test
