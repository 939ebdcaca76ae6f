// The reply parsers of the game resource services, driven by tables of
// replies, and the helpers around them (secret masking, retries).

#include "update/gameresapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "support/httpserver.h"
#include "support/testsupport.h"

namespace {

using GameResApi::parseJson;

// The number of entries is checked after failures too, because a refused reply can leave an entry
// behind. The pointers are borrowed, so text built at run time has to outlive the row.
struct ReplyRow {
  const char* name;
  const char* body;
  bool ok;
  const char* logLine;  // must appear in the log ("" for none to check)
  std::size_t entries;  // entries in the list afterwards
};

// A package item with its four fields present, so a reply built around it can fail only through
// the part that a test varies.
const char* const ZIP = R"({"fileCount":3,"fileSize":100,"hash":"h","url":"http://cdn/a.zip"})";

// The entries are pasted in as raw JSON, so one string may hold several entries separated by
// commas.
std::string CheckUpdate_(const std::string& entries) {
  return R"({"code":1,"data":[)" + entries + "]}";
}

// The version is spliced in without quotes and so arrives as a JSON number. Taking it as text lets
// a test send values that no int could carry, such as 1e300.
std::string CheckVersion_(const std::string& version) {
  return CheckUpdate_(R"({"needUpdate":true,"resVersion":)" + version + R"(,"resourceType":"GAME","updates":[)" +
                      std::string(ZIP) + "]}");
}

TEST(GameResApiTest, CheckUpdateReplies) {
  // These strings own the text that the rows below point into through c_str(). They have to live
  // until the loop is done; a temporary in a row would leave a dangling pointer.
  const std::string full = CheckUpdate_(
      R"({"needUpdate":true,"resVersion":21,"resourceType":"ENGINE_COMMON_V2","updates":[)" + std::string(ZIP) + "]}");
  const std::string noUpdates = CheckUpdate_(R"({"needUpdate":true,"resVersion":21,"resourceType":"GAME"})");
  const std::string upperCase =
      R"({"CODE":1,"Data":[{"NeedUpdate":1,"RESVERSION":5,"resourcetype":"GAME","Updates":[{"FileCount":1,"FILESIZE":2,"Hash":"x","URL":"u"}]}]})";
  const std::string negative = CheckVersion_("-5");
  // One more than the largest 32-bit int. Together with largestInt it pins the upper bound from
  // both sides: 2147483647 is accepted and 2147483648 refused.
  const std::string beyondInt = CheckVersion_("2147483648");
  const std::string absurd = CheckVersion_("1e300");
  const std::string largestInt = CheckVersion_("2147483647");
  const std::string versionZero = CheckVersion_("0");
  // The expected entry counts show the order of the parser's steps. The version's range and the
  // resource type are checked before an entry is appended, so those failures leave 0 entries; the
  // package list is read afterwards, so a fault there returns false with 1 entry in place. A
  // caller therefore has to go by the result, not by whether the list is empty. A code sent as
  // text counts as 0 and is refused like any code other than 1.
  const std::vector<ReplyRow> rows = {
      {"success", full.c_str(), true, "m_gameResInfoVector[0].updates[0], url=http://cdn/a.zip", 1},
      {"names in any letter case", upperCase.c_str(), true,
       "m_gameResInfoVector[0], needUpdate=true, resVersion=5, resType=GAME", 1},
      {"not JSON", "<html>bad gateway</html>", false, "checkGameResVersion fail, codeJson null", 0},
      {"empty body", "", false, "checkGameResVersion fail, codeJson null", 0},
      {"no code", R"({"data":[]})", false, "checkGameResVersion fail, codeJson null", 0},
      {"code 0", R"({"code":0,"data":[]})", false, "checkGameResVersion fail, body response code[0]", 0},
      {"code as text", R"({"code":"1","data":[]})", false, "checkGameResVersion fail, body response code[0]", 0},
      {"no data", R"({"code":1})", false, "checkGameResVersion fail, dataJson null", 0},
      {"entry without needUpdate", R"({"code":1,"data":[{"resVersion":3}]})", false,
       "checkGameResVersion fail, needUpdateJson null", 0},
      {"needUpdate false alone", R"({"code":1,"data":[{"needUpdate":false},{"needUpdate":0}]})", true, "", 2},
      {"no resVersion", R"({"code":1,"data":[{"needUpdate":true,"resourceType":"GAME","updates":[]}]})", false,
       "checkGameResVersion fail, resVersionJson null", 0},
      {"resourceType not a string", R"({"code":1,"data":[{"needUpdate":true,"resVersion":3,"resourceType":7}]})", false,
       "checkGameResVersion fail, resourceType null", 0},
      {"no updates (entry stays)", noUpdates.c_str(), false, "checkGameResVersion fail, updatesArrayJson null", 1},
      {"zip without fileCount",
       R"({"code":1,"data":[{"needUpdate":true,"resVersion":3,"resourceType":"GAME","updates":[{"fileSize":1,"hash":"h","url":"u"}]}]})",
       false, "checkGameResVersion fail, updatesArrayJson[0].fileCountJson null", 1},
      {"zip without fileSize",
       R"({"code":1,"data":[{"needUpdate":true,"resVersion":3,"resourceType":"GAME","updates":[{"fileCount":1,"hash":"h","url":"u"}]}]})",
       false, "checkGameResVersion fail, updatesArrayJson[0].fileSizeJson null", 1},
      {"zip without hash",
       R"({"code":1,"data":[{"needUpdate":true,"resVersion":3,"resourceType":"GAME","updates":[{"fileCount":1,"fileSize":1,"url":"u"}]}]})",
       false, "checkGameResVersion fail, updatesArrayJson[0].hashJson null", 1},
      {"second zip without url",
       R"({"code":1,"data":[{"needUpdate":true,"resVersion":3,"resourceType":"GAME","updates":[{"fileCount":1,"fileSize":1,"hash":"h","url":"u"},{"fileCount":1,"fileSize":1,"hash":"h","url":5}]}]})",
       false, "checkGameResVersion fail, updatesArrayJson[1].urlJson null", 1},
      {"negative version", negative.c_str(), false, "checkGameResVersion fail, resVersion out of range: -5", 0},
      {"version beyond an int", beyondInt.c_str(), false,
       "checkGameResVersion fail, resVersion out of range: 2147483648", 0},
      {"absurd version", absurd.c_str(), false, "checkGameResVersion fail, resVersion out of range", 0},
      {"largest int", largestInt.c_str(), true, "m_gameResInfoVector[0], needUpdate=true, resVersion=2147483647", 1},
      {"version 0", versionZero.c_str(), true, "m_gameResInfoVector[0], needUpdate=true, resVersion=0", 1},
  };
  for (const ReplyRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Capture and list are new for each row, so neither a log line nor an entry from an earlier
    // reply can satisfy a later check. The capture has to exist before the parser runs.
    morvik_test::LogCapture log;
    GameResInfoVector infos;
    auto root = parseJson(row.body);
    EXPECT_EQ(row.ok, GameResApi::parseCheckGameResReturn(root.get(), infos));
    EXPECT_EQ(row.entries, infos.size());
    if (*row.logLine) {
      EXPECT_NE(std::string::npos, log.text().find(row.logLine)) << log.text();
    }
  }
}

TEST(GameResApiTest, CheckUpdateEntriesKeepTheirFields) {
  GameResInfoVector infos;
  // Two entries, the second with three packages of which the first and third share a URL. The
  // packages are keyed by URL, so three items leave two, and the values 3, 30 and "c" of the third
  // replace 1, 10 and "a" of the first.
  const std::string body =
      CheckUpdate_(R"({"needUpdate":false},{"needUpdate":true,"resVersion":2,"resourceType":"GAME","updates":[)"
                   R"({"fileCount":1,"fileSize":10,"hash":"a","url":"http://x/1.zip"},)"
                   R"({"fileCount":2,"fileSize":20,"hash":"b","url":"http://x/2.zip"},)"
                   R"({"fileCount":3,"fileSize":30,"hash":"c","url":"http://x/1.zip"}]})");
  auto root = parseJson(body);
  ASSERT_TRUE(GameResApi::parseCheckGameResReturn(root.get(), infos));
  // An assertion that ends the test, because the lines below index into the list.
  ASSERT_EQ(2u, infos.size());
  // An entry that needs no update is still appended, so positions in the list match those in the
  // reply. Its other fields keep their defaults: version 0, no type and no packages.
  EXPECT_FALSE(infos[0].needUpdate);
  EXPECT_EQ(0, infos[0].resVersion);
  EXPECT_TRUE(infos[0].resourceType.empty());
  EXPECT_TRUE(infos[0].updates.empty());
  EXPECT_TRUE(infos[1].needUpdate);
  EXPECT_EQ(2, infos[1].resVersion);
  ASSERT_EQ(2u, infos[1].updates.size()) << "one package per URL";
  const ZipFileInfo& later = infos[1].updates.at("http://x/1.zip");
  EXPECT_EQ(3, later.fileCount) << "the later item with the same URL wins";
  EXPECT_EQ(30, later.fileSize);
  EXPECT_EQ("c", later.hash);
  EXPECT_FALSE(later.downloaded);
}

TEST(GameResApiTest, ZipsGoToTheEntryJustAppendedWhenTheListIsNotEmpty) {
  // Two entries are there before the parser runs, so the one from the reply gets index 2. Using
  // the position within the reply, which is 0, would put the package into infos[0].
  GameResInfoVector infos(2);
  auto root = parseJson(
      CheckUpdate_(R"({"needUpdate":true,"resVersion":4,"resourceType":"GAME","updates":[)" + std::string(ZIP) + "]}"));
  ASSERT_TRUE(GameResApi::parseCheckGameResReturn(root.get(), infos));
  ASSERT_EQ(3u, infos.size());
  EXPECT_TRUE(infos[0].updates.empty());
  EXPECT_EQ(1u, infos[2].updates.size());
}

TEST(GameResApiTest, DecorationReplies) {
  // Here needUpdate is the value expected in the output argument after the call, on failure as
  // well as on success.
  struct Row {
    const char* name;
    const char* body;
    bool ok;
    bool needUpdate;
    const char* logLine;
    std::size_t entries;
  };
  // Unlike the game resource reply, data is a single object with the package fields beside
  // needUpdate. The package part reports its faults under the checkGameResVersion prefix with
  // index 0, as the row without a url shows. The order of steps is the same as there: a bad
  // version leaves no entry, a bad package leaves one.
  const std::vector<Row> rows = {
      {"update",
       R"({"code":1,"data":{"needUpdate":true,"version":8,"fileCount":2,"fileSize":9,"hash":"h","url":"http://r/d.zip"}})",
       true, true, "m_gameResInfoVector[0], needUpdate=true, resVersion=8, resType=DECORATION", 1},
      {"no update", R"({"code":1,"data":{"needUpdate":false}})", true, false, "", 1},
      {"not JSON", "not json", false, false, "checkDecorationResVersion fail, codeJson null", 0},
      {"code 2", R"({"code":2})", false, false, "checkDecorationResVersion fail, body response code[2]", 0},
      {"no data", R"({"code":1})", false, false, "checkDecorationResVersion fail, dataJson null", 0},
      {"no needUpdate", R"({"code":1,"data":{}})", false, false, "checkDecorationResVersion fail, needUpdateJson null",
       0},
      {"no version", R"({"code":1,"data":{"needUpdate":true}})", false, false,
       "checkDecorationResVersion fail, resVersionJson null", 0},
      {"no url (entry stays)",
       R"({"code":1,"data":{"needUpdate":true,"version":8,"fileCount":2,"fileSize":9,"hash":"h"}})", false, false,
       "checkGameResVersion fail, updatesArrayJson[0].urlJson null", 1},
      {"negative version",
       R"({"code":1,"data":{"needUpdate":true,"version":-1,"fileCount":2,"fileSize":9,"hash":"h","url":"http://r/d.zip"}})",
       false, false, "checkDecorationResVersion fail, version out of range: -1", 0},
      {"version beyond an int",
       R"({"code":1,"data":{"needUpdate":true,"version":4294967295,"fileCount":2,"fileSize":9,"hash":"h","url":"u"}})",
       false, false, "checkDecorationResVersion fail, version out of range: 4294967295", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    morvik_test::LogCapture log;
    GameResInfoVector infos;
    // Starts as the opposite of what is expected, so the check below passes only if the parser
    // writes the argument itself. For the failing rows it starts true and has to come back false.
    bool needUpdate = !row.needUpdate;
    auto root = parseJson(row.body);
    EXPECT_EQ(row.ok, GameResApi::parseDecorationReturn(root.get(), infos, needUpdate));
    EXPECT_EQ(row.needUpdate, needUpdate);
    // Ends the test on a mismatch, since infos[0] is read next.
    ASSERT_EQ(row.entries, infos.size());
    if (row.entries) {
      // The reply carries no resource type; the parser fills in this one, even for an entry that
      // needs no update.
      EXPECT_EQ("DECORATION", infos[0].resourceType);
    }
    if (*row.logLine) {
      EXPECT_NE(std::string::npos, log.text().find(row.logLine)) << log.text();
    }
  }
}

TEST(GameResApiTest, GameAuthReplies) {
  // The inside of a complete data object, without its braces, shared by the row that succeeds and
  // the one that lacks only the code.
  const std::string data = R"("token":"T","dispUrl":"http://disp","region":3,"timestamp":1700000000,"signature":"S")";
  struct Row {
    const char* name;
    // Owns its text, because some bodies are joined at run time and would not outlive the
    // initializer as plain pointers.
    std::string body;
    bool ok;
    const char* logLine;
  };
  // The last five rows each leave out one required field and expect the message naming it, so a
  // field that became optional would show up here.
  const std::vector<Row> rows = {
      {"complete", R"({"code":1,"data":{)" + data + "}}", true, ""},
      {"not JSON", "{", false, ""},
      {"no code", R"({"data":{)" + data + "}}", false, "requestGameAuth: codeJson null"},
      {"code 0", R"({"code":0})", false, "requestGameAuth: body response code 0"},
      {"no data", R"({"code":1})", false, "requestGameAuth response: data is null"},
      {"no token", R"({"code":1,"data":{"dispUrl":"d","region":1,"timestamp":1,"signature":"s"}})", false,
       "requestGameAuth response: token is null"},
      {"no dispUrl", R"({"code":1,"data":{"token":"t","region":1,"timestamp":1,"signature":"s"}})", false,
       "requestGameAuth response: dispUrl is null"},
      {"no region", R"({"code":1,"data":{"token":"t","dispUrl":"d","timestamp":1,"signature":"s"}})", false,
       "requestGameAuth response: region is null"},
      {"no timestamp", R"({"code":1,"data":{"token":"t","dispUrl":"d","region":1,"signature":"s"}})", false,
       "requestGameAuth response: timestamp is null"},
      {"no signature", R"({"code":1,"data":{"token":"t","dispUrl":"d","region":1,"timestamp":1}})", false,
       "requestGameAuth response: signature is null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    morvik_test::LogCapture log;
    GameResApi::GameAuth auth;
    auto root = parseJson(row.body);
    // The test on root comes first, so a body that cannot be parsed never reaches the reply
    // parser. That is why the "not JSON" row has no log line to look for.
    EXPECT_EQ(row.ok, root && GameResApi::parseGameAuthReturn(root.get(), auth));
    if (row.ok) {
      EXPECT_EQ("http://disp", auth.dispUrl);
      EXPECT_EQ(3, auth.region);
    }
    if (*row.logLine) {
      EXPECT_NE(std::string::npos, log.text().find(row.logLine)) << log.text();
    }
  }
}

TEST(GameResApiTest, GameMapReplies) {
  struct Row {
    const char* name;
    const char* body;
    bool ok;
    const char* logLine;
  };
  // The accepted range ends at the largest int, although the output argument is wider.
  // 9007199254740993 would fit into 64 bits and is still refused. It is 2^53 + 1, which a double
  // cannot hold exactly, and its row looks for the message without the number.
  const std::vector<Row> rows = {
      {"complete", R"({"code":1,"data":{"resVersion":5,"durl":"http://r/map.zip"}})", true, ""},
      {"no code", R"({"data":{}})", false, "requestRemoteGameMapVersion: codeJson null"},
      {"code 3", R"({"code":3})", false, "requestRemoteGameMapVersion: body response code[3]"},
      {"no data", R"({"code":1})", false, "requestRemoteGameMapVersion response: data is null"},
      {"no resVersion", R"({"code":1,"data":{"durl":"x"}})", false,
       "requestRemoteGameMapVersion response: resVersion is null"},
      {"durl not a string", R"({"code":1,"data":{"resVersion":5,"durl":1}})", false,
       "requestRemoteGameMapVersion response: durl is null"},
      {"negative version", R"({"code":1,"data":{"resVersion":-1,"durl":"http://r/map.zip"}})", false,
       "requestRemoteGameMapVersion response: resVersion out of range: -1"},
      {"version beyond an int", R"({"code":1,"data":{"resVersion":9007199254740993,"durl":"http://r/map.zip"}})", false,
       "requestRemoteGameMapVersion response: resVersion out of range"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    morvik_test::LogCapture log;
    std::int64_t version = 0;
    std::string url;
    auto root = parseJson(row.body);
    EXPECT_EQ(row.ok, GameResApi::parseGameMapReturn(root.get(), version, url));
    if (row.ok) {
      EXPECT_EQ(5, version);
      EXPECT_EQ("http://r/map.zip", url);
    }
    if (*row.logLine) {
      EXPECT_NE(std::string::npos, log.text().find(row.logLine)) << log.text();
    }
  }
}

TEST(GameResApiTest, MaskSecretsHidesTokenSignatureAndTheAccessToken) {
  struct Row {
    std::string text;
    std::string expected;
  };
  // Masking works on the text rather than on parsed JSON, so replies that are cut off or are not
  // JSON are covered too. An escaped quote does not end a value: s\"ig is replaced whole. Keys
  // match in any letter case but only in full, so tokenType keeps its value. Blanks around the
  // colon stay, a bare 42 becomes a quoted mask, and a key with nothing after it gets a mask as
  // well. The access token is replaced wherever it stands, without needing a key.
  const std::vector<Row> rows = {
      {R"({"code":1,"data":{"token":"abc","dispUrl":"http://d","signature":"s\"ig"}})",
       R"({"code":1,"data":{"token":"***","dispUrl":"http://d","signature":"***"}})"},
      {R"({"Token" : "abc", "SIGNATURE":42})", R"({"Token" : "***", "SIGNATURE":"***"})"},
      {R"({"tokenType":"x","token":)", R"({"tokenType":"x","token":"***")"},
      {R"(not json "token":"abc" and ACCESS-1)", R"(not json "token":"***" and ***)"},
      // Control characters count as blanks, as they do for the JSON reader.
      {"{\"signature\"\x18:\x01\"sig\"}", "{\"signature\"\x18:\x01\"***\"}"},
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(row.expected, GameResApi::maskSecrets(row.text, "ACCESS-1")) << row.text;
}

// Back-off of at most 2 ms keeps the tests fast and cannot be mistaken for the one-second wait
// asked for by Retry-After.
Net::RetryPolicy QuickRetry_() {
  Net::RetryPolicy policy;
  policy.base = std::chrono::milliseconds(1);
  policy.cap = std::chrono::milliseconds(2);
  // Lies between the two waits used below: 1 s is honoured, while 120 s is over the limit and ends
  // the tries.
  policy.retryAfterCap = std::chrono::milliseconds(3000);
  return policy;
}

TEST(GameResApiTest, RetryUntilSuccessStopsAtTheFirstSuccess) {
  struct Row {
    int attempts;
    int succeedOnCall;  // 0: never
    bool result;
    int calls;
  };
  // One object serves all the rows, so each call of retryUntilSuccess has to count its attempts
  // from the start.
  GameResApi::RetryPacing pacing(QuickRetry_());
  // In {3, 4, false, 3} success would come on the fourth call, but only three are allowed. With 0
  // attempts the callback is not called at all and the result is false.
  for (const Row& row :
       std::vector<Row>{{6, 1, true, 1}, {6, 4, true, 4}, {6, 0, false, 6}, {3, 4, false, 3}, {0, 1, false, 0}}) {
    int calls = 0;
    // The counter is already 1 at the first comparison, so a succeedOnCall of 0 never matches.
    const bool result = pacing.retryUntilSuccess(row.attempts, [&] { return ++calls == row.succeedOnCall; });
    EXPECT_EQ(row.result, result);
    EXPECT_EQ(row.calls, calls);
  }
}

// Tries of a failing service are spread out, and what a busy server asks for
// in Retry-After is honoured, or ends the tries when it is too long to wait.
TEST(GameResApiTest, RetryPacingWaitsBetweenTriesAndHonoursRetryAfter) {
  morvik_test::HttpTestServer server;
  // Guards retryAfter and seen: the handler uses them on a server thread, while the test sets and
  // reads them on its own.
  std::mutex mutex;
  std::string retryAfter;
  // Arrival time of each request, so its size is the number of tries. The steady clock does not
  // jump when the system time is set, which keeps the measured gap true.
  std::vector<std::chrono::steady_clock::time_point> seen;
  server.server().Get("/busy", [&](const httplib::Request&, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(std::chrono::steady_clock::now());
    // Each request fails with 503, so the number of tries depends only on the pacing and on the
    // header.
    response.status = 503;
    if (!retryAfter.empty()) response.set_header("Retry-After", retryAfter);
    response.set_content("{}", "application/json");
  });
  struct Row {
    const char* name;
    const char* retryAfter;
    // The requests the server must see, which may be fewer than the attempts allowed.
    int tries;
    std::int64_t minGapMs;  // at least this between the first two tries
    const char* logLine;
  };
  // A header that is unreadable, negative or in the past is logged and otherwise ignored, so those
  // rows use up their three attempts. Only the first row has a minimum gap: "1" means one second,
  // hence 1000 ms.
  const std::vector<Row> rows = {
      {"honoured", "1", 2, 1000, "web API: try 1 of 2 failed, next in"},
      {"longer than allowed: no second try", "120", 1, 0, "longer than 3 s; no further try"},
      {"junk: the usual back-off", "soon", 3, 0, "unreadable Retry-After \"soon\""},
      {"negative: the usual back-off", "-1", 3, 0, "negative Retry-After \"-1\""},
      {"date in the past: the usual back-off", "Thu, 01 Jan 1970 00:00:00 GMT", 3, 0, "is in the past"},
  };
  for (const Row& row : rows) {
    morvik_test::LogCapture log;
    {
      // The lock is released before the first request. The handler takes the same mutex, so
      // holding it during get() would block the reply that the test is waiting for.
      std::lock_guard<std::mutex> lock(mutex);
      retryAfter = row.retryAfter;
      seen.clear();
    }
    // A new object for each row, so a wait requested in one row cannot affect the next.
    GameResApi::RetryPacing pacing(QuickRetry_());
    // The callback returns only a bool; passing the pacing object to get() is what lets the
    // Retry-After of a reply reach the retry loop. The row with 120 seconds is allowed three
    // attempts, so its single request proves that the loop gave up early.
    const bool ok = pacing.retryUntilSuccess(
        row.tries == 2 ? 2 : 3, [&] { return GameResApi::get(server.url("/busy"), {}, {}, &pacing).ok(); });
    EXPECT_FALSE(ok) << row.name;
    std::lock_guard<std::mutex> lock(mutex);
    // Has to end the test on a mismatch, because seen[1] below exists only after a second try.
    ASSERT_EQ(static_cast<int>(seen.size()), row.tries) << row.name;
    if (row.minGapMs > 0) {
      EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(seen[1] - seen[0]).count(), row.minGapMs)
          << row.name;
    }
    EXPECT_NE(std::string::npos, log.text().find(row.logLine)) << row.name << "\n" << log.text();
  }
}

// The access token never travels unencrypted to an address a reply named when
// the API host itself is reached encrypted; letter case does not matter in a
// scheme.
TEST(GameResApiTest, DispUrlSchemes) {
  struct Row {
    const char* webHost;
    const char* dispUrl;
    bool allowed;
  };
  const Row rows[] = {
      {"https://api", "https://disp", true}, {"https://api", "HTTPS://disp", true},
      {"https://api", "hTTpS://disp", true}, {"https://api", "http://disp", false},
      {"HTTPS://api", "http://disp", false}, {"Https://api", "HTTP://disp", false},
      {"http://api", "http://disp", true},   {"http://api", "HTTP://disp", true},
      {"http://api", "https://disp", true},  {"http://api", "file:///etc", false},
      {"http://api", "ftp://disp", false},   {"http://api", "", false},
      {"http://api", "httpx://disp", false}, {"http://api", "//disp", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.allowed, GameResApi::isDispUrlAllowed(row.webHost, row.dispUrl)) << row.webHost << " " << row.dispUrl;
  }
}

}  // namespace
