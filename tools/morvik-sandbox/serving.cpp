// The sandbox's servers: routes, the CDN and resource files (throttled,
// broken or missing as the scenario says), signatures made on request, the
// counting of requests and bytes, the outages, and the control requests.

#include <cjson/cJSON.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include "cdnlayout.h"
#include "packages.h"
#include "replies.h"
#include "sandboxserver.h"
#include "trust/trustedcomment.h"

namespace sandbox {

namespace {

constexpr const char* SIGNATURE_SUFFIX = ".minisig";

// The content of scenario corrupt-zip, as published: the same length, no zip.
void Corrupt_(std::string& content) {
  const std::string junk = "this is not a zip archive. ";
  // Keeping the length means sizes and ranges look the same as for the real file, so only opening
  // the archive shows the damage.
  for (size_t i = 0; i < content.size(); ++i) content[i] = junk[i % junk.size()];
}

// The version a resource package's name carries: the last part between "_"
// (or the start) and "_" or "." that is a number ("ENGINE_COMMON_V1_10.zip"
// 10, "game_30_part2.zip" 30, "map_5.zip" 5).
std::optional<std::uint64_t> ResourceVersion_(const std::string& relative) {
  // Without a "/" rfind returns npos, and npos + 1 wraps to 0, so the whole name is taken.
  const std::string name = relative.substr(relative.rfind('/') + 1);
  std::optional<std::uint64_t> version;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = name.find_first_of("_.", start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    // At most nine digits are accepted, so stoull cannot overflow; a longer number is passed over
    // like a word. "V1" fails because of its letter, and a later number replaces an earlier one.
    if (!part.empty() && part.size() < 10 && part.find_first_not_of("0123456789") == std::string::npos) {
      version = std::stoull(part);
    }
    start = end + 1;
  }
  return version;
}

}  // namespace

// m_port is -1 until bind() has run, so whatever writes addresses, such as deploymentOverride(),
// has to come after it.
std::string SandboxServer::Base_() const {
  return "http://127.0.0.1:" + std::to_string(m_port);
}

std::string SandboxServer::MirrorBase_() const {
  return "http://127.0.0.1:" + std::to_string(m_mirrorPort);
}

// Destroying a std::thread that is still joinable ends the program, and the mirror's handlers use
// this object's members, so the mirror has to be down before the members go.
SandboxServer::~SandboxServer() {
  StopMirror_();
}

int SandboxServer::bind() {
  if (m_options.port == 0) {
    m_port = m_server.bind_to_any_port("127.0.0.1");
  } else {
    m_port = m_server.bind_to_port("127.0.0.1", m_options.port) ? m_options.port : -1;
  }
  // The mirror already answers requests from here on, while the main server waits for serve(). A
  // mirror that cannot start makes the whole bind fail.
  if (m_port > 0 && m_options.mirrorPort >= 0 && !StartMirror_()) return -1;
  return m_port;
}

// Binds on the calling thread, so that a port in use can be reported, and only then listens on a
// thread of its own. With a mirror already running it does nothing and succeeds, which lets outage
// mode "off" call it without knowing whether the mirror was refusing.
bool SandboxServer::StartMirror_() {
  std::lock_guard<std::mutex> lock(m_mirrorMutex);
  if (m_mirror) return true;
  auto mirror = std::make_unique<httplib::Server>();
  mirror->new_task_queue = [threads = m_options.threads] { return new httplib::ThreadPool(threads); };
  ContentRoutes_(*mirror, MIRROR_SERVER);
  // The first start may pick any port; later starts take the same one again.
  const int wanted = m_mirrorPort > 0 ? m_mirrorPort : m_options.mirrorPort;
  const int port =
      wanted == 0 ? mirror->bind_to_any_port("127.0.0.1") : (mirror->bind_to_port("127.0.0.1", wanted) ? wanted : -1);
  if (port <= 0) {
    std::cerr << "[morvik-sandbox] cannot bind the mirror to 127.0.0.1:" << wanted << std::endl;
    return false;
  }
  // Set only on success and kept by StopMirror_, so the mirror address handed out in the
  // deployment override holds again after a refusal.
  m_mirrorPort = port;
  // The thread uses the plain pointer because ownership moves to m_mirror below. The server object
  // itself does not move, and StopMirror_ joins the thread before freeing it.
  httplib::Server* server = mirror.get();
  m_mirrorThread = std::thread([server] { server->listen_after_bind(); });
  m_mirror = std::move(mirror);
  return true;
}

// May be called repeatedly: without a mirror it returns at once. The mutex is held across the
// join, which works because the mirror has content routes only and none of them takes
// m_mirrorMutex. A mirror route that did so would deadlock here.
void SandboxServer::StopMirror_() {
  std::lock_guard<std::mutex> lock(m_mirrorMutex);
  if (!m_mirror) return;
  // stop() only ends a server that is listening: give the thread a moment
  // to get there.
  for (int i = 0; i < 200 && !m_mirror->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  m_mirror->stop();
  // The thread is inside listen_after_bind() on this object until stop() makes it return, so the
  // join has to come before the reset.
  m_mirrorThread.join();
  m_mirror.reset();
}

std::string SandboxServer::deploymentOverride() const {
  const std::string base = Base_();
  Files::JsonDocument doc = newJsonObject();
  // The CDN routes match the tree name but do not use it: "/cdn/test/client/" and
  // "/cdn/production/client/" lead to the same files under root/cdn/client. Counts and outages
  // still see the full path.
  const std::pair<const char*, std::string> members[] = {
      {"WEB_HOME_TEST", base + "/home/test/#/?needChooseGame=1"},
      {"WEB_HOME_PRE", base + "/home/production/#/?needChooseGame=1"},
      {"WEB_HOME_REVIEW", base + "/home/review/#"},
      {"WEB_HOME_PRODUCTION", base + "/home/production/#/?needChooseGame=1"},
      {"WEB_HOME_PRODUCTION_KESTO", base + "/home/velqua/#/?needChooseGame=1"},
      {"API_HOST_TEST", base + "/api/test"},
      {"API_HOST_PRE", base + "/api/pre"},
      {"API_HOST_REVIEW", base + "/api/review"},
      {"API_HOST_PRODUCTION", base + "/api/production"},
      {"API_HOST_VELQUA_TEST", base + "/api/velqua-test"},
      {"API_HOST_VELQUA_PRE", base + "/api/velqua-pre"},
      {"API_HOST_VELQUA_REVIEW", base + "/api/review"},
      {"API_HOST_VELQUA_PRODUCTION", base + "/api/velqua"},
      {"API_HOST_INDIA", base + "/api/india"},
      {"CDN_CLIENT_TEST", base + "/cdn/test/client/"},
      {"CDN_CLIENT_PRE", base + "/cdn/test/client/"},
      {"CDN_CLIENT_REVIEW", base + "/cdn/test/client/"},
      {"CDN_CLIENT_PRODUCTION", base + "/cdn/production/client/"},
      {"analyticsGameKey", "sandbox-game-key"},
      {"analyticsSecretKey", "sandbox-secret-key"},
      {"analyticsCollector", base + "/collector"},
  };
  for (const auto& [name, value] : members) cJSON_AddStringToObject(doc.get(), name, value.c_str());
  if (m_mirrorPort > 0) {
    // The production tree only: a test base beside it would be a second,
    // different tree for the launcher.
    cJSON* mirrors = cJSON_AddArrayToObject(doc.get(), "CDN_MIRRORS");
    cJSON_AddItemToArray(mirrors, cJSON_CreateString((MirrorBase_() + "/cdn/production/client/").c_str()));
  }
  // The array is added even when it stays empty, so an unsigned deployment states that it has no
  // keys instead of leaving the member out.
  cJSON* keys = cJSON_AddArrayToObject(doc.get(), "trustedKeys");
  if (!m_options.unsigned_) {
    cJSON_AddItemToArray(keys, cJSON_CreateString(Trust::publicKeyLine(m_signingKey.publicKey).c_str()));
  }
  return prettyJson(doc.get());
}

// Blocks until stop() ends the main server. stop() does not touch the mirror; it is taken down
// here afterwards, on the thread that called serve().
bool SandboxServer::serve() {
  const bool served = m_server.listen_after_bind();
  StopMirror_();
  return served;
}

void SandboxServer::stop() {
  m_server.stop();
}

void SandboxServer::Routes_() {
  m_server.new_task_queue = [threads = m_options.threads] { return new httplib::ThreadPool(threads); };
  // This also installs the gate and the logger, so the API, collector and home requests added
  // below are counted, logged and open to outages as well.
  ContentRoutes_(m_server, MAIN_SERVER);
  m_server.Get(R"(/api/[A-Za-z0-9_-]+/game/api/v2/games/app-engine/check-update)",
               [this](const httplib::Request& rq, httplib::Response& rs) { CheckUpdate_(rq, rs); });
  m_server.Get(R"(/api/[A-Za-z0-9_-]+/decoration/api/v1/new/decorations/check/resource)",
               [this](const httplib::Request& rq, httplib::Response& rs) { Decoration_(rq, rs); });
  m_server.Get(R"(/api/[A-Za-z0-9_-]+/game/api/v2/game/auth)",
               [this](const httplib::Request& rq, httplib::Response& rs) { GameAuth_(rq, rs); });
  m_server.Get(R"(/disp/v1/game-res)",
               [this](const httplib::Request& rq, httplib::Response& rs) { MapService_(rq, rs); });
  auto collector = [](const httplib::Request&, httplib::Response& rs) { reply(rs, 200, "{}"); };
  m_server.Post(R"(/collector(/.*)?)", collector);
  m_server.Get(R"(/collector(/.*)?)", collector);
  m_server.Get(R"(/home/.*)", [](const httplib::Request&, httplib::Response& rs) {
    rs.set_content("<html><body>morvik-sandbox home page</body></html>", "text/html");
  });
  ControlRoutes_();
}

// Shared by both servers; name tells their counts, log lines and outages apart. It is captured by
// value because the handlers live on after this call. The gate runs before any route is matched,
// so a request it answers never reaches the file handlers.
void SandboxServer::ContentRoutes_(httplib::Server& server, const std::string& name) {
  server.set_pre_routing_handler(
      [this, name](const httplib::Request& rq, httplib::Response& rs) { return Gate_(name, rq, rs); });
  server.set_logger([this, name](const httplib::Request& rq, const httplib::Response& rs) { Log_(name, rq, rs); });
  // Resources under a CDN base (where the web APIs place them) before the
  // CDN's own packages; the first matching route serves.
  server.Get(R"(/cdn/[A-Za-z0-9_-]+/client/res/(.*))", [this, name](const httplib::Request& rq, httplib::Response& rs) {
    ServeResource_(name, rq, rs);
    CountBody_(name, rq, rs);
  });
  server.Get(R"(/cdn/[A-Za-z0-9_-]+/client/(.*))", [this, name](const httplib::Request& rq, httplib::Response& rs) {
    ServeCdn_(name, rq, rs);
    CountBody_(name, rq, rs);
  });
  server.Get(R"(/res/(.*))", [this, name](const httplib::Request& rq, httplib::Response& rs) {
    ServeResource_(name, rq, rs);
    CountBody_(name, rq, rs);
  });
}

// Registered on the main server only, so a mirror that refuses connections can still be switched
// back on.
void SandboxServer::ControlRoutes_() {
  // Ends the failures that test m_healed, such as fail-download and unsigned; slow and cdn-error,
  // for example, do not look at it. It stays set until a scenario is selected, even the same one
  // again.
  auto heal = [this](const httplib::Request&, httplib::Response& rs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_healed = true;
    reply(rs, 200, "{\"healed\":true}");
  };
  m_server.Get("/sandbox/heal", heal);
  m_server.Post("/sandbox/heal", heal);
  auto scenario = [this](const httplib::Request& rq, httplib::Response& rs) {
    std::set<std::string> names;
    std::string error;
    // Parsed into a local set before the lock is taken, so an unknown name leaves the running
    // scenario as it was. A missing or empty name clears all flags, which publishes the baseline.
    if (!parseScenarioList(rq.get_param_value("name"), names, error))
      return errorReply(rs, 400, "unknown scenario " + error);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flags = names;
    m_healed = false;
    reply(rs, 200, "{\"scenario\":\"" + rq.get_param_value("name") + "\"}");
  };
  m_server.Get("/sandbox/scenario", scenario);
  m_server.Post("/sandbox/scenario", scenario);
  m_server.Get("/sandbox/rollout", [this](const httplib::Request& rq, httplib::Response& rs) {
    const std::string value = rq.get_param_value("value");
    // The parse is only a check; the text itself is stored. An empty value skips the check and
    // replaces whatever was set before.
    if (!value.empty()) {
      Files::JsonDocument parsed(cJSON_Parse(value.c_str()));
      if (!parsed) return errorReply(rs, 400, "the rollout is not a JSON value");
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rolloutJson = value;
    reply(rs, 200, "{\"rollout\":\"set\"}");
  });
  m_server.Get("/sandbox/requests", [this](const httplib::Request&, httplib::Response& rs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    for (const std::string& line : m_requestLog) text += line + "\n";
    rs.set_content(text, "text/plain");
  });
  m_server.Get("/sandbox/counts", [this](const httplib::Request& rq, httplib::Response& rs) {
    rs.set_content(m_traffic.countsText(rq.get_param_value("path")), "text/plain");
  });
  m_server.Get("/sandbox/counts/reset", [this](const httplib::Request&, httplib::Response& rs) {
    m_traffic.resetCounts();
    rs.set_content("reset\n", "text/plain");
  });
  m_server.Get("/sandbox/per-second", [this](const httplib::Request&, httplib::Response& rs) {
    rs.set_content(m_traffic.perSecondText(), "text/plain");
  });
  m_server.Get("/sandbox/outage", [this](const httplib::Request& rq, httplib::Response& rs) { Outage_(rq, rs); });
}

// All parameters are checked before anything is changed, so a 400 answer leaves the outages and
// the mirror as they were. Without parameters the target is the whole main server, prefix "/", but
// mode has no default.
void SandboxServer::Outage_(const httplib::Request& request, httplib::Response& response) {
  Outage outage;
  outage.server = request.has_param("server") ? request.get_param_value("server") : MAIN_SERVER;
  outage.prefix = request.has_param("prefix") ? request.get_param_value("prefix") : "/";
  const std::string mode = request.get_param_value("mode");
  if (outage.server != MAIN_SERVER && outage.server != MIRROR_SERVER) {
    return errorReply(response, 400, "server is main or mirror");
  }
  if (outage.prefix.empty() || outage.prefix.front() != '/') return errorReply(response, 400, "prefix starts with /");
  // An absent parameter is fine and leaves the value alone. Six digits at most keep stoi in range:
  // "999999" passes, while "1000000", "-1" and an empty text are refused.
  auto number = [&request](const char* name, int& value) {
    if (!request.has_param(name)) return true;
    const std::string text = request.get_param_value(name);
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoi(text);
    return true;
  };
  int seconds = -1;
  if (!number("retry-after", outage.retryAfterSeconds) || !number("seconds", seconds)) {
    return errorReply(response, 400, "retry-after and seconds are whole numbers of seconds");
  }
  // The -1 means seconds was not given, and the outage then gets no end time. The steady clock
  // keeps a change of the system time from moving the end; Gate_ looks outages up by the same
  // clock.
  if (seconds >= 0) outage.until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const bool mirrorServer = outage.server == MIRROR_SERVER;
  if (mirrorServer && m_options.mirrorPort < 0) return errorReply(response, 400, "the sandbox runs without a mirror");
  if (mode == "off") {
    // The mirror can be out in two ways, by a stored outage or by a refusal, and "off" undoes
    // both. Since a refusal is not stored, ending one alone answers "none".
    const bool ended = m_traffic.endOutage(outage.server, outage.prefix);
    if (mirrorServer && !StartMirror_()) return errorReply(response, 500, "cannot listen on the mirror port again");
    return reply(response, 200, std::string("{\"outage\":\"") + (ended ? "ended" : "none") + "\"}");
  }
  if (mode == "503") {
    outage.mode = OutageMode::Unavailable;
  } else if (mode == "drop") {
    outage.mode = OutageMode::Drop;
  } else if (mode == "refuse") {
    // Only a port of its own can refuse connections; a timed refusal would
    // need a timer thread, and the tests switch it off themselves.
    if (!mirrorServer || outage.until) return errorReply(response, 400, "refuse: the mirror only, without seconds");
    // Stopping the server is the outage itself, so nothing goes into m_traffic. This request runs
    // on the main server, so waiting for the mirror's thread does not wait for itself, and the
    // reply is sent only once the mirror has ended.
    StopMirror_();
    return reply(response, 200, "{\"outage\":\"refuse\"}");
  } else {
    return errorReply(response, 400, "mode is 503, drop, refuse or off");
  }
  m_traffic.setOutage(outage);
  reply(response, 200, "{\"outage\":\"" + mode + "\"}");
}

httplib::Server::HandlerResponse SandboxServer::Gate_(const std::string& server, const httplib::Request& request,
                                                      httplib::Response& response) {
  // Control requests pass before counting and before the outage lookup; otherwise an outage on "/"
  // would also block the request that ends it.
  if (request.path.rfind("/sandbox/", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
  const auto now = std::chrono::system_clock::now();
  // Counted before the outage is looked up, so requests answered with 503 or dropped are in the
  // counts too.
  m_traffic.countRequest(server, request.path,
                         std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  const std::optional<Outage> outage = m_traffic.outageFor(server, request.path, std::chrono::steady_clock::now());
  if (!outage) return httplib::Server::HandlerResponse::Unhandled;
  // When the connection cannot be dropped, the condition fails and the request gets the 503 below,
  // so it is still not served normally.
  if (outage->mode == OutageMode::Drop &&
      dropConnection(request.local_addr, request.local_port, request.remote_addr, request.remote_port)) {
    // What the library writes now goes nowhere; the log marks it as dropped.
    response.status = 503;
    response.set_header("X-Sandbox-Dropped", "1");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (outage->retryAfterSeconds >= 0) response.set_header("Retry-After", std::to_string(outage->retryAfterSeconds));
  errorReply(response, 503, "service unavailable (outage)");
  return httplib::Server::HandlerResponse::Handled;
}

void SandboxServer::CountBody_(const std::string& server, const httplib::Request& request,
                               const httplib::Response& response) {
  // Bodies from a content provider are counted as they are written; a body
  // set by the handler is counted here, before it is sent.
  if (request.method == "HEAD" || response.body.empty()) return;
  const auto size = static_cast<std::int64_t>(response.body.size());
  std::int64_t bytes = size;
  // One range of a plain body: the library sends only that range (a suffix
  // range has first == -1 and the length in last).
  if (request.ranges.size() == 1) {
    // With 1000 bytes, "bytes=0-99" is (0, 99) and counts min(1000, 100) - 0 = 100; "bytes=900-"
    // is (900, -1) and counts 1000 - 900 = 100; "bytes=-200" is (-1, 200) and counts 200. The + 1
    // is there because last is inclusive.
    const auto [first, last] = request.ranges.front();
    if (first < 0) {
      bytes = std::min(size, last);
    } else if (first < size) {
      bytes = (last < 0 ? size : std::min(size, last + 1)) - first;
    }
  }
  if (bytes > 0) m_traffic.countBytes(server, request.path, static_cast<std::uint64_t>(bytes));
}

void SandboxServer::Log_(const std::string& server, const httplib::Request& request,
                         const httplib::Response& response) {
  const bool dropped = response.has_header("X-Sandbox-Dropped");
  // The raw target keeps the query in the order it was sent.
  std::string line = request.method + " " + request.target + " -> " +
                     (dropped ? std::string("dropped") : std::to_string(response.status));
  if (server != MAIN_SERVER) line = server + " " + line;
  for (const char* header : {"userId", "language", "Range"}) {
    if (request.has_header(header)) line += std::string(" ") + header + "=" + request.get_header_value(header);
  }
  // The token is a credential even here: only whether it came is logged.
  if (request.has_header("Access-Token")) line += " Access-Token=<present>";
  std::cerr << "[morvik-sandbox] " << line << std::endl;
  std::lock_guard<std::mutex> lock(m_mutex);
  // The limit bounds the memory of a long run: the earliest 100000 lines are kept, and later ones
  // go to stderr only.
  if (m_requestLog.size() < 100000) m_requestLog.push_back(line);
}

// The file is read with no lock held, so a large one does not hold up other requests. Two first
// requests may both read it; emplace keeps the first copy and both return that one. A failed read
// is not remembered. Later changes on disk go unseen, so documents that are updated in place must
// not be read through here.
std::shared_ptr<const std::string> SandboxServer::Content_(const std::filesystem::path& path) {
  {
    std::lock_guard<std::mutex> lock(m_contentMutex);
    const auto known = m_contents.find(path);
    if (known != m_contents.end()) return known->second;
  }
  auto content = std::make_shared<std::string>();
  if (!readWholeFile(path, *content)) return nullptr;
  std::lock_guard<std::mutex> lock(m_contentMutex);
  return m_contents.emplace(path, std::move(content)).first->second;
}

void SandboxServer::ServeFile_(const std::string& server, const httplib::Request& request,
                               const std::filesystem::path& path, httplib::Response& response) {
  std::shared_ptr<const std::string> content = Content_(path);
  if (!content) return errorReply(response, 404, "not found");
  bool slow = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Has_("fail-download") && !m_healed) return errorReply(response, 404, "download failure (scenario)");
    if (Has_("corrupt-zip") && !m_healed) {
      // The cached bytes are shared with other answers and needed again after healing, so the junk
      // goes into a copy.
      auto corrupt = std::make_shared<std::string>(*content);
      Corrupt_(*corrupt);
      content = std::move(corrupt);
    }
    slow = Has_("slow");
  }
  // In scenario slow the per-connection rate is ignored, so the two throttles never add up.
  const size_t rate = slow ? 0 : m_options.ratePerConnection;
  // Slow sends one chunk every 100 ms, hence a tenth of the rate: 131072 gives 13107 bytes each.
  // The floor of 1024 means it does not go below about 10240 bytes per second, however small
  // slowRate is.
  const size_t chunk = slow ? std::max<size_t>(1024, m_options.slowRate / 10) : rate > 0 ? 16384 : 65536;
  // The line: each chunk leaves no earlier than the rate allows for the
  // bytes of this answer up to its end, counted from the first.
  struct Pace {
    std::chrono::steady_clock::time_point start;
    size_t sent = 0;
  };
  // The provider runs after ServeFile_ has returned and is called once per chunk, so the running
  // total has to live in shared state.
  auto pace = std::make_shared<Pace>();
  // Only what reached the connection counts: a reader that hangs up early
  // took less than the range it asked for.
  response.set_content_provider(
      content->size(), "application/zip",
      [this, content, chunk, slow, rate, pace, server, target = request.path](size_t offset, size_t length,
                                                                              httplib::DataSink& sink) {
        // length is what is left of the requested range; the library calls again with a higher
        // offset until it is used up.
        const size_t n = std::min(chunk, length);
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (rate > 0) {
          if (pace->sent == 0) pace->start = std::chrono::steady_clock::now();
          // At 1000000 bytes per second the first 16384 bytes leave 16.384 ms after the start and
          // the next chunk at 32.768 ms. Because each time is reckoned from the start, a sleep
          // that overruns is made up by the following chunks.
          pace->sent += n;
          std::this_thread::sleep_until(pace->start + std::chrono::microseconds(static_cast<std::int64_t>(
                                                          pace->sent * 1000000.0 / static_cast<double>(rate))));
        }
        // Counted before the write and taken back if it fails: a client holding the last byte may
        // ask for the counts at once, and they must already include it.
        m_traffic.countBytes(server, target, n);
        if (sink.write(content->data() + offset, n)) return true;
        m_traffic.uncountBytes(server, target, n);
        return false;
      });
}

void SandboxServer::ServeCdn_(const std::string& server, const httplib::Request& request, httplib::Response& response) {
  std::string rest = request.matches[1];
  const std::string reviewPrefix = "special/review_";
  // Review paths share the ordinary tree: "special/review_version.json" becomes "version.json".
  if (rest.rfind(reviewPrefix, 0) == 0) rest = rest.substr(reviewPrefix.size());
  if (rest.ends_with(SIGNATURE_SUFFIX)) {
    rest.resize(rest.size() - std::strlen(SIGNATURE_SUFFIX));
    if (!safeRelativePath(rest)) return errorReply(response, 404, "not found");
    // Documents are signed as they are served (the scenario updates them);
    // packages carry the version of their directory.
    const std::size_t slash = rest.find('/');
    std::optional<std::uint64_t> version;
    // A path with a directory is a package and is signed for that directory's version; one without
    // is a document and has none. ServeSignature_ relies on this difference.
    if (slash != std::string::npos) {
      int parsed = 0;
      if (!morvikpack::parseVersion(rest.substr(0, slash), parsed)) return errorReply(response, 404, "not found");
      version = static_cast<std::uint64_t>(parsed);
    }
    std::filesystem::path path;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      path = CdnPackagePath_(rest);
      std::string error;
      // The document is brought up to the scenario's versions before signing, so that the
      // signature fits what a request for the document itself returns.
      if (!version && !PublishDocument_(path, error)) return errorReply(response, 500, error);
    }
    // ServeSignature_ locks m_mutex itself and the mutex is not recursive, so the block above has
    // to end first.
    return ServeSignature_(path, version, response);
  }
  if (rest == "version.json" || rest == "pre_version.json" || rest == "review_version.json") {
    // Held until the document has been updated and read back, so no scenario change or second
    // request can rewrite it in between.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Has_("cdn-error")) return errorReply(response, 500, "version document failure (scenario)");
    if (Has_("cdn-malformed")) return reply(response, 200, "launcherVersion=101");
    // The scenario's versions are published the way a publisher does it:
    // the document on disk is updated in place, then served.
    const std::filesystem::path doc = m_options.root / "cdn" / "client" / rest;
    std::string error;
    std::string body;
    if (!PublishDocument_(doc, error) || !readWholeFile(doc, body)) return errorReply(response, 500, error);
    return reply(response, 200, body);
  }
  if (!safeRelativePath(rest)) return errorReply(response, 404, "not found");
  std::filesystem::path path;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // "105/diff_104_105.zip" is refused while "105/client.zip" is still served, which leaves the
    // launcher the full package.
    if (Has_("diff-missing") && rest.find("diff_") != std::string::npos) return errorReply(response, 404, "not found");
    path = CdnPackagePath_(rest);
  }
  ServeFile_(server, request, path, response);
}

// The tests for position 0 mean "starts with", so only the launcher packages of 101 are swapped.
// With several of these scenarios set the last one wins: junk over hang over exit over corrupt.
// Signature requests use the same path and so sign the swapped file.
std::filesystem::path SandboxServer::CdnPackagePath_(const std::string& rest) const {
  std::filesystem::path path = m_options.root / "cdn" / "client" / rest;
  if (Has_("corrupt-launcher") && rest.find("101/launcher_") == 0) {
    path = m_options.root / "cdn-corrupt" / "client" / rest;
  }
  for (const char* mode : {"exit", "hang", "junk"}) {
    if (Has_(("broken-launcher-" + std::string(mode)).c_str()) && rest.find("101/launcher_") == 0) {
      path = m_options.root / ("cdn-broken-" + std::string(mode)) / "client" / rest;
    }
  }
  return path;
}

void SandboxServer::ServeResource_(const std::string& server, const httplib::Request& request,
                                   httplib::Response& response) {
  std::string rest = request.matches[1];
  if (rest.ends_with(SIGNATURE_SUFFIX)) {
    rest.resize(rest.size() - std::strlen(SIGNATURE_SUFFIX));
    if (!safeRelativePath(rest)) return errorReply(response, 404, "not found");
    const std::optional<std::uint64_t> version = ResourceVersion_(rest);
    // Passing no version on would make ServeSignature_ treat the package as a document, neither
    // cached nor subject to foreign-signature.
    if (!version) return errorReply(response, 404, "not found");
    return ServeSignature_(m_options.root / "res" / rest, version, response);
  }
  if (!safeRelativePath(rest)) return errorReply(response, 404, "not found");
  ServeFile_(server, request, m_options.root / "res" / rest, response);
}

void SandboxServer::ServeSignature_(const std::filesystem::path& file, std::optional<std::uint64_t> version,
                                    httplib::Response& response) {
  bool foreign = false;
  bool corrupt = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A corrupt package is the publisher's mistake here, signed as served,
    // so that it is the unpacking that finds it.
    corrupt = Has_("corrupt-zip") && !m_healed;
    if (m_options.unsigned_ || (Has_("unsigned") && !m_healed)) return errorReply(response, 404, "not signed");
    // Packages only: the version documents stay signed, so a run gets as
    // far as the download it must refuse.
    foreign = version.has_value() && Has_("foreign-signature") && !m_healed;
  }
  // A package's signature is made once; a document may change between requests.
  const std::string cacheKey = file.string() + "\n" + (version ? std::to_string(*version) : std::string("-")) + "\n" +
                               (foreign ? "foreign" : "own") + (corrupt ? ",corrupt" : "");
  // The key includes the foreign and corrupt states, so healing or changing the scenario picks
  // another entry instead of an outdated signature.
  if (version) {
    std::lock_guard<std::mutex> lock(m_contentMutex);
    const auto known = m_signatures.find(cacheKey);
    if (known != m_signatures.end()) return reply(response, 200, known->second);
  }
  std::string content;
  // Read from disk and not through Content_, which would keep returning the first state of a
  // document that has since been updated.
  if (!readWholeFile(file, content)) return errorReply(response, 404, "not found");
  // The same overwriting as in ServeFile_, so the digest fits the bytes the launcher downloads.
  // Documents are left alone because ServeCdn_ sends them uncorrupted.
  if (corrupt && version) Corrupt_(content);
  Trust::PrehashStream hash;
  hash.update(content.data(), content.size());
  const auto digest = hash.finish();
  const Trust::KeyPair& key = foreign ? m_foreignKey : m_signingKey;
  // The comment carries the bare file name without its directory, so the version is what tells
  // apart packages of the same name.
  const std::string comment = Trust::trustedCommentText(file.filename().string(), version);
  std::string signature = Trust::signatureFileText(key.secretKey, Trust::SignatureAlgorithm::Prehashed, digest.data(),
                                                   digest.size(), comment);
  if (version) {
    std::lock_guard<std::mutex> lock(m_contentMutex);
    m_signatures[cacheKey] = signature;
  }
  reply(response, 200, signature);
}

}  // namespace sandbox
