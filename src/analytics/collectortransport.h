#pragma once
// How the analytics client reaches the collector: one blocking POST at a time
// from the client's worker thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Analytics {

struct CollectorRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds connectTimeout{3000};
  std::chrono::milliseconds timeout{5000};
  // When set, the transfer is abandoned soon after it turns true.
  const std::atomic<bool>* abort = nullptr;
};

struct CollectorReply {
  bool delivered = false;  // a complete HTTP response arrived
  long status = 0;
  std::string body;
  std::string retryAfter;  // the reply's Retry-After header, if any
};

class ICollectorTransport {
 public:
  virtual ~ICollectorTransport() = default;
  virtual CollectorReply post(const CollectorRequest& request) = 0;
};

// The transport over the launcher's HTTP session (TLS verification on).
std::unique_ptr<ICollectorTransport> makeHttpCollectorTransport();

}  // namespace Analytics
