// What a stage's downloads helper guarantees its stage: one downloader at a
// time, the outcome of a download taken with its downloader already gone,
// Retry passed through without touching a running download, and progress
// and failures reaching the observer under the stage's update type.

#include "update/stagedownloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/httpserver.h"
#include "support/processlimits.h"
#include "support/testsupport.h"

namespace {

constexpr Settings::UpdateType kUpdateType = Settings::UPDATE_TYPE_GAME_RES;

// A short tick and few retries, so that a missing file fails soon.
SegmentedDownloader::Tuning fastTuning() {
  SegmentedDownloader::Tuning tuning;
  tuning.tick = std::chrono::milliseconds(20);
  tuning.maxRetryUnknownSize = 2;
  return tuning;
}

class RecordingObserver : public UpdateObserver {
 public:
  void onDownloadProgress(Settings::UpdateType updateType, int, std::string) override {
    std::lock_guard lock(m_mutex);
    m_progressTypes.push_back(updateType);
  }
  void onDownloadFailed(Settings::UpdateType updateType, std::string reason, FailureReport report) override {
    std::lock_guard lock(m_mutex);
    m_failures.emplace_back(updateType, std::move(reason));
    m_reports.push_back(std::move(report));
  }
  void onUnzipBegin(int) override {}
  void onUnzipProgress(int, int, const char*) override {}
  void onUnzipEnd(bool) override {}

  std::vector<int> progressTypes() const {
    std::lock_guard lock(m_mutex);
    return m_progressTypes;
  }
  std::vector<std::pair<int, std::string>> failures() const {
    std::lock_guard lock(m_mutex);
    return m_failures;
  }
  std::vector<FailureReport> reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<int> m_progressTypes;
  std::vector<std::pair<int, std::string>> m_failures;
  std::vector<FailureReport> m_reports;
};

// The smallest stage: what a real stage does in its callbacks.
class MinimalStage : public DownloadObserver {
 public:
  explicit MinimalStage(UpdateObserver* observer) : m_downloads(*this, observer) {}
  ~MinimalStage() { m_downloads.release(); }

  void onProgress(int percent, std::string text) override {
    m_downloads.reportProgress(kUpdateType, percent, std::move(text));
  }
  void onFailed(DownloadFailure cause, std::string reason) override {
    m_downloads.reportFailure(kUpdateType, "reason=" + reason, cause);
  }
  void onSucceeded() override { m_downloads.post(StageInbox::Message::DownloadSucceeded); }
  bool onFileComplete(std::string) override { return true; }

  StageDownloads m_downloads;
};

class StageDownloadsTest : public ::testing::Test {
 protected:
  // next() with an upper bound, so that a lost message fails the test
  // instead of hanging it.
  StageInbox::Message next() {
    auto message = std::async(std::launch::async, [this] { return m_stage.m_downloads.next(); });
    if (message.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no message within 30 s";
      m_stage.m_downloads.requestRetry();
    }
    return message.get();
  }

  StageDownloads::Target target(const std::string& path, const std::string& name) const {
    return {m_server.url(path), m_dir.dir(), name};
  }

  bool start(const StageDownloads::Target& downloadTarget) {
    std::string error;
    return m_stage.m_downloads.start(downloadTarget, 2, fastTuning(), error);
  }

