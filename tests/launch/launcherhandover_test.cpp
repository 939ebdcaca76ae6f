/*
 * Checks how a running launcher hands over to a newly downloaded trial version, and how it returns
 * to the old one when the trial fails. Each test lays out an installed version 100 and a trial
 * version 101 as small text files, then lets a fake process service play the trial inside the test
 * process. The trial's own side runs the real take-over code, so both halves meet through the
 * journal, the confirmation file and the folders on disk. Afterwards the tests compare file
 * contents, the list of bad versions and the logged events.
 */
#include "launch/launcherhandover.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "analytics/reporter.h"
#include "install/badlauncherversions.h"
#include "install/installmanifest.h"
#include "platform/process.h"
#include "settings/launcherdefine.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;
using morvik_test::LogCapture;
using morvik_test::readFile;
using morvik_test::TempDir;
using morvik_test::writeFile;

namespace {

using namespace std::chrono_literals;

// What the started trial launcher does.
enum class Trial { NotAProgram, ExitsAtOnce, Hangs, TakesOver, TakesOverThenIsEnded, DiesWhileReplacing };

// A started program reduced to what a waiting caller can see: it has either ended already with a
// given code or runs until it is terminated.
class FakeProgram : public Platform::WatchedProcess {
 public:
  FakeProgram(bool ends, int exitCode) : m_ends(ends), m_exitCode(exitCode) {}
  bool waitForExit(std::chrono::milliseconds limit, int& exitCode) override {
    if (!m_ends && !m_terminated) {
      // Really waits for the given limit, so a caller's timeout passes in real time and a waiting
      // loop does not spin.
      std::this_thread::sleep_for(limit);
      return false;
    }
    // A terminated program reports 1, whatever code it was given, so a forced end can be told from
    // the program's own exit code 0.
    exitCode = m_terminated ? 1 : m_exitCode;
    return true;
  }
  bool terminate(std::uint32_t) override {
    m_terminated = true;
    ++terminations;
    return true;
  }
  // Static because the hand-over owns the program object and has destroyed it by the time a test
  // looks. SetUp sets it back to 0.
  static inline int terminations = 0;

 private:
  bool m_ends;
  int m_exitCode;
  bool m_terminated = false;
};

// Plays the started launcher in this process: the trial's own side runs as
// the platform would have run it in the new process.
class TrialProcesses : public Platform::ProcessControl {
 public:
  TrialProcesses(Trial trial, std::string projectDir, Analytics::Reporter& analytics)
      : m_trial(trial), m_projectDir(std::move(projectDir)), m_analytics(analytics) {}

  // This and the other services below simply fail; the trial is played by startWatched alone.
  bool startProcess(const std::string&, const std::string&, const std::string&, int& errorCode) override {
    errorCode = 1;
    return false;
  }
  bool listProcesses(std::vector<Platform::ProcessEntry>&) override { return false; }
  Platform::ProcessId currentProcessId() override { return 1; }
  bool terminateProcess(Platform::ProcessId, std::uint32_t) override { return false; }
  bool shellOpen(const std::string&, const std::string&) override { return false; }
  // Does the trial's whole work before returning, so the caller finds the outcome on disk as soon
  // as it starts waiting. Nothing runs in parallel, which makes the order of events the same in
  // each run.
  std::unique_ptr<Platform::WatchedProcess> startWatched(const std::string& exePath, const std::string& parameters,
                                                         int& errorCode) override {
    started = exePath + "|" + parameters;
    switch (m_trial) {
      // No program object and an error code: the failure text must repeat this 8.
      case Trial::NotAProgram: errorCode = 8; return nullptr;
      case Trial::ExitsAtOnce: return std::make_unique<FakeProgram>(true, 1);
      case Trial::Hangs: return std::make_unique<FakeProgram>(false, 0);
      case Trial::TakesOver:
      case Trial::TakesOverThenIsEnded:
        takeOver = Handover::takeOverIfTrial(m_projectDir, exePath, m_analytics);
        // Both variants confirm. They differ in whether the program still runs when the caller
        // first waits or has already ended with code 0.
        return std::make_unique<FakeProgram>(m_trial == Trial::TakesOverThenIsEnded, 0);
      case Trial::DiesWhileReplacing: {
        // The state a trial leaves when it ends after moving its files into
        // place and before confirming.
        takeOver = Handover::takeOverIfTrial(m_projectDir, exePath, m_analytics);
        // Runs the complete take-over first and then turns back its last step: the confirmation is
        // removed and the journal again has a hand-over key, with the mark that files are being
        // replaced. The error code overload keeps a missing file from throwing.
        std::error_code ec;
        fs::remove(Handover::confirmationPath(m_projectDir), ec);
        writeFile(Handover::journalPath(m_projectDir),
                  "{\"launcherVersion\": 101, \"handover\": \"k\", \"replacing\": true}");
        return std::make_unique<FakeProgram>(true, 3);
      }
    }
    return nullptr;
  }

