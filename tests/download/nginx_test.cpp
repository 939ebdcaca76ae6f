// The downloader against a real web server (nginx on loopback), in process
// and through the morvik-fetch tool across a killed process.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "download/childprocess.h"
#include "download/progressrecorder.h"
#include "download/segmenteddownloader.h"
#include "net/httpsession.h"
#include "support/testsupport.h"

namespace {

using morvik_test::ChildProcess;
using morvik_test::NginxServer;
using morvik_test::readFile;
using morvik_test::TempDir;

std::string RandomBytes_(std::size_t size) {
  std::mt19937_64 random(size);
  std::string data(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t value = random();
    for (int b = 0; b < 8; ++b) data[i + b] = static_cast<char>(value >> (8 * b));
  }
  return data;
}

// Body bytes nginx sent for uri in the given access log lines.
std::int64_t BodyBytes_(const std::vector<std::string>& lines, std::size_t from, const std::string& uri) {
  std::int64_t sum = 0;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].rfind(uri + " ", 0) != 0) continue;
    sum += std::atoll(lines[i].substr(lines[i].rfind(' ') + 1).c_str());
  }
  return sum;
}

class Waiter : public DownloadObserver {
 public:
  void onProgress(int, std::string) override {}
  void onFailed(DownloadFailure, std::string reason) override { Final_("fail:" + reason); }
  void onSucceeded() override { Final_("succ"); }
  bool onFileComplete(std::string) override { return true; }
  std::string wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(120), [&] { return !m_result.empty(); });
    return m_result;
  }

 private:
  void Final_(std::string result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = std::move(result);
    m_changed.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_result;
};

class NginxDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NginxServer::Installed()) GTEST_SKIP() << "nginx is not installed";
  }
  TempDir www;
  TempDir out;
};

TEST_F(NginxDownloadTest, RateLimitedDownloadWithFourConnections) {
  morvik_test::LogCapture log;
  const std::string data = RandomBytes_(6 << 20);
  morvik_test::writeFile(www.path() / "pkg" / "client.zip", data);
  NginxServer nginx(www.path(), "limit_rate 2m;");
  ASSERT_TRUE(nginx.ready()) << nginx.errorLog();

  Waiter waiter;
  {
    // The product's own intervals and time-outs.
    SegmentedDownloader downloader(nginx.url("/pkg/client.zip"), out.dir(), "client.zip", 4);
    downloader.setObserver(&waiter);
    EXPECT_EQ(waiter.wait(), "succ");
  }
  EXPECT_TRUE(readFile(out.path() / "client.zip") == data);
  EXPECT_FALSE(std::filesystem::exists(out.path() / "client.zip.rec"));
  int partial = 0;
  for (const auto& line : nginx.accessLog()) {
    if (line.find(" 206 ") != std::string::npos) ++partial;
  }
  // The probe and at least one request per connection.
  std::string lines;
  for (const auto& line : nginx.accessLog()) lines += line + "\n";
  // The probe and requests on at least three connections.
  EXPECT_GE(partial, 4) << lines;
  // Split ranges overlap a little (a request ends once it notices its
  // lowered end), but nothing is fetched twice in bulk.
  EXPECT_LT(BodyBytes_(nginx.accessLog(), 0, "/pkg/client.zip"), static_cast<std::int64_t>(data.size()) * 3 / 2)
      << lines;
}

