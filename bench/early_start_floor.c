/* The floor of the early-start bench: a program that does nothing but start
 * the game (argv[1], with the remaining arguments, in the game's directory as
 * the launcher starts it) and end. */
#include <libgen.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char dir[4096];
  snprintf(dir, sizeof dir, "%s", argv[1]);
  if (chdir(dirname(dir)) != 0) return 3;
  pid_t pid;
  return posix_spawn(&pid, argv[1], NULL, NULL, argv + 1, environ) == 0 ? 0 : 4;
}
