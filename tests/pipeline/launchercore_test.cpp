// LauncherCore::start run in-process with the process services faked and
// every host on a closed loopback port (see closedhosts.json),
// while another thread presses Retry as the window's button would.

#include "pipeline/launchercore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "pipeline/runcontext.h"
#include "platform/process.h"
#include "platform/system.h"
#include "settings/deployment.h"
#include "settings/launchsettings.h"
#include "support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using morvik_test::readFile;
using morvik_test::writeFile;

// Every host of the run closed: the override file beside this test, applied
// to the built-in settings and handed in as main hands in the loaded ones.
Settings::DeploymentSettings closedHosts() {
  Settings::DeploymentSettings hosts = Settings::builtinDeployment();
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(Settings::applyDeploymentOverride(hosts, readFile(MORVIK_PIPELINE_DEPLOYMENT)));
  return hosts;
}

// Records what the launcher asks for instead of touching real processes. The test keeps a shared
// pointer to it and reads the records under the same mutex the methods take.
class FakeProcesses : public Platform::ProcessControl {
 public:
  bool startProcess(const std::string& exePath, const std::string& argumentText, const std::string& workingDir,
                    int& errorCode) override {
    std::lock_guard lock(mutex);
    // The parts are joined by '|', so a test can cut at the first one to get the executable path.
    started.push_back(exePath + "|" + argumentText + "|" + workingDir);
    errorCode = 0;
    return true;
  }
  // Entries 5 and 6 have the right names but lie outside the project, and 9 lies inside it under
  // another name. Only 7 and 8 match in both respects.
  bool listProcesses(std::vector<Platform::ProcessEntry>& processes) override {
    // Only the processes of this installation may be ended.
    processes = {{5, "MorvikLauncher", "/elsewhere/launcher/MorvikLauncher"},
                 {6, "engine2.dat", "/elsewhere/engine2/engine2.dat"},
                 {7, "engine2.dat", project + "engine2/engine2.dat"},
                 {8, "MorvikLauncher", project + "launcher/MorvikLauncher"},
                 {9, "other", project + "other"}};
    return true;
  }
  // This id does not occur in the process list, so no entry there stands for the launcher itself.
  Platform::ProcessId currentProcessId() override { return 1; }
  bool terminateProcess(Platform::ProcessId id, std::uint32_t) override {
    std::lock_guard lock(mutex);
    terminated.push_back(id);
    return true;
  }
  bool shellOpen(const std::string& target, const std::string& parameters) override {
    std::lock_guard lock(mutex);
    opened.push_back(target + "|" + parameters);
    return true;
  }
  // Fails each time with a null process and error code 2. The attempt lands in opened, next to the
  // shellOpen calls, so a size check on that list covers both ways of opening something.
  std::unique_ptr<Platform::WatchedProcess> startWatched(const std::string& exePath, const std::string& parameters,
                                                         int& errorCode) override {
    std::lock_guard lock(mutex);
    opened.push_back(exePath + "|" + parameters);
    errorCode = 2;
    return nullptr;
  }
  // The installation under test, ending in a separator.
  std::string project;
  std::mutex mutex;
  std::vector<std::string> started;
  std::vector<Platform::ProcessId> terminated;
  std::vector<std::string> opened;
};

// The front-end's stand-in: counts the window requests and records the
// download and unpacking reports.
class FakeView : public LauncherView {
 public:
  void hideWindow() override { ++hides; }
  void closeWindow() override { ++closes; }
  void onDownloadProgress(Settings::UpdateType type, int percent, std::string text) override {
    // Progress is recorded as type:percent:text, while failures put '!' after the type, so the two
    // can be told apart in one list.
    Record_(std::to_string(type) + ":" + std::to_string(percent) + ":" + text);
  }
  void onDownloadFailed(Settings::UpdateType type, std::string reason, FailureReport) override {
    Record_(std::to_string(type) + "!" + reason);
  }
  void onUnzipBegin(int entryCount) override { Record_("unzip " + std::to_string(entryCount)); }
  void onUnzipProgress(int, int, const char*) override {}
  void onUnzipEnd(bool) override {}

  // Returns a copy made under the lock, so the caller can go through it while reports may still be
  // added.
  std::vector<std::string> reports() {
    std::lock_guard lock(m_mutex);
    return m_reports;
  }
  // Atomic, so the counts can be changed and read without taking m_mutex.
  std::atomic<int> hides{0};
  std::atomic<int> closes{0};

