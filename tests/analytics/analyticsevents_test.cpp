/*
 * Tests the launcher's analytics functions, which take no client object and so work on one session
 * shared by the whole process, against a loopback TestCollector and a captured log. Most of the
 * work is in the fixture: it lays out a project folder with a version file, start opens the
 * session and waits for its first event, and finish shuts it down before the events are read. That
 * first event, launcher:init, is itself a design event, so design counts are one higher than what
 * a test adds.
 */
#include "analytics/analyticsevents.h"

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

const std::string GAME_KEY = "0123456789abcdef0123456789abcdef";
const std::string SECRET_KEY = "fedcba9876543210fedcba9876543210fedcba98";

class AnalyticsEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    m_run.projectDir = m_project.dir();
    m_run.userId = 42;
    std::filesystem::create_directories(m_project.path() / "launcher");
    morvik_test::writeFile(launcherFile("version.json"), "{\"launcherVersion\":1203}");
  }
  // Runs before the fixture's members are destroyed, so the session is closed while its collector
  // and project folder still exist. After finish or an explicit shutdown it is just a repeated
  // call.
  void TearDown() override { Analytics::shutdownAnalytics(); }

  std::filesystem::path launcherFile(const std::string& name) const { return m_project.path() / "launcher" / name; }

  // Starts a session against the collector and waits until it is open, so
  // that later events go out with the session.
  void start() {
    Analytics::initAnalytics(m_run, GAME_KEY, SECRET_KEY, m_collector.url());
    // The design event awaited is launcher:init. A failed ASSERT in a helper leaves only the
    // helper, so the test body would still go on after a timeout.
    ASSERT_TRUE(m_collector.waitFor([&] { return !m_collector.eventsOf("design").empty(); }));
  }

  // The shutdown has to come first: it adds session_end and sends what is still queued, so events
  // read earlier could be incomplete.
  std::vector<CollectedEvent> finish() {
    Analytics::shutdownAnalytics();
    EXPECT_EQ(m_collector.faults(), std::vector<std::string>{});
    return m_collector.events();
  }

  morvik_test::TempDir m_project;
  LaunchSettings m_run;
  morvik_test::LogCapture m_log;
  TestCollector m_collector{GAME_KEY, SECRET_KEY};
};

TEST_F(AnalyticsEvents, BuildAndUserIdComeFromVersionFileAndCommandLine) {
  const struct {
    const char* name;
    std::string cmdLine;
    std::string versionJson;  // empty: no file
    std::string userId;
    std::string build;
  } cases[] = {
      {"user and version known", "userId=42&gameType=1", "{\"launcherVersion\":1203}", "42", "1203"},
      {"neither known", "gameType=1", "", "0", "-1"},
  };
  for (const auto& c : cases) {
    // Each row gets its own collector, so its three events are not mixed with those of another
    // row.
    TestCollector collector(GAME_KEY, SECRET_KEY);
    LaunchSettings run = LaunchSettings::fromCmdLine(c.cmdLine);
    run.projectDir = m_project.dir();
    // Removes the file written by SetUp or by the row before, so the row without a version really
    // finds none and reports build -1.
    std::filesystem::remove(launcherFile("version.json"));
    if (!c.versionJson.empty()) morvik_test::writeFile(launcherFile("version.json"), c.versionJson);

    Analytics::initAnalytics(run, GAME_KEY, SECRET_KEY, collector.url());
    // Follows at once without waiting for a delivery, so the shutdown itself has to get the whole
    // session out.
    Analytics::shutdownAnalytics();

    EXPECT_EQ(collector.faults(), std::vector<std::string>{}) << c.name;
    const auto events = collector.events();
    ASSERT_EQ(events.size(), 3u) << c.name;
    EXPECT_EQ(events[0].str("category"), "user") << c.name;
    EXPECT_EQ(events[1].str("event_id"), "launcher:init") << c.name;
    EXPECT_EQ(events[2].str("category"), "session_end") << c.name;
    for (const CollectedEvent& event : events) {
      EXPECT_EQ(event.str("user_id"), c.userId) << c.name;
      EXPECT_EQ(event.str("build"), c.build) << c.name;
    }
  }
  // "]: " ends the level tag of a log line, so only a line whose message starts with the id would
  // match.
  EXPECT_EQ(m_log.text().find("]: launcher:init"), std::string::npos) << "launcher:init is sent without a log line";
}

TEST_F(AnalyticsEvents, DesignEventIsLoggedAndSentWithExactlyThatId) {
  start();
  Analytics::gaAddDesignEvent("launcher:clientUpdated");
  const auto events = finish();
  EXPECT_NE(m_log.text().find("[INFO]: launcher:clientUpdated\n"), std::string::npos);
  // The first design event is launcher:init, hence the index 1 below.
  ASSERT_EQ(m_collector.eventsOf("design").size(), 2u);
  EXPECT_EQ(m_collector.eventsOf("design")[1].str("event_id"), "launcher:clientUpdated");
}

