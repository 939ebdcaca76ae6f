#include "download/segmenteddownloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/httpserver.h"
#include "support/processlimits.h"
#include "support/testsupport.h"

namespace {

using morvik_test::FileFaults;
using morvik_test::HttpTestServer;
using morvik_test::LogCapture;
using morvik_test::readFile;
using morvik_test::TempDir;
using std::chrono::milliseconds;

std::string Pattern_(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7919 + i / 509) & 0xFF);
  return data;
}

// Short intervals so that a test download takes a fraction of a second; a
// generous request time-out, so that only tests that shorten it see one.
SegmentedDownloader::Tuning FastTuning_() {
  SegmentedDownloader::Tuning tuning;
  tuning.tick = milliseconds(20);
  tuning.connectTimeout = milliseconds(5000);
  tuning.requestTimeout = milliseconds(20000);
  tuning.retry.base = milliseconds(5);
  tuning.retry.cap = milliseconds(40);
  // Small test files are split like large ones.
  tuning.minSplitBytes = 16384;
  return tuning;
}

// Records every callback in order ("saved:<path>", "succ", "fail:<reason>").
class Recorder : public DownloadObserver {
 public:
  void onProgress(int percent, std::string text) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (percent < m_lastPercent) m_percentWentBack = true;
    m_lastPercent = percent;
    m_lastText = std::move(text);
    ++m_progressCount;
    m_changed.notify_all();
  }
  void onFailed(DownloadFailure cause, std::string reason) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_cause = cause;
    }
    Final_("fail:" + reason);
  }
  void onSucceeded() override { Final_("succ"); }
  DownloadFailure cause() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cause;
  }
  bool onFileComplete(std::string path) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.push_back("saved:" + path);
      m_installing = true;
      m_changed.notify_all();
    }
    if (m_onInstall) m_onInstall();
    return m_installResult;
  }

  // Waits for onSucceeded or onFailed, at most a minute (a safety net, not a measure).
  bool waitFinal() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_final; });
  }
  // Waits until progress reached percent.
  bool waitPercent(int percent) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_lastPercent >= percent || m_final; });
  }
  bool waitInstalling() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_installing; });
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  std::string lastText() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastText;
  }
  bool percentWentBack() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_percentWentBack;
  }

  bool m_installResult = true;
  std::function<void()> m_onFinal;
  std::function<void()> m_onInstall;

 private:
  void Final_(std::string event) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.push_back(std::move(event));
    }
    if (m_onFinal) m_onFinal();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_final = true;
    m_changed.notify_all();
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
  bool m_final = false;
  bool m_installing = false;
  int m_lastPercent = 0;
  bool m_percentWentBack = false;
  int m_progressCount = 0;
  std::string m_lastText;
  DownloadFailure m_cause = DownloadFailure::Other;
};

class SegmentedDownloaderTest : public ::testing::Test {
 protected:
  std::unique_ptr<SegmentedDownloader> Start_(const std::string& urlPath, const std::string& name, int threads = 4,
                                              SegmentedDownloader::Tuning tuning = FastTuning_()) {
    auto downloader = std::make_unique<SegmentedDownloader>(server.url(urlPath), dir.dir(), name, threads, tuning);
    downloader->setObserver(&recorder);
    return downloader;
  }
  std::string Target_(const std::string& name) const { return dir.dir() + name; }

  LogCapture log;
  TempDir dir;
  HttpTestServer server;
  Recorder recorder;
};

struct DownloadCase {
  const char* name;
  std::size_t size;
  FileFaults faults;
  int threads = 4;
};

