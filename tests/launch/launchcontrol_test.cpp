/*
 * Exercises LaunchControl end to end: it starts fake game, launcher and browser programs from a
 * temporary project folder, then checks what the started program recorded, what was logged and
 * which processes were ended. Tests fill in the settings and run state first and only then build
 * the control, because the command line is taken at construction. Real processes go through a
 * filter that hides whatever the test did not register, while the table-driven kill tests work on
 * an invented process list. Start attempts, window calls and terminations are counted in the
 * doubles, so a test can tell one action from two.
 */
#include "launch/launchcontrol.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>

#include "analytics/reporter.h"
#include "platform/helperprocess.h"
#include "settings/deployment.h"
#include "settings/launcherdefine.h"
#include "settings/launchsettings.h"
#include "settings/runstate.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;
using morvik_test::installFakeProcess;
using morvik_test::LogCapture;
using morvik_test::SleepingProcess;
using morvik_test::StartRecord;
using morvik_test::TempDir;
using morvik_test::waitForStartRecord;
using Platform::ProcessControl;
using Platform::ProcessEntry;
using Platform::ProcessId;

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Counts occurrences that do not overlap, since the search resumes behind each hit: "aa" in "aaaa"
// is found at 0 and 2 and gives 2. The part must not be empty; an empty one is found again at the
// same place and the loop would not end.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The platform's process services, limited to the processes this test
// started: other programs on the machine may carry the same names.
class OwnProcessesOnly : public ProcessControl {
 public:
  // Registers a process the test started. Until its id is in the set, listProcesses hides the
  // process and terminateProcess refuses it. The cast gives the id the type that the list entries
  // carry, so the two can be compared.
  void allow(pid_t pid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_allowed.insert(static_cast<ProcessId>(pid));
  }
  int starts() const { return m_starts; }

  bool startProcess(const std::string& exePath, const std::string& argumentText, const std::string& workingDir,
                    int& errorCode) override {
    // Counted before the real call, so the number is that of attempts and a failed start is
    // included. The repair test relies on this: a broken executable that is repaired gives 2.
    ++m_starts;
    return m_real->startProcess(exePath, argumentText, workingDir, errorCode);
  }
  // Takes the real list and drops each entry whose id was not registered. A failed read is passed
  // on as a failure before anything is filtered. The lock covers just the filtering, as the set is
  // the only shared data here.
  bool listProcesses(std::vector<ProcessEntry>& processes) override {
    if (!m_real->listProcesses(processes)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(processes, [&](const ProcessEntry& e) { return m_allowed.count(e.id) == 0; });
    return true;
  }
  ProcessId currentProcessId() override { return m_real->currentProcessId(); }
  // Second barrier behind the filtered list: even an id obtained in some other way is refused with
  // false unless it was registered. The lock is released before the real call, so the mutex is not
  // held while a process is being ended.
  bool terminateProcess(ProcessId id, std::uint32_t exitCode) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_allowed.count(id) == 0) return false;
    }
    return m_real->terminateProcess(id, exitCode);
  }
  bool shellOpen(const std::string& target, const std::string& parameters) override {
    return m_real->shellOpen(target, parameters);
  }
  std::unique_ptr<Platform::WatchedProcess> startWatched(const std::string& exePath, const std::string& parameters,
                                                         int& errorCode) override {
    // Watched starts share the counter with plain ones, so starts() does not depend on which of
    // the two ways was used.
    ++m_starts;
    return m_real->startWatched(exePath, parameters, errorCode);
  }

 private:
  std::unique_ptr<ProcessControl> m_real = Platform::makeProcessControl();
  std::mutex m_mutex;
  // Empty at first, so a test that registers nothing sees an empty process list and can end
  // nothing.
  std::set<ProcessId> m_allowed;
  std::atomic<int> m_starts{0};
};

// A process list that exists only in the test; records what would be ended.
class FakeProcessList : public ProcessControl {
 public:
  // With listOk false, the list reports failure on each read, which lets a test check that nothing
  // is ended on the strength of a failed read.
  FakeProcessList(std::vector<ProcessEntry> processes, ProcessId self, bool listOk = true)
      : m_processes(std::move(processes)), m_self(self), m_listOk(listOk) {}

