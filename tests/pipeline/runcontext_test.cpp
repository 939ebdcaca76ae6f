// How main finds the project directory: the run context's part that depends
// on where the launcher was installed.

#include "pipeline/runcontext.h"

#include <gtest/gtest.h>

namespace {

TEST(LauncherCoreProjectDir, IsEverythingBeforeTheLastLauncherComponent) {
  struct Case {
    const char* exe;
    const char* project;
    bool found;
  };
  const Case cases[] = {
      {"/home/p/Games/X/launcher/MorvikLauncher", "/home/p/Games/X/", true},
      {"/a/launcher/b/launcher/MorvikLauncher", "/a/launcher/b/", true},
      {"/launcher/MorvikLauncher", "/", true},
      {"/opt/gamelauncher/MorvikLauncher", "/opt/", false},
      {"/opt/x/bin/MorvikLauncher", "/opt/x/", false},
      {"/MorvikLauncher", "/", false},
  };
  for (const Case& c : cases) {
    bool found = !c.found;
    EXPECT_EQ(projectDirFromExecutablePath(c.exe, found), c.project) << c.exe;
    EXPECT_EQ(found, c.found) << c.exe;
  }
}

}  // namespace