TEST_F(SegmentedDownloaderTest, CompletesByteIdenticalDespiteServerFaults) {
  const FileFaults none;
  const DownloadCase cases[] = {
      {"plain", 300000, none},
      {"one thread", 100000, none, 1},
      {"one-byte file", 1, none},
      {"two-byte file", 2, none},
      {"smallest splittable", 16385, none},
      {"20000 bytes", 20000, none},
      {"connection cut mid-body", 300000, FileFaults{.count = 4, .after = 1, .dropAfterBytes = 20000}},
      {"connection cut one byte before the end", 50000, FileFaults{.count = 1, .after = 1, .dropAfterBytes = 49999}, 1},
      {"500 replies", 200000, FileFaults{.count = 5, .after = 1, .status = 500}},
      {"500 on the size probe once", 200000, FileFaults{.count = 1, .status = 500}},
      {"Range ignored", 300000, FileFaults{.ignoreRange = true}},
      {"Range ignored after the probe", 300000, FileFaults{.count = 3, .after = 1, .ignoreRange = true}},
      {"Content-Range starting elsewhere", 300000, FileFaults{.count = 3, .after = 1, .contentRangeShift = 1000}},
      {"206 without Content-Range", 300000, FileFaults{.count = 3, .after = 1, .omitContentRange = true}},
      {"no Content-Length", 300000, FileFaults{.omitContentLength = true}},
      {"slow body", 200000, FileFaults{.chunkSize = 4096, .chunkDelay = milliseconds(5)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("f") + std::to_string(&c - cases) + ".zip";
    const std::string data = Pattern_(c.size);
    server.serveFile("/" + name, data, c.faults);
    Recorder caseRecorder;
    {
      SegmentedDownloader downloader(server.url("/" + name), dir.dir(), name, c.threads, FastTuning_());
      downloader.setObserver(&caseRecorder);
      ASSERT_TRUE(caseRecorder.waitFinal());
    }
    EXPECT_EQ(caseRecorder.events(), (std::vector<std::string>{"saved:" + Target_(name), "succ"}));
    EXPECT_TRUE(readFile(Target_(name)) == data) << "target differs";
    EXPECT_FALSE(std::filesystem::exists(Target_(name) + ".rec"));
    EXPECT_FALSE(caseRecorder.percentWentBack());
  }
}

TEST_F(SegmentedDownloaderTest, LogsTheRunAndReportsProgressToTheEnd) {
  const std::string data = Pattern_(100000);
  server.serveFile("/client.zip", data);
  auto downloader = Start_("/client.zip", "client.zip");
  ASSERT_TRUE(recorder.waitFinal());
  downloader.reset();
  EXPECT_EQ(recorder.lastText(), "97.7 KB of 97.7 KB");
  const std::string text = log.text();
  const std::vector<std::string> lines = {
      "[INFO]: constructing downloader",
      "[INFO]: M thread start: " + server.url("/client.zip") + " -> client.zip",
      "[INFO]: starting first request",
      "[INFO]: master loop start, 4 download threads initialized",
      "[INFO]: HttpDownloader1::PrepareFile_ by thread 1",
      "[INFO]: recorder initialized: " + Target_("client.zip") + ".rec",
      "[INFO]: target created",
      "[INFO]: starting new request",
      "[INFO]: master loop exit, status_=2",
      "[INFO]: download finish, break out!",
      "[INFO]: destructing, flag set and waiting master_thread to exit",
      "[INFO]: master_thread exit",
  };
  std::size_t at = 0;
  for (const auto& line : lines) {
    const auto found = text.find(line + "\n", at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    at = found;
  }
}

TEST_F(SegmentedDownloaderTest, RangeIgnoredProbeStopsAfterTheHeaders) {
  const std::int64_t size = 32 << 20;
  server.serveGenerated("/big.bin", size, FileFaults{.ignoreRange = true});
  auto downloader = Start_("/big.bin", "big.bin");
  ASSERT_TRUE(recorder.waitFinal());
  downloader.reset();
  ASSERT_EQ(recorder.events().back(), "succ");
  // One whole body for the download; the probe took a small part of another.
  EXPECT_LT(server.bytesSent("/big.bin"), size + size / 2);
  EXPECT_EQ(std::filesystem::file_size(Target_("big.bin")), static_cast<std::uintmax_t>(size));
  std::ifstream in(Target_("big.bin"), std::ios::binary);
  std::string chunk(1 << 20, '\0');
  for (std::int64_t offset = 0; offset < size; offset += static_cast<std::int64_t>(chunk.size())) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    for (std::size_t i = 0; i < chunk.size(); i += 4093) {
      ASSERT_EQ(chunk[i], HttpTestServer::generatedByte(offset + static_cast<std::int64_t>(i))) << offset + i;
    }
  }
}

TEST_F(SegmentedDownloaderTest, FollowsRedirects) {
  const std::string data = Pattern_(100000);
  server.serveFile("/real.zip", data);
  server.redirect("/moved.zip", "/real.zip", 302);
  auto downloader = Start_("/moved.zip", "client.zip");
  ASSERT_TRUE(recorder.waitFinal());
  downloader.reset();
  EXPECT_EQ(recorder.events().back(), "succ");
  EXPECT_TRUE(readFile(Target_("client.zip")) == data);
}

struct FailCase {
  const char* name;
  FileFaults faults;
  int maxRetryKnownSize;
  const char* logLine;
  DownloadFailure cause;
  int mostRequests;  // 0: not checked
};

TEST_F(SegmentedDownloaderTest, FailuresEndWithOnFail) {
  const FailCase cases[] = {
      {"404 everywhere: a second try at most", FileFaults{.status = 404}, 999, "2 answers that a retry cannot change",
       DownloadFailure::PackageMissing, 2},
      {"410", FileFaults{.status = 410}, 999, "2 answers that a retry cannot change", DownloadFailure::PackageMissing,
       2},
      {"403", FileFaults{.status = 403}, 999, "2 answers that a retry cannot change", DownloadFailure::PackageMissing,
       2},
      // The connections that start together after the probe all ask once.
      {"401 after the probe", FileFaults{.after = 1, .status = 401}, 999, "2 answers that a retry cannot change",
       DownloadFailure::PackageMissing, 5},
      {"503 everywhere: retried up to the limit", FileFaults{.status = 503}, 999, "max_retry(9) exceeded",
       DownloadFailure::ServerBusy, 10},
      {"500 after the probe", FileFaults{.after = 1, .status = 500}, 3, "max_retry(3) exceeded",
       DownloadFailure::ServerBusy, 0},
      {"cut before any byte after the probe", FileFaults{.after = 1, .dropAfterBytes = 0}, 3, "max_retry(3) exceeded",
       DownloadFailure::ServerUnreachable, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("g") + std::to_string(&c - cases) + ".zip";
    server.serveFile("/" + name, Pattern_(50000), c.faults);
    SegmentedDownloader::Tuning tuning = FastTuning_();
    tuning.maxRetryKnownSize = c.maxRetryKnownSize;
    Recorder caseRecorder;
    {
      SegmentedDownloader downloader(server.url("/" + name), dir.dir(), name, 4, tuning);
      downloader.setObserver(&caseRecorder);
      ASSERT_TRUE(caseRecorder.waitFinal());
    }
    EXPECT_EQ(caseRecorder.events(), std::vector<std::string>{"fail:failed to download " + name});
    EXPECT_EQ(caseRecorder.cause(), c.cause);
    if (c.mostRequests > 0) {
      EXPECT_LE(server.requestCount("/" + name), c.mostRequests);
    }
    EXPECT_NE(log.text().find(std::string("[ERROR]: ") + c.logLine), std::string::npos);
  }
  EXPECT_NE(log.text().find("[ERROR]: download failed, break out!"), std::string::npos);
}

// With the product's intervals, a package the server does not have is
// reported after two requests (the figure printed is the time to onFailed).
TEST_F(SegmentedDownloaderTest, AMissingPackageIsReportedAfterTwoRequests) {
  server.serveFile("/missing.zip", Pattern_(1000), FileFaults{.status = 404});
  SegmentedDownloader::Tuning product;
  const auto start = std::chrono::steady_clock::now();
  auto downloader = Start_("/missing.zip", "missing.zip", 4, product);
  ASSERT_TRUE(recorder.waitFinal());
  const auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  downloader.reset();
  std::printf("missing package reported after %lld ms\n", static_cast<long long>(elapsed.count()));
  EXPECT_EQ(recorder.cause(), DownloadFailure::PackageMissing);
  EXPECT_EQ(server.requestCount("/missing.zip"), 2);
}

// A busy server that asks for a wait the downloader will not make ends the
// download at once; one that asks for a short wait is given it.
TEST_F(SegmentedDownloaderTest, RetryAfterOfABusyServer) {
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> seen;
  const std::string data = Pattern_(30000);
  int busyAnswers = 0;
  std::string retryAfter;
  server.server().Get("/busy.zip", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(std::chrono::steady_clock::now());
    if (busyAnswers > 0) {
      --busyAnswers;
      response.status = 503;
      response.set_header("Retry-After", retryAfter);
      response.set_content("busy", "text/plain");
      return;
    }
    (void)request;
    response.status = 200;
    response.set_content(data, "application/octet-stream");
  });
  {
    std::lock_guard<std::mutex> lock(mutex);
    busyAnswers = 1;
    retryAfter = "3600";
  }
  auto downloader = Start_("/busy.zip", "busy.zip", 1);
  ASSERT_TRUE(recorder.waitFinal());
  downloader.reset();
  EXPECT_EQ(recorder.cause(), DownloadFailure::ServerBusy);
  EXPECT_NE(log.text().find("the server asks to wait 3600 s, longer than 10 s"), std::string::npos);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen.size(), 1u);
    seen.clear();
    busyAnswers = 1;
    retryAfter = "1";
  }
  Recorder second;
  SegmentedDownloader again(server.url("/busy.zip"), dir.dir(), "busy2.zip", 1, FastTuning_());
  again.setObserver(&second);
  ASSERT_TRUE(second.waitFinal());
  EXPECT_EQ(second.events().back(), "succ");
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_GE(seen[1] - seen[0], milliseconds(1000));
}

