/*
 * Runs the client update stage from version check to installed files against an HTTP server in the
 * test process, and checks the disk, the recorded state, the log and the observer's reports. The
 * fixture lays out a project directory, publishes documents and packages, and builds the context
 * that each stage is given. Local versions and settings must be in place before a stage is
 * constructed. run() returns true when there is nothing to wait for, also after a failed check;
 * after false the test calls awaitDownloads, and after a failure requestRetry and awaitDownloads
 * again. The signed tests also set the key list before they run a stage.
 */
#include "update/clientupdatestage.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analytics/reporter.h"
#include "install/badlauncherversions.h"
#include "install/checksum.h"
#include "install/installmanifest.h"
#include "install/staterecorder.h"
#include "install/unzip.h"
#include "platform/process.h"
#include "settings/cmdline.h"
#include "settings/launcherdefine.h"
#include "settings/launchsettings.h"
#include "settings/runstate.h"
#include "support/httpserver.h"
#include "support/processlimits.h"
#include "support/testsigning.h"
#include "support/testsupport.h"
#include "trust/minisign.h"
#include "trust/trustedcomment.h"
#include "update/launcherrollout.h"
#include "update/signaturecheck.h"

namespace {

namespace fs = std::filesystem;
using morvik_test::readFile;
using morvik_test::writeFile;

// Upper bound for one download to reach its final callback; it only ends a
// hung test.
constexpr std::chrono::seconds kDownloadLimit{60};

// One file of a package. The order of the entries is the order in the archive, and the install
// manifest is expected to list the files in that same order.
struct ZipEntry {
  std::string name;
  std::string data;
};

// Builds a real archive, since the stage unpacks what it downloads. minizip writes to a path, so
// the archive is made in a temporary directory and only its bytes are returned.
std::string makeZip(const std::vector<ZipEntry>& entries) {
  morvik_test::TempDir dir;
  const std::string path = (dir.path() / "p.zip").string();
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  for (const ZipEntry& entry : entries) {
    zip_fileinfo info{};
    // The last argument leaves out the zip64 block of the entry, which is enough for the small
    // contents used here; an entry of 4 GiB or more would need it.
    zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                          Z_DEFAULT_COMPRESSION, 0);
    zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size()));
    zipCloseFileInZip(zip);
  }
  // Closing writes the central directory. Reading the file before this would give an archive that
  // cannot be opened.
  zipClose(zip, nullptr);
  return readFile(path);
}

// The digest function works on files, so the content takes a detour through a temporary one. The
// result is lower-case hexadecimal, the form that launcherPackage writes into the checksum list.
std::string md5Hex(const std::string& content) {
  morvik_test::TempDir dir;
  writeFile(dir.path() / "f", content);
  Install::Md5Digest digest{};
  Install::md5OfFile((dir.path() / "f").string(), digest);
  std::string hex;
  for (auto byte : digest) {
    // Two digits and the terminating zero. "%02x" keeps a leading zero, so byte 0x0a gives "0a"
    // and the text has two characters for each byte of the digest.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

// A launcher package: the files plus their checksum list (whose digest of
// "MorvikLauncher" can be spoiled).
std::string launcherPackage(int version, bool spoilChecksum, bool withList = true) {
  // The version goes into both files, so a test can tell from the content of either one which
  // package was unpacked.
  const std::string exe = "launcher executable " + std::to_string(version);
  const std::string versionJson = "{\"launcherVersion\": " + std::to_string(version) + "}";
  std::vector<ZipEntry> entries = {{"MorvikLauncher", exe}, {"version.json", versionJson}};
  if (withList) {
    // 32 zeros have the length and the digits of a real digest: the list parses and only the
    // comparison fails. Without a list spoilChecksum has no effect.
    const std::string exeDigest = spoilChecksum ? std::string(32, '0') : md5Hex(exe);
    // One line for each file, with the digest, two spaces and the name. The list does not name
    // itself, since it could not contain its own digest.
    entries.push_back({"checksums.md5", exeDigest + "  MorvikLauncher\n" + md5Hex(versionJson) + "  version.json\n"});
  }
  return makeZip(entries);
}

// What the manager reports: progress, final failures and unpacking.
class Outcome : public UpdateObserver {
 public:
  // The callbacks can arrive on a thread other than the test's, as awaitDownloads below runs the
  // stage on one of its own. Each callback that stores something therefore takes the lock.
  void onDownloadProgress(Settings::UpdateType type, int, std::string) override {
    std::lock_guard lock(m_mutex);
    progressTypes.push_back(type);
  }
  void onDownloadFailed(Settings::UpdateType type, std::string reason, FailureReport /*report*/) override {
    std::lock_guard lock(m_mutex);
    errors.emplace_back(type, std::move(reason));
    m_failed.notify_all();
  }
  // The stage hears of a failure just before its observer does: waits for
  // the report (bounded) and returns the failures reported so far.
  std::vector<std::pair<int, std::string>> failures(std::size_t atLeast) {
    std::unique_lock lock(m_mutex);
    // The predicate also covers a report that came before the wait began. On a timeout the list is
    // returned as it is, possibly shorter than asked, so callers assert its size before they index
    // it.
    m_failed.wait_for(lock, kDownloadLimit, [&] { return errors.size() >= atLeast; });
    return errors;
  }
  void onUnzipBegin(int) override {
    std::lock_guard lock(m_mutex);
    ++unzipBegins;
  }
  void onUnzipProgress(int, int, const char*) override {}
  void onUnzipEnd(bool) override {}

  // Read once the manager has returned from awaitDownloads.
  std::vector<int> progressTypes;
  // The update type as a number, as in the choice table below (1 launcher, 2 client, 3 engine2),
  // with the reason text. failures() copies the list under the lock and is the way to read it
  // while a report may still be on its way.
  std::vector<std::pair<int, std::string>> errors;
  int unzipBegins = 0;

 private:
  // Guards the three public records above, not only the failures that the condition variable
  // announces.
  std::mutex m_mutex;
  std::condition_variable m_failed;
};

// awaitDownloads with an upper bound: a stage that never ends stops the test
// binary instead of hanging it.
DownloadsOutcome awaitDownloads(ClientUpdateStage& manager) {
  // The wait runs on another thread so that this one can keep the time. The stage is captured by
  // reference and must outlive the call, which it does because each path either collects the
  // result or ends the process.
  auto outcome = std::async(std::launch::async, [&manager] { return manager.awaitDownloads(); });
  if (outcome.wait_for(kDownloadLimit) != std::future_status::ready) {
    std::fprintf(stderr, "the client stage did not end within the limit\n");
    // Returning or throwing here would not help: the destructor of a future from std::async blocks
    // until its thread has finished, so the hang would only move there.
    std::abort();
  }
  return outcome.get();
}

// Counts occurrences that do not overlap: "aa" is found twice in "aaaa". The part must not be
// empty, because the search would then stay at the same position for ever.
int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++count;
  return count;
}

// Gives each test its own server, project directory, recorder and log. Without further steps both
// recorded client versions are 0 and no key is listed, so a test sets up only what its case
// depends on.
class ClientUpdateStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"client", "engine2", "download", "launcher"})
      fs::create_directories(fs::path(m_project) / dir);
    // Created here and not as a plain member, because its file lies below the project directory,
    // whose folders are made just above.
    m_recorder = std::make_unique<StateRecorder>(StateRecorder::filePathIn(m_project));
    m_recorder->setOldClientVersion(0);
    m_recorder->setNewClientVersion(0);
    // The flag starts as pending, so a test that finds it false has seen the stage clear it. Tests
    // that want to see it being set turn it off first.
    m_recorder->setClientNeedUpdate(true);
    m_settings.projectDir = m_project;
    // The trailing slash matters: the expected URLs are this base with a relative path put
    // directly after it, such as "105/client.zip".
    m_settings.cdnHost = m_server.url("/cdn/");
  }

  // What a manager of this test's run is given.
  UpdateContext context() {
    // Failing web API tries follow one another quickly here.
    Net::RetryPolicy quick;
    // With a base of 1 ms and a cap of 2 ms, the pauses between tries hardly add to the running
    // time.
    quick.base = std::chrono::milliseconds(1);
    quick.cap = std::chrono::milliseconds(2);
    // The launcher version as the run reads it at its start.
    const int launcherVersion = Settings::readLauncherVersion(m_settings.projectDir);
    // The launcher version is read from disk on each call, so installed() has to come before
    // context(). A second stage in the same test, standing for a restarted launcher, gets the
    // version that is on disk at that moment.
    return UpdateContext{m_settings, m_runState, *m_recorder, m_analytics, m_signatures, quick, launcherVersion};
  }

  // Writes the version files the stage finds on disk. A negative number leaves the file alone and
  // does not delete it, so a version written earlier in the test stays; in a new project directory
  // it means that the file is missing.
  void installed(int launcher, int oldClient, int newClient) {
    if (launcher >= 0)
      writeFile(path("launcher/version.json"), "{\"launcherVersion\": " + std::to_string(launcher) + "}");
    if (oldClient >= 0)
      writeFile(path("client/clientVersion.json"), "{\"clientVersion\": " + std::to_string(oldClient) + "}");
    if (newClient >= 0) {
      writeFile(path("engine2/engine2Version.json"), "{\"engine2Version\": " + std::to_string(newClient) + "}");
    }
  }

  // The stage sees the document from its next request on. Publishing under the same name again
  // replaces the body, which is how tests let the server change between two runs.
  void published(const std::string& document, const std::string& json) { m_server.serveFile("/cdn/" + document, json); }

  // The launcher's form of a path below the project directory.
  std::string path(const std::string& relative) const { return m_project + morvik_test::nativeSeparators(relative); }
  std::string cdn(const std::string& rest) const { return m_server.url("/cdn/") + rest; }

  // First among the members, so it is constructed before and destroyed after the others, and what
  // they log in between can be captured.
  morvik_test::LogCapture m_log;
  morvik_test::HttpTestServer m_server;
  morvik_test::TempDir m_projectDir;
  // Initialised from m_projectDir, so it has to stay declared after it. The launch settings and
  // path() build on this text.
  const std::string m_project = m_projectDir.dir();
  LaunchSettings m_settings;
  RunState m_runState;
  Analytics::Reporter m_analytics;
  // No trusted keys: nothing is signature-checked.
  Trust::KeyRing m_trustedKeys;
  // Constructed from the ring and the reporter declared above, so their order must stay. trust()
  // later assigns new keys to m_trustedKeys itself, and the signed tests rely on this check
  // working with them. It uses the real clock, so expiry times in tests have to be relative to the
  // current time.
  SignatureCheck m_signatures{m_trustedKeys, m_analytics, Platform::systemSeconds};
  std::unique_ptr<StateRecorder> m_recorder;
  Outcome m_outcome;
};

