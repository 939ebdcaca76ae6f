/* Times one start: reads the monotonic clock, starts argv[1] with the rest
 * of the arguments, waits until it has ended and prints the milliseconds from
 * just before its exec to the game's stamp (the file named by
 * MORVIK_BENCH_STAMP, removed first). Exit status 1 when no stamp came. */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  const char* stamp = getenv("MORVIK_BENCH_STAMP");
  if (argc < 2 || stamp == NULL) return 2;
  unlink(stamp);
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawn(&pid, argv[1], NULL, NULL, argv + 1, environ) != 0) return 3;
  int status = 0;
  waitpid(pid, &status, 0);
  /* The game may still be on its way when a floor program has ended. */
  for (int tries = 0; tries < 2000; ++tries) {
    FILE* in = fopen(stamp, "r");
    if (in != NULL) {
      long long sec = 0;
      long nsec = 0;
      const int read = fscanf(in, "%lld.%ld", &sec, &nsec);
      fclose(in);
      if (read == 2) {
        const double ms = (double)(sec - start.tv_sec) * 1e3 + (double)(nsec - start.tv_nsec) / 1e6;
        printf("%.2f\n", ms);
        return 0;
      }
    }
    usleep(1000);
  }
  return 1;
}
