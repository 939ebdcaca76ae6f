#pragma once
// Unpacking progress of one package, reported to whoever shows it.
// Implementations must return quickly and never block the calling (downloader)
// thread.

class UnzipObserver {
 public:
  virtual ~UnzipObserver() = default;
  virtual void onUnzipBegin(int entryCount) = 0;
  // Before entry `index` (from 0) is extracted; name is after level stripping.
  virtual void onUnzipProgress(int index, int entryCount, const char* entryName) = 0;
  virtual void onUnzipEnd(bool success) = 0;
};