TEST_F(SegmentedDownloaderTest, ProbeWithoutSizeFailsAndLogsItsHeaders) {
  // Chunked and without Range: neither Content-Range nor Content-Length.
  server.serveFile("/nosize.zip", Pattern_(5000), FileFaults{.ignoreRange = true, .omitContentLength = true});
  auto downloader = Start_("/nosize.zip", "nosize.zip");
  ASSERT_TRUE(recorder.waitFinal());
  downloader.reset();
  EXPECT_EQ(recorder.events(), std::vector<std::string>{"fail:failed to download nosize.zip"});
  const std::string text = log.text();
  EXPECT_NE(text.find("[ERROR]: failed to calulate file size\n"), std::string::npos);
  EXPECT_NE(text.find("[ERROR]: Accept-Ranges: none\n"), std::string::npos);
  EXPECT_NE(text.find("[ERROR]: Transfer-Encoding: chunked\n"), std::string::npos);
}

TEST_F(SegmentedDownloaderTest, AnEndBeforeTheObserverIsSetIsStillReported) {
  // Loopback downloads this small end within milliseconds: an engine that
  // started before its owner set the observer would report to nobody.
  server.serveFile("/early-ok.zip", Pattern_(1000));
  server.serveFile("/early-fail.zip", Pattern_(1000), FileFaults{.ignoreRange = true, .omitContentLength = true});
  const struct {
    const char* name;
    std::vector<std::string> events;
  } cases[] = {
      {"early-ok.zip", {"saved:" + Target_("early-ok.zip"), "succ"}},
      {"early-fail.zip", {"fail:failed to download early-fail.zip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder caseRecorder;
    {
      SegmentedDownloader downloader(server.url(std::string("/") + c.name), dir.dir(), c.name, 4, FastTuning_());
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      downloader.setObserver(&caseRecorder);
      ASSERT_TRUE(caseRecorder.waitFinal());
    }
    EXPECT_EQ(caseRecorder.events(), c.events);
  }
}

TEST_F(SegmentedDownloaderTest, ProbeSizeFromContentLengthAlone) {
  // A server without Range support answers the probe with 200 and the length.
  const std::string data = Pattern_(1048576);
  server.serveFile("/whole.zip", data, FileFaults{.ignoreRange = true});
  auto downloader = Start_("/whole.zip", "whole.zip");
  ASSERT_TRUE(recorder.waitFinal());
  downloader.reset();
  EXPECT_EQ(recorder.lastText(), "1.0 MB of 1.0 MB");
  EXPECT_TRUE(readFile(Target_("whole.zip")) == data);
}

TEST_F(SegmentedDownloaderTest, InstallFailureTurnsIntoOnFail) {
  server.serveFile("/client.zip", Pattern_(30000));
  recorder.m_installResult = false;
  auto downloader = Start_("/client.zip", "client.zip");
  ASSERT_TRUE(recorder.waitFinal());
  downloader.reset();
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"saved:" + Target_("client.zip"),
                                                         "fail:afterSavedToStorage " + Target_("client.zip")}));
  EXPECT_FALSE(std::filesystem::exists(Target_("client.zip") + ".rec"));
}

TEST_F(SegmentedDownloaderTest, TargetThatCannotBeCreatedGetsTheNextName) {
  const std::string data = Pattern_(40000);
  server.serveFile("/client.zip", data);
  std::filesystem::create_directories(dir.path() / "client.zip");
  std::filesystem::create_directories(dir.path() / "client.zip.0.zip");
  auto downloader = Start_("/client.zip", "client.zip");
  ASSERT_TRUE(recorder.waitFinal());
  downloader.reset();
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"saved:" + Target_("client.zip.1.zip"), "succ"}));
  EXPECT_TRUE(readFile(Target_("client.zip.1.zip")) == data);
  const std::string text = log.text();
  EXPECT_NE(text.find("failed to create the target, try client.zip.0.zip\n"), std::string::npos);
  EXPECT_NE(text.find("failed to create the target, try client.zip.1.zip\n"), std::string::npos);
}

