// Runs the Windows build of MorvikLauncher.exe under Wine, with its window on
// an Xvfb display, in a temporary installation against morvik-sandbox (a
// Linux program on loopback), and checks the outcome on disk, in the log, in
// the sandbox's request log and in what the Windows sample game received.
// Screenshots of the window go to the build directory's "test-artifacts".
// The installer test installs MorvikLauncherSetup.exe into the prefix and
// starts the launcher through its registered link command. The proxy tests
// name a tinyproxy on loopback in the user's Internet settings of a prefix
// of their own.
// Skipped when the Windows build (MORVIK_WINDOWS_BUILD_DIR), its installer or
// Wine is missing; failed instead when MORVIK_REQUIRE_WINDOWS_BUILD is set.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "download/childprocess.h"
#include "e2e/e2esupport.h"
#include "e2e/xserver.h"
#include "install/installmanifest.h"
#include "support/testsupport.h"
#include "traffic.h"

namespace {

namespace fs = std::filesystem;
using morvik_e2e::findWineProgram;
using morvik_e2e::kGameType;
using morvik_e2e::kRunLimit;
using morvik_e2e::kStartLimit;
using morvik_e2e::near;
using morvik_e2e::Rgb;
using morvik_e2e::XServer;
using morvik_test::artifactDir;
using morvik_test::readFile;
using morvik_test::writeFile;

const std::string kToken = "wineT0ken";

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  return morvik_e2e::waitUntil(done, limit, std::chrono::milliseconds(100));
}

int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++count;
  return count;
}

