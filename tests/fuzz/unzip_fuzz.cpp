// Zip packages as downloaded. Whatever the archive holds, unpacking writes
// nothing outside the destination, creates no symbolic links and no files
// with setuid, setgid or sticky bits.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzzsupport.h"
#include "install/unzip.h"

namespace {

namespace fs = std::filesystem;

std::string workDir() {
  return fuzz::scratchDir() + "work/";
}
std::string destDir() {
  return workDir() + "dest/";
}
std::string zipPath() {
  return workDir() + "package.zip";
}

void init() {
  fs::create_directories(destDir());
}

// The names directly in dir, in sorted order, joined by "|".
std::string listing(const std::string& dir) {
  std::string names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names += entry.path().filename().string() + "|";
  return names;
}

void checkTree(const std::string& dir) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat info {};
    FUZZ_CHECK(::lstat(it->path().c_str(), &info) == 0);
    FUZZ_CHECK(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
    FUZZ_CHECK((info.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0);
    // Keep the tree removable for the next input.
    if (S_ISDIR(info.st_mode)) ::chmod(it->path().c_str(), 0755);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = (init(), true);
  (void)initialised;
  fuzz::writeFile(zipPath(), fuzz::asText(data, size));
  const int levels = static_cast<int>(size % 3);
  Install::unzipFile(zipPath(), destDir(), levels, nullptr, {});

  FUZZ_CHECK(listing(fuzz::scratchDir()) == "work|");
  const std::string around = listing(workDir());
  FUZZ_CHECK(around == "dest|package.zip|" || around == "package.zip|dest|");
  checkTree(destDir());
  fuzz::clearDir(destDir());
  return 0;
}