TEST_F(SegmentedDownloaderTest, FailsAtOnceWhenNoTargetNameWorks) {
  server.serveFile("/client.zip", Pattern_(1000));
  // The directory is a file, so no name under it can be created.
  morvik_test::writeFile(dir.path() / "blocked", "x");
  auto downloader = std::make_unique<SegmentedDownloader>(server.url("/client.zip"), (dir.path() / "blocked").string(),
                                                          "client.zip", 4, FastTuning_());
  downloader->setObserver(&recorder);
  ASSERT_TRUE(recorder.waitFinal());
  downloader.reset();
  EXPECT_EQ(recorder.events(), std::vector<std::string>{"fail:failed to download client.zip.9998.zip"});
  // The requests never started: only the size probe reached the server.
  EXPECT_EQ(server.requestCount("/client.zip"), 1);
}

TEST_F(SegmentedDownloaderTest, TimeOutAfterProgressDoesNotUseUpRetries) {
  // About 100 KB/s and a 400 ms request limit: the requests are cut by the
  // time-out after some data about eight times, more often than the four
  // retries allowed (which leave room for a cut before any data on a busy
  // machine).
  const std::string data = Pattern_(300000);
  server.serveFile("/slow.zip", data, FileFaults{.chunkSize = 2000, .chunkDelay = milliseconds(20)});
  SegmentedDownloader::Tuning tuning = FastTuning_();
  tuning.requestTimeout = milliseconds(400);
  tuning.maxRetryKnownSize = 4;
  auto downloader = Start_("/slow.zip", "slow.zip", 1, tuning);
  ASSERT_TRUE(recorder.waitFinal());
  downloader.reset();
  EXPECT_EQ(recorder.events().back(), "succ");
  EXPECT_TRUE(readFile(Target_("slow.zip")) == data);
  EXPECT_GT(server.requestCount("/slow.zip"), 6);
}

TEST_F(SegmentedDownloaderTest, WithoutRangeALongSingleRequestIsNotCutByTheTimeOut) {
  // A request that cannot resume must not be ended by the total time-out
  // while data keeps coming, or the download would start over forever.
  const std::string data = Pattern_(150000);
  server.serveFile("/whole.zip", data,
                   FileFaults{.ignoreRange = true, .chunkSize = 2000, .chunkDelay = milliseconds(20)});
  SegmentedDownloader::Tuning tuning = FastTuning_();
  tuning.requestTimeout = milliseconds(300);
  auto downloader = Start_("/whole.zip", "whole.zip", 4, tuning);
  ASSERT_TRUE(recorder.waitFinal());
  downloader.reset();
  EXPECT_EQ(recorder.events().back(), "succ");
  EXPECT_TRUE(readFile(Target_("whole.zip")) == data);
}

TEST_F(SegmentedDownloaderTest, ResumesFromTheRecordAndStartsOverForAnotherUrl) {
  const std::string data = Pattern_(600000);
  server.serveFile("/client.zip", data, FileFaults{.chunkSize = 1000, .chunkDelay = milliseconds(20)});
  server.serveFile("/other/client.zip", data);
  {
    auto downloader = Start_("/client.zip", "client.zip");
    ASSERT_TRUE(recorder.waitPercent(30));
    // The slow server is still busy: destroying stops the download.
  }
  EXPECT_TRUE(recorder.events().empty());
  ASSERT_TRUE(std::filesystem::exists(Target_("client.zip") + ".rec"));
  const std::int64_t firstRun = server.bytesSent("/client.zip");
  ASSERT_LT(firstRun, static_cast<std::int64_t>(data.size()));

  // Paced, so that what the server counts as sent is what reached the
  // downloader, not what a loopback socket buffered past a split point.
  server.setFaults("/client.zip", FileFaults{.chunkSize = 4096, .chunkDelay = milliseconds(1)});
  Recorder second;
  {
    SegmentedDownloader downloader(server.url("/client.zip"), dir.dir(), "client.zip", 4, FastTuning_());
    downloader.setObserver(&second);
    ASSERT_TRUE(second.waitFinal());
  }
  EXPECT_EQ(second.events().back(), "succ");
  EXPECT_TRUE(readFile(Target_("client.zip")) == data);
  EXPECT_NE(log.text().find("[INFO]: existed target and recorder file loaded\n"), std::string::npos);
  // The second run fetched what was missing, not the whole file again.
  EXPECT_LT(server.bytesSent("/client.zip") - firstRun, static_cast<std::int64_t>(data.size()) - firstRun / 2);

  // A record of another URL is not used.
  std::filesystem::remove(Target_("client.zip"));
  {
    auto downloader = Start_("/client.zip", "client.zip");
    recorder.waitPercent(10);
  }
  Recorder third;
  {
    SegmentedDownloader downloader(server.url("/other/client.zip"), dir.dir(), "client.zip", 4, FastTuning_());
    downloader.setObserver(&third);
    ASSERT_TRUE(third.waitFinal());
  }
  EXPECT_EQ(third.events().back(), "succ");
  EXPECT_TRUE(readFile(Target_("client.zip")) == data);
}

TEST_F(SegmentedDownloaderTest, DestroyingWhileRequestsRunGivesNoCallback) {
  server.serveFile("/slow.zip", Pattern_(400000), FileFaults{.chunkSize = 1000, .chunkDelay = milliseconds(20)});
  auto downloader = Start_("/slow.zip", "slow.zip");
  recorder.waitPercent(1);
  downloader.reset();
  const std::string text = log.text();
  EXPECT_TRUE(recorder.events().empty()) << ::testing::PrintToString(recorder.events()) << text;
  EXPECT_NE(text.find("[INFO]: destructing, flag set and waiting master_thread to exit\n"), std::string::npos);
  EXPECT_NE(text.find("[INFO]: master_thread exit\n"), std::string::npos);
}