  bool startProcess(const std::string&, const std::string&, const std::string&, int& errorCode) override {
    errorCode = 1;
    return false;
  }
  bool listProcesses(std::vector<ProcessEntry>& processes) override {
    ++lists;
    // The entries are handed out even when the read is reported as failed. Code that ignored the
    // result would therefore find processes to end, and the ListFails case would notice.
    processes = m_processes;
    return m_listOk;
  }
  ProcessId currentProcessId() override { return m_self; }
  // Only notes the request, in call order. The entry stays in the list, so a later read would
  // still show a process that was "ended" before.
  bool terminateProcess(ProcessId id, std::uint32_t exitCode) override {
    terminated.push_back({id, exitCode});
    return true;
  }
  bool shellOpen(const std::string&, const std::string&) override { return false; }
  std::unique_ptr<Platform::WatchedProcess> startWatched(const std::string&, const std::string&,
                                                         int& errorCode) override {
    errorCode = 1;
    return nullptr;
  }

  // Id and exit code of each request, oldest first. The order matters, because the tests compare
  // the whole vector and thereby check that games go before launchers.
  std::vector<std::pair<ProcessId, std::uint32_t>> terminated;
  int lists = 0;

 private:
  std::vector<ProcessEntry> m_processes;
  ProcessId m_self;
  bool m_listOk;
};

// Stands in for the launcher's window and counts the requests instead of acting on them. The
// counters are atomic, so a call from another thread would be counted correctly too.
class CountingWindow : public LauncherWindow {
 public:
  void hideWindow() override { ++hides; }
  void closeWindow() override { ++closes; }
  std::atomic<int> hides{0};
  std::atomic<int> closes{0};
};

// A clock that runs 2 * 24 * 3600 = 172800 seconds ahead. Handed to control(), it makes files
// written a moment ago look two days old, without the test having to wait or to change file times.
std::int64_t InTwoDays() {
  return static_cast<std::int64_t>(std::time(nullptr)) + 2 * 24 * 3600;
}

// Common ground of the tests that start or end real programs: an empty project folder, settings
// pointing at it, a captured log and the filtered process services. GoogleTest builds a new
// fixture object for each test, so nothing carries over from one test to the next.
class GameStartTest : public ::testing::Test {
 protected:
  fs::path project(const std::string& relative) const { return m_project.path() / relative; }

  // The control of a run with m_settings (set them first: the command line is
  // taken at construction) and the test's own process services.
  LaunchControl& control(Platform::Clock clock = Platform::systemSeconds) {
    // Replaces the control of an earlier call, so a reference returned before is dangling
    // afterwards. A test that needs two calls on the same run must keep the reference, as the
    // second-call test does.
    m_control =
        std::make_unique<LaunchControl>(m_settings, m_runState, m_processes, std::move(clock), m_analytics, m_window);
    return *m_control;
  }

  TempDir m_project;
  // Reads m_project during construction, so m_project has to stay declared above it.
  LaunchSettings m_settings{.projectDir = m_project.dir()};
  RunState m_runState;
  Analytics::Reporter m_analytics;
  std::unique_ptr<LaunchControl> m_control;
  LogCapture m_log;
  CountingWindow m_window;
  std::shared_ptr<OwnProcessesOnly> m_processes = std::make_shared<OwnProcessesOnly>();
};

// One row of the argument test. The same start is described twice: as the list of arguments the
// program received and as the single text that was logged.
struct GameCase {
  const char* name;
  bool newEngine;
  std::string cmdLine;
  std::string version;
  // Includes the slot that normally holds the program name. It is empty here because the argument
  // text begins with a pair of quotes with nothing between them.
  std::vector<std::string> args;
  std::string argumentText;
};

// WithParamInterface is used rather than TestWithParam, because TestWithParam brings its own
// ::testing::Test base and the fixture already has one.
class RunGameArguments : public GameStartTest, public ::testing::WithParamInterface<GameCase> {};

