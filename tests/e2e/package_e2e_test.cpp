// The Linux package: built with CPack, unpacked into a scratch root (nothing
// is installed on the machine), then a "morvik:" link is opened the way the
// desktop does it, through the desktop entry's command. The first run places
// the launcher into the user's data directory and the launcher takes the
// game from the sandbox to its start.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2esupport.h"
#include "support/testsupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using morvik_e2e::kGameType;
using morvik_e2e::kRunLimit;
using morvik_e2e::processesUnder;
using morvik_e2e::waitUntil;
using morvik_test::readFile;

const std::string kToken = "debT0ken+/=";

// Runs a command with the inherited environment; its exit status.
int Run_(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<std::string> env;
  for (char** var = environ; *var != nullptr; ++var) env.emplace_back(*var);
  const pid_t pid = morvik_e2e::spawn(args, env, out, out);
  return pid > 0 ? morvik_e2e::waitExit(pid, kRunLimit) : -1;
}

// The value of key in the desktop entry's main group.
std::string DesktopValue_(const std::string& entry, const std::string& key) {
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

std::string PercentEncoded_(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return encoded;
}

class PackageE2eTest : public morvik_e2e::E2eTest {};

TEST_F(PackageE2eTest, DesktopEntryOpensALinkWithTheUsersOwnLauncher) {
  const fs::path debDir = m_tmp.path() / "deb";
  ASSERT_EQ(Run_({MORVIK_CPACK, "-G", "DEB", "--config", MORVIK_CPACK_CONFIG, "-B", debDir.string()},
                 m_tmp.path() / "cpack.txt"),
            0)
      << readFile(m_tmp.path() / "cpack.txt");
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(debDir)) {
    if (entry.path().extension() == ".deb") deb = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << readFile(m_tmp.path() / "cpack.txt");
  // Installed by dpkg into a scratch root with a database of its own; the
  // root holds none of the libraries, hence --force-depends.
  const fs::path root = m_tmp.path() / "root";
  const fs::path adminDir = root / "var" / "lib" / "dpkg";
  fs::create_directories(adminDir / "updates");
  fs::create_directories(adminDir / "info");
  std::ofstream(adminDir / "status").close();
  const auto dpkg = [&](std::vector<std::string> action) {
    std::vector<std::string> args = {"/usr/bin/dpkg",
                                     "--root=" + root.string(),
                                     "--admindir=" + adminDir.string(),
                                     "--log=" + (m_tmp.path() / "dpkg.log").string(),
                                     "--force-script-chrootless",
                                     "--force-depends",
                                     "--force-not-root"};
    args.insert(args.end(), action.begin(), action.end());
    return Run_(args, m_tmp.path() / "dpkg.txt");
  };
  ASSERT_EQ(dpkg({"--install", deb.string()}), 0) << readFile(m_tmp.path() / "dpkg.txt");
  ASSERT_EQ(Run_({"/usr/bin/dpkg-deb", "-f", deb.string(), "Depends"}, m_tmp.path() / "depends.txt"), 0);
  // Also the libraries the launcher opens only when it needs them.
  for (const char* package : {"libgtk-3-0", "libcurl4", "libglib2.0-0", "libssl3"}) {
    EXPECT_NE(readFile(m_tmp.path() / "depends.txt").find(package), std::string::npos)
        << package << ": the shared libraries become dependencies: " << readFile(m_tmp.path() / "depends.txt");
  }

  // The desktop entry registers the scheme and passes the link as one argument.
  const fs::path desktopFile = root / "usr" / "share" / "applications" / "morvik-launcher.desktop";
  const std::string desktop = readFile(desktopFile);
  EXPECT_NE(DesktopValue_(desktop, "MimeType").find("x-scheme-handler/morvik;"), std::string::npos) << desktop;
  if (fs::exists("/usr/bin/desktop-file-validate")) {
    EXPECT_EQ(Run_({"/usr/bin/desktop-file-validate", desktopFile.string()}, m_tmp.path() / "validate.txt"), 0)
        << readFile(m_tmp.path() / "validate.txt");
  }
  std::istringstream exec(DesktopValue_(desktop, "Exec"));
  std::vector<std::string> command;
  for (std::string word; exec >> word;) command.push_back(word);
  ASSERT_EQ(command.size(), 2u) << desktop;
  ASSERT_EQ(command[1], "%u");
  // The program is looked up on PATH, here the scratch root's bin directory.
  command[0] = (root / "usr" / "bin" / command[0]).string();
  ASSERT_TRUE(fs::exists(command[0])) << command[0];

  startSandbox("current", kToken);
  const std::string cmdLine = "userId=42&token=" + kToken + "&gameType=" + kGameType + "&lang=en_US&isNewEngine=1";
  command[1] = "morvik://" + PercentEncoded_(cmdLine) + "/";
  const fs::path dataHome = m_tmp.path() / "data";
  const fs::path install = dataHome / "morvik-launcher";
  const std::vector<std::string> env =
      launcherEnvironment({"HOME=" + (m_tmp.path() / "home").string(), "XDG_DATA_HOME=" + dataHome.string()});
  const pid_t pid = morvik_e2e::spawn(command, env, m_tmp.path() / "launcher.out", m_tmp.path() / "launcher.err");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(morvik_e2e::waitExit(pid, kRunLimit), 0) << readFile(m_tmp.path() / "launcher.err");
  EXPECT_TRUE(waitUntil([&] { return processesUnder(install).empty(); }, kRunLimit));

  // Placed by the first run, beside the packaged "version.json"; the rest was
  // written beside it by the launcher itself.
  EXPECT_TRUE(fs::exists(install / "launcher" / "MorvikLauncher"));
  EXPECT_NE(readFile(install / "launcher" / "version.json").find("\"launcherVersion\""), std::string::npos);
  EXPECT_TRUE(fs::exists(install / "engine2" / "engine2.dat"));
  const std::string game = readFile(m_gameOut);
  EXPECT_NE(game.find("argv[2]=" + cmdLine + "&gameVersion=30\n"), std::string::npos) << game;
  const std::string log = readFile(install / "launcher" / "launcher.log");
  EXPECT_EQ(log.find(kToken), std::string::npos) << "the token stays out of the log";
  EXPECT_EQ(log.find(PercentEncoded_(kToken)), std::string::npos) << "also in its encoded form";
  // The package's own copy is left as it was.
  EXPECT_FALSE(fs::exists(root / "usr" / "lib" / "morvik-launcher" / "launcher.log"));

  // Removing the package leaves none of its files; the user's own
  // installation is the user's data and stays.
  ASSERT_EQ(dpkg({"--purge", "morvik-launcher"}), 0) << readFile(m_tmp.path() / "dpkg.txt");
  std::string left;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root / "usr", ec)) {
    if (!entry.is_directory()) left += entry.path().string() + "\n";
  }
  EXPECT_EQ(left, "");
  EXPECT_FALSE(fs::exists(desktopFile));
  EXPECT_TRUE(fs::exists(install / "launcher" / "MorvikLauncher"));
}

}  // namespace