TEST_F(SegmentedDownloaderTest, OwnerMayDestroyTheDownloaderInsideItsFinalCallback) {
  const struct {
    const char* name;
    FileFaults faults;
    const char* last;
  } cases[] = {{"onSucceeded", FileFaults{.count = 0}, "succ"}, {"onFailed", FileFaults{.status = 404}, "fail:"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("d") + std::to_string(&c - cases) + ".zip";
    server.serveFile("/" + name, Pattern_(30000), c.faults);
    Recorder owner;
    std::unique_ptr<SegmentedDownloader> downloader;
    owner.m_onFinal = [&] { downloader.reset(); };
    downloader = std::make_unique<SegmentedDownloader>(server.url("/" + name), dir.dir(), name, 4, FastTuning_());
    downloader->setObserver(&owner);
    ASSERT_TRUE(owner.waitFinal());
    EXPECT_EQ(downloader, nullptr);
    EXPECT_EQ(owner.events().back().rfind(c.last, 0), 0u) << owner.events().back();
  }
}

TEST_F(SegmentedDownloaderTest, DestructorOnAnotherThreadWaitsForARunningCallbackAndStopsTheRest) {
  server.serveFile("/client.zip", Pattern_(30000));
  std::atomic<bool> installDone{false};
  // The installation goes on until the destructor has begun on the test thread.
  recorder.m_onInstall = [&] {
    for (int i = 0; i < 1000 && log.text().find("destructing, flag set") == std::string::npos; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    installDone = true;
  };
  auto downloader = Start_("/client.zip", "client.zip");
  ASSERT_TRUE(recorder.waitInstalling());
  downloader.reset();
  EXPECT_TRUE(installDone.load());
  // No onSucceeded once destruction had begun.
  EXPECT_EQ(recorder.events(), std::vector<std::string>{"saved:" + Target_("client.zip")});
}

TEST_F(SegmentedDownloaderTest, NoThreadsEndsWithoutCallback) {
  server.serveFile("/client.zip", Pattern_(1000));
  auto downloader = Start_("/client.zip", "client.zip", 0);
  std::string text;
  for (int i = 0; i < 1000 && text.find("fail to start the first download thread") == std::string::npos; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    text = log.text();
  }
  EXPECT_NE(text.find("[ERROR]: fail to start the first download thread\n"), std::string::npos);
  downloader.reset();
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_EQ(server.requestCount("/client.zip"), 0);
}

TEST_F(SegmentedDownloaderTest, FilesBeyond4GiBResumeAtTheirOffsets) {
  // A sparse 5 GiB target whose record misses three ranges: one below 2 GiB,
  // one across 2 GiB and one at the very end past 4 GiB.
  const std::int64_t size = 5LL << 30;
  const std::int64_t twoGiB = 1LL << 31;
  server.serveGenerated("/huge.bin", size);
  const std::string target = Target_("huge.bin");
  { std::ofstream create(target, std::ios::binary); }
  std::filesystem::resize_file(target, static_cast<std::uintmax_t>(size));
  DownloadTask task;
  task.url = server.url("/huge.bin");
  task.saveDir = dir.dir();
  task.saveFileName = "huge.bin";
  task.fileSize = size;
  const std::vector<std::pair<std::int64_t, std::int64_t>> missing = {
      {1000, 20999}, {twoGiB - 30000, twoGiB + 30000}, {size - 50001, size - 1}};
  // The record of a download that got everything but these ranges.
  ProgressRecorder record;
  ASSERT_TRUE(record.initRecord(target + ".rec", task));
  std::string content = record.recordContent();
  content.resize(content.size() - 24);
  for (int i = 0; i < 8; ++i) content += static_cast<char>(i == 0 ? missing.size() : 0);
  for (const auto& [start, end] : missing) {
    for (std::int64_t value : {start, end}) {
      for (int i = 0; i < 8; ++i) content += static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
    }
  }
  morvik_test::writeFile(target + ".rec", content);
  ASSERT_TRUE(record.readRecord(target + ".rec"));
  ASSERT_EQ(record.segments().size(), missing.size());

  auto downloader = Start_("/huge.bin", "huge.bin");
  ASSERT_TRUE(recorder.waitFinal());
  downloader.reset();
  ASSERT_EQ(recorder.events(), (std::vector<std::string>{"saved:" + target, "succ"}));
  EXPECT_NE(log.text().find("existed target and recorder file loaded"), std::string::npos);
  EXPECT_LT(server.bytesSent("/huge.bin"), 1 << 20);
  EXPECT_EQ(std::filesystem::file_size(target), static_cast<std::uintmax_t>(size));
  std::ifstream in(target, std::ios::binary);
  for (const auto& [start, end] : missing) {
    std::string got(static_cast<std::size_t>(end - start + 1), '\0');
    in.seekg(start);
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i], HttpTestServer::generatedByte(start + static_cast<std::int64_t>(i))) << start + i;
    }
  }
}

TEST_F(SegmentedDownloaderTest, ConnectionsStartTogetherAndTheEndIsSeenWithoutATick) {
  // A tick that never comes: starting the connections and ending the
  // download must not wait for one.
  const std::string data = Pattern_(300000);
  server.serveFile("/client.zip", data);
  SegmentedDownloader::Tuning tuning = FastTuning_();
  tuning.tick = std::chrono::hours(1);
  auto downloader = Start_("/client.zip", "client.zip", 4, tuning);
  ASSERT_TRUE(recorder.waitFinal());
  downloader.reset();
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"saved:" + Target_("client.zip"), "succ"}));
  EXPECT_TRUE(readFile(Target_("client.zip")) == data);
  // The first request asks for everything and the other three connections
  // split it. Where they split depends on how far the first one got, so only
  // their number is checked.
  const auto ranges = server.rangesSeen("/client.zip");
  EXPECT_NE(std::find(ranges.begin(), ranges.end(), "bytes=0-"), ranges.end());
  EXPECT_GE(ranges.size(), 4u);
  // The last report shows the whole file, though no tick came.
  EXPECT_EQ(recorder.lastText(), "293.0 KB of 293.0 KB");
}

