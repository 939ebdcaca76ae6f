/*
 * Runs AnalyticsClient through whole sessions and checks what arrives at the other end, over
 * loopback HTTP at a TestCollector or, in one test, in a RecordingTransport that keeps the raw
 * requests. A typical test takes its options from Options_, initializes with the key pair, adds
 * events and calls quit before counting, because quit appends session_end and gives the worker its
 * last chance to send. Sending happens on the client's worker thread, so a test that needs a
 * delivery before its next step polls with waitFor. Tests with a store path also read the file
 * left behind, which separates events that are finished with from events kept for a later run.
 */
#include "analytics/analyticsclient.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "analytics/testcollector.h"
#include "fs/atomicfile.h"
#include "support/testsupport.h"

namespace {

using namespace Analytics;
using morvik_test::CollectedEvent;
using morvik_test::TestCollector;

// The game key becomes part of the request URL, while the secret key goes into the signature of
// the Authorization header. The collectors get the same pair, so that they can check both.
const std::string GAME_KEY = "0123456789abcdef0123456789abcdef";
const std::string SECRET_KEY = "fedcba9876543210fedcba9876543210fedcba98";

ClientOptions Options_(const std::string& collectorUrl, const std::string& storePath = {}) {
  ClientOptions options;
  options.collectorUrl = collectorUrl;
  options.storePath = storePath;
  // The client learns from the returned bool whether the store was written; only FileIoResult::Ok
  // counts as success.
  options.storeWriter = [](const std::string& path, std::string_view content) {
    return Files::replaceFileContent(path, content) == Files::FileIoResult::Ok;
  };
  // The loopback collector can check the signature of unencoded bodies only.
  options.useGzip = false;
  // Short delays let several failed tries fit into one test. The 100 ms ceiling also matters to
  // BusyCollectorIsGivenTheTimeItAsksFor, which tells the collector's wait from the client's own
  // by length.
  options.retryDelay = std::chrono::milliseconds(20);
  options.maxRetryDelay = std::chrono::milliseconds(100);
  // Room for the last sends on a loaded machine; quit takes only what it needs.
  options.quitTimeout = std::chrono::seconds(8);
  return options;
}

// Unpacks a complete gzip body. The loop goes on while inflate returns Z_OK; a whole stream ends
// it with Z_STREAM_END, a damaged or truncated one with an error code. The failure text starts
// with '<', so a check for a leading '{' or '[' fails on it too.
std::string Inflate_(const std::string& gzip) {
  z_stream stream{};
  // 15 is the largest window size; adding 16 makes zlib accept only a gzip header and trailer, so
  // a bare zlib stream counts as a failure.
  inflateInit2(&stream, 15 + 16);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
  stream.avail_in = static_cast<uInt>(gzip.size());
  std::string out;
  char buffer[4096];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    status = inflate(&stream, Z_NO_FLUSH);
    // avail_out is the part of the buffer left unused, so the difference is what this pass
    // produced.
    out.append(buffer, sizeof(buffer) - stream.avail_out);
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out : std::string("<not gzip>");
}

// Returns the store's text from the "events" key to the end of the file, or the whole text when
// the key is missing. Comparing the result with "events":[]} therefore needs the events to be the
// last member of the stored object.
std::string StoredEvents_(const std::filesystem::path& path) {
  const std::string content = morvik_test::readFile(path);
  const auto start = content.find("\"events\":");
  return start == std::string::npos ? content : content.substr(start);
}

TEST(AnalyticsClient, SessionReachesCollectorWithSharedAnnotations) {
  TestCollector collector(GAME_KEY, SECRET_KEY);
  AnalyticsClient client(Options_(collector.url()));
  client.setBuild("1203");
  client.setCustomUserId("42");
  ASSERT_TRUE(client.initialize(GAME_KEY, SECRET_KEY));
  EXPECT_TRUE(client.addDesignEvent("launcher:init"));
  // The percent signs must arrive untouched: addErrorEvent takes finished text, not a format.
  EXPECT_TRUE(client.addErrorEvent(ErrorSeverity::Critical, "launcher:checkMd5:100% done %d"));
  client.quit();

  EXPECT_EQ(collector.faults(), std::vector<std::string>{});
  const std::vector<CollectedEvent> events = collector.events();
  // The four are the user event that opens the session, the two added above in their order, and
  // the session_end from quit.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].str("category"), "user");
  EXPECT_EQ(events[1].str("event_id"), "launcher:init");
  EXPECT_EQ(events[2].str("severity"), "critical");
  EXPECT_EQ(events[2].str("message"), "launcher:checkMd5:100% done %d");
  EXPECT_EQ(events[3].str("category"), "session_end");
  EXPECT_GE(events[3].num("length").value_or(-1), 0);
  for (const CollectedEvent& event : events) {
    EXPECT_EQ(event.str("user_id"), "42");
    EXPECT_EQ(event.str("build"), "1203");
    EXPECT_EQ(event.str("session_id"), events[0].str("session_id"));
    EXPECT_EQ(event.num("session_num"), 1);
  }
  const std::vector<morvik_test::CollectedRequest> requests = collector.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].endpoint, "init");
  for (const auto& request : requests) {
    EXPECT_TRUE(request.signatureValid) << request.endpoint;
    EXPECT_EQ(request.contentType, "application/json");
  }
}

