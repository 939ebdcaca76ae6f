// Runs the built MorvikLauncher with its window on an Xvfb display against
// morvik-sandbox: a fresh installation is brought up to date and the sample
// game starts; a failing download shows the error line and Retry, which
// recovers once the sandbox serves again. Screenshots of the window go to the
// build directory's "test-artifacts".

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.h"

// After gtest: Xlib defines macros such as None and Bool that clash with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using morvik_test::readFile;
using morvik_test::writeFile;

const std::string kToken = "windowT0ken";
const std::string kGameType = "g1001";
// Upper bounds that only end a hung run; no result depends on them.
constexpr std::chrono::seconds kRunLimit{240};
constexpr std::chrono::seconds kStartLimit{60};

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out,
            const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& var : env) envp.push_back(const_cast<char*>(var.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Ids of running processes whose executable lies under dir.
std::vector<pid_t> processesUnder(const fs::path& dir) {
  std::vector<pid_t> found;
  std::error_code ec;
  const std::string prefix = dir.string() + "/";
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
    if (!linkError && exe.string().rfind(prefix, 0) == 0) found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

struct Rgb {
  int r, g, b;
};

bool near(Rgb actual, Rgb expected, int tolerance = 10) {
  return std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
         std::abs(actual.b - expected.b) <= tolerance;
}

// An Xvfb server of the test's own and a client connection to it.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    m_name = ":" + number;
    m_display = XOpenDisplay(m_name.c_str());
  }
  ~XServer() {
    if (m_display != nullptr) XCloseDisplay(m_display);
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool ok() const { return m_display != nullptr; }
  const std::string& name() const { return m_name; }

  // The mapped top-level window with that title, or 0.
  Window findWindow(const std::string& title) {
    Window root = DefaultRootWindow(m_display), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(m_display, root, &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(m_display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) {
        continue;
      }
      char* name = nullptr;
      if (XFetchName(m_display, children[i], &name) != 0 && name != nullptr) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  bool pixel(Window window, int x, int y, Rgb& out) {
    XImage* image = XGetImage(m_display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    out = {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
           static_cast<int>(value & 0xff)};
    return true;
  }

  void click(Window window, int x, int y) {
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(m_display, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    XFlush(m_display);
  }

  // Saves the window with ImageMagick's import.
  void screenshot(Window window, const fs::path& file) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window);
    const std::string command =
        "import -display " + m_name + " -window " + id + " png:'" + file.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

 private:
  pid_t m_pid = -1;
  std::string m_name;
  Display* m_display = nullptr;
};

fs::path artifactDir() {
  const char* binary = std::getenv("MORVIK_BINARY_DIR");
  fs::path dir =
      binary != nullptr ? fs::path(binary) / "test-artifacts" : fs::temp_directory_path() / "morvik-test-artifacts";
  fs::create_directories(dir);
  return dir;
}

// Window pixels (581 x 400 window): inside the progress bar near its left end
// and a third along it (the marquee block is narrower than that distance,
// so both green means a position), and on the top border of the Retry button.
constexpr int kBarX = 122, kBarThirdX = 238, kBarY = 262;
constexpr int kRetryBorderX = 292, kRetryBorderY = 311;
constexpr int kRetryX = 292, kRetryY = 325;
const Rgb kBarGreen{113, 195, 39};
const Rgb kRetryBorder{160, 160, 160};

class WindowE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_x.ok()) << "Xvfb did not start";
    m_install = m_tmp.path() / "install";
    m_override = m_tmp.path() / "override.json";
    m_gameOut = m_tmp.path() / "game-run.txt";
    fs::create_directories(m_install / "launcher");
    fs::copy_file(MORVIK_LAUNCHER_EXE, m_install / "launcher" / "MorvikLauncher");
    writeFile(m_install / "launcher" / "version.json",
              R"({"launcherVersion": 100, "env": "production", "isKesto": 0, "remainLog": 0})");
  }

  void TearDown() override {
    for (pid_t pid : processesUnder(m_tmp.path())) ::kill(pid, SIGKILL);
    if (m_sandboxPid > 0) {
      ::kill(m_sandboxPid, SIGTERM);
      ::waitpid(m_sandboxPid, nullptr, 0);
    }
  }

  void startSandbox(const std::string& scenario) {
    std::vector<std::string> env;
    for (char** var = environ; *var != nullptr; ++var) env.emplace_back(*var);
    m_sandboxPid = spawn({MORVIK_SANDBOX_EXE,
                          "--root",
                          (m_tmp.path() / "sandbox").string(),
                          "--launcher-exe",
                          MORVIK_LAUNCHER_EXE,
                          "--game-exe",
                          MORVIK_SAMPLE_GAME_EXE,
                          "--port",
                          "0",
                          "--scenario",
                          scenario,
                          "--slow-rate",
                          "400000",
                          "--padding",
                          "3000000",
                          "--print-override",
                          m_override.string(),
                          "--game-type",
                          kGameType,
                          "--token",
                          kToken},
                         env, m_tmp.path() / "sandbox.out", m_tmp.path() / "sandbox.err");
    ASSERT_GT(m_sandboxPid, 0);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(m_override); }, kStartLimit))
        << readFile(m_tmp.path() / "sandbox.err");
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
    std::vector<std::string> env;
    for (char** var = environ; *var != nullptr; ++var) {
      const std::string text = *var;
      const std::string name = text.substr(0, text.find('='));
      if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name.rfind("MORVIK_", 0) == 0) continue;
      env.push_back(text);
    }
    env.push_back("DISPLAY=" + m_x.name());
    env.push_back("MORVIK_DEPLOYMENT_FILE=" + m_override.string());
    env.push_back("MORVIK_SAMPLE_GAME_OUT=" + m_gameOut.string());
    const std::string cmdLine = "userId=42&token=" + kToken + "&gameType=" + kGameType + "&lang=en_US&isNewEngine=1";
    return spawn({(m_install / "launcher" / "MorvikLauncher").string(), cmdLine}, env, m_tmp.path() / "launcher.out",
                 m_tmp.path() / "launcher.err");
  }

  // Exit status, or -1 when the process had to be killed.
  static int waitExit(pid_t pid) {
    int status = 0;
    if (!waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kRunLimit)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

  std::string log() const { return readFile(m_install / "launcher" / "launcher.log"); }
  std::string diagnostics() const {
    return "\n--- launcher.err\n" + readFile(m_tmp.path() / "launcher.err") + "\n--- log\n" + log();
  }

  XServer m_x;
  morvik_test::TempDir m_tmp;
  fs::path m_install;
  fs::path m_override;
  fs::path m_gameOut;
  std::string m_sandboxBase;
  pid_t m_sandboxPid = -1;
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
