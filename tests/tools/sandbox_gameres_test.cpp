// GameResourceStage against the real morvik-sandbox: the seeded baseline
// installation is up to date in scenario "current", and the scenarios with
// newer resources are checked, downloaded, unpacked and recorded as the
// sandbox publishes them, including a failed download healed by Retry.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/reporter.h"
#include "install/staterecorder.h"
#include "sandboxprocess.h"
#include "settings/launcherdefine.h"
#include "settings/launchsettings.h"
#include "settings/runstate.h"
#include "support/testsupport.h"
#include "update/gameresourcestage.h"
#include "update/signaturecheck.h"

namespace {

namespace fs = std::filesystem;
using morvik_test::readFile;
using morvik_test::Sandbox;
using morvik_test::TempDir;

// Each test starts a sandbox process with its own scenario, points the settings at the address
// that process publishes, and drives one GameResourceStage through run() and, where that returns
// false, awaitDownloads(). The outcome is then read from the installed files, from the run state
// and recorder shared through the context, and from the sandbox's request log. start() has to come
// before context(), which dereferences the recorder that start() creates. The listener keeps
// failure reports only, behind a mutex because the stage works on other threads than the test.
class ErrorListener : public UpdateObserver {
 public:
  void onDownloadProgress(Settings::UpdateType, int, std::string) override {}
  void onUnzipBegin(int) override {}
  void onUnzipProgress(int, int, const char*) override {}
  void onUnzipEnd(bool) override {}
  void onDownloadFailed(Settings::UpdateType type, std::string reason, FailureReport /*report*/) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The number of the update type goes in front, so a test can match type and reason in one
    // string, such as "4 reason=failed to download ...".
    m_errors.push_back(std::to_string(type) + " " + reason);
    m_failed.notify_all();
  }
  // The stage hears of a failure just before its observer does: waits for
  // the report (bounded).
  std::vector<std::string> failures(std::size_t atLeast) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested before the first wait, so a report that came earlier is not missed.
    // On a timeout the list is returned as it stands, possibly shorter than atLeast, so the caller
    // checks its size.
    m_failed.wait_for(lock, std::chrono::seconds(60), [&] { return m_errors.size() >= atLeast; });
    return m_errors;
  }
  std::vector<std::string> errors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
  }

 private:
  // Mutable, like the condition variable, because the const readers lock and wait on it.
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_failed;
  std::vector<std::string> m_errors;
};

// Gives an empty string when the text does not parse, the key is absent or its value is not a
// string, since the cJSON getters accept null. The value is copied into the result before root
// frees the tree it points into.
std::string OverrideValue_(const std::string& json, const char* key) {
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(json.c_str()), &cJSON_Delete);
  const cJSON* item = cJSON_GetObjectItem(root.get(), key);
  return cJSON_IsString(item) ? item->valuestring : "";
}

class SandboxGameResTest : public ::testing::Test {
 protected:
  void start(const std::string& scenario) {
    m_sandbox.emplace(
        std::vector<std::string>{"--scenario", scenario, "--seed-install", m_install.dir(), "--game-type", "g1001"});
    ASSERT_GT(m_sandbox->port(), 0) << m_sandbox->log();
    m_recorder = std::make_unique<StateRecorder>(StateRecorder::filePathIn(m_install.dir()));
    fs::create_directories(m_install.path() / "download");
    // The sandbox's address is known only once it runs, so the host is filled in here, before
    // context() passes the settings on.
    m_settings.webHost = OverrideValue_(m_sandbox->overrideText(), "API_HOST_PRODUCTION");
    ASSERT_FALSE(m_settings.webHost.empty());
  }

  // Serves the downloads as the worker does (bounded: a stage that never
  // ends stops the test binary instead of hanging the run).
  static DownloadsOutcome awaitDownloads(GameResourceStage& manager) {
    // The explicit async policy matters: a deferred call would never start by itself, and wait_for
    // would report "deferred" at once, which the check below takes for a timeout.
    auto outcome = std::async(std::launch::async, [&manager] { return manager.awaitDownloads(); });
    if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fprintf(stderr, "the game resource stage did not end within the limit\n");
      // Returning would hang as well, because the destructor of a future from std::async waits for
      // its call to end.
      std::abort();
    }
    return outcome.get();
  }

  static SegmentedDownloader::Tuning fast() {
    SegmentedDownloader::Tuning tuning;
    tuning.tick = std::chrono::milliseconds(20);
    tuning.maxRetryUnknownSize = 2;
    return tuning;
  }

  fs::path engineDir() const { return m_install.path() / "engine2"; }

  // What a manager of this test's run is given.
  UpdateContext context() {
    // Failing web API tries follow one another quickly here.
    Net::RetryPolicy quick;
    quick.base = std::chrono::milliseconds(1);
    quick.cap = std::chrono::milliseconds(2);
    // The recorder, run state and other members belong to the fixture and so outlive the manager,
    // which is a local of the test body.
    return UpdateContext{m_settings, m_runState, *m_recorder, m_analytics, m_signatures, quick};
  }

  // Declared first because the initializer of m_settings reads its directory. It is also destroyed
  // last, after the sandbox and the recorder that work in it.
  TempDir m_install;
  // The command line carries the same user, token, game type and engine choice as the separate
  // fields, so a change to one belongs in both.
  LaunchSettings m_settings{.cmdLine = "userId=42&token=sandbox-player-token&gameType=g1001&isNewEngine=1",
                            .newEngine = true,
                            .gameType = "g1001",
                            .userId = 42,
                            .targetId = "42",
                            .accessToken = "sandbox-player-token",
                            .lang = "en_US",
                            .projectDir = m_install.dir()};
  RunState m_runState;
  Analytics::Reporter m_analytics;
  // No trusted keys: nothing is signature-checked.
  Trust::KeyRing m_trustedKeys;
  SignatureCheck m_signatures{m_trustedKeys, m_analytics, Platform::systemSeconds};
  std::unique_ptr<StateRecorder> m_recorder;
  // Empty until start() fills it, because the scenario differs from test to test and is a start
  // argument of the process.
  std::optional<Sandbox> m_sandbox;
  ErrorListener m_listener;
};

