#pragma once
// The one shape of an update stage as the launcher core drives it: run the
// check and start the first download, serve the downloads until they end,
// and take the user's Retry. A new stage implements these three and keeps
// its downloads in a StageDownloads.

#include "update/stageinbox.h"

class UpdateStage {
 public:
  UpdateStage() = default;
  virtual ~UpdateStage() = default;
  // A stage is handed to its downloaders as their observer: never copied.
  UpdateStage(const UpdateStage&) = delete;
  UpdateStage& operator=(const UpdateStage&) = delete;

  // The stage entry (worker thread, once). True when the stage is over
  // without a download (nothing to do, the check failed, or the game has
  // already been started); false when a download has been started: then
  // awaitDownloads() follows.
  virtual bool run() = 0;

  // After run() returned false (worker thread): serves the stage's downloads
  // on the calling thread until they are all installed or one has failed for
  // good (Failed: the observer has been told, and the next call waits for
  // Retry). A Retry that arrives meanwhile restarts the download here.
  virtual DownloadsOutcome awaitDownloads() = 0;

  // The user's Retry (any thread): awaitDownloads restarts the download.
  virtual void requestRetry() = 0;
};
