// morvik-sample-game: stands in for the game executables ("game.dat",
// "engine2.dat") of the sandbox packages. It prints what it received (the
// arguments and the working directory) and appends the same record to a
// file, so that tests can check how the launcher started the game:
// $MORVIK_SAMPLE_GAME_OUT when set, else "sample-game-run.txt" beside the
// executable. $MORVIK_SAMPLE_GAME_SLEEP_MS keeps it running that long;
// $MORVIK_SAMPLE_GAME_HOLD names a file it opens for reading before it writes
// its record and keeps open until it ends, as a game keeps its data open (on
// Windows the C runtime opens files without sharing their deletion).
// Standard output (which the launcher's output shares) shows the record with
// the value of the "token" argument left out; the file keeps it whole.
//
// The sandbox also packs it as a broken launcher: with "broken-launcher.txt"
// beside the executable holding "exit" it exits with 1 at once, holding
// "hang" it never ends; either way it records nothing.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace {

std::filesystem::path SelfDir_(const char* argv0);

std::filesystem::path OutputPath_(const char* argv0) {
  if (const char* out = std::getenv("MORVIK_SAMPLE_GAME_OUT"); out != nullptr && *out != '\0') return out;
  return SelfDir_(argv0) / "sample-game-run.txt";
}

// The text with the value of every "token=" argument (up to the next "&" or
// the line end) left out.
std::string WithoutToken_(const std::string& text) {
  std::string result = text;
  const std::string key = "token=";
  for (auto at = result.find(key); at != std::string::npos; at = result.find(key, at + key.size())) {
    const auto end = result.find_first_of("&\n", at + key.size());
    result.erase(at + key.size(), (end == std::string::npos ? result.size() : end) - (at + key.size()));
  }
  return result;
}

std::filesystem::path SelfDir_(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0, ec);
  return self.parent_path();
}

// The broken launcher's mode; empty when this is the sample game.
std::string BrokenMode_(const char* argv0) {
  std::ifstream in(SelfDir_(argv0) / "broken-launcher.txt", std::ios::binary);
  std::string mode;
  in >> mode;
  return mode;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string broken = BrokenMode_(argv[0]);
  if (broken == "exit") return 1;
  if (broken == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

  std::ifstream held;
  if (const char* hold = std::getenv("MORVIK_SAMPLE_GAME_HOLD"); hold != nullptr && *hold != '\0') {
    held.open(hold, std::ios::binary);
  }

  std::error_code ec;
  std::ostringstream record;
  record << "argc=" << argc << "\n";
  for (int i = 0; i < argc; ++i) record << "argv[" << i << "]=" << argv[i] << "\n";
  record << "cwd=" << std::filesystem::current_path(ec).string() << "\n";
  record << "---\n";

  std::cout << WithoutToken_(record.str()) << std::flush;
  // Binary, so that the record reads the same whichever system wrote it.
  std::ofstream out(OutputPath_(argv[0]), std::ios::app | std::ios::binary);
  out << record.str();
  out.close();

  if (const char* sleepMs = std::getenv("MORVIK_SAMPLE_GAME_SLEEP_MS"); sleepMs != nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(sleepMs, nullptr, 10)));
  }
  return 0;
}
