/*
 * Runs the analytics reporter against a collector on loopback and checks what arrives there, what
 * is logged and what is held back. The fixture supplies a temporary project directory, run
 * settings, a log capture and a collector. Its start() opens a session and waits for the first
 * design event, and finish() shuts the reporter down before the recorded faults and events are
 * read. That first design event is launcher:init, so tests that call start() count it along with
 * their own.
 */
#include "analytics/reporter.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "analytics/testcollector.h"
#include "settings/cmdline.h"
#include "settings/launcherdefine.h"
#include "settings/launchsettings.h"
#include "support/testsupport.h"

namespace {

using morvik_test::CollectedEvent;
using morvik_test::TestCollector;

// Reporter and collector must share both keys: the collector answers 404 to another game key and
// 401 to a signature that does not match the secret key.
const std::string GAME_KEY = "0123456789abcdef0123456789abcdef";
const std::string SECRET_KEY = "fedcba9876543210fedcba9876543210fedcba98";

class AnalyticsReporter : public ::testing::Test {
 protected:
  void SetUp() override {
    m_run.projectDir = m_project.dir();
    m_run.userId = 42;
    std::filesystem::create_directories(m_project.path() / "launcher");
    morvik_test::writeFile(launcherFile("version.json"), "{\"launcherVersion\":1203}");
  }
  std::filesystem::path launcherFile(const std::string& name) const { return m_project.path() / "launcher" / name; }

  // Starts a session against the collector and waits until it is open, so
  // that later events go out with the session.
  void start() {
    m_analytics.start(m_run, 1203, GAME_KEY, SECRET_KEY, m_collector.url());
    // A failed ASSERT leaves only this helper, not the test that called it. The wait gives up
    // after ten seconds.
    ASSERT_TRUE(m_collector.waitFor([&] { return !m_collector.eventsOf("design").empty(); }));
  }

  std::vector<CollectedEvent> finish() {
    // Shutdown comes first because events may still be on their way; once it has returned, the
    // collector's records are complete and can be compared.
    m_analytics.shutdown();
    EXPECT_EQ(m_collector.faults(), std::vector<std::string>{});
    return m_collector.events();
  }

