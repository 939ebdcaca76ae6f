// GameResourceStage against a loopback server: the requests it sends (query
// order, headers), the check's retries and results, and the download chain
// with real downloads, installation, version recording, failures and Retry.

#include "update/gameresourcestage.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analytics/reporter.h"
#include "install/installmanifest.h"
#include "install/staterecorder.h"
#include "settings/launcherdefine.h"
#include "settings/launchsettings.h"
#include "settings/runstate.h"
#include "support/testsigning.h"
#include "support/testsupport.h"
#include "support/testzip.h"
#include "trust/minisign.h"
#include "update/signaturecheck.h"

namespace {

using morvik_test::TempDir;
namespace fs = std::filesystem;

// The fixture passes this both as the access token and inside the command line. Its unusual text
// lets a plain substring search of the log show whether the token leaked.
const std::string TOKEN = "secret-access-token-77";
const std::string API = "/api/production";
const std::string CHECK_UPDATE = API + "/game/api/v2/games/app-engine/check-update";
const std::string DECORATION = API + "/decoration/api/v1/new/decorations/check/resource";
const std::string AUTH = API + "/game/api/v2/game/auth";
// This path lacks the API prefix because the map service is reached through the dispUrl of the
// auth reply. The default reply names "/disp" on the same server, and the stage appends
// "/v1/game-res".
const std::string MAP = "/disp/v1/game-res";

// Web API replies by path (each request takes the next reply, the last one
// repeats) and zip files with an on/off failure switch.
class ApiServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };
  // The target keeps the query string, while the map that holds these records is keyed by the bare
  // path. Tests can therefore look a request up by path and still compare its exact query order.
  struct Seen {
    std::string target;
    httplib::Headers headers;
  };

  ApiServer() {
    // One catch-all pattern sends every GET to Handle_, which chooses the answer from the maps at
    // request time. Tests can thus add or change paths while the server is running.
    m_server.Get(".*",
                 [this](const httplib::Request& request, httplib::Response& response) { Handle_(request, response); });
    // The port is bound before the thread starts, so url() gives a usable address as soon as the
    // constructor returns. Letting the system choose the port keeps parallel test runs from
    // colliding.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Held requests must be let go before the join, since the server waits for its running handlers
  // and one of them could sleep for up to a minute. The lock is dropped before stop() because the
  // woken handlers need the mutex to finish.
  ~ApiServer() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_held.clear();
      m_opened.notify_all();
    }
    m_server.stop();
    m_thread.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

  // Replaces the path's list but leaves its position in m_next alone. After two requests, a new
  // list of three replies starts at its third one. A list with a single reply works at any time,
  // because the position is clamped to the last entry.
  void reply(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[path] = std::move(replies);
  }
  // The body can be any bytes, so the signed tests serve their ".minisig" files through this too.
  // The key is the path without its query string.
  void serveZip(const std::string& path, std::string bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_zips[path] = std::move(bytes);
  }
  // Affects every path given to serveZip, signatures included, and leaves the web API replies
  // working. The flag is atomic because it is set here without the mutex.
  void failZips(bool fail) { m_failZips = fail; }
  // Requests for path wait (up to a minute) until open(path).
  void hold(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only requests that reach the wait after this call are held, so call it before the stage can
    // ask for the path.
    m_held.insert(path);
  }
  void open(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held.erase(path);
    // Wakes all waiting handlers, but each one checks its own path again, so requests held on
    // other paths go back to waiting.
    m_opened.notify_all();
  }

  // Returns a copy made under the lock, because handler threads may append to the list while the
  // test is looking at it.
  std::vector<Seen> seen(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_seen.find(path);
    return found == m_seen.end() ? std::vector<Seen>{} : found->second;
  }
  std::size_t count(const std::string& path) const { return seen(path).size(); }
  // Sums over all paths, unknown ones included, so a result of zero proves that no GET reached the
  // server.
  std::size_t total() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t n = 0;
    for (const auto& [path, list] : m_seen) n += list.size();
    return n;
  }

 private:
  // A configured reply wins over a zip on the same path, and whatever neither map answers gets a
  // 404. The lock is held throughout except during the wait, so replies and positions stay
  // consistent between parallel requests.
  void Handle_(const httplib::Request& request, httplib::Response& response) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Recorded before the wait, so count() and seen() already include a request that is still
    // being held.
    m_seen[request.path].push_back({request.target, request.headers});
    // The wait gives up the mutex, which lets other requests be served and lets the test call
    // open(). After the timeout the request is answered as usual instead of being dropped.
    m_opened.wait_for(lock, std::chrono::seconds(60), [&] { return m_held.count(request.path) == 0; });
    if (auto found = m_replies.find(request.path); found != m_replies.end() && !found->second.empty()) {
      std::size_t& next = m_next[request.path];
      // With three replies, the first three requests take indexes 0, 1 and 2, and the fourth takes
      // min(3, 2) = 2 again. The subtraction cannot wrap because an empty list was ruled out
      // above.
      const Reply& reply = found->second[std::min(next, found->second.size() - 1)];
      ++next;
      response.status = reply.status;
      response.set_content(reply.body, "application/json");
      return;
    }
    if (auto zip = m_zips.find(request.path); zip != m_zips.end() && !m_failZips) {
      response.set_content(zip->second, "application/zip");
      return;
    }
    response.status = 404;
    response.set_content("not found", "text/plain");
  }

  httplib::Server m_server;
  int m_port = 0;
  // Joined in the destructor's body, so no handler is running by the time the members below are
  // destroyed.
  std::thread m_thread;
  std::atomic<bool> m_failZips{false};
  // Guards the maps, the positions and the held paths, and is mutable so that the const readers
  // can lock it.
  mutable std::mutex m_mutex;
  std::map<std::string, std::vector<Reply>> m_replies;
  std::map<std::string, std::size_t> m_next;
  std::map<std::string, std::vector<Seen>> m_seen;
  std::map<std::string, std::string> m_zips;
  std::set<std::string> m_held;
  std::condition_variable m_opened;
};

// Collects what the stage reports so that a test can examine it afterwards. Each access is locked
// because reports can arrive on another thread while the test thread reads.
class FakeListener : public UpdateObserver {
 public:
  // Only the type is kept. How many progress calls come and with which percentages depends on
  // timing, so tests do not look at them.
  void onDownloadProgress(Settings::UpdateType type, int, std::string) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progressTypes.push_back(type);
  }
  void onDownloadFailed(Settings::UpdateType type, std::string reason, FailureReport /*report*/) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errors.emplace_back(type, std::move(reason));
    // Wakes failures(), which may already be waiting for this entry.
    m_failed.notify_all();
  }
  // The stage hears of a failure just before its observer does: waits for
  // the report (bounded).
  std::vector<std::pair<int, std::string>> failures(std::size_t atLeast) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked before sleeping, so a failure reported earlier returns at once. On
    // a timeout the shorter list comes back, and the caller's size check then fails instead of the
    // test hanging.
    m_failed.wait_for(lock, std::chrono::seconds(60), [&] { return m_errors.size() >= atLeast; });
    return m_errors;
  }
  void onUnzipBegin(int) override {}
  void onUnzipProgress(int, int, const char*) override {}
  void onUnzipEnd(bool) override {}
  std::vector<std::pair<int, std::string>> errors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
  }
  std::vector<int> progressTypes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progressTypes;
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_failed;
  std::vector<std::pair<int, std::string>> m_errors;
  std::vector<int> m_progressTypes;
};

