#pragma once
// Set-up shared by the end-to-end tests that run the built MorvikLauncher in a
// temporary installation against morvik-sandbox. The including target defines
// MORVIK_LAUNCHER_EXE, MORVIK_SANDBOX_EXE, MORVIK_SAMPLE_GAME_EXE and
// MORVIK_SANDBOX_CACHE (where the sandboxes keep their packages between tests).

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace morvik_e2e {

inline const std::string kGameType = "g1001";
// Upper bounds that only end a hung run; no result depends on them. The
// first sandbox of a build packs the launcher (tens of MiB with debug
// information) six times before it listens: on a loaded machine that takes
// over a minute (the later ones take the packages from the cache).
inline constexpr std::chrono::seconds kRunLimit{240};
inline constexpr std::chrono::seconds kStartLimit{180};

// Polls done until it holds (true) or limit has passed (false).
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit,
               std::chrono::milliseconds poll = std::chrono::milliseconds(50));

// Starts args[0] (an absolute path) with exactly env; standard output and
// error are appended to out and err. input: read end of a pipe for the
// child's standard input; -1: /dev/null. Returns -1 when it did not start.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::filesystem::path& out,
            const std::filesystem::path& err, int input = -1);

// Exit status; 1000 + the signal number for a process ended by a signal;
// -1 when the process did not end in time (it is killed).
int waitExit(pid_t pid, std::chrono::seconds limit);

// Wine is looked up when the test runs, not when the tree is configured: the
// test command installs it (scripts/setup-windows) after the Linux tree is
// configured, and a lookup cached from before would miss it. Debian puts the
// programs in /usr/lib/wine; PATH comes first so that another Wine can be used.
// Empty when there is none.
std::string findWineProgram(const std::string& name);

// Ids of running processes whose executable lies under dir.
std::vector<pid_t> processesUnder(const std::filesystem::path& dir);

// A temporary directory with an installation, a sandbox publisher and the
// files the launcher and the sample game leave; whatever still runs from it
// is ended afterwards.
class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the sandbox for scenario, accepting token, with extraArgs added,
  // and waits until it has written the override file.
  void startSandbox(const std::string& scenario, const std::string& token,
                    const std::vector<std::string>& extraArgs = {});

  // An installation holding only the launcher, as an installer leaves it.
  void layDownLauncherOnly();

  // The installed launcher, under the built launcher's file name.
  std::filesystem::path launcherExe() const {
    return m_install / "launcher" / std::filesystem::path(MORVIK_LAUNCHER_EXE).filename();
  }

  // This process's environment without display, MORVIK_ variables and the
  // names that extra sets; then extra, and the override file and the game's
  // record unless extra names them.
  std::vector<std::string> launcherEnvironment(const std::vector<std::string>& extra) const;

  std::string log() const { return morvik_test::readFile(m_install / "launcher" / "launcher.log"); }

  morvik_test::TempDir m_tmp;
  std::filesystem::path m_install;
  std::filesystem::path m_sandboxRoot;
  std::filesystem::path m_override;
  std::filesystem::path m_gameOut;
  pid_t m_sandboxPid = -1;
};

}  // namespace morvik_e2e