// Records what would go on the wire and answers like a collector.
class RecordingTransport : public ICollectorTransport {
 public:
  // Called by the client while the test may be reading, so this and requests() take the same lock,
  // and requests() hands out a copy. Every request is answered as delivered with status 200; only
  // the init call gets a body, which enables the game and gives the server time.
  CollectorReply post(const CollectorRequest& request) override {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
    CollectorReply reply;
    reply.delivered = true;
    reply.status = 200;
    // The length is checked first because size() - 5 would wrap around for a shorter URL, and
    // compare would then throw.
    if (request.url.size() >= 5 && request.url.compare(request.url.size() - 5, 5, "/init") == 0) {
      reply.body = "{\"enabled\":true,\"server_ts\":" + std::to_string(std::time(nullptr)) + "}";
    }
    return reply;
  }
  std::vector<CollectorRequest> requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  std::mutex m_mutex;
  std::vector<CollectorRequest> m_requests;
};

// Compares names exactly, including case. The fallback text equals no expected value, so an absent
// header fails the caller's comparison.
std::string Header_(const CollectorRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return "<missing>";
}

TEST(AnalyticsClient, GzipBodiesAreSignedOverTheCompressedBytes) {
  // Held by the test as well as by the options, so the recorded requests can still be read after
  // quit.
  auto transport = std::make_shared<RecordingTransport>();
  ClientOptions options = Options_("https://collector.example/");
  options.transport = transport;
  options.useGzip = true;
  AnalyticsClient client(options);
  ASSERT_TRUE(client.initialize(GAME_KEY, SECRET_KEY));
  client.addDesignEvent("launcher:clientStarted");
  client.quit();

  const std::vector<CollectorRequest> requests = transport->requests();
  // One init call and at least one events call. How the events are spread over requests is left
  // open, which is why their JSON is joined in allEvents and searched as a whole.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].url, "https://collector.example/v2/" + GAME_KEY + "/init");
  std::string allEvents;
  for (const CollectorRequest& request : requests) {
    EXPECT_EQ(Header_(request, "Content-Encoding"), "gzip");
    // The reference signature is computed over the body as sent, so signing the JSON before
    // compressing it would fail here.
    EXPECT_EQ(Header_(request, "Authorization"), morvik_test::referenceSignature(SECRET_KEY, request.body));
    const std::string json = Inflate_(request.body);
    // The init call carries a single JSON object, an events call an array. The first request is
    // recognized by its body here and by its address below.
    EXPECT_EQ(json.front(), requests[0].body == request.body ? '{' : '[');
    if (&request != &requests[0]) {
      EXPECT_EQ(request.url, "https://collector.example/v2/" + GAME_KEY + "/events");
      allEvents += json;
    }
  }
  EXPECT_NE(allEvents.find("\"event_id\":\"launcher:clientStarted\""), std::string::npos);
  EXPECT_NE(allEvents.find("\"category\":\"session_end\""), std::string::npos);
}

// Covers the HTTP side of compression only: the collector does not check signatures of encoded
// bodies, so the test above does that with recorded requests.
TEST(AnalyticsClient, GzipBodiesAreAcceptedOverHttp) {
  TestCollector collector(GAME_KEY, SECRET_KEY);
  ClientOptions options = Options_(collector.url());
  options.useGzip = true;
  AnalyticsClient client(options);
  ASSERT_TRUE(client.initialize(GAME_KEY, SECRET_KEY));
  client.addDesignEvent("launcher:gameResUpdated");
  client.quit();
  EXPECT_EQ(collector.faults(), std::vector<std::string>{});
  ASSERT_EQ(collector.eventsOf("design").size(), 1u);
  for (const auto& request : collector.requests()) EXPECT_TRUE(request.gzip);
}

