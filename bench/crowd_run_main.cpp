// Plays a crowd of players for bench/crowd_run.sh: starts one real launcher
// (console front-end) per prepared installation, spread evenly over a few
// seconds, presses Enter (Retry) a human's moment after a launcher offers it,
// starts the launcher again a human's moment after it ended without starting
// the game (a launcher whose checks all failed ends), and notes when each
// player's game started.
//
//   crowd_run_driver <players dir> <players> <spread s> <limit s> <react ms> <command line>
//
// <players dir>/<i>/ holds installation i (launcher/<launcher> inside) and
// receives game.txt from the sample game. The environment is passed on
// without display variables, so that every launcher uses the console.
// Prints one line per player: "player <i> started_ms <t> game_ms <t|-1>
// retries <n> exit <status> restarts <n>", times since the first start, then
// "first_start_epoch_ms <t>".

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Player {
  std::filesystem::path dir;
  pid_t pid = -1;
  int input = -1;    // write end of the launcher's standard input
  int output = -1;   // read end of its standard output
  std::string seen;  // output not yet scanned
  long long startedMs = -1;
  long long gameMs = -1;
  int retries = 0;
  int restarts = 0;
  std::vector<Clock::time_point> pressesDue;
  Clock::time_point restartDue{};
  bool restartPending = false;
  int exitStatus = -1;
};

long long MsSince_(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool Start_(Player& player, const std::filesystem::path& launcher, const std::string& cmdLine,
            const std::vector<std::string>& env) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> vars = env;
  vars.push_back("MORVIK_SAMPLE_GAME_OUT=" + (player.dir / "game.txt").string());
  std::vector<char*> envp;
  for (std::string& var : vars) envp.push_back(var.data());
  envp.push_back(nullptr);
  std::string exe = launcher.string();
  std::string arg = cmdLine;
  char* argv[] = {exe.data(), arg.data(), nullptr};
  const int rc = posix_spawn(&player.pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    player.pid = -1;
    return false;
  }
  player.input = in[1];
  player.output = out[0];
  fcntl(player.output, F_SETFL, O_NONBLOCK);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <players dir> <players> <spread s> <limit s> <react ms> <command line>\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::filesystem::path dir = argv[1];
  const int count = std::atoi(argv[2]);
  const double spread = std::atof(argv[3]);
  const int limit = std::atoi(argv[4]);
  const int reactMs = std::atoi(argv[5]);
  const std::string cmdLine = argv[6];
  std::vector<std::string> env;
  for (char** var = environ; *var != nullptr; ++var) {
    const std::string text = *var;
    const std::string name = text.substr(0, text.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "MORVIK_SAMPLE_GAME_OUT") continue;
    env.push_back(text);
  }
  std::vector<Player> players(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) players[static_cast<std::size_t>(i)].dir = dir / std::to_string(i);
  // A player reads the failure and presses Enter after half to one and a half reaction times.
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> reaction(reactMs / 2, reactMs + reactMs / 2);

  const auto start = Clock::now();
  const long long epochMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string launcherName =
      std::getenv("CROWD_LAUNCHER_NAME") != nullptr ? std::getenv("CROWD_LAUNCHER_NAME") : "MorvikLauncher";
  int started = 0;
  int running = 0;
  int pendingRestarts = 0;
  while (true) {
    const long long now = MsSince_(start);
    // Start whoever's turn has come.
    while (started < count && now >= static_cast<long long>(spread * 1000.0 * started / count)) {
      Player& player = players[static_cast<std::size_t>(started)];
      if (Start_(player, player.dir / "launcher" / launcherName, cmdLine, env)) {
        player.startedMs = MsSince_(start);
        ++running;
      }
      ++started;
    }
    // And again whoever's launcher ended without the game a moment ago.
    for (Player& player : players) {
      if (!player.restartPending || Clock::now() < player.restartDue) continue;
      player.restartPending = false;
      --pendingRestarts;
      if (Start_(player, player.dir / "launcher" / launcherName, cmdLine, env)) {
        ++player.restarts;
        ++running;
      }
    }
    if (started == count && running == 0 && pendingRestarts == 0) break;
    if (now > limit * 1000LL) break;

    std::vector<pollfd> fds;
    std::vector<Player*> owners;
    for (Player& player : players) {
      if (player.output >= 0) {
        fds.push_back({player.output, POLLIN, 0});
        owners.push_back(&player);
      }
    }
    poll(fds.data(), fds.size(), 100);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      Player& player = *owners[i];
      char buffer[4096];
      const ssize_t n = read(player.output, buffer, sizeof buffer);
      if (n > 0) {
        player.seen.append(buffer, static_cast<std::size_t>(n));
        const std::string offer = "Press Enter to retry.";
        for (std::size_t at = player.seen.find(offer); at != std::string::npos; at = player.seen.find(offer)) {
          player.pressesDue.push_back(Clock::now() + std::chrono::milliseconds(reaction(random)));
          player.seen.erase(0, at + offer.size());
        }
        if (player.seen.size() > offer.size()) player.seen.erase(0, player.seen.size() - offer.size());
      } else if (n == 0) {
        close(player.output);
        player.output = -1;
      }
    }
    for (Player& player : players) {
      if (player.pid <= 0) continue;
      for (auto it = player.pressesDue.begin(); it != player.pressesDue.end();) {
        if (Clock::now() < *it) {
          ++it;
          continue;
        }
        if (write(player.input, "\n", 1) == 1) ++player.retries;
        it = player.pressesDue.erase(it);
      }
      struct stat info {};
      if (player.gameMs < 0 && stat((player.dir / "game.txt").c_str(), &info) == 0) player.gameMs = MsSince_(start);
      int status = 0;
      if (waitpid(player.pid, &status, WNOHANG) == player.pid) {
        player.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        player.pid = -1;
        close(player.input);
        player.input = -1;
        --running;
        if (player.gameMs < 0 && stat((player.dir / "game.txt").c_str(), &info) == 0) player.gameMs = MsSince_(start);
        if (player.gameMs < 0) {
          if (player.output >= 0) {
            close(player.output);
            player.output = -1;
          }
          player.restartPending = true;
          player.restartDue = Clock::now() + std::chrono::milliseconds(reaction(random));
          ++pendingRestarts;
        }
      }
    }
  }
  for (Player& player : players) {
    if (player.pid > 0) {
      kill(player.pid, SIGKILL);
      waitpid(player.pid, nullptr, 0);
      player.exitStatus = -1;
    }
  }
  for (int i = 0; i < count; ++i) {
    const Player& player = players[static_cast<std::size_t>(i)];
    std::printf("player %d started_ms %lld game_ms %lld retries %d exit %d restarts %d\n", i, player.startedMs,
                player.gameMs, player.retries, player.exitStatus, player.restarts);
  }
  std::printf("first_start_epoch_ms %lld\n", epochMs);
  return 0;
}