// An absent header and an empty one both come back as an empty string, so tests that require
// absence use Headers::count instead. Lookup ignores letter case, as httplib's header map does.
std::string Header_(const httplib::Headers& headers, const std::string& name) {
  auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

// Builds the archive on disk in a scratch directory and returns its bytes, ready for serveZip or
// for signing. It uses EXPECT because ASSERT cannot be used in a function that returns a value.
std::string Zip_(const std::vector<morvik_test::ZipEntry>& entries) {
  TempDir dir;
  const fs::path path = dir.path() / "p.zip";
  EXPECT_TRUE(morvik_test::writeZip(path, entries));
  return morvik_test::readFile(path);
}

// The url is inserted without JSON escaping, so it must contain no quotes or backslashes.
std::string ZipItem_(const std::string& url) {
  return R"({"fileCount":1,"fileSize":10,"hash":"h","url":")" + url + R"("})";
}

// Entry_("GAME", 31, {}) gives needUpdate true, resVersion 31 and an empty updates array, which is
// a valid entry without zips. With two urls the items are joined by one comma.
std::string Entry_(const std::string& type, int version, const std::vector<std::string>& urls) {
  std::string updates;
  for (const std::string& url : urls) updates += (updates.empty() ? "" : ",") + ZipItem_(url);
  return R"({"needUpdate":true,"resVersion":)" + std::to_string(version) + R"(,"resourceType":")" + type +
         R"(","updates":[)" + updates + "]}";
}

// Entries are inserted word for word, so a test can mix well-formed ones from Entry_ with
// handwritten ones that lack a field.
std::string CheckReply_(const std::vector<std::string>& entries) {
  std::string data;
  for (const std::string& entry : entries) data += (data.empty() ? "" : ",") + entry;
  return R"({"code":1,"data":[)" + data + "]}";
}

// A short master tick keeps the downloads (and the probe retries of a
// failing one) quick.
const SegmentedDownloader::Tuning FAST = [] {
  // The lambda runs once and lets the constant keep the default of every field that is not set
  // here.
  SegmentedDownloader::Tuning tuning;
  tuning.tick = std::chrono::milliseconds(20);
  tuning.connectTimeout = std::chrono::milliseconds(5000);
  tuning.requestTimeout = std::chrono::milliseconds(10000);
  tuning.maxRetryUnknownSize = 2;
  return tuning;
}();

// The decoration service answers with a single object under "data", whereas check-update answers
// with an array.
const std::string NO_DECORATION = R"({"code":1,"data":{"needUpdate":false}})";

// Every test gets a fresh project directory, server and recorder, because googletest builds a new
// fixture per test. Rows of a table inside one test share them, so such tests reset or replace
// what an earlier row has changed.
class GameResourceStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set here and not in the initialiser of m_settings, because m_server is declared later and
    // has no port at that point.
    m_settings.webHost = m_server.url(API);
    for (const char* dir : {"download", "launcher", "client", "engine2"})
      fs::create_directories(m_project.path() / dir);
    m_recorder = std::make_unique<StateRecorder>(StateRecorder::filePathIn(m_project.dir()));
    defaultReplies();
  }

  // Nothing to update anywhere; the map service up to date.
  void defaultReplies() {
    // Tests with several rows call this again to undo the previous row's arrangement, so it must
    // set all four service paths.
    m_server.reply(CHECK_UPDATE, {{200, R"({"code":1,"data":[{"needUpdate":false}]})"}});
    m_server.reply(DECORATION, {{200, NO_DECORATION}});
    authReply(m_server.url("/disp"));
    mapReply(0, "");
  }

  void authReply(const std::string& dispUrl) {
    // The token and signature values are distinctive so that a test can search the log for them.
    // The token here differs from TOKEN, which shows which of the two is sent to the map service.
    m_server.reply(AUTH, {{200, R"({"code":1,"data":{"token":"auth-secret-1","dispUrl":")" + dispUrl +
                                    R"(","region":2,"timestamp":1700000000,"signature":"sig-secret-1"}})"}});
  }
  void mapReply(int version, const std::string& durl) {
    // Version 0 with an empty durl stands for "nothing newer" in the default replies. A positive
    // version with a url makes the stage add a map entry to its list.
    m_server.reply(MAP, {{200, R"({"code":1,"data":{"resVersion":)" + std::to_string(version) + R"(,"durl":")" + durl +
                                   R"("}})"}});
  }

  // Serves the downloads as the worker does, until all are installed or one
  // failed for good (bounded: a stage that never ends stops the test binary
  // instead of hanging the run).
  static DownloadsOutcome awaitDownloads(GameResourceStage& manager) {
    // The wait runs on its own thread so that it can be bounded. A failed assertion would not be
    // enough on a timeout: the destructor of a future from std::async blocks until the task ends,
    // so leaving this function would hang just the same.
    auto outcome = std::async(std::launch::async, [&manager] { return manager.awaitDownloads(); });
    if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fprintf(stderr, "the game resource stage did not end within the limit\n");
      std::abort();
    }
    return outcome.get();
  }

  // Counts how often the stage logged the end of a complete run. Zero means that not everything
  // was installed, and a count above one would mean that the end was handled twice.
  static int finishes(const std::string& log) {
    int count = 0;
    for (std::size_t at = log.find(FINISHED); at != std::string::npos; at = log.find(FINISHED, at + 1)) ++count;
    return count;
  }
  // Must match the stage's log text exactly. If that wording changes, the tests expecting zero
  // would still pass, and only those expecting one would notice.
  static constexpr const char* FINISHED = "GameResUpdateMgr:: download ok";

  fs::path engineDir() const { return m_project.path() / "engine2"; }

  // What a manager of this test's run is given.
  UpdateContext context() {
    // Failing web API tries follow one another quickly here.
    Net::RetryPolicy quick;
    // Tests that exhaust all tries, six for check-update, would otherwise spend their time in the
    // default pauses between tries.
    quick.base = std::chrono::milliseconds(1);
    quick.cap = std::chrono::milliseconds(2);
    // Needs SetUp to have run, since m_recorder is empty before it. Tests finish their changes to
    // m_settings before they call this.
    return UpdateContext{m_settings, m_runState, *m_recorder, m_analytics, m_signatures, quick};
  }

  // Declared first because m_settings takes its directory from it. Being destroyed last, it also
  // outlives the members that work with files inside.
  TempDir m_project;
  // The command line carries the token in plain text on purpose: the tests of failing checks
  // expect it to be reported with "token=" left blank.
  LaunchSettings m_settings{.cmdLine = "userId=42&token=" + TOKEN + "&gameType=g1&isNewEngine=1",
                            .newEngine = true,
                            .gameType = "g1",
                            .userId = 42,
                            .targetId = "42",
                            .accessToken = TOKEN,
                            .lang = "en_US",
                            .projectDir = m_project.dir()};
  RunState m_runState;
  Analytics::Reporter m_analytics;
  // No trusted keys: nothing is signature-checked.
  Trust::KeyRing m_trustedKeys;
  // Must follow the key ring and the reporter it is built from. The signed tests assign a new ring
  // to m_trustedKeys after this object exists and rely on the check using it.
  SignatureCheck m_signatures{m_trustedKeys, m_analytics, Platform::systemSeconds};
  // A pointer because the recorder is created in SetUp, after the project's directories have been
  // made.
  std::unique_ptr<StateRecorder> m_recorder;
  ApiServer m_server;
  FakeListener m_listener;
};