TEST_P(RunGameArguments, GameReceivesTheArgumentTextInItsDirectory) {
  const GameCase& c = GetParam();
  // Settings and version must be in place before control() below; a command line set later would
  // not reach the run.
  m_settings.newEngine = c.newEngine;
  m_settings.cmdLine = c.cmdLine;
  m_runState.setGameVersion(c.version);
  const std::string dir = c.newEngine ? "engine2" : "client";
  const fs::path exe = project(dir) / (c.newEngine ? "engine2.dat" : "game.dat");
  // The executable must exist before runGame, as no repair is set in this test and the start would
  // otherwise fail.
  installFakeProcess(exe);

  LaunchControl& launch = control();
  launch.runGame();

  StartRecord record;
  // The game runs as a separate process, so its record may appear some time after runGame returns.
  // The assertion stops the test here, since the checks below would otherwise look at an empty
  // record.
  ASSERT_TRUE(waitForStartRecord(exe, record));
  EXPECT_EQ(record.args, c.args);
  EXPECT_TRUE(fs::equivalent(record.cwd, project(dir)));
  // The version is appended to the control's own copy: "userId=1" with version "35" becomes
  // "userId=1&gameVersion=35". An empty version still adds the key, giving
  // "userId=1&gameVersion=".
  EXPECT_EQ(launch.cmdLine(), c.cmdLine + "&gameVersion=" + c.version);
  EXPECT_EQ(m_settings.cmdLine, c.cmdLine) << "the run's own command line stays as given";
  EXPECT_TRUE(m_runState.isGameStarted());

  const std::string log = m_log.text();
  const std::string line = c.newEngine ? "runGame with new engine, cmd=" + exe.string() + ", newEngineArgs="
                                       : "runGame with old engine, cmd=" + exe.string() + ", oldEngineArgs=";
  // The closing line break is part of the search, so extra text after the arguments would make the
  // check fail.
  EXPECT_TRUE(Contains(log, line + c.argumentText + "\n")) << log;
  EXPECT_TRUE(Contains(log, "launcher:clientStarted")) << log;
  EXPECT_FALSE(Contains(log, "launcher:startClient")) << log;
}

