// Runs the built MorvikLauncher (console front-end, no display) in a temporary
// installation against morvik-sandbox and checks the outcome on disk, in the
// launcher's log, in the sandbox's request log and in what the sample game
// received.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2esupport.h"
#include "install/installmanifest.h"
#include "install/verify.h"
#include "net/httpsession.h"
#include "support/testsupport.h"
#include "traffic.h"

namespace {

namespace fs = std::filesystem;
using morvik_e2e::kGameType;
using morvik_e2e::kRunLimit;
using morvik_e2e::processesUnder;
using morvik_e2e::waitUntil;
using morvik_test::readFile;
using morvik_test::writeFile;

const std::string kToken = "e2eS3cretT0ken";

int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++count;
  return count;
}

// 16-byte state file: "QZ", format 1, the two client versions, the two flags.
std::string stateFile(std::int32_t oldClient, std::int32_t newClient, bool clientPending, bool gameResPending) {
  std::string state = "QZ";
  for (std::int32_t value : {1, oldClient, newClient}) {
    for (int shift = 0; shift < 32; shift += 8)
      state += static_cast<char>((static_cast<std::uint32_t>(value) >> shift) & 0xff);
  }
  state += static_cast<char>(clientPending ? 1 : 0);
  state += static_cast<char>(gameResPending ? 1 : 0);
  return state;
}