TEST_F(GameResourceStageTest, NoUsableGameTypeOrUserIdEndsTheCheckWithoutRequests) {
  struct Row {
    std::string gameType;
    std::uint64_t userId;
    const char* logLine;
  };
  // The game type becomes part of file paths such as gameTmp/g1/g1.zip, so one with a separator or
  // ".." is treated like a missing argument. User id 0 likewise counts as not given.
  for (const Row& row : std::vector<Row>{{"", 42, "no game type argument, no need to check game resource version"},
                                         {"a\\b", 42, "no game type argument, no need to check game resource version"},
                                         {"a/b", 42, "no game type argument, no need to check game resource version"},
                                         {"..", 42, "no game type argument, no need to check game resource version"},
                                         {"g1", 0, "no user id argument, no need to check game resource version"}}) {
    SCOPED_TRACE(row.gameType);
    morvik_test::LogCapture log;
    m_settings.gameType = row.gameType;
    m_settings.userId = row.userId;
    GameResourceStage manager(&m_listener, context());
    manager.setDownloadTuning(FAST);
    // True means the check came to a proper end, not that something was found; needUpdate()
    // answers that question.
    EXPECT_TRUE(manager.checkWhetherNeedUpdateGameRes());
    EXPECT_FALSE(manager.needUpdate());
    EXPECT_NE(std::string::npos, log.text().find(row.logLine));
  }
  // The server is shared by all rows, so this one total covers the five of them.
  EXPECT_EQ(0u, m_server.total());
}

TEST_F(GameResourceStageTest, CheckSendsEachRequestAsTheServicesExpect) {
  morvik_test::LogCapture log;
  // The first entry needs no update but still takes a place in the stage's list, so GAME is
  // expected at index 1 and the list ends up with four entries.
  m_server.reply(CHECK_UPDATE,
                 {{200, CheckReply_({R"({"needUpdate":false})", Entry_("GAME", 31, {m_server.url("/res/g.zip")})})}});
  mapReply(6, m_server.url("/res/map.zip"));
  m_server.reply(DECORATION, {{200, R"({"code":1,"data":{"needUpdate":true,"version":8,"fileCount":2,"fileSize":3,)"
                                    R"("hash":"h","url":")" +
                                        m_server.url("/res/deco.zip") + R"("}})"}});
  GameResourceStage manager(&m_listener, context());
  manager.setDownloadTuning(FAST);
  ASSERT_TRUE(manager.checkWhetherNeedUpdateGameRes());
  EXPECT_TRUE(manager.needUpdate());

  // Reply entries in order, then the map, then the decoration.
  const GameResInfoVector infos = manager.gameResInfos();
  ASSERT_EQ(4u, infos.size());
  EXPECT_FALSE(infos[0].needUpdate);
  EXPECT_EQ("GAME", infos[1].resourceType);
  EXPECT_EQ("GAME_MAP", infos[2].resourceType);
  EXPECT_EQ(6, infos[2].resVersion);
  ASSERT_EQ(1u, infos[2].updates.count(m_server.url("/res/map.zip")));
  // The map reply carries no file count, so the field stays 0. Updates are keyed by their download
  // url.
  EXPECT_EQ(0, infos[2].updates.at(m_server.url("/res/map.zip")).fileCount);
  EXPECT_EQ("DECORATION", infos[3].resourceType);
  EXPECT_EQ(8, infos[3].resVersion);
  // Still the local version, although 31 was announced. The run state follows what is installed,
  // not what the server offers.
  EXPECT_EQ("0", m_runState.gameVersion());

  // New engine, nothing installed: no document versions yet (0), no engine (-1).
  auto check = m_server.seen(CHECK_UPDATE);
  ASSERT_EQ(1u, check.size());
  // The whole target is compared, so this fixes the order of the parameters as well as their
  // values.
  EXPECT_EQ(CHECK_UPDATE + "?commonResVersion=0&engineType=v2&engineVersion=-1&gameResVersion=0&gameType=g1",
            check[0].target);
  EXPECT_EQ("42", Header_(check[0].headers, "userId"));
  // The check-update request identifies the user by id alone, while the three other requests carry
  // the access token.
  EXPECT_FALSE(check[0].headers.count("Access-Token"));

  auto auth = m_server.seen(AUTH);
  ASSERT_EQ(1u, auth.size());
  // The gameVersion sent here is -1, the value that check-update gets as engineVersion, and not
  // the 0 it gets as gameResVersion.
  EXPECT_EQ(AUTH + "?typeId=g1&targetId=42&gameVersion=-1", auth[0].target);
  EXPECT_EQ(TOKEN, Header_(auth[0].headers, "Access-Token"));
  EXPECT_EQ("en_US", Header_(auth[0].headers, "language"));

  auto map = m_server.seen(MAP);
  ASSERT_EQ(1u, map.size());
  EXPECT_EQ(MAP + "?gameType=g1&resVersion=0&engineVersion=-1", map[0].target);
  EXPECT_EQ(TOKEN, Header_(map[0].headers, "Access-Token")) << "the launcher's own token";

  auto decoration = m_server.seen(DECORATION);
  ASSERT_EQ(1u, decoration.size());
  EXPECT_EQ(DECORATION + "?resVersion=0&engineVersion=-1", decoration[0].target);
  EXPECT_EQ("42", Header_(decoration[0].headers, "userId"));
  EXPECT_EQ("en_US", Header_(decoration[0].headers, "language"));
  EXPECT_EQ(TOKEN, Header_(decoration[0].headers, "Access-Token"));

  const std::string text = log.text();
  EXPECT_NE(std::string::npos, text.find("remote map version: 6, " + m_server.url("/res/map.zip")));
  EXPECT_NE(std::string::npos, text.find("update task recorded"));
  EXPECT_NE(std::string::npos, text.find("requestGameAuth response: "));
  // The lines found above show that the replies were really logged, so the absence of these values
  // means they were left out of the text and not that nothing was written.
  for (const std::string& secret : {TOKEN, std::string("auth-secret-1"), std::string("sig-secret-1")}) {
    EXPECT_EQ(std::string::npos, text.find(secret)) << secret << " must not be logged";
  }
}

TEST_F(GameResourceStageTest, FailedCheckUpdateAttemptsLeaveNothingBehind) {
  // The first reply fails after its first entry has been appended; the
  // second attempt must not find that entry in the list.
  m_server.reply(CHECK_UPDATE, {{200, CheckReply_({Entry_("ENGINE_COMMON_V2", 21, {"http://x/c.zip"}),
                                                   R"({"needUpdate":true,"resVersion":31,"resourceType":"GAME"})"})},
                                {500, "busy"},
                                {200, CheckReply_({Entry_("GAME", 31, {"http://x/g.zip"})})}});
  GameResourceStage manager(&m_listener, context());
  manager.setDownloadTuning(FAST);
  ASSERT_TRUE(manager.checkWhetherNeedUpdateGameRes());
  EXPECT_EQ(3u, m_server.count(CHECK_UPDATE));
  const GameResInfoVector infos = manager.gameResInfos();
  // A map that is up to date adds no entry, whereas the decoration adds one even when it needs no
  // update. That makes two.
  ASSERT_EQ(2u, infos.size()) << "the GAME entry and the decoration entry";
  EXPECT_EQ("GAME", infos[0].resourceType);
  ASSERT_EQ(1u, infos[0].updates.size());
  EXPECT_EQ(1u, infos[0].updates.count("http://x/g.zip"));
}