TEST(AnalyticsClient, RefusesInvalidEventsAndCallsOutsideTheSession) {
  TestCollector collector(GAME_KEY, SECRET_KEY);
  morvik_test::LogCapture log;
  AnalyticsClient client(Options_(collector.url()));
  EXPECT_FALSE(client.addDesignEvent("launcher:early")) << "before initialize";
  ASSERT_TRUE(client.initialize(GAME_KEY, SECRET_KEY));
  EXPECT_FALSE(client.initialize(GAME_KEY, SECRET_KEY)) << "second initialize";
  // A slash is not allowed in an event id. The refusal happens in the call itself and leaves a log
  // line, so the collector never sees a fault.
  EXPECT_FALSE(client.addDesignEvent("launcher:bad/id"));
  EXPECT_FALSE(client.addErrorEvent(ErrorSeverity::Critical, ""));
  // The limit is inclusive: 8192 bytes are accepted and 8193 are refused, which is the size the
  // log check at the end looks for.
  EXPECT_FALSE(client.addErrorEvent(ErrorSeverity::Critical, std::string(MAX_ERROR_MESSAGE_LENGTH + 1, 'x')));
  EXPECT_TRUE(client.addErrorEvent(ErrorSeverity::Critical, std::string(MAX_ERROR_MESSAGE_LENGTH, 'x')));
  EXPECT_TRUE(client.addDesignEvent("launcher:ok"));
  client.quit();
  EXPECT_FALSE(client.addDesignEvent("launcher:late")) << "after quit";
  // The session is already over here; a repeated quit must simply return.
  client.quit();

  EXPECT_EQ(collector.faults(), std::vector<std::string>{});
  const auto designs = collector.eventsOf("design");
  ASSERT_EQ(designs.size(), 1u);
  EXPECT_EQ(designs[0].str("event_id"), "launcher:ok");
  const auto errors = collector.eventsOf("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].str("message").size(), MAX_ERROR_MESSAGE_LENGTH);
  const std::string text = log.text();
  EXPECT_NE(text.find("launcher:bad/id"), std::string::npos);
  EXPECT_NE(text.find("8193 bytes"), std::string::npos);
}

TEST(AnalyticsClient, UnusableKeysSendNothingAndKeysAreNeverLogged) {
  TestCollector collector(GAME_KEY, SECRET_KEY);
  morvik_test::LogCapture log;
  // The last row matters because the game key is put into the URL: "../" and "?" in it would
  // change the address that is called.
  const struct {
    const char* name;
    std::string gameKey;
    std::string secretKey;
  } cases[] = {
      {"no keys", "", ""},
      {"no secret", GAME_KEY, ""},
      {"no game key", "", SECRET_KEY},
      {"game key changing the address", "../../other?x=", SECRET_KEY},
  };
  for (const auto& c : cases) {
    AnalyticsClient client(Options_(collector.url()));
    EXPECT_FALSE(client.initialize(c.gameKey, c.secretKey)) << c.name;
    EXPECT_FALSE(client.addDesignEvent("launcher:init")) << c.name;
    client.quit();
  }
  // All four clients were pointed at this one collector, so an empty list covers every row.
  EXPECT_TRUE(collector.requests().empty());

  // A session with failures and verbose logging still keeps the keys out.
  collector.failNext(2, 500);
  // After the two 500 answers the events calls get 401. The four requests awaited below thus
  // include failed ones, each an occasion for verbose logging to print a URL or a header.
  collector.setEventsStatus(401);
  AnalyticsClient client(Options_(collector.url()));
  client.setVerboseLogging(true);
  ASSERT_TRUE(client.initialize(GAME_KEY, SECRET_KEY));
  client.addDesignEvent("launcher:init");
  ASSERT_TRUE(collector.waitFor([&] { return collector.requests().size() >= 4; }));
  client.quit();

  const std::string text = log.text();
  // Shows that the failures did reach the log, so the missing keys below are not just the result
  // of an empty capture.
  EXPECT_NE(text.find("WARNING"), std::string::npos);
  EXPECT_EQ(text.find(GAME_KEY), std::string::npos);
  EXPECT_EQ(text.find(SECRET_KEY), std::string::npos);
  EXPECT_EQ(text.find("../../other"), std::string::npos);
}

TEST(AnalyticsClient, EventsOfAnOfflineRunAreSentOnTheNextRun) {
  morvik_test::TempDir dir;
  const std::filesystem::path store = dir.path() / "analytics_events.json";
  std::string offlineUrl;
  {
    // Started only to get a valid loopback address. It is destroyed at the end of the block, so
    // nothing listens there when the first run tries to send.
    TestCollector closed(GAME_KEY, SECRET_KEY);
    offlineUrl = closed.url();
  }
  {
    AnalyticsClient client(Options_(offlineUrl, store.string()));
    client.setCustomUserId("7");
    ASSERT_TRUE(client.initialize(GAME_KEY, SECRET_KEY));
    client.addDesignEvent("launcher:offline");
    client.addErrorEvent(ErrorSeverity::Critical, "launcher:fetchRemoteClientVersion:fetch remote version failed");
    client.quit();
  }
  // quit could not deliver anything, so the events have to be in the file before the second run
  // opens it.
  ASSERT_NE(StoredEvents_(store).find("launcher:offline"), std::string::npos);

  TestCollector collector(GAME_KEY, SECRET_KEY);
  {
    AnalyticsClient client(Options_(collector.url(), store.string()));
    client.setCustomUserId("7");
    ASSERT_TRUE(client.initialize(GAME_KEY, SECRET_KEY));
    client.addDesignEvent("launcher:online");
    // The two design events are the one stored by the first run and the one just added.
    ASSERT_TRUE(collector.waitFor([&] { return collector.eventsOf("design").size() == 2; }));
    client.quit();
  }
  EXPECT_EQ(collector.faults(), std::vector<std::string>{});
  const auto designs = collector.eventsOf("design");
  ASSERT_EQ(designs.size(), 2u);
  // Stored events go out before new ones and keep the session they were created in: the first
  // run's event still has session number 1 and its own session id, the second run's has number 2.
  EXPECT_EQ(designs[0].str("event_id"), "launcher:offline");
  EXPECT_EQ(designs[0].num("session_num"), 1);
  EXPECT_EQ(designs[1].str("event_id"), "launcher:online");
  EXPECT_EQ(designs[1].num("session_num"), 2);
  EXPECT_NE(designs[0].str("session_id"), designs[1].str("session_id"));
  EXPECT_EQ(collector.eventsOf("user").size(), 2u);
  // The offline run's session_end was added by its quit, so finding two shows that even this last
  // event was stored and sent later.
  EXPECT_EQ(collector.eventsOf("session_end").size(), 2u);
  EXPECT_EQ(collector.eventsOf("error").size(), 1u);
  EXPECT_EQ(StoredEvents_(store), "\"events\":[]}");
}

TEST(AnalyticsClient, HeldWorkerTouchesNothingUntilResumedOrQuitThenSendsTheWholeSession) {
  for (const bool resume : {true, false}) {
    SCOPED_TRACE(resume ? "resume, then quit" : "quit only");
    morvik_test::TempDir dir;
    const std::filesystem::path store = dir.path() / "analytics_events.json";
    TestCollector collector(GAME_KEY, SECRET_KEY);
    ClientOptions options = Options_(collector.url(), store.string());
    // A held client still accepts initialize and new events, but they only queue up: the worker
    // has neither created the store nor contacted the collector when the checks below run.
    options.held = true;
    AnalyticsClient client(std::move(options));
    ASSERT_TRUE(client.initialize(GAME_KEY, SECRET_KEY));
    EXPECT_TRUE(client.addDesignEvent("launcher:init"));
    // Only the worker writes the store; held, it has not started.
    EXPECT_FALSE(std::filesystem::exists(store));
    EXPECT_TRUE(collector.requests().empty());
    if (resume) {
      client.resume();
      // A second resume must have no further effect; the event counts below would show a session
      // sent twice.
      client.resume();
      ASSERT_TRUE(collector.waitFor([&] { return collector.eventsOf("design").size() == 1; }));
    }
    // In the pass without resume, quit itself has to let the worker go. Both passes must therefore
    // end with the same three events and an empty store.
    client.quit();
    EXPECT_EQ(collector.faults(), std::vector<std::string>{});
    const std::vector<CollectedEvent> events = collector.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].str("category"), "user");
    EXPECT_EQ(events[1].str("event_id"), "launcher:init");
    EXPECT_EQ(events[2].str("category"), "session_end");
    EXPECT_EQ(StoredEvents_(store), "\"events\":[]}");
  }
}

