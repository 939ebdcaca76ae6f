#pragma once
// Unpacking progress, reported to the window. Implementations must return
// quickly and never block the calling (downloader or worker) thread.

class IUnzipListener {
 public:
  virtual ~IUnzipListener() = default;
  virtual void onUnzipBegin(int entryCount) = 0;
  // Before entry `index` (from 0) is extracted; name is after level stripping.
  virtual void onUnzipProgress(int index, int entryCount, const char* entryName) = 0;
  virtual void onUnzipEnd(bool success) = 0;
};
