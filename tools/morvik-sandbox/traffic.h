#pragma once
// What the sandbox's servers saw and the outages they play: requests and
// body bytes sent per server and path, requests per second, and switches that
// make paths answer 503 (with or without Retry-After) or drop connections.
// Shared by the handler threads of every server; all members lock.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace sandbox {

// The sandbox's servers: "main" (everything) and "mirror" (the CDN trees again).
inline constexpr const char* MAIN_SERVER = "main";
inline constexpr const char* MIRROR_SERVER = "mirror";

enum class OutageMode {
  Unavailable,  // answer 503, with Retry-After when retryAfterSeconds >= 0
  Drop,         // close the connection without an answer
  Refuse,       // stop listening (the mirror only): connections are refused
};

struct Outage {
  std::string server;  // MAIN_SERVER or MIRROR_SERVER
  std::string prefix;  // request paths beginning with it ("/" is every path)
  OutageMode mode = OutageMode::Unavailable;
  int retryAfterSeconds = -1;
  // Ends by itself then; none: until switched off.
  std::optional<std::chrono::steady_clock::time_point> until;
};

// One line of the counts: a server's requests for a path and, for the CDN and
// resource trees, the body bytes written to their connections (for a range
// request, only the range).
struct PathCount {
  std::string server;
  std::string path;
  std::uint64_t requests = 0;
  std::uint64_t bytes = 0;
};

// Parses the text of GET /sandbox/counts ("<server> <path> <requests>
// <bytes>" lines); lines of another form are skipped.
std::vector<PathCount> parseCounts(const std::string& text);

class Traffic {
 public:
  void countRequest(const std::string& server, const std::string& path, std::int64_t unixSecond);
  // Counted before the bytes are handed to the connection, so that a client
  // that has read them and then asks for the counts finds them there.
  void countBytes(const std::string& server, const std::string& path, std::uint64_t bytes);
  // Takes back bytes counted by countBytes that the connection did not take.
  void uncountBytes(const std::string& server, const std::string& path, std::uint64_t bytes);
  // Lines "<server> <path> <requests> <bytes>" sorted by server and path;
  // only path's lines when pathFilter is not empty.
  std::string countsText(const std::string& pathFilter) const;
  // Lines "<unix second> <server> <first path part> <requests>", oldest first.
  std::string perSecondText() const;
  void resetCounts();

  // Sets the outage for its server and prefix (replacing one set before).
  void setOutage(const Outage& outage);
  // Ends the outage of server and prefix; false when there was none.
  bool endOutage(const std::string& server, const std::string& prefix);
  // The outage that holds for a request to path on server at now: the one
  // with the longest matching prefix that has not ended.
  std::optional<Outage> outageFor(const std::string& server, const std::string& path,
                                  std::chrono::steady_clock::time_point now) const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::pair<std::string, std::string>, PathCount> m_counts;
  std::map<std::tuple<std::int64_t, std::string, std::string>, std::uint64_t> m_perSecond;
  std::vector<Outage> m_outages;
};

// Closes the accepted TCP connection between the given loopback ends without
// writing to it (the peer reads an end of stream, as from a server that drops
// connections). The HTTP library does not hand out a request's socket, so it
// is found among the process's open descriptors by its two addresses.
// False when no such connection is open.
bool dropConnection(const std::string& localAddress, int localPort, const std::string& remoteAddress, int remotePort);

}  // namespace sandbox