TEST(AnalyticsClient, WithoutCustomUserIdEveryRunUsesTheSameInstallationId) {
  morvik_test::TempDir dir;
  const std::string store = (dir.path() / "store.json").string();
  TestCollector collector(GAME_KEY, SECRET_KEY);
  for (int run = 0; run < 2; ++run) {
    AnalyticsClient client(Options_(collector.url(), store));
    ASSERT_TRUE(client.initialize(GAME_KEY, SECRET_KEY));
    client.quit();
  }
  EXPECT_EQ(collector.faults(), std::vector<std::string>{});
  const auto users = collector.eventsOf("user");
  ASSERT_EQ(users.size(), 2u);
  // Checked apart from the equality below, because two empty ids would also be equal.
  EXPECT_FALSE(users[0].str("user_id").empty());
  EXPECT_EQ(users[0].str("user_id"), users[1].str("user_id"));
}

TEST(AnalyticsClient, RetriesFailedRequestsUntilDelivered) {
  TestCollector collector(GAME_KEY, SECRET_KEY);
  collector.failNext(3, 503);  // the init call, then events
  AnalyticsClient client(Options_(collector.url()));
  ASSERT_TRUE(client.initialize(GAME_KEY, SECRET_KEY));
  client.addDesignEvent("launcher:clientUpdated");
  ASSERT_TRUE(collector.waitFor([&] { return collector.eventsOf("design").size() == 1; }));
  // Set only after the first design event has arrived, so these failures hit the requests of the
  // second one and not what is left of the first burst.
  collector.failNext(2, 500);
  client.addDesignEvent("launcher:gameResUpdated");
  ASSERT_TRUE(collector.waitFor([&] { return collector.eventsOf("design").size() == 2; }));
  client.quit();

  std::map<std::string, int> seen;
  // The key is the category followed by the event id, as in "designlauncher:clientUpdated"; user
  // and session_end have no id and count under the category alone. An event delivered twice by a
  // retry would show a count of 2.
  for (const CollectedEvent& event : collector.events()) ++seen[event.str("category") + event.str("event_id")];
  EXPECT_EQ(
      seen,
      (std::map<std::string, int>{
          {"user", 1}, {"designlauncher:clientUpdated", 1}, {"designlauncher:gameResUpdated", 1}, {"session_end", 1}}));
  // Five requests were answered with a failure. At least three more got through, because the first
  // design event, the second one and session_end were each added after the previous one had
  // arrived: 5 + 3 = 8.
  EXPECT_GE(collector.requests().size(), 8u);
}

