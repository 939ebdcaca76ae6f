// The native (Windows) progress window under Wine at 100%, 150% and 200%
// (the Wine prefix's LogPixels) and in more than one language: runs the
// Windows build's nativewindow_probe, which shows the real window with a
// scripted pipeline and reads it from another thread through MSAA (names,
// roles, states, the bar's value), presses Retry with Enter and Space, checks
// the layout and that every language's texts fit, and saves screenshots. Its
// findings come back as "FAIL" lines and its exit code. The screenshots go to
// the build directory's "test-artifacts" as wine-window-<case>-<state>.png
// ("moved": the 100% window after WM_DPICHANGED to 200%).
// Skipped when the Windows build (MORVIK_WINDOWS_BUILD_DIR) or Wine is
// missing; failed instead when MORVIK_REQUIRE_WINDOWS_BUILD is set.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2esupport.h"
#include "support/testsupport.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using morvik_test::artifactDir;
using morvik_test::readFile;

constexpr std::chrono::seconds kProbeLimit{180};

struct WindowCase {
  int dpi;
  const char* locale;
  const char* name;
};

class WineWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(MORVIK_WINDOW_PROBE_EXE)) {
      skipOrFail(std::string("no Windows build at ") + MORVIK_WINDOW_PROBE_EXE);
      return;
    }
    m_wine64 = morvik_e2e::findWineProgram("wine64");
    m_wineserver = morvik_e2e::findWineProgram("wineserver");
    if (m_wine64.empty() || m_wineserver.empty()) {
      skipOrFail("no wine64 or wineserver on PATH or in /usr/lib/wine");
      return;
    }
    ASSERT_FALSE(m_xvfb.display().empty()) << "Xvfb did not start";
  }

  void TearDown() override {
    if (!m_wineserver.empty()) run({m_wineserver, "-k"}, "C.UTF-8");
  }

  static void skipOrFail(const std::string& reason) {
    if (std::getenv("MORVIK_REQUIRE_WINDOWS_BUILD") != nullptr) {
      FAIL() << reason;
    } else {
      GTEST_SKIP() << reason;
    }
  }

  // Runs args under this test's prefix and display; the exit status.
  int run(const std::vector<std::string>& args, const std::string& locale) {
    const char* path = std::getenv("PATH");
    const std::vector<std::string> env = {"DISPLAY=" + m_xvfb.display(),
                                          "WINEPREFIX=" MORVIK_WINE_WINDOW_PREFIX,
                                          "WINEDEBUG=-all",
                                          "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d",
                                          "HOME=" + m_tmp.path().string(),
                                          "LC_ALL=" + locale,
                                          std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
    const pid_t pid = morvik_e2e::spawn(args, env, m_out, m_tmp.path() / "wine.err");
    return pid > 0 ? morvik_e2e::waitExit(pid, kProbeLimit) : -1;
  }

  std::string m_wine64;
  std::string m_wineserver;
  morvik_test::TempDir m_tmp;
  fs::path m_out = m_tmp.path() / "probe.out";
  morvik_test::Xvfb m_xvfb{"2400x1800x24"};
};

TEST_F(WineWindowTest, TheWindowReadsWellAndFitsAtEveryScale) {
  // Made on the first run (about a minute) and kept with the build.
  if (!fs::exists(fs::path(MORVIK_WINE_WINDOW_PREFIX) / "system.reg")) {
    ASSERT_EQ(run({m_wine64, "wineboot", "--init"}, "C.UTF-8"), 0) << readFile(m_out);
  }
  const std::vector<WindowCase> cases{{96, "C.UTF-8", "100"},
                                      {144, "C.UTF-8", "150"},
                                      {192, "C.UTF-8", "200"},
                                      {192, "es_ES.UTF-8", "200-spanish"},
                                      {192, "zh_CN.UTF-8", "200-chinese"}};
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The screen's scale is read when Wine's programs start: set, then a
    // fresh server.
    ASSERT_EQ(run({m_wine64, "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                   std::to_string(c.dpi), "/f"},
                  "C.UTF-8"),
              0);
    ASSERT_EQ(run({m_wineserver, "-w"}, "C.UTF-8"), 0);
    fs::remove(m_out);
    const fs::path shots = m_tmp.path() / c.name;
    fs::create_directories(shots);
    std::string windowsShots = "Z:" + shots.string();
    for (char& ch : windowsShots) {
      if (ch == '/') ch = '\\';
    }
    const int status = run({m_wine64, MORVIK_WINDOW_PROBE_EXE, windowsShots, "window"}, c.locale);
    const std::string output = readFile(m_out);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("READ dpi=" + std::to_string(c.dpi) + " "), std::string::npos)
        << "the window did not run at " << c.dpi << " dpi:\n"
        << output;
    EXPECT_NE(output.find("DONE failures=0"), std::string::npos) << output;
    std::vector<std::string> states{"downloading", "unpacking", "failed"};
    // At 100% the probe also moves the window to a 200% monitor.
    if (c.dpi == 96) states.push_back("moved");
    for (const std::string& state : states) {
      const fs::path bitmap = shots / ("window-" + state + ".bmp");
      EXPECT_TRUE(fs::exists(bitmap)) << bitmap;
      const fs::path png = artifactDir() / ("wine-window-" + std::string(c.name) + "-" + state + ".png");
      const std::string convert = "convert '" + bitmap.string() + "' '" + png.string() + "'";
      EXPECT_EQ(std::system(convert.c_str()), 0) << convert;
    }
    run({m_wineserver, "-k"}, "C.UTF-8");
  }
}

}  // namespace
