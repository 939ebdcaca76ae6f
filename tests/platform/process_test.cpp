/*
 * Checks starting, watching, listing and ending of real processes, with copies of a small helper
 * program as the targets. A started copy records its directory and arguments in a file next to
 * itself, which the tests wait for and compare; a copy given "--sleep" stays alive so that it can
 * be listed or killed. Most helpers live in the fixture's temporary directory, and where processes
 * are searched by name, that directory's name is made part of the executable's name.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/helperprocess.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;
using morvik_test::installFakeProcess;
using morvik_test::SleepingProcess;
using morvik_test::StartRecord;
using morvik_test::TempDir;
using morvik_test::waitForStartRecord;
using Platform::ProcessEntry;

namespace {

class ProcessControlTest : public ::testing::Test {
 protected:
  std::unique_ptr<Platform::ProcessControl> m_control = Platform::makeProcessControl();
  TempDir m_dir;
};

// The command line is split into the whole argument list, the program name included: the leading
// pair of quotes becomes an empty argv[0], quoted words stay together, and "a&b" arrives unchanged
// because no shell reads it.
TEST_F(ProcessControlTest, StartsWithSplitArgumentsInTheWorkingDirectory) {
  const fs::path exe = m_dir.path() / "engine2" / "engine2.dat";
  installFakeProcess(exe);
  const fs::path workDir = m_dir.path() / "work dir";
  fs::create_directories(workDir);
  // Starting at -1 shows that success really writes 0.
  int errorCode = -1;
  ASSERT_TRUE(m_control->startProcess(exe.string(), "\"\" -p \"two words\" a&b", workDir.string(), errorCode));
  EXPECT_EQ(errorCode, 0);
  StartRecord record;
  ASSERT_TRUE(waitForStartRecord(exe, record));
  EXPECT_EQ(record.cwd, workDir.string());
  EXPECT_EQ(record.args, (std::vector<std::string>{"", "-p", "two words", "a&b"}));
}

// The child runs in another directory, from which the relative path would not lead to the program.
// It must be resolved against the caller's directory before the change.
TEST_F(ProcessControlTest, RelativeExecutablePathIsSeenFromTheCallersDirectory) {
  const fs::path exe = m_dir.path() / "client" / "game.dat";
  installFakeProcess(exe);
  const fs::path workDir = m_dir.path() / "elsewhere";
  fs::create_directories(workDir);
  const fs::path relative = fs::relative(exe, fs::current_path());
  ASSERT_TRUE(relative.is_relative());
  int errorCode = -1;
  ASSERT_TRUE(m_control->startProcess(relative.string(), "\"\" x", workDir.string(), errorCode));
  StartRecord record;
  ASSERT_TRUE(waitForStartRecord(exe, record));
  EXPECT_EQ(record.cwd, workDir.string());
}

TEST_F(ProcessControlTest, StartFailureGivesTheErrorNumber) {
  const fs::path exe = m_dir.path() / "game.dat";
  installFakeProcess(exe);
  const fs::path plainFile = m_dir.path() / "plain.dat";
  morvik_test::writeFile(plainFile, "not a program");
  // Without an execute bit the start is refused with EACCES, even for root.
  fs::permissions(plainFile, fs::perms::owner_read | fs::perms::owner_write);
  struct Row {
    std::string exe;
    std::string workDir;
    int error;
  };
  const Row rows[] = {
      {(m_dir.path() / "missing.dat").string(), m_dir.path().string(), ENOENT},
      {exe.string(), (m_dir.path() / "no-such-dir").string(), ENOENT},
      {plainFile.string(), m_dir.path().string(), EACCES},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.exe + " in " + row.workDir);
    int errorCode = 0;
    EXPECT_FALSE(m_control->startProcess(row.exe, "\"\" x", row.workDir, errorCode));
    EXPECT_EQ(errorCode, row.error);
  }
  // The program exists in the row with the missing directory, so a record here would mean that it
  // was started somewhere else instead of failing.
  EXPECT_FALSE(fs::exists(exe.string() + ".out"));
}

// A watched start passes the parameters unsplit as one argument after the program's path, so "g 1"
// keeps its space. The first run ends by itself; the second sleeps and has to be ended.
TEST_F(ProcessControlTest, WatchedProgramIsSeenToEndAndCanBeEnded) {
  const fs::path exe = m_dir.path() / "launcher" / "trial" / "MorvikLauncher";
  installFakeProcess(exe);
  int errorCode = -1;
  auto ending = m_control->startWatched(exe.string(), "userId=1&gameType=g 1", errorCode);
  ASSERT_NE(ending, nullptr);
  EXPECT_EQ(errorCode, 0);
  int exitCode = -1;
  EXPECT_TRUE(ending->waitForExit(std::chrono::seconds(30), exitCode));
  EXPECT_EQ(exitCode, 0);
  StartRecord record;
  ASSERT_TRUE(waitForStartRecord(exe, record));
  EXPECT_EQ(record.args, (std::vector<std::string>{exe.string(), "userId=1&gameType=g 1"}));
  EXPECT_TRUE(ending->terminate(1)) << "an ended program counts as ended";

  auto sleeping = m_control->startWatched(exe.string(), "--sleep", errorCode);
  ASSERT_NE(sleeping, nullptr);
  const auto before = std::chrono::steady_clock::now();
  // The helper is still asleep, so the wait must use up its whole limit and then report false.
  EXPECT_FALSE(sleeping->waitForExit(std::chrono::milliseconds(200), exitCode));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
  EXPECT_TRUE(sleeping->terminate(1));
  // A limit of zero is enough here only because terminate has already seen the process end.
  EXPECT_TRUE(sleeping->waitForExit(std::chrono::milliseconds(0), exitCode));
  // Death by a signal is reported the way shells do it, as 128 plus the signal number: SIGKILL is
  // 9, which gives 137.
  EXPECT_EQ(exitCode, 128 + SIGKILL);
}

TEST_F(ProcessControlTest, WatchedStartOfWhatIsNoProgramFailsWithTheErrorNumber) {
  const fs::path junk = m_dir.path() / "junk";
  morvik_test::writeFile(junk, std::string(4096, 'j'));
  // The execute bit gets the file past the permission check, so that the failure comes from its
  // content, which is no known program format (ENOEXEC).
  fs::permissions(junk, fs::perms::owner_all);
  const struct {
    fs::path exe;
    int error;
  } rows[] = {{junk, ENOEXEC}, {m_dir.path() / "missing", ENOENT}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.exe.string());
    int errorCode = 0;
    EXPECT_EQ(m_control->startWatched(row.exe.string(), "x", errorCode), nullptr);
    EXPECT_EQ(errorCode, row.error);
  }
}

// A name no other process on the machine carries.
std::string UniqueName(const TempDir& dir, const std::string& base) {
  return base + "-" + dir.path().filename().string();
}

// Keeps the order of the input, so a list sorted by id stays sorted.
std::vector<ProcessEntry> Matching(const std::vector<ProcessEntry>& all, const std::string& name) {
  std::vector<ProcessEntry> result;
  std::copy_if(all.begin(), all.end(), std::back_inserter(result),
               [&](const ProcessEntry& e) { return e.exeName == name; });
  return result;
}

TEST_F(ProcessControlTest, ListsProcessesByExecutableFileNameInIdOrder) {
  // Longer than the kernel's 15-character command name.
  const std::string name = UniqueName(m_dir, "a-rather-long-helper-name.dat");
  const fs::path exe = m_dir.path() / name;
  installFakeProcess(exe);
  SleepingProcess first(exe);
  SleepingProcess second(exe);
  ASSERT_TRUE(first.ready());
  ASSERT_TRUE(second.ready());

  std::vector<ProcessEntry> all;
  ASSERT_TRUE(m_control->listProcesses(all));
  EXPECT_TRUE(
      std::is_sorted(all.begin(), all.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.id < b.id; }));
  const std::vector<ProcessEntry> found = Matching(all, name);
  ASSERT_EQ(found.size(), 2u);
  // Ids can wrap around, so the process started second may have the lower one.
  const pid_t low = std::min(first.pid(), second.pid());
  const pid_t high = std::max(first.pid(), second.pid());
  EXPECT_EQ(found[0].id, static_cast<Platform::ProcessId>(low));
  EXPECT_EQ(found[1].id, static_cast<Platform::ProcessId>(high));
  // Compares the files themselves and not the text of the paths, which may differ when a directory
  // on the way is a link.
  EXPECT_TRUE(fs::equivalent(found[0].exePath, exe)) << found[0].exePath;

  const auto self = std::find_if(all.begin(), all.end(),
                                 [&](const ProcessEntry& e) { return e.id == m_control->currentProcessId(); });
  ASSERT_NE(self, all.end());
  // The list includes the calling process, and this fixes the file name under which the test
  // program has to be built.
  EXPECT_EQ(self->exeName, "platform_process_test");
}

// For a removed executable Linux adds " (deleted)" to the link under /proc; the name and path in
// the list must come without it, or a program replaced while running would not be recognized.
TEST_F(ProcessControlTest, KeepsTheNameOfAnExecutableRemovedFromDisk) {
  const std::string name = UniqueName(m_dir, "replaced.dat");
  const fs::path exe = m_dir.path() / name;
  installFakeProcess(exe);
  SleepingProcess helper(exe);
  // The helper must be running before its file is removed, or there would be nothing to start.
  ASSERT_TRUE(helper.ready());
  fs::remove(exe);

  std::vector<ProcessEntry> all;
  ASSERT_TRUE(m_control->listProcesses(all));
  const std::vector<ProcessEntry> found = Matching(all, name);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, static_cast<Platform::ProcessId>(helper.pid()));
  EXPECT_EQ(fs::path(found[0].exePath).filename(), name) << "the path it was started from";
}

// Both helpers run the same executable, so only the id can tell them apart.
TEST_F(ProcessControlTest, TerminateEndsOnlyTheGivenProcess) {
  const fs::path exe = m_dir.path() / UniqueName(m_dir, "victim.dat");
  installFakeProcess(exe);
  SleepingProcess victim(exe);
  SleepingProcess bystander(exe);
  ASSERT_TRUE(victim.ready());
  ASSERT_TRUE(bystander.ready());

  EXPECT_TRUE(m_control->terminateProcess(static_cast<Platform::ProcessId>(victim.pid()), 0));
  // The process is a child of the test, so its end can be read here: it died by SIGKILL, whatever
  // exit code was passed to terminateProcess.
  EXPECT_TRUE(victim.waitKilledBy(SIGKILL));
  EXPECT_TRUE(bystander.running());
}

TEST_F(ProcessControlTest, TerminateRefusesProcessesOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  const fs::path exe = m_dir.path() / UniqueName(m_dir, "other-user.dat");
  installFakeProcess(exe);
  fs::permissions(m_dir.path(), fs::perms::all);
  // The helper changes its user id before it writes "ready", so once ready it belongs to user
  // 65534.
  SleepingProcess other(exe, {"--uid=65534"});
  ASSERT_TRUE(other.ready());

  // The test runs as root here, and the kernel would let root send the signal. The refusal must
  // therefore come from the process control's own check of the owner.
  EXPECT_FALSE(m_control->terminateProcess(static_cast<Platform::ProcessId>(other.pid()), 0));
  EXPECT_TRUE(other.running());
  std::vector<ProcessEntry> all;
  ASSERT_TRUE(m_control->listProcesses(all));
  // Processes of other users are left out of the list as well.
  EXPECT_TRUE(Matching(all, exe.filename().string()).empty());
}

TEST_F(ProcessControlTest, TerminateOfAnEndedProcessFails) {
  const fs::path exe = m_dir.path() / UniqueName(m_dir, "gone.dat");
  installFakeProcess(exe);
  Platform::ProcessId id = 0;
  {
    SleepingProcess helper(exe);
    ASSERT_TRUE(helper.ready());
    id = static_cast<Platform::ProcessId>(helper.pid());
  }
  // The id may have been reused by now, but not by a process that is still
  // ours and runs this helper; only check that nothing of ours was hit.
  std::vector<ProcessEntry> all;
  ASSERT_TRUE(m_control->listProcesses(all));
  if (std::none_of(all.begin(), all.end(), [&](const ProcessEntry& e) { return e.id == id; })) {
    EXPECT_FALSE(m_control->terminateProcess(id, 0));
  }
  // For the system's kill call, 0 means the caller's whole process group, the test included, so
  // this id must be refused.
  EXPECT_FALSE(m_control->terminateProcess(0, 0));
}

// PATH belongs to the whole process; it is saved and put back so that a test that changes it does
// not affect later ones.
class ShellOpenTest : public ProcessControlTest {
 protected:
  void SetUp() override {
    const char* path = ::getenv("PATH");
    m_savedPath = path ? path : "";
  }
  void TearDown() override { ::setenv("PATH", m_savedPath.c_str(), 1); }
  std::string m_savedPath;
};

// An executable target is started directly. The parameters arrive as one argument with spaces and
// quotes intact, unlike startProcess, which splits its command line.
TEST_F(ShellOpenTest, StartsAnExecutableTargetWithTheParametersAsItsCommandLine) {
  const fs::path launcher = m_dir.path() / "launcher" / "MorvikLauncher";
  installFakeProcess(launcher);
  const std::string cmdLine = "userId=1&token=abc def&gameType=\"g1\"";
  ASSERT_TRUE(m_control->shellOpen(launcher.string(), cmdLine));
  StartRecord record;
  ASSERT_TRUE(waitForStartRecord(launcher, record));
  EXPECT_EQ(record.args, (std::vector<std::string>{launcher.string(), cmdLine}));
}

// Empty parameters must leave argv with the program path alone, not with an added empty string.
TEST_F(ShellOpenTest, EmptyParametersGiveNoArgument) {
  const fs::path launcher = m_dir.path() / "MorvikLauncher";
  installFakeProcess(launcher);
  ASSERT_TRUE(m_control->shellOpen(launcher.string(), ""));
  StartRecord record;
  ASSERT_TRUE(waitForStartRecord(launcher, record));
  EXPECT_EQ(record.args, (std::vector<std::string>{launcher.string()}));
}

TEST_F(ShellOpenTest, HandsAnAddressToTheFirstXdgOpenOnPath) {
  const fs::path first = m_dir.path() / "first";
  const fs::path second = m_dir.path() / "second";
  installFakeProcess(second / "xdg-open");
  installFakeProcess(first / "xdg-open");
  fs::create_directories(m_dir.path() / "empty");
  ::setenv("PATH", ((m_dir.path() / "empty").string() + ":" + first.string() + ":" + second.string()).c_str(), 1);

  // The address holds characters that a shell would act on; finding it unchanged in the record
  // shows that it was passed as a plain argument.
  const std::string address = "https://example.invalid/home?a=1&b=$(touch x);y";
  ASSERT_TRUE(m_control->shellOpen(address, ""));
  StartRecord record;
  ASSERT_TRUE(waitForStartRecord(first / "xdg-open", record));
  EXPECT_EQ(record.args, (std::vector<std::string>{(first / "xdg-open").string(), address}));
  // The search passes over the empty directory, takes the first match and must not start the later
  // one too.
  EXPECT_FALSE(fs::exists((second / "xdg-open").string() + ".out"));
}

TEST_F(ShellOpenTest, FailsWithoutXdgOpenOnPath) {
  ::setenv("PATH", m_dir.path().string().c_str(), 1);
  // The only directory on PATH holds no xdg-open, so the call itself must report the failure.
  EXPECT_FALSE(m_control->shellOpen("https://example.invalid/", ""));
}

}  // namespace