// The URL without the cache-bypassing time query.
std::string withoutQuery(const std::string& url) {
  // Without a '?' the search gives npos, and substr then returns the whole URL.
  return url.substr(0, url.find('?'));
}

// One decision of the version check: the local state, the published document and the package that
// should follow. The version on disk and the recorded one are separate fields because they can
// disagree, and that disagreement selects the full package.
struct ChoiceCase {
  const char* name;
  const char* env;  // "", "test", "pre", "review"
  bool newEngine;
  int localLauncher, localOld, recordedOld, localNew, recordedNew;
  const char* document;  // remote document body
  // 0 means no update, 1 the launcher, 2 the client and 3 engine2. For 0 the test stops after this
  // comparison, so the fields below are left empty in such rows.
  int expectedType;
  const char* expectedUrl;  // after the CDN base, without query
  const char* expectedSaveDir;
  const char* expectedFileName;
  bool expectTimeQuery;
};

// The fixture is already a gtest Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class ClientPackageChoice : public ClientUpdateStageTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ClientPackageChoice, ChoosesDocumentPackageAndTarget) {
  const ChoiceCase& c = GetParam();
  m_settings.isTest = std::string(c.env) == "test";
  m_settings.isPre = std::string(c.env) == "pre";
  m_settings.isReview = std::string(c.env) == "review";
  m_settings.newEngine = c.newEngine;
  installed(c.localLauncher, c.localOld, c.localNew);
  m_recorder->setOldClientVersion(c.recordedOld);
  m_recorder->setNewClientVersion(c.recordedNew);
  // Test and pre-release runs share one document, and review has its own. Only the chosen one is
  // published, so a stage that asked for another would find nothing there.
  const std::string document = m_settings.isTest || m_settings.isPre ? "pre_version.json"
                               : m_settings.isReview                 ? "review_version.json"
                                                                     : "version.json";
  published(document, c.document);

  ClientUpdateStage manager(&m_outcome, context());
  ASSERT_TRUE(manager.checkWhetherNeedUpdate());
  // A successful fetch is not repeated: one check makes one request.
  EXPECT_EQ(m_server.requestCount("/cdn/" + document), 1);
  ASSERT_EQ(manager.currentUpdateType(), c.expectedType);
  if (c.expectedType == 0) return;
  // The URL, the directory and the file name are read only after this step, which also creates the
  // save directory on disk, as the last expectation shows.
  manager.prepareBeforeUpdate();
  EXPECT_EQ(withoutQuery(manager.clientDownloadUrl()), cdn(c.expectedUrl));
  // The time query makes each URL unique, so a cache cannot answer with an older package. In the
  // table it is expected for the client and engine2 packages of test and pre-release runs, not for
  // the launcher package.
  EXPECT_EQ(manager.clientDownloadUrl().find('?') != std::string::npos, c.expectTimeQuery)
      << manager.clientDownloadUrl();
  EXPECT_EQ(manager.clientSaveDir(), path(c.expectedSaveDir));
  EXPECT_EQ(manager.clientSaveFileName(), c.expectedFileName);
  EXPECT_TRUE(fs::is_directory(manager.clientSaveDir()));
}

// A newer launcher goes first: with 11 against 10 the client's 105 has to wait. Client 104,
// recorded as 104, takes diff_104_105.zip, but with 0 recorded the lower number counts and
// client.zip is fetched whole; both are saved as client.zip. The NewEngine row spells its keys in
// another case and is still read. With no local launcher version even a published 0 is newer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientPackageChoice,
    ::testing::Values(
        ChoiceCase{"LauncherFirst", "", false, 10, 104, 104, 200, 200,
                   R"({"launcherVersion": 11, "GameVersion": 105, "engine2Version": 201})", 1, "11/launcher_S.zip",
                   "download/11", "launcher_S.zip", false},
        ChoiceCase{"OldEngineDiff", "", false, 10, 104, 104, 200, 200, R"({"launcherVersion": 10, "GameVersion": 105})",
                   2, "105/diff_104_105.zip", "download/105", "client.zip", false},
        ChoiceCase{"UnrecordedClientGetsFullPackage", "", false, 10, 104, 0, 200, 200,
                   R"({"launcherVersion": 10, "GameVersion": 105})", 2, "105/client.zip", "download/105", "client.zip",
                   false},
        ChoiceCase{"NoGameVersionMeansNoOldClientUpdate", "", false, 10, 0, 0, 200, 200, R"({"launcherVersion": 10})",
                   0, "", "", "", false},
        ChoiceCase{"NewEngine", "", true, 10, 104, 104, 200, 200,
                   R"({"LAUNCHERVERSION": 10, "GameVersion": 105, "engine2version": 201})", 3, "201/engine2.zip",
                   "download/201", "engine2.zip", false},
        ChoiceCase{"NewEngineUpToDate", "", true, 10, 104, 104, 201, 201,
                   R"({"launcherVersion": 10, "engine2Version": 201})", 0, "", "", "", false},
        ChoiceCase{"ReviewPrefix", "review", false, 10, 104, 104, 200, 200,
                   R"({"launcherVersion": 10, "GameVersion": 105})", 2, "special/review_105/diff_104_105.zip",
                   "download/105", "client.zip", false},
        ChoiceCase{"ReviewLauncher", "review", false, 10, 104, 104, 200, 200, R"({"launcherVersion": 12})", 1,
                   "special/review_12/launcher_S.zip", "download/12", "launcher_S.zip", false},
        ChoiceCase{"TestClientBypassesCache", "test", false, 10, 0, 0, 200, 200,
                   R"({"launcherVersion": 10, "GameVersion": 105})", 2, "105/client.zip", "download/105", "client.zip",
                   true},
        ChoiceCase{"PreEngineBypassesCache", "pre", true, 10, 0, 0, 0, 0,
                   R"({"launcherVersion": 10, "engine2Version": 1})", 3, "1/engine2.zip", "download/1", "engine2.zip",
                   true},
        ChoiceCase{"PreLauncherKeepsPlainUrl", "pre", true, 10, 0, 0, 0, 0, R"({"launcherVersion": 11})", 1,
                   "11/launcher_S.zip", "download/11", "launcher_S.zip", false},
        ChoiceCase{"MissingLocalLauncherIsOlder", "", false, -1, 104, 104, 200, 200, R"({"launcherVersion": 0})", 1,
                   "0/launcher_S.zip", "download/0", "launcher_S.zip", false}),
    [](const auto& info) { return std::string(info.param.name); });

// What the installed launcher says about its edition, what the command line says, and the package
// that should result. The installed value is given as the whole JSON text, since its absence is
// one of the cases.
struct EditionCase {
  const char* name;
  const char* versionJson;
  bool cmdLineVelqua;
  const char* expectedPackage;
};

class LauncherPackageEdition : public ClientUpdateStageTest, public ::testing::WithParamInterface<EditionCase> {};

TEST_P(LauncherPackageEdition, FollowsTheInstallationThenTheCommandLine) {
  const EditionCase& c = GetParam();
  // Written directly because installed() can only write the launcher version. Version 1 is below
  // the published 50 in each case, so a launcher update is chosen and only the package name
  // varies.
  writeFile(path("launcher/version.json"), c.versionJson);
  m_settings.isVelqua = c.cmdLineVelqua;
  published("version.json", R"({"launcherVersion": 50})");
  ClientUpdateStage manager(&m_outcome, context());
  ASSERT_TRUE(manager.checkWhetherNeedUpdate());
  ASSERT_EQ(manager.currentUpdateType(), 1);
  manager.prepareBeforeUpdate();
  EXPECT_EQ(manager.clientSaveFileName(), c.expectedPackage);
  EXPECT_EQ(manager.clientDownloadUrl(), cdn(std::string("50/") + c.expectedPackage));
}

// A value of 0 or more in the installed file decides by itself: 1 and 3 give launcher_V.zip, and 0
// gives launcher_S.zip even against the command line. If it is missing or negative, the command
// line decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherPackageEdition,
    ::testing::Values(
        EditionCase{"InstalledVelqua", R"({"launcherVersion": 1, "isKesto": 1})", false, "launcher_V.zip"},
        EditionCase{"InstalledPositive", R"({"launcherVersion": 1, "isKesto": 3})", false, "launcher_V.zip"},
        EditionCase{"InstalledStandardWins", R"({"launcherVersion": 1, "isKesto": 0})", true, "launcher_S.zip"},
        EditionCase{"AbsentFallsBackToCommandLine", R"({"launcherVersion": 1})", true, "launcher_V.zip"},
        EditionCase{"NegativeFallsBackToCommandLine", R"({"launcherVersion": 1, "isKesto": -1})", false,
                    "launcher_S.zip"}),
    [](const auto& info) { return std::string(info.param.name); });