  std::string started;
  Handover::TakeOver takeOver = Handover::TakeOver::NotATrial;

 private:
  Trial m_trial;
  std::string m_projectDir;
  Analytics::Reporter& m_analytics;
};

// Holds one installation with a trial ready to be started. handOver plays the old launcher, and
// the shared check below describes the state that each rollback has to reach.
class LauncherHandoverTest : public ::testing::Test {
 protected:
  // Also called by a test itself to lay out the files again after a rollback. state.info exists
  // only in the installed launcher and extra/data.txt only in the trial, so a test can see that
  // untouched files stay and new ones arrive.
  void SetUp() override {
    FakeProgram::terminations = 0;
    writeFile(launcher() / exeName(), "launcher 100");
    writeFile(launcher() / "version.json", "{\"launcherVersion\": 100}");
    writeFile(launcher() / "state.info", "state");
    writeFile(trial() / exeName(), "launcher 101");
    writeFile(trial() / "version.json", "{\"launcherVersion\": 101}");
    writeFile(trial() / "extra" / "data.txt", "new file");
    ASSERT_TRUE(Handover::writeTrialJournal(project.dir(), 101));
    // What the client stage leaves for the trial's package.
    trialManifest.packages = {{"https://cdn.example/101/launcher.zip", 101, 4000}};
    // The paths name the final place below launcher/, not the trial folder, since this manifest
    // becomes the launcher's own after a confirmed start. The sizes fit the contents: "launcher
    // 101" has 12 characters, "new file" has 8.
    trialManifest.files = {
        {.path = "launcher/" + exeName(), .size = 12, .crc = 0x1234, .dataOffset = 40, .compressedSize = 12},
        {.path = "launcher/extra/data.txt", .size = 8, .crc = 0x5678, .dataOffset = 100, .compressedSize = 8}};
    writeFile(Handover::trialManifestPath(project.dir()), Install::formatManifest(trialManifest));
  }

  static std::string exeName() { return Settings::LAUNCHER_EXE_NAME; }
  fs::path launcher() const { return project.path() / "launcher"; }
  fs::path trial() const { return launcher() / "trial"; }
  fs::path lastGood() const { return launcher() / "lastgood"; }

  // The process service lives only during this call, so what it saw is copied into the fixture
  // before it goes.
  Handover::Result handOver(Trial trial, std::chrono::milliseconds timeout = 5s) {
    TrialProcesses processes(trial, project.dir(), analytics);
    Handover::Result result = Handover::handOver(project.dir(), "userId=1&gameType=g1", processes, timeout, analytics);
    started = processes.started;
    takeOver = processes.takeOver;
    return result;
  }

