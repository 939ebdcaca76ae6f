// Starts the real morvik-sandbox and checks what it serves: the version
// documents and packages (contents, checksum lists, executable bits, ranges),
// the header checks of the web APIs, the switchable faults and outages, the
// counting of requests and bytes, the mirror and the path checks on outside
// input.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <minizip/unzip.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "packagewriter.h"
#include "sandboxprocess.h"
#include "support/testsupport.h"
#include "traffic.h"

namespace {

using morvik_test::Sandbox;

using morvik_test::TempDir;

// The tests run the sandbox as a separate process and compare its HTTP replies, log and exit
// status with what its options call for. Downloaded packages are read back through minizip into
// these records, which keep the two raw header fields needed to check Unix permissions. Scenario,
// outages and counters live in the process, so requests within a test affect one another while
// separate processes do not. Tests with many cases keep them in a table of rows, which one loop
// sends in order to the same process, so a row must leave no fault switched on for the next.
struct ZipFile {
  std::string content;
  unsigned long madeBy = 0;
  unsigned long externalAttributes = 0;
};

// An archive that does not open gives an empty map, and an error inside it ends the reading with
// the entries found so far. Callers therefore check the size or the names they need.
std::map<std::string, ZipFile> ReadZip_(const std::filesystem::path& path) {
  std::map<std::string, ZipFile> files;
  // unzFile is a void pointer, so a unique_ptr to void can own it and close the archive on every
  // way out.
  std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen64(path.c_str()), &unzClose);
  if (!zip) return files;
  for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
    unz_file_info64 info{};
    // Names have to stay under 512 bytes, because minizip adds the terminating zero only when the
    // name is shorter than the buffer.
    char name[512] = {};
    if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) break;
    // A name that occurs twice shares one record: the later content is appended and the later
    // attributes replace the earlier ones.
    ZipFile& file = files[name];
    file.madeBy = info.version;
    file.externalAttributes = info.external_fa;
    if (unzOpenCurrentFile(zip.get()) != UNZ_OK) break;
    char buffer[4096];
    // Signed, because the read returns 0 at the end of the entry and a negative code on failure.
    // Both end the loop, so a damaged entry keeps the part read until then.
    int n = 0;
    while ((n = unzReadCurrentFile(zip.get(), buffer, sizeof(buffer))) > 0) file.content.append(buffer, n);
    unzCloseCurrentFile(zip.get());
  }
  return files;
}