// The lower of the two numbers counts: 104 on disk with 103 recorded gives 103, and 200 with 250
// recorded gives 200. The launcher's 7 has no recorded counterpart. Constructing the stage is
// enough, since the values are read and logged there without a run.
TEST_F(ClientUpdateStageTest, LocalVersionsAreCappedByTheRecordedOnes) {
  installed(7, 104, 200);
  m_recorder->setOldClientVersion(103);
  m_recorder->setNewClientVersion(250);
  ClientUpdateStage manager(&m_outcome, context());
  const std::string text = m_log.text();
  EXPECT_NE(text.find("m_localLauncherVersion=7"), std::string::npos);
  EXPECT_NE(text.find("m_localOldClientVersion=103"), std::string::npos);
  EXPECT_NE(text.find("m_localNewClientVersion=200"), std::string::npos);
}

// A way for the document request to go wrong and the event text that tells it apart in the log.
struct FetchFailureCase {
  const char* name;
  int status;  // 0: malformed body served with 200
  const char* expectedEvent;
};

class RemoteVersionFailure : public ClientUpdateStageTest, public ::testing::WithParamInterface<FetchFailureCase> {};

// A check that fails must not hold up the launch: run() returns true and nothing is downloaded.
// The pending flag is set instead, so the update is not forgotten.
TEST_P(RemoteVersionFailure, ThreeAttemptsThenTheErrorEventAndNoUpdate) {
  const FetchFailureCase& c = GetParam();
  installed(10, 104, 200);
  // Turned off first, so that finding it set afterwards is the work of the failed check and not of
  // SetUp.
  m_recorder->setClientNeedUpdate(false);
  morvik_test::FileFaults faults;
  faults.status = c.status;
  // For the malformed case the transfer itself succeeds and the parser fails. That has to use up
  // the three tries just like an HTTP error.
  m_server.serveFile("/cdn/version.json", c.status == 0 ? "{not json" : "{}", faults);

  ClientUpdateStage manager(&m_outcome, context());
  EXPECT_TRUE(manager.run());
  EXPECT_EQ(m_server.requestCount("/cdn/version.json"), 3);
  EXPECT_TRUE(m_recorder->isClientNeedUpdate());
  const std::string text = m_log.text();
  EXPECT_NE(text.find(c.expectedEvent), std::string::npos) << text;
  EXPECT_FALSE(manager.isDownloading());
}