  // The complete result of a rollback: old files in place, trial and hand-over files gone, version
  // 101 marked as bad.
  void expectOldLauncherInstalledAndVersionBad(const std::string& failure) {
    EXPECT_EQ(readFile(launcher() / exeName()), "launcher 100");
    EXPECT_EQ(readFile(launcher() / "version.json"), "{\"launcherVersion\": 100}");
    EXPECT_EQ(readFile(launcher() / "state.info"), "state");
    EXPECT_FALSE(fs::exists(trial()));
    EXPECT_FALSE(fs::exists(launcher() / "selfupdate.json"));
    EXPECT_FALSE(fs::exists(launcher() / "selfupdate.ok"));
    EXPECT_TRUE(Install::isBadLauncherVersion(project.dir(), 101));
    // Nothing recorded of a package that never became the installed launcher.
    EXPECT_FALSE(fs::exists(Handover::trialManifestPath(project.dir())));
    EXPECT_FALSE(fs::exists(Install::manifestFilePath(project.dir(), Install::LAUNCHER_MANIFEST)));
    const std::string event = "launcher:selfUpdateRolledBack:version=101, previous=100, " + failure;
    // Exactly one event, so a rollback that is carried out or reported twice is noticed. The
    // failure text is part of the search.
    EXPECT_EQ(morvik_test::countOf(log.text(), event), 1u) << log.text();
  }

