#pragma once
// What wakes the worker thread that runs an update stage: the outcome of the
// current download (posted on the downloader's thread) or the user's Retry
// (posted on the front-end's thread). The worker takes the messages in the
// order they were posted.

#include <condition_variable>
#include <deque>
#include <mutex>

// How a stage's downloads ended, as the stage's awaitDownloads reports it.
enum class DownloadsOutcome {
  Installed,          // every package of the stage is installed
  LauncherInstalled,  // the launcher's own package is installed: the new launcher takes over
  Failed,             // a download failed for good; awaiting again waits for Retry
};

class StageInbox {
 public:
  enum class Message {
    DownloadSucceeded,
    DownloadFailed,
    RetryRequested,
    // The package was refused for its bytes: fetch it again, starting at its
    // next place (PackageSources).
    FetchElsewhere,
    // A package installed beside the downloads (by a stage's installer
    // thread), or refused there: not outcomes of the running download.
    PackageInstalled,
    PackageRefused,
  };

  // Any thread; waits at most for a short internal lock. The message is
  // handed over before the lock is released, so the worker may destroy the
  // inbox as soon as it has taken the message.
  void post(Message message);

  // Worker thread: blocks until a message is there and removes it.
  Message take();

 private:
  std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<Message> m_messages;
};