// The texts differ by kind: 404 has a message of its own, while 500 goes through the event with
// the code. For the malformed body the line ends right after the colon, so the newline is part of
// the expected text.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteVersionFailure,
    ::testing::Values(FetchFailureCase{"ServerError", 500,
                                       "launcher:fetchRemoteClientVersion:fetch remote version failed, http code:500"},
                      FetchFailureCase{"NotFound", 404,
                                       "LauncherCore::fetchRemoteClientVersion fail, http status code[404]"},
                      FetchFailureCase{"MalformedBody", 0, "launcher:fetchRemoteClientVersion:\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientUpdateStageTest, UnreachableCdnCountsAsAFailedCheck) {
  installed(10, 104, 200);
  // Nothing listens on this port, so the connection is refused at once and the test does not wait
  // for a timeout.
  m_settings.cdnHost = "http://127.0.0.1:1/cdn/";
  ClientUpdateStage manager(&m_outcome, context());
  EXPECT_TRUE(manager.run());
  EXPECT_TRUE(m_recorder->isClientNeedUpdate());
  EXPECT_NE(m_log.text().find("launcher:fetchRemoteClientVersion:fetch remote version failed, error code:7"),
            std::string::npos);
}

// How each of the two places behaves and how many requests the test server should count for each.
// A base that cannot be reached counts 0, because its requests never arrive at the test server.
struct DocumentSourceCase {
  const char* name;
  bool baseReachable;  // false: nothing listens at the CDN base
  int baseStatus;      // 0: the document; otherwise this status
  int mirrorStatus;
  bool fetched;
  int baseRequests;
  int mirrorRequests;
};

class VersionDocumentSource : public ClientUpdateStageTest, public ::testing::WithParamInterface<DocumentSourceCase> {};

// The document is asked of the CDN base, then of each mirror, within every try.
TEST_P(VersionDocumentSource, FailingBaseIsLeftForTheMirror) {
  const DocumentSourceCase& c = GetParam();
  installed(10, 104, 200);
  m_recorder->setOldClientVersion(104);
  // The same versions as installed, so a fetched document leaves nothing to update. The pending
  // flag is then cleared exactly when the fetch worked, and the test uses it as the sign of
  // success.
  const std::string document = R"({"launcherVersion": 10, "GameVersion": 104, "engine2Version": 200})";
  morvik_test::FileFaults baseFaults;
  baseFaults.status = c.baseStatus;
  morvik_test::FileFaults mirrorFaults;
  mirrorFaults.status = c.mirrorStatus;
  m_server.serveFile("/cdn/version.json", document, baseFaults);
  m_server.serveFile("/mirror/version.json", document, mirrorFaults);
  if (!c.baseReachable) m_settings.cdnHost = "http://127.0.0.1:1/cdn/";
  // The mirror is another path on the same server, which keeps a separate request count for it.
  m_settings.cdnMirrors = {m_server.url("/mirror/")};

  ClientUpdateStage manager(&m_outcome, context());
  EXPECT_TRUE(manager.run());
  EXPECT_EQ(!c.fetched, m_recorder->isClientNeedUpdate()) << m_log.text();
  EXPECT_EQ(c.baseRequests, m_server.requestCount("/cdn/version.json"));
  EXPECT_EQ(c.mirrorRequests, m_server.requestCount("/mirror/version.json"));
  EXPECT_EQ(c.fetched, m_log.text().find("launcher:fetchRemoteClientVersion:") == std::string::npos) << m_log.text();
}

// FailingBase needs one request at each place, because the mirror is asked within the same try.
// When both fail, three tries at two places give 3 and 3. With a dead base only the mirror's three
// are seen.
INSTANTIATE_TEST_SUITE_P(Cases, VersionDocumentSource,
                         ::testing::Values(DocumentSourceCase{"BaseServes", true, 0, 0, true, 1, 0},
                                           DocumentSourceCase{"DeadBase", false, 0, 0, true, 0, 1},
                                           DocumentSourceCase{"FailingBase", true, 503, 0, true, 1, 1},
                                           DocumentSourceCase{"BothFail", true, 500, 404, false, 3, 3},
                                           DocumentSourceCase{"DeadBaseFailingMirror", false, 0, 500, false, 0, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The recorded client version is set to 104 as well. With the 0 from SetUp the lower number would
// count and the published 104 would look like an update.
TEST_F(ClientUpdateStageTest, NothingToUpdateClearsThePendingFlag) {
  installed(10, 104, 200);
  m_recorder->setOldClientVersion(104);
  published("version.json", R"({"launcherVersion": 10, "GameVersion": 104, "engine2Version": 200})");
  ClientUpdateStage manager(&m_outcome, context());
  EXPECT_TRUE(manager.run());
  EXPECT_FALSE(m_recorder->isClientNeedUpdate());
}

// Files of a running game must not be replaced. The newer version is noted through the pending
// flag for a later launch, run() returns true, and the package on the server is never requested.
TEST_F(ClientUpdateStageTest, UpdateFoundAfterTheGameStartedIsOnlyRecorded) {
  installed(10, 104, 200);
  m_recorder->setOldClientVersion(104);
  m_recorder->setClientNeedUpdate(false);
  published("version.json", R"({"launcherVersion": 10, "GameVersion": 105})");
  m_server.serveFile("/cdn/105/diff_104_105.zip", makeZip({{"a.txt", "a"}}));
  // Set before the stage runs, because the check has to find the game already started when it
  // decides about the download.
  m_runState.setGameStarted();
  ClientUpdateStage manager(&m_outcome, context());
  EXPECT_TRUE(manager.run());
  EXPECT_TRUE(m_recorder->isClientNeedUpdate());
  EXPECT_FALSE(manager.isDownloading());
  EXPECT_EQ(m_server.requestCount("/cdn/105/diff_104_105.zip"), 0);
}

// The recorded client version is still 0 here, so the full package is chosen although version 104
// is on disk.
TEST_F(ClientUpdateStageTest, FullClientPackageIsInstalledRecordedAndAnnounced) {
  installed(10, 104, 200);
  // A record of checked game resources from the earlier client; the installation has to remove it.
  writeFile(path("client/game_res_version.json"), "{}");
  published("version.json", R"({"launcherVersion": 10, "GameVersion": 105})");
  m_server.serveFile("/cdn/105/client.zip",
                     makeZip({{"game.dat", "game"}, {"clientVersion.json", R"({"clientVersion": 105})"}}));

  ClientUpdateStage manager(&m_outcome, context());
  // False tells the caller that there is something to wait for, and awaitDownloads then gives the
  // result.
  ASSERT_FALSE(manager.run());
  EXPECT_TRUE(manager.isDownloading());
  ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::Installed);

  EXPECT_FALSE(manager.isDownloading());
  EXPECT_TRUE(m_outcome.errors.empty());
  EXPECT_EQ(m_outcome.unzipBegins, 1) << "unpacking reaches the observer";
  EXPECT_EQ(readFile(path("client/game.dat")), "game");
  // The new version is recorded only by a successful installation. Together with the cleared flag
  // and update type 0 this leaves the stage with nothing more to do.
  EXPECT_EQ(m_recorder->getOldClientVersion(), 105);
  EXPECT_FALSE(m_recorder->isClientNeedUpdate());
  EXPECT_EQ(manager.currentUpdateType(), 0);
  // Resources are checked again against the new client.
  EXPECT_FALSE(fs::exists(path("client/game_res_version.json")));
  // The package stays after success, and the manifest check below compares its recorded size with
  // this file. After a failed installation it is deleted instead.
  EXPECT_TRUE(fs::exists(path("download/105/client.zip")));
  for (int type : m_outcome.progressTypes) EXPECT_EQ(type, 2);
  EXPECT_NE(m_log.text().find("ClientUpdateMgr::onSucc(), ClientDownloadedEvent::emit"), std::string::npos);
  // What the package installed is recorded for later verification.
  Install::InstallManifest manifest;
  ASSERT_TRUE(Install::readManifest(m_settings.projectDir, "engine1", manifest));
  ASSERT_EQ(manifest.packages.size(), 1u);
  EXPECT_EQ(manifest.packages[0].version, 105u);
  EXPECT_EQ(manifest.packages[0].size, fs::file_size(path("download/105/client.zip")));
  EXPECT_NE(manifest.packages[0].url.find("/cdn/105/client.zip"), std::string::npos);
  // One entry for each file of the package, in archive order, with paths relative to the project
  // directory: "game.dat" becomes "client/game.dat" with the 4 bytes of "game".
  ASSERT_EQ(manifest.files.size(), 2u);
  EXPECT_EQ(manifest.files[0].path, "client/game.dat");
  EXPECT_EQ(manifest.files[0].size, 4u);
  EXPECT_EQ(manifest.files[1].path, "client/clientVersion.json");
}

// The first failure concerns only the difference package and stays inside the stage: it is logged,
// the full package is fetched, and the observer hears of no error.
TEST_F(ClientUpdateStageTest, BrokenDifferencePackageFallsBackToTheFullPackageOnce) {
  installed(10, 104, 200);
  m_recorder->setOldClientVersion(104);
  published("version.json", R"({"launcherVersion": 10, "GameVersion": 105})");
  // 40000 equal bytes download without trouble but are no archive, so the failure comes after the
  // file has been saved, while it is being unpacked.
  m_server.serveFile("/cdn/105/diff_104_105.zip", std::string(40000, 'x'));
  m_server.serveFile("/cdn/105/client.zip", makeZip({{"clientVersion.json", R"({"clientVersion": 105})"}}));

  ClientUpdateStage manager(&m_outcome, context());
  ASSERT_FALSE(manager.run());
  ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::Installed);

  EXPECT_TRUE(m_outcome.errors.empty());
  EXPECT_EQ(m_recorder->getOldClientVersion(), 105);
  const std::string text = m_log.text();
  EXPECT_NE(text.find("ClientUpdateMgr::onFail() for old client diff package, reason=afterSavedToStorage "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("try the full package: " + cdn("105/client.zip")), std::string::npos);
}

// Both packages are broken, so the fallback runs once and then ends in a single report to the
// observer, not in a loop between the two.
TEST_F(ClientUpdateStageTest, FullPackageFailingAfterTheDifferencePackageIsFinal) {
  installed(10, 104, 200);
  m_recorder->setOldClientVersion(104);
  published("version.json", R"({"launcherVersion": 10, "GameVersion": 105})");
  m_server.serveFile("/cdn/105/diff_104_105.zip", std::string(40000, 'x'));
  m_server.serveFile("/cdn/105/client.zip", std::string(30000, 'y'));

  ClientUpdateStage manager(&m_outcome, context());
  ASSERT_FALSE(manager.run());
  ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::Failed);

  const auto errors = m_outcome.failures(1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, 2);
  // rfind with position 0 can only match at the start, so this checks that the reason begins with
  // the text and leaves what follows open.
  EXPECT_EQ(errors[0].second.rfind(" reason=afterSavedToStorage ", 0), 0u) << errors[0].second;
  EXPECT_EQ(countOf(m_log.text(), "try the full package: "), 1);
  EXPECT_TRUE(m_recorder->isClientNeedUpdate());
  // The broken file is deleted, so a Retry cannot take it for a finished download.
  EXPECT_FALSE(fs::exists(path("download/105/client.zip")));

  // Retry fetches the full package again; fixed on the server, it installs.
  const int diffRequests = m_server.requestCount("/cdn/105/diff_104_105.zip");
  m_server.serveFile("/cdn/105/client.zip", makeZip({{"clientVersion.json", R"({"clientVersion": 105})"}}));
  manager.requestRetry();
  ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::Installed);
  EXPECT_EQ(m_outcome.failures(1).size(), 1u);
  EXPECT_EQ(m_recorder->getOldClientVersion(), 105);
  // The count is unchanged: once the difference package has failed, a Retry goes straight to the
  // full package and does not try the broken one again.
  EXPECT_EQ(m_server.requestCount("/cdn/105/diff_104_105.zip"), diffRequests);
}

TEST_F(ClientUpdateStageTest, RetriesFromAnotherThreadDuringTheDownloadStillInstall) {
  installed(10, 0, 200);
  published("version.json", R"({"launcherVersion": 10, "GameVersion": 105})");
  std::string payload;
  // Varied bytes, so a piece that is lost or doubled by a restart shows in the comparison at the
  // end. The largest product, 199999 * 7919 = 1583792081, still fits in an int.
  for (int i = 0; i < 200000; ++i) payload += static_cast<char>((i * 7919) >> 3);
  morvik_test::FileFaults slow;
  // Small chunks with a pause between them stretch the transfer, so that Retry calls 30 ms apart
  // can fall into it.
  slow.chunkSize = 8192;
  slow.chunkDelay = std::chrono::milliseconds(5);
  m_server.serveFile("/cdn/105/client.zip",
                     makeZip({{"payload.bin", payload}, {"clientVersion.json", R"({"clientVersion": 105})"}}), slow);

  ClientUpdateStage manager(&m_outcome, context());
  ASSERT_FALSE(manager.run());
  // Retry pressed on the user-interface thread while the worker serves the
  // download: each restarts it there.
  std::thread ui([&] {
    for (int i = 0; i < 6; ++i) {
      // requestRetry is called here while awaitDownloads runs on another thread, so it must only
      // hand over the wish and leave the restart to the thread that serves the download.
      manager.requestRetry();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  const DownloadsOutcome outcome = awaitDownloads(manager);
  // Joined before the assertion: a failed ASSERT leaves the test at once, and destroying a thread
  // that is still joinable ends the whole program.
  ui.join();
  ASSERT_EQ(outcome, DownloadsOutcome::Installed);

  // A restart that was asked for is not a failure, so none of the six requests may reach the
  // observer as an error.
  EXPECT_TRUE(m_outcome.errors.empty());
  EXPECT_EQ(readFile(path("client/payload.bin")), payload);
  EXPECT_EQ(m_recorder->getOldClientVersion(), 105);
  // Installed: a later Retry has nothing to restart.
  manager.restartDownload();
  EXPECT_NE(m_log.text().find("ClientUpdateMgr::restartDownload, no package to download, ignored"), std::string::npos);
}

// A launcher package that downloads without trouble but must not be installed, and the log text
// that its failure leaves.
struct LauncherPackageCase {
  const char* name;
  std::string package;
  const char* event;  // followed by the launcher's trial directory
};

class BadLauncherPackage : public ClientUpdateStageTest, public ::testing::WithParamInterface<LauncherPackageCase> {};

// The package is unpacked and checked away from the installed launcher, so a bad one costs only
// the download. The old executable and its version file must be the same as before.
TEST_P(BadLauncherPackage, EndsInTheDownloadErrorAndLeavesTheInstalledLauncher) {
  const LauncherPackageCase& c = GetParam();
  installed(100, 104, 200);
  writeFile(path("launcher/MorvikLauncher"), "installed launcher");
  published("version.json", R"({"launcherVersion": 101})");
  m_server.serveFile("/cdn/101/launcher_S.zip", c.package);

  ClientUpdateStage manager(&m_outcome, context());
  ASSERT_FALSE(manager.run());
  ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::Failed);

  const auto errors = m_outcome.failures(1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, 1);
  const std::string text = m_log.text();
  // The event is followed directly by the trial directory and a line end. The directory in which
  // the package was checked must not show up in it, which the loop below tests for each error
  // line.
  EXPECT_NE(text.find(c.event + path("launcher/trial/") + "\n"), std::string::npos) << text;
  for (std::size_t at = text.find("[ERROR]"); at != std::string::npos; at = text.find("[ERROR]", at + 1)) {
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(line.find("verify"), std::string::npos) << "events name where the launcher is installed: " << line;
  }
  EXPECT_EQ(readFile(path("launcher/MorvikLauncher")), "installed launcher");
  EXPECT_EQ(readFile(path("launcher/version.json")), "{\"launcherVersion\": 100}");
  // Neither the package nor the directory used for checking may remain, otherwise a Retry could
  // start from the bad content.
  EXPECT_FALSE(fs::exists(path("download/101/launcher_S.zip")));
  EXPECT_FALSE(fs::exists(path("download/101/verify")));
}

// The first package unpacks but its executable does not have the listed digest. The second is no
// archive at all, so it fails before there are files to compare.
INSTANTIATE_TEST_SUITE_P(Cases, BadLauncherPackage,
                         ::testing::Values(LauncherPackageCase{"ChecksumMismatch", launcherPackage(101, true),
                                                               "launcher:checkMd5:"},
                                           LauncherPackageCase{"NotAZip", std::string(30000, 'z'), ", destDir="}),
                         [](const auto& info) { return std::string(info.param.name); });

// A good package ends in launcher/trial while the installed launcher stays as it is. The outcome
// is LauncherInstalled and not Installed, so the caller can tell that the new launcher has to be
// started next.
TEST_F(ClientUpdateStageTest, VerifiedLauncherPackageIsPutOnTrialBesideTheInstalledLauncher) {
  installed(100, 104, 200);
  writeFile(path("launcher/MorvikLauncher"), "installed launcher");
  // A file from an earlier trial. It must disappear, or the new launcher would run beside files
  // that its package does not contain.
  writeFile(path("launcher/trial/left-over.txt"), "from an earlier run");
  m_settings.cmdLine = "userId=1&gameType=g1";
  published("version.json", R"({"launcherVersion": 101})");
  m_server.serveFile("/cdn/101/launcher_S.zip", launcherPackage(101, false));

  ClientUpdateStage manager(&m_outcome, context());
  ASSERT_FALSE(manager.run());
  ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::LauncherInstalled);

  // The new launcher replaces the installed one itself, once it has started.
  EXPECT_EQ(readFile(path("launcher/trial/MorvikLauncher")), "launcher executable 101");
  EXPECT_EQ(readFile(path("launcher/trial/version.json")), "{\"launcherVersion\": 101}");
  EXPECT_TRUE(fs::exists(path("launcher/trial/checksums.md5")));
  EXPECT_FALSE(fs::exists(path("launcher/trial/left-over.txt")));
  EXPECT_EQ(readFile(path("launcher/MorvikLauncher")), "installed launcher");
  EXPECT_EQ(readFile(path("launcher/version.json")), "{\"launcherVersion\": 100}");
  // Records which version this update was for. The next launcher to start compares it with the
  // published one, as the test of a chain of restarts shows.
  EXPECT_EQ(Settings::readConfigInt(path("launcher/selfupdate.json"), "launcherVersion"), 101);
  EXPECT_FALSE(fs::exists(path("download/101/verify")));
  // Checking and putting on trial may take several steps, but the observer is told of only one
  // unpacking.
  EXPECT_EQ(m_outcome.unzipBegins, 1) << "the window shows one unpacking";
  EXPECT_FALSE(m_recorder->isClientNeedUpdate());
  EXPECT_TRUE(m_outcome.errors.empty());
}

// The list travels in the package and guards only against damage, which the
// unpacking's CRC check catches: a package without it is installed, loudly.
TEST_F(ClientUpdateStageTest, LauncherPackageWithoutChecksumListIsInstalledWithAWarning) {
  installed(100, 104, 200);
  writeFile(path("launcher/MorvikLauncher"), "installed launcher");
  published("version.json", R"({"launcherVersion": 101})");
  // The last argument leaves checksums.md5 out of the package; the two files in it are the same as
  // in the good package.
  m_server.serveFile("/cdn/101/launcher_S.zip", launcherPackage(101, false, false));

  ClientUpdateStage manager(&m_outcome, context());
  ASSERT_FALSE(manager.run());
  ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::LauncherInstalled);

  EXPECT_EQ(readFile(path("launcher/trial/MorvikLauncher")), "launcher executable 101");
  EXPECT_TRUE(m_outcome.errors.empty());
  const std::string text = m_log.text();
  // The missing list must leave two traces, a warning and the checksum event with the trial
  // directory, although the installation succeeds and no error reaches the observer.
  EXPECT_NE(text.find("[WARNING]: launcher package has no checksums.md5"), std::string::npos) << text;
  EXPECT_NE(text.find("launcher:checkMd5:no checksums.md5 in the package, " + path("launcher/trial/")),
            std::string::npos)
      << text;
}

// A published launcher package whose own version.json is older than the
// version announced for it: the restarted launcher does not fetch it again.
TEST_F(ClientUpdateStageTest, LauncherIsUpdatedOnlyOnceInAChainOfRestarts) {
  installed(100, 104, 200);
  published("version.json", R"({"launcherVersion": 101})");
  // Announced as 101, but the version file inside says 100. After the update the installed version
  // is still below the published one, and comparing those two alone would fetch the package at
  // every restart.
  m_server.serveFile("/cdn/101/launcher_S.zip", launcherPackage(100, false));
  {
    ClientUpdateStage manager(&m_outcome, context());
    ASSERT_FALSE(manager.run());
    ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::LauncherInstalled);
  }
  // The note holds the announced 101, not the 100 from the package; that is what lets the
  // restarted launcher recognise the same offer.
  EXPECT_EQ(Settings::readConfigInt(path("launcher/selfupdate.json"), "launcherVersion"), 101);
  const int packageRequests = m_server.requestCount("/cdn/101/launcher_S.zip");

  // The restarted launcher.
  ClientUpdateStage restarted(&m_outcome, context());
  EXPECT_TRUE(restarted.run()) << "nothing is downloaded";
  EXPECT_EQ(restarted.currentUpdateType(), 0);
  EXPECT_EQ(m_server.requestCount("/cdn/101/launcher_S.zip"), packageRequests);
  // The note is used up by the launcher that reads it, so it suppresses the update for one start
  // only.
  EXPECT_FALSE(fs::exists(path("launcher/selfupdate.json")));
  const std::string text = m_log.text();
  EXPECT_EQ(countOf(text, "launcher:launcherUpdateRepeated:remote launcherVersion=101, installed launcherVersion=100"),
            1)
      << text;

  // The next launch (no restart behind it) tries the package again.
  ClientUpdateStage nextLaunch(&m_outcome, context());
  // With the note gone, 101 against 100 counts as an ordinary update again, so a package corrected
  // in the meantime can still get through.
  EXPECT_TRUE(nextLaunch.checkWhetherNeedUpdate());
  EXPECT_EQ(nextLaunch.currentUpdateType(), 1);
}