TEST_F(GameResourceStageTest, CheckUpdateFailingSixTimesFailsTheCheck) {
  // Valid JSON with code 1 that grows just past 4 * 1024 * 1024 = 4194304 bytes, the limit named
  // in the expected log line. Its size is thus the only reason to refuse it.
  std::string hugeReply = R"({"code":1,"data":[{"needUpdate":false})";
  while (hugeReply.size() <= 4 * 1024 * 1024) hugeReply += R"(,{"needUpdate":false})";
  hugeReply += "]}";
  struct Row {
    const char* name;
    ApiServer::Reply reply;
    const char* logLine;
  };
  const std::vector<Row> rows = {
      {"code 0", {200, R"({"code":0,"data":[]})"}, "checkGameResVersion fail, body response code[0]"},
      {"no data", {200, R"({"code":1})"}, "checkGameResVersion fail, dataJson null"},
      {"not JSON", {200, "<html>oops</html>"}, "checkGameResVersion fail, codeJson null"},
      {"status 204", {204, ""}, "checkGameResVersion fail, http status code[204]"},
      {"status 500", {500, "{}"}, "checkGameResVersion fail, http status code[500]"},
      {"valid but larger than any real reply", {200, hugeReply}, "reply of more than 4194304 bytes refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new server per row starts the request counts and reply positions at zero, so each row can
    // expect exactly six requests.
    ApiServer server;
    m_settings.webHost = server.url(API);
    server.reply(CHECK_UPDATE, {row.reply});
    morvik_test::LogCapture log;
    GameResourceStage manager(&m_listener, context());
    manager.setDownloadTuning(FAST);
    // True from run() means that no downloads are to be served. After false, the caller has to go
    // on with awaitDownloads().
    EXPECT_TRUE(manager.run()) << "the stage ends without downloads";
    // A check that failed says nothing about the resources, so they have to count as needing an
    // update.
    EXPECT_TRUE(m_recorder->isGameResNeedUpdate());
    EXPECT_EQ(6u, server.count(CHECK_UPDATE));
    // The later services are not asked once check-update has used up its tries.
    EXPECT_EQ(0u, server.count(AUTH) + server.count(MAP) + server.count(DECORATION));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find(row.logLine));
    // The report contains the command line with the token's value removed, while the parameters
    // around it stay readable.
    EXPECT_NE(std::string::npos, text.find("launcher:updateGameRes:checkWhetherNee: userId=42&token=&gameType=g1"));
    EXPECT_EQ(std::string::npos, text.find(TOKEN));
  }
}

TEST_F(GameResourceStageTest, DecorationNotFoundFailsTheCheckAfterSixReports) {
  morvik_test::LogCapture log;
  m_server.reply(DECORATION, {{404, "no such service"}});
  GameResourceStage manager(&m_listener, context());
  manager.setDownloadTuning(FAST);
  // A failing decoration service fails the whole check, unlike a failing map service, which only
  // leaves the map out.
  EXPECT_FALSE(manager.checkWhetherNeedUpdateGameRes());
  EXPECT_EQ(6u, m_server.count(DECORATION));
  const std::string text = log.text();
  std::size_t reports = 0;
  // The first search includes the reply's body to show that it is reported too. The following
  // searches match on the status alone and count one report per try.
  for (auto at = text.find("getDecorationResInfo:http_status 404, no such service"); at != std::string::npos;
       at = text.find("getDecorationResInfo:http_status 404", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(6u, reports);
  EXPECT_NE(std::string::npos,
            text.find("launcher:updateGameRes:checkWhetherNeedUpdateDecorationRes: userId=42&token=&"));
}

TEST_F(GameResourceStageTest, MapCheckFailuresOnlyLeaveTheMapOut) {
  struct Row {
    // The arrange function runs after defaultReplies() and spoils one reply. mapRequests is 0
    // where the stage stops before it asks the map service, and 3 where that service is asked and
    // each of its three tries fails.
    const char* name;
    std::function<void()> arrange;
    std::size_t mapRequests;
    const char* logLine;
  };
  const std::vector<Row> rows = {
      {"no signature",
       [&] {
         // Only the signature is left out here, so the refusal must come from that one field.
         m_server.reply(AUTH, {{200, R"({"code":1,"data":{"token":"t","dispUrl":")" + m_server.url("/disp") +
                                         R"(","region":1,"timestamp":1}})"}});
       },
       0, "requestGameAuth response: signature is null"},
      {"auth code 0",
       [&] {
         m_server.reply(AUTH, {{200, R"({"code":0})"}});
       },
       0, "requestGameAuth: body response code 0"},
      {"auth 403",
       [&] {
         m_server.reply(AUTH, {{403, "denied"}});
       },
       0, "http status code: 403, denied"},
      {"map 204",
       [&] {
         m_server.reply(MAP, {{204, ""}});
       },
       3, "requestRemoteGameMapVersion response: "},
      {"map without durl",
       [&] {
         m_server.reply(MAP, {{200, R"({"code":1,"data":{"resVersion":9}})"}});
       },
       3, "requestRemoteGameMapVersion response: durl is null"},
      {"dispUrl not http", [&] { authReply("file:///etc"); }, 0,
       "requestRemoteGameMapVersion: dispUrl file:///etc refused"},
  };
  // The refusal reaches the operators once per run, not once per attempt.
  {
    // Kept apart from the table because it needs an exact count: the map check is tried several
    // times, but the refused address may be reported only once.
    defaultReplies();
    authReply("file:///etc");
    morvik_test::LogCapture log;
    GameResourceStage manager(&m_listener, context());
    EXPECT_TRUE(manager.checkWhetherNeedUpdateGameRes());
    EXPECT_EQ(1u, morvik_test::countOf(log.text(), "launcher:updateGameRes:dispUrl refused: file:///etc"))
        << log.text();
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    defaultReplies();
    row.arrange();
    morvik_test::LogCapture log;
    // The rows share one server whose records keep growing, so the expected number is compared
    // with the difference.
    const std::size_t mapBefore = m_server.count(MAP);
    GameResourceStage manager(&m_listener, context());
    manager.setDownloadTuning(FAST);
    EXPECT_TRUE(manager.checkWhetherNeedUpdateGameRes());
    // The other services report nothing new here, so a map that failed its check must not count as
    // an update by itself.
    EXPECT_FALSE(manager.needUpdate());
    EXPECT_EQ(row.mapRequests, m_server.count(MAP) - mapBefore);
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find(row.logLine));
    EXPECT_NE(std::string::npos, text.find("failed to check game map update"));
  }
}

