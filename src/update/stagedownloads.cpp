/*
 * Ties the life of a single downloader to the messages its stage's worker reads. The worker claims
 * the slot, starts a download and waits for messages; callbacks post the outcome, and reading that
 * outcome empties the slot for the next claim.
 */
#include "update/stagedownloads.h"

#include <exception>
#include <utility>

StageDownloads::StageDownloads(DownloadObserver& stage, UpdateObserver* observer)
    : m_stage(stage), m_observer(observer) {}

StageDownloads::~StageDownloads() {
  release();
}

bool StageDownloads::claimSlot() {
  std::lock_guard lock(m_mutex);
  // The flag covers the gap between the claim and the downloader's arrival in the slot, when the
  // pointer is still null and a second claim would otherwise succeed.
  if (m_downloader || m_starting) return false;
  m_starting = true;
  return true;
}

void StageDownloads::returnSlot() {
  std::lock_guard lock(m_mutex);
  m_starting = false;
}

bool StageDownloads::start(const Target& target, int threadCount, const SegmentedDownloader::Tuning& tuning,
                           std::string& error) {
  std::shared_ptr<SegmentedDownloader> downloader;
  try {
    downloader =
        std::make_shared<SegmentedDownloader>(target.url, target.saveDir, target.saveFileName, threadCount, tuning);
  } catch (const std::exception& failure) {
    error = failure.what();
    // Takes the mutex itself, so it must be called without the lock held.
    returnSlot();
    return false;
  }
  {
    std::lock_guard lock(m_mutex);
    // Pointer and flag change under one lock, so no claim can find the slot free in between.
    m_downloader = downloader;
    m_starting = false;
  }
  // Callbacks start only now, so every one of them finds the downloader in
  // the slot.
  downloader->setObserver(&m_stage);
  return true;
}

void StageDownloads::release() {
  std::shared_ptr<SegmentedDownloader> released;
  {
    std::lock_guard lock(m_mutex);
    // A second call finds a null pointer and does nothing.
    released = std::move(m_downloader);
    m_downloader.reset();
  }
  released.reset();
}

bool StageDownloads::isDownloading() const {
  std::lock_guard lock(m_mutex);
  return m_downloader != nullptr;
}

StageInbox::Message StageDownloads::next() {
  const StageInbox::Message message = m_inbox.take();
  // Released here rather than in its own callback: this waits until the
  // callback has returned. The other messages leave the running download be.
  if (message == StageInbox::Message::DownloadSucceeded || message == StageInbox::Message::DownloadFailed ||
      message == StageInbox::Message::FetchElsewhere) {
    release();
  }
  return message;
}

void StageDownloads::post(StageInbox::Message message) {
  m_inbox.post(message);
}

void StageDownloads::requestRetry() {
  m_inbox.post(StageInbox::Message::RetryRequested);
}

void StageDownloads::reportProgress(Settings::UpdateType updateType, int percent, std::string text) {
  if (m_observer != nullptr) m_observer->onDownloadProgress(updateType, percent, std::move(text));
}

void StageDownloads::reportFailure(Settings::UpdateType updateType, std::string reason, DownloadFailure cause) {
  FailureReport report{cause, 0, {}};
  if (cause == DownloadFailure::NotEnoughDiskSpace) {
    std::shared_ptr<SegmentedDownloader> downloader;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The copy keeps the downloader alive while it is queried outside the lock. It goes out of
      // scope before the message is posted, so it cannot delay the destruction when the worker
      // releases the slot.
      downloader = m_downloader;
    }
    if (downloader) {
      report.bytesNeeded = downloader->bytesNeeded();
      report.folder = downloader->saveDir();
    }
  }
  // Amount and folder must be read before this, since the worker may empty the slot as soon as the
  // message is posted.
  m_inbox.post(StageInbox::Message::DownloadFailed);
  if (m_observer != nullptr) m_observer->onDownloadFailed(updateType, std::move(reason), std::move(report));
}
