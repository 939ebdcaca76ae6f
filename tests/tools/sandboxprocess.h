#pragma once
// Runs the real morvik-sandbox as a child process for a test: content in a
// temporary directory, any free port, stopped with SIGTERM.

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.h"

namespace morvik_test {

// One sandbox process for the life of the object.
class Sandbox {
 public:
  explicit Sandbox(std::vector<std::string> extraArgs) {
    m_override = m_dir.path() / "override.json";
    std::vector<std::string> args = {
        MORVIK_SANDBOX_EXE,     "--root",     (m_dir.path() / "root").string(), "--launcher-exe",
        MORVIK_SAMPLE_GAME_EXE, "--game-exe", MORVIK_SAMPLE_GAME_EXE,           "--print-override",
        m_override.string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // Everything the child needs is prepared before fork: the test program
    // has threads, so the child only makes async-signal-safe calls.
    const std::string log = (m_dir.path() / "stderr.txt").string();
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int out = open("/dev/null", O_WRONLY);
      if (err >= 0) dup2(err, STDERR_FILENO);
      if (out >= 0) dup2(out, STDOUT_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // Wait until the override file appears (the port is bound) or the process ends.
    for (int i = 0; i < 3000 && !std::filesystem::exists(m_override); ++i) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_exitStatus = status;
        m_pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string json = morvik_test::readFile(m_override);
    const std::string key = "\"CDN_CLIENT_PRODUCTION\":\t\"http://127.0.0.1:";
    const auto at = json.find(key);
    if (at != std::string::npos) m_port = std::stoi(json.substr(at + key.size()));
    const std::string mirrorKey = "\"CDN_MIRRORS\":\t[\"http://127.0.0.1:";
    const auto mirrorAt = json.find(mirrorKey);
    if (mirrorAt != std::string::npos) m_mirrorPort = std::stoi(json.substr(mirrorAt + mirrorKey.size()));
  }

  ~Sandbox() { stop(); }

  // Exit status of the process (waits for it after SIGTERM).
  int stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, &m_exitStatus, 0);
      m_pid = -1;
    }
    return m_exitStatus;
  }

  int port() const { return m_port; }
  // The mirror's port (--mirror-port); 0 without one.
  int mirrorPort() const { return m_mirrorPort; }
  std::string overrideText() const { return morvik_test::readFile(m_override); }
  std::string log() const { return morvik_test::readFile(m_dir.path() / "stderr.txt"); }
  std::filesystem::path dir() const { return m_dir.path(); }

  httplib::Result get(const std::string& target, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", m_port);
    return client.Get(target.c_str(), headers);
  }

  httplib::Result getMirror(const std::string& target, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", m_mirrorPort);
    return client.Get(target.c_str(), headers);
  }

  std::filesystem::path fetch(const std::string& target, const std::string& name) {
    auto result = get(target);
    const std::filesystem::path path = m_dir.path() / name;
    if (result && result->status == 200) morvik_test::writeFile(path, result->body);
    return path;
  }

 private:
  TempDir m_dir;
  std::filesystem::path m_override;
  pid_t m_pid = -1;
  int m_exitStatus = -1;
  int m_port = 0;
  int m_mirrorPort = 0;
};

}  // namespace morvik_test