TEST_F(GameResourceStageTest, OldEngineAsksNoMapService) {
  m_settings.newEngine = false;
  morvik_test::LogCapture log;
  GameResourceStage manager(&m_listener, context());
  manager.setDownloadTuning(FAST);
  ASSERT_TRUE(manager.checkWhetherNeedUpdateGameRes());
  // Neither the auth nor the map request is made, since the auth reply only serves to reach the
  // map service.
  EXPECT_EQ(0u, m_server.count(AUTH) + m_server.count(MAP));
  EXPECT_NE(std::string::npos, log.text().find("check game map update..."));
  // Old engine, no version document: -1 for every local version.
  auto check = m_server.seen(CHECK_UPDATE);
  ASSERT_EQ(1u, check.size());
  EXPECT_NE(std::string::npos,
            check[0].target.find("commonResVersion=-1&engineType=v1&engineVersion=-1&gameResVersion=-1"));
}

TEST_F(GameResourceStageTest, NothingToUpdateOrGameAlreadyStartedEndsTheStage) {
  morvik_test::LogCapture log;
  {
    GameResourceStage manager(&m_listener, context());
    manager.setDownloadTuning(FAST);
    EXPECT_TRUE(manager.run());
    EXPECT_FALSE(m_recorder->isGameResNeedUpdate());
  }
  m_server.reply(CHECK_UPDATE, {{200, CheckReply_({Entry_("GAME", 31, {m_server.url("/res/g.zip")})})}});
  // An update is on offer this time, but the game is already running. The stage ends without
  // downloading and leaves the flag set, so the update stays due.
  m_runState.setGameStarted();
  {
    GameResourceStage manager(&m_listener, context());
    manager.setDownloadTuning(FAST);
    EXPECT_TRUE(manager.run());
    EXPECT_TRUE(m_recorder->isGameResNeedUpdate());
  }
  EXPECT_EQ(0u, m_server.count("/res/g.zip"));
  EXPECT_EQ(0, finishes(log.text()));
}

TEST_F(GameResourceStageTest, EntryWithoutZipsFinishesAtOnceAndRecordsOnce) {
  morvik_test::LogCapture log;
  m_server.reply(CHECK_UPDATE, {{200, CheckReply_({Entry_("GAME", 31, {})})}});
  GameResourceStage manager(&m_listener, context());
  manager.setDownloadTuning(FAST);
  // Set by hand so that the later false can only come from the stage having recorded the end of
  // the run.
  m_recorder->setGameResNeedUpdate(true);
  EXPECT_FALSE(manager.run());
  EXPECT_TRUE(m_recorder->isGameResNeedUpdate()) << "recorded only when the stage is served";
  EXPECT_EQ(DownloadsOutcome::Installed, awaitDownloads(manager));
  EXPECT_FALSE(m_recorder->isGameResNeedUpdate());
  // A second call after the end returns the same result without recording again, which the count
  // of one below confirms.
  EXPECT_EQ(DownloadsOutcome::Installed, awaitDownloads(manager));
  EXPECT_EQ(1, finishes(log.text())) << "recorded once per run";
}

TEST_F(GameResourceStageTest, DownloadsInstallsAndRecordsEveryResource) {
  morvik_test::LogCapture log;
  m_server.serveZip("/res/common.zip", Zip_({{"Media/common/c.txt", "common 21"}}));
  m_server.serveZip("/res/game.zip", Zip_({{"Media/game/g1/a.txt", "game 31"}}));
  m_server.serveZip("/res/map.zip", Zip_({{"map.txt", "map 6"}}));
  // The decoration's zip wraps its content in one top directory. Dropping that level puts
  // "deco_8/Media/deco.txt" at "Media/deco.txt", while "top.txt" has nothing below its first level
  // and is left out.
  m_server.serveZip("/res/deco.zip",
                    Zip_({{"deco_8/", ""}, {"deco_8/Media/deco.txt", "decoration 8"}, {"top.txt", "x"}}));
  // The server matches on the path alone, so the query string does not affect serving. It is there
  // to show what becomes of it in the saved file's name.
  m_server.reply(CHECK_UPDATE, {{200, CheckReply_({Entry_("ENGINE_COMMON_V2", 21, {m_server.url("/res/common.zip")}),
                                                   Entry_("GAME", 31, {m_server.url("/res/game.zip?v=31")})})}});
  mapReply(6, m_server.url("/res/map.zip?sig=1"));
  m_server.reply(DECORATION, {{200, R"({"code":1,"data":{"needUpdate":true,"version":8,"fileCount":2,"fileSize":3,)"
                                    R"("hash":"h","url":")" +
                                        m_server.url("/res/deco.zip") + R"("}})"}});

  GameResourceStage manager(&m_listener, context());
  manager.setDownloadTuning(FAST);
  ASSERT_FALSE(manager.run());
  ASSERT_EQ(DownloadsOutcome::Installed, awaitDownloads(manager)) << log.text();
  EXPECT_EQ(1, finishes(log.text()));
  EXPECT_TRUE(m_listener.errors().empty());

  EXPECT_EQ("common 21", morvik_test::readFile(engineDir() / "Media/common/c.txt"));
  EXPECT_EQ("game 31", morvik_test::readFile(engineDir() / "Media/game/g1/a.txt"));
  EXPECT_EQ("decoration 8", morvik_test::readFile(engineDir() / "Media/deco.txt")) << "first level dropped";
  EXPECT_FALSE(fs::exists(engineDir() / "top.txt"));
  EXPECT_FALSE(fs::exists(engineDir() / "map.txt")) << "the map is never unpacked";
  EXPECT_TRUE(fs::exists(engineDir() / "gameTmp/g1/g1.zip"));
  // The map's version is kept in this file beside its zip and not in game_res_version.json, as the
  // check for GAME_MAP below confirms.
  EXPECT_EQ("6\n", morvik_test::readFile(engineDir() / "gameTmp/g1/version"));
  // The "?" of the url becomes "_", so "game.zip?v=31" is saved as "game.zip_v=31".
  EXPECT_TRUE(fs::exists(m_project.path() / "download/game.zip_v=31")) << "the query string stays in the name";

  const std::string versions = morvik_test::readFile(engineDir() / "game_res_version.json");
  EXPECT_NE(std::string::npos, versions.find("\"ENGINE_COMMON_V2\":\t21"));
  // GAME resources are recorded under the game type, here "g1", and not under their resource type.
  // The tab after the colon belongs to the format in which the document is written.
  EXPECT_NE(std::string::npos, versions.find("\"g1\":\t31"));
  EXPECT_NE(std::string::npos, versions.find("\"DECORATION\":\t8"));
  EXPECT_EQ(std::string::npos, versions.find("GAME_MAP"));
  EXPECT_EQ("31", m_runState.gameVersion());
  EXPECT_FALSE(m_recorder->isGameResNeedUpdate());
  for (int type : m_listener.progressTypes()) EXPECT_EQ(Settings::UPDATE_TYPE_GAME_RES, type);

  for (const GameResInfo& info : manager.gameResInfos()) {
    for (const auto& [url, zip] : info.updates) EXPECT_TRUE(zip.downloaded) << url;
  }
  EXPECT_EQ(std::string::npos, log.text().find(TOKEN));

  // Each unpacked package is recorded under its own name, paths below the
  // installation as they lie on disk.
  const struct {
    const char* name;
    const char* path;
    std::uint64_t version;
  } recorded[] = {
      {"engine2.ENGINE_COMMON_V2", "engine2/Media/common/c.txt", 21},
      {"engine2.GAME.g1", "engine2/Media/game/g1/a.txt", 31},
      {"engine2.DECORATION", "engine2/Media/deco.txt", 8},
  };
  for (const auto& r : recorded) {
    Install::InstallManifest manifest;
    ASSERT_TRUE(Install::readManifest(m_settings.projectDir, r.name, manifest)) << r.name;
    // The decoration's manifest has one file as well: neither the directory entry nor the dropped
    // "top.txt" is recorded.
    ASSERT_EQ(1u, manifest.files.size()) << r.name;
    EXPECT_EQ(r.path, manifest.files[0].path);
    EXPECT_EQ(r.version, manifest.packages[0].version) << r.name;
  }
  // The map is kept as its zip: its manifest records that one file.
  const std::vector<std::string> names = Install::manifestNames(m_settings.projectDir);
  // Three unpacked packages and the map, with nothing else recorded.
  EXPECT_EQ(4u, names.size());
  const std::string mapName = Install::resourceManifestName(true, Settings::RES_TYPE_GAME_MAP, "g1");
  EXPECT_NE(std::find(names.begin(), names.end(), mapName), names.end()) << mapName;
}

