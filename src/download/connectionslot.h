#pragma once
// One connection of a SegmentedDownloader (internal to src/download): its
// current request's range and its HTTP session (kept for all its requests,
// so the connection is reused; taken from and given back to the tuning's
// session pool when there is one). The master thread owns every field; a
// running request writes m_current, m_file and m_retryAfter, reads m_end and
// m_cut. A request writes its bytes and advances m_current under m_writing,
// and the master holds it while it places a split and lowers m_end, so that
// no byte past a split point is written by the request being split.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "net/httpsession.h"

class ConnectionSlot {
 public:
  explicit ConnectionSlot(int index) : m_index(index) {}

  const int m_index;  // 1 to thread count, for the log
  std::int64_t m_start = 0;
  std::atomic<std::int64_t> m_end{0};      // inclusive; the master may lower it while the request runs
  std::atomic<std::int64_t> m_current{0};  // start plus the bytes written by the current request
  std::mutex m_writing;                    // a write and its m_current step against a split of the range
  std::atomic<bool> m_cut{false};          // the request time-out ended the request
  std::string m_retryAfter;                // the Retry-After of the last failed answer (written before hand-back)
  std::size_t m_source = 0;                // which of the downloader's sources its requests go to
  std::unique_ptr<std::fstream> m_file;    // open only while a request runs
  std::unique_ptr<Net::HttpSession> m_session;
  std::chrono::steady_clock::time_point m_startedAt;
  std::chrono::steady_clock::time_point m_lastDataAt;
  std::int64_t m_lastCurrent = 0;
};