// The path as a Windows program under Wine sees it (drive Z: is the root).
std::string windowsPath(const fs::path& path) {
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// Window pixels of the 581 x 400 client area behind a one-pixel border: in
// the progress bar near its left end and a third along it (the marquee
// block is narrower than that distance, so both green means a position), on
// the top border of the Retry button and on its caption's line.
constexpr int kBarX = 125, kBarThirdX = 238, kBarY = 262;
constexpr int kRetryBorderX = 292, kRetryBorderY = 311;
constexpr int kRetryX = 292, kRetryY = 325;
const Rgb kBarGreen{113, 195, 39};
// Retry takes the focus and becomes the default button when it appears: its
// frame is then drawn in the highlight colour.
const Rgb kRetryFocusedBorder{48, 150, 250};

class WineE2eTest : public morvik_e2e::E2eTest {
 protected:
  // The test command sets MORVIK_REQUIRE_WINDOWS_BUILD, so that a missing
  // build or Wine fails the run instead of passing it unseen.
  static void skipOrFail(const std::string& reason) {
    if (std::getenv("MORVIK_REQUIRE_WINDOWS_BUILD") != nullptr) {
      FAIL() << reason;
    } else {
      GTEST_SKIP() << reason;
    }
  }

  void SetUp() override {
    if (!fs::exists(MORVIK_LAUNCHER_EXE) || !fs::exists(MORVIK_SAMPLE_GAME_EXE)) {
      skipOrFail(std::string("no Windows build at ") + MORVIK_LAUNCHER_EXE);
      return;
    }
    m_wine64 = findWineProgram("wine64");
    m_wineserver = findWineProgram("wineserver");
    if (m_wine64.empty() || m_wineserver.empty()) {
      skipOrFail("no wine64 or wineserver on PATH or in /usr/lib/wine");
      return;
    }
    ASSERT_TRUE(m_x.ok()) << "Xvfb did not start";
    E2eTest::SetUp();
    m_prefix = fs::path(MORVIK_WINE_PREFIX);
    m_browserOut = m_tmp.path() / "browser.txt";
    m_fakeBin = m_tmp.path() / "bin";
    // Wine's browser opener hands addresses to the desktop's "xdg-open".
    writeFile(m_fakeBin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + m_browserOut.string() + "'\n");
    fs::permissions(m_fakeBin / "xdg-open", fs::perms::owner_all);
  }

  void TearDown() override {
    if (!m_prefix.empty()) runWineserver("-k");
    E2eTest::TearDown();
  }

  void startSandbox(const std::string& scenario, bool seed, std::vector<std::string> extra = {}) {
    extra.push_back("--launcher-name");
    extra.push_back(launcherExe().filename().string());
    if (seed) {
      extra.push_back("--seed-install");
      extra.push_back(m_install.string());
    }
    E2eTest::startSandbox(scenario, kToken, extra);
    if (HasFatalFailure()) return;
    std::smatch match;
    const std::string text = readFile(m_override);
    ASSERT_TRUE(std::regex_search(text, match, std::regex(R"(http://127\.0\.0\.1:(\d+))")));
    m_sandboxBase = match[0];
  }

  void sandboxControl(const std::string& path) {
    const std::string command = "curl -s -o /dev/null '" + m_sandboxBase + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  std::vector<std::string> wineEnvironment() const {
    const char* path = std::getenv("PATH");
    return launcherEnvironment({"DISPLAY=" + m_x.name(), "WINEPREFIX=" + m_prefix.string(), "WINEDEBUG=-all",
                                // No Mono or Gecko installer prompts in a new prefix;
                                // no desktop menu entries outside the prefix.
                                "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d",
                                "PATH=" + m_fakeBin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                                "MORVIK_DEPLOYMENT_FILE=" + windowsPath(m_override),
                                "MORVIK_SAMPLE_GAME_OUT=" + windowsPath(m_gameOut)});
  }

  // Starts the installed launcher under Wine with args (none: no command
  // line). Never without the sandbox's override: the built-in addresses are
  // not on this machine.
  pid_t startLauncher(const std::vector<std::string>& args) {
    if (HasFatalFailure() || !fs::exists(m_override)) return -1;
    std::vector<std::string> argv = {m_wine64, launcherExe().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return morvik_e2e::spawn(argv, wineEnvironment(), m_tmp.path() / "launcher.out", m_tmp.path() / "launcher.err");
  }

  // The launcher's exit code; then waits until every program of the prefix
  // (a restarted launcher, the game) has ended.
  int waitForRun(pid_t launcher) {
    const int status = morvik_e2e::waitExit(launcher, kRunLimit);
    EXPECT_EQ(runWineserver("-w"), 0) << "programs of the run were still running";
    return status;
  }

  int runWineserver(const std::string& option) {
    const pid_t pid = morvik_e2e::spawn({m_wineserver, option}, wineEnvironment(), m_tmp.path() / "wine.out",
                                        m_tmp.path() / "wine.err");
    return pid > 0 ? morvik_e2e::waitExit(pid, kRunLimit) : -1;
  }

  // Runs a Windows program of the prefix to its end, then waits until every
  // program it started has ended (an uninstaller runs on from a copy of
  // itself). Its standard output is returned through out.
  int runWineProgram(const std::vector<std::string>& args, std::string* out = nullptr) {
    const fs::path outFile = m_tmp.path() / "program.out";
    fs::remove(outFile);
    std::vector<std::string> argv = {m_wine64};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = morvik_e2e::spawn(argv, wineEnvironment(), outFile, m_tmp.path() / "program.err");
    const int status = pid > 0 ? morvik_e2e::waitExit(pid, kRunLimit) : -1;
    EXPECT_EQ(runWineserver("-w"), 0);
    if (out != nullptr) *out = readFile(outFile);
    return status;
  }

  static std::string cmdLine(bool newEngine) {
    return "userId=42&token=" + kToken + "&gameType=" + kGameType +
           "&lang=en_US&isNewEngine=" + (newEngine ? "1" : "0");
  }

  Window waitForWindow() {
    Window window = 0;
    waitUntil([&] { return (window = m_x.findWindow("MorvikGo")) != 0; }, kStartLimit);
    return window;
  }

  bool pixelIs(Window window, int x, int y, Rgb colour) {
    Rgb seen{};
    return m_x.pixel(window, x, y, seen) && near(seen, colour);
  }

  std::string diagnostics() const {
    return "\n--- launcher.err\n" + readFile(m_tmp.path() / "launcher.err") + "\n--- log\n" + log();
  }
  std::string gameRecord() const { return readFile(m_gameOut); }
  std::string sandboxRequests() const { return readFile(m_tmp.path() / "sandbox.err"); }
  void expectNoTokenInLog() const { EXPECT_EQ(log().find(kToken), std::string::npos); }

  XServer m_x;
  // The window that showed the download.
  Window m_shown = 0;
  std::string m_wine64;
  std::string m_wineserver;
  fs::path m_prefix;
  fs::path m_browserOut;
  fs::path m_fakeBin;
  std::string m_sandboxBase;
};

TEST_F(WineE2eTest, FreshInstallationUpdatesItselfInstallsAndStartsTheGame) {
  startSandbox("new-launcher,slow", false, {"--slow-rate", "400000", "--padding", "3000000"});
  layDownLauncherOnly();
  const pid_t launcher = startLauncher({cmdLine(true)});
  ASSERT_GT(launcher, 0);

  const Window window = waitForWindow();
  ASSERT_NE(window, 0u) << diagnostics();
  // The restarted launcher's window shows the engine's download.
  ASSERT_TRUE(waitUntil(
      [&] {
        const Window current = m_x.findWindow("MorvikGo");
        return current != 0 && pixelIs(current, kBarX, kBarY, kBarGreen) &&
               pixelIs(current, kBarThirdX, kBarY, kBarGreen) && (m_shown = current) != 0;
      },
      kRunLimit))
      << "no download position shown" << diagnostics();
  m_x.screenshot(m_shown, artifactDir() / "wine-window-downloading.png");

  // The first launcher ends by itself (0) or is ended by the one it started (1).
  const int status = waitForRun(launcher);
  EXPECT_TRUE(status == 0 || status == 1) << status << diagnostics();

  // The running MorvikLauncher.exe was set aside and replaced by version 101,
  // which ran with the same command line.
  EXPECT_NE(readFile(m_install / "launcher" / "version.json").find("101"), std::string::npos);
  const std::string text = log();
  EXPECT_NE(text.find("m_localLauncherVersion=101"), std::string::npos) << text;
  EXPECT_NE(text.find("LauncherCore::start(), cmdLine=[userId=42&token=&gameType=" + kGameType), std::string::npos)
      << text;
  EXPECT_GE(countOf(sandboxRequests(), "101/launcher_S.zip"), 1);
  EXPECT_NE(text.find("main dialog closed: 2"), std::string::npos);
  // Signed end to end: the new launcher was checked before it was unpacked
  // and started, and the restarted one checked the engine and resources.
  EXPECT_GE(countOf(sandboxRequests(), "101/launcher_S.zip.minisig"), 1);
  EXPECT_NE(text.find("signatures required (1 trusted keys)"), std::string::npos) << text;
  EXPECT_NE(text.find("signature accepted: file=engine2.zip"), std::string::npos) << text;

  // Engine, resources and the game start with the exact argument text and
  // working directory.
  EXPECT_TRUE(fs::exists(m_install / "engine2" / "engine2.dat"));
  EXPECT_EQ(readFile(m_install / "engine2" / "gameTmp" / kGameType / "version").substr(0, 1), "5");
  const std::string game = gameRecord();
  EXPECT_EQ(countOf(game, "---"), 1) << game;
  EXPECT_NE(game.find("argc=3\n"), std::string::npos) << game;
  EXPECT_NE(game.find("argv[0]=\n"), std::string::npos) << game;
  EXPECT_NE(game.find("argv[1]=-p\n"), std::string::npos) << game;
  EXPECT_NE(game.find("argv[2]=" + cmdLine(true) + "&gameVersion=30\n"), std::string::npos) << game;
  EXPECT_NE(game.find("cwd=" + windowsPath(m_install / "engine2") + "\n"), std::string::npos) << game;
  expectNoTokenInLog();
}

// A new Windows launcher that exits at once, or is not a program at all, is
// rolled back by the launcher that installed it, which starts the game; the
// next run leaves that version alone.
TEST_F(WineE2eTest, BrokenNewLauncherIsRolledBackAndTheGameStarts) {
  const struct {
    const char* scenario;
    const char* failure;  // start of the reason
  } cases[] = {{"broken-launcher-exit", "exited with code 1 before confirming its start"},
               {"broken-launcher-junk", "could not be started (error "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    startSandbox(c.scenario, true);
    ASSERT_FALSE(HasFatalFailure());
    // 16-byte state file: "QZ", format 1, clients 104 and 200, client update pending.
    writeFile(m_install / "launcher" / "state.info", std::string("QZ\1\0\0\0\x68\0\0\0\xc8\0\0\0\1\0", 16));
    const std::string launcherBytes = readFile(launcherExe());

    const pid_t launcher = startLauncher({cmdLine(true)});
    ASSERT_GT(launcher, 0);
    EXPECT_EQ(waitForRun(launcher), 0) << diagnostics();

    const std::string text = log();
    EXPECT_NE(text.find("launcher:selfUpdateRolledBack:version=101, previous=100, " + std::string(c.failure)),
              std::string::npos)
        << diagnostics();
    EXPECT_EQ(readFile(launcherExe()), launcherBytes);
    EXPECT_NE(readFile(m_install / "launcher" / "version.json").find("100"), std::string::npos);
    EXPECT_NE(readFile(m_install / "launcher" / "badversions.json").find("101"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_install / "launcher" / "trial" / launcherExe().filename()));
    EXPECT_EQ(countOf(gameRecord(), "---"), 1) << diagnostics();

    // The next run works and does not fetch version 101 again.
    const int packageRequests = countOf(sandboxRequests(), "101/launcher_S.zip");
    const pid_t again = startLauncher({cmdLine(true)});
    ASSERT_GT(again, 0);
    EXPECT_EQ(waitForRun(again), 0) << diagnostics();
    EXPECT_EQ(countOf(sandboxRequests(), "101/launcher_S.zip"), packageRequests);
    EXPECT_EQ(countOf(gameRecord(), "---"), 2) << diagnostics();
    expectNoTokenInLog();

    // A fresh installation and publisher for the next case.
    E2eTest::TearDown();
    std::error_code ec;
    fs::remove_all(m_install, ec);
    fs::remove_all(m_sandboxRoot, ec);
    fs::remove(m_override, ec);
    fs::remove(m_gameOut, ec);
    fs::remove(m_tmp.path() / "sandbox.err", ec);
    fs::create_directories(m_install);
  }
}

TEST_F(WineE2eTest, SecondRunStartsTheGameAtOnce) {
  startSandbox("new-engine,new-resources", true);
  const pid_t launcher = startLauncher({cmdLine(false)});
  ASSERT_GT(launcher, 0);
  EXPECT_EQ(waitForRun(launcher), 0) << diagnostics();

  const std::string text = log();
  ASSERT_NE(text.find("no update from last check, run game"), std::string::npos) << text;
  EXPECT_LT(text.find("no update from last check, run game"), text.find("checking client udpate"));
  const std::string game = gameRecord();
  EXPECT_EQ(countOf(game, "---"), 1) << game;
  EXPECT_NE(game.find("argc=2\n"), std::string::npos) << game;
  EXPECT_NE(game.find("argv[1]=" + cmdLine(false) + "&gameVersion=30\n"), std::string::npos) << game;
  EXPECT_NE(game.find("cwd=" + windowsPath(m_install / "client") + "\n"), std::string::npos) << game;
  EXPECT_EQ(sandboxRequests().find("engine2.zip"), std::string::npos);
  expectNoTokenInLog();
}

TEST_F(WineE2eTest, FailedDownloadShowsTheErrorAndRetryRecovers) {
  startSandbox("current,fail-download", false);
  layDownLauncherOnly();
  const pid_t launcher = startLauncher({cmdLine(true)});
  ASSERT_GT(launcher, 0);

  const Window window = waitForWindow();
  ASSERT_NE(window, 0u) << diagnostics();
  // Retry's focused top border, looked for within a few pixels of its place:
  // the window's frame and its layout at the screen's scale may move it a pixel.
  const auto retryBorderShown = [&] {
    for (int dy = -3; dy <= 3; ++dy) {
      if (pixelIs(window, kRetryBorderX, kRetryBorderY + dy, kRetryFocusedBorder)) return true;
    }
    return false;
  };
  const bool retryShown = waitUntil(retryBorderShown, kRunLimit);
  if (!retryShown) m_x.screenshot(window, artifactDir() / "wine-window-no-retry.png");
  ASSERT_TRUE(retryShown) << "Retry did not appear" << diagnostics();
  EXPECT_FALSE(pixelIs(window, kBarX, kBarY, kBarGreen)) << "the bar stops empty";
  m_x.screenshot(window, artifactDir() / "wine-window-error.png");
  EXPECT_FALSE(fs::exists(m_gameOut));

  sandboxControl("/sandbox/heal");
  m_x.click(window, kRetryX, kRetryY);

  EXPECT_EQ(waitForRun(launcher), 0) << diagnostics();
  EXPECT_EQ(countOf(gameRecord(), "---"), 1) << diagnostics();
  EXPECT_NE(log().find("main dialog closed: 2"), std::string::npos) << diagnostics();
}

TEST_F(WineE2eTest, EmptyCommandLineOpensTheHomePageThroughTheShell) {
  startSandbox("current", false);
  layDownLauncherOnly();
  const pid_t launcher = startLauncher({});
  ASSERT_GT(launcher, 0);
  EXPECT_EQ(waitForRun(launcher), 0) << diagnostics();

  EXPECT_TRUE(
      waitUntil([&] { return readFile(m_browserOut).find("/home/production/") != std::string::npos; }, kStartLimit))
      << readFile(m_browserOut);
  EXPECT_FALSE(fs::exists(m_install / "launcher" / "launcher.log"));
  EXPECT_FALSE(fs::exists(m_gameOut));
}

// Repair under Wine: the Windows launcher against the (Linux) sandbox, which
// counts the bytes it sends.
class WineRepairTest : public WineE2eTest {
 protected:
  // A first run installs everything from a sandbox whose engine carries a
  // few MiB of padding, so that a whole package is far more than a range.
  void installEverything() {
    startSandbox("current", false, {"--padding", "3000000"});
    layDownLauncherOnly();
    ASSERT_EQ(runLauncher({cmdLine(true)}), 0) << diagnostics();
    ASSERT_TRUE(Install::readManifest(m_install.string() + "/", "engine2", m_engine));
    ASSERT_TRUE(Install::readManifest(m_install.string() + "/", "engine2.GAME." + kGameType, m_game));
    ASSERT_FALSE(m_game.files.empty());
    fs::remove(m_gameOut);
  }

  int runLauncher(const std::vector<std::string>& args) {
    const pid_t launcher = startLauncher(args);
    return launcher > 0 ? waitForRun(launcher) : -1;
  }

  const Install::ManifestFile& recorded(const Install::InstallManifest& manifest, const std::string& path) const {
    for (const Install::ManifestFile& file : manifest.files) {
      if (file.path == path) return file;
    }
    ADD_FAILURE() << path << " is not recorded";
    return manifest.files.front();
  }

  // The body bytes the sandbox sent for the path of url (query left out)
  // since the counts were last reset.
  std::uint64_t sentFor(const std::string& url) const {
    const std::size_t host = url.find("//");
    std::string path = url.substr(url.find('/', host == std::string::npos ? 0 : host + 2));
    path = path.substr(0, path.find('?'));
    std::string text;
    if (std::FILE* curl = ::popen(("curl -s '" + m_sandboxBase + "/sandbox/counts'").c_str(), "r")) {
      char block[4096];
      for (std::size_t n; (n = std::fread(block, 1, sizeof block, curl)) > 0;) text.append(block, n);
      ::pclose(curl);
    }
    std::uint64_t bytes = 0;
    for (const sandbox::PathCount& count : sandbox::parseCounts(text)) {
      if (count.path == path) bytes += count.bytes;
    }
    return bytes;
  }

  Install::InstallManifest m_engine;
  Install::InstallManifest m_game;
};

// Damaged, deleted and cut files of the engine and of the game's resources
// come back byte for byte with repair=1, fetched by range.
TEST_F(WineRepairTest, RepairKeyRestoresEngineAndGameFilesFromRangesOnly) {
  installEverything();
  ASSERT_FALSE(HasFatalFailure());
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
  sandboxControl("/sandbox/counts/reset");

  ASSERT_EQ(runLauncher({cmdLine(true) + "&repair=1"}), 0) << diagnostics();

  for (const auto& [path, content] : originals) EXPECT_EQ(readFile(m_install / path), content) << path;
  EXPECT_EQ(readFile(m_install / "engine2" / "my-settings.ini"), "mine") << "not in any manifest";
  const std::string text = log();
  EXPECT_NE(text.find("repair: 3 of 3 files repaired by range"), std::string::npos) << text;
  EXPECT_EQ(countOf(gameRecord(), "---"), 1) << diagnostics();
  const std::uint64_t engineData = recorded(m_engine, exe).compressedSize + recorded(m_engine, note).compressedSize;
  const std::uint64_t engineSent = sentFor(m_engine.packages[0].url);
  EXPECT_GE(engineSent, engineData);
  EXPECT_LE(engineSent, engineData * 105 / 100 + 1024);
  // Far less than the whole package, most of which is padding in files that
  // were not damaged (the two damaged ones are about a fifth of it).
  EXPECT_LT(engineSent, m_engine.packages[0].size / 2);
  const std::uint64_t gameData = recorded(m_game, gameFile).compressedSize;
  const std::uint64_t gameSent = sentFor(m_game.packages[0].url);
  EXPECT_GE(gameSent, gameData);
  EXPECT_LE(gameSent, gameData * 105 / 100 + 1024);
  expectNoTokenInLog();
}

// A normal run whose game executable is gone repairs the client by range and
// starts the game.
TEST_F(WineRepairTest, MissingGameExecutableIsRepairedAndTheGameStarts) {
  installEverything();
  ASSERT_FALSE(HasFatalFailure());
  const std::string exe = "engine2/engine2.dat";
  const std::string original = readFile(m_install / exe);
  fs::remove(m_install / exe);
  sandboxControl("/sandbox/counts/reset");

  ASSERT_EQ(runLauncher({cmdLine(true)}), 0) << diagnostics();

  EXPECT_EQ(readFile(m_install / exe), original);
  EXPECT_NE(log().find("is missing, verifying and repairing the client"), std::string::npos) << log();
  EXPECT_EQ(countOf(gameRecord(), "---"), 1) << diagnostics();
  EXPECT_LE(sentFor(m_engine.packages[0].url), recorded(m_engine, exe).compressedSize * 105 / 100 + 1024);
}

// A damaged file that another Windows program holds open without sharing its
// deletion can be neither replaced nor set aside: repair=1 leaves it whole as
// it was and repairs the rest; once the program has ended, the next repair
// fixes it.
TEST_F(WineRepairTest, FileHeldOpenByAnotherProgramStaysWholeUntilTheNextRepair) {
  installEverything();
  ASSERT_FALSE(HasFatalFailure());
  const std::string held = "engine2/Media/engine2_200.txt";
  const std::string cut = m_game.files.front().path;
  const std::string heldOriginal = readFile(m_install / held);
  const std::string cutOriginal = readFile(m_install / cut);
  std::string changed = heldOriginal;
  changed[0] ^= 1;
  writeFile(m_install / held, changed);
  writeFile(m_install / cut, cutOriginal.substr(0, cutOriginal.size() / 2));

  // The sample game, under another name outside the installation (so the
  // launcher leaves it running), opens the file and keeps it open.
  const fs::path holderExe = m_tmp.path() / "holder" / "holder.exe";
  fs::create_directories(holderExe.parent_path());
  fs::copy_file(MORVIK_SAMPLE_GAME_EXE, holderExe);
  const fs::path holderOut = m_tmp.path() / "holder.txt";
  std::vector<std::string> env = wineEnvironment();
  for (std::string& var : env) {
    if (var.rfind("MORVIK_SAMPLE_GAME_OUT=", 0) == 0) var = "MORVIK_SAMPLE_GAME_OUT=" + windowsPath(holderOut);
  }
  env.push_back("MORVIK_SAMPLE_GAME_HOLD=" + windowsPath(m_install / held));
  env.push_back("MORVIK_SAMPLE_GAME_SLEEP_MS=" + std::to_string(kRunLimit.count() * 1000));
  const pid_t holder =
      morvik_e2e::spawn({m_wine64, holderExe.string()}, env, m_tmp.path() / "holder.out", m_tmp.path() / "holder.err");
  ASSERT_GT(holder, 0);
  // It writes its record once the file is open.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(holderOut); }, kStartLimit)) << readFile(m_tmp.path() / "holder.err");

  const pid_t launcher = startLauncher({cmdLine(true) + "&repair=1"});
  ASSERT_GT(launcher, 0);
  // Not waitForRun: the holder keeps the prefix busy.
  EXPECT_EQ(morvik_e2e::waitExit(launcher, kRunLimit), 0) << diagnostics();
  EXPECT_EQ(readFile(m_install / held), changed) << "left whole as it was";
  EXPECT_EQ(readFile(m_install / cut), cutOriginal);
  EXPECT_FALSE(fs::exists(m_install / (held + ".repair-new")));
  EXPECT_FALSE(fs::exists(m_install / (held + ".tmp")));
  EXPECT_NE(log().find("repair: " + held + " cannot be replaced (in use?), left as it was"), std::string::npos)
      << log();
  ::kill(holder, SIGKILL);
  morvik_e2e::waitExit(holder, kRunLimit);
  EXPECT_EQ(runWineserver("-w"), 0);

  ASSERT_EQ(runLauncher({cmdLine(true) + "&repair=1"}), 0) << diagnostics();
  EXPECT_EQ(readFile(m_install / held), heldOriginal);
  EXPECT_NE(log().find("repair: 1 of 1 files repaired by range"), std::string::npos) << log();
}

// The user's Internet settings in a prefix of their own (a proxy left there
// would carry the other tests' requests): the values the Internet Options
// write, and the connection settings WinHTTP reads.
class WineProxyTest : public WineE2eTest {
 protected:
  void SetUp() override {
    WineE2eTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_prefix = fs::path(MORVIK_WINE_PROXY_PREFIX);
  }

  // A fixed proxy "host:port" for every scheme, hosts without a dot passing
  // by it.
  void setInternetSettingsProxy(const std::string& hostPort) {
    const std::string settings = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    const std::string bypass = "<local>";
    ASSERT_EQ(runWineProgram({"reg", "add", settings, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f"}), 0);
    ASSERT_EQ(runWineProgram({"reg", "add", settings, "/v", "ProxyServer", "/t", "REG_SZ", "/d", hostPort, "/f"}), 0);
    ASSERT_EQ(runWineProgram({"reg", "add", settings, "/v", "ProxyOverride", "/t", "REG_SZ", "/d", bypass, "/f"}), 0);
    // DefaultConnectionSettings: version 0x46, a change counter, the flags
    // (1 direct, 2 fixed proxy), then the proxy, the bypass list and the
    // automatic-configuration address, each as a 32-bit little-endian length
    // and its bytes.
    std::string hex;
    const auto word = [&hex](std::uint32_t value) {
      char text[9];
      for (int i = 0; i < 4; ++i) std::snprintf(text + 2 * i, 3, "%02x", (value >> (8 * i)) & 0xffu);
      hex += text;
    };
    const auto bytes = [&hex, &word](const std::string& text) {
      word(static_cast<std::uint32_t>(text.size()));
      for (unsigned char c : text) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
      }
    };
    word(0x46);
    word(1);
    word(3);
    bytes(hostPort);
    bytes(bypass);
    bytes("");
    ASSERT_EQ(runWineProgram({"reg", "add", settings + "\\Connections", "/v", "DefaultConnectionSettings", "/t",
                              "REG_BINARY", "/d", hex, "/f"}),
              0);
  }

  // Requests the sandbox served (its control requests left out).
  int sandboxServed() const {
    int count = 0;
    std::istringstream lines(sandboxRequests());
    for (std::string line; std::getline(lines, line);) {
      // Request lines only ("<method> <target> -> <status>"), not the "listening on" line.
      if (line.rfind("[morvik-sandbox] ", 0) == 0 && line.find(" -> ") != std::string::npos &&
          line.find(" /sandbox/") == std::string::npos) {
        ++count;
      }
    }
    return count;
  }
};

TEST_F(WineProxyTest, InternetSettingsProxyCarriesEveryRequestOfAFirstRun) {
  morvik_test::TinyProxy proxy;
  ASSERT_TRUE(proxy.ready()) << proxy.log();
  startSandbox("current", false);
  layDownLauncherOnly();
  const std::string hostPort = proxy.url().substr(std::string("http://").size());
  setInternetSettingsProxy(hostPort);
  ASSERT_FALSE(HasFatalFailure());

  const pid_t launcher = startLauncher({cmdLine(true)});
  ASSERT_GT(launcher, 0);
  EXPECT_EQ(waitForRun(launcher), 0) << diagnostics();
  EXPECT_EQ(countOf(gameRecord(), "---"), 1) << diagnostics();

  const std::string text = log();
  EXPECT_NE(text.find("127.0.0.1 through proxy " + proxy.url() + " (from Internet settings)"), std::string::npos)
      << text;
  // Web API calls and downloads alike went through the proxy, and every
  // request the sandbox served came by it: none went around it.
  const std::string viaProxy = " " + m_sandboxBase + "/";
  EXPECT_GE(proxy.logLines("GET" + viaProxy + "api/production/game/api/v2/games/app-engine/check-update"), 1)
      << proxy.log();
  EXPECT_GE(proxy.logLines("GET" + viaProxy + "cdn/production/client/200/engine2.zip"), 1) << proxy.log();
  EXPECT_GE(proxy.logLines("GET" + viaProxy + "cdn/production/client/res/"), 1) << proxy.log();
  const int served = sandboxServed();
  EXPECT_GE(served, 5) << sandboxRequests();
  EXPECT_EQ(proxy.logLines(viaProxy), served) << proxy.log() << "\n--- sandbox\n" << sandboxRequests();
  expectNoTokenInLog();
}

TEST_F(WineProxyTest, ProxyAskingForCredentialsIsReportedInTheLog) {
  morvik_test::TinyProxy proxy("user secret");
  ASSERT_TRUE(proxy.ready()) << proxy.log();
  startSandbox("current", false);
  layDownLauncherOnly();
  setInternetSettingsProxy(proxy.url().substr(std::string("http://").size()));
  ASSERT_FALSE(HasFatalFailure());

  const pid_t launcher = startLauncher({cmdLine(true)});
  ASSERT_GT(launcher, 0);
  const std::string line = "HttpSession: the proxy " + proxy.url() +
                           " asks for credentials (407) for 127.0.0.1; the launcher has none for it";
  EXPECT_TRUE(waitUntil([&] { return log().find(line) != std::string::npos; }, kRunLimit)) << diagnostics();
  // The launcher waits for Retry: it is ended with the prefix's programs.
  runWineserver("-k");
  morvik_e2e::waitExit(launcher, kRunLimit);
  // Nothing reached the sandbox around the proxy, and no game started.
  EXPECT_EQ(sandboxServed(), 0) << sandboxRequests();
  EXPECT_GE(proxy.logLines(" " + m_sandboxBase + "/"), 1) << proxy.log();
  EXPECT_FALSE(fs::exists(m_gameOut));
}

// The NSIS installer under Wine: a silent per-user installation, the link
// scheme in the user's classes, a link launch through the registered open
// command against the sandbox, and a silent removal that leaves nothing.
class WineInstallerTest : public WineE2eTest {
 protected:
  void SetUp() override {
    if (!fs::exists(MORVIK_INSTALLER_EXE)) {
      skipOrFail(std::string("no installer at ") + MORVIK_INSTALLER_EXE);
      return;
    }
    WineE2eTest::SetUp();
  }

  // A text value of a key of the current user ({"/ve"}: the default value;
  // {"/v", name}: a named one), or nullopt when the key or value is missing.
  std::optional<std::string> registryValue(const std::string& key, const std::vector<std::string>& value) {
    std::vector<std::string> args = {"reg", "query", "HKCU\\" + key};
    args.insert(args.end(), value.begin(), value.end());
    std::string out;
    if (runWineProgram(args, &out) != 0) return std::nullopt;
    std::smatch match;
    if (!std::regex_search(out, match, std::regex(R"(REG_SZ[ \t]*([^\r\n]*))"))) return std::nullopt;
    return match[1].str();
  }
  bool keyExists(const std::string& key) { return runWineProgram({"reg", "query", "HKCU\\" + key}) == 0; }

  // A file or directory of the prefix's user profile(s), e.g.
  // "AppData/Local/MorvikLauncher"; empty when no user has it.
  fs::path inProfile(const fs::path& part) const {
    std::error_code ec;
    for (const auto& user : fs::directory_iterator(m_prefix / "drive_c" / "users", ec)) {
      if (fs::exists(user.path() / part)) return user.path() / part;
    }
    return {};
  }

  // A leftover of an earlier failed run would make this one pass or fail
  // for the wrong reason.
  void removeLeftovers() {
    runWineProgram({"reg", "delete", "HKCU\\" + kClassesKey, "/f"});
    runWineProgram({"reg", "delete", "HKCU\\" + kUninstallKey, "/f"});
    for (const fs::path& part : {fs::path(kInstallPart), fs::path(kShortcutPart)}) {
      if (const fs::path found = inProfile(part); !found.empty()) fs::remove_all(found);
    }
  }

  static std::string percentEncoded(const std::string& text) {
    std::string encoded;
    for (unsigned char c : text) {
      if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
        encoded += static_cast<char>(c);
      } else {
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", c);
        encoded += escape;
      }
    }
    return encoded;
  }

  static inline const std::string kClassesKey = "Software\\Classes\\morvik";
  static inline const std::string kUninstallKey =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MorvikLauncher";
  static inline const std::string kInstallPart = "AppData/Local/MorvikLauncher";
  static inline const std::string kShortcutPart =
      "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Morvik Launcher.lnk";
};

TEST_F(WineInstallerTest, InstallsRegistersTheLinkSchemeLaunchesFromALinkAndUninstallsCleanly) {
  startSandbox("current", false);
  ASSERT_FALSE(HasFatalFailure());
  removeLeftovers();

  ASSERT_EQ(runWineProgram({MORVIK_INSTALLER_EXE, "/S"}), 0) << readFile(m_tmp.path() / "program.err");
  const fs::path install = inProfile(kInstallPart);
  ASSERT_FALSE(install.empty()) << "nothing installed in the local application data";
  EXPECT_TRUE(fs::exists(install / "launcher" / "MorvikLauncher.exe"));
  EXPECT_NE(readFile(install / "launcher" / "version.json").find("\"launcherVersion\": 100"), std::string::npos);
  EXPECT_TRUE(fs::exists(install / "Uninstall.exe"));
  EXPECT_FALSE(inProfile(kShortcutPart).empty()) << "no Start-menu entry";
  EXPECT_EQ(registryValue(kUninstallKey, {"/v", "QuietUninstallString"}),
            "\"" + registryValue(kUninstallKey, {"/v", "InstallLocation"}).value_or("?") + "\\Uninstall.exe\" /S");

  // The scheme: a URL protocol whose open command is the installed launcher
  // with the link as its one, quoted argument.
  EXPECT_TRUE(registryValue(kClassesKey, {"/ve"}).has_value());
  EXPECT_EQ(registryValue(kClassesKey, {"/v", "URL Protocol"}), std::string());
  const std::optional<std::string> command = registryValue(kClassesKey + "\\shell\\open\\command", {"/ve"});
  ASSERT_TRUE(command.has_value());
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(*command, parts, std::regex(R"re("(C:\\.+\\)launcher\\MorvikLauncher\.exe" "%1")re")))
      << *command;
  const std::string installDir = parts[1];
  const std::string program = installDir + "launcher\\MorvikLauncher.exe";

  // A link as the shell hands it over: the registered command with the link
  // in place of %1, started as that exact text (a batch file's line, where
  // "%%" stands for "%"), so the launcher sees the quotation marks too.
  const std::string link = "morvik://" + percentEncoded(cmdLine(false)) + "/";
  std::string commandText = *command;
  commandText.replace(commandText.find("%1"), 2, link);
  ASSERT_EQ(commandText, "\"" + program + "\" \"" + link + "\"");
  std::string batchLine;
  for (char c : commandText) batchLine += c == '%' ? std::string("%%") : std::string(1, c);
  writeFile(m_tmp.path() / "link.bat", "@" + batchLine + "\r\n");
  EXPECT_EQ(runWineProgram({"cmd", "/c", windowsPath(m_tmp.path() / "link.bat")}), 0)
      << readFile(m_tmp.path() / "program.err");

  const std::string text = readFile(install / "launcher" / "launcher.log");
  EXPECT_NE(text.find("LauncherCore::start(), cmdLine=[userId=42&token=&gameType=" + kGameType), std::string::npos)
      << text;
  EXPECT_EQ(text.find(kToken), std::string::npos);
  EXPECT_NE(sandboxRequests().find("client.zip"), std::string::npos) << sandboxRequests();
  const std::string game = gameRecord();
  EXPECT_EQ(countOf(game, "---"), 1) << game;
  EXPECT_NE(game.find("argv[1]=" + cmdLine(false) + "&gameVersion=30\n"), std::string::npos) << game;
  EXPECT_NE(game.find("cwd=" + installDir + "client\n"), std::string::npos) << game;

  // Removal: the files the installer and the launcher wrote, the keys and
  // the Start-menu entry.
  ASSERT_EQ(runWineProgram({installDir + "Uninstall.exe", "/S"}), 0);
  EXPECT_FALSE(fs::exists(install)) << "left behind in " << install;
  EXPECT_TRUE(inProfile(kShortcutPart).empty());
  EXPECT_FALSE(keyExists(kClassesKey));
  EXPECT_FALSE(keyExists(kUninstallKey));
}

}  // namespace