TEST_F(SegmentedDownloaderTest, AResumedDownloadAsksFirstForItsFirstMissingRange) {
  const std::string data = Pattern_(600000);
  server.serveFile("/client.zip", data, FileFaults{.chunkSize = 1000, .chunkDelay = milliseconds(20)});
  {
    auto downloader = Start_("/client.zip", "client.zip");
    ASSERT_TRUE(recorder.waitPercent(20));
  }
  ProgressRecorder record;
  ASSERT_TRUE(record.readRecord(Target_("client.zip") + ".rec"));
  const std::int64_t firstMissing = record.segments().front().start;
  const std::int64_t firstMissingEnd = record.segments().front().end;
  ASSERT_GT(firstMissing, 0);
  const std::size_t before = server.rangesSeen("/client.zip").size();
  server.setFaults("/client.zip", FileFaults{.count = 0});
  Recorder second;
  {
    SegmentedDownloader downloader(server.url("/client.zip"), dir.dir(), "client.zip", 4, FastTuning_());
    downloader.setObserver(&second);
    ASSERT_TRUE(second.waitFinal());
  }
  EXPECT_EQ(second.events().back(), "succ");
  EXPECT_TRUE(readFile(Target_("client.zip")) == data);
  EXPECT_EQ(server.rangesSeen("/client.zip").at(before),
            "bytes=" + std::to_string(firstMissing) + "-" + std::to_string(firstMissingEnd));
}

// Serves data under path like a server that announces `announced` bytes:
// the Content-Range total (ranged) or the Content-Length of a whole body is
// announced, the body ends where data ends and the connection closes.
// Returns the number of requests seen so far.
std::shared_ptr<std::atomic<int>> ServeShortOfAnnounced_(HttpTestServer& server, const std::string& path,
                                                         std::string data, std::int64_t announced, bool ranged) {
  auto content = std::make_shared<const std::string>(std::move(data));
  auto requests = std::make_shared<std::atomic<int>>(0);
  server.server().Get(
      path, [content, announced, ranged, requests](const httplib::Request& request, httplib::Response& response) {
        ++*requests;
        const_cast<httplib::Request&>(request).ranges.clear();
        std::int64_t first = 0;
        const std::string range = request.get_header_value("Range");
        if (ranged && range.rfind("bytes=", 0) == 0) first = std::atoll(range.c_str() + 6);
        const std::int64_t length = announced - first;
        if (ranged) {
          response.status = 206;
          response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(announced - 1) +
                                                   "/" + std::to_string(announced));
        }
        const std::int64_t available = static_cast<std::int64_t>(content->size()) - first;
        response.set_content_provider(
            static_cast<std::size_t>(length), "application/octet-stream",
            [content, first, available](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              const auto done = static_cast<std::int64_t>(offset);
              if (done >= available) return false;  // closes the connection short of the length
              const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(16384, available - done));
              return sink.write(content->data() + first + done, piece);
            });
      });
  return requests;
}

TEST_F(SegmentedDownloaderTest, RepliesEndingShortOfTheirAnnouncementFailAfterAFewTries) {
  const struct {
    const char* name;
    bool ranged;
  } cases[] = {{"206 whose total is larger than the file", true},
               {"200 whose Content-Length is larger than the body", false}};
  // Handlers are registered before the first request.
  std::vector<std::shared_ptr<std::atomic<int>>> counts;
  for (const auto& c : cases) {
    const std::string path = std::string("/short") + std::to_string(&c - cases) + ".zip";
    counts.push_back(ServeShortOfAnnounced_(server, path, Pattern_(100000), 150000, c.ranged));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/short") + std::to_string(&c - cases) + ".zip";
    const auto& requests = counts[static_cast<std::size_t>(&c - cases)];
    Recorder caseRecorder;
    {
      SegmentedDownloader downloader(server.url(path), dir.dir(), path.substr(1), 4, FastTuning_());
      downloader.setObserver(&caseRecorder);
      ASSERT_TRUE(caseRecorder.waitFinal());
    }
    EXPECT_EQ(caseRecorder.events(), std::vector<std::string>{"fail:failed to download " + path.substr(1)})
        << log.text();
    // A few tries, not the 999 of network errors.
    EXPECT_LE(requests->load(), 30) << log.text();
    EXPECT_NE(log.text().find("replies in a row ended short of what they announced or stalled"), std::string::npos);
  }
}

TEST_F(SegmentedDownloaderTest, AStalledServerEndsInOnFailed) {
  // Headers, then a byte now and then: every request is cut by the time-out
  // having moved almost nothing.
  server.serveFile("/stall.zip", Pattern_(100000), FileFaults{.chunkSize = 1, .chunkDelay = milliseconds(150)});
  SegmentedDownloader::Tuning tuning = FastTuning_();
  tuning.requestTimeout = milliseconds(400);
  auto downloader = Start_("/stall.zip", "stall.zip", 4, tuning);
  ASSERT_TRUE(recorder.waitFinal());
  downloader.reset();
  EXPECT_EQ(recorder.events(), std::vector<std::string>{"fail:failed to download stall.zip"});
  EXPECT_NE(log.text().find("replies in a row ended short of what they announced or stalled"), std::string::npos);
  // The record stays for a later try.
  EXPECT_TRUE(std::filesystem::exists(Target_("stall.zip") + ".rec"));
}

// Announces size bytes (a whole body) and sends a little of it.
void ServeAnnounced_(HttpTestServer& server, const std::string& path, std::int64_t size) {
  server.server().Get(path, [size](const httplib::Request& request, httplib::Response& response) {
    const_cast<httplib::Request&>(request).ranges.clear();
    response.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream",
                                  [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write(std::string(1000, 'x').data(), 1000);
                                    return false;
                                  });
  });
}

