#pragma once
// Segmented, resumable, multi-threaded download of one file over HTTP(S).
//
// Constructing a downloader starts the download at once on its own master
// thread. The first request asks for the whole file from byte 0; its answer
// gives the size, the target and the resume record (target + ".rec", see
// ProgressRecorder) are made from it, and the other connections start at
// once on ranges split off the running ones (SegmentScheduler decides which).
// The end of a request, and so of the download, is acted on when it happens;
// a tick (500 ms) reports progress, saves the record and applies the request
// time-outs. The owner learns the outcome once through a final callback:
// onFileComplete followed by onSucceeded or onFailed, or onFailed alone. A
// downloader is one-shot: to try again, destroy it and construct a new one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/downloadfailure.h"
#include "download/progressrecorder.h"
#include "download/segmentscheduler.h"
#include "download/targetfile.h"
#include "net/httpsession.h"
#include "net/sessionpool.h"

// The four callbacks, all called on the downloader's master thread.
// Implementations are never deleted through this interface.
class DownloadObserver {
 public:
  // About twice a second while downloading, and once more when every byte is
  // there: percent 0-100 and the line of text.
  virtual void onProgress(int percent, std::string text) = 0;
  // Once, when the download failed ("failed to download <name>", or "not
  // enough disk space to download <name>") or onFileComplete returned false
  // ("afterSavedToStorage <path>", cause PackageBroken); cause says why as a
  // value.
  virtual void onFailed(DownloadFailure cause, std::string reason) = 0;
  // Once, after onFileComplete returned true.
  virtual void onSucceeded() = 0;
  // Once, when every byte is on disk; path is the finished file.
  virtual bool onFileComplete(std::string path) = 0;

 protected:
  ~DownloadObserver() = default;
};

// The downloader's m_status; the values appear in its log.
enum class DownloadStatus : std::uint8_t {
  RUNNING = 2,    // downloading
  FINISHED = 3,   // every byte is on disk
  ERRONEOUS = 4,  // failed
  STOPPING = 6,   // the downloader is being destroyed
};

class ConnectionSlot;
class RateLimit;

class SegmentedDownloader {
 public:
  using Status = DownloadStatus;

  // Intervals and limits of the master loop and of each request; the
  // defaults are the product's. Tests shorten them.
  struct Tuning {
    std::chrono::milliseconds tick{500};
    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds requestTimeout{30000};
    int maxRetryUnknownSize = 9;
    int maxRetryKnownSize = 999;
    // Cap on the bytes per second of all connections together; 0: none.
    std::int64_t maxBytesPerSecond = 0;
    // Announced sizes above this are refused before the target is sized.
    std::int64_t maxFileSize = std::int64_t{1} << 40;
    // See SchedulerLimits.
    int maxServerFaults = 5;
    std::int64_t minProductiveRate = 1024;
    int maxPermanentFailures = 2;
    // See SchedulerLimits.
    std::int64_t minSplitBytes = std::int64_t{1} << 20;
    std::int64_t splitSeconds = 2;
    std::int64_t giveUpAfterMs = 25000;
    // Spacing of the retries of failed requests.
    Net::RetryPolicy retry = SchedulerLimits::defaultRetry();
    // Other places of the same file (CDN mirrors), tried in this order after
    // the url when a connection's request fails there. The record keeps the
    // url: it still describes one file.
    std::vector<std::string> mirrorUrls;
    // Certificate authorities to trust instead of the system's (PEM file); empty: the system's.
    std::string caFile;
    // Where the connections come from and go back to when the downloader
    // ends, so that the next download finds them open; none: each
    // downloader opens its own.
    std::shared_ptr<Net::SessionPool> sessions;
  };

  SegmentedDownloader(std::string url, std::string saveDir, std::string saveFileName, int threadCount);
  SegmentedDownloader(std::string url, std::string saveDir, std::string saveFileName, int threadCount, Tuning tuning);
  // Stops the download and returns only when no thread of the downloader
  // touches it any more. No callback starts after the destructor has begun,
  // except that one already running completes (the destructor waits for it,
  // so never destroy the downloader while holding a lock a callback takes).
  // May be called inside the downloader's own final callback (onFailed,
  // onSucceeded, onFileComplete), but not inside onProgress.
  ~SegmentedDownloader();
  SegmentedDownloader(const SegmentedDownloader&) = delete;
  SegmentedDownloader& operator=(const SegmentedDownloader&) = delete;

  // The owner calls it right after construction, once: the download starts
  // only then, so that even one that ends at once is reported.
  void setObserver(DownloadObserver* observer);

  // Inside the final onFailed with NotEnoughDiskSpace: the bytes the target
  // still needed, and the folder it was to be saved in. 0 otherwise.
  std::int64_t bytesNeeded() const { return m_bytesNeeded; }
  const std::string& saveDir() const { return m_task.saveDir; }

 private:
  struct Shared;

  void MasterThreadFunc_();
  void StartAssigned_();
  // Starts the request of slot's range (m_start, m_end).
  bool StartRequest_(ConnectionSlot& slot);
  void RequestFunc_(ConnectionSlot* slot);
  bool AwaitTarget_(ConnectionSlot* slot, long statusCode, const Net::HeaderMap& headers);
  bool HandleFirstAnswer_(ConnectionSlot& slot, long statusCode, const Net::HeaderMap& headers);
  bool AcceptResponse_(const ConnectionSlot& slot, long statusCode, const Net::HeaderMap& headers,
                       RequestEnd& refusal) const;
  bool PrepareFile_(const ConnectionSlot& slot, long statusCode, const Net::HeaderMap& headers);
  bool OpenTarget_(ConnectionSlot& slot);
  void Tick_(std::uint64_t tick);
  void RefreshProgress_();
  void ReportProgress_();
  bool StopRequested_() const;
  void FinalCallback_();
  static bool MayCall_(const std::shared_ptr<Shared>& shared);
  std::string FullPath_() const;

  DownloadTask m_task;
  TargetFile m_target;
  std::vector<std::string> m_sources;  // the url, then the mirrors' urls
  int m_threadCount;
  Tuning m_tuning;
  std::thread m_masterThread;
  std::unique_ptr<ProgressRecorder> m_recorder;
  std::unique_ptr<SegmentScheduler> m_scheduler;
  std::vector<std::unique_ptr<ConnectionSlot>> m_slots;
  std::unique_ptr<RateLimit> m_rateLimit;
  std::atomic<std::int64_t> m_speed{0};
  std::atomic<DownloadStatus> m_status{DownloadStatus::RUNNING};
  // Set once the outcome is known: the requests still running stop.
  std::atomic<bool> m_requestsEnd{false};
  std::atomic<bool> m_rangesHonoured{true};
  std::atomic<DownloadObserver*> m_observer{nullptr};
  std::string m_failReason;  // the onFailed text when the download fails
  DownloadFailure m_failCause = DownloadFailure::Other;
  std::int64_t m_bytesNeeded = 0;  // set with NotEnoughDiskSpace
  std::shared_ptr<Shared> m_shared;
};
