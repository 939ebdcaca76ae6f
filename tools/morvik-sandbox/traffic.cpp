/*
 * Tallies requests and body bytes in memory, keeps a list of outages, and prints the tallies as
 * text whose count lines parseCounts reads back. One non-recursive mutex guards both count maps
 * and the outage list, so a Traffic member that holds it must not call another member. The outage
 * calls only record and look up; acting on the result is left to the caller. dropConnection uses
 * none of this state and works on the process's own descriptors.
 */
#include "traffic.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace sandbox {

namespace {

// "/cdn/production/client/x" -> "cdn"; "/" -> "".
std::string FirstPathPart_(const std::string& path) {
  // Leading slashes are skipped as a run, so "//cdn/x" gives start 2, end 5 and "cdn".
  const std::size_t start = path.find_first_not_of('/');
  if (start == std::string::npos) return "";
  const std::size_t end = path.find('/', start);
  return path.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool SameEnd_(const sockaddr_in& end, const std::string& address, int port) {
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &end.sin_addr, text, sizeof(text))) return false;
  return ntohs(end.sin_port) == port && address == text;
}

}  // namespace

std::vector<PathCount> parseCounts(const std::string& text) {
  std::vector<PathCount> counts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    PathCount count;
    std::string rest;
    // The line must hold exactly four fields: "main /a 2 10" is kept, while "main /a 2 10 x" fails
    // because a fifth field can be read.
    if (fields >> count.server >> count.path >> count.requests >> count.bytes && !(fields >> rest)) {
      counts.push_back(count);
    }
  }
  return counts;
}

void Traffic::countRequest(const std::string& server, const std::string& path, std::int64_t unixSecond) {
  std::lock_guard<std::mutex> lock(m_mutex);
  PathCount& count = m_counts[{server, path}];
  // A new entry starts with empty names, and countsText prints the names from the value, not from
  // the key.
  count.server = server;
  count.path = path;
  ++count.requests;
  // The second leads the key, so the map's own order is by time.
  ++m_perSecond[{unixSecond, server, FirstPathPart_(path)}];
}

void Traffic::countBytes(const std::string& server, const std::string& path, std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  PathCount& count = m_counts[{server, path}];
  count.server = server;
  count.path = path;
  count.bytes += bytes;
}

void Traffic::uncountBytes(const std::string& server, const std::string& path, std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_counts.find({server, path});
  // A reset may have come since the bytes were counted. find avoids creating an entry, and min
  // stops the unsigned total from wrapping: taking 50 from 30 leaves 0.
  if (found != m_counts.end()) found->second.bytes -= std::min(bytes, found->second.bytes);
}

std::string Traffic::countsText(const std::string& pathFilter) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string text;
  for (const auto& [key, count] : m_counts) {
    // The filter is an exact path, not a prefix.
    if (!pathFilter.empty() && count.path != pathFilter) continue;
    text += count.server + " " + count.path + " " + std::to_string(count.requests) + " " + std::to_string(count.bytes) +
            "\n";
  }
  return text;
}

std::string Traffic::perSecondText() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string text;
  for (const auto& [key, requests] : m_perSecond) {
    const auto& [second, server, part] = key;
    // An empty part is printed as "/" so that the line keeps four fields.
    text += std::to_string(second) + " " + server + " " + (part.empty() ? "/" : part) + " " + std::to_string(requests) +
            "\n";
  }
  return text;
}

void Traffic::resetCounts() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_counts.clear();
  m_perSecond.clear();
}

void Traffic::setOutage(const Outage& outage) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Replacing in place keeps at most one entry per server and prefix, which lets endOutage stop at
  // its first match.
  for (Outage& existing : m_outages) {
    if (existing.server == outage.server && existing.prefix == outage.prefix) {
      existing = outage;
      return;
    }
  }
  m_outages.push_back(outage);
}

bool Traffic::endOutage(const std::string& server, const std::string& prefix) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_outages.begin(); it != m_outages.end(); ++it) {
    if (it->server == server && it->prefix == prefix) {
      m_outages.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<Outage> Traffic::outageFor(const std::string& server, const std::string& path,
                                         std::chrono::steady_clock::time_point now) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::optional<Outage> found;
  for (const Outage& outage : m_outages) {
    // A plain text prefix: "/cdn" also matches "/cdn2/x".
    if (outage.server != server || path.rfind(outage.prefix, 0) != 0) continue;
    // Already over at the exact instant of until. The entry is passed over but stays in the list.
    if (outage.until && now >= *outage.until) continue;
    // With "/" and "/cdn" set, "/cdn/a" gets "/cdn" whatever their order in the list.
    if (!found || outage.prefix.size() > found->prefix.size()) found = outage;
  }
  return found;
}

bool dropConnection(const std::string& localAddress, int localPort, const std::string& remoteAddress, int remotePort) {
  std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir("/proc/self/fd"), &closedir);
  if (!fds) return false;
  while (const dirent* entry = readdir(fds.get())) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers.
    if (end == entry->d_name || *end != '\0') continue;
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t localSize = sizeof(local);
    socklen_t remoteSize = sizeof(remote);
    // Descriptors that are not sockets fail the first call, and listening sockets have no peer and
    // fail getpeername. Both ends must match in this order, so a client socket in the same
    // process, whose ends are swapped, is not taken.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        local.sin_family != AF_INET ||
        getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0 ||
        !SameEnd_(local, localAddress, localPort) || !SameEnd_(remote, remoteAddress, remotePort)) {
      continue;
    }
    // The library closes the descriptor itself after its (failing) reply.
    shutdown(static_cast<int>(fd), SHUT_RDWR);
    return true;
  }
  return false;
}

}  // namespace sandbox
