#pragma once
// What an update stage reports while it works: download progress, a download
// that failed for good, and the unpacking of each package. Implementations
// must return quickly and never block the calling (downloader or worker)
// thread.

#include <cstdint>
#include <string>

#include "download/downloadfailure.h"
#include "install/unzipobserver.h"
#include "settings/launcherdefine.h"

class UpdateObserver : public UnzipObserver {
 public:
  // updateType: what the download is for; percent 0-100; text: the progress
  // line.
  virtual void onDownloadProgress(Settings::UpdateType updateType, int percent, std::string text) = 0;
  // The download of that update type failed for good; reason is for the log.
  // The stage then waits for Retry.
  // report tells the player why (never parsed from reason).
  virtual void onDownloadFailed(Settings::UpdateType updateType, std::string reason, FailureReport report) = 0;
  // Verification and repair of the installation, its own phase: bytes
  // checked (verifying) or fetched (repairing) so far and in all. The
  // phase ends when the next report of another kind arrives.
  enum class RepairPhase { Verifying, Repairing };
  virtual void onRepairProgress(RepairPhase phase, std::uint64_t done, std::uint64_t total) {
    static_cast<void>(phase);
    static_cast<void>(done);
    static_cast<void>(total);
  }
};
