/*
 * Runs a cpp-httplib server on its own thread and answers GET requests from a table of paths, with
 * faults mixed in where a test asks for them. Tests fill and read the table while the library's
 * worker threads look paths up in Handle_, so m_mutex guards it on both sides. Handle_ copies what
 * it needs under the lock, settles status and headers, and leaves the library a callback that
 * sends the body piece by piece without the lock. Redirects are handlers of their own beside the
 * table.
 */
#include "support/httpserver.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace morvik_test {

namespace {

// Parses a single range "bytes=a-b", "bytes=a-" or "bytes=-n" against size.
bool ParseRange_(const std::string& header, std::int64_t size, std::int64_t& first, std::int64_t& last) {
  const std::string prefix = "bytes=";
  if (header.rfind(prefix, 0) != 0 || size <= 0) return false;
  const std::string rangeText = header.substr(prefix.size());
  const auto dash = rangeText.find('-');
  // A list of ranges is refused as a whole; Handle_ then answers 416.
  if (dash == std::string::npos || rangeText.find(',') != std::string::npos) return false;
  const std::string a = rangeText.substr(0, dash);
  const std::string b = rangeText.substr(dash + 1);
  if (a.empty()) {
    if (b.empty()) return false;
    const std::int64_t n = std::strtoll(b.c_str(), nullptr, 10);
    // The last n bytes: with size 100, "-30" gives 70 to 99 and "-500" starts at 0. "-0" gives
    // first 100 and last 99, which the final check refuses.
    first = std::max<std::int64_t>(0, size - n);
    last = size - 1;
  } else {
    first = std::strtoll(a.c_str(), nullptr, 10);
    // An end past the file is cut back: with size 100, "90-200" gives 90 to 99.
    last = b.empty() ? size - 1 : std::min<std::int64_t>(std::strtoll(b.c_str(), nullptr, 10), size - 1);
  }
  return first <= last && first < size;
}

// The library takes a route as a regular expression. Without the backslashes the dot in "/a.zip"
// would match any character.
std::string EscapeRegex_(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

HttpTestServer::HttpTestServer() {
  m_server.set_keep_alive_max_count(1000);
  // Binding here, before the thread starts, makes the port known to url() and lets a failure reach
  // the test as an exception.
  m_port = m_server.bind_to_any_port("127.0.0.1");
  if (m_port <= 0) throw std::runtime_error("cannot bind a loopback port");
  m_thread = std::thread([this] { m_server.listen_after_bind(); });
  // stop() only reaches a server that is already running.
  while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The server reports running before it has started its worker threads; one
  // answered request (an unserved path, counted nowhere) proves they exist, so
  // a test that then refuses new threads cannot take them from the server.
  httplib::Client probe("127.0.0.1", m_port);
  while (!probe.Get("/.ready")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpTestServer::~HttpTestServer() {
  // Set before stop(), so that a slow body still being sent gives up at its next slice and the
  // join does not wait for the full delay.
  m_stopping = true;
  m_server.stop();
  if (m_thread.joinable()) m_thread.join();
}

std::string HttpTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

// Call with m_mutex held and before m_files[path] creates the entry: a missing entry is the sign
// that the path has no handler yet. Serving a path again reuses its handler, which looks the file
// up anew for each request.
void HttpTestServer::Register_(const std::string& path) {
  if (m_files.find(path) == m_files.end()) {
    m_server.Get(EscapeRegex_(path),
                 [this](const httplib::Request& request, httplib::Response& response) { Handle_(request, response); });
  }
}

void HttpTestServer::serveFile(const std::string& path, std::string content, FileFaults faults) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Register_(path);
  File& file = m_files[path];
  // The size must be taken before the next line moves the content away.
  file.size = static_cast<std::int64_t>(content.size());
  // A response under way holds its own reference, so replacing the file does not pull the bytes
  // from under it.
  file.content = std::make_shared<const std::string>(std::move(content));
  file.faults = faults;
  file.faultsLeft = faults.count;
  file.cleanLeft = faults.after;
}

void HttpTestServer::serveGenerated(const std::string& path, std::int64_t size, FileFaults faults) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Register_(path);
  File& file = m_files[path];
  file.size = size;
  // Null content makes Handle_ compute the bytes as they are sent, so a huge file needs no memory
  // of its size.
  file.content = nullptr;
  file.faults = faults;
  file.faultsLeft = faults.count;
  file.cleanLeft = faults.after;
}

// The byte depends on the offset alone, so a range yields the same bytes as that part of the whole
// file. Offset 1 gives 2654435761 >> 13 = 324027, whose low byte is 187. The second term is zero
// below 512 MiB and varies the pattern beyond.
char HttpTestServer::generatedByte(std::int64_t offset) {
  const auto x = static_cast<std::uint64_t>(offset);
  return static_cast<char>(((x * 2654435761u) >> 13) ^ (x >> 29));
}

// Starts both countdowns again but keeps the content and the requests counted so far.
void HttpTestServer::setFaults(const std::string& path, FileFaults faults) {
  std::lock_guard<std::mutex> lock(m_mutex);
  File& file = m_files[path];
  file.faults = faults;
  file.faultsLeft = faults.count;
  file.cleanLeft = faults.after;
}

void HttpTestServer::redirect(const std::string& path, const std::string& location, int status) {
  m_server.Get(path, [location, status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_header("Location", location);
  });
}

int HttpTestServer::requestCount(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_files.find(path);
  return found == m_files.end() ? 0 : found->second.requests;
}

std::vector<std::string> HttpTestServer::rangesSeen(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_files.find(path);
  return found == m_files.end() ? std::vector<std::string>() : found->second.ranges;
}

std::vector<int> HttpTestServer::clientPorts(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_files.find(path);
  return found == m_files.end() ? std::vector<int>() : found->second.ports;
}

std::int64_t HttpTestServer::bytesSent(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_files.find(path);
  return found == m_files.end() ? 0 : found->second.sent->load();
}

void HttpTestServer::Handle_(const httplib::Request& request, httplib::Response& response) {
  std::shared_ptr<const std::string> content;
  std::int64_t size = 0;
  std::shared_ptr<std::atomic<std::int64_t>> sent;
  FileFaults faults;
  const std::string rangeHeader = request.get_header_value("Range");
  // The library would cut bodies to the parsed ranges on its own; the ranges
  // (and the faults) are applied here instead. The request object itself is
  // not const, only the handler's view of it.
  const_cast<httplib::Request&>(request).ranges.clear();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_files.find(request.path);
    if (found == m_files.end()) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    File& file = found->second;
    // Counted before any fault is chosen, so refused and dropped requests are included.
    ++file.requests;
    file.ranges.push_back(rangeHeader);
    file.ports.push_back(request.remote_port);
    content = file.content;
    size = file.size;
    sent = file.sent;
    // Clean requests are used up first, then faulty ones. With after = 2 and count = 1, only the
    // third request is faulty; a negative count never runs out. When no fault applies, faults
    // keeps its defaults, which change nothing.
    if (file.cleanLeft > 0) {
      --file.cleanLeft;
    } else if (file.faultsLeft != 0) {
      faults = file.faults;
      if (file.faultsLeft > 0) --file.faultsLeft;
    }
  }

  if (faults.status != 0) {
    response.status = faults.status;
    response.set_content("fault", "text/plain");
    return;
  }

  std::int64_t first = 0;
  std::int64_t last = size - 1;
  bool partial = false;
  if (!rangeHeader.empty() && !faults.ignoreRange) {
    if (!ParseRange_(rangeHeader, size, first, last)) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    partial = true;
    if (faults.contentRangeShift != 0) {
      // The header and the bytes sent move together. With size 100 and a shift of 5, 10-19 becomes
      // 15-24, and 90-99 becomes 95-99. A parsed range implies a size above zero, so the bounds of
      // the clamp are in order.
      first = std::clamp<std::int64_t>(first + faults.contentRangeShift, 0, size - 1);
      last = std::clamp<std::int64_t>(last + faults.contentRangeShift, first, size - 1);
    }
  }
  response.status = partial ? 206 : 200;
  response.set_header("Accept-Ranges", faults.ignoreRange ? "none" : "bytes");
  if (partial && !faults.omitContentRange) {
    response.set_header("Content-Range",
                        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  }

  const std::int64_t length = size > 0 ? last - first + 1 : 0;
  // With dropAfterBytes 10 and a length of 100, the body stops after 10 bytes. A value equal to
  // the length or above it drops nothing.
  const std::int64_t limit = faults.dropAfterBytes >= 0 ? std::min(faults.dropAfterBytes, length) : length;
  const bool drop = faults.dropAfterBytes >= 0 && faults.dropAfterBytes < length;
  const std::size_t chunk = faults.chunkSize > 0 ? faults.chunkSize : 64 * 1024;
  const auto delay = faults.chunkDelay;
  // The library calls this after Handle_ has returned, so everything but the server itself is
  // captured by value. The server outlives the calls because its destructor joins the thread.
  auto provide = [this, content, sent, first, limit, drop, chunk, delay](std::size_t offset,
                                                                         httplib::DataSink& sink) -> bool {
    const auto done = static_cast<std::int64_t>(offset);
    if (done >= limit) {
      // Returning false makes the library break off the connection, which the client sees as a
      // body cut short.
      if (drop) return false;
      sink.done();
      return true;
    }
    if (delay.count() > 0) {
      // Sleep in slices so that a stopping server does not wait long.
      auto until = std::chrono::steady_clock::now() + delay;
      while (std::chrono::steady_clock::now() < until) {
        if (m_stopping) return false;
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(delay, std::chrono::milliseconds(20)));
      }
    }
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk), limit - done));
    bool written = false;
    if (content) {
      written = sink.write(content->data() + first + done, piece);
    } else {
      std::string buffer(piece, '\0');
      for (std::size_t i = 0; i < piece; ++i) buffer[i] = generatedByte(first + done + static_cast<std::int64_t>(i));
      written = sink.write(buffer.data(), piece);
    }
    // Bytes count as sent only after the library has accepted them.
    if (!written) return false;
    sent->fetch_add(static_cast<std::int64_t>(piece));
    return true;
  };
  // Without a length the client learns the end only from the closing chunk, which sink.done()
  // sends.
  if (faults.omitContentLength) {
    response.set_chunked_content_provider(
        "application/octet-stream",
        [provide](std::size_t offset, httplib::DataSink& sink) { return provide(offset, sink); });
  } else {
    // Announces the full length even when the body will be dropped early, so the client can tell
    // that bytes are missing.
    response.set_content_provider(static_cast<std::size_t>(length), "application/octet-stream",
                                  [provide, length](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (static_cast<std::int64_t>(offset) >= length) return true;
                                    return provide(offset, sink);
                                  });
  }
}

}  // namespace morvik_test

// The server runs inside the distribution's cpp-httplib, which is not built
// with ThreadSanitizer: it sees that library's memory accesses only through
// memcpy/memcmp interceptors, without the locking around them, and reports
// races inside it that it cannot judge. Reports whose stack passes through
// the library are suppressed; races in the launcher's own code still count.
extern "C" const char* __tsan_default_suppressions() {
  // ThreadSanitizer finds this function by its name, so the name and the C linkage must stay.
  return "race:libcpp-httplib.so\n";
}
