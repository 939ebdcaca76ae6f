// morvik-fetch URL DIR NAME [--threads N] [--max-rate BYTES] [--log FILE]
//
// Downloads URL into DIR/NAME with the launcher's segmented downloader,
// showing its progress line on one terminal line. --max-rate caps the bytes
// per second of all connections together (to try a CDN at a player's
// bandwidth). Exit code 0 on success,
// 1 when the download failed, 2 for a usage error, 130 when interrupted
// (SIGINT or SIGTERM). An interrupted or killed run resumes from the record
// file beside the target when started again.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "download/segmenteddownloader.h"
#include "log/log.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnSignal_(int) {
  g_interrupted = 1;
}

class FetchObserver : public DownloadObserver {
 public:
  void onProgress(int percent, std::string text) override {
    if (text.empty()) return;
    // Pads over the rest of a longer previous line.
    std::printf("\r%3d%% %-60s", percent, text.c_str());
    std::fflush(stdout);
  }
  void onFailed(DownloadFailure, std::string reason) override { Finish_(false, std::move(reason)); }
  void onSucceeded() override { Finish_(true, std::string()); }
  bool onFileComplete(std::string path) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_path = std::move(path);
    return true;
  }

  // Waits until the download ended or a signal arrived; true when it ended.
  bool wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_done) {
      if (g_interrupted) return false;
      m_changed.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
  }
  bool succeeded() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_succeeded;
  }
  std::string reason() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reason;
  }
  std::string path() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_path;
  }

 private:
  void Finish_(bool succeeded, std::string reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done = true;
    m_succeeded = succeeded;
    m_reason = std::move(reason);
    m_changed.notify_all();
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_done = false;
  bool m_succeeded = false;
  std::string m_reason;
  std::string m_path;
};

int Usage_() {
  std::fprintf(stderr, "usage: morvik-fetch URL DIR NAME [--threads N] [--max-rate BYTES] [--log FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string positional[3];
  int positionalCount = 0;
  int threads = 4;
  SegmentedDownloader::Tuning tuning;
  std::string logFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 1 || value > 64) return Usage_();
      threads = static_cast<int>(value);
    } else if (arg == "--max-rate" && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      const long long value = std::strtoll(argv[++i], &end, 10);
      if (*end != '\0' || errno != 0 || value < 1) return Usage_();
      tuning.maxBytesPerSecond = value;
    } else if (arg == "--log" && i + 1 < argc) {
      logFile = argv[++i];
    } else if (arg.rfind("--", 0) == 0 || positionalCount == 3) {
      return Usage_();
    } else {
      positional[positionalCount++] = arg;
    }
  }
  if (positionalCount != 3) return Usage_();
  if (!logFile.empty()) Log::initLogging(logFile);

  std::signal(SIGINT, OnSignal_);
  std::signal(SIGTERM, OnSignal_);

  FetchObserver observer;
  auto downloader = std::make_unique<SegmentedDownloader>(positional[0], positional[1], positional[2], threads, tuning);
  downloader->setObserver(&observer);
  const bool ended = observer.wait();
  // Stops the requests and keeps the record for the next run.
  downloader.reset();
  Log::flushLog();
  std::printf("\n");
  if (!ended) {
    std::fprintf(stderr, "morvik-fetch: interrupted, run again to resume\n");
    return 130;
  }
  if (!observer.succeeded()) {
    std::fprintf(stderr, "morvik-fetch: %s\n", observer.reason().c_str());
    return 1;
  }
  std::printf("saved %s\n", observer.path().c_str());
  return 0;
}
