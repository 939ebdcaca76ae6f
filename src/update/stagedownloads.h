#pragma once
// What an update stage owns of its downloads: the inbox that wakes the
// stage's worker, the one downloader slot, and the forwarding of progress and
// final failures to the stage's UpdateObserver.
//
// The lock protocol lives here: the slot is guarded by an internal mutex that
// is never held while a downloader is created or destroyed (a downloader's
// destructor waits for a callback that may be running) nor while the observer
// is called. Only the worker starts and releases downloaders; a download's
// callbacks only post its outcome, so no downloader is destroyed inside its
// own callback unless the stage does so on purpose (release() is allowed
// there).
//
// Threads: claimSlot, returnSlot, start and next on the stage's worker;
// release on the worker or in a final callback of the downloader itself;
// post, requestRetry, reportProgress, reportFailure and isDownloading on any
// thread.

#include <memory>
#include <mutex>
#include <string>

#include "download/segmenteddownloader.h"
#include "update/stageinbox.h"
#include "update/updateobserver.h"

class StageDownloads {
 public:
  // Where one package is fetched from and saved to.
  struct Target {
    std::string url;
    std::string saveDir;
    std::string saveFileName;
  };

  // stage receives the callbacks of every downloader started here; observer
  // the progress and final failures (may be null). Both must outlive this.
  StageDownloads(DownloadObserver& stage, UpdateObserver* observer);
  // Stops a running download; no callback arrives afterwards.
  ~StageDownloads();
  StageDownloads(const StageDownloads&) = delete;
  StageDownloads& operator=(const StageDownloads&) = delete;

  // Claims the slot for a download about to start. False, changing nothing,
  // while a downloader exists or is being started.
  bool claimSlot();
  // Gives a claimed slot back without starting a download.
  void returnSlot();
  // After claimSlot(): creates the downloader outside the lock, puts it into
  // the slot and only then registers the stage as its observer, so that every
  // callback finds it there. False when no thread could be started: the slot
  // is free again, error holds the reason, and nothing was posted or
  // reported (the stage does that).
  bool start(const Target& target, int threadCount, const SegmentedDownloader::Tuning& tuning, std::string& error);
  // Takes the downloader out of the slot under the lock and destroys it after
  // unlocking (waiting for a callback of it that still runs, unless called
  // from that callback).
  void release();
  // Whether a downloader is in the slot; changes nothing.
  bool isDownloading() const;

  // Worker: waits for the next message. A download's outcome
  // (DownloadSucceeded, DownloadFailed, FetchElsewhere) has released its
  // downloader first, so the stage may start the next one at once.
  StageInbox::Message next();
  // Posts a message for the worker (a download's outcome).
  void post(StageInbox::Message message);
  // The user's Retry: posts RetryRequested.
  void requestRetry();

  // Forwards a download's progress to the observer under the stage's update
  // type (Settings::UpdateType).
  void reportProgress(Settings::UpdateType updateType, int percent, std::string text);
  // A download failed for good: posts DownloadFailed first, so that a Retry
  // prompted by the report comes after it, then tells the observer. Called
  // inside the failed downloader's final callback, from which the amount and
  // folder of a disk that is too full are taken; or without a downloader
  // (none could start).
  void reportFailure(Settings::UpdateType updateType, std::string reason, DownloadFailure cause);

  // The observer the stage hands on to the unpacking; may be null.
  UpdateObserver* observer() const { return m_observer; }

 private:
  DownloadObserver& m_stage;
  UpdateObserver* const m_observer;
  StageInbox m_inbox;
  mutable std::mutex m_mutex;
  std::shared_ptr<SegmentedDownloader> m_downloader;  // guarded by m_mutex
  bool m_starting = false;                            // guarded by m_mutex
};