  morvik_test::TempDir m_dir;
  morvik_test::HttpTestServer m_server;
  RecordingObserver m_observer;
  MinimalStage m_stage{&m_observer};
};

TEST_F(StageDownloadsTest, OneDownloaderAtATime) {
  StageDownloads& downloads = m_stage.m_downloads;
  ASSERT_TRUE(downloads.claimSlot());
  EXPECT_FALSE(downloads.claimSlot()) << "a download being started holds the slot";
  downloads.returnSlot();
  ASSERT_TRUE(downloads.claimSlot()) << "a slot given back is free";

  m_server.serveGenerated("/a.zip", 4096, {.chunkSize = 1024, .chunkDelay = std::chrono::seconds(2)});
  ASSERT_TRUE(start(target("/a.zip", "a.zip")));
  EXPECT_TRUE(downloads.isDownloading());
  EXPECT_FALSE(downloads.claimSlot()) << "a running downloader holds the slot";

  // Retry passes through and leaves the running download alone.
  downloads.requestRetry();
  EXPECT_EQ(next(), StageInbox::Message::RetryRequested);
  EXPECT_TRUE(downloads.isDownloading());

  downloads.release();
  EXPECT_FALSE(downloads.isDownloading());
  EXPECT_TRUE(downloads.claimSlot());
  downloads.returnSlot();
}

TEST_F(StageDownloadsTest, OutcomeArrivesWithItsDownloaderReleased) {
  struct Case {
    const char* name;
    bool published;
    StageInbox::Message expected;
  };
  const Case cases[] = {
      {"finished download", true, StageInbox::Message::DownloadSucceeded},
      {"failed download", false, StageInbox::Message::DownloadFailed},
  };
  m_server.serveFile("/ok.zip", std::string(100000, 'x'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(m_stage.m_downloads.claimSlot());
    ASSERT_TRUE(start(target(c.published ? "/ok.zip" : "/missing.zip", std::string(c.name) + ".zip")));
    EXPECT_EQ(next(), c.expected);
    EXPECT_FALSE(m_stage.m_downloads.isDownloading()) << "the next download may start at once";
  }
  const auto failures = m_observer.failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, kUpdateType);
  EXPECT_EQ(failures[0].second, "reason=failed to download failed download.zip");
  for (int type : m_observer.progressTypes()) EXPECT_EQ(type, kUpdateType);
  EXPECT_FALSE(m_observer.progressTypes().empty());
}

// What the player is told: the cause, and for a full disk how much more and
// where.
TEST_F(StageDownloadsTest, AFailureIsReportedWithItsCause) {
  ASSERT_TRUE(m_stage.m_downloads.claimSlot());
  ASSERT_TRUE(start(target("/missing.zip", "missing.zip")));
  EXPECT_EQ(next(), StageInbox::Message::DownloadFailed);

  m_server.serveFile("/big.zip", std::string(2 << 20, 'x'));
  {
    // The process may not make files above 1 MiB, as on a full disk.
    morvik_test::FileSizeLimit limit(1 << 20);
    if (!limit.active()) GTEST_SKIP() << "this system has no limit on the size of a process's files";
    ASSERT_TRUE(m_stage.m_downloads.claimSlot());
    ASSERT_TRUE(start(target("/big.zip", "big.zip")));
    EXPECT_EQ(next(), StageInbox::Message::DownloadFailed);
  }
  const std::vector<FailureReport> reports = m_observer.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].cause, DownloadFailure::PackageMissing);
  EXPECT_EQ(reports[0].bytesNeeded, 0);
  EXPECT_EQ(reports[0].folder, "");
  EXPECT_EQ(reports[1].cause, DownloadFailure::NotEnoughDiskSpace);
  EXPECT_EQ(reports[1].bytesNeeded, 2 << 20);
  EXPECT_EQ(reports[1].folder, m_dir.dir());
}

TEST_F(StageDownloadsTest, DownloaderThatCannotStartFreesTheSlotAndPostsNothing) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's runtime needs threads of its own";
#endif
  m_server.serveFile("/ok.zip", "bytes");
  ASSERT_TRUE(m_stage.m_downloads.claimSlot());
  std::string error;
  {
    morvik_test::ThreadStartRefusal refusal;
    if (!refusal.active()) GTEST_SKIP() << "this system cannot be made to refuse new threads";
    EXPECT_FALSE(m_stage.m_downloads.start(target("/ok.zip", "ok.zip"), 2, fastTuning(), error));
  }
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(m_stage.m_downloads.isDownloading());
  EXPECT_TRUE(m_stage.m_downloads.claimSlot()) << "the slot is free again";
  m_stage.m_downloads.returnSlot();
  // The stage reports the failure itself; the inbox holds nothing before a Retry.
  m_stage.m_downloads.requestRetry();
  EXPECT_EQ(next(), StageInbox::Message::RetryRequested);
}

}  // namespace