 private:
  void Record_(std::string report) {
    std::lock_guard lock(m_mutex);
    m_reports.push_back(std::move(report));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_reports;
};

class LauncherCorePipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written before a test builds its core, so the run finds a version file in place. The project
    // directory is new for each test.
    writeFile(m_project.path() / "launcher" / "version.json", R"({"launcherVersion": 100, "remainLog": 0})");
  }

  // The context main would build for cmdLine, in the test's project directory
  // and with the fake process services.
  RunContext& context(const std::string& cmdLine) {
    // This replaces the settings as a whole, so the project directory has to be set after it.
    m_context.settings = LaunchSettings::fromCmdLine(cmdLine, closedHosts());
    m_context.settings.projectDir = m_project.dir();
    m_context.processControl = m_processes;
    // listProcesses builds the paths of entries 7 to 9 from this, so it must be set before the run
    // starts.
    m_processes->project = m_project.dir();
    return m_context;
  }

  // The log beside the test executable, where initLog puts it.
  static std::string logText() {
    // Lines still held back by the logger would otherwise be missing from the file.
    Log::flushLog();
    const std::string exe = Platform::executablePath();
    // Keeps the separator: "/a/b/test" becomes "/a/b/". With no slash at all, npos + 1 wraps to 0
    // and the name stands alone.
    return readFile(exe.substr(0, exe.rfind('/') + 1) + "launcher.log");
  }

  morvik_test::TempDir m_project;
  std::shared_ptr<FakeProcesses> m_processes = std::make_shared<FakeProcesses>();
  std::shared_ptr<FakeView> m_view = std::make_shared<FakeView>();
  RunContext m_context;
};

// Without arguments the run opens one page and closes the window. The missing download directory
// and state.info show that no update stage was entered.
TEST_F(LauncherCorePipeline, EmptyCommandLineOpensTheHomePageOnly) {
  LauncherCore core(context(""), m_view);
  core.start();
  std::lock_guard lock(m_processes->mutex);
  ASSERT_EQ(m_processes->opened.size(), 1u);
  EXPECT_NE(m_processes->opened[0].find("/home/production/"), std::string::npos) << m_processes->opened[0];
  EXPECT_TRUE(m_processes->started.empty());
  EXPECT_TRUE(m_processes->terminated.empty());
  EXPECT_EQ(m_view->closes.load(), 1);
  EXPECT_FALSE(fs::exists(m_project.path() / "download"));
  EXPECT_FALSE(fs::exists(m_project.path() / "launcher" / "state.info"));
}

TEST_F(LauncherCorePipeline, RunsBothStagesWhileRetryHitsTheManagers) {
  // The token is given here so that the log can be searched for it; the expected start line shows
  // it blanked.
  LauncherCore core(context("userId=42&token=pipeSecret&gameType=g1&isNewEngine=1"), m_view);
  std::atomic<bool> done{false};
  // Presses Retry without pause until start() has returned, so the calls fall into as many moments
  // of the run as possible, including those where one stage gives way to the next.
  std::thread ui([&] {
    while (!done.load()) {
      core.retry();
      std::this_thread::yield();
    }
  });
  core.start();
  done = true;
  // The thread uses core and done by reference, so it has to end before either goes out of scope.
  ui.join();

  const std::string log = logText();
  // These texts must match the log letter for letter; other lines may stand between them.
  const char* order[] = {"LauncherCore::project directory: ",
                         "LauncherCore::start(), cmdLine=[userId=42&token=&gameType=g1&isNewEngine=1]",
                         "initializing client checker",
                         "checking client udpate",
                         "launcher:clientUpdate:finish",
                         "initializing game res checker",
                         "checking game resource update",
                         "launcher:gameResUpdate:finish",
                         "starting game",
                         "MiscUtil::end() called"};
  std::size_t at = 0;
  for (const char* line : order) {
    // Each search starts at the previous hit, so a line that appears only before its predecessor
    // counts as missing.
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
  // Searches the whole log, since the token could leak through a line other than the start line.
  EXPECT_EQ(log.find("pipeSecret"), std::string::npos);
  EXPECT_EQ(log.find("reinit gameRes json"), std::string::npos);
  EXPECT_EQ(log.find("no update from last check, run game"), std::string::npos);
  for (const char* dir : {"download", "launcher", "client", "engine2"})
    EXPECT_TRUE(fs::is_directory(m_project.path() / dir));
  // Both checks failed: both updates stay pending.
  const std::string state = readFile(m_project.path() / "launcher" / "state.info");
  // Fatal on purpose: the two flags read next are the last bytes of a 16-byte file, and a shorter
  // one would be indexed past its end.
  ASSERT_EQ(state.size(), 16u);
  EXPECT_EQ(state[14], 1);
  EXPECT_EQ(state[15], 1);

  std::lock_guard lock(m_processes->mutex);
  // The game is started once, despite the failed checks and the repeated retries.
  ASSERT_EQ(m_processes->started.size(), 1u);
  // Compares only the part before the first '|', leaving the arguments and working directory
  // unchecked.
  EXPECT_EQ(m_processes->started[0].substr(0, m_processes->started[0].find('|')),
            m_project.dir() + "engine2/engine2.dat");
  // The running game (7) and the other launcher (8) were ended.
  EXPECT_EQ(m_processes->terminated, (std::vector<Platform::ProcessId>{7, 8}));
  EXPECT_EQ(m_view->closes.load(), 1);
  // With every host closed the run never gets as far as a download or an unpacking, so the view
  // hears of neither progress nor failure.
  EXPECT_TRUE(m_view->reports().empty());
}

}  // namespace
