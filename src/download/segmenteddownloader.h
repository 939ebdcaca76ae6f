#pragma once
// Segmented, resumable, multi-threaded download of one file over HTTP(S).
//
// Constructing a downloader starts the download at once on its own master
// thread, which wakes every tick (500 ms), starts at most one ranged request
// per tick on up to threadCount request threads, splits the largest running
// range when a thread falls idle, keeps the resume record (target + ".rec",
// see ProgressRecorder) and reports progress. The owner learns the outcome
// once through a final callback: onFileComplete followed by onSucceeded or
// onFailed, or onFailed alone. A downloader is one-shot: to try again, destroy it
// and construct a new one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "download/progressrecorder.h"
#include "net/httpsession.h"

class SegmentedDownloader;

// The four callbacks, all called on the downloader's master thread.
// Implementations are never deleted through this interface.
class DownloadObserver {
 public:
  // About twice a second while downloading: percent 0-100 and the line of text.
  virtual void onProgress(int percent, std::string text) = 0;
  // Once, when the download failed ("failed to download <name>") or
  // onFileComplete returned false ("afterSavedToStorage <path>").
  virtual void onFailed(std::string reason) = 0;
  // Once, after onFileComplete returned true.
  virtual void onSucceeded() = 0;
  // Once, when every byte is on disk; path is the finished file.
  virtual bool onFileComplete(std::string path) = 0;

 protected:
  ~DownloadObserver() = default;
};

// Shared by the downloader's status_ and each ConnectionSlot's state.
enum class DownloadStatus : std::uint8_t {
  IDLE = 1,       // record created, never started
  RUNNING = 2,    // downloading / a request is in flight
  FINISHED = 3,   // success / the last request ended well
  ERRONEOUS = 4,  // failure / the last request failed
  RETIRED = 5,    // no work left for this record; the master deletes it
  STOPPING = 6,   // the downloader is being destroyed
};

// One worker slot of a downloader: its current range and its HTTP session.
// The master thread owns every field except those a running request writes:
// m_current, m_state, m_headers, m_probeStatus, m_cutWithProgress and m_file.
class ConnectionSlot {
 public:
  ConnectionSlot(SegmentedDownloader* owner, int index) : m_owner(owner), m_index(index) {}

  SegmentedDownloader* m_owner;
  std::atomic<DownloadStatus> m_state{DownloadStatus::IDLE};
  std::int64_t m_start = 0;
  std::atomic<std::int64_t> m_end{0};      // inclusive; the master may lower it while the request runs
  std::atomic<std::int64_t> m_current{0};  // start plus the bytes written by the current request
  std::unique_ptr<std::fstream> m_file;    // open only while a request runs
  LAUNCHER::NET::HttpSession m_session;    // reused by every request of this record
  LAUNCHER::NET::HeaderMap m_headers;      // of the size probe
  long m_probeStatus = 0;
  // The request was ended by the total time-out after writing data.
  std::atomic<bool> m_cutWithProgress{false};
  int m_index;
};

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

  // The owner calls it right after construction; the first callback comes
  // no earlier than one tick later.
  void setObserver(DownloadObserver* observer);

 private:
  friend class ConnectionSlot;
  struct Shared;

  void MasterThreadFunc_();
  bool SplitDownload_(ConnectionSlot* record);
  void RequestFunc_(ConnectionSlot* record);
  bool PrepareFile_(ConnectionSlot* record);
  bool AcceptResponse_(ConnectionSlot* record, long statusCode, const LAUNCHER::NET::HeaderMap& headers);
  void FinalCallback_();
  void RetireIdle_();
  static bool MayCall_(const std::shared_ptr<Shared>& shared);
  std::string FullPath_() const;

  DownloadTask m_task;
  std::string m_stem;
  std::string m_extension;
  int m_threadCount;
  Tuning m_tuning;
  std::thread master_thread;
  std::unique_ptr<ProgressRecorder> m_recorder;
  std::list<std::unique_ptr<ConnectionSlot>> m_threads;
  std::atomic<std::int64_t> m_speed{0};
  int m_retryCount = 0;
  std::atomic<DownloadStatus> status_{DownloadStatus::RUNNING};
  std::atomic<DownloadObserver*> m_observer{nullptr};
  // False when the size probe showed that the server ignores Range: then one
  // request fetches the whole file from byte 0.
  std::atomic<bool> m_rangesHonoured{true};
  std::shared_ptr<Shared> m_shared;
};