TEST_F(SegmentedDownloaderTest, AnnouncedSizesThatCannotFitAreRefusedBeforeAnythingIsWritten) {
  std::error_code ec;
  const auto available = static_cast<std::int64_t>(std::filesystem::space(dir.path(), ec).available);
  ASSERT_FALSE(ec);
  const std::int64_t unlimited = INT64_MAX;
  const struct {
    const char* name;
    std::int64_t size;
    std::int64_t maxFileSize;
    const char* reason;
  } cases[] = {
      {"2^62 bytes, above the default bound", std::int64_t{1} << 62, SegmentedDownloader::Tuning{}.maxFileSize,
       "failed to download "},
      {"more than the free space", available + (std::int64_t{1} << 30), unlimited,
       "not enough disk space to download "},
      {"above a lower bound", 10 << 20, 1 << 20, "failed to download "},
  };
  for (const auto& c : cases) ServeAnnounced_(server, "/big" + std::to_string(&c - cases) + ".zip", c.size);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("big") + std::to_string(&c - cases) + ".zip";
    SegmentedDownloader::Tuning tuning = FastTuning_();
    tuning.maxFileSize = c.maxFileSize;
    TempDir target;
    Recorder caseRecorder;
    {
      SegmentedDownloader downloader(server.url("/" + name), target.dir(), name, 4, tuning);
      downloader.setObserver(&caseRecorder);
      ASSERT_TRUE(caseRecorder.waitFinal());
    }
    EXPECT_EQ(caseRecorder.events(), std::vector<std::string>{"fail:" + std::string(c.reason) + name});
    EXPECT_TRUE(std::filesystem::is_empty(target.path())) << "something was left behind";
  }
}

TEST_F(SegmentedDownloaderTest, ATargetThatCannotBeSizedFailsAtOnceAndLeavesNothing) {
  // The process may not make files above 1 MiB: sizing the target fails
  // whatever its name.
  server.serveFile("/client.zip", Pattern_(2 << 20));
  {
    morvik_test::FileSizeLimit limit(1 << 20);
    if (!limit.active()) GTEST_SKIP() << "this system has no limit on the size of a process's files";
    auto downloader = Start_("/client.zip", "client.zip");
    const bool ended = recorder.waitFinal();
    downloader.reset();
    ASSERT_TRUE(ended);
  }
  EXPECT_EQ(recorder.events(), std::vector<std::string>{"fail:failed to download client.zip"});
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "something was left behind";
  EXPECT_EQ(log.text().find("failed to create the target, try"), std::string::npos);
}

TEST_F(SegmentedDownloaderTest, ARateCapHoldsForAllConnectionsTogether) {
  // 2 MB at 2 MB/s. The cap lets a tenth of a second of budget carry over
  // and the last write of a request pass before its own share of time
  // (a write holds at most libcurl's 256 KiB buffer), so no download can
  // end sooner than (2 MB - 200 KB - 256 KiB) / 2 MB/s, about 0.77 s;
  // uncapped, loopback moves it in milliseconds.
  const std::string data = Pattern_(2000000);
  server.serveFile("/client.zip", data);
  SegmentedDownloader::Tuning tuning = FastTuning_();
  tuning.maxBytesPerSecond = 2000000;
  const auto started = std::chrono::steady_clock::now();
  auto downloader = Start_("/client.zip", "client.zip", 4, tuning);
  ASSERT_TRUE(recorder.waitFinal());
  downloader.reset();
  EXPECT_EQ(recorder.events().back(), "succ");
  EXPECT_TRUE(readFile(Target_("client.zip")) == data);
  // A lower bound only: a busy machine can only make it slower.
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(700));
}

}  // namespace

namespace {

// The bytes the requests to url wrote, from the downloader's log.
std::int64_t BytesWrittenFrom_(const std::string& log, const std::string& url) {
  std::int64_t total = 0;
  const std::string marker = " " + url + " wrote ";
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    total += std::atoll(log.c_str() + at + marker.size());
  }
  return total;
}