TEST_F(SandboxGameResTest, SeededInstallationIsCurrent) {
  start("current");
  GameResourceStage manager(&m_listener, context());
  // Asked before run(), so this and the version 30 come from the seeded files and not from an
  // update check.
  EXPECT_TRUE(manager.hasLocalGameRes());
  EXPECT_EQ("30", m_runState.gameVersion());
  EXPECT_TRUE(manager.run()) << m_sandbox->log();
  EXPECT_FALSE(manager.needUpdate());
  EXPECT_FALSE(m_recorder->isGameResNeedUpdate());
  const std::string log = m_sandbox->log();
  EXPECT_NE(std::string::npos,
            log.find("check-update?commonResVersion=20&engineType=v2&engineVersion=5&gameResVersion=30"));
  EXPECT_NE(std::string::npos, log.find("/disp/v1/game-res?gameType=g1001&resVersion=5&engineVersion=5"));
  EXPECT_NE(std::string::npos, log.find("check/resource?resVersion=7&engineVersion=5"));
  // None of the queries above contains "/res/" ("check/resource" lacks the second slash), so its
  // absence shows that no package was fetched.
  EXPECT_EQ(std::string::npos, log.find("/res/"));
}

TEST_F(SandboxGameResTest, NewResourcesAreInstalledAndRecorded) {
  start("new-resources,multi-zip,mobile-editor,query-urls");
  GameResourceStage manager(&m_listener, context());
  manager.setDownloadTuning(fast());
  ASSERT_FALSE(manager.run()) << m_sandbox->log();
  ASSERT_EQ(DownloadsOutcome::Installed, awaitDownloads(manager)) << m_sandbox->log();
  EXPECT_TRUE(m_listener.errors().empty());

  EXPECT_TRUE(fs::exists(engineDir() / "Media/common/ENGINE_COMMON_V2_21.txt"));
  EXPECT_TRUE(fs::exists(engineDir() / "Media/game/g1001/game_31.txt"));
  EXPECT_TRUE(fs::exists(engineDir() / "Media/game/g1001/game_31_part2.txt"));
  EXPECT_TRUE(fs::exists(engineDir() / "Media/decoration/deco_8.txt")) << "decoration unpacked one level down";
  EXPECT_TRUE(fs::exists(engineDir() / "decoration.json"));
  EXPECT_EQ("6\n", readFile(engineDir() / "gameTmp/g1001/version"));
  // A zip archive stores entry names uncompressed, so the name can be found in the raw bytes
  // without unpacking.
  EXPECT_NE(std::string::npos, readFile(engineDir() / "gameTmp/g1001/g1001.zip").find("map.txt"));
  EXPECT_TRUE(fs::exists(m_install.path() / "download/game_31.zip_sig=sandbox&t=1"));

  // The numbers are one above those the seeded installation sends in the test before: common 20 to
  // 21, game 30 to 31, decoration 7 to 8. The tab after the colon is cJSON's formatted output,
  // which the search strings depend on.
  const std::string versions = readFile(engineDir() / "game_res_version.json");
  EXPECT_NE(std::string::npos, versions.find("\"ENGINE_COMMON_V2\":\t21"));
  EXPECT_NE(std::string::npos, versions.find("\"g1001\":\t31")) << "mobile-editor resources under the game type";
  EXPECT_NE(std::string::npos, versions.find("\"DECORATION\":\t8"));
  EXPECT_EQ("31", m_runState.gameVersion());
  EXPECT_FALSE(m_recorder->isGameResNeedUpdate());
}

TEST_F(SandboxGameResTest, FailedDownloadRecoversThroughRetryOnceHealed) {
  start("new-resources,fail-download");
  GameResourceStage manager(&m_listener, context());
  manager.setDownloadTuning(fast());
  ASSERT_FALSE(manager.run());
  ASSERT_EQ(DownloadsOutcome::Failed, awaitDownloads(manager));
  const auto errors = m_listener.failures(1);
  ASSERT_EQ(1u, errors.size());
  // rfind with start position 0 can match only at the beginning, so this is a prefix test that
  // leaves the rest of the reason open.
  EXPECT_EQ(0u, errors[0].rfind("4 reason=failed to download ", 0)) << errors[0];

  ASSERT_EQ(200, m_sandbox->get("/sandbox/heal")->status);
  // The same manager goes on from its failed state: run() is not called again, only the wait is
  // repeated.
  manager.requestRetry();
  EXPECT_EQ(DownloadsOutcome::Installed, awaitDownloads(manager));
  // Still the one report from before the healing, so the retry added no failure of its own.
  EXPECT_EQ(1u, m_listener.errors().size());
  EXPECT_EQ("6\n", readFile(engineDir() / "gameTmp/g1001/version"));
}

}  // namespace
