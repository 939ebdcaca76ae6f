// Driver for bench/verify_bench.sh: records an installation manifest for a
// directory the way an install would (untimed), verifies the directory
// against it the way the launcher does, checks a directory against its MD5
// checksum list, and repairs three damaged files of an installed package by
// range from a server.
//   verify_bench_main record <project directory ending in "/"> <file list, one path a line>
//   verify_bench_main verify <project directory ending in "/">
//   verify_bench_main md5check <directory ending in "/" holding checksums.md5>
//   verify_bench_main install <project/> <package zip> <package URL>
//   verify_bench_main repair <project/>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/checksum.h"
#include "install/installmanifest.h"
#include "install/unzip.h"
#include "install/verify.h"
#include "net/httpsession.h"
#include "update/rangerepair.h"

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

// Unpacks the package into the project's "engine2/" with its manifest, as the
// client stage installs the engine.
int install(const std::string& project, const std::string& zip, const std::string& url) {
  std::filesystem::create_directories(project + "engine2");
  std::vector<Install::ManifestFile> unpacked;
  Install::InstallManifest manifest;
  if (!Install::unzipFile(zip, project + "engine2/", 0, nullptr, {}, {}, &unpacked) ||
      !Install::manifestOfPackage(url, 1, zip, "engine2/", unpacked, manifest) ||
      !Install::recordInstall(project, "engine2", manifest, false)) {
    return 1;
  }
  return 0;
}

// Damages three files far apart, the largest compressed entry of each third
// of the package (one changed byte, one deleted, one cut), repairs them by
// range and checks the result. Prints the compressed bytes of their entries
// and the body bytes received.
int repair(const std::string& project) {
  std::vector<Install::InstallManifest> manifests;
  auto files = Install::recordedFiles(project, {"engine2"}, manifests);
  if (files.size() < 3) return 1;
  std::size_t picks[3] = {};
  for (std::size_t third = 0; third < 3; ++third) {
    picks[third] = files.size() * third / 3;
    for (std::size_t i = picks[third]; i < files.size() * (third + 1) / 3; ++i) {
      if (files[i].file.compressedSize > files[picks[third]].file.compressedSize) picks[third] = i;
    }
  }
  std::uint64_t entries = 0;
  for (int i = 0; i < 3; ++i) {
    const std::string path = project + files[picks[i]].file.path;
    entries += files[picks[i]].file.compressedSize;
    std::error_code ec;
    if (i == 0) {
      std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(100);
      out.put('\x55');
    } else if (i == 1) {
      std::filesystem::remove(path, ec);
    } else {
      std::filesystem::resize_file(path, files[picks[i]].file.size / 3, ec);
    }
  }
  const auto before = Install::verifyFiles(project, files);
  Net::HttpSession session;
  RangeRepair repairer(project, session);
  const RangeRepair::Result result = repairer.repair(before.problems);
  const auto after = Install::verifyFiles(project, files);
  std::printf("problems %zu entries %llu fetched %llu\n", before.problems.size(),
              static_cast<unsigned long long>(entries), static_cast<unsigned long long>(result.bytesFetched));
  return before.problems.size() == 3 && result.allRepaired() && after.problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "record") == 0) return record(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "verify") == 0) return verify(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "md5check") == 0) {
    return Install::verifyChecksumFile(std::string(argv[2]) + Install::CHECKSUM_LIST_NAME) ? 0 : 1;
  }
  if (argc == 5 && std::strcmp(argv[1], "install") == 0) return install(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "repair") == 0) return repair(argv[2]);
  std::fprintf(stderr,
               "usage: %s record <project/> <list> | verify <project/> | md5check <dir/> | "
               "install <project/> <zip> <url> | repair <project/>\n",
               argv[0]);
  return 2;
}