// The launcher's own update is decided by the version, the record of bad
// versions and the staged rollout; whatever holds the launcher back, the
// client update of the same document is taken.
TEST_F(ClientUpdateStageTest, LauncherUpdateFollowsBadVersionsAndTheRollout) {
  // Both 1 and a share above it mean every installation, and so does a missing value; 0 and below
  // mean none. A value that is not a number holds the launcher back instead of releasing it to
  // everyone. A version recorded as bad is refused even at a full share.
  const struct {
    const char* rollout;  // JSON value of "launcherRollout"; null: absent
    bool bad;             // 101 recorded as bad
    int type;
  } cases[] = {
      {nullptr, false, 1}, {"1", false, 1}, {"2", false, 1},    {"0", false, 2},        {"-1", false, 2},
      {nullptr, true, 2},  {"1", true, 2},  {"null", false, 2}, {"\"junk\"", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rollout != nullptr ? c.rollout : "absent") + (c.bad ? ", bad" : ""));
    // The record of bad versions is a file in the project directory and would otherwise carry over
    // from one row to the next.
    fs::remove(fs::path(path("launcher/badversions.json")));
    installed(100, 104, 200);
    m_recorder->setOldClientVersion(104);
    if (c.bad) Install::recordBadLauncherVersion(m_project, 101);
    // The closing brace is missing on purpose: the rollout may be added first, and the brace
    // follows when the document is published.
    std::string document = R"({"launcherVersion": 101, "GameVersion": 105)";
    if (c.rollout != nullptr) document += std::string(R"(, "launcherRollout": )") + c.rollout;
    published("version.json", document + "}");
    ClientUpdateStage stage(&m_outcome, context());
    // True in each row. If the launcher is held back, the client's 105 against 104 remains, which
    // is why the expected type is then 2 and not 0.
    EXPECT_TRUE(stage.checkWhetherNeedUpdate());
    EXPECT_EQ(stage.currentUpdateType(), c.type);
  }
  // The log collects over all rows, so the three explanations, each produced by only some of them,
  // are looked for once after the loop.
  const std::string text = m_log.text();
  EXPECT_NE(text.find("[WARNING]: ClientUpdateMgr: launcher 101 did not start after an earlier self-update, not "
                      "installing it again"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[WARNING]: ClientUpdateMgr: \"launcherRollout\" is not a number; the new launcher is held back"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ClientUpdateMgr: launcher 101 is rolled out to a share of 0 of the installations, not yet to "
                      "this one"),
            std::string::npos)
      << text;
}

TEST_F(ClientUpdateStageTest, StagedRolloutTakesTheSameInstallationsOnEveryRun) {
  installed(100, 104, 200);
  // With a share of one half either answer can be right for this installation. The test therefore
  // does not fix the result, only that it stays the same and follows from the stored id.
  published("version.json", R"({"launcherVersion": 101, "launcherRollout": 0.5})");
  ClientUpdateStage first(&m_outcome, context());
  ASSERT_TRUE(first.checkWhetherNeedUpdate());
  const std::string id = readFile(path("launcher/installation.id"));
  // 36 characters of id and one more after them, which is cut off below before the id is used.
  ASSERT_EQ(id.size(), 37u) << id;
  for (int run = 0; run < 3; ++run) {
    ClientUpdateStage again(&m_outcome, context());
    ASSERT_TRUE(again.checkWhetherNeedUpdate());
    EXPECT_EQ(again.currentUpdateType(), first.currentUpdateType());
  }
  EXPECT_EQ(readFile(path("launcher/installation.id")), id);
  // The choice depends on the id, the version and the share alone, so it can be computed here
  // again and compared with what the stage decided.
  EXPECT_EQ(first.currentUpdateType() == 1, LauncherRollout::takes(id.substr(0, 36), 101, 0.5));
}

TEST_F(ClientUpdateStageTest, RestartedLauncherStillTakesANewerLauncherAndClientUpdates) {
  installed(101, 104, 200);
  m_recorder->setOldClientVersion(104);
  // The note of a successful update: it names 101 and 101 is installed. There is nothing to
  // repeat, so it must not keep the launcher from going on to the client.
  writeFile(path("launcher/selfupdate.json"), "{\"launcherVersion\": 101}\n");
  published("version.json", R"({"launcherVersion": 101, "GameVersion": 105})");
  ClientUpdateStage client(&m_outcome, context());
  EXPECT_TRUE(client.checkWhetherNeedUpdate());
  EXPECT_EQ(client.currentUpdateType(), 2) << "the restart after a good update goes on to the client";

  // Written again so that the second stage starts as a freshly restarted launcher too. The note
  // says 101 and the server now says 102, and only the same version counts as repeated.
  writeFile(path("launcher/selfupdate.json"), "{\"launcherVersion\": 101}\n");
  published("version.json", R"({"launcherVersion": 102})");
  ClientUpdateStage launcher(&m_outcome, context());
  EXPECT_TRUE(launcher.checkWhetherNeedUpdate());
  EXPECT_EQ(launcher.currentUpdateType(), 1) << "a version announced since is taken";
  EXPECT_EQ(m_log.text().find("launcherUpdateRepeated"), std::string::npos);
}