TEST_F(GameResourceStageTest, FailedDownloadWaitsForRetryAndResumesWithTheSameZip) {
  morvik_test::LogCapture log;
  m_server.serveZip("/res/a.zip", Zip_({{"Media/a.txt", "a"}}));
  m_server.serveZip("/res/b.zip", Zip_({{"Media/b.txt", "b"}}));
  m_server.reply(CHECK_UPDATE, {{200, CheckReply_({Entry_("ENGINE_COMMON_V2", 21, {m_server.url("/res/a.zip")}),
                                                   Entry_("GAME", 31, {m_server.url("/res/b.zip")})})}});
  GameResourceStage manager(&m_listener, context());
  manager.setDownloadTuning(FAST);
  // Switched on before run(), so that no zip request can succeed before the failure is seen.
  m_server.failZips(true);
  ASSERT_FALSE(manager.run());
  ASSERT_EQ(DownloadsOutcome::Failed, awaitDownloads(manager));
  const auto errors = m_listener.failures(1);
  // Both zips are unavailable, yet there is one report, for the first zip in the list.
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(Settings::UPDATE_TYPE_GAME_RES, errors[0].first);
  EXPECT_EQ("reason=failed to download a.zip", errors[0].second);
  EXPECT_NE(std::string::npos,
            log.text().find("launcher:updateGameRes:GameResUpdateMgr::onFail, failed to download a.zip"));

  // Nothing restarts a failed download but Retry.
  const std::size_t requests = m_server.count("/res/a.zip");
  // About twelve ticks of 20 ms, enough for a download that restarted by itself to show up as
  // another request.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(requests, m_server.count("/res/a.zip"));
  EXPECT_EQ(0, finishes(log.text()));

  // The second Retry finds the first one's download running.
  m_server.failZips(false);
  manager.requestRetry();
  manager.requestRetry();
  EXPECT_EQ(DownloadsOutcome::Installed, awaitDownloads(manager));
  EXPECT_NE(std::string::npos,
            log.text().find("GameResUpdateMgr::restartDownload, m_downloader inited, return directly"));
  EXPECT_EQ(1, finishes(log.text()));
  EXPECT_EQ("a", morvik_test::readFile(engineDir() / "Media/a.txt"));
  EXPECT_EQ("b", morvik_test::readFile(engineDir() / "Media/b.txt"));
  // The successful Retry adds no further report to the one from before.
  EXPECT_EQ(1u, m_listener.errors().size());
}

// A run ended during the downloads (killed, closed) must not let the next run
// start the game early on a mix of old and new files.
TEST_F(GameResourceStageTest, StartedDownloadsKeepTheResourcesPendingUntilAllAreInstalled) {
  m_server.reply(CHECK_UPDATE, {{200, CheckReply_({Entry_("GAME", 31, {m_server.url("/res/g.zip")})})}});
  m_server.failZips(true);
  // Cleared first, so the true expected after run() must have been written by this run.
  m_recorder->setGameResNeedUpdate(false);
  GameResourceStage manager(&m_listener, context());
  manager.setDownloadTuning(FAST);
  ASSERT_FALSE(manager.run());
  EXPECT_TRUE(m_recorder->isGameResNeedUpdate()) << "pending before the first byte arrives";
  ASSERT_EQ(DownloadsOutcome::Failed, awaitDownloads(manager));
  ASSERT_EQ(1u, m_listener.failures(1).size());
  EXPECT_TRUE(m_recorder->isGameResNeedUpdate()) << "still pending after a failed download";
}

TEST_F(GameResourceStageTest, ZipThatCannotBeUnpackedIsDeletedAndReported) {
  morvik_test::LogCapture log;
  // These bytes download completely but are no archive, so the failure comes while unpacking and
  // not while downloading.
  m_server.serveZip("/res/bad.zip", std::string(20000, 'x'));
  m_server.reply(CHECK_UPDATE, {{200, CheckReply_({Entry_("GAME", 31, {m_server.url("/res/bad.zip")})})}});
  GameResourceStage manager(&m_listener, context());
  manager.setDownloadTuning(FAST);
  ASSERT_FALSE(manager.run());
  ASSERT_EQ(DownloadsOutcome::Failed, awaitDownloads(manager));
  const auto errors = m_listener.failures(1);
  ASSERT_EQ(1u, errors.size());
  // The two parts are joined without a separator between them, so dir() has to end in one.
  const std::string saved = m_project.dir() + morvik_test::nativeSeparators("download/bad.zip");
  EXPECT_EQ("reason=afterSavedToStorage " + saved, errors[0].second);
  // With the broken file gone, a later try has to fetch the zip again.
  EXPECT_FALSE(fs::exists(saved));
  EXPECT_NE(std::string::npos, log.text().find("launcher:unzipGameRes:filePath=" + saved + ", destDir="));
  EXPECT_EQ(0, finishes(log.text()));
  EXPECT_NE("31", m_runState.gameVersion()) << "no version recorded for a failed zip";
}

TEST_F(GameResourceStageTest, ServerFileNamesStayInsideTheDownloadDirectory) {
  // A URL ending in "/" names no file.
  m_server.serveZip("/res/dir/", Zip_({{"Media/e.txt", "e"}}));
  m_server.reply(CHECK_UPDATE, {{200, CheckReply_({Entry_("GAME", 31, {m_server.url("/res/dir/")})})}});
  GameResourceStage manager(&m_listener, context());
  manager.setDownloadTuning(FAST);
  ASSERT_FALSE(manager.run());
  EXPECT_EQ(DownloadsOutcome::Installed, awaitDownloads(manager));
  // With no name to take from the url, the stage makes one up instead of using an empty name,
  // which would denote the download directory itself.
  EXPECT_TRUE(fs::exists(m_project.path() / "download/gameres_0.zip"));
  EXPECT_EQ("e", morvik_test::readFile(engineDir() / "Media/e.txt"));
}

