#pragma once
// An analytics collector for tests on 127.0.0.1 (random port), speaking the
// collector REST API version 2: answers "/v2/<game key>/init" and
// "/v2/<game key>/events", checks the "Authorization" HMAC of bodies that
// arrive unencoded (the HTTP library hands gzip bodies over already decoded),
// validates every event the way the real collector documents it, and records
// what arrived. Switches make it refuse, fail or stall.

#include <cjson/cJSON.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/digest.h"

namespace morvik_test {

// One event as the collector received it.
class CollectedEvent {
 public:
  explicit CollectedEvent(const cJSON* object) {
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, object) {
      if (cJSON_IsString(item)) m_strings[item->string] = item->valuestring;
      if (cJSON_IsNumber(item)) m_numbers[item->string] = item->valuedouble;
      m_names.push_back(item->string);
    }
  }
  bool has(const std::string& name) const { return m_strings.count(name) || m_numbers.count(name); }
  // The string member, or an empty text when it is missing or not a string.
  std::string str(const std::string& name) const {
    auto found = m_strings.find(name);
    return found == m_strings.end() ? std::string() : found->second;
  }
  std::optional<double> num(const std::string& name) const {
    auto found = m_numbers.find(name);
    if (found == m_numbers.end()) return std::nullopt;
    return found->second;
  }
  const std::vector<std::string>& names() const { return m_names; }

 private:
  std::map<std::string, std::string> m_strings;
  std::map<std::string, double> m_numbers;
  std::vector<std::string> m_names;
};

struct CollectedRequest {
  std::string endpoint;  // "init" or "events"
  std::string gameKey;   // from the path
  bool gzip = false;
  bool signatureChecked = false;  // only for unencoded bodies
  bool signatureValid = false;
  std::string contentType;
  std::string body;  // decoded
  int status = 0;    // what the collector answered
};

// What the real collector's documentation requires of every event; the
// result names the first fault, empty when there is none.
inline std::string collectorFault(const CollectedEvent& event) {
  static const std::regex sessionId("^[a-z0-9]{8}-[a-z0-9]{4}-[a-z0-9]{4}-[a-z0-9]{4}-[a-z0-9]{12}$");
  static const std::regex osVersion(
      "^(ios|android|windows|windows_phone|blackberry|roku|tizen|nacl|mac_osx|tvos|webplayer|ps4|xboxone|"
      "uwp_mobile|uwp_desktop|uwp_console|uwp_iot|uwp_surfacehub|webgl|xbox360|ps3|psm|vita|wiiu|samsung_tv|"
      "linux|watch_os) [0-9]{0,5}(\\.[0-9]{0,5}){0,2}$");
  static const std::regex eventId("^[A-Za-z0-9 \\-_.()!?]{1,64}(:[A-Za-z0-9 \\-_.()!?]{1,64}){0,4}$");
  for (const char* name :
       {"device", "user_id", "sdk_version", "os_version", "manufacturer", "platform", "session_id", "category"}) {
    if (event.str(name).empty()) return std::string("missing string ") + name;
  }
  for (const char* name : {"v", "client_ts", "session_num"}) {
    if (!event.num(name)) return std::string("missing number ") + name;
  }
  if (*event.num("v") != 2) return "v is not 2";
  if (*event.num("session_num") < 1) return "session_num below 1";
  if (event.str("sdk_version") != "rest api v2") return "sdk_version";
  if (!std::regex_match(event.str("os_version"), osVersion)) return "os_version";
  if (event.str("os_version").rfind(event.str("platform") + " ", 0) != 0) return "platform";
  if (!std::regex_match(event.str("session_id"), sessionId)) return "session_id";
  if (event.has("build") && event.str("build").size() > 32) return "build";
  const std::string category = event.str("category");
  if (category == "user") return {};
  if (category == "session_end") return event.num("length") && *event.num("length") >= 0 ? "" : "length";
  if (category == "design") return std::regex_match(event.str("event_id"), eventId) ? "" : "event_id";
  if (category == "error") {
    static const std::regex severity("^(debug|info|warning|error|critical)$");
    if (!std::regex_match(event.str("severity"), severity)) return "severity";
    if (event.str("message").empty() || event.str("message").size() > 8192) return "message";
    return {};
  }
  return "category " + category;
}

// The "Authorization" value the collector expects. Its own base64, so that a
// fault in the client's encoding shows here; the digest itself is checked
// against published vectors in the platform tests.
inline std::string referenceSignature(const std::string& secret, const std::string& body) {
  Platform::Sha256Digest mac{};
  if (!Platform::hmacSha256(secret, body, mac)) return "hmac failed";
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bits;
  for (std::uint8_t byte : mac) {
    for (int bit = 7; bit >= 0; --bit) bits += ((byte >> bit) & 1) ? '1' : '0';
  }
  while (bits.size() % 6 != 0) bits += '0';
  std::string encoded;
  for (std::size_t i = 0; i < bits.size(); i += 6) encoded += alphabet[std::stoul(bits.substr(i, 6), nullptr, 2)];
  while (encoded.size() % 4 != 0) encoded += '=';
  return encoded;
}