// Starting the downloader's thread can fail (no memory for its stack): the
// failure reaches the window like a failed download, and Retry works.
TEST_F(ClientUpdateStageTest, DownloaderThatCannotStartEndsInTheErrorAndRetryStartsIt) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer's runtime starts threads of its own, which the
  // exhausted stack limit this test sets would refuse as well.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  installed(10, 0, 200);
  published("version.json", R"({"launcherVersion": 10, "GameVersion": 105})");
  m_server.serveFile("/cdn/105/client.zip", makeZip({{"clientVersion.json", R"({"clientVersion": 105})"}}));
  ClientUpdateStage manager(&m_outcome, context());
  {
    // Thread starts are refused only inside this block. It has to end before awaitDownloads, since
    // that helper starts a thread itself through std::async.
    morvik_test::ThreadStartRefusal refusal;
    if (!refusal.active()) GTEST_SKIP() << "this system cannot be made to refuse new threads";
    // False although no download is running: the stage still has a package to fetch, and the
    // caller must go on to wait for a Retry.
    const bool done = manager.run();
    EXPECT_FALSE(done) << "the stage waits for Retry";
  }
  const auto errors = m_outcome.failures(1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], std::make_pair(2, std::string(" reason=failed to download client.zip")));
  EXPECT_NE(m_log.text().find(" reason=failed to download client.zip"), std::string::npos)
      << "reported to analytics like any failed download\n"
      << m_log.text();
  EXPECT_FALSE(manager.isDownloading());
  // The failure came before anybody was waiting. It has to be kept, so that a wait that begins
  // later returns at once instead of blocking.
  EXPECT_EQ(awaitDownloads(manager), DownloadsOutcome::Failed);

  manager.requestRetry();
  // Thread starts work again, so the same stage can finish without being built anew.
  ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::Installed);
  EXPECT_EQ(m_recorder->getOldClientVersion(), 105);
}

}  // namespace

// ---- Signed packages and version documents ----

namespace {

using morvik_test::signatureOf;

// A fault that answers with 404, for rows in which a signature does not exist. It stays attached
// to the path, so such rows clear it at their end.
morvik_test::FileFaults notFound() {
  morvik_test::FileFaults faults;
  faults.status = 404;
  return faults;
}

// The form in which trust() takes a key: one line for each.
std::string keyLine(const Trust::KeyPair& key) {
  return Trust::publicKeyLine(key.publicKey);
}

// Adds signing to the fixture. Packages and documents are signed in the test with keys generated
// for it, and trust() decides which of these the launcher accepts. Tests publish a correct state
// first and then overwrite the single file their case is about.
class SignedClientUpdateTest : public ClientUpdateStageTest {
 protected:
  // Publishes the version document and engine2.zip of version 201, each
  // signed by `signer` unless told otherwise.
  void publishEngine(const Trust::KeyPair& signer, const std::string& package) {
    // The launcher version equals the installed 100 of most tests, so the check passes over the
    // launcher and offers engine2 version 201.
    const std::string doc = R"({"launcherVersion": 100, "engine2Version": 201})";
    published("version.json", doc);
    m_server.serveFile("/cdn/version.json.minisig", signatureOf(signer, doc, "file=version.json"));
    m_server.serveFile("/cdn/201/engine2.zip", package);
    // The comment carries file name and version, because a package signature is accepted only if
    // both are the expected ones. The document's signature above names only its file.
    m_server.serveFile("/cdn/201/engine2.zip.minisig", signatureOf(signer, package, "file=engine2.zip version=201"));
  }
  // Replaces the whole list and does not add to it. The signature check of the fixture works with
  // this member, so the call has to come before the run whose decisions it should affect.
  void trust(std::vector<std::string> lines) { m_trustedKeys = Trust::KeyRing(lines); }

  // The keys have fixed parts: k1 is the key the launcher lists, k2 joins the list only in the
  // rotation test, and k3 is never listed.
  const Trust::KeyPair k1 = *Trust::generateKeyPair();
  const Trust::KeyPair k2 = *Trust::generateKeyPair();
  const Trust::KeyPair k3 = *Trust::generateKeyPair();
  // The good package. Its content "engine 201" is what tests look for on disk to tell a correct
  // installation from an older or changed one.
  const std::string engine =
      makeZip({{"engine2.dat", "engine 201"}, {"engine2Version.json", R"({"engine2Version": 201})"}});
};

// Without a list the signatures are not even requested. The junk published here would fail the
// installation if it were fetched and checked.
TEST_F(SignedClientUpdateTest, WithoutKeysNoSignatureIsFetched) {
  installed(100, -1, 200);
  m_settings.newEngine = true;
  publishEngine(k1, engine);
  m_server.serveFile("/cdn/201/engine2.zip.minisig", "junk that would be refused");
  ClientUpdateStage manager(&m_outcome, context());
  ASSERT_FALSE(manager.run());
  ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::Installed);
  EXPECT_EQ(readFile(path("engine2/engine2.dat")), "engine 201");
  EXPECT_EQ(m_server.requestCount("/cdn/version.json.minisig"), 0);
  EXPECT_EQ(m_server.requestCount("/cdn/201/engine2.zip.minisig"), 0);
}

// Two separate checks have to pass, the document before its versions are used and the package
// before it is unpacked; the log names both.
TEST_F(SignedClientUpdateTest, SignedDocumentAndPackageInstall) {
  installed(100, -1, 200);
  m_settings.newEngine = true;
  trust({keyLine(k1)});
  publishEngine(k1, engine);
  ClientUpdateStage manager(&m_outcome, context());
  ASSERT_FALSE(manager.run());
  ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::Installed);
  EXPECT_EQ(readFile(path("engine2/engine2.dat")), "engine 201");
  EXPECT_TRUE(m_outcome.errors.empty());
  const std::string log = m_log.text();
  EXPECT_NE(log.find("signature accepted: file=version.json, key=" + Trust::keyIdText(k1.publicKey.id)),
            std::string::npos);
  EXPECT_NE(log.find("signature accepted: file=engine2.zip"), std::string::npos);
}

// Each attack on the package is refused before unpacking: the download fails
// (Retry), nothing reaches engine2/, the refused file is gone, and the log and
// analytics name file, key and reason.
TEST_F(SignedClientUpdateTest, RefusedPackagesAreFailedDownloadsAndNeverUnpacked) {
  std::string flipped = engine;
  // Changes one bit in the middle byte. The size stays the same, so only the signature over the
  // content can notice it before unpacking.
  flipped[flipped.size() / 2] ^= 0x20;
  const std::string older =
      makeZip({{"engine2.dat", "engine 199"}, {"engine2Version.json", R"({"engine2Version": 199})"}});
  // What is served as engine2.zip, its signature and the text that the log must contain. An empty
  // optional stands for a signature that does not exist, which is not the same as one with
  // unusable content.
  struct Attack {
    const char* name;
    std::string package;
    std::optional<std::string> signature;  // nothing: no .minisig at all
    std::string logged;
  };
  const std::string keyId = Trust::keyIdText(k1.publicKey.id);
  // The older package is a correctly signed one: file and signature fit together, and only the
  // comparison of 199 with the announced 201 refuses it. In the last three rows no key can be
  // read, so the log has "key=none".
  const Attack attacks[] = {
      {"wrong key", engine, signatureOf(k3, engine, "file=engine2.zip version=201"),
       "reason=signed by a key that is not trusted"},
      {"one byte flipped in the package", flipped, signatureOf(k1, engine, "file=engine2.zip version=201"),
       "does not match the file"},
      {"a valid signature of another file", engine, signatureOf(k1, engine, "file=client.zip version=201"),
       "signature is for client.zip, not engine2.zip"},
      {"an older signed version", older, signatureOf(k1, older, "file=engine2.zip version=199"),
       "signed version 199 is not the announced 201"},
      {"a missing .minisig", engine, std::nullopt, "key=none, reason=no signature (http status 404)"},
      {"a .minisig of 10 MB", engine, std::string(10 << 20, 'A'), "key=none, reason=signature file larger than"},
      {"a .minisig of junk", engine, "untrusted comment: x\nnot base64\n",
       "key=none, reason=signature file incomplete"},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    // Each row starts from an empty engine folder, so that finding no engine2.dat afterwards
    // speaks for this row alone.
    fs::remove_all(path("engine2"));
    fs::create_directories(path("engine2"));
    installed(100, -1, 200);
    m_settings.newEngine = true;
    trust({keyLine(k1)});
    // This also publishes a correct signature for the package; the lines after it put the
    // signature of the row in its place.
    publishEngine(k1, attack.package);
    if (attack.signature) {
      m_server.serveFile("/cdn/201/engine2.zip.minisig", *attack.signature);
    } else {
      m_server.serveFile("/cdn/201/engine2.zip.minisig", "", notFound());
    }
    // A new observer for each row, so the one failure and the zero unpackings are counted for this
    // row only.
    Outcome outcome;
    ClientUpdateStage manager(&outcome, context());
    ASSERT_FALSE(manager.run());
    ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::Failed);
    EXPECT_EQ(outcome.failures(1).size(), 1u);
    EXPECT_EQ(outcome.unzipBegins, 0);
    EXPECT_FALSE(fs::exists(path("engine2/engine2.dat")));
    EXPECT_FALSE(fs::exists(path("download/201/engine2.zip")));
    EXPECT_NE(m_log.text().find(std::string("launcher:signatureRefused:file=engine2.zip, ")), std::string::npos);
    EXPECT_NE(m_log.text().find(attack.logged), std::string::npos) << attack.logged;
    // Clears the 404 of the row without a signature, which would otherwise hide the signatures
    // published for later rows.
    m_server.setFaults("/cdn/201/engine2.zip.minisig", {});
  }
}