TEST_F(NginxDownloadTest, FetchToolResumesAfterSigkill) {
  const char* binaryDir = std::getenv("MORVIK_BINARY_DIR");
  ASSERT_NE(binaryDir, nullptr);
  const std::string tool = std::string(binaryDir) + "/tools/morvik-fetch/morvik-fetch";
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool;

  // Large enough that a record save (every 2 s) falls between a quarter of
  // the file and its end even on a slow machine.
  const std::int64_t size = 16 << 20;
  const std::string data = RandomBytes_(static_cast<std::size_t>(size));
  morvik_test::writeFile(www.path() / "client.zip", data);
  NginxServer nginx(www.path(), "limit_rate 1m;");
  ASSERT_TRUE(nginx.ready()) << nginx.errorLog();
  const std::string target = (out.path() / "client.zip").string();
  const std::vector<std::string> args = {nginx.url("/client.zip"), out.dir(), "client.zip", "--threads", "4"};

  {
    auto firstArgs = args;
    firstArgs.insert(firstArgs.end(), {"--log", out.dir() + "first.log"});
    ChildProcess first(tool, firstArgs, out.dir() + "first.out");
    ASSERT_TRUE(first.started());
    // Kill once the record on disk holds a quarter of the file.
    std::int64_t recorded = 0;
    for (int i = 0; i < 600 && first.running() && recorded < size / 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ProgressRecorder record;
      if (record.readRecord(target + ".rec")) recorded = record.downloadedBytes();
    }
    ASSERT_TRUE(first.running()) << readFile(out.path() / "first.out");
    first.kill(SIGKILL);
    EXPECT_EQ(first.wait(), 128 + SIGKILL);
  }
  // nginx logs a killed request once it notices the closed connection:
  // wait until the log stops growing before counting the second run.
  std::size_t firstLines = nginx.accessLog().size();
  for (int stable = 0, i = 0; stable < 30 && i < 300; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t now = nginx.accessLog().size();
    stable = now == firstLines ? stable + 1 : 0;
    firstLines = now;
  }

  auto secondArgs = args;
  secondArgs.insert(secondArgs.end(), {"--log", out.dir() + "second.log"});
  ChildProcess second(tool, secondArgs, out.dir() + "second.out");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), 0) << readFile(out.path() / "second.out");
  const std::string got = readFile(target);
  EXPECT_TRUE(got == data);
  if (got != data && getenv("MORVIK_KEEP")) {
    morvik_test::writeFile("/tmp/d-expected.bin", data);
    std::filesystem::copy_file(target, "/tmp/d-got.bin", std::filesystem::copy_options::overwrite_existing);
    morvik_test::writeFile("/tmp/d-first.log", readFile(out.path() / "first.log"));
    morvik_test::writeFile("/tmp/d-second.log", readFile(out.path() / "second.log"));
    std::string all;
    for (const auto& line : nginx.accessLog()) all += line + "\n";
    morvik_test::writeFile("/tmp/d-access.log", all);
  }
  EXPECT_NE(readFile(out.path() / "second.log").find("[INFO]: existed target and recorder file loaded\n"),
            std::string::npos);
  const std::int64_t secondBytes = BodyBytes_(nginx.accessLog(), firstLines, "/client.zip");
  EXPECT_LT(secondBytes, size * 17 / 20);
  EXPECT_GT(secondBytes, 0);
}

}  // namespace

namespace {

// The origin configuration shipped in deploy/nginx: short-lived version
// documents, immutable packages, byte ranges and validators.
TEST_F(NginxDownloadTest, TheShippedOriginConfigurationCachesPackagesAndVersionDocumentsApart) {
  const char* sourceDir = std::getenv("MORVIK_SOURCE_DIR");
  ASSERT_NE(sourceDir, nullptr);
  morvik_test::writeFile(www.path() / "client" / "version.json", R"({"launcherVersion":3})");
  morvik_test::writeFile(www.path() / "client" / "pre_version.json", R"({"launcherVersion":4})");
  morvik_test::writeFile(www.path() / "client" / "105" / "client.zip", std::string(100000, 'z'));
  NginxServer nginx(www.path(), std::string("include ") + sourceDir + "/deploy/nginx/cdn-origin.conf;");
  ASSERT_TRUE(nginx.ready()) << nginx.errorLog();

  struct Row {
    const char* path;
    const char* range;
    long status;
    const char* cacheControl;
  };
  const Row rows[] = {
      {"/client/version.json", "", 200, "public, max-age=60"},
      {"/client/pre_version.json", "", 200, "public, max-age=60"},
      {"/client/105/client.zip", "bytes=1000-1999", 206, "public, max-age=31536000, immutable"},
      {"/client/105/client.zip", "", 200, "public, max-age=31536000, immutable"},
  };
  Net::HttpSession session;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " " + row.range);
    Net::HttpRequest request;
    request.url = nginx.url(row.path);
    if (*row.range != '\0') request.headers = {{"Range", row.range}};
    const Net::HttpResponse response = session.get(request);
    EXPECT_EQ(response.statusCode, row.status);
    EXPECT_EQ(response.header("Cache-Control"), row.cacheControl);
    EXPECT_FALSE(response.header("ETag").empty());
    if (row.status == 206) {
      EXPECT_EQ(response.header("Content-Range"), "bytes 1000-1999/100000");
      EXPECT_EQ(response.body.size(), 1000u);
    }
    // The validator works: the same ETag gives 304.
    Net::HttpRequest again = request;
    again.headers.emplace_back("If-None-Match", response.header("ETag"));
    EXPECT_EQ(session.get(again).statusCode, 304);
  }
}

}  // namespace
