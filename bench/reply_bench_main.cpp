// Driver for bench/reply_bench.sh: parses one check-update reply file the way
// the launcher does and prints the entries it found.
//   reply_bench_main <reply.json>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "update/gameresapi.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <reply.json>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto root = GameResApi::parseJson(text);
  GameResInfoVector infos;
  const bool ok = GameResApi::parseCheckGameResReturn(root.get(), infos);
  std::printf("%zu\n", infos.size());
  return ok ? 0 : 1;
}