// The first signature is made with k2, which is not listed here. Only the signature on the server
// is replaced, so the Retry has to fetch and judge it anew instead of keeping the earlier refusal.
TEST_F(SignedClientUpdateTest, RetryAfterARefusalInstallsOnceTheSignatureIsRight) {
  installed(100, -1, 200);
  m_settings.newEngine = true;
  trust({keyLine(k1)});
  publishEngine(k1, engine);
  m_server.serveFile("/cdn/201/engine2.zip.minisig", signatureOf(k2, engine, "file=engine2.zip version=201"));
  ClientUpdateStage manager(&m_outcome, context());
  ASSERT_FALSE(manager.run());
  ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::Failed);
  m_server.serveFile("/cdn/201/engine2.zip.minisig", signatureOf(k1, engine, "file=engine2.zip version=201"));
  manager.requestRetry();
  ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::Installed);
  EXPECT_EQ(readFile(path("engine2/engine2.dat")), "engine 201");
}

// A refused package is never the end while a mirror may hold a good copy:
// the signature is looked for at every place of the file, and a package whose
// bytes a trusted signature does not vouch for is fetched again from the next
// mirror. Only when every place has been tried does the download fail (Retry).
TEST_F(SignedClientUpdateTest, RefusedPackagesFailOverToTheNextMirror) {
  std::string flipped = engine;
  flipped[flipped.size() / 2] ^= 0x20;
  const std::string older =
      makeZip({{"engine2.dat", "engine 199"}, {"engine2Version.json", R"({"engine2Version": 199})"}});
  const std::string good = signatureOf(k1, engine, "file=engine2.zip version=201");
  // What one place serves: the package and, if there is one, its signature.
  struct Place {
    std::string package;
    std::optional<std::string> signature;  // nothing: no .minisig there
  };
  struct Case {
    const char* name;
    Place cdn;
    Place mirror;
    bool installs;
    // Separates two kinds of failover. A missing or foreign signature says nothing against the
    // bytes, so only the signature is fetched from the mirror and the downloaded package is kept.
    // If a listed key vouches for other bytes, the package itself has to be fetched again.
    bool fetchedFromMirror;  // the package itself, not only its signature
    const char* logged;
  };
  // The first two rows keep the CDN's package, the next two replace it with the mirror's, and the
  // last two fail. In the last row the package is never requested from the mirror, since without
  // any signature another copy would not help.
  const Case cases[] = {
      {"no signature on the CDN",
       {engine, std::nullopt},
       {engine, good},
       true,
       false,
       "no signature (http status 404)"},
      {"a foreign key's signature on the CDN",
       {engine, signatureOf(k3, engine, "file=engine2.zip version=201")},
       {engine, good},
       true,
       false,
       "signed by a key that is not trusted"},
      {"a changed package on the CDN", {flipped, good}, {engine, good}, true, true, "does not match the file"},
      {"an older package signed for its version on the CDN",
       {older, signatureOf(k1, older, "file=engine2.zip version=199")},
       {engine, good},
       true,
       true,
       "signed version 199 is not the announced 201"},
      {"a changed package everywhere", {flipped, good}, {flipped, good}, false, true, "does not match the file"},
      {"no signature anywhere", {engine, std::nullopt}, {engine, std::nullopt}, false, false, "no signature"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove_all(path("engine2"));
    fs::create_directories(path("engine2"));
    installed(100, -1, 200);
    m_settings.newEngine = true;
    m_settings.cdnMirrors = {m_server.url("/mirror/")};
    trust({keyLine(k1)});
    publishEngine(k1, row.cdn.package);
    // Serves the package and its signature below one base path, or a 404 for the signature. For
    // the CDN it overwrites what publishEngine has just put there.
    const auto place = [this](const std::string& base, const Place& where) {
      m_server.serveFile(base + "201/engine2.zip", where.package);
      if (where.signature) {
        m_server.serveFile(base + "201/engine2.zip.minisig", *where.signature);
      } else {
        m_server.serveFile(base + "201/engine2.zip.minisig", "", notFound());
      }
    };
    place("/cdn/", row.cdn);
    place("/mirror/", row.mirror);
    // The server and the log keep counting across the rows, so each row compares with the numbers
    // from before its own run.
    const int mirrorBefore = m_server.requestCount("/mirror/201/engine2.zip");
    const int refusalsBefore = countOf(m_log.text(), "launcher:signatureRefused:file=engine2.zip");
    Outcome outcome;
    ClientUpdateStage manager(&outcome, context());
    ASSERT_FALSE(manager.run());
    ASSERT_EQ(awaitDownloads(manager), row.installs ? DownloadsOutcome::Installed : DownloadsOutcome::Failed);
    if (row.installs) {
      EXPECT_EQ(readFile(path("engine2/engine2.dat")), "engine 201");
      EXPECT_TRUE(outcome.errors.empty());
    } else {
      EXPECT_EQ(outcome.failures(1).size(), 1u);
      EXPECT_FALSE(fs::exists(path("engine2/engine2.dat")));
      EXPECT_FALSE(fs::exists(path("download/201/engine2.zip")));
      EXPECT_EQ(outcome.unzipBegins, 0);
    }
    EXPECT_EQ(m_server.requestCount("/mirror/201/engine2.zip") > mirrorBefore, row.fetchedFromMirror);
    // The signature is looked for at the mirror in each row, whether or not the package is fetched
    // from there.
    EXPECT_GE(m_server.requestCount("/mirror/201/engine2.zip.minisig"), 1);
    // Every refused signature is reported on its own.
    EXPECT_GT(countOf(m_log.text(), "launcher:signatureRefused:file=engine2.zip"), refusalsBefore);
    EXPECT_NE(m_log.text().find(row.logged), std::string::npos) << row.logged;
    m_server.setFaults("/cdn/201/engine2.zip.minisig", {});
    m_server.setFaults("/mirror/201/engine2.zip.minisig", {});
  }
}

// A place that does not answer refuses nothing: it is left for the next one
// without a refusal event, and only a check that reached no place at all is
// reported, once.
TEST_F(SignedClientUpdateTest, UnreachablePlacesAreNotReportedAsRefusals) {
  // The number of refusals is given for each row because it is the point of the test: a place that
  // cannot be reached has not judged the package, and only the check as a whole can fail.
  const struct {
    const char* name;
    bool mirrorUp;
    bool installs;
    int refusals;
  } cases[] = {{"the CDN's signature cut off, the mirror's good", true, true, 0},
               {"the CDN's signature cut off, the mirror unreachable", false, false, 1}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove_all(path("engine2"));
    fs::create_directories(path("engine2"));
    installed(100, -1, 200);
    m_settings.newEngine = true;
    m_settings.cdnMirrors = {row.mirrorUp ? m_server.url("/mirror/") : "http://127.0.0.1:1/mirror/"};
    trust({keyLine(k1)});
    publishEngine(k1, engine);
    morvik_test::FileFaults cut;
    // The connection is dropped before the first byte of the signature, so the request ends
    // without an answer. That is treated differently from a 404, which is a definite answer and
    // counts as a refusal.
    cut.dropAfterBytes = 0;
    m_server.setFaults("/cdn/201/engine2.zip.minisig", cut);
    m_server.serveFile("/mirror/201/engine2.zip", engine);
    m_server.serveFile("/mirror/201/engine2.zip.minisig", signatureOf(k1, engine, "file=engine2.zip version=201"));
    const int refusalsBefore = countOf(m_log.text(), "launcher:signatureRefused:file=engine2.zip");
    Outcome outcome;
    ClientUpdateStage manager(&outcome, context());
    ASSERT_FALSE(manager.run());
    ASSERT_EQ(awaitDownloads(manager), row.installs ? DownloadsOutcome::Installed : DownloadsOutcome::Failed);
    // The difference gives the events of this row: none when the mirror settles the matter, and
    // one, not one for each place, when no place could be reached.
    EXPECT_EQ(countOf(m_log.text(), "launcher:signatureRefused:file=engine2.zip") - refusalsBefore, row.refusals)
        << m_log.text();
    EXPECT_NE(m_log.text().find("signature of " + m_server.url("/cdn/201/engine2.zip") + " could not be fetched ("),
              std::string::npos)
        << m_log.text();
    m_server.setFaults("/cdn/201/engine2.zip.minisig", {});
  }
}

// The player's Retry after every place refused starts at the CDN again.
TEST_F(SignedClientUpdateTest, RetryAfterEveryMirrorRefusedStartsAtTheCdnAgain) {
  std::string flipped = engine;
  flipped[flipped.size() / 2] ^= 0x20;
  installed(100, -1, 200);
  m_settings.newEngine = true;
  m_settings.cdnMirrors = {m_server.url("/mirror/")};
  trust({keyLine(k1)});
  // Publishes the changed package with a signature that fits it. The signature is replaced further
  // down by the one for the unchanged package, so both places first serve bytes that their
  // signature does not cover.
  publishEngine(k1, flipped);
  const std::string good = signatureOf(k1, engine, "file=engine2.zip version=201");
  m_server.serveFile("/mirror/201/engine2.zip", flipped);
  m_server.serveFile("/mirror/201/engine2.zip.minisig", good);
  m_server.serveFile("/cdn/201/engine2.zip.minisig", good);
  ClientUpdateStage manager(&m_outcome, context());
  ASSERT_FALSE(manager.run());
  ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::Failed);
  // Healed on the CDN only: the Retry must not begin at the mirror.
  m_server.serveFile("/cdn/201/engine2.zip", engine);
  // The number of package requests at the mirror before the Retry; it must not grow, as the
  // repaired CDN comes first and its package is good.
  const int mirrorBefore = m_server.requestCount("/mirror/201/engine2.zip");
  manager.requestRetry();
  ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::Installed);
  EXPECT_EQ(readFile(path("engine2/engine2.dat")), "engine 201");
  EXPECT_EQ(m_server.requestCount("/mirror/201/engine2.zip"), mirrorBefore);
}

