/*
 * Turns download, repair, unzip and Retry events into plain state that a window can draw. Each
 * handler updates the fields together, so an event also clears what an earlier one left behind,
 * such as a failure cause or repair phase. Bar changes go through setProgressPos, where a negative
 * value means no known position. Between onUnzipBegin and onUnzipEnd, onProgress changes nothing.
 */
#include "frontend/dialogviewmodel.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "frontend/dialogtexts.h"

DialogViewModel::DialogViewModel(std::string unzipPrefix) : m_unzipPrefix(std::move(unzipPrefix)) {}

void DialogViewModel::setProgressPos(int percent) {
  if (percent < 0) {
    // m_position keeps its old value here, so it is stale until a report of 0 or more.
    m_isMarquee = true;
    return;
  }
  m_isMarquee = false;
  m_position = std::min(percent, 100);
}

void DialogViewModel::onProgress(int percent, const std::string& text) {
  if (m_isUnzipping) return;
  m_repairPhase.reset();
  setProgressPos(percent >= 99 || percent < 1 ? -1 : percent);
  SetStatusText_(text);
  m_retryVisible = false;
  m_failureCause = {};
}

void DialogViewModel::onDownloadError(Settings::UpdateType type, bool connected, const FailureReport& failure) {
  m_repairPhase.reset();
  setProgressPos(0);
  SetStatusText_(connected ? DialogTexts::downloadErrorText(type) : std::string(DialogTexts::ERROR_OFFLINE));
  m_retryVisible = true;
  // Cleared first so that bytesNeeded and folder from an earlier failure cannot linger; they are
  // filled again only for a disk space failure while connected.
  m_failureCause = {};
  m_failureCause.cause = connected ? failure.cause : DownloadFailure::NoNetwork;
  if (m_failureCause.cause == DownloadFailure::NotEnoughDiskSpace) {
    m_failureCause.bytesNeeded = failure.bytesNeeded;
    m_failureCause.folder = failure.folder;
  }
}

bool DialogViewModel::onRetryClicked(bool connected) {
  if (!connected) return false;
  m_retryVisible = false;
  m_failureCause = {};
  return true;
}

void DialogViewModel::onRepairProgress(UpdateObserver::RepairPhase phase, std::uint64_t done, std::uint64_t total,
                                       const std::string& text) {
  m_repairPhase = phase;
  // Testing total first avoids dividing by zero, and capping done keeps the result within 100: 150
  // of 600 gives 25, 700 of 600 gives 100.
  setProgressPos(total == 0 ? -1 : static_cast<int>(std::min(done, total) * 100 / total));
  SetStatusText_(text);
  m_retryVisible = false;
  m_failureCause = {};
}

void DialogViewModel::onUnzipBegin() {
  m_repairPhase.reset();
  m_failureCause = {};
  m_isUnzipping = true;
  m_statusLeftAligned = true;
  m_statusText.clear();
}

void DialogViewModel::onUnzipProgress(int index, int entryCount, const char* entryName) {
  // 64-bit so that archives with more than 21 million entries do not overflow.
  const int percent = entryCount > 0 ? static_cast<int>(static_cast<std::int64_t>(index) * 100 / entryCount) : -1;
  setProgressPos(percent);
  SetStatusText_(m_unzipPrefix + (entryName != nullptr ? entryName : ""));
}

void DialogViewModel::onUnzipEnd() {
  m_isUnzipping = false;
  m_statusLeftAligned = false;
  m_statusText.clear();
  setProgressPos(-1);
  // Leaves the status line visible but empty.
  SetStatusText_({});
}

void DialogViewModel::SetStatusText_(std::string text) {
  m_statusVisible = true;
  m_statusText = std::move(text);
}
