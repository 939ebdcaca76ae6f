/*
 * Starts external programs for tests and makes sure they end with the objects that own them.
 * ChildProcess forks, runs a program with its output in a file, and tracks its exit status.
 * NginxServer and TinyProxy build on it in the same way: pick a free loopback port, write a
 * configuration into a private directory, start the program, then poll the port until it accepts
 * connections. Their constructors report failure only through ready(), so that has to be checked
 * before a URL is used.
 */
#pragma once
// POSIX child processes, an nginx instance and a tinyproxy instance on
// loopback ports for the download integration tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.h"

namespace morvik_test {

// A started program; killed (SIGKILL) and reaped when still running at the end.
class ChildProcess {
 public:
  // Starts program with args, standard output and error into outputFile.
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& outputFile) {
    m_pid = fork();
    if (m_pid == 0) {
      // Runs in the child. If the file cannot be opened, the child keeps the output it inherited
      // from the test.
      FILE* out = std::fopen(outputFile.c_str(), "w");
      if (out != nullptr) {
        dup2(fileno(out), 1);
        dup2(fileno(out), 2);
      }
      // By convention the first argument is the program itself, and execv needs a null pointer at
      // the end. The strings belong to the caller and stay valid, as execv either replaces the
      // process or returns.
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
      // from the test process, which would otherwise run or be written twice; 127 is the shell's
      // code for a command not found.
      _exit(127);
    }
  }
  // SIGKILL cannot be caught, so the wait after it ends. If the process was reaped before, both
  // steps do nothing.
  ~ChildProcess() {
    if (running()) kill(SIGKILL);
    wait();
  }
  // A copy would signal and reap the same process a second time.
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Tells only that the fork worked; a program that could not be executed shows up as exit code
  // 127 from wait().
  bool started() const { return m_pid > 0; }
  bool running() {
    if (m_pid <= 0 || m_reaped) return false;
    int status = 0;
    // WNOHANG returns at once, with 0 while the child runs. Once it has ended, this call reaps it,
    // and the system hands out the status only once, so it is kept for wait().
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_reaped = true;
      m_status = status;
      return false;
    }
    return true;
  }
  void kill(int signal) {
    // After reaping, the system may give the process number to another program, so no signal is
    // sent any more. The :: picks the system call over this method.
    if (m_pid > 0 && !m_reaped) ::kill(m_pid, signal);
  }
  // Waits for the end; the exit code, or 128 + signal number.
  int wait() {
    if (m_pid > 0 && !m_reaped) {
      int status = 0;
      // A signal arriving in the test process can interrupt the call, which is then repeated.
      while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
      m_reaped = true;
      m_status = status;
    }
    if (WIFEXITED(m_status)) return WEXITSTATUS(m_status);
    // A process ended by SIGKILL, signal 9, gives 128 + 9 = 137.
    if (WIFSIGNALED(m_status)) return 128 + WTERMSIG(m_status);
    return -1;
  }

 private:
  pid_t m_pid = -1;
  bool m_reaped = false;
  // The raw status from waitpid, decoded only in wait().
  int m_status = 0;
};