// A version document that its signatures do not vouch for is fetched from the
// next mirror on the next try.
TEST_F(SignedClientUpdateTest, RefusedVersionDocumentIsFetchedFromTheMirrorNext) {
  installed(100, -1, 200);
  m_settings.newEngine = true;
  m_settings.cdnMirrors = {m_server.url("/mirror/")};
  trust({keyLine(k1)});
  publishEngine(k1, engine);
  const std::string doc = R"({"launcherVersion": 100, "engine2Version": 201})";
  // Announces 200, the installed version. If this document were accepted, there would be nothing
  // to update and run() would return true.
  const std::string stale = R"({"launcherVersion": 100, "engine2Version": 200})";
  // Only the document is replaced. The signature on the CDN still belongs to the one with 201, so
  // the two no longer fit together.
  published("version.json", stale);
  m_server.serveFile("/mirror/version.json", doc);
  m_server.serveFile("/mirror/version.json.minisig", signatureOf(k1, doc, "file=version.json"));
  m_server.serveFile("/mirror/201/engine2.zip", engine);
  m_server.serveFile("/mirror/201/engine2.zip.minisig", signatureOf(k1, engine, "file=engine2.zip version=201"));
  ClientUpdateStage manager(&m_outcome, context());
  ASSERT_FALSE(manager.run());
  ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::Installed);
  EXPECT_EQ(readFile(path("engine2/engine2.dat")), "engine 201");
  // One request at each place: after the refusal the next try goes to the mirror directly and does
  // not ask the CDN for the same document again.
  EXPECT_EQ(m_server.requestCount("/cdn/version.json"), 1);
  EXPECT_EQ(m_server.requestCount("/mirror/version.json"), 1);
  EXPECT_NE(m_log.text().find("the next try fetches the document from " + m_server.url("/mirror/version.json")),
            std::string::npos);
}

// A refused version document fails the check like an unreachable CDN: nothing
// is downloaded, the update stays pending.
TEST_F(SignedClientUpdateTest, RefusedVersionDocumentsFailTheCheck) {
  const std::string doc = R"({"launcherVersion": 100, "engine2Version": 201})";
  // The real time, since the fixture's signature check uses the system clock. An hour on either
  // side leaves enough room for a slow run.
  const std::int64_t now = Platform::systemSeconds();
  // A signature for the unchanged document and the log text of its refusal. The document itself is
  // right in each row, so only the signature can fail the check.
  struct Attack {
    const char* name;
    std::optional<std::string> signature;
    const char* logged;
  };
  const Attack attacks[] = {
      {"expired (freeze)", signatureOf(k1, doc, Trust::trustedCommentText("version.json", std::nullopt, now - 3600)),
       "expired at"},
      {"another document's signature", signatureOf(k1, doc, "file=pre_version.json"),
       "signature is for pre_version.json"},
      {"one byte flipped in the trusted comment",
       [&] {
         std::string s = signatureOf(k1, doc, "file=version.json");
         // The replacement has the same 17 characters except for the last letter, so the comment
         // still parses and its signature is what no longer fits.
         s.replace(s.find("file=version.json"), 17, "file=version.jsoN");
         return s;
       }(),
       "trusted comment signature invalid"},
      {"missing", std::nullopt, "no signature (http status 404)"},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    installed(100, -1, 200);
    m_settings.newEngine = true;
    trust({keyLine(k1)});
    publishEngine(k1, engine);
    if (attack.signature) {
      m_server.serveFile("/cdn/version.json.minisig", *attack.signature);
    } else {
      m_server.serveFile("/cdn/version.json.minisig", "", notFound());
    }
    ClientUpdateStage manager(&m_outcome, context());
    // True, since there is nothing to wait for: without an accepted document the stage does not
    // know of any package.
    EXPECT_TRUE(manager.run());
    EXPECT_FALSE(manager.isDownloading());
    EXPECT_TRUE(m_recorder->isClientNeedUpdate());
    EXPECT_NE(m_log.text().find("launcher:fetchRemoteClientVersion:signature refused"), std::string::npos);
    EXPECT_NE(m_log.text().find(attack.logged), std::string::npos);
    m_server.setFaults("/cdn/version.json.minisig", {});
  }
  // A document that has not expired yet is fine.
  m_server.serveFile("/cdn/version.json.minisig",
                     signatureOf(k1, doc, Trust::trustedCommentText("version.json", std::nullopt, now + 3600)));
  // The expiry is now an hour ahead, and the same document leads to a complete installation.
  ClientUpdateStage manager(&m_outcome, context());
  EXPECT_FALSE(manager.run());
  EXPECT_EQ(awaitDownloads(manager), DownloadsOutcome::Installed);
}

// Key rotation: launcher 100 trusts K1 only; launcher 101, signed by K1,
// carries the list K1 and K2; packages signed only by K2 then install, and a
// package signed by a key neither lists never does.
TEST_F(SignedClientUpdateTest, KeyRotationDrill) {
  // The drill plays both launchers in one test: the key list and the version file on disk decide
  // which of them a stage stands for.
  installed(100, -1, 200);
  m_settings.newEngine = true;
  writeFile(path("launcher/MorvikLauncher"), "installed launcher");
  const std::string launcher101 = launcherPackage(101, false);
  // Announces a launcher and an engine. Launcher 100 has to take the launcher first; the engine
  // follows only once 101 is the installed version.
  const std::string doc101 = R"({"launcherVersion": 101, "engine2Version": 201})";

  // Launcher 100 (K1): the new launcher, signed by K1, installs.
  trust({keyLine(k1)});
  published("version.json", doc101);
  m_server.serveFile("/cdn/version.json.minisig", signatureOf(k1, doc101, "file=version.json"));
  m_server.serveFile("/cdn/101/launcher_S.zip", launcher101);
  m_server.serveFile("/cdn/101/launcher_S.zip.minisig",
                     signatureOf(k1, launcher101, "file=launcher_S.zip version=101"));
  {
    ClientUpdateStage manager(&m_outcome, context());
    ASSERT_FALSE(manager.run());
    // The new launcher is accepted because it and its document are signed with k1, the only key
    // that launcher 100 knows. This is why the old key must sign the release that brings in the
    // new one.
    ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::LauncherInstalled);
  }
  // Unpacked for the hand-over to the new launcher.
  EXPECT_EQ(readFile(path("launcher/trial/MorvikLauncher")), "launcher executable 101");

  // From now on the publisher signs with K2 only.
  m_server.serveFile("/cdn/version.json.minisig", signatureOf(k2, doc101, "file=version.json"));
  m_server.serveFile("/cdn/201/engine2.zip", engine);
  m_server.serveFile("/cdn/201/engine2.zip.minisig", signatureOf(k2, engine, "file=engine2.zip version=201"));

  // Launcher 100's list would refuse K2's document...
  {
    installed(100, -1, 200);
    ClientUpdateStage manager(&m_outcome, context());
    // The document itself is refused, so the check ends before any package is chosen, just as with
    // an unreachable CDN.
    EXPECT_TRUE(manager.run());
    EXPECT_FALSE(manager.isDownloading());
  }
  // ...launcher 101's list (K1 and K2) installs K2's package.
  installed(101, -1, 200);
  // With 101 installed and 101 announced no launcher update is left, and the engine's 201 against
  // 200 is next. Its signature by k2 is now covered by the list.
  trust({keyLine(k1), keyLine(k2)});
  {
    ClientUpdateStage manager(&m_outcome, context());
    ASSERT_FALSE(manager.run());
    ASSERT_EQ(awaitDownloads(manager), DownloadsOutcome::Installed);
  }
  EXPECT_EQ(readFile(path("engine2/engine2.dat")), "engine 201");

  // A package signed by an unknown key never installs.
  const std::string engine202 =
      makeZip({{"engine2.dat", "engine 202"}, {"engine2Version.json", R"({"engine2Version": 202})"}});
  const std::string doc202 = R"({"launcherVersion": 101, "engine2Version": 202})";
  published("version.json", doc202);
  // The document is signed with the listed k2 and only the package with k3. The check therefore
  // passes, a download begins, and the refusal has to come from the package's own signature.
  m_server.serveFile("/cdn/version.json.minisig", signatureOf(k2, doc202, "file=version.json"));
  m_server.serveFile("/cdn/202/engine2.zip", engine202);
  m_server.serveFile("/cdn/202/engine2.zip.minisig", signatureOf(k3, engine202, "file=engine2.zip version=202"));
  {
    ClientUpdateStage manager(&m_outcome, context());
    ASSERT_FALSE(manager.run());
    EXPECT_EQ(awaitDownloads(manager), DownloadsOutcome::Failed);
  }
  // The engine installed before stays in place: the refused package is never unpacked over it.
  EXPECT_EQ(readFile(path("engine2/engine2.dat")), "engine 201");
  EXPECT_NE(
      m_log.text().find("key=" + Trust::keyIdText(k3.publicKey.id) + ", reason=signed by a key that is not trusted"),
      std::string::npos);
}

}  // namespace