// The rows differ in engine, version and blanks. A blank is not protected by quotes:
// "userId=1&lang=en US" with version 7 arrives as "userId=1&lang=en" and "US&gameVersion=7", while
// the logged text keeps it whole. The last lambda turns the row name into the test name, so names
// must be unique and consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Engines, RunGameArguments,
    ::testing::Values(
        GameCase{"NewEngine",
                 true,
                 "userId=1&gameType=g1",
                 "35",
                 {"", "-p", "userId=1&gameType=g1&gameVersion=35"},
                 "\"\" -p userId=1&gameType=g1&gameVersion=35"},
        GameCase{"OldEngine", false, "userId=1", "35", {"", "userId=1&gameVersion=35"}, "\"\" userId=1&gameVersion=35"},
        GameCase{"EmptyGameVersion",
                 true,
                 "userId=1",
                 "",
                 {"", "-p", "userId=1&gameVersion="},
                 "\"\" -p userId=1&gameVersion="},
        GameCase{"BlanksSplitAsOnWindows",
                 false,
                 "userId=1&lang=en US",
                 "7",
                 {"", "userId=1&lang=en", "US&gameVersion=7"},
                 "\"\" userId=1&lang=en US&gameVersion=7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GameStartTest, TokenReachesTheGameButNotTheLog) {
  m_settings.newEngine = true;
  m_settings.cmdLine = "userId=1&token=s3cr3t-t0ken&gameType=g1";
  m_runState.setGameVersion("4");
  const fs::path exe = project("engine2/engine2.dat");
  installFakeProcess(exe);

  control().runGame();

  StartRecord record;
  ASSERT_TRUE(waitForStartRecord(exe, record));
  // Checked with an assertion because index 2 is read next: 0 is the empty program name, 1 is "-p"
  // and 2 is the command line.
  ASSERT_EQ(record.args.size(), 3u);
  EXPECT_EQ(record.args[2], "userId=1&token=s3cr3t-t0ken&gameType=g1&gameVersion=4");
  const std::string log = m_log.text();
  EXPECT_TRUE(Contains(log, "runGame with new engine")) << log;
  // What follows the token must still be logged, so hiding the token may not cut off the rest of
  // the line.
  EXPECT_TRUE(Contains(log, "gameType=g1&gameVersion=4")) << log;
  // Looks for the beginning of the token only, so a log that shows a shortened token fails as
  // well.
  EXPECT_FALSE(Contains(log, "s3cr3t")) << log;
}

TEST_F(GameStartTest, SecondCallOnlySetsOldDownloadsAside) {
  m_settings.newEngine = true;
  m_settings.cmdLine = "userId=1";
  m_runState.setGameVersion("35");
  const fs::path exe = project("engine2/engine2.dat");
  installFakeProcess(exe);
  morvik_test::writeFile(project("download/first.zip"), "1");

  // The shifted clock makes the freshly written download old enough to be emptied from the garbage
  // in the first call.
  LaunchControl& launch = control(&InTwoDays);
  launch.runGame();
  StartRecord record;
  ASSERT_TRUE(waitForStartRecord(exe, record));
  // Set aside, then emptied with the rest of the garbage.
  EXPECT_FALSE(fs::exists(project("download")));
  EXPECT_TRUE(fs::is_empty(project("garbage")));

  // A new download folder appears after the game was started. The second call has to move it away
  // again but must neither start the game nor empty the garbage.
  morvik_test::writeFile(project("download/second.zip"), "2");
  launch.runGame();

  EXPECT_EQ(m_processes->starts(), 1);
  // The version appears once: a second call that appended it again would give
  // "userId=1&gameVersion=35&gameVersion=35".
  EXPECT_EQ(launch.cmdLine(), "userId=1&gameVersion=35");
  EXPECT_FALSE(fs::exists(project("download")));
  std::vector<fs::path> setAside;
  // The name of the folder set aside is not fixed, so the test takes whatever lies in the garbage
  // and requires exactly one entry before using it.
  for (const auto& entry : fs::directory_iterator(project("garbage"))) setAside.push_back(entry.path());
  ASSERT_EQ(setAside.size(), 1u);
  EXPECT_TRUE(fs::exists(setAside[0] / "second.zip"));

  const std::string log = m_log.text();
  EXPECT_EQ(Count(log, "PreGarbageClean: rename successfully"), 2u) << log;
  EXPECT_EQ(Count(log, "runGame with new engine"), 1u) << log;
  EXPECT_EQ(Count(log, "launcher:clientStarted"), 1u) << log;
  // Once against two renames shows that only the first call emptied the garbage. The
  // "PreGarbageClean: rename" lines do not disturb this count, as the text after the colon
  // differs.
  EXPECT_EQ(Count(log, "GarbageClean: success"), 1u) << log;
}

// The repair of a missing executable, at most once per run: a repair that
// restores it starts the game; one that leaves it to the updates leaves the
// game unstarted until the run's final start; a present executable is never
// verified.
TEST_F(GameStartTest, MissingExecutableIsRepairedOncePerRun) {
  // Broken means that the file exists but is no program, so the trouble shows only when the start
  // is tried. Missing is noticed before any attempt.
  enum class Before { Present, Missing, Broken };
  struct Case {
    const char* what;
    Before before;
    bool repairRestores;  // the repair puts a working executable in place
    bool repairAnswer;
    // Calls of the repair over the whole case, including the later final start; it is checked
    // after both.
    int repairs;
    int attemptsAtFirst;  // start attempts of the first runGame
  };
  // How the attempts come about: a missing file is repaired before the first attempt, so a
  // successful repair gives 1. A repair that answers false postpones the start, giving 0. One that
  // answers true without restoring anything still leads to 1 attempt, which fails. A broken file
  // fails once, is repaired and is tried again, giving 2.
  const Case cases[] = {
      {"present", Before::Present, false, true, 0, 1},
      {"missing, repaired by range", Before::Missing, true, true, 1, 1},
      {"missing, left to the updates", Before::Missing, false, false, 1, 0},
      {"missing, nothing to repair", Before::Missing, false, true, 1, 1},
      {"cannot start, repaired", Before::Broken, true, true, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Folder, run state and control are new for each case, because both the started mark and the
    // single repair belong to one run. A shared control would refuse the second case's start.
    TempDir project;
    m_settings.projectDir = project.dir();
    m_settings.newEngine = true;
    m_settings.cmdLine = "userId=1";
    const fs::path exe = project.path() / "engine2/engine2.dat";
    if (c.before == Before::Present) installFakeProcess(exe);
    if (c.before == Before::Broken) morvik_test::writeFile(exe, "not a program");
    // The process services are shared by all cases and their counter keeps growing, so each case
    // compares with the value at its beginning.
    const int startsBefore = m_processes->starts();
    int repairs = 0;
    RunState runState;
    LaunchControl launch(m_settings, runState, m_processes, Platform::systemSeconds, m_analytics, m_window);
    // The answer tells runGame whether to go on: true continues with the start, false leaves it to
    // a later call. The lambda holds references to locals, which are declared before the control
    // and therefore outlive it.
    launch.setStartRepair([&] {
      ++repairs;
      if (c.repairRestores) installFakeProcess(exe);
      return c.repairAnswer;
    });
    launch.runGame();
    EXPECT_EQ(repairs, c.repairs);
    EXPECT_EQ(m_processes->starts() - startsBefore, c.attemptsAtFirst);
    // The postponed start leaves no trace: not marked as started and no version appended. That is
    // what allows the second runGame to do the whole start, with the file now in place and without
    // asking for a repair.
    if (!c.repairAnswer) {
      EXPECT_FALSE(runState.isGameStarted());
      EXPECT_EQ(launch.cmdLine(), "userId=1") << "the start is still to come";
      installFakeProcess(exe);  // the updates install the client
      launch.runGame();
      EXPECT_EQ(m_processes->starts() - startsBefore, 1);
    }
    EXPECT_EQ(repairs, c.repairs) << "never a second repair";
    // True even for the row where nothing could be started: a failed attempt also ends the matter
    // for this run.
    EXPECT_TRUE(runState.isGameStarted());
    // The row with nothing to repair is left out, since no program was ever put in place and no
    // record can appear.
    if (c.repairRestores || c.before == Before::Present || !c.repairAnswer) {
      StartRecord record;
      EXPECT_TRUE(waitForStartRecord(exe, record));
    }
  }
}

// Neither an executable nor a repair is there, so the start fails. The run must still be marked as
// started and the garbage emptied, just as after a successful start.
TEST_F(GameStartTest, MissingGameIsReportedWithErrorCodeAndStillCountsAsStarted) {
  m_settings.newEngine = true;
  m_settings.cmdLine = "userId=1";
  m_runState.setGameVersion("35");
  morvik_test::writeFile(project("garbage/old/file"), "x");

  control().runGame();

  EXPECT_TRUE(m_runState.isGameStarted());
  EXPECT_TRUE(fs::is_empty(project("garbage")));
  // Joined as plain text, without a separator in between, so dir() must end in one; the path has
  // to match the logged one character by character.
  const std::string exe = m_project.dir() + "engine2/engine2.dat";
  const std::string log = m_log.text();
  EXPECT_TRUE(Contains(log, "launcher:startClient: lastError=2, " + exe + "\n")) << log;
  EXPECT_FALSE(Contains(log, "launcher:clientStarted")) << log;
}

// Four programs run inside the project: two with the same name, one differing in case and one of
// the other engine. Only one game.dat and the engine2.dat may be ended.
TEST_F(GameStartTest, KillGameProcessesEndsTheFirstOfEachGameOnly) {
  installFakeProcess(project("a/game.dat"));
  installFakeProcess(project("b/game.dat"));
  installFakeProcess(project("c/Game.dat"));
  installFakeProcess(project("d/engine2.dat"));
  SleepingProcess gameA(project("a/game.dat"));
  SleepingProcess gameB(project("b/game.dat"));
  SleepingProcess otherCase(project("c/Game.dat"));
  SleepingProcess engine2(project("d/engine2.dat"));
  for (SleepingProcess* p : {&gameA, &gameB, &otherCase, &engine2}) {
    ASSERT_TRUE(p->ready());
    // Without this the filtered list would hide the process, and the checks that it keeps running
    // would pass without proving anything.
    m_processes->allow(p->pid());
  }
  // Processes are enumerated in ascending id order.
  SleepingProcess& first = gameA.pid() < gameB.pid() ? gameA : gameB;
  // The system hands out the ids, so the starting order does not say which is lower. If gameA has
  // 812 and gameB has 805, gameB is the first and must be ended.
  SleepingProcess& second = gameA.pid() < gameB.pid() ? gameB : gameA;

  control().killGameProcesses();

  EXPECT_TRUE(engine2.waitKilledBy(SIGKILL));
  EXPECT_TRUE(first.waitKilledBy(SIGKILL));
  // Checked after the two waits, when the terminations that were asked for have taken effect.
  EXPECT_TRUE(second.running());
  EXPECT_TRUE(otherCase.running());
}

// Same names in another installation (or any program called like that):
// never ended.
TEST_F(GameStartTest, ProcessesOfAnotherInstallationKeepRunning) {
  // A second temporary folder, outside the project, laid out like a real installation. Names and
  // subfolders match, so only the location can tell these processes apart.
  TempDir other;
  const std::string launcher = Settings::LAUNCHER_EXE_NAME;
  for (const char* exe : {"client/game.dat", "engine2/engine2.dat"}) installFakeProcess(other.path() / exe);
  installFakeProcess(other.path() / "launcher" / launcher);
  SleepingProcess game(other.path() / "client/game.dat");
  SleepingProcess engine2(other.path() / "engine2/engine2.dat");
  SleepingProcess otherLauncher(other.path() / "launcher" / launcher);
  for (SleepingProcess* p : {&game, &engine2, &otherLauncher}) {
    ASSERT_TRUE(p->ready());
    // Made visible on purpose: the processes have to survive because of their path, not because
    // the filter hides them.
    m_processes->allow(p->pid());
  }

  LaunchControl& launch = control();
  launch.killGameProcesses();
  launch.killAnotherLauncher();

  EXPECT_TRUE(game.running());
  EXPECT_TRUE(engine2.running());
  EXPECT_TRUE(otherLauncher.running());
  EXPECT_FALSE(Contains(m_log.text(), "killing running launcher")) << m_log.text();
}

TEST_F(GameStartTest, KillAnotherLauncherEndsEveryExactNameMatch) {
  const std::string name = Settings::LAUNCHER_EXE_NAME;
  std::string lower = name;
  // The parameter is an unsigned char because tolower is undefined for negative values, which a
  // plain char may hold. The lower-case copy counts as another name only as long as the launcher's
  // name contains an upper-case letter.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  installFakeProcess(project("a") / name);
  installFakeProcess(project("b") / name);
  installFakeProcess(project("c") / lower);
  installFakeProcess(project("d") / (name + ".exe"));
  SleepingProcess launcherA(project("a") / name);
  SleepingProcess launcherB(project("b") / name);
  SleepingProcess otherCase(project("c") / lower);
  SleepingProcess otherName(project("d") / (name + ".exe"));
  for (SleepingProcess* p : {&launcherA, &launcherB, &otherCase, &otherName}) {
    ASSERT_TRUE(p->ready());
    m_processes->allow(p->pid());
  }

  control().killAnotherLauncher();

  EXPECT_TRUE(launcherA.waitKilledBy(SIGKILL));
  EXPECT_TRUE(launcherB.waitKilledBy(SIGKILL));
  EXPECT_TRUE(otherCase.running());
  EXPECT_TRUE(otherName.running());
  const std::string log = m_log.text();
  // The line break after the id keeps 123 from being taken for 1234.
  EXPECT_TRUE(Contains(log, "killing running launcher, pid:" + std::to_string(launcherA.pid()) + "\n")) << log;
  EXPECT_TRUE(Contains(log, "killing running launcher, pid:" + std::to_string(launcherB.pid()) + "\n")) << log;
  EXPECT_EQ(Count(log, "killing running launcher"), 2u) << log;
}

// One row of the kill test: an invented process table and the terminations expected from it, each
// as id and exit code. The games are ended with 0, the launchers with 1.
struct KillCase {
  const char* name;
  std::vector<ProcessEntry> processes;
  bool listOk;
  std::vector<std::pair<ProcessId, std::uint32_t>> killByName;     // killProcessByName("game.dat")
  std::vector<std::pair<ProcessId, std::uint32_t>> killLaunchers;  // killAnotherLauncher()
};

// The id the fake list reports as the current process; a row can use it to put the test itself
// among the candidates.
constexpr ProcessId kSelf = 50;

class KillOnProcessList : public ::testing::TestWithParam<KillCase> {};

TEST_P(KillOnProcessList, EndsTheRightProcessesWithTheirExitCodes) {
  const KillCase& c = GetParam();
  TempDir project;
  const LaunchSettings settings{.projectDir = project.dir()};
  RunState runState;
  Analytics::Reporter analytics;
  CountingWindow window;
  std::vector<ProcessEntry> processes = c.processes;
  for (ProcessEntry& process : processes) {
    // A relative path lies in the project; an absolute one is used as it is.
    if (!process.exePath.empty() && process.exePath.front() != '/') process.exePath = project.dir() + process.exePath;
  }
  // A new list for each operation, so each expectation starts from an empty record. The test keeps
  // its share of the pointer and can read the record after the temporary control is gone.
  auto byName = std::make_shared<FakeProcessList>(processes, kSelf, c.listOk);
  LaunchControl(settings, runState, byName, Platform::systemSeconds, analytics, window).killProcessByName("game.dat");
  EXPECT_EQ(byName->terminated, c.killByName);

  auto launchers = std::make_shared<FakeProcessList>(processes, kSelf, c.listOk);
  LaunchControl(settings, runState, launchers, Platform::systemSeconds, analytics, window).killAnotherLauncher();
  EXPECT_EQ(launchers->terminated, c.killLaunchers);

  // A run's sequence reads the table once (again only after a failed read)
  // and ends the same processes: the games first, the launchers after.
  auto run = std::make_shared<FakeProcessList>(processes, kSelf, c.listOk);
  LaunchControl launch(settings, runState, run, Platform::systemSeconds, analytics, window);
  launch.killGameProcesses();
  // No row contains an engine2.dat, so ending both games gives the same result here as asking for
  // game.dat alone.
  EXPECT_TRUE(run->terminated == c.killByName) << "the games end before the launchers";
  launch.killAnotherLauncher();
  std::vector<std::pair<ProcessId, std::uint32_t>> both = c.killByName;
  both.insert(both.end(), c.killLaunchers.begin(), c.killLaunchers.end());
  EXPECT_EQ(run->terminated, both);
  EXPECT_EQ(run->lists, c.listOk ? 1 : 2);
}

// A std::string, so that the rows can build paths such as "launcher/" + kLauncher.
const std::string kLauncher = Settings::LAUNCHER_EXE_NAME;

// FirstMatchOnly ends game 10 and leaves 20, but ends both launchers. ExactNameAndCase holds near
// misses only. In NeverThisProcess the own id 50 is passed over and the search goes on to 60.
// ListFails offers matching entries from a failed read. OnlyThisInstallation leaves out foreign
// folders, the empty path and the one leading out through "..", so 14 is the first game that
// counts and 32 the only launcher.
INSTANTIATE_TEST_SUITE_P(Lists, KillOnProcessList,
                         ::testing::Values(KillCase{"FirstMatchOnly",
                                                    {{10, "game.dat", "client/game.dat"},
                                                     {20, "game.dat", "client/game.dat"},
                                                     {30, kLauncher, "launcher/" + kLauncher},
                                                     {40, kLauncher, "launcher/" + kLauncher}},
                                                    true,
                                                    {{10, 0}},
                                                    {{30, 1}, {40, 1}}},
                                           KillCase{"ExactNameAndCase",
                                                    {{10, "Game.dat", "client/Game.dat"},
                                                     {11, "game.dat.bak", "client/game.dat.bak"},
                                                     {12, "game.da", "client/game.da"},
                                                     {13, "xgame.dat", "client/xgame.dat"},
                                                     {30, "morviklauncher", "launcher/morviklauncher"}},
                                                    true,
                                                    {},
                                                    {}},
                                           KillCase{"NeverThisProcess",
                                                    {{kSelf, "game.dat", "client/game.dat"},
                                                     {60, "game.dat", "client/game.dat"},
                                                     {kSelf, kLauncher, "launcher/" + kLauncher}},
                                                    true,
                                                    {{60, 0}},
                                                    {}},
                                           KillCase{"ListFails",
                                                    {{10, "game.dat", "client/game.dat"},
                                                     {30, kLauncher, "launcher/" + kLauncher}},
                                                    false,
                                                    {},
                                                    {}},
                                           KillCase{"OnlyThisInstallation",
                                                    {{10, "game.dat", "/opt/other-install/client/game.dat"},
                                                     {11, "game.dat", "/usr/bin/game.dat"},
                                                     {12, "game.dat", ""},
                                                     {13, "game.dat", "../client/game.dat"},
                                                     {14, "game.dat", "client/game.dat"},
                                                     {30, kLauncher, "/opt/other-install/launcher/" + kLauncher},
                                                     {31, kLauncher, ""},
                                                     {32, kLauncher, "launcher/" + kLauncher}},
                                                    true,
                                                    {{14, 0}},
                                                    {{32, 1}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Adds the protection of PATH, which belongs to the whole test process: a value left behind would
// change how later tests find programs. TearDown also runs after a failed assertion, so the
// restoring does not depend on the test's success.
class EndTest : public GameStartTest {
 protected:
  void SetUp() override {
    GameStartTest::SetUp();
    const char* path = ::getenv("PATH");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    m_savedPath = path ? path : "";
  }
  void TearDown() override {
    ::setenv("PATH", m_savedPath.c_str(), 1);
    GameStartTest::TearDown();
  }
  std::string m_savedPath;
};

TEST_F(EndTest, RunLauncherPassesTheSameCommandLineAndCloses) {
  const fs::path launcher = project("launcher") / Settings::LAUNCHER_EXE_NAME;
  installFakeProcess(launcher);
  // The blank and the quotes are deliberate: the new launcher must receive this text as one
  // unchanged argument, unlike the game, whose text is split at blanks.
  m_settings.cmdLine = "userId=7&token=t k&gameType=\"g\"&gameVersion=3";

  control().runLauncher();

  StartRecord record;
  ASSERT_TRUE(waitForStartRecord(launcher, record));
  EXPECT_EQ(record.args, (std::vector<std::string>{launcher.string(), m_settings.cmdLine}));
  EXPECT_EQ(m_window.hides, 1);
  EXPECT_EQ(m_window.closes, 1);
  EXPECT_TRUE(Contains(m_log.text(), "MiscUtil::end() called"));
}

TEST_F(EndTest, HomePageFollowsTheInstallationsEnvironmentAndEdition) {
  // The run's own addresses, not the built-in ones.
  m_settings.deployment.WEB_HOME_TEST = "https://test.home.invalid/";
  m_settings.deployment.WEB_HOME_REVIEW = "https://review.home.invalid/";
  m_settings.deployment.WEB_HOME_PRODUCTION_KESTO = "https://kesto.home.invalid/";
  m_settings.deployment.WEB_HOME_PRODUCTION = "https://home.invalid/";
  const Settings::DeploymentSettings& settings = m_settings.deployment;
  struct Row {
    std::string versionJson;
    std::string address;
  };
  // The environment is looked at before the edition: "test" wins although isKesto is 1. Without an
  // environment, isKesto 1 selects the Kesto address. In the last row "TEST" does not count as
  // "test" and 2 does not count as 1, so the general address remains.
  const Row rows[] = {
      {R"({"env":"test","isKesto":1})", settings.WEB_HOME_TEST},
      {R"({"env":"review"})", settings.WEB_HOME_REVIEW},
      {R"({"launcherVersion":3,"isKesto":1})", settings.WEB_HOME_PRODUCTION_KESTO},
      {R"({"env":"TEST","isKesto":2})", settings.WEB_HOME_PRODUCTION},
  };
  // Were two of these addresses equal, a wrong choice between them would go unnoticed.
  ASSERT_NE(settings.WEB_HOME_PRODUCTION_KESTO, settings.WEB_HOME_PRODUCTION);
  ASSERT_NE(settings.WEB_HOME_TEST, settings.WEB_HOME_PRODUCTION);

  const fs::path opener = project("bin") / "xdg-open";
  installFakeProcess(opener);
  ::setenv("PATH", project("bin").c_str(), 1);
  int round = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.versionJson);
    ++round;
    // Removes the record of the previous round; otherwise the wait below could be satisfied by it
    // and compare the old address.
    fs::remove(opener.string() + ".out");
    morvik_test::writeFile(project("launcher/version.json"), row.versionJson);

    // A new control for each round, built after version.json was written. The window is the same
    // throughout, which is why the number of closes equals the round.
    control().openHomePage();

    StartRecord record;
    ASSERT_TRUE(waitForStartRecord(opener, record));
    EXPECT_EQ(record.args, (std::vector<std::string>{opener.string(), row.address}));
    // Each end asks once.
    EXPECT_EQ(m_window.closes, round);
    EXPECT_GE(m_window.hides, round);
  }
}

}  // namespace
