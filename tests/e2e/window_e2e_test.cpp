// Runs the built MorvikLauncher with its window on an Xvfb display against
// morvik-sandbox: a fresh installation is brought up to date and the sample
// game starts; a failing download shows the error line and Retry, which
// recovers once the sandbox serves again. Screenshots of the window go to the
// build directory's "test-artifacts".

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2esupport.h"
#include "e2e/xserver.h"
#include "support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using morvik_e2e::kGameType;
using morvik_e2e::kRunLimit;
using morvik_e2e::kStartLimit;
using morvik_e2e::near;
using morvik_e2e::processesUnder;
using morvik_e2e::Rgb;
using morvik_e2e::XServer;
using morvik_test::artifactDir;
using morvik_test::readFile;

const std::string kToken = "windowT0ken";

// Every 100 ms: a look at the window is a round trip to the X server.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  return morvik_e2e::waitUntil(done, limit, std::chrono::milliseconds(100));
}

// Window pixels (581 x 400 window): inside the progress bar near its left end
// and a third along it (the marquee block is narrower than that distance,
// so both green means a position), and on the top border of the Retry button.
constexpr int kBarX = 122, kBarThirdX = 238, kBarY = 262;
constexpr int kRetryBorderX = 292, kRetryBorderY = 311;
constexpr int kRetryX = 292, kRetryY = 325;
const Rgb kBarGreen{113, 195, 39};
// Retry takes the focus when it appears: its border is the focus colour.
const Rgb kRetryBorder{0, 95, 184};

class WindowE2eTest : public morvik_e2e::E2eTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_x.ok()) << "Xvfb did not start";
    E2eTest::SetUp();
    layDownLauncherOnly();
  }

  void startSandbox(const std::string& scenario) {
    E2eTest::startSandbox(scenario, kToken, {"--slow-rate", "400000", "--padding", "3000000"});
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

  pid_t startLauncher() {
    const std::string cmdLine = "userId=42&token=" + kToken + "&gameType=" + kGameType + "&lang=en_US&isNewEngine=1";
    return morvik_e2e::spawn({launcherExe().string(), cmdLine}, launcherEnvironment({"DISPLAY=" + m_x.name()}),
                             m_tmp.path() / "launcher.out", m_tmp.path() / "launcher.err");
  }

  static int waitExit(pid_t pid) { return morvik_e2e::waitExit(pid, kRunLimit); }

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

  XServer m_x;
  std::string m_sandboxBase;
};

TEST_F(WindowE2eTest, FreshInstallationShowsDownloadsAndStartsTheGame) {
  startSandbox("current,slow");
  const pid_t launcher = startLauncher();
  ASSERT_GT(launcher, 0);

  const Window window = waitForWindow();
  ASSERT_NE(window, 0u) << diagnostics();
  ASSERT_TRUE(waitUntil(
      [&] { return pixelIs(window, kBarX, kBarY, kBarGreen) && pixelIs(window, kBarThirdX, kBarY, kBarGreen); },
      kRunLimit))
      << "no download position shown" << diagnostics();
  m_x.screenshot(window, artifactDir() / "window-e2e-downloading.png");

  EXPECT_EQ(waitExit(launcher), 0) << diagnostics();
  EXPECT_TRUE(waitUntil([&] { return processesUnder(m_install).empty(); }, kRunLimit));
  const std::string game = readFile(m_gameOut);
  EXPECT_NE(game.find("userId=42&"), std::string::npos) << game << diagnostics();
  EXPECT_NE(log().find("main dialog closed: 2"), std::string::npos) << diagnostics();
  EXPECT_EQ(log().find(kToken), std::string::npos);
}

TEST_F(WindowE2eTest, FailedDownloadShowsRetryWhichRecoversOnceServed) {
  startSandbox("current,fail-download");
  const pid_t launcher = startLauncher();
  ASSERT_GT(launcher, 0);

  const Window window = waitForWindow();
  ASSERT_NE(window, 0u) << diagnostics();
  ASSERT_TRUE(waitUntil([&] { return pixelIs(window, kRetryBorderX, kRetryBorderY, kRetryBorder); }, kRunLimit))
      << "Retry did not appear" << diagnostics();
  m_x.screenshot(window, artifactDir() / "window-e2e-error.png");
  EXPECT_FALSE(fs::exists(m_gameOut));

  sandboxControl("/sandbox/heal");
  m_x.click(window, kRetryX, kRetryY);

  EXPECT_EQ(waitExit(launcher), 0) << diagnostics();
  EXPECT_TRUE(waitUntil([&] { return processesUnder(m_install).empty(); }, kRunLimit));
  EXPECT_NE(readFile(m_gameOut).find("userId=42&"), std::string::npos) << diagnostics();
  EXPECT_NE(log().find("main dialog closed: 2"), std::string::npos) << diagnostics();
}

}  // namespace
