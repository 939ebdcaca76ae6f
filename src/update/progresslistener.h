#pragma once
// The boundary between the worker threads and the window: progress and
// failures of downloads. Implementations must return quickly and never block
// the calling (downloader or worker) thread.

#include <string>

class IProgressListener {
 public:
  virtual ~IProgressListener() = default;
  // type: LauncherDefine::UpdateType; percent 0-100; text: the progress line.
  virtual void onProgress(int type, int percent, std::string text) = 0;
  // The download of that update type failed for good; reason is for the log.
  virtual void onError(int type, std::string reason) = 0;
};