class TestCollector {
 public:
  TestCollector(std::string gameKey, std::string secretKey)
      : m_gameKey(std::move(gameKey)), m_secretKey(std::move(secretKey)) {
    m_server.Post("/v2/([^/]+)/(init|events)",
                  [this](const httplib::Request& request, httplib::Response& response) { Handle_(request, response); });
    // One request per connection: a client that keeps its connection open
    // must not hold up stop().
    m_server.set_keep_alive_max_count(1);
    // Bound and listening from here on; connections wait until accepted.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // stop() before the accept loop runs would not end it.
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~TestCollector() { stop(); }

  // Stops listening; later requests find the port closed.
  void stop() {
    {
      std::lock_guard lock(m_mutex);
      m_stalling = false;
      m_stopped = true;
    }
    m_changed.notify_all();
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  // The next count requests (any endpoint) are answered with status (and
  // the Retry-After header, when given) and nothing is recorded as received.
  void failNext(int count, int status, std::string retryAfter = {}) {
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < count; ++i) m_scripted.push_back(status);
    m_retryAfter = std::move(retryAfter);
  }
  // Status of every events request that passes the checks (200 normally).
  void setEventsStatus(int status) {
    std::lock_guard lock(m_mutex);
    m_eventsStatus = status;
  }
  void setEnabled(bool enabled) {
    std::lock_guard lock(m_mutex);
    m_enabled = enabled;
  }
  void setServerTimeOffset(long long seconds) {
    std::lock_guard lock(m_mutex);
    m_serverTimeOffset = seconds;
  }
  // Requests wait without an answer until stop().
  void stallRequests() {
    std::lock_guard lock(m_mutex);
    m_stalling = true;
  }

  std::vector<CollectedRequest> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  // Events of accepted (2xx) events requests, in arrival order.
  std::vector<CollectedEvent> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  std::vector<CollectedEvent> eventsOf(const std::string& category) const {
    std::vector<CollectedEvent> result;
    for (const CollectedEvent& event : events()) {
      if (event.str("category") == category) result.push_back(event);
    }
    return result;
  }
  // Faults found in received events and signatures; empty when all was right.
  std::vector<std::string> faults() const {
    std::lock_guard lock(m_mutex);
    return m_faults;
  }

  // Waits (at most timeout) until pred holds over the recorded state.
  bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    while (true) {
      lock.unlock();
      const bool done = pred();
      lock.lock();
      if (done) return true;
      if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
        lock.unlock();
        return pred();
      }
    }
  }
  bool waitForEvents(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return waitFor([&] { return events().size() >= count; }, timeout);
  }

 private:
  void Handle_(const httplib::Request& request, httplib::Response& response) {
    CollectedRequest collected;
    collected.gameKey = request.matches[1];
    collected.endpoint = request.matches[2];
    collected.gzip = request.get_header_value("Content-Encoding") == "gzip";
    collected.contentType = request.get_header_value("Content-Type");
    collected.body = request.body;
    if (!collected.gzip) {
      collected.signatureChecked = true;
      collected.signatureValid =
          request.get_header_value("Authorization") == referenceSignature(m_secretKey, request.body);
    }
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_stalling; });
    if (m_stopped) {
      response.status = 503;
      return;
    }
    if (!m_scripted.empty()) {
      collected.status = m_scripted.front();
      m_scripted.pop_front();
      if (!m_retryAfter.empty()) response.set_header("Retry-After", m_retryAfter);
    } else if (collected.gameKey != m_gameKey) {
      collected.status = 404;
    } else if (collected.signatureChecked && !collected.signatureValid) {
      m_faults.push_back("bad signature on " + collected.endpoint);
      collected.status = 401;
    } else if (collected.endpoint == "init") {
      CheckInit_(collected.body);
      collected.status = 200;
      const long long serverTs = static_cast<long long>(std::time(nullptr)) + m_serverTimeOffset;
      response.set_content(std::string("{\"enabled\":") + (m_enabled ? "true" : "false") +
                               ",\"server_ts\":" + std::to_string(serverTs) + ",\"flags\":[]}",
                           "application/json");
    } else {
      collected.status = Accept_(collected.body);
    }
    response.status = collected.status;
    m_requests.push_back(std::move(collected));
    m_changed.notify_all();
  }

  void CheckInit_(const std::string& body) {
    static const std::regex platform("^[a-z_]+$");
    cJSON* document = cJSON_ParseWithLength(body.data(), body.size());
    CollectedEvent init(document);
    cJSON_Delete(document);
    if (init.str("sdk_version") != "rest api v2" || !std::regex_match(init.str("platform"), platform) ||
        init.str("os_version").rfind(init.str("platform") + " ", 0) != 0) {
      m_faults.push_back("init body: " + body);
    }
  }

  // Records the events of an events body; the status to answer.
  int Accept_(const std::string& body) {
    cJSON* document = cJSON_ParseWithLength(body.data(), body.size());
    if (!cJSON_IsArray(document)) {
      cJSON_Delete(document);
      m_faults.push_back("events body is not a JSON array");
      return 400;
    }
    if (m_eventsStatus >= 200 && m_eventsStatus < 300) {
      const cJSON* item = nullptr;
      cJSON_ArrayForEach(item, document) {
        CollectedEvent event(item);
        const std::string fault = collectorFault(event);
        if (!fault.empty()) m_faults.push_back("invalid event: " + fault);
        m_events.push_back(std::move(event));
      }
    }
    cJSON_Delete(document);
    return m_eventsStatus;
  }

  const std::string m_gameKey;
  const std::string m_secretKey;
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<int> m_scripted;
  std::string m_retryAfter;
  int m_eventsStatus = 200;
  bool m_enabled = true;
  long long m_serverTimeOffset = 0;
  bool m_stalling = false;
  bool m_stopped = false;
  std::vector<CollectedRequest> m_requests;
  std::vector<CollectedEvent> m_events;
  std::vector<std::string> m_faults;
};

}  // namespace morvik_test