  // Members are destroyed in reverse order, so the directory goes last, after the reporter that
  // works in it and the log capture that records its messages.
  morvik_test::TempDir m_project;
  LaunchSettings m_run;
  morvik_test::LogCapture m_log;
  TestCollector m_collector{GAME_KEY, SECRET_KEY};
  // Last, so that it shuts down while the collector still listens.
  Analytics::Reporter m_analytics;
};

TEST_F(AnalyticsReporter, BuildAndUserIdComeFromTheLauncherVersionAndCommandLine) {
  const struct {
    const char* name;
    std::string cmdLine;
    int launcherVersion;  // -1: unknown
    std::string userId;
    std::string build;
  } cases[] = {
      {"user and version known", "userId=42&gameType=1", 1203, "42", "1203"},
      {"neither known", "gameType=1", -1, "0", "-1"},
  };
  for (const auto& c : cases) {
    // Each case gets its own collector, so the events counted below belong to one run.
    TestCollector collector(GAME_KEY, SECRET_KEY);
    LaunchSettings run = LaunchSettings::fromCmdLine(c.cmdLine, Settings::builtinDeployment());
    run.projectDir = m_project.dir();

    Analytics::Reporter analytics;
    analytics.start(run, c.launcherVersion, GAME_KEY, SECRET_KEY, collector.url());
    // Nothing waits for the session to open here, so the events must have arrived by the time
    // shutdown returns.
    analytics.shutdown();

    EXPECT_EQ(collector.faults(), std::vector<std::string>{}) << c.name;
    const auto events = collector.events();
    // Stops before the indexed access below if events are missing. Both cases use the same project
    // directory, so the count also shows that the second run does not send events of the first
    // again.
    ASSERT_EQ(events.size(), 3u) << c.name;
    EXPECT_EQ(events[0].str("category"), "user") << c.name;
    EXPECT_EQ(events[1].str("event_id"), "launcher:init") << c.name;
    EXPECT_EQ(events[2].str("category"), "session_end") << c.name;
    for (const CollectedEvent& event : events) {
      EXPECT_EQ(event.str("user_id"), c.userId) << c.name;
      EXPECT_EQ(event.str("build"), c.build) << c.name;
    }
  }
  EXPECT_EQ(m_log.text().find("]: launcher:init"), std::string::npos) << "launcher:init is sent without a log line";
}

TEST_F(AnalyticsReporter, DesignEventIsLoggedAndSentWithExactlyThatId) {
  start();
  m_analytics.reportDesignEvent("launcher:clientUpdated");
  const auto events = finish();
  EXPECT_NE(m_log.text().find("[INFO]: launcher:clientUpdated\n"), std::string::npos);
  // launcher:init from start() is the first of the two, the event reported here the second.
  ASSERT_EQ(m_collector.eventsOf("design").size(), 2u);
  EXPECT_EQ(m_collector.eventsOf("design")[1].str("event_id"), "launcher:clientUpdated");
}

TEST_F(AnalyticsReporter, ErrorTextCarriesMessageAndEndOfLauncherLog) {
  std::string bigLog;
  for (int i = 0; bigLog.size() < 100000; ++i)
    bigLog += "(launcher) 2021-03-15 09:30:05 [INFO]: line " + std::to_string(i) + "\n";
  // The % sequences come in through an argument, not the format. If the finished text were used as
  // a format again, they would be replaced and the comparison would fail.
  const std::string reason = "launcher:updateGameRes:GameResUpdateMgr::onFail, reason=100%d done %s";
  const struct {
    const char* name;
    bool logExists;
    std::string log;
    std::string expected;  // empty: checked as a cut text below
  } cases[] = {
      {"caller text with % arrives unchanged", true, "line one\nline two\n", reason + " log:line one\nline two\n"},
      {"no launcher.log", false, "", reason + " log:"},
      {"log too long for the limit", true, bigLog, ""},
  };
  start();
  for (const auto& c : cases) {
    // The log changes between the reports, so the messages match their cases only if the log is
    // read during the report call and not later when the event is sent. Removing a file that does
    // not exist is no error here.
    std::filesystem::remove(launcherFile("launcher.log"));
    if (c.logExists) morvik_test::writeFile(launcherFile("launcher.log"), c.log);
    m_analytics.reportErrorEvent("launcher:updateGameRes:GameResUpdateMgr::onFail, %s", "reason=100%d done %s");
  }
  finish();
  EXPECT_NE(m_log.text().find("[ERROR]: " + reason + "\n"), std::string::npos);
  const auto errors = m_collector.eventsOf("error");
  ASSERT_EQ(errors.size(), 3u);
  // Pairs errors with cases by index, which relies on events arriving in the order they were
  // reported.
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string message = errors[i].str("message");
    if (!cases[i].expected.empty()) {
      EXPECT_EQ(message, cases[i].expected) << cases[i].name;
      continue;
    }
    EXPECT_EQ(message.size(), 8192u) << cases[i].name;
    EXPECT_EQ(message.rfind(reason + " log:", 0), 0u) << cases[i].name;
    // The 5 is the length of " log:". With a reason of 69 bytes, 8192 - 69 - 5 = 8118 bytes remain
    // for the log, and they must be its end, not its beginning.
    const std::string tail = message.substr(reason.size() + 5);
    EXPECT_EQ(bigLog.substr(bigLog.size() - tail.size()), tail) << cases[i].name;
  }
}

TEST_F(AnalyticsReporter, FormatLongerThanTheBufferIsCutNotDropped) {
  start();
  const std::string longReason(5000, 'r');
  m_analytics.reportErrorEvent("launcher:checkMd5:%s", longReason.c_str());
  finish();
  const auto errors = m_collector.eventsOf("error");
  ASSERT_EQ(errors.size(), 1u);
  // The formatted text is cut to 4095 bytes: 18 for the prefix and 4077 of the 5000 letters. The "
  // log:" marker is added after the cut, and no log text follows because this test writes no
  // launcher.log.
  EXPECT_EQ(errors[0].str("message"), ("launcher:checkMd5:" + longReason).substr(0, 4095) + " log:");
}