TEST(AnalyticsClient, BusyCollectorIsGivenTheTimeItAsksFor) {
  TestCollector collector(GAME_KEY, SECRET_KEY);
  // The third argument is the wait the collector asks for, in seconds.
  collector.failNext(1, 429, "2");
  AnalyticsClient client(Options_(collector.url()));
  // Taken before initialize, because the request that is refused may go out as soon as the session
  // starts; a later start could measure less than two seconds.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.initialize(GAME_KEY, SECRET_KEY));
  client.addDesignEvent("launcher:clientUpdated");
  ASSERT_TRUE(collector.waitFor([&] { return collector.eventsOf("design").size() == 1; }));
  // The test's retry delays are at most 100 ms: only the collector's wait explains two seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  client.quit();
}

TEST(AnalyticsClient, EventsRefusedAsMalformedAreDroppedNotResent) {
  morvik_test::TempDir dir;
  const std::filesystem::path store = dir.path() / "store.json";
  TestCollector collector(GAME_KEY, SECRET_KEY);
  collector.setEventsStatus(400);
  AnalyticsClient client(Options_(collector.url(), store.string()));
  ASSERT_TRUE(client.initialize(GAME_KEY, SECRET_KEY));
  client.addDesignEvent("launcher:refused");
  client.quit();
  // The collector accepted none of the events, so an empty store means they were given up, not
  // delivered.
  EXPECT_EQ(StoredEvents_(store), "\"events\":[]}");
  int eventRequests = 0;
  for (const auto& request : collector.requests()) {
    if (request.endpoint == "events") ++eventRequests;
  }
  // The session has three events: user, design and session_end. Even with one request for each
  // that makes three, so a fourth would be a resend.
  EXPECT_GE(eventRequests, 1);
  EXPECT_LE(eventRequests, 3) << "each event goes out once";
}

