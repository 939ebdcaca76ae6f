/*
 * Starts and watches child processes for the end-to-end tests and prepares the directories and
 * environment they run in. SetUp fixes the paths that the other fixture methods share.
 * startSandbox launches the publisher through spawn and uses waitUntil to wait for its override
 * file, whose path launcherEnvironment then passes to the launcher. waitExit polls with waitUntil
 * too, and turns the way a child ended into one number. TearDown kills what still runs from the
 * temporary directory before it ends the sandbox.
 */
#include "e2esupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace morvik_e2e {

namespace fs = std::filesystem;
using morvik_test::readFile;
using morvik_test::writeFile;

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit, std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it is evaluated at least once and one that
  // already holds succeeds even with a limit of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out,
            const fs::path& err, int input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) {
    // The duplicate on descriptor 0 does not inherit close-on-exec, so a pipe opened with
    // O_CLOEXEC still reaches the child as its standard input.
    posix_spawn_file_actions_adddup2(&actions, input, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> argv;
  // These are pointers into the caller's strings, which must stay unchanged until posix_spawn
  // returns. The list must not be empty, as argv[0] is also the program path and PATH is not
  // searched.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& var : env) envp.push_back(const_cast<char*>(var.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // After a failure the content of pid is unspecified, so it is set back to -1.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitExit(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs and its id once it has ended. The process
  // must be a child of this one; for another, the call fails and the wait lasts until the limit.
  const bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  // Exit statuses lie between 0 and 255, so the sums cannot collide with them: SIGKILL, signal 9,
  // gives 1009.
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<pid_t> processesUnder(const fs::path& dir) {
  std::vector<pid_t> found;
  std::error_code ec;
  // The closing slash keeps /tmp/a from matching a program under /tmp/ab.
  const std::string prefix = dir.string() + "/";
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end during the scan or its link may be unreadable; it is then passed over and
    // the scan goes on.
    std::error_code linkError;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
    if (!linkError && exe.string().rfind(prefix, 0) == 0) found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

void E2eTest::SetUp() {
  m_install = m_tmp.path() / "install";
  m_sandboxRoot = m_tmp.path() / "sandbox";
  m_override = m_tmp.path() / "override.json";
  m_gameOut = m_tmp.path() / "game-run.txt";
  // Only the installation directory is created. The override file must not exist yet, because its
  // appearance is what startSandbox waits for.
  fs::create_directories(m_install);
}

void E2eTest::TearDown() {
  for (pid_t pid : processesUnder(m_tmp.path())) ::kill(pid, SIGKILL);
  // The value -1 means that no sandbox was started; given to kill, it would address every process
  // this user may signal.
  if (m_sandboxPid > 0) {
    ::kill(m_sandboxPid, SIGTERM);
    ::waitpid(m_sandboxPid, nullptr, 0);
  }
}

void E2eTest::startSandbox(const std::string& scenario, const std::string& token,
                           const std::vector<std::string>& extraArgs) {
  // Port 0 leaves the choice of number open; tests take the actual address from the override file.
  std::vector<std::string> args = {MORVIK_SANDBOX_EXE,
                                   "--root",
                                   m_sandboxRoot.string(),
                                   "--launcher-exe",
                                   MORVIK_LAUNCHER_EXE,
                                   "--game-exe",
                                   MORVIK_SAMPLE_GAME_EXE,
                                   "--port",
                                   "0",
                                   "--scenario",
                                   scenario,
                                   "--print-override",
                                   m_override.string(),
                                   "--game-type",
                                   kGameType,
                                   "--token",
                                   token,
                                   "--cache",
                                   MORVIK_SANDBOX_CACHE};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<std::string> env;
  for (char** var = environ; *var != nullptr; ++var) env.emplace_back(*var);
  // The id is stored before the wait below, so TearDown also ends a sandbox that did not become
  // ready in time.
  m_sandboxPid = spawn(args, env, m_tmp.path() / "sandbox.out", m_tmp.path() / "sandbox.err");
  ASSERT_GT(m_sandboxPid, 0);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(m_override); }, kStartLimit)) << readFile(m_tmp.path() / "sandbox.err");
}

void E2eTest::layDownLauncherOnly() {
  fs::create_directories(m_install / "launcher");
  fs::copy_file(MORVIK_LAUNCHER_EXE, launcherExe(), fs::copy_options::overwrite_existing);
  writeFile(m_install / "launcher" / "version.json",
            R"({"launcherVersion": 100, "env": "production", "isKesto": 0, "remainLog": 0})");
}

std::vector<std::string> E2eTest::launcherEnvironment(const std::vector<std::string>& extra) const {
  const auto setByExtra = [&](const std::string& name) {
    for (const std::string& var : extra) {
      // Compares only what stands before the equals sign: "PATH=/x" matches PATH but not
      // PATH_INFO.
      if (var.compare(0, var.find('='), name) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** var = environ; *var != nullptr; ++var) {
    const std::string text = *var;
    const std::string name = text.substr(0, text.find('='));
    // Inherited names that extra sets are dropped, so the child does not receive two entries for
    // one variable.
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name.rfind("MORVIK_", 0) == 0 || setByExtra(name)) continue;
    env.push_back(text);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  // Inherited MORVIK_ variables were removed above, so these defaults give way only to values from
  // extra.
  if (!setByExtra("MORVIK_DEPLOYMENT_FILE")) env.push_back("MORVIK_DEPLOYMENT_FILE=" + m_override.string());
  if (!setByExtra("MORVIK_SAMPLE_GAME_OUT")) env.push_back("MORVIK_SAMPLE_GAME_OUT=" + m_gameOut.string());
  return env;
}

std::string findWineProgram(const std::string& name) {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::string text = path;
    for (std::size_t start = 0; start <= text.size();) {
      // Without a further colon the entry runs to the end of the text. Empty entries are skipped:
      // "/a::/b" yields /a and /b.
      const std::size_t end = std::min(text.find(':', start), text.size());
      if (end > start) dirs.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  dirs.push_back("/usr/lib/wine");
  for (const std::string& dir : dirs) {
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

}  // namespace morvik_e2e