TEST_F(GameResourceStageTest, InstalledResourcesGiveTheGameVersionBeforeAnyCheck) {
  // Written before the stage is created. The version 35 comes from this document alone, as the
  // request total of zero at the end shows.
  morvik_test::writeFile(engineDir() / "game_res_version.json", "{\"ENGINE_COMMON_V2\": 20, \"g1\": 35}\n");
  GameResourceStage manager(&m_listener, context());
  EXPECT_FALSE(manager.hasLocalGameRes()) << "new engine without a map";
  EXPECT_EQ("35", m_runState.gameVersion());
  fs::create_directories(engineDir() / "gameTmp/g1");
  // The version file is enough for the map to count as present, and the same manager notices it,
  // so the answer is worked out from the disk at each call.
  morvik_test::writeFile(engineDir() / "gameTmp/g1/version", "3\n");
  EXPECT_TRUE(manager.hasLocalGameRes());
  EXPECT_EQ(0u, m_server.total());
}

TEST_F(GameResourceStageTest, OldEngineKeepsMapZipsInTheDownloadDirectoryAndRecordsEachZip) {
  m_settings.newEngine = false;
  const fs::path clientDir = m_project.path() / "client";
  // The old engine only records into an existing document.
  morvik_test::writeFile(clientDir / "game_res_version.json", "{\"ENGINE_COMMON_V1\": 10}\n");
  m_server.serveZip("/res/p1.zip", Zip_({{"Media/p1.txt", "part 1"}}));
  m_server.serveZip("/res/p2.zip", Zip_({{"Media/p2.txt", "part 2"}}));
  m_server.serveZip("/res/m.zip", Zip_({{"map.txt", "map"}}));
  // One entry with two zips: both must be unpacked, and their shared version is recorded under
  // "g1" because this resource type belongs to the game. The map arrives as an ordinary entry, as
  // the map service is not asked for the old engine.
  m_server.reply(CHECK_UPDATE, {{200, CheckReply_({Entry_("ENGINE_COMMON_V2_MOBILE_EDITOR_GAME", 31,
                                                          {m_server.url("/res/p1.zip"), m_server.url("/res/p2.zip")}),
                                                   Entry_("GAME_MAP", 4, {m_server.url("/res/m.zip")})})}});
  GameResourceStage manager(&m_listener, context());
  manager.setDownloadTuning(FAST);
  ASSERT_FALSE(manager.run());
  ASSERT_EQ(DownloadsOutcome::Installed, awaitDownloads(manager));
  EXPECT_EQ("part 1", morvik_test::readFile(clientDir / "Media/p1.txt"));
  EXPECT_EQ("part 2", morvik_test::readFile(clientDir / "Media/p2.txt"));
  EXPECT_TRUE(fs::exists(m_project.path() / "download/g1.zip")) << "the map zip under the game type's name";
  EXPECT_FALSE(fs::exists(clientDir / "map.txt"));
  EXPECT_FALSE(fs::exists(m_project.path() / "engine2/gameTmp")) << "no map version file on the old engine";
  const std::string versions = morvik_test::readFile(clientDir / "game_res_version.json");
  EXPECT_NE(std::string::npos, versions.find("\"g1\":\t31"));
  EXPECT_EQ(std::string::npos, versions.find("MOBILE_EDITOR"));
  EXPECT_EQ(std::string::npos, versions.find("GAME_MAP"));
  EXPECT_EQ("31", m_runState.gameVersion());
}

// ---- Signed resource packages ----

class SignedGameResourceTest : public GameResourceStageTest {
 protected:
  // The base SetUp runs first, then the empty key ring is replaced by one that knows only the
  // test's key. From then on the packages served here need a valid signature.
  void SetUp() override {
    GameResourceStageTest::SetUp();
    m_trustedKeys = Trust::KeyRing({Trust::publicKeyLine(m_key.publicKey)});
  }
  // Serves the package at path with its signature for the version.
  void publish(const std::string& path, const std::string& bytes, int version) {
    // For "/res/r.zip" this is "r.zip". The signed text then reads "file=r.zip version=20", which
    // ties the signature to one name and one version as well as to the bytes.
    const std::string name = path.substr(path.rfind('/') + 1);
    m_server.serveZip(path, bytes);
    // The signature is served at the package's path with ".minisig" added, which is where the
    // stage asks for it.
    m_server.serveZip(path + ".minisig",
                      morvik_test::signatureOf(m_key, bytes, "file=" + name + " version=" + std::to_string(version)));
  }

  const Trust::KeyPair m_key = *Trust::generateKeyPair();
};