TEST(SandboxTest, ServesPackagesWithVersionsChecksumsAndExecutableBits) {
  Sandbox sandbox({"--scenario", "new-launcher,new-client"});
  ASSERT_GT(sandbox.port(), 0) << sandbox.log();

  auto doc = sandbox.get("/cdn/production/client/version.json?1797400000");
  ASSERT_TRUE(doc);
  EXPECT_EQ(200, doc->status);
  EXPECT_NE(std::string::npos, doc->body.find("\"launcherVersion\":\t101"));
  EXPECT_NE(std::string::npos, doc->body.find("\"GameVersion\":\t105"));
  EXPECT_NE(std::string::npos, doc->body.find("\"engine2Version\":\t200"));

  std::string launcherExe;
  ASSERT_TRUE(sandbox::readWholeFile(MORVIK_SAMPLE_GAME_EXE, launcherExe));
  auto launcher = ReadZip_(sandbox.fetch("/cdn/production/client/101/launcher_V.zip", "launcher.zip"));
  // The three entries are the program, version.json and checksums.md5. The list covers the first
  // two but not itself, hence the count of 2 below.
  ASSERT_EQ(3u, launcher.size());
  EXPECT_EQ(launcherExe, launcher["MorvikLauncher"].content);
  EXPECT_NE(std::string::npos, launcher["version.json"].content.find("\"launcherVersion\":\t101"));
  EXPECT_NE(std::string::npos, launcher["version.json"].content.find("\"isKesto\":\t1"));
  std::istringstream list(launcher["checksums.md5"].content);
  std::string digest, name;
  int listed = 0;
  // Names are read up to white space, so they may not contain any. A listed name missing from the
  // package gets empty content from operator[], and its digest then fails to match.
  while (list >> digest >> name) {
    EXPECT_EQ(sandbox::md5Hex(launcher[name].content), digest) << name;
    ++listed;
  }
  // Without this count an empty list would pass, as the loop would compare nothing.
  EXPECT_EQ(2, listed);

  // The review tree and the plain tree serve the same package.
  auto client = ReadZip_(sandbox.fetch("/cdn/test/client/special/review_105/client.zip", "client.zip"));
  ASSERT_TRUE(client.count("game.dat"));
  // The high byte of this field names the system that made the entry, and 3 stands for Unix. Only
  // then do the upper 16 bits of the external attributes hold a file mode.
  EXPECT_EQ(3u, client["game.dat"].madeBy >> 8) << "made by Unix";
  // The mask drops the file type bits: a regular file's mode 0100755 becomes 0755.
  EXPECT_EQ(0755u, (client["game.dat"].externalAttributes >> 16) & 0777);
  EXPECT_NE(std::string::npos, client["clientVersion.json"].content.find("105"));
  EXPECT_TRUE(client.count("Media/engineVersion.json"));

  auto diff = ReadZip_(sandbox.fetch("/cdn/production/client/105/diff_104_105.zip", "diff.zip"));
  EXPECT_TRUE(diff.count("clientVersion.json"));
  EXPECT_FALSE(diff.count("game.dat"));

  auto engine = ReadZip_(sandbox.fetch("/cdn/production/client/200/engine2.zip", "engine2.zip"));
  EXPECT_EQ(0755u, (engine["engine2.dat"].externalAttributes >> 16) & 0777);
  EXPECT_NE(std::string::npos, engine["engine2Version.json"].content.find("200"));

  // A ranged request gets exactly the bytes asked for.
  std::string whole;
  // This is the copy that fetch() saved above from the review tree, so the range from the plain
  // tree is compared with the other tree's package.
  ASSERT_TRUE(sandbox::readWholeFile(sandbox.dir() / "client.zip", whole));
  auto part = sandbox.get("/cdn/production/client/105/client.zip", {{"Range", "bytes=10-29"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(206, part->status);
  // Both ends of a byte range are included, so 10-29 is 20 bytes starting at offset 10.
  EXPECT_EQ(whole.substr(10, 20), part->body);

  EXPECT_NE(std::string::npos, sandbox.overrideText().find("\"analyticsCollector\":\t\"http://127.0.0.1:"));
  // stop() gives the raw wait status. Zero means a normal exit with code 0, whereas a process
  // killed by the signal would give a nonzero value.
  EXPECT_EQ(0, sandbox.stop()) << "ends cleanly on SIGTERM";
}

TEST(SandboxTest, CacheServesThePackagesMadeForTheSameProgramsOnly) {
  TempDir cache;
  // Lists the directory afresh on every call, since each sandbox run may add or remove entries.
  const auto entries = [&] {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(cache.path())) found.push_back(entry.path());
    return found;
  };
  const std::string client = "/cdn/production/client/105/client.zip";
  const std::string marker = "/cdn/production/client/105/marker.txt";
  std::string made;
  {
    // The inner block destroys this sandbox before the cache directory is examined and before the
    // next one starts on it.
    Sandbox sandbox({"--cache", cache.path().string()});
    ASSERT_GT(sandbox.port(), 0) << sandbox.log();
    auto package = sandbox.get(client);
    ASSERT_TRUE(package && package->status == 200);
    made = package->body;
  }
  ASSERT_EQ(1u, entries().size());
  const std::filesystem::path firstEntry = entries().front();
  // Only a sandbox that takes its content from the cache serves this file.
  morvik_test::writeFile(firstEntry / "cdn" / "client" / "105" / "marker.txt", "from the cache");
  {
    Sandbox sandbox({"--cache", cache.path().string()});
    ASSERT_GT(sandbox.port(), 0) << sandbox.log();
    auto package = sandbox.get(client);
    ASSERT_TRUE(package && package->status == 200);
    // Equal bytes alone would not prove that the cache was used, since a package made anew could
    // be identical. The marker request below settles that.
    EXPECT_EQ(made, package->body);
    auto served = sandbox.get(marker);
    ASSERT_TRUE(served);
    EXPECT_EQ(200, served->status);
    EXPECT_EQ("from the cache", served->body);
  }
  {
    // Other content (the padding): made anew, and the old entry goes.
    Sandbox sandbox({"--cache", cache.path().string(), "--padding", "1000"});
    ASSERT_GT(sandbox.port(), 0) << sandbox.log();
    auto package = sandbox.get(client);
    ASSERT_TRUE(package && package->status == 200);
    EXPECT_NE(made, package->body);
    auto served = sandbox.get(marker);
    ASSERT_TRUE(served);
    // The marker was written into the old entry only, so content made anew cannot have it.
    EXPECT_EQ(404, served->status);
  }
  ASSERT_EQ(1u, entries().size());
  // Still one entry but under another path: the entry's name depends on what the packages are made
  // from, and the outdated one was removed.
  EXPECT_NE(firstEntry, entries().front());
}

TEST(SandboxTest, WebApisCheckTheirHeaders) {
  Sandbox sandbox({"--token", "tok-1", "--scenario", "new-resources"});
  ASSERT_GT(sandbox.port(), 0) << sandbox.log();
  const std::string checkUpdate =
      "/api/production/game/api/v2/games/app-engine/check-update?commonResVersion=-1&engineType=v2&engineVersion=5"
      "&gameResVersion=0&gameType=g7";
  const std::string decoration =
      "/api/production/decoration/api/v1/new/decorations/check/resource?resVersion=0&engineVersion=5";
  const std::string auth = "/api/production/game/api/v2/game/auth?typeId=g7&targetId=42&gameVersion=5";
  const std::string map = "/disp/v1/game-res?gameType=g7&resVersion=0&engineVersion=5";
  struct Row {
    std::string target;
    httplib::Headers headers;
    int status;
  };
  const httplib::Headers good = {{"userId", "42"}, {"language", "en_US"}, {"Access-Token", "tok-1"}};
  // check-update is content with a numeric userId, while the other three also reject a request
  // without the token. Missing or wrong identity gives 401, and a bad parameter gives 400 even
  // with good headers: the fourth row cuts the query off before "&gameType", and the last one
  // passes ".." as a game type.
  const std::vector<Row> rows = {
      {checkUpdate, {{"userId", "42"}}, 200},
      {checkUpdate, {}, 401},
      {checkUpdate, {{"userId", "abc"}}, 401},
      {checkUpdate.substr(0, checkUpdate.find("&gameType")), {{"userId", "42"}}, 400},
      {decoration, good, 200},
      {decoration, {{"userId", "42"}, {"language", "en_US"}}, 401},
      {decoration, {{"userId", "42"}, {"Access-Token", "other"}}, 401},
      {auth, good, 200},
      {auth, {{"Access-Token", "tok-1"}}, 401},
      {map, good, 200},
      {map, {{"userId", "42"}}, 401},
      {"/disp/v1/game-res?gameType=..&resVersion=0&engineVersion=5", good, 400},
  };
  for (const Row& row : rows) {
    auto result = sandbox.get(row.target, row.headers);
    // A request without any reply gives an empty result, which must not be dereferenced. The same
    // check comes before the use of a reply in the other tests.
    ASSERT_TRUE(result) << row.target;
    EXPECT_EQ(row.status, result->status) << row.target;
  }
  auto reply = sandbox.get(checkUpdate, {{"userId", "42"}});
  EXPECT_NE(std::string::npos, reply->body.find("\"resourceType\":\"ENGINE_COMMON_V2\""));
  // The g7 in this path is the game type of the query, so the reply is built for the game asked
  // for.
  EXPECT_NE(std::string::npos, reply->body.find("/res/game/g7/game_31.zip"));
  // Checked last, when the rows above have already sent the token in several requests, both
  // accepted and rejected.
  EXPECT_EQ(std::string::npos, sandbox.log().find("tok-1")) << "the token is never logged";
}

TEST(SandboxTest, FailDownloadLastsUntilHealed) {
  Sandbox sandbox({"--scenario", "fail-download"});
  ASSERT_GT(sandbox.port(), 0) << sandbox.log();
  const std::string target = "/cdn/production/client/104/client.zip";
  EXPECT_EQ(404, sandbox.get(target)->status);
  // Asked twice because the fault has to persist and not just hit the first request.
  EXPECT_EQ(404, sandbox.get(target)->status);
  EXPECT_EQ(200, sandbox.get("/sandbox/heal")->status);
  EXPECT_EQ(200, sandbox.get(target)->status);
  // Switching the scenario at run time.
  EXPECT_EQ(200, sandbox.get("/sandbox/scenario?name=diff-missing")->status);
  EXPECT_EQ(404, sandbox.get("/cdn/production/client/105/diff_104_105.zip")->status);
  // The scenario takes away the difference package only, and the full package of the same version
  // is still there to fall back on.
  EXPECT_EQ(200, sandbox.get("/cdn/production/client/105/client.zip")->status);
  EXPECT_EQ(400, sandbox.get("/sandbox/scenario?name=no-such")->status);
}

// The counts of one path on one server; zeros when it was never asked for.
sandbox::PathCount CountOf_(Sandbox& sandbox, const std::string& server, const std::string& path) {
  // The path goes into the query unescaped, so it must not contain characters such as "&" or "#".
  auto result = sandbox.get("/sandbox/counts?path=" + path);
  // Also the answer when the count request itself fails, so callers always get a usable record.
  sandbox::PathCount none{server, path, 0, 0};
  if (!result || result->status != 200) return none;
  // The reply can list the same path once for each server, so the entry is picked by server name.
  for (const sandbox::PathCount& count : sandbox::parseCounts(result->body)) {
    if (count.server == server) return count;
  }
  return none;
}

TEST(SandboxTest, CountsRequestsAndTheBodyBytesSentPerServerAndPath) {
  // Port 0 lets the system choose a free port, which mirrorPort() reports afterwards.
  Sandbox sandbox({"--mirror-port", "0"});
  ASSERT_GT(sandbox.port(), 0) << sandbox.log();
  ASSERT_GT(sandbox.mirrorPort(), 0) << sandbox.overrideText();
  EXPECT_NE(std::string::npos, sandbox.overrideText().find("http://127.0.0.1:" + std::to_string(sandbox.mirrorPort()) +
                                                           "/cdn/production/client/"));
  const std::string package = "/cdn/production/client/104/client.zip";
  auto whole = sandbox.get(package);
  ASSERT_TRUE(whole);
  ASSERT_EQ(200, whole->status);
  const std::uint64_t size = whole->body.size();
  // The mirror request below asks for bytes 0-99, which come back as exactly 100 only if the
  // package is at least that long.
  ASSERT_GT(size, 100u);

  // Ranges count only the bytes of the range; the mirror serves the same
  // bytes and is counted apart; a query string is not part of the path.
  auto part = sandbox.get(package + "?x=1", {{"Range", "bytes=10-29"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(206, part->status);
  auto mirrored = sandbox.getMirror(package, {{"Range", "bytes=0-99"}});
  ASSERT_TRUE(mirrored);
  EXPECT_EQ(206, mirrored->status);
  EXPECT_EQ(whole->body.substr(0, 100), mirrored->body);
  auto document = sandbox.get("/cdn/production/client/version.json");
  ASSERT_TRUE(document);

  struct Row {
    std::string server;
    std::string path;
    std::uint64_t requests;
    std::uint64_t bytes;
  };
  // The main server sent the package once whole and once as bytes 10-29, which makes 2 requests
  // and size + 20 bytes. The last row stays at zero although CountOf_ has asked for that very path
  // before each row: the control paths are not counted.
  const std::vector<Row> rows = {
      {"main", package, 2, size + 20},
      {"mirror", package, 1, 100},
      {"main", "/cdn/production/client/version.json", 1, document->body.size()},
      {"mirror", "/cdn/production/client/version.json", 0, 0},
      {"main", "/sandbox/counts", 0, 0},
  };
  for (const Row& row : rows) {
    const sandbox::PathCount count = CountOf_(sandbox, row.server, row.path);
    EXPECT_EQ(row.requests, count.requests) << row.server << " " << row.path;
    EXPECT_EQ(row.bytes, count.bytes) << row.server << " " << row.path;
  }
  auto perSecond = sandbox.get("/sandbox/per-second");
  ASSERT_TRUE(perSecond);
  // No number is expected here, as the main server's requests may fall into different seconds. The
  // mirror had a single request, so its line must end in 1.
  EXPECT_NE(std::string::npos, perSecond->body.find(" main cdn ")) << perSecond->body;
  EXPECT_NE(std::string::npos, perSecond->body.find(" mirror cdn 1\n")) << perSecond->body;

  EXPECT_EQ(200, sandbox.get("/sandbox/counts/reset")->status);
  EXPECT_EQ(0u, CountOf_(sandbox, "main", package).requests);
  // Empty even after the count query just above, because control requests leave no trace in this
  // list either.
  EXPECT_EQ("", sandbox.get("/sandbox/per-second")->body);
}

TEST(SandboxTest, OutagesAnswer503DropOrRefuseUntilSwitchedOff) {
  Sandbox sandbox({"--mirror-port", "0"});
  ASSERT_GT(sandbox.port(), 0) << sandbox.log();
  ASSERT_GT(sandbox.mirrorPort(), 0) << sandbox.overrideText();
  const std::string package = "/cdn/production/client/104/client.zip";
  const std::string api =
      "/api/production/game/api/v2/games/app-engine/check-update?commonResVersion=0&engineType=v1&engineVersion=3"
      "&gameResVersion=0&gameType=g7";
  const httplib::Headers user = {{"userId", "42"}};
  struct Row {
    std::string control;  // the outage switched on first
    bool mirror;          // the request goes to the mirror
    std::string target;
    int status;  // 0: no answer at all
    // Empty means the header is absent, since get_header_value returns an empty string for a
    // missing one.
    std::string retryAfter;
  };
  // An outage is tried both on a request it covers and on one it must leave alone, by prefix or by
  // server. Without "server=" it applies to the main server. With "seconds=0" it has already run
  // out when the request comes, so the package is served.
  const std::vector<Row> rows = {
      {"prefix=/api/&mode=503", false, api, 503, ""},
      {"prefix=/api/&mode=503", false, package, 200, ""},
      {"prefix=/api/&mode=503&retry-after=30", false, api, 503, "30"},
      {"prefix=/cdn/&mode=drop", false, package, 0, ""},
      {"prefix=/cdn/&mode=drop", false, api, 200, ""},
      {"prefix=/cdn/&mode=drop", true, package, 200, ""},
      {"server=mirror&prefix=/cdn/&mode=drop", true, package, 0, ""},
      {"server=mirror&prefix=/cdn/&mode=drop", false, package, 200, ""},
      {"prefix=/&mode=503&seconds=0", false, package, 200, ""},
      {"server=mirror&mode=refuse", true, package, 0, ""},
      {"server=mirror&mode=refuse", false, package, 200, ""},
  };
  for (const Row& row : rows) {
    auto set = sandbox.get("/sandbox/outage?" + row.control);
    ASSERT_TRUE(set) << row.control;
    ASSERT_EQ(200, set->status) << row.control << " " << set->body;
    // The user header is sent along with package requests too, although only the API row needs it
    // to get 200.
    auto result = row.mirror ? sandbox.getMirror(row.target, user) : sandbox.get(row.target, user);
    const std::string what = row.control + " -> " + (row.mirror ? "mirror " : "main ") + row.target;
    if (row.status == 0) {
      // The result is false when the connection closed or was refused without a reply. The status
      // is read for the message only if there is one.
      EXPECT_FALSE(result) << what << ": " << (result ? result->status : 0);
    } else {
      ASSERT_TRUE(result) << what;
      EXPECT_EQ(row.status, result->status) << what;
      EXPECT_EQ(row.retryAfter, result->get_header_value("Retry-After")) << what;
    }
    // Switching off with the same server and prefix ends it.
    std::string off = row.control.substr(0, row.control.find("mode=")) + "mode=off";
    // Control requests go to the main server, so a mirror that drops or refuses connections can
    // still be switched back on.
    auto ended = sandbox.get("/sandbox/outage?" + off);
    ASSERT_TRUE(ended) << off;
    EXPECT_EQ(200, ended->status) << off;
    auto again = row.mirror ? sandbox.getMirror(row.target, user) : sandbox.get(row.target, user);
    ASSERT_TRUE(again) << what << " after " << off;
    // Proves that the outage is over and also keeps it from reaching into the next row.
    EXPECT_EQ(200, again->status) << what << " after " << off;
  }
  // A dropped request was read and is counted, a refused connection never
  // carried one: on the mirror 2 + (1 dropped + 1) + 1.
  EXPECT_EQ(5u, CountOf_(sandbox, "mirror", package).requests) << sandbox.get("/sandbox/counts")->body;
  EXPECT_NE(std::string::npos, sandbox.log().find(package + " -> dropped"));

  // One rule is broken in each: an unknown mode, an unknown server, a prefix without its leading
  // slash, a negative delay, a duration that is not a number, and refusal for the main server,
  // which is meant when none is named.
  for (const std::string bad : {"mode=sometimes", "server=other&mode=503", "prefix=cdn&mode=503",
                                "mode=503&retry-after=-1", "mode=503&seconds=soon", "mode=refuse"}) {
    auto result = sandbox.get("/sandbox/outage?" + bad);
    ASSERT_TRUE(result) << bad;
    EXPECT_EQ(400, result->status) << bad;
  }
}

TEST(SandboxTest, TheMirrorIsOnlyThereWhenAskedFor) {
  Sandbox sandbox({});
  ASSERT_GT(sandbox.port(), 0) << sandbox.log();
  // Zero stands for no mirror at all, which is why the tests that use one first check for a port
  // above zero.
  EXPECT_EQ(0, sandbox.mirrorPort());
  EXPECT_EQ(std::string::npos, sandbox.overrideText().find("CDN_MIRRORS"));
  // An outage for a mirror that does not exist is rejected instead of being accepted without
  // effect.
  EXPECT_EQ(400, sandbox.get("/sandbox/outage?server=mirror&mode=503")->status);
}

TEST(SandboxTest, RequestPathsStayInsideTheContentTree) {
  Sandbox sandbox({});
  ASSERT_GT(sandbox.port(), 0) << sandbox.log();
  // Placed in the sandbox's own directory, outside the served tree, as a target that steps upwards
  // could reach.
  morvik_test::writeFile(sandbox.dir() / "secret.txt", "secret");
  // The steps upwards are written plainly, with encoded slashes, with encoded dots, and with one
  // step more than the others, because a check made before decoding would miss the encoded forms.
  for (const std::string target :
       {"/cdn/production/client/../../secret.txt", "/cdn/production/client/..%2F..%2Fsecret.txt",
        "/res/%2E%2E/%2E%2E/secret.txt", "/res/game/../../../secret.txt"}) {
    auto result = sandbox.get(target);
    ASSERT_TRUE(result) << target;
    EXPECT_NE(200, result->status) << target;
    // The searched word is also part of the file name, so an error page that repeats the requested
    // path fails here too.
    EXPECT_EQ(std::string::npos, result->body.find("secret")) << target;
  }
}

// A stop sent before the server listens (while it makes its content or
// binds) ends it once it listens, instead of leaving it serving for good.
TEST(SandboxTest, AStopSentBeforeItListensStillEndsIt) {
  // Different delays let the signal arrive at different points of the start, which no single delay
  // would cover.
  for (const int delayMs : {20, 100, 300}) {
    TempDir dir;
    std::vector<std::string> args = {MORVIK_SANDBOX_EXE,
                                     "--root",
                                     (dir.path() / "root").string(),
                                     "--launcher-exe",
                                     MORVIK_SAMPLE_GAME_EXE,
                                     "--game-exe",
                                     MORVIK_SAMPLE_GAME_EXE,
                                     "--port",
                                     "0"};
    // The pointers refer into the strings of args, so args must stay unchanged until the exec. The
    // null pointer added at the end is how execv finds the end of the list.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // All allocation is done before the fork. The child makes only plain system calls, which stay
    // usable even if another thread held a lock at that moment.
    const pid_t pid = fork();
    if (pid == 0) {
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) {
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
      }
      execv(argv[0], argv.data());
      // Reached only when the exec failed. _exit leaves without running the test program's exit
      // handlers or flushing its copied buffers a second time.
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(pid, SIGTERM);
    // Bounded, so that a sandbox that went on serving fails the test
    // instead of hanging it.
    bool ended = false;
    // 3000 rounds of 10 ms give the 30 seconds named in the message below.
    for (int i = 0; i < 3000 && !ended; ++i) {
      // With WNOHANG the call returns 0 while the child still runs and its pid once it has been
      // reaped. The exit status is not asked for, as only the ending matters here.
      ended = waitpid(pid, nullptr, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      // Ends and reaps the child, so that it neither outlives the test nor goes on using the
      // directory that dir is about to remove.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(ended) << "still serving 30 s after a stop sent " << delayMs << " ms after its start";
  }
}

TEST(SandboxTest, UnknownScenarioEndsWithAnError) {
  // The first name is valid, so the failure has to come from the second: every name in the list is
  // checked, not just the first.
  Sandbox sandbox({"--scenario", "current,no-such-scenario"});
  EXPECT_EQ(0, sandbox.port());
  const int status = sandbox.stop();
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED comes first. It also rules
  // out a crash passing for the expected error.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  EXPECT_NE(std::string::npos, sandbox.log().find("no-such-scenario"));
}

}  // namespace
