#pragma once
// What an update stage reports while it works: download progress, a download
// that failed for good, and the unpacking of each package. Implementations
// must return quickly and never block the calling (downloader or worker)
// thread.

#include <string>

#include "download/downloadfailure.h"
#include "install/unzipobserver.h"

class UpdateObserver : public UnzipObserver {
 public:
  // updateType: Settings::UpdateType; percent 0-100; text: the
  // progress line.
  virtual void onDownloadProgress(int updateType, int percent, std::string text) = 0;
  // The download of that update type failed for good; reason is for the log.
  // The stage then waits for Retry.
  // report tells the player why (never parsed from reason).
  virtual void onDownloadFailed(int updateType, std::string reason, FailureReport report) = 0;
};
