// morvik-sandbox: plays the publisher on 127.0.0.1 for the launcher.
//
//   morvik-sandbox --root DIR --launcher-exe PATH [--launcher-name NAME] --game-exe PATH
//                  [--port N] [--scenario NAME[,NAME...]] [--print-override FILE]
//                  [--seed-install DIR] [--game-type G] [--token T]
//                  [--padding BYTES] [--resource-padding BYTES] [--slow-rate BYTES_PER_SECOND]
//                  [--launcher-rollout JSON] [--unsigned] [--mirror-port N] [--threads N] [--cache DIR]
//                  [--rate-per-connection BYTES_PER_SECOND] [--game-padding BYTES] [--game-files N]
//                  [--decoration-padding BYTES] [--seed-fresh DIR]
//
// Generates the package CDN tree and the resource packages under DIR, prints
// the deployment override JSON (stdout and FILE; point MORVIK_DEPLOYMENT_FILE
// at FILE), logs every request on stderr and serves until SIGTERM or SIGINT.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "sandboxserver.h"

namespace {

void Usage_() {
  std::cerr
      << "usage: morvik-sandbox --root DIR --launcher-exe PATH [--launcher-name NAME] --game-exe PATH [--port N]\n"
         "       [--scenario NAME[,NAME...]] [--print-override FILE] [--seed-install DIR]\n"
         "       [--game-type G] [--token T] [--padding BYTES] [--resource-padding BYTES]\n"
         "       [--slow-rate BYTES_PER_SECOND] [--launcher-rollout JSON] [--unsigned] [--mirror-port N]\n"
         "       [--threads N] [--cache DIR] [--rate-per-connection BYTES_PER_SECOND] [--game-padding BYTES]\n"
         "       [--game-files N] [--decoration-padding BYTES] [--seed-fresh DIR]\n"
         "scenarios:\n";
  for (const auto& [name, help] : sandbox::scenarioHelp()) std::cerr << "  " << name << ": " << help << "\n";
  std::cerr
      << "control: GET /sandbox/heal, /sandbox/scenario?name=..., /sandbox/rollout?value=..., /sandbox/requests,\n"
         "         /sandbox/counts[?path=P], /sandbox/counts/reset, /sandbox/per-second,\n"
         "         "
         "/sandbox/outage?[server=main|mirror]&[prefix=/P]&mode=503|drop|refuse|off[&retry-after=S][&seconds=S]\n";
}

bool ParseArgs_(int argc, char** argv, sandbox::Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return false;
    if (arg == "--unsigned") {
      options.unsigned_ = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::cerr << "morvik-sandbox: " << arg << " needs a value\n";
      return false;
    }
    const std::string value = argv[++i];
    if (arg == "--port") {
      options.port = std::atoi(value.c_str());
    } else if (arg == "--threads") {
      options.threads = std::atoi(value.c_str());
    } else if (arg == "--mirror-port") {
      options.mirrorPort = std::atoi(value.c_str());
    } else if (arg == "--scenario") {
      options.scenario = value;
    } else if (arg == "--root") {
      options.root = value;
    } else if (arg == "--launcher-exe") {
      options.launcherExe = value;
    } else if (arg == "--launcher-name") {
      options.launcherName = value;
    } else if (arg == "--game-exe") {
      options.gameExe = value;
    } else if (arg == "--print-override") {
      options.printOverride = value;
    } else if (arg == "--seed-install") {
      options.seedInstall = value;
    } else if (arg == "--game-type") {
      options.gameType = value;
    } else if (arg == "--token") {
      options.token = value;
    } else if (arg == "--padding") {
      options.paddingBytes = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
    } else if (arg == "--resource-padding") {
      options.resourcePaddingBytes = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
    } else if (arg == "--launcher-rollout") {
      options.launcherRollout = value;
    } else if (arg == "--cache") {
      options.cacheDir = value;
    } else if (arg == "--rate-per-connection") {
      options.ratePerConnection = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
    } else if (arg == "--game-padding") {
      options.gamePaddingBytes = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
    } else if (arg == "--game-files") {
      options.gameFiles = std::atoi(value.c_str());
    } else if (arg == "--decoration-padding") {
      options.decorationPaddingBytes = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
    } else if (arg == "--seed-fresh") {
      options.seedFresh = value;
    } else if (arg == "--slow-rate") {
      options.slowRate = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
    } else {
      std::cerr << "morvik-sandbox: unknown option " << arg << "\n";
      return false;
    }
  }
  if (options.root.empty() || options.launcherExe.empty() || options.gameExe.empty()) {
    std::cerr << "morvik-sandbox: --root, --launcher-exe and --game-exe are required\n";
    return false;
  }
  if (options.launcherName.empty() || options.launcherName.find_first_of("/\\") != std::string::npos) {
    std::cerr << "morvik-sandbox: --launcher-name must be a plain file name\n";
    return false;
  }
  if (options.port < 0 || options.port > 65535) {
    std::cerr << "morvik-sandbox: bad --port\n";
    return false;
  }
  if (options.threads < 1 || options.threads > 4096) {
    std::cerr << "morvik-sandbox: bad --threads\n";
    return false;
  }
  if (options.gameFiles < 1 || options.gameFiles > 100000) {
    std::cerr << "morvik-sandbox: bad --game-files\n";
    return false;
  }
  if (options.mirrorPort < -1 || options.mirrorPort > 65535) {
    std::cerr << "morvik-sandbox: bad --mirror-port\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sandbox::Options options;
  if (!ParseArgs_(argc, argv, options)) {
    Usage_();
    return 2;
  }

  // The signals are taken by a thread of our own (sigwait), so that stopping
  // the server never happens inside a signal handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  sandbox::SandboxServer server(options);
  if (!server.prepare()) return 1;
  if (!options.seedInstall.empty() && !server.seedInstallation(options.seedInstall)) {
    std::cerr << "morvik-sandbox: cannot seed the installation " << options.seedInstall << "\n";
    return 1;
  }
  if (!options.seedFresh.empty() && !server.seedFreshInstallation(options.seedFresh)) {
    std::cerr << "morvik-sandbox: cannot seed the installation " << options.seedFresh << "\n";
    return 1;
  }
  const int port = server.bind();
  if (port <= 0) {
    std::cerr << "morvik-sandbox: cannot bind 127.0.0.1:" << options.port << "\n";
    return 1;
  }
  const std::string override = server.deploymentOverride();
  if (!options.printOverride.empty() && !sandbox::writeWholeFile(options.printOverride, override)) {
    std::cerr << "morvik-sandbox: cannot write " << options.printOverride << "\n";
    return 1;
  }
  std::cout << override << std::flush;
  std::cerr << "[morvik-sandbox] listening on 127.0.0.1:" << port;
  if (server.mirrorPort() > 0) std::cerr << ", mirror on 127.0.0.1:" << server.mirrorPort();
  std::cerr << ", scenario " << options.scenario << std::endl;

  std::atomic<bool> serveEnded{false};
  std::thread signalThread([&server, &serveEnded, signals] {
    int received = 0;
    sigwait(&signals, &received);
    if (serveEnded.load()) return;
    std::cerr << "[morvik-sandbox] signal " << received << ", stopping" << std::endl;
    // A signal sent while the content was made or the port bound is taken
    // here before the server listens, where stop() does nothing: it is
    // repeated until the server has stopped.
    while (!serveEnded.load()) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const bool served = server.serve();
  serveEnded = true;
  // A failed listen leaves the signal thread waiting: wake it.
  if (!served) kill(getpid(), SIGTERM);
  signalThread.join();
  return served ? 0 : 1;
}