// A resource signed for the version the web API announced still may not be
// older than the one installed: an old check-update reply replayed with its
// old, validly signed package is a rollback.
TEST_F(SignedGameResourceTest, ResourcesBelowTheirInstalledVersionsAreRefused) {
  struct Case {
    const char* name;
    const char* type;
    int version;  // announced and signed
    bool installs;
  };
  // Refusal needs a strictly lower version: 20 against 21, 30 against 31 and 4 against 5 are
  // refused, while 22 against 21 and 31 against 31 install. Reinstalling the same version has to
  // stay possible.
  const Case cases[] = {
      {"engine resources, one below", "ENGINE_COMMON_V2", 20, false},
      {"the game's resources, recorded under the game type", "GAME", 30, false},
      {"the game's resources of the mobile-editor kind", "ENGINE_COMMON_V2_MOBILE_EDITOR_GAME", 30, false},
      {"a type the server sends, recorded under its name", "EXTRA", 4, false},
      {"engine resources, newer", "ENGINE_COMMON_V2", 22, true},
      {"the game's resources again at the installed version", "GAME", 31, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    morvik_test::LogCapture log;
    const std::string installedVersions = R"({"ENGINE_COMMON_V2": 21, "g1": 31, "EXTRA": 5})";
    // Rewritten for each row, because a row that installs changes the document.
    morvik_test::writeFile(engineDir() / "game_res_version.json", installedVersions + "\n");
    const std::string bytes = Zip_({{"Media/r.txt", "resource " + std::to_string(row.version)}});
    publish("/res/r.zip", bytes, row.version);
    m_server.reply(CHECK_UPDATE, {{200, CheckReply_({Entry_(row.type, row.version, {m_server.url("/res/r.zip")})})}});
    // A listener of its own lets each row expect exactly one failure.
    FakeListener listener;
    GameResourceStage manager(&listener, context());
    manager.setDownloadTuning(FAST);
    ASSERT_FALSE(manager.run());
    ASSERT_EQ(row.installs ? DownloadsOutcome::Installed : DownloadsOutcome::Failed, awaitDownloads(manager));
    EXPECT_EQ(row.installs, fs::exists(engineDir() / "Media/r.txt"));
    if (!row.installs) {
      EXPECT_EQ(1u, listener.failures(1).size());
      EXPECT_NE(std::string::npos, log.text().find("launcher:signatureRefused:file=r.zip, key=" +
                                                   Trust::keyIdText(m_key.publicKey.id) + ", reason=signed version " +
                                                   std::to_string(row.version) + " is older than the installed"));
      EXPECT_EQ(installedVersions + "\n", morvik_test::readFile(engineDir() / "game_res_version.json"))
          << "nothing recorded";
    }
    // Removed so that a file installed by this row cannot satisfy or spoil the next row's check
    // for it.
    fs::remove_all(engineDir() / "Media");
  }
}

// A resource whose bytes the signatures do not vouch for is fetched again
// from the next mirror, when its URL lies under the CDN.
TEST_F(SignedGameResourceTest, RefusedResourceIsFetchedFromTheNextMirror) {
  morvik_test::LogCapture log;
  // The part of the url after the CDN's prefix is kept, so "/cdn/res/c.zip" is looked for at
  // "/mirror/res/c.zip".
  m_settings.cdnHost = m_server.url("/cdn/");
  m_settings.cdnMirrors = {m_server.url("/mirror/")};
  const std::string bytes = Zip_({{"Media/common/c.txt", "common 22"}});
  std::string changed = bytes;
  // Flips a single bit and keeps the length, so the download itself succeeds and the damage shows
  // only in the signature check.
  changed[changed.size() / 2] ^= 0x20;
  publish("/cdn/res/c.zip", bytes, 22);
  // Replaces only the package. The signature published just before still belongs to the unchanged
  // bytes, so the two no longer match.
  m_server.serveZip("/cdn/res/c.zip", changed);
  publish("/mirror/res/c.zip", bytes, 22);
  m_server.reply(CHECK_UPDATE,
                 {{200, CheckReply_({Entry_("ENGINE_COMMON_V2", 22, {m_server.url("/cdn/res/c.zip")})})}});
  GameResourceStage manager(&m_listener, context());
  manager.setDownloadTuning(FAST);
  ASSERT_FALSE(manager.run());
  ASSERT_EQ(DownloadsOutcome::Installed, awaitDownloads(manager)) << log.text();
  EXPECT_EQ("common 22", morvik_test::readFile(engineDir() / "Media/common/c.txt"));
  EXPECT_TRUE(m_listener.errors().empty());
  // At least one request, since a segmented download may send more than one for a single file.
  EXPECT_LE(1u, m_server.count("/mirror/res/c.zip"));
  EXPECT_NE(std::string::npos, log.text().find("reason=signature does not match the file"));
  EXPECT_NE(std::string::npos,
            log.text().find("package refused, fetching it again from " + m_server.url("/mirror/res/c.zip")));
}

// The next zip downloads while one is installed. Whatever fails beside it,
// every zip ends either installed and recorded or as before, installations
// keep the list's order, and Retry goes on with the zip that failed.
TEST_F(SignedGameResourceTest, FailureBesideAnInstallationLeavesEachZipWholeOrAsBefore) {
  struct Case {
    const char* name;
    bool firstBroken;       // the first zip cannot be unpacked (else: the second cannot be downloaded)
    bool holdUntilFailure;  // the first zip's installation waits until the second download has failed
  };
  // The download failure has to come first. The server keeps "b.zip" once a row has published it
  // for Retry, so in a later row the second download would succeed.
  const Case cases[] = {
      {"the second download fails while the first is installed", false, true},
      {"the first cannot be unpacked while the second downloads", true, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    morvik_test::LogCapture log;
    fs::remove_all(engineDir());
    fs::create_directories(engineDir());
    const std::string a = Zip_({{"Media/a.txt", "a"}});
    const std::string b = Zip_({{"Media/b.txt", "b"}});
    // The unusable bytes are signed as well, so they pass the signature check and fail only when
    // unpacked.
    publish("/res/a.zip", row.firstBroken ? std::string(20000, 'x') : a, 21);
    if (row.firstBroken) publish("/res/b.zip", b, 31);
    m_server.reply(CHECK_UPDATE, {{200, CheckReply_({Entry_("ENGINE_COMMON_V2", 21, {m_server.url("/res/a.zip")}),
                                                     Entry_("GAME", 31, {m_server.url("/res/b.zip")})})}});
    // Holding the signature keeps the first zip downloaded but not yet installed until the second
    // has failed.
    if (row.holdUntilFailure) m_server.hold("/res/a.zip.minisig");
    FakeListener listener;
    GameResourceStage manager(&listener, context());
    manager.setDownloadTuning(FAST);
    ASSERT_FALSE(manager.run());
    // Started on its own thread because the test has to open the held signature while the stage is
    // being served. The fixture's helper would block here until its limit.
    auto outcome = std::async(std::launch::async, [&manager] { return manager.awaitDownloads(); });
    const auto errors = listener.failures(1);
    // Has no effect in the row that holds nothing.
    m_server.open("/res/a.zip.minisig");
    ASSERT_EQ(std::future_status::ready, outcome.wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(DownloadsOutcome::Failed, outcome.get());
    ASSERT_EQ(1u, errors.size()) << log.text();
    if (!row.firstBroken) {
      // The failure is reported at once; the installation beside it goes on
      // to its end (bounded wait).
      const std::string installed = "writeLocalGameResVersion end, resType=ENGINE_COMMON_V2, version=21";
      // 6000 rounds of 10 ms make a limit of about a minute. The log is polled because
      // awaitDownloads() may return before the installation beside the failure has ended.
      for (int i = 0; i < 6000 && log.text().find(installed) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_NE(std::string::npos, log.text().find(installed));
    }
    const std::string versions = morvik_test::readFile(engineDir() / "game_res_version.json");
    if (row.firstBroken) {
      EXPECT_EQ("reason=afterSavedToStorage " + m_project.dir() + morvik_test::nativeSeparators("download/a.zip"),
                errors[0].second);
      // The second zip may be fully downloaded by now, but installing it out of order could leave
      // newer files on top of a package that is not there.
      EXPECT_FALSE(fs::exists(engineDir() / "Media/b.txt")) << "never before the zip ahead of it";
      EXPECT_EQ(std::string::npos, versions.find("g1"));
    } else {
      EXPECT_EQ("reason=failed to download b.zip", errors[0].second);
      EXPECT_EQ("a", morvik_test::readFile(engineDir() / "Media/a.txt")) << "installed beside the failure";
      EXPECT_NE(std::string::npos, versions.find("\"ENGINE_COMMON_V2\":\t21"));
      EXPECT_EQ(std::string::npos, versions.find("g1"));
    }
    EXPECT_TRUE(m_recorder->isGameResNeedUpdate());
    EXPECT_EQ(0, finishes(log.text()));

    // Healed, Retry goes on where the chain stopped, in the list's order.
    publish("/res/a.zip", a, 21);
    publish("/res/b.zip", b, 31);
    manager.requestRetry();
    ASSERT_EQ(DownloadsOutcome::Installed, awaitDownloads(manager)) << log.text();
    EXPECT_EQ("a", morvik_test::readFile(engineDir() / "Media/a.txt"));
    EXPECT_EQ("b", morvik_test::readFile(engineDir() / "Media/b.txt"));
    const std::string text = log.text();
    const auto first = text.find("download gameRes[0] " + m_server.url("/res/a.zip") + " succ");
    const auto second = text.find("download gameRes[1] " + m_server.url("/res/b.zip") + " succ");
    ASSERT_NE(std::string::npos, first);
    ASSERT_NE(std::string::npos, second);
    // The indexes are positions in the stage's list, so comparing where the two lines stand in the
    // log shows the order of installation across the failure and the Retry.
    EXPECT_LT(first, second);
    EXPECT_EQ(std::string::npos, text.find("download gameRes[0]", first + 1)) << "installed once";
    EXPECT_EQ(1, finishes(text));
    EXPECT_FALSE(m_recorder->isGameResNeedUpdate());
    EXPECT_EQ(1u, listener.errors().size());
  }
}

}  // namespace
