// Stand-in for the programs the launcher starts (game, restarted launcher,
// xdg-open) and for processes it ends. Tests copy it under the name they need.
//
// Without options it records how it was started in "<own path>.out" and exits:
//   cwd:<working directory>
//   argc:<n>
//   arg:<argv[i]>        (one line per argument)
// The file appears complete (written aside, then renamed).
//
// With "--sleep" among its arguments it writes "ready" to standard output and
// waits until it is killed; "--uid=<n>" first switches to that user id (the
// test must run as root).

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  bool sleepMode = false;
  long uid = -1;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sleep") sleepMode = true;
    if (arg.rfind("--uid=", 0) == 0) uid = std::strtol(arg.c_str() + 6, nullptr, 10);
  }

  if (sleepMode) {
    if (uid >= 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 ||
          ::setuid(static_cast<uid_t>(uid)) != 0)
        return 3;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (;;) ::pause();
  }

  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return 4;
  self[n] = '\0';
  char cwd[4096];
  if (::getcwd(cwd, sizeof(cwd)) == nullptr) return 5;

  const std::string out = std::string(self) + ".out";
  const std::string tmp = out + ".tmp";
  std::FILE* file = std::fopen(tmp.c_str(), "w");
  if (file == nullptr) return 6;
  std::fprintf(file, "cwd:%s\nargc:%d\n", cwd, argc);
  for (int i = 0; i < argc; ++i) std::fprintf(file, "arg:%s\n", argv[i]);
  if (std::fclose(file) != 0) return 7;
  return std::rename(tmp.c_str(), out.c_str()) == 0 ? 0 : 8;
}