// A loopback port nothing listens on.
std::string DeadUrl_(const std::string& path) {
  int port = 0;
  {
    HttpTestServer gone;
    port = gone.port();
  }
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// A first mirror that refuses every connection costs one tick with the
// product's intervals (the figure printed), and the file comes whole from the
// next one without a byte fetched twice beyond the one-byte overlaps of
// split ranges.
TEST_F(SegmentedDownloaderTest, ADeadFirstMirrorIsLeftForTheNext) {
  const std::string data = Pattern_(3 << 20);
  // Paced, so that the bytes sent are about the bytes the requests took (a
  // request cut at a split point leaves little unread in the socket).
  server.serveFile("/m/client.zip", data,
                   FileFaults{.count = -1, .chunkSize = 16 << 10, .chunkDelay = milliseconds(1)});
  SegmentedDownloader::Tuning product;
  product.mirrorUrls = {server.url("/m/client.zip")};
  const auto start = std::chrono::steady_clock::now();
  {
    SegmentedDownloader downloader(DeadUrl_("/m/client.zip"), dir.dir(), "client.zip", 4, product);
    downloader.setObserver(&recorder);
    ASSERT_TRUE(recorder.waitFinal());
  }
  const auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("dead first mirror: complete after %lld ms\n", static_cast<long long>(elapsed.count()));
  EXPECT_EQ(recorder.events().back(), "succ");
  EXPECT_TRUE(readFile(Target_("client.zip")) == data);
  std::printf("dead first mirror: %lld bytes sent for %zu\n", static_cast<long long>(server.bytesSent("/m/client.zip")),
              data.size());
  // Every byte written once, but for the one-byte overlaps of split ranges.
  const std::int64_t written = BytesWrittenFrom_(log.text(), server.url("/m/client.zip"));
  std::printf("dead first mirror: %lld bytes written for %zu\n", static_cast<long long>(written), data.size());
  EXPECT_GE(written, static_cast<std::int64_t>(data.size()));
  EXPECT_LE(written, static_cast<std::int64_t>(data.size()) + 8);
  EXPECT_NE(log.text().find("moving to " + server.url("/m/client.zip")), std::string::npos);
}

// A mirror that starts failing mid-download: its connections move on, what
// it delivered is kept, and the two together sent the file about once.
TEST_F(SegmentedDownloaderTest, ConnectionsOfAFailingMirrorMoveOnWithoutRefetchingFinishedRanges) {
  HttpTestServer second;
  const std::string data = Pattern_(2 << 20);
  // The first mirror serves the first request (from byte 0, paced, cut at
  // the splits), then answers only 503. Both are paced, so that the bytes
  // sent are about the bytes the requests took.
  std::atomic<int> firstMirrorRequests{0};
  std::atomic<std::int64_t> firstMirrorBytes{0};
  server.server().Get("/a/client.zip", [&](const httplib::Request&, httplib::Response& response) {
    if (firstMirrorRequests++ > 0) {
      response.status = 503;
      response.set_content("busy", "text/plain");
      return;
    }
    response.status = 206;
    response.set_header("Content-Range",
                        "bytes 0-" + std::to_string(data.size() - 1) + "/" + std::to_string(data.size()));
    response.set_content_provider(data.size(), "application/octet-stream",
                                  [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    const std::size_t n = std::min<std::size_t>(length, 16 << 10);
                                    std::this_thread::sleep_for(milliseconds(1));
                                    if (!sink.write(data.data() + offset, n)) return false;
                                    firstMirrorBytes += static_cast<std::int64_t>(n);
                                    return true;
                                  });
  });
  second.serveFile("/b/client.zip", data,
                   FileFaults{.count = -1, .chunkSize = 16 << 10, .chunkDelay = milliseconds(1)});
  SegmentedDownloader::Tuning tuning = FastTuning_();
  tuning.mirrorUrls = {second.url("/b/client.zip")};
  {
    SegmentedDownloader downloader(server.url("/a/client.zip"), dir.dir(), "client.zip", 4, tuning);
    downloader.setObserver(&recorder);
    ASSERT_TRUE(recorder.waitFinal());
  }
  EXPECT_EQ(recorder.events().back(), "succ");
  EXPECT_TRUE(readFile(Target_("client.zip")) == data);
  std::printf("failing mirror: %lld + %lld bytes sent for %zu\n", static_cast<long long>(firstMirrorBytes.load()),
              static_cast<long long>(second.bytesSent("/b/client.zip")), data.size());
  EXPECT_GT(firstMirrorRequests.load(), 1);
  EXPECT_GT(second.bytesSent("/b/client.zip"), 0);
  // Every byte written once, but for the one-byte overlaps of split ranges:
  // at most one per request.
  const std::int64_t requests = firstMirrorRequests.load() + second.requestCount("/b/client.zip");
  const std::int64_t fromFirst = BytesWrittenFrom_(log.text(), server.url("/a/client.zip"));
  const std::int64_t fromSecond = BytesWrittenFrom_(log.text(), second.url("/b/client.zip"));
  std::printf("failing mirror: %lld + %lld bytes written for %zu\n", static_cast<long long>(fromFirst),
              static_cast<long long>(fromSecond), data.size());
  EXPECT_GT(fromSecond, 0);
  EXPECT_LE(fromFirst + fromSecond, static_cast<std::int64_t>(data.size()) + requests);
  // The record described one file: the first mirror's URL.
  EXPECT_FALSE(std::filesystem::exists(Target_("client.zip.rec")));
}

// A package missing everywhere still ends fast: two answers per place.
TEST_F(SegmentedDownloaderTest, APackageMissingOnEveryMirrorEndsAfterTwoAnswersEach) {
  HttpTestServer second;
  server.serveFile("/a/gone.zip", "x", FileFaults{.status = 404});
  second.serveFile("/b/gone.zip", "x", FileFaults{.status = 410});
  SegmentedDownloader::Tuning tuning = FastTuning_();
  tuning.mirrorUrls = {second.url("/b/gone.zip")};
  auto downloader = std::make_unique<SegmentedDownloader>(server.url("/a/gone.zip"), dir.dir(), "gone.zip", 4, tuning);
  downloader->setObserver(&recorder);
  ASSERT_TRUE(recorder.waitFinal());
  downloader.reset();
  EXPECT_EQ(recorder.cause(), DownloadFailure::PackageMissing);
  EXPECT_EQ(server.requestCount("/a/gone.zip"), 2);
  EXPECT_EQ(second.requestCount("/b/gone.zip"), 2);
}

// A run's downloads hand their connections on: with a session pool the next
// download's request comes over the connection the one before used; without
// one, over a new connection.
TEST_F(SegmentedDownloaderTest, ASessionPoolKeepsTheConnectionForTheNextDownload) {
  for (const bool pooled : {true, false}) {
    SCOPED_TRACE(pooled ? "pool" : "no pool");
    const std::string prefix = pooled ? "pooled-" : "own-";
    SegmentedDownloader::Tuning tuning = FastTuning_();
    if (pooled) tuning.sessions = std::make_shared<Net::SessionPool>(4);
    for (const std::string name : {"a.zip", "b.zip"}) {
      server.serveFile("/" + prefix + name, Pattern_(name == "a.zip" ? 1000 : 3000));
      Recorder each;
      {
        SegmentedDownloader downloader(server.url("/" + prefix + name), dir.dir(), prefix + name, 4, tuning);
        downloader.setObserver(&each);
        ASSERT_TRUE(each.waitFinal());
      }
      EXPECT_EQ(each.events().back(), "succ");
    }
    const std::vector<int> first = server.clientPorts("/" + prefix + "a.zip");
    const std::vector<int> second = server.clientPorts("/" + prefix + "b.zip");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(pooled, first[0] == second[0]);
    if (pooled) {
      EXPECT_EQ(tuning.sessions->size(), 4u) << "every session back, none beyond the capacity";
    }
  }
}

}  // namespace