TEST_F(AnalyticsReporter, EmptyFormattedTextLogsAndSendsNothing) {
  start();
  m_analytics.reportErrorEvent("%s", "");
  // A later event that does arrive shows that the missing error was left out, not merely delayed.
  m_analytics.reportDesignEvent("launcher:clientStarted");
  finish();
  EXPECT_TRUE(m_collector.eventsOf("error").empty());
  EXPECT_EQ(m_collector.eventsOf("design").size(), 2u);
  EXPECT_EQ(m_log.text().find("[ERROR]"), std::string::npos);
}

TEST_F(AnalyticsReporter, WithoutKeysNothingIsSent) {
  // The fixture's start() would fail here, since it waits for a design event and none is sent. The
  // reports below still have to reach the log.
  m_analytics.start(m_run, 1203, "", "", m_collector.url());
  m_analytics.reportDesignEvent("launcher:clientUpdate:finish");
  m_analytics.reportErrorEvent("launcher:cleanDownloadFolder:%s", "garbage");
  m_analytics.shutdown();
  EXPECT_TRUE(m_collector.requests().empty());
  const std::string log = m_log.text();
  EXPECT_NE(log.find("[WARNING]: analytics: no game key or secret key configured"), std::string::npos);
  EXPECT_NE(log.find("[INFO]: launcher:clientUpdate:finish"), std::string::npos);
}

TEST_F(AnalyticsReporter, NothingIsSentAfterShutdownAndShutdownMayRepeat) {
  start();
  m_analytics.shutdown();
  m_analytics.reportDesignEvent("launcher:gameResUpdate:finish");
  m_analytics.reportErrorEvent("launcher:startClient: %s, %s", "lastError=2", "engine2.dat");
  m_analytics.shutdown();
  // The one design event is launcher:init from start(); the second shutdown must not add another
  // session_end.
  EXPECT_EQ(m_collector.eventsOf("design").size(), 1u);
  EXPECT_TRUE(m_collector.eventsOf("error").empty());
  EXPECT_EQ(m_collector.eventsOf("session_end").size(), 1u);
}

// Each run has its own reporter: one that was never started only logs, and
// two started reporters send to their own collectors.
TEST_F(AnalyticsReporter, ReportersAreIndependentAndAnUnstartedOneOnlyLogs) {
  Analytics::Reporter unstarted;
  start();
  // Another installation, so that the two offline stores are apart.
  morvik_test::TempDir otherProject;
  std::filesystem::create_directories(otherProject.path() / "launcher");
  LaunchSettings otherRun = m_run;
  otherRun.projectDir = otherProject.dir();
  TestCollector other(GAME_KEY, SECRET_KEY);
  Analytics::Reporter second;
  // The session of this reporter is not waited for, so its design event may be reported before the
  // session is open and must still follow launcher:init.
  second.start(otherRun, 1203, GAME_KEY, SECRET_KEY, other.url());

  unstarted.reportDesignEvent("launcher:gameResUpdated");
  unstarted.reportErrorEvent("launcher:checkMd5:%s", "unsent");
  m_analytics.reportDesignEvent("launcher:clientUpdated");
  second.reportDesignEvent("launcher:clientStarted");
  // Both reporters are shut down before either collector is read, so an event sent to the wrong
  // one would show up in the lists below.
  second.shutdown();
  finish();

  const auto designIds = [](const TestCollector& collector) {
    std::vector<std::string> ids;
    for (const CollectedEvent& event : collector.eventsOf("design")) ids.push_back(event.str("event_id"));
    return ids;
  };
  EXPECT_EQ(designIds(m_collector), (std::vector<std::string>{"launcher:init", "launcher:clientUpdated"}));
  EXPECT_EQ(designIds(other), (std::vector<std::string>{"launcher:init", "launcher:clientStarted"}));
  // The only error was reported on the unstarted reporter, so an error at either collector would
  // mean that reporters share state.
  EXPECT_TRUE(m_collector.eventsOf("error").empty());
  EXPECT_TRUE(other.eventsOf("error").empty());
  EXPECT_NE(m_log.text().find("[INFO]: launcher:gameResUpdated\n"), std::string::npos);
  EXPECT_NE(m_log.text().find("[ERROR]: launcher:checkMd5:unsent\n"), std::string::npos);
}

}  // namespace