class LauncherE2eTest : public morvik_e2e::E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    m_browserOut = m_tmp.path() / "browser.txt";
    m_fakeBin = m_tmp.path() / "bin";
    // Stands in for the desktop's browser opener.
    writeFile(m_fakeBin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + m_browserOut.string() + "'\n");
    fs::permissions(m_fakeBin / "xdg-open", fs::perms::owner_all);
  }

  // Starts the sandbox; seed lays down the baseline installation.
  void startSandbox(const std::string& scenario, bool seed) {
    std::vector<std::string> extra;
    if (seed) extra = {"--seed-install", m_install.string()};
    E2eTest::startSandbox(scenario, kToken, extra);
  }

  static std::string cmdLine(bool newEngine) {
    return "userId=42&token=" + kToken + "&gameType=" + kGameType +
           "&lang=en_US&isNewEngine=" + (newEngine ? "1" : "0");
  }

  // Runs the installed launcher with args and waits until it and every
  // launcher it started have ended. Returns the first launcher's exit status.
  // whileRunning (with input, the write end of the launcher's standard input)
  // runs after the start.
  int runLauncher(const std::vector<std::string>& args, const std::function<void(int input)>& whileRunning = {}) {
    std::vector<std::string> argv = {launcherExe().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    int pipeFds[2] = {-1, -1};
    if (whileRunning && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    const char* path = std::getenv("PATH");
    const std::vector<std::string> env =
        launcherEnvironment({"PATH=" + m_fakeBin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")});
    const pid_t pid =
        morvik_e2e::spawn(argv, env, m_tmp.path() / "launcher.out", m_tmp.path() / "launcher.err", pipeFds[0]);
    if (pipeFds[0] >= 0) ::close(pipeFds[0]);
    if (pid <= 0) return -1;
    if (whileRunning) {
      whileRunning(pipeFds[1]);
      ::close(pipeFds[1]);
    }
    const int status = morvik_e2e::waitExit(pid, kRunLimit);
    EXPECT_TRUE(waitUntil([&] { return processesUnder(m_install).empty(); }, kRunLimit));
    return status;
  }

  // Asks the sandbox to serve correctly from now on.
  void healSandbox() const { sandboxControl("/sandbox/heal"); }

  // A GET of the sandbox's control path (with its query).
  void sandboxControl(const std::string& pathAndQuery) const { sandboxGet(pathAndQuery); }

  // The body of a GET of the sandbox's control path, which must answer 200.
  std::string sandboxGet(const std::string& pathAndQuery) const {
    const std::string text = readFile(m_override);
    const std::size_t at = text.find("127.0.0.1:");
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return "";
    const std::string base = text.substr(at, text.find('/', at) - at);
    Net::HttpSession session;
    Net::HttpRequest request;
    request.url = "http://" + base + pathAndQuery;
    const Net::HttpResponse response = session.get(request);
    EXPECT_EQ(response.statusCode, 200) << pathAndQuery;
    return response.body;
  }

  // "http://127.0.0.1:<port>" of the sandbox's main server.
  std::string sandboxBase() const {
    const std::string text = readFile(m_override);
    const std::size_t at = text.find("http://127.0.0.1:");
    return at == std::string::npos ? "" : text.substr(at, text.find('/', at + 7) - at);
  }

  // "http://127.0.0.1:<mirror port>" from the override; empty without a mirror.
  std::string mirrorBase() const {
    const std::string text = readFile(m_override);
    const std::size_t list = text.find("\"CDN_MIRRORS\"");
    const std::size_t at = text.find("http://127.0.0.1:", list);
    if (list == std::string::npos || at == std::string::npos) return "";
    return text.substr(at, text.find('/', at + 7) - at);
  }

  // The sandbox's counts for a path on its main server and on its mirror.
  std::pair<sandbox::PathCount, sandbox::PathCount> sandboxCounts(const std::string& path) const {
    std::pair<sandbox::PathCount, sandbox::PathCount> counts;
    for (const sandbox::PathCount& count : sandbox::parseCounts(sandboxGet("/sandbox/counts?path=" + path))) {
      (count.server == sandbox::MIRROR_SERVER ? counts.second : counts.first) = count;
    }
    return counts;
  }

  std::string gameRecord() const { return readFile(m_gameOut); }
  std::string output() const { return readFile(m_tmp.path() / "launcher.out"); }
  std::string sandboxRequests() const { return readFile(m_tmp.path() / "sandbox.err"); }
  std::string state() const { return readFile(m_install / "launcher" / "state.info"); }

  void expectNoTokenInLog() const { EXPECT_EQ(log().find(kToken), std::string::npos); }

  // Each named manifest was recorded, lists files, and they verify intact.
  void expectRecordedAndIntact(const std::vector<std::string>& names) const {
    const std::string project = m_install.string() + "/";
    std::vector<Install::InstallManifest> manifests;
    std::vector<std::string> unread;
    const std::vector<Install::RecordedFile> files = Install::recordedFiles(project, names, manifests, &unread);
    EXPECT_TRUE(unread.empty()) << "not recorded: " << unread.front();
    for (const Install::InstallManifest& manifest : manifests) EXPECT_FALSE(manifest.files.empty());
    const Install::VerifyReport report = Install::verifyFiles(project, files);
    EXPECT_EQ(report.filesChecked, files.size());
    EXPECT_TRUE(report.problems.empty()) << report.problems.front().recorded.file.path;
  }

  fs::path m_browserOut;
  fs::path m_fakeBin;
};

TEST_F(LauncherE2eTest, FirstRunInstallsEngineResourcesDecorationAndMapThenStartsTheGame) {
  startSandbox("current", false);
  layDownLauncherOnly();

  ASSERT_EQ(runLauncher({cmdLine(true)}), 0) << output();

  const std::string text = log();
  EXPECT_NE(text.find("checking client udpate"), std::string::npos);
  EXPECT_NE(text.find("reinit gameRes json"), std::string::npos);
  EXPECT_EQ(text.find("no update from last check, run game"), std::string::npos);
  EXPECT_NE(text.find("ClientUpdateMgr::onSucc(), ClientDownloadedEvent::emit"), std::string::npos);
  EXPECT_NE(text.find("afterSaveToStorage: decoration res unzip succ"), std::string::npos);
  EXPECT_NE(text.find("GameResUpdateMgr:: download ok"), std::string::npos);
  EXPECT_NE(text.find("starting game"), std::string::npos);
  EXPECT_NE(text.find("main dialog closed: 2"), std::string::npos);
  // The sandbox signs and its override lists the key: every download was checked.
  EXPECT_NE(text.find("signatures required (1 trusted keys)"), std::string::npos) << text;
  for (const char* file :
       {"version.json", "engine2.zip", "ENGINE_COMMON_V2_20.zip", "decoration_7.zip", "map_5.zip", "game_30.zip"}) {
    EXPECT_NE(text.find(std::string("signature accepted: file=") + file + ", key="), std::string::npos) << file;
  }

  // Engine, its version and the map on disk.
  EXPECT_TRUE(fs::exists(m_install / "engine2" / "engine2.dat"));
  EXPECT_NE(readFile(m_install / "engine2" / "engine2Version.json").find("200"), std::string::npos);
  EXPECT_EQ(readFile(m_install / "engine2" / "gameTmp" / kGameType / "version").substr(0, 1), "5");
  const std::string resVersions = readFile(m_install / "engine2" / "game_res_version.json");
  EXPECT_NE(resVersions.find("ENGINE_COMMON_V2"), std::string::npos) << resVersions;
  EXPECT_NE(resVersions.find(kGameType), std::string::npos) << resVersions;
  EXPECT_NE(resVersions.find("DECORATION"), std::string::npos) << resVersions;
  // The decoration's first level (its package directory) is stripped.
  EXPECT_TRUE(fs::exists(m_install / "engine2" / "Media" / "decoration" / "deco_7.txt"));
  EXPECT_FALSE(fs::exists(m_install / "engine2" / "decoration_7"));

  // Recorded: new-engine client 200, nothing pending; a manifest for every
  // package installed, the map being its zip.
  EXPECT_EQ(state(), stateFile(0, 200, false, false));
  expectRecordedAndIntact({"engine2", "engine2.ENGINE_COMMON_V2", "engine2.DECORATION", "engine2.GAME." + kGameType,
                           "engine2.GAME_MAP." + kGameType});
  Install::InstallManifest map;
  ASSERT_TRUE(Install::readManifest(m_install.string() + "/", "engine2.GAME_MAP." + kGameType, map));
  ASSERT_EQ(map.files.size(), 1u);
  EXPECT_EQ(map.files[0].path, "engine2/gameTmp/" + kGameType + "/" + kGameType + ".zip");
  EXPECT_EQ(map.files[0].size, map.packages[0].size);

  // The game got "" -p and the command line with the game version.
  const std::string game = gameRecord();
  EXPECT_EQ(countOf(game, "---"), 1) << game;
  EXPECT_NE(game.find("argc=3\n"), std::string::npos) << game;
  EXPECT_NE(game.find("argv[1]=-p\n"), std::string::npos) << game;
  EXPECT_NE(game.find("argv[2]=" + cmdLine(true) + "&gameVersion=30\n"), std::string::npos) << game;
  EXPECT_NE(game.find("cwd=" + (m_install / "engine2").string()), std::string::npos) << game;
  expectNoTokenInLog();
}

// The next package downloads while one is unpacked. Killed then, a first
// installation leaves every package either as before or complete, nothing
// counts as installed that is not, and the next run carries on to the game.
TEST_F(LauncherE2eTest, KilledWhileOnePackageUnpacksAndTheNextDownloadsTheNextRunCarriesOn) {
  constexpr int kParts = 40;
  constexpr int kPartSize = 100000;
  E2eTest::startSandbox("current", kToken,
                        {"--rate-per-connection", "2000000", "--game-padding", std::to_string(kParts * kPartSize),
                         "--game-files", std::to_string(kParts), "--decoration-padding", "6000000"});
  layDownLauncherOnly();
  runLauncher({cmdLine(true)}, [&](int) {
    EXPECT_TRUE(waitUntil([&] { return log().find("game_30.zip done, begin to extractFile") != std::string::npos; },
                          kRunLimit, std::chrono::milliseconds(2)));
    for (const pid_t pid : processesUnder(m_install)) ::kill(pid, SIGKILL);
  });
  ASSERT_EQ(gameRecord(), "") << "the game was not started";
  // The engine is in; the resources are still pending.
  EXPECT_EQ(state(), stateFile(0, 200, false, true));
  const fs::path parts = m_install / "engine2" / "Media" / "game" / kGameType / "data";
  const std::string versions = readFile(m_install / "engine2" / "game_res_version.json");
  EXPECT_EQ(versions.find("DECORATION"), std::string::npos) << versions;
  if (versions.find(kGameType) != std::string::npos) {
    for (int i = 0; i < kParts; ++i) {
      const fs::path part = parts / ("part_" + std::to_string(i) + ".bin");
      EXPECT_EQ(fs::exists(part) ? fs::file_size(part) : 0u, static_cast<std::uintmax_t>(kPartSize)) << part;
    }
  }

  ASSERT_EQ(runLauncher({cmdLine(true)}), 0) << output();
  const std::string text = log();
  EXPECT_EQ(text.find("no update from last check, run game"), std::string::npos);
  EXPECT_NE(text.find("GameResUpdateMgr:: download ok"), std::string::npos) << text;
  EXPECT_EQ(countOf(gameRecord(), "---"), 1);
  EXPECT_EQ(state(), stateFile(0, 200, false, false));
  const std::string installed = readFile(m_install / "engine2" / "game_res_version.json");
  for (const std::string& key : {std::string("ENGINE_COMMON_V2"), std::string(kGameType), std::string("DECORATION")}) {
    EXPECT_NE(installed.find(key), std::string::npos) << key << ": " << installed;
  }
  for (int i = 0; i < kParts; ++i) {
    EXPECT_EQ(fs::file_size(parts / ("part_" + std::to_string(i) + ".bin")), static_cast<std::uintmax_t>(kPartSize));
  }
  EXPECT_TRUE(fs::exists(m_install / "engine2" / "Media" / "decoration" / "padding.bin"));
}

TEST_F(LauncherE2eTest, DeadFirstCdnOnAFreshInstallationIsLeftForTheMirror) {
  // The engine and the game resources large enough for several connections,
  // so that each must move on.
  E2eTest::startSandbox("current", kToken,
                        {"--mirror-port", "0", "--padding", "3145728", "--resource-padding", "3145728"});
  layDownLauncherOnly();
  // The first CDN accepts connections and drops them unanswered: the
  // packages, the version documents and the resources under its base. The
  // APIs on the same port stay up.
  sandboxControl("/sandbox/outage?prefix=/cdn/&mode=drop");

  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(runLauncher({cmdLine(true)}), 0) << output();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  const std::string text = log();
  EXPECT_NE(text.find("fetchRemoteClientVersion: http://127.0.0.1:"), std::string::npos) << text;
  EXPECT_NE(text.find("moving to http://127.0.0.1:"), std::string::npos) << text;
  // The signatures too come from the mirror.
  EXPECT_NE(text.find("/200/engine2.zip could not be fetched ("), std::string::npos) << text;
  EXPECT_NE(text.find("trying the one at " + mirrorBase()), std::string::npos) << text;
  // A dead place refuses nothing: no signature refusal is reported.
  EXPECT_EQ(text.find("launcher:signatureRefused"), std::string::npos) << text;
  // The mirror in use is named in the log.
  EXPECT_NE(text.find("CDN mirror: " + mirrorBase() + "/cdn/production/client/"), std::string::npos) << text;
  EXPECT_NE(text.find("signature accepted: file=engine2.zip"), std::string::npos) << text;
  EXPECT_NE(text.find("signature accepted: file=version.json"), std::string::npos) << text;
  EXPECT_NE(text.find("signature accepted: file=game_30.zip"), std::string::npos) << text;
  EXPECT_NE(text.find("starting game"), std::string::npos) << text;
  EXPECT_NE(readFile(m_install / "engine2" / "engine2Version.json").find("200"), std::string::npos);
  EXPECT_TRUE(fs::exists(m_install / "engine2" / "Media" / "game" / kGameType / "padding.bin"));
  EXPECT_EQ(state(), stateFile(0, 200, false, false));

  // Every byte of each package came from the mirror, once (the downloader's
  // own lines; the sandbox's byte count also holds what an open-ended request
  // left unread in socket buffers when it was cut); the first CDN was asked
  // and sent nothing.
  // "SegmentedDownloader thread N: <url> wrote <bytes> bytes from <start>"
  const auto bytesWritten = [&text](const std::string& url) {
    const std::string key = url + " wrote ";
    std::uintmax_t sum = 0;
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      sum += std::stoull(text.substr(at + key.size()));
    }
    return sum;
  };
  const struct {
    std::string path;
    fs::path file;
  } packages[] = {
      {"/cdn/production/client/200/engine2.zip", m_sandboxRoot / "cdn" / "client" / "200" / "engine2.zip"},
      {"/cdn/production/client/res/game/" + kGameType + "/game_30.zip",
       m_sandboxRoot / "res" / "game" / kGameType / "game_30.zip"},
  };
  std::ostringstream figures;
  for (const auto& package : packages) {
    SCOPED_TRACE(package.path);
    const std::uintmax_t size = fs::file_size(package.file);
    ASSERT_GT(size, 3145728u);
    const std::uintmax_t fromMirror = bytesWritten(mirrorBase() + package.path);
    const std::uintmax_t fromFirst = bytesWritten(sandboxBase() + package.path);
    const auto [mainCounts, mirrorCounts] = sandboxCounts(package.path);
    // A split range may share its first byte with the range it came from.
    EXPECT_GE(fromMirror, size) << text;
    EXPECT_LE(fromMirror, size + mirrorCounts.requests) << text;
    EXPECT_EQ(fromFirst, 0u) << text;
    EXPECT_GE(mainCounts.requests, 1u);
    EXPECT_EQ(mainCounts.bytes, 0u);
    EXPECT_GE(mirrorCounts.bytes, size);
    figures << "; " << fs::path(package.path).filename().string() << " " << size << " bytes, " << mirrorCounts.requests
            << " requests to the mirror, " << mainCounts.requests << " dropped at the first CDN";
  }
  const auto [mainDocument, mirrorDocument] = sandboxCounts("/cdn/production/client/version.json");
  EXPECT_GE(mainDocument.requests, 1u);
  EXPECT_GE(mirrorDocument.requests, 1u);
  EXPECT_GE(mirrorDocument.bytes, 1u);
  // The figure, not a limit: what the dead first CDN cost this whole run.
  std::cout << "[ figure ] fresh installation with a dead first CDN: game started after " << elapsed.count() << " ms"
            << figures.str() << "\n";
  expectNoTokenInLog();
}

TEST_F(LauncherE2eTest, SecondRunStartsAtOnceAndOnlyRecordsPendingUpdates) {
  startSandbox("new-engine,new-resources", true);

  ASSERT_EQ(runLauncher({cmdLine(true)}), 0) << output();

  const std::string text = log();
  EXPECT_NE(text.find("no update from last check, run game"), std::string::npos);
  EXPECT_LT(text.find("no update from last check, run game"), text.find("checking client udpate"));
  // Started at once, with the installed game version.
  EXPECT_EQ(countOf(gameRecord(), "---"), 1);
  EXPECT_NE(gameRecord().find("argv[2]=" + cmdLine(true) + "&gameVersion=30\n"), std::string::npos) << gameRecord();
  // Found but left for the next run: nothing fetched, both flags pending.
  EXPECT_EQ(sandboxRequests().find("engine2.zip"), std::string::npos);
  EXPECT_EQ(sandboxRequests().find("/res/"), std::string::npos);
  EXPECT_EQ(state(), stateFile(104, 200, true, true));
  EXPECT_NE(readFile(m_install / "engine2" / "engine2Version.json").find("200"), std::string::npos);
  expectNoTokenInLog();
}

TEST_F(LauncherE2eTest, NewLauncherPackageIsVerifiedInstalledAndRestartedWithTheSameCommandLine) {
  startSandbox("new-launcher", true);
  writeFile(m_install / "launcher" / "state.info", stateFile(104, 200, true, false));

  // The restarted launcher may end this one (SIGKILL) before it has closed.
  const int status = runLauncher({cmdLine(true)});
  EXPECT_TRUE(status == 0 || status == 1000 + SIGKILL) << status << output();

  // The restarted launcher wrote the log last; it found launcher 101 installed.
  EXPECT_NE(readFile(m_install / "launcher" / "version.json").find("101"), std::string::npos);
  const std::string text = log();
  EXPECT_NE(text.find("m_localLauncherVersion=101"), std::string::npos) << text;
  EXPECT_NE(text.find("LauncherCore::start(), cmdLine=[userId=42&token=&gameType=" + kGameType), std::string::npos)
      << text;
  EXPECT_GE(countOf(sandboxRequests(), "101/launcher_S.zip"), 1);
  // The new launcher was started only after its signature was checked.
  EXPECT_GE(countOf(sandboxRequests(), "101/launcher_S.zip.minisig"), 1);
  // Its package's manifest was recorded when it took over.
  expectRecordedAndIntact({"launcher"});
  Install::InstallManifest launcher;
  ASSERT_TRUE(Install::readManifest(m_install.string() + "/", "launcher", launcher));
  EXPECT_NE(launcher.packages[0].url.find("101/launcher_S.zip"), std::string::npos) << launcher.packages[0].url;
  EXPECT_TRUE(std::any_of(launcher.files.begin(), launcher.files.end(), [&](const Install::ManifestFile& file) {
    return file.path == "launcher/" + launcherExe().filename().string();
  }));
  EXPECT_FALSE(fs::exists(m_install / "launcher" / "selfupdate.manifest"));
  // One game start, by the restarted launcher, with the same command line.
  const std::string game = gameRecord();
  EXPECT_EQ(countOf(game, "---"), 1) << game;
  EXPECT_NE(game.find("argv[2]=" + cmdLine(true) + "&gameVersion=30\n"), std::string::npos) << game;
  expectNoTokenInLog();
}

// A new launcher that does not start is rolled back by the launcher that
// installed it, which goes on to the game; the next run skips that version.
struct BrokenLauncherCase {
  const char* scenario;
  const char* failure;
};

class BrokenLauncherE2eTest : public LauncherE2eTest, public ::testing::WithParamInterface<BrokenLauncherCase> {};

TEST_P(BrokenLauncherE2eTest, IsRolledBackTheGameStartsAndTheVersionIsNotFetchedAgain) {
  startSandbox(GetParam().scenario, true);
  writeFile(m_install / "launcher" / "state.info", stateFile(104, 200, true, false));
  const std::string launcherBytes = readFile(launcherExe());

  ASSERT_EQ(runLauncher({cmdLine(true)}), 0) << output();

  const std::string text = log();
  EXPECT_NE(text.find("launcher:selfUpdateRolledBack:version=101, previous=100, " + std::string(GetParam().failure)),
            std::string::npos)
      << text;
  EXPECT_EQ(readFile(launcherExe()), launcherBytes);
  EXPECT_NE(readFile(m_install / "launcher" / "version.json").find("100"), std::string::npos);
  EXPECT_FALSE(fs::exists(m_install / "launcher" / "trial"));
  // Nothing recorded of a package that never became the installed launcher.
  EXPECT_FALSE(fs::exists(m_install / "launcher" / "selfupdate.manifest"));
  EXPECT_FALSE(fs::exists(Install::manifestFilePath(m_install.string() + "/", "launcher")));
  EXPECT_NE(readFile(m_install / "launcher" / "badversions.json").find("101"), std::string::npos);
  std::string game = gameRecord();
  EXPECT_EQ(countOf(game, "---"), 1) << game;
  EXPECT_NE(game.find("argv[2]=" + cmdLine(true) + "&gameVersion=30\n"), std::string::npos) << game;
  // The clients were not looked at: the next run checks them before the game.
  EXPECT_EQ(state(), stateFile(104, 200, true, false));

  // The next run: the installed launcher works and leaves version 101 alone.
  const int packageRequests = countOf(sandboxRequests(), "101/launcher_S.zip");
  ASSERT_EQ(runLauncher({cmdLine(true)}), 0) << output();
  EXPECT_EQ(countOf(sandboxRequests(), "101/launcher_S.zip"), packageRequests);
  EXPECT_NE(log().find("launcher 101 did not start after an earlier self-update, not installing it again"),
            std::string::npos)
      << log();
  game = gameRecord();
  EXPECT_EQ(countOf(game, "---"), 2) << game;
  EXPECT_EQ(readFile(launcherExe()), launcherBytes);
  expectNoTokenInLog();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenLauncherE2eTest,
    ::testing::Values(BrokenLauncherCase{"broken-launcher-exit", "exited with code 1 before confirming its start"},
                      BrokenLauncherCase{"broken-launcher-junk", "could not be started (error 8)"},
                      BrokenLauncherCase{"broken-launcher-hang", "did not confirm its start within 30 s"}),
    [](const auto& info) { return std::string(info.param.scenario).substr(16); });

// The launcher that installed a new one is ended while it waits for the
// confirmation: a working new launcher takes over and starts the game; a
// broken one never replaced the installed launcher, and the next run finds
// and removes the abandoned trial.
TEST_F(LauncherE2eTest, LauncherEndedWhileWaitingForTheConfirmationLeavesAWorkingInstallation) {
  const struct {
    const char* scenario;
    const char* installed;  // launcher version afterwards
    int gamesInTheRun;
  } cases[] = {{"new-launcher", "101", 1}, {"broken-launcher-hang", "100", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    startSandbox(c.scenario, true);
    writeFile(m_install / "launcher" / "state.info", stateFile(104, 200, true, false));
    std::error_code ec;
    fs::remove(m_gameOut, ec);

    const pid_t old = morvik_e2e::spawn({launcherExe().string(), cmdLine(true)}, launcherEnvironment({}),
                                        m_tmp.path() / "launcher.out", m_tmp.path() / "launcher.err");
    ASSERT_GT(old, 0);
    // Ended as soon as the new launcher runs from its trial directory.
    waitUntil([&] { return !processesUnder(m_install / "launcher" / "trial").empty() || fs::exists(m_gameOut); },
              kRunLimit, std::chrono::milliseconds(5));
    ::kill(old, SIGKILL);
    morvik_e2e::waitExit(old, kRunLimit);
    if (c.gamesInTheRun > 0) {
      EXPECT_TRUE(waitUntil([&] { return processesUnder(m_install).empty(); }, kRunLimit));
      EXPECT_EQ(countOf(gameRecord(), "---"), c.gamesInTheRun) << output();
    }
    EXPECT_NE(readFile(m_install / "launcher" / "version.json").find(c.installed), std::string::npos)
        << readFile(m_install / "launcher" / "version.json");

    // The next run works, starts the game and leaves no trial behind.
    ASSERT_EQ(runLauncher({cmdLine(true)}), 0) << output();
    EXPECT_EQ(countOf(gameRecord(), "---"), c.gamesInTheRun + 1) << output();
    EXPECT_NE(readFile(m_install / "launcher" / "version.json").find(c.installed), std::string::npos);
    EXPECT_FALSE(fs::exists(m_install / "launcher" / "trial"));
    if (std::string(c.installed) == "100") {
      EXPECT_NE(log().find("launcher:selfUpdateRolledBack:version=101, previous=100, never confirmed its start"),
                std::string::npos)
          << log();
    }
    TearDown();
    fs::remove_all(m_install);
    fs::remove_all(m_sandboxRoot);
    fs::remove(m_override, ec);
    fs::create_directories(m_install);
  }
}

// The version document's launcherRollout against this installation's
// identity, which the launcher makes when it is missing or damaged.
TEST_F(LauncherE2eTest, StagedRolloutFractionsAndTheInstallationIdentity) {
  startSandbox("new-launcher", true);
  const fs::path idFile = m_install / "launcher" / "installation.id";
  const struct {
    const char* rollout;  // JSON value
    bool updates;
  } cases[] = {{"0", false}, {"-1", false}, {"%22junk%22", false}, {"1", true}, {"2", true}};
  int updates = 0;
  std::string id;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rollout);
    sandboxControl(std::string("/sandbox/rollout?value=") + c.rollout);
    writeFile(m_install / "launcher" / "state.info", stateFile(104, 200, true, false));
    writeFile(m_install / "launcher" / "version.json",
              R"({"launcherVersion": 100, "env": "production", "isKesto": 0, "remainLog": 0})");
    if (id.empty()) {
      EXPECT_FALSE(fs::exists(idFile));
    } else if (std::string(c.rollout) == "-1") {
      writeFile(idFile, "damaged");
    }

    const int status = runLauncher({cmdLine(true)});
    EXPECT_TRUE(status == 0 || status == 1000 + SIGKILL) << status << output();

    const std::string text = log();
    const std::string newId = readFile(idFile).substr(0, 36);
    if (id.empty()) {
      EXPECT_NE(text.find("installation identity created: " + newId), std::string::npos) << text;
    } else if (std::string(c.rollout) == "-1") {
      EXPECT_NE(text.find("is damaged, made a new one: " + newId), std::string::npos) << text;
      EXPECT_NE(newId, id);
    } else {
      EXPECT_EQ(newId, id) << "kept from run to run";
    }
    id = newId;
    updates += c.updates;
    EXPECT_EQ(countOf(sandboxRequests(), "101/launcher_S.zip") > 0, updates > 0);
    EXPECT_NE(readFile(m_install / "launcher" / "version.json").find(c.updates ? "101" : "100"), std::string::npos)
        << text;
    EXPECT_EQ(countOf(gameRecord(), "---"), static_cast<int>(&c - cases) + 1) << output();
  }
}

TEST_F(LauncherE2eTest, FailedDifferencePackageFallsBackToTheFullPackageOnce) {
  startSandbox("diff-missing", true);
  writeFile(m_install / "launcher" / "state.info", stateFile(104, 200, true, false));

  ASSERT_EQ(runLauncher({cmdLine(false)}), 0) << output();

  const std::string text = log();
  EXPECT_EQ(countOf(text, "ClientUpdateMgr::onFail() for old client diff package"), 1) << text;
  EXPECT_EQ(countOf(text, "try the full package: "), 1);
  EXPECT_GE(countOf(sandboxRequests(), "105/client.zip"), 1);
  EXPECT_NE(readFile(m_install / "client" / "clientVersion.json").find("105"), std::string::npos);
  EXPECT_EQ(state(), stateFile(105, 200, false, false));
  expectRecordedAndIntact({"engine1"});
  const std::string game = gameRecord();
  EXPECT_NE(game.find("argv[1]=" + cmdLine(false) + "&gameVersion=30\n"), std::string::npos) << game;
  EXPECT_NE(game.find("cwd=" + (m_install / "client").string()), std::string::npos) << game;
  expectNoTokenInLog();
}

TEST_F(LauncherE2eTest, CorruptLauncherPackageEndsInTheDownloadErrorAndKeepsTheInstalledLauncher) {
  startSandbox("corrupt-launcher", true);
  writeFile(m_install / "launcher" / "state.info", stateFile(104, 200, true, false));
  const std::string launcherBytes = readFile(m_install / "launcher" / "MorvikLauncher");

  ASSERT_EQ(runLauncher({cmdLine(true)}), 0) << output();

  EXPECT_NE(output().find("Launcher download failed!"), std::string::npos) << output();
  const std::string text = log();
  EXPECT_NE(text.find("launcher:checkMd5:"), std::string::npos) << text;
  EXPECT_EQ(text.find("ClientUpdateMgr::onSucc()"), std::string::npos);
  EXPECT_FALSE(fs::exists(m_gameOut));
  // The installed launcher is untouched and the bad package is gone.
  EXPECT_EQ(readFile(m_install / "launcher" / "MorvikLauncher"), launcherBytes);
  EXPECT_NE(readFile(m_install / "launcher" / "version.json").find("100"), std::string::npos);
  EXPECT_FALSE(fs::exists(m_install / "download" / "101" / "launcher_S.zip"));
  expectNoTokenInLog();
}

TEST_F(LauncherE2eTest, EnterRetriesAFailedDownloadFromTheConsole) {
  startSandbox("corrupt-zip", false);
  layDownLauncherOnly();

  const int status = runLauncher({cmdLine(true)}, [&](int input) {
    ASSERT_TRUE(waitUntil([&] { return output().find("Engine2 download failed!") != std::string::npos; }, kRunLimit))
        << output();
    EXPECT_NE(output().find("Press Enter to retry."), std::string::npos);
    healSandbox();
    ASSERT_EQ(::write(input, "\n", 1), 1);
    // The input stays open until the run is over: its end would close the
    // launcher at the next error.
    waitUntil([&] { return fs::exists(m_gameOut); }, kRunLimit);
  });
  ASSERT_EQ(status, 0) << output();

  EXPECT_TRUE(fs::exists(m_install / "engine2" / "engine2.dat"));
  EXPECT_NE(log().find("launcher:unzipFile:zipFilePath="), std::string::npos);
  EXPECT_NE(log().find("ClientUpdateMgr::onSucc(), ClientDownloadedEvent::emit"), std::string::npos);
  EXPECT_EQ(countOf(gameRecord(), "---"), 1);
  expectNoTokenInLog();
}

TEST_F(LauncherE2eTest, PackageSignedByAnUntrustedKeyIsRefusedUntilRetryFindsItSigned) {
  startSandbox("foreign-signature", false);
  layDownLauncherOnly();

  const int status = runLauncher({cmdLine(true)}, [&](int input) {
    ASSERT_TRUE(waitUntil([&] { return output().find("Engine2 download failed!") != std::string::npos; }, kRunLimit))
        << output();
    // Refused before unpacking: nothing of the package reached the installation.
    EXPECT_FALSE(fs::exists(m_install / "engine2" / "engine2.dat"));
    healSandbox();
    ASSERT_EQ(::write(input, "\n", 1), 1);
    waitUntil([&] { return fs::exists(m_gameOut); }, kRunLimit);
  });
  ASSERT_EQ(status, 0) << output();

  const std::string text = log();
  EXPECT_NE(text.find("launcher:signatureRefused:file=engine2.zip, key="), std::string::npos) << text;
  EXPECT_NE(text.find("reason=signed by a key that is not trusted"), std::string::npos) << text;
  EXPECT_NE(text.find("signature accepted: file=engine2.zip"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(m_install / "engine2" / "engine2.dat"));
  EXPECT_EQ(countOf(gameRecord(), "---"), 1);
  expectNoTokenInLog();
}

// With a mirror, a package whose signature the CDN cannot serve installs with
// the mirror's signature; the CDN's refusal is still reported.
TEST_F(LauncherE2eTest, SignatureTheCdnCannotServeIsTakenFromTheMirror) {
  E2eTest::startSandbox("current", kToken, {"--mirror-port", "0"});
  layDownLauncherOnly();
  sandboxControl("/sandbox/outage?server=main&prefix=/cdn/production/client/200/engine2.zip.minisig&mode=503");

  ASSERT_EQ(runLauncher({cmdLine(true)}), 0) << output();

  const std::string text = log();
  EXPECT_NE(text.find("launcher:signatureRefused:file=engine2.zip, key=none, reason=no signature (http status 503)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("engine2.zip refused, trying the one at http://127.0.0.1:"), std::string::npos) << text;
  EXPECT_NE(text.find("signature accepted: file=engine2.zip"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(m_install / "engine2" / "engine2.dat"));
  EXPECT_EQ(countOf(gameRecord(), "---"), 1);
  expectNoTokenInLog();
}

TEST_F(LauncherE2eTest, CheckUpdateFailingSixTimesStillStartsTheGame) {
  startSandbox("check-update-error", true);
  writeFile(m_install / "launcher" / "state.info", stateFile(104, 200, false, true));

  ASSERT_EQ(runLauncher({cmdLine(true)}), 0) << output();

  EXPECT_EQ(countOf(sandboxRequests(), "/app-engine/check-update?"), 6) << sandboxRequests();
  EXPECT_EQ(countOf(gameRecord(), "---"), 1);
  EXPECT_EQ(state(), stateFile(104, 200, false, true));
  expectNoTokenInLog();
}

TEST_F(LauncherE2eTest, EmptyCommandLineOpensTheHomePageAndWritesNoLog) {
  startSandbox("current", false);
  layDownLauncherOnly();

  ASSERT_EQ(runLauncher({}), 0) << output();

  EXPECT_NE(readFile(m_browserOut).find("/home/production/"), std::string::npos) << readFile(m_browserOut);
  EXPECT_FALSE(fs::exists(m_install / "launcher" / "launcher.log"));
  EXPECT_FALSE(fs::exists(m_install / "download"));
  EXPECT_FALSE(fs::exists(m_install / "launcher" / "state.info"));
  EXPECT_FALSE(fs::exists(m_gameOut));
}

TEST_F(LauncherE2eTest, LaunchLinkRunsWithItsDecodedCommandLine) {
  startSandbox("current", true);
  std::string encoded;
  for (char c : cmdLine(true)) {
    encoded += c == '=' ? std::string("%3D") : c == '&' ? std::string("%26") : std::string(1, c);
  }

  ASSERT_EQ(runLauncher({"morvik://" + encoded + "/"}), 0) << output();

  const std::string game = gameRecord();
  EXPECT_EQ(countOf(game, "---"), 1) << game;
  EXPECT_NE(game.find("argv[2]=" + cmdLine(true) + "&gameVersion=30\n"), std::string::npos) << game;
  EXPECT_NE(log().find("LauncherCore::start(), cmdLine=[userId=42&token=&gameType=" + kGameType), std::string::npos)
      << log();
  expectNoTokenInLog();
}

TEST_F(LauncherE2eTest, RefusedLaunchLinkIsLoggedAndOpensTheHomePage) {
  startSandbox("current", false);
  layDownLauncherOnly();

  ASSERT_EQ(runLauncher({"morvik://userId%3D42%00%26token%3D" + kToken}), 0) << output();

  EXPECT_NE(readFile(m_browserOut).find("/home/production/"), std::string::npos) << readFile(m_browserOut);
  EXPECT_NE(log().find("launch link refused: the decoded link holds a NUL"), std::string::npos) << log();
  EXPECT_FALSE(fs::exists(m_install / "download"));
  EXPECT_FALSE(fs::exists(m_gameOut));
  expectNoTokenInLog();
}

// The body bytes the sandbox sent for the path of url (query left out).
std::uint64_t SentBytes_(const std::string& counts, const std::string& url) {
  const std::size_t host = url.find("//");
  std::string path = url.substr(url.find('/', host == std::string::npos ? 0 : host + 2));
  path = path.substr(0, path.find('?'));
  std::uint64_t bytes = 0;
  std::istringstream lines(counts);
  std::string server, linePath;
  std::uint64_t requests = 0, sent = 0;
  while (lines >> server >> linePath >> requests >> sent) {
    if (linePath == path) bytes += sent;
  }
  return bytes;
}

class RepairE2eTest : public LauncherE2eTest {
 protected:
  // A first run installs everything from a sandbox whose engine carries a
  // few MiB of padding, so that a whole package is far more than a range.
  void installEverything() {
    E2eTest::startSandbox("current", kToken, {"--padding", "3000000"});
    layDownLauncherOnly();
    ASSERT_EQ(runLauncher({cmdLine(true)}), 0) << output();
    ASSERT_TRUE(Install::readManifest(m_install.string() + "/", "engine2", m_engine));
    ASSERT_TRUE(Install::readManifest(m_install.string() + "/", "engine2.GAME." + kGameType, m_game));
  }

  const Install::ManifestFile& recorded(const Install::InstallManifest& manifest, const std::string& path) const {
    for (const Install::ManifestFile& file : manifest.files) {
      if (file.path == path) return file;
    }
    std::string paths;
    for (const Install::ManifestFile& file : manifest.files) paths += " " + file.path;
    ADD_FAILURE() << path << " is not recorded, only" << paths;
    return manifest.files.front();
  }

  std::string counts() const {
    const std::string text = readFile(m_override);
    const std::size_t at = text.find("127.0.0.1:");
    Net::HttpSession session;
    Net::HttpRequest request;
    request.url = "http://" + text.substr(at, text.find('/', at) - at) + "/sandbox/counts";
    return session.get(request).body;
  }

  Install::InstallManifest m_engine;
  Install::InstallManifest m_game;
};

// Damaged, deleted and cut files of the engine and of the game's resources
// come back byte for byte with repair=1, fetched by range: the sandbox sends
// little more than their compressed data.
TEST_F(RepairE2eTest, RepairKeyRestoresEngineAndGameFilesFromRangesOnly) {
  installEverything();
  ASSERT_FALSE(m_game.files.empty());
  const std::string exe = "engine2/engine2.dat";
  const std::string note = "engine2/Media/engine2_200.txt";
  const std::string gameFile = m_game.files.front().path;
  std::map<std::string, std::string> originals;
  for (const std::string& path : {exe, note, gameFile}) originals[path] = readFile(m_install / path);

  fs::remove(m_install / exe);
  std::string changed = originals[note];
  changed[0] ^= 1;
  writeFile(m_install / note, changed);
  writeFile(m_install / gameFile, originals[gameFile].substr(0, originals[gameFile].size() / 2));
  writeFile(m_install / "engine2" / "my-settings.ini", "mine");
  fs::remove(m_gameOut);
  sandboxControl("/sandbox/counts/reset");

  ASSERT_EQ(runLauncher({cmdLine(true) + "&repair=1"}), 0) << output();

  for (const auto& [path, content] : originals) EXPECT_EQ(readFile(m_install / path), content) << path;
  EXPECT_EQ(readFile(m_install / "engine2" / "my-settings.ini"), "mine") << "not in any manifest";
  const std::string text = log();
  EXPECT_NE(text.find("repair: 3 of 3 files repaired by range"), std::string::npos) << text;
  EXPECT_NE(text.find("no update from last check, run game"), std::string::npos) << "started at once after it";
  EXPECT_EQ(countOf(gameRecord(), "---"), 1);

  const std::string sent = counts();
  const std::uint64_t engineData = recorded(m_engine, exe).compressedSize + recorded(m_engine, note).compressedSize;
  const std::uint64_t engineSent = SentBytes_(sent, m_engine.packages[0].url);
  EXPECT_GE(engineSent, engineData) << sent;
  EXPECT_LE(engineSent, engineData * 105 / 100 + 1024) << sent;  // plus the local headers between neighbours
  EXPECT_LT(engineSent, m_engine.packages[0].size / 10) << sent;
  const std::uint64_t gameSent = SentBytes_(sent, m_game.packages[0].url);
  EXPECT_GE(gameSent, recorded(m_game, gameFile).compressedSize) << sent;
  EXPECT_LE(gameSent, recorded(m_game, gameFile).compressedSize * 105 / 100 + 1024) << sent;
  expectNoTokenInLog();
}

// A normal run whose game executable is gone repairs the client and starts
// the game.
TEST_F(RepairE2eTest, MissingGameExecutableIsRepairedAndTheGameStarts) {
  installEverything();
  const std::string exe = "engine2/engine2.dat";
  const std::string original = readFile(m_install / exe);
  fs::remove(m_install / exe);
  fs::remove(m_gameOut);
  sandboxControl("/sandbox/counts/reset");

  ASSERT_EQ(runLauncher({cmdLine(true)}), 0) << output();

  EXPECT_EQ(readFile(m_install / exe), original);
  EXPECT_TRUE((fs::status(m_install / exe).permissions() & fs::perms::owner_exec) != fs::perms::none);
  const std::string text = log();
  EXPECT_NE(text.find("is missing, verifying and repairing the client"), std::string::npos) << text;
  EXPECT_EQ(countOf(gameRecord(), "---"), 1) << gameRecord();
  EXPECT_LE(SentBytes_(counts(), m_engine.packages[0].url), recorded(m_engine, exe).compressedSize * 105 / 100 + 1024);
}

// An installation made before manifests were kept has nothing to verify its
// client against: with the game's executable gone, a normal run installs the
// client whole through the download engine and starts the game, whether the
// game was to start at once (nothing pending) or after the updates.
class UnrecordedClientE2eTest : public RepairE2eTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnrecordedClientE2eTest, MissingExecutableIsInstalledWholeAndTheGameStarts) {
  const bool startAfterUpdates = GetParam();
  installEverything();
  const std::string exe = "engine2/engine2.dat";
  const std::string original = readFile(m_install / exe);
  fs::remove_all(m_install / Install::MANIFEST_DIR);
  fs::remove(m_install / exe);
  fs::remove(m_gameOut);
  if (startAfterUpdates) writeFile(m_install / "launcher" / "state.info", stateFile(0, 200, false, true));
  sandboxControl("/sandbox/counts/reset");

  ASSERT_EQ(runLauncher({cmdLine(true)}), 0) << output();

  EXPECT_EQ(readFile(m_install / exe), original);
  const std::string text = log();
  EXPECT_NE(text.find("repair: nothing is recorded of engine2"), std::string::npos) << text;
  EXPECT_EQ(countOf(text, "the client is installed again before the game starts"), startAfterUpdates ? 1 : 0) << text;
  EXPECT_EQ(countOf(gameRecord(), "---"), 1) << gameRecord();
  EXPECT_GE(SentBytes_(counts(), m_engine.packages[0].url), m_engine.packages[0].size) << "the whole package";
  expectRecordedAndIntact({"engine2"});
  EXPECT_EQ(state(), stateFile(0, 200, false, false));
}

INSTANTIATE_TEST_SUITE_P(Start, UnrecordedClientE2eTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AfterTheUpdates" : "AtOnce";
                         });

}  // namespace