  LogCapture log;
  TempDir project;
  Install::InstallManifest trialManifest;
  Analytics::Reporter analytics;  // never started: events are only logged
  std::string started;
  Handover::TakeOver takeOver = Handover::TakeOver::NotATrial;
};

// The full successful path, seen from both sides: the old launcher gets a confirmed result and the
// trial reports that it took over.
TEST_F(LauncherHandoverTest, TrialThatTakesOverBecomesTheInstalledLauncherAndKeepsThePreviousOne) {
  const Handover::Result result = handOver(Trial::TakesOver);
  ASSERT_TRUE(result.confirmed) << result.failure << log.text();
  EXPECT_EQ(result.version, 101);
  EXPECT_EQ(takeOver, Handover::TakeOver::Confirmed);
  EXPECT_EQ(started, (trial() / exeName()).string() + "|userId=1&gameType=g1");

  EXPECT_EQ(readFile(launcher() / exeName()), "launcher 101");
  EXPECT_EQ(readFile(launcher() / "version.json"), "{\"launcherVersion\": 101}");
  EXPECT_EQ(readFile(launcher() / "extra" / "data.txt"), "new file");
  EXPECT_EQ(readFile(launcher() / "state.info"), "state");
  // The previous launcher's replaced files, and nothing else, are kept.
  EXPECT_EQ(readFile(lastGood() / exeName()), "launcher 100");
  EXPECT_EQ(readFile(lastGood() / "version.json"), "{\"launcherVersion\": 100}");
  EXPECT_FALSE(fs::exists(lastGood() / "state.info"));
  EXPECT_FALSE(fs::exists(lastGood() / "extra"));
  EXPECT_FALSE(fs::exists(trial()));
  EXPECT_FALSE(fs::exists(launcher() / "selfupdate.ok"));
  // The journal still tells the new launcher's client stage which version
  // it was installed as; the hand-over key is gone.
  const std::string journal = readFile(launcher() / "selfupdate.json");
  // The tab after the colon comes from the way the JSON is written; a change of that format would
  // break this search.
  EXPECT_NE(journal.find("\"launcherVersion\":\t101"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("handover"), std::string::npos) << journal;
  EXPECT_FALSE(Install::isBadLauncherVersion(project.dir(), 101));
  EXPECT_EQ(log.text().find("selfUpdateRolledBack"), std::string::npos);
  // Its package's manifest is now the launcher's.
  Install::InstallManifest recorded;
  ASSERT_TRUE(Install::readManifest(project.dir(), Install::LAUNCHER_MANIFEST, recorded));
  EXPECT_EQ(recorded, trialManifest);
  EXPECT_FALSE(fs::exists(Handover::trialManifestPath(project.dir())));

  // The next run of the installed launcher finds nothing to clean up.
  EXPECT_EQ(Handover::takeOverIfTrial(project.dir(), (launcher() / exeName()).string(), analytics),
            Handover::TakeOver::NotATrial);
  EXPECT_EQ(readFile(launcher() / exeName()), "launcher 101");
  EXPECT_EQ(log.text().find("selfUpdateRolledBack"), std::string::npos);
}

TEST_F(LauncherHandoverTest, TrialThatCannotStartOrExitsIsRolledBack) {
  const struct {
    Trial trial;
    const char* failure;
  } cases[] = {{Trial::NotAProgram, "could not be started (error 8)"},
               {Trial::ExitsAtOnce, "exited with code 1 before confirming its start"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    const Handover::Result result = handOver(c.trial);
    EXPECT_FALSE(result.confirmed);
    EXPECT_EQ(result.failure, c.failure);
    expectOldLauncherInstalledAndVersionBad(c.failure);
    // Nothing was left to terminate: the first trial never ran and the second had already ended.
    EXPECT_EQ(FakeProgram::terminations, 0);
    // The rollback removed the trial and the journal, so the next case needs them again. The log
    // goes on growing, but each case has its own failure text and the event count stays 1.
    SetUp();
  }
}

TEST_F(LauncherHandoverTest, TrialThatDoesNotConfirmInTimeIsEndedAndRolledBack) {
  const auto before = std::chrono::steady_clock::now();
  const Handover::Result result = handOver(Trial::Hangs, 1s);
  // Only a lower limit is checked, as a busy machine may take longer. The steady clock is not
  // affected when the system time is changed.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_FALSE(result.confirmed);
  EXPECT_EQ(FakeProgram::terminations, 1);
  expectOldLauncherInstalledAndVersionBad("did not confirm its start within 1 s");
}

// The program has already ended when the old launcher first waits for it. The confirmation on disk
// must outweigh the exit, or a working new version would be rolled back.
TEST_F(LauncherHandoverTest, ConfirmationCountsEvenWhenTheTrialEndsRightAfterIt) {
  const Handover::Result result = handOver(Trial::TakesOverThenIsEnded);
  EXPECT_TRUE(result.confirmed) << result.failure;
  EXPECT_EQ(readFile(launcher() / exeName()), "launcher 101");
}

TEST_F(LauncherHandoverTest, StaleConfirmationOfAnEarlierHandOverDoesNotCount) {
  // A confirmation with a key that does not belong to this hand-over. The mere existence of the
  // file must not be enough, since this trial exits without confirming anything.
  writeFile(launcher() / "selfupdate.ok", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\n");
  const Handover::Result result = handOver(Trial::ExitsAtOnce);
  EXPECT_FALSE(result.confirmed);
  expectOldLauncherInstalledAndVersionBad("exited with code 1 before confirming its start");
}

// By the time the program ends, version 101 already lies in the launcher folder. Deleting the
// trial is not enough here; the old files have to come back from lastgood.
TEST_F(LauncherHandoverTest, TrialEndedAfterReplacingFilesIsPutBackFromTheKeptLauncher) {
  const Handover::Result result = handOver(Trial::DiesWhileReplacing);
  EXPECT_FALSE(result.confirmed);
  expectOldLauncherInstalledAndVersionBad("exited with code 3 before confirming its start");
}

TEST_F(LauncherHandoverTest, AbandonedTrialIsFoundByTheNextRunOfTheInstalledLauncher) {
  // The old launcher wrote its hand-over key and was ended while it waited;
  // the trial never got to its health point.
  writeFile(launcher() / "selfupdate.json",
            "{\"launcherVersion\": 101, \"previousVersion\": 100, \"handover\": \"k\"}");
  // The return value says only that this process is no trial; the cleaning up happens in the same
  // call. The hand-over key in the journal, without a confirmation, is what shows that an attempt
  // was cut short.
  EXPECT_EQ(Handover::takeOverIfTrial(project.dir(), (launcher() / exeName()).string(), analytics),
            Handover::TakeOver::NotATrial);
  expectOldLauncherInstalledAndVersionBad("never confirmed its start (the hand-over was cut short)");
}

// Uses the journal just as SetUp wrote it. Without a hand-over key the trial has not been tried
// yet, so it must neither be deleted nor marked as bad.
TEST_F(LauncherHandoverTest, JournalWithoutAHandOverIsNoAbandonedTrial) {
  // Written by the client stage before the hand-over began, or by a launcher
  // that restarts without one.
  EXPECT_EQ(Handover::takeOverIfTrial(project.dir(), (launcher() / exeName()).string(), analytics),
            Handover::TakeOver::NotATrial);
  EXPECT_TRUE(fs::exists(trial()));
  EXPECT_FALSE(Install::isBadLauncherVersion(project.dir(), 101));
}

}  // namespace