TEST_F(AnalyticsEvents, ErrorTextCarriesMessageAndEndOfLauncherLog) {
  std::string bigLog;
  for (int i = 0; bigLog.size() < 100000; ++i)
    bigLog += "(launcher) 2021-03-15 09:30:05 [INFO]: line " + std::to_string(i) + "\n";
  // The text expected after formatting: the argument passed for %s has percent signs of its own,
  // and these must not be formatted a second time.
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
  // All rows share one session, and errors arrive in the order they were added, so errors[i]
  // belongs to cases[i]. Each row replaces launcher.log, so its end has to be read during the
  // call.
  for (const auto& c : cases) {
    std::filesystem::remove(launcherFile("launcher.log"));
    if (c.logExists) morvik_test::writeFile(launcherFile("launcher.log"), c.log);
    Analytics::gaAddErrorEvent("launcher:updateGameRes:GameResUpdateMgr::onFail, %s", "reason=100%d done %s");
  }
  finish();
  EXPECT_NE(m_log.text().find("[ERROR]: " + reason + "\n"), std::string::npos);
  const auto errors = m_collector.eventsOf("error");
  ASSERT_EQ(errors.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string message = errors[i].str("message");
    if (!cases[i].expected.empty()) {
      EXPECT_EQ(message, cases[i].expected) << cases[i].name;
      continue;
    }
    EXPECT_EQ(message.size(), 8192u) << cases[i].name;
    EXPECT_EQ(message.rfind(reason + " log:", 0), 0u) << cases[i].name;
    // Skips the reason and the 5 characters of " log:"; the remainder must be the very end of the
    // log file.
    const std::string tail = message.substr(reason.size() + 5);
    EXPECT_EQ(bigLog.substr(bigLog.size() - tail.size()), tail) << cases[i].name;
  }
}

TEST_F(AnalyticsEvents, FormatLongerThanTheBufferIsCutNotDropped) {
  start();
  const std::string longReason(5000, 'r');
  Analytics::gaAddErrorEvent("launcher:checkMd5:%s", longReason.c_str());
  finish();
  const auto errors = m_collector.eventsOf("error");
  ASSERT_EQ(errors.size(), 1u);
  // The formatted text is cut to 4095 characters: the 18 of the prefix and 4077 of the 5000 r's. "
  // log:" is added after that cut, and nothing follows it because this test writes no
  // launcher.log.
  EXPECT_EQ(errors[0].str("message"), ("launcher:checkMd5:" + longReason).substr(0, 4095) + " log:");
}

TEST_F(AnalyticsEvents, EmptyFormattedTextLogsAndSendsNothing) {
  start();
  Analytics::gaAddErrorEvent("%s", "");
  // Its arrival shows that the session was still sending, so the missing error event is not due to
  // a dead session.
  Analytics::gaAddDesignEvent("launcher:clientStarted");
  finish();
  EXPECT_TRUE(m_collector.eventsOf("error").empty());
  EXPECT_EQ(m_collector.eventsOf("design").size(), 2u);
  EXPECT_EQ(m_log.text().find("[ERROR]"), std::string::npos);
}

TEST_F(AnalyticsEvents, WithoutKeysNothingIsSent) {
  // Does not use start(), which would wait for a launcher:init that is not sent without keys.
  Analytics::initAnalytics(m_run, "", "", m_collector.url());
  Analytics::gaAddDesignEvent("launcher:clientUpdate:finish");
  Analytics::gaAddErrorEvent("launcher:cleanDownloadFolder:%s", "garbage");
  Analytics::shutdownAnalytics();
  EXPECT_TRUE(m_collector.requests().empty());
  const std::string log = m_log.text();
  EXPECT_NE(log.find("[WARNING]: analytics: no game key or secret key configured"), std::string::npos);
  // The log line of a design event does not depend on a session: it is written even when nothing
  // can be sent.
  EXPECT_NE(log.find("[INFO]: launcher:clientUpdate:finish"), std::string::npos);
}

TEST_F(AnalyticsEvents, NothingIsSentAfterShutdownAndShutdownMayRepeat) {
  start();
  Analytics::shutdownAnalytics();
  Analytics::gaAddDesignEvent("launcher:gameResUpdate:finish");
  Analytics::gaAddErrorEvent("launcher:startClient: %s, %s", "lastError=2", "engine2.dat");
  Analytics::shutdownAnalytics();
  // The one design event is launcher:init from start(); the two calls after the shutdown add
  // nothing, and the second shutdown does not end the session again.
  EXPECT_EQ(m_collector.eventsOf("design").size(), 1u);
  EXPECT_TRUE(m_collector.eventsOf("error").empty());
  EXPECT_EQ(m_collector.eventsOf("session_end").size(), 1u);
}

}  // namespace
