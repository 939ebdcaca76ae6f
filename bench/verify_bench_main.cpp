// Driver for bench/verify_bench.sh: records an installation manifest for a
// directory the way an install would (untimed), and verifies the directory
// against it the way the launcher does.
//   verify_bench_main record <project directory ending in "/"> <file list, one path a line>
//   verify_bench_main verify <project directory ending in "/">
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "install/installmanifest.h"
#include "install/verify.h"

namespace {

bool crcOfFile(const std::string& path, std::uint64_t& size, std::uint32_t& crc) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> block(1 << 20);
  uLong value = crc32(0L, Z_NULL, 0);
  size = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    value = crc32(value, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(n));
    size += n;
  }
  crc = static_cast<std::uint32_t>(value);
  return true;
}

int record(const std::string& project, const std::string& listPath) {
  Install::InstallManifest manifest;
  manifest.packages = {{"https://cdn.invalid/bench.zip", 1, UINT64_MAX / 2}};
  std::ifstream list(listPath);
  std::string path;
  while (std::getline(list, path)) {
    Install::ManifestFile file;
    file.path = path;
    if (!crcOfFile(project + path, file.size, file.crc)) return 1;
    file.compressedSize = file.size;
    manifest.files.push_back(file);
  }
  return Install::recordInstall(project, "bench", manifest, false) ? 0 : 1;
}

int verify(const std::string& project) {
  std::vector<Install::InstallManifest> manifests;
  const auto files = Install::recordedFiles(project, {"bench"}, manifests);
  const auto report = Install::verifyFiles(project, files);
  if (files.empty() || !report.problems.empty()) {
    std::fprintf(stderr, "%zu files, %zu problems\n", files.size(), report.problems.size());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "record") == 0) return record(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "verify") == 0) return verify(argv[2]);
  std::fprintf(stderr, "usage: %s record <project/> <list> | verify <project/>\n", argv[0]);
  return 2;
}
