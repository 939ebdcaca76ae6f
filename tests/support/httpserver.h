#pragma once
// A loopback HTTP server for tests (cpp-httplib): serves byte strings with
// single-range support and switchable faults, redirects, and any handler a
// test registers itself. Listens on 127.0.0.1 on a free port.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvik_test {

// Misbehaviour of a served file. Applies to the next `count` requests of the
// path (negative: to every request); the requests after those are served
// correctly.
struct FileFaults {
  int count = -1;
  int status = 0;                    // non-zero: answer with this status and a short text body
  bool ignoreRange = false;          // 200 with the whole body even for a Range request
  bool omitContentRange = false;     // 206 without a Content-Range header
  bool omitContentLength = false;    // body sent chunked, no Content-Length
  std::int64_t contentRangeShift = 0;  // Content-Range (and the bytes sent) start this far off
  std::int64_t dropAfterBytes = -1;  // close the connection after this many body bytes
  // Slow body: chunkSize bytes, then chunkDelay, until the body is sent.
  std::size_t chunkSize = 0;
  std::chrono::milliseconds chunkDelay{0};
};

class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return m_port; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string url(const std::string& path) const;

  // Serves content at path (GET), honouring "Range: bytes=a-b", "a-" and "-n".
  void serveFile(const std::string& path, std::string content, FileFaults faults = {});
  void setFaults(const std::string& path, FileFaults faults);
  // Answers path with a redirect to location.
  void redirect(const std::string& path, const std::string& location, int status = 302);

  // Requests of a served path so far, and the Range header each carried
  // (empty text for none).
  int requestCount(const std::string& path) const;
  std::vector<std::string> rangesSeen(const std::string& path) const;
  // Body bytes handed to the sockets for path so far.
  std::int64_t bytesSent(const std::string& path) const;

  // For handlers of a test's own (web API replies, POST checks). Register
  // them before the first request.
  httplib::Server& server() { return m_server; }

 private:
  struct File {
    std::shared_ptr<const std::string> content;
    FileFaults faults;
    int faultsLeft = -1;
    int requests = 0;
    std::vector<std::string> ranges;
    std::shared_ptr<std::atomic<std::int64_t>> sent = std::make_shared<std::atomic<std::int64_t>>(0);
  };
  void Handle_(const httplib::Request& request, httplib::Response& response);

  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  mutable std::mutex m_mutex;
  std::map<std::string, File> m_files;
};

}  // namespace morvik_test
