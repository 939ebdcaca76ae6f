// Driver for bench/unzip_bench.sh: runs one package installation step the way
// the launcher does, so that its wall time can be set beside the system tools.
//   unzip_bench_main unzip <zip> <destination directory ending in "/">
//   unzip_bench_main verify <checksum list>
#include <cstdio>
#include <cstring>

#include "install/checksum.h"
#include "install/unzip.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "unzip") == 0) {
    return Install::unzipFile(argv[2], argv[3], 0, nullptr, {}) ? 0 : 1;  // no events are sent
  }
  if (argc == 3 && std::strcmp(argv[1], "verify") == 0) return Install::verifyChecksumFile(argv[2]) ? 0 : 1;
  std::fprintf(stderr, "usage: %s unzip <zip> <dest/> | verify <list.md5>\n", argv[0]);
  return 2;
}
