/* The Windows floor of the early-start bench: a program that does nothing
 * but start the game (argv[1], with the rest of its command line, in the
 * game's directory, as the launcher starts it) and end. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char dir[MAX_PATH];
  snprintf(dir, sizeof dir, "%s", argv[1]);
  char* slash = strrchr(dir, '\\');
  if (slash == NULL) slash = strrchr(dir, '/');
  if (slash != NULL) *slash = '\0';
  char commandLine[8192] = "\"\"";
  for (int i = 2; i < argc; ++i) {
    strncat(commandLine, " ", sizeof commandLine - strlen(commandLine) - 1);
    strncat(commandLine, argv[i], sizeof commandLine - strlen(commandLine) - 1);
  }
  STARTUPINFOA startup = {sizeof startup};
  PROCESS_INFORMATION process;
  if (!CreateProcessA(argv[1], commandLine, NULL, NULL, FALSE, 0, NULL, slash != NULL ? dir : NULL, &startup,
                      &process))
    return 3;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