TEST(AnalyticsClient, DisabledGameKeepsEventsStored) {
  morvik_test::TempDir dir;
  const std::filesystem::path store = dir.path() / "store.json";
  TestCollector collector(GAME_KEY, SECRET_KEY);
  // The init call is still answered, but it reports the game as disabled. No events call may
  // follow, and the events wait in the store.
  collector.setEnabled(false);
  AnalyticsClient client(Options_(collector.url(), store.string()));
  ASSERT_TRUE(client.initialize(GAME_KEY, SECRET_KEY));
  client.addDesignEvent("launcher:kept");
  client.quit();
  for (const auto& request : collector.requests()) EXPECT_EQ(request.endpoint, "init");
  EXPECT_NE(StoredEvents_(store).find("launcher:kept"), std::string::npos);
}

TEST(AnalyticsClient, ClientTimeFollowsTheCollectorClock) {
  TestCollector collector(GAME_KEY, SECRET_KEY);
  collector.setServerTimeOffset(100000);
  AnalyticsClient client(Options_(collector.url()));
  ASSERT_TRUE(client.initialize(GAME_KEY, SECRET_KEY));
  // Events follow the init reply, so once one has arrived the client knows the collector's clock.
  // Without this wait the next event could be added before the offset is known.
  ASSERT_TRUE(collector.waitForEvents(1));
  const double before = static_cast<double>(std::time(nullptr));
  client.addDesignEvent("launcher:late");
  client.quit();
  const auto designs = collector.eventsOf("design");
  ASSERT_EQ(designs.size(), 1u);
  // The event must carry local time plus the offset, with five seconds of slack: at a local time
  // of 1000 that is at least 100995. A missing client_ts counts as 0 and fails.
  EXPECT_GE(designs[0].num("client_ts").value_or(0), before + 100000 - 5);
}

// Covers two kinds of unreachable collector: one that takes the connection but stalls the request,
// and an address where nothing listens any more.
TEST(AnalyticsClient, QuitReturnsInBoundedTimeWhenTheCollectorCannotBeReached) {
  morvik_test::TempDir dir;
  TestCollector stalled(GAME_KEY, SECRET_KEY);
  stalled.stallRequests();
  std::string closedUrl;
  {
    TestCollector closed(GAME_KEY, SECRET_KEY);
    closedUrl = closed.url();
  }
  for (const std::string& url : {stalled.url(), closedUrl}) {
    ClientOptions options = Options_(url, (dir.path() / "store.json").string());
    // A request may last 60 s, far beyond the one second given to quit. Quit therefore has to
    // break off a running request and must not wait for it to end.
    options.retryDelay = std::chrono::milliseconds(1000);
    options.requestTimeout = std::chrono::milliseconds(60000);
    options.quitTimeout = std::chrono::milliseconds(1000);
    AnalyticsClient client(options);
    ASSERT_TRUE(client.initialize(GAME_KEY, SECRET_KEY));
    client.addDesignEvent("launcher:clientUpdate:finish");
    // Gives the worker time to get into its request or its retry wait, so that quit meets it there
    // and not before it has started.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    client.quit();
    // Generous against the one second of quitTimeout so that a loaded machine passes, yet far
    // below the 60 s that waiting for the request would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << url;
  }
  stalled.stop();
  EXPECT_NE(StoredEvents_(dir.path() / "store.json").find("launcher:clientUpdate:finish"), std::string::npos);
}

TEST(AnalyticsClient, EventsFromManyThreadsArriveOnce) {
  TestCollector collector(GAME_KEY, SECRET_KEY);
  ClientOptions options = Options_(collector.url());
  // A small batch size forces many requests: 100 design events need at least 15 batches of 7.
  options.maxBatchEvents = 7;
  AnalyticsClient client(options);
  ASSERT_TRUE(client.initialize(GAME_KEY, SECRET_KEY));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The client is
    // captured by reference and outlives them, as they are joined below.
    threads.emplace_back([&client, t] {
      for (int i = 0; i < 25; ++i) {
        client.addDesignEvent("thread" + std::to_string(t) + ":event" + std::to_string(i));
      }
    });
  }
  // Joined before quit, since events added after quit are refused and would be missing from the
  // count.
  for (auto& thread : threads) thread.join();
  client.quit();

  std::set<std::string> ids;
  for (const CollectedEvent& event : collector.eventsOf("design")) ids.insert(event.str("event_id"));
  // 4 threads with 25 events each make 100 distinct ids. The set shows that none was lost, the
  // plain count below that none came twice.
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_EQ(collector.eventsOf("design").size(), 100u);
  EXPECT_EQ(collector.faults(), std::vector<std::string>{});
}

}  // namespace
