/* The game of the early-start bench: writes the monotonic clock at its first
 * instruction of main (seconds and nanoseconds) to the file named by
 * MORVIK_BENCH_STAMP, then ends. Linked statically, so that no loader work
 * lies between its exec and that reading. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* path = getenv("MORVIK_BENCH_STAMP");
  if (path == NULL || *path == '\0') return 2;
  FILE* out = fopen(path, "w");
  if (out == NULL) return 3;
  fprintf(out, "%lld.%09ld\n", (long long)now.tv_sec, now.tv_nsec);
  return fclose(out) == 0 ? 0 : 4;
}