// Binds to port 0, which lets the system choose a free port, and reads the choice back; the result
// is 0 when that fails. The port is no longer held after the close, so another program may take it
// first, and the callers retry with a new one.
inline int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Shows only that something accepts connections on the port, so the callers also check that their
// own process is still running.
inline bool Connectable(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

// Returns the first path that is executable, or an empty text when there is none, which
// Installed() and the constructor take as not installed.
inline std::string NginxBinary() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// nginx in the foreground serving root on 127.0.0.1 with its own
// configuration, logs and temporary files in a private directory. The access
// log has one line per request: "<uri> <Range header> <status> <body bytes>".
class NginxServer {
 public:
  // listenOptions follow the address in the listen directive (" ssl").
  NginxServer(const std::filesystem::path& root, const std::string& serverDirectives,
              const std::string& listenOptions = "") {
    const std::string binary = NginxBinary();
    if (binary.empty()) return;
    // Each of the five attempts takes a new port and rewrites the configuration for it, since the
    // old port may have been taken in between.
    for (int attempt = 0; attempt < 5 && !m_ready; ++attempt) {
      m_port = FreeLoopbackPort();
      // File names are appended directly, so this text must end with a separator; accessLog() and
      // errorLog() reach the same files through path().
      const std::string prefix = m_dir.dir();
      std::filesystem::create_directories(m_dir.path() / "tmp");
      writeFile(m_dir.path() / "nginx.conf",
                "worker_processes 1;\n"
                "error_log " +
                    prefix +
                    "error.log;\n"
                    "pid " +
                    prefix +
                    "nginx.pid;\n"
                    "events { worker_connections 256; }\n"
                    "http {\n"
                    "  log_format bytes '$request_uri \"$http_range\" $status $body_bytes_sent';\n"
                    "  access_log " +
                    prefix +
                    "access.log bytes;\n"
                    "  client_body_temp_path " +
                    prefix +
                    "tmp;\n"
                    "  proxy_temp_path " +
                    prefix +
                    "tmp;\n"
                    "  fastcgi_temp_path " +
                    prefix +
                    "tmp;\n"
                    "  uwsgi_temp_path " +
                    prefix +
                    "tmp;\n"
                    "  scgi_temp_path " +
                    prefix +
                    "tmp;\n"
                    "  sendfile on;\n"
                    "  server {\n"
                    "    listen 127.0.0.1:" +
                    std::to_string(m_port) + listenOptions +
                    ";\n"
                    "    root " +
                    root.string() +
                    ";\n"
                    "    " +
                    serverDirectives +
                    "\n"
                    "  }\n"
                    "}\n");
      // With "daemon off;" nginx stays the process that was started. Otherwise it would move to
      // the background and the started process would end, leaving running() and the signals
      // without their target.
      m_process = std::make_unique<ChildProcess>(
          binary, std::vector<std::string>{"-c", prefix + "nginx.conf", "-p", prefix, "-g", "daemon off;"},
          prefix + "nginx.out");
      // Polls for up to 200 * 25 ms = 5 seconds, but gives up at once when nginx exits, for
      // example because its port is in use.
      for (int i = 0; i < 200 && m_process->running(); ++i) {
        if (Connectable(m_port)) {
          m_ready = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      // Kills and reaps a process that did not become reachable, so that the next attempt starts
      // with none left over.
      if (!m_ready) m_process.reset();
    }
  }
  ~NginxServer() {
    if (m_process) {
      // SIGQUIT asks nginx to finish open requests before it exits. The wait has no time limit and
      // leaves the process reaped, so destroying m_process has nothing left to kill.
      m_process->kill(SIGQUIT);
      m_process->wait();
    }
  }

  static bool Installed() { return !NginxBinary().empty(); }
  bool ready() const { return m_ready; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
  std::vector<std::string> accessLog() const {
    std::vector<std::string> lines;
    std::string text = readFile(m_dir.path() / "access.log");
    std::size_t at = 0;
    // Takes only lines ended by a newline: "a\nb" gives just "a", so a line still being written is
    // left out.
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(text.substr(at, nl - at));
    return lines;
  }
  // Problems that arise before nginx opens its error log go to its standard error, so the captured
  // output is added.
  std::string errorLog() const { return readFile(m_dir.path() / "error.log") + readFile(m_dir.path() / "nginx.out"); }

 private:
  TempDir m_dir;
  int m_port = 0;
  bool m_ready = false;
  std::unique_ptr<ChildProcess> m_process;
};

// tinyproxy in the foreground on a loopback port, logging every request it
// forwards. With credentials set it answers 407 to requests without them.
class TinyProxy {
 public:
  // A non-empty basicAuth goes unchanged behind the BasicAuth directive, which takes a user and a
  // password separated by a space. When it is empty the directive is left out and no credentials
  // are asked for.
  explicit TinyProxy(const std::string& basicAuth = "") {
    if (access(Binary_(), X_OK) != 0) return;
    for (int attempt = 0; attempt < 5 && !m_ready; ++attempt) {
      m_port = FreeLoopbackPort();
      const std::string dir = m_dir.dir();
      writeFile(m_dir.path() / "tinyproxy.conf",
                "Port " + std::to_string(m_port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 64\nLogFile \"" + dir +
                    "tinyproxy.log\"\nLogLevel Info\n" + (basicAuth.empty() ? "" : "BasicAuth " + basicAuth + "\n"));
      // The -d option keeps tinyproxy in the foreground, so the started process is the proxy
      // itself.
      m_process = std::make_unique<ChildProcess>(
          Binary_(), std::vector<std::string>{"-d", "-c", dir + "tinyproxy.conf"}, dir + "tinyproxy.out");
      for (int i = 0; i < 200 && m_process->running(); ++i) {
        if (Connectable(m_port)) {
          m_ready = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (!m_ready) m_process.reset();
    }
  }

  static bool Installed() { return access(Binary_(), X_OK) == 0; }
  bool ready() const { return m_ready; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  // Lines of its log that contain text.
  int logLines(const std::string& text) const {
    const std::string log = readFile(m_dir.path() / "tinyproxy.log");
    int count = 0;
    // Counts occurrences, resuming one character after each hit, so text should be something that
    // appears once in a log line.
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  std::string log() const {
    return readFile(m_dir.path() / "tinyproxy.log") + readFile(m_dir.path() / "tinyproxy.out");
  }

 private:
  static const char* Binary_() { return "/usr/bin/tinyproxy"; }
  // Declared before m_process and so destroyed after it: the proxy is killed and reaped before its
  // directory goes away.
  TempDir m_dir;
  int m_port = 0;
  bool m_ready = false;
  std::unique_ptr<ChildProcess> m_process;
};

}  // namespace morvik_test
