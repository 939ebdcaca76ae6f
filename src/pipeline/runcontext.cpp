#include "pipeline/runcontext.h"

#include "fs/joinpath.h"
#include "platform/system.h"
#include "platform_traits.h"
#include "settings/cmdline.h"
#include "settings/launcherdefine.h"
#include "settings/launchlink.h"

std::string projectDirFromExecutablePath(const std::string& exePath, bool& found) {
  const std::string& marker = Settings::DIR_LAUNCHER;
  // Only a whole path component counts: "gamelauncher/" is not the launcher
  // directory.
  for (std::size_t pos = exePath.rfind(marker); pos != std::string::npos;
       pos = pos == 0 ? std::string::npos : exePath.rfind(marker, pos - 1)) {
    if (pos == 0 || Files::isPathSeparator(exePath[pos - 1])) {
      found = true;
      return exePath.substr(0, pos);
    }
  }
  found = false;
  std::string exeDir = Files::directoryOf(exePath);
  if (exeDir.size() > 1) exeDir.pop_back();
  std::string parent = Files::directoryOf(exeDir);
  return parent.empty() ? exeDir + Platform::PATH_SEPARATOR_TEXT : parent;
}

void initRunContext(RunContext& context, const std::string& launchCmdLine) {
  // A launch link carries the command line percent-encoded; from here on
  // only the decoded line is used, so the token is recognised and left out
  // of the log as for a plain command line.
  // A line wrapped in one pair of quotation marks (as a Windows shortcut may
  // pass it) is read without them: otherwise its first key and its last
  // value would carry a quotation mark.
  std::string cmdLine(Settings::withoutEnclosingQuotes(launchCmdLine));
  if (Settings::decodeLaunchLink(launchCmdLine, cmdLine, context.launchLinkError) == Settings::LaunchLink::Refused) {
    cmdLine.clear();
  }
  context.settings = LaunchSettings::fromCmdLine(cmdLine, Settings::loadDeployment());
  const std::string exePath = Platform::executablePath();
  bool found = false;
  context.settings.projectDir = projectDirFromExecutablePath(exePath, found);
  context.projectDirWarning = found ? std::string()
                                    : "LauncherCore::initProjectDir, no " + Settings::DIR_LAUNCHER +
                                          " in executable path " + exePath + ", using " + context.settings.projectDir;
  context.processControl = Platform::makeProcessControl();
}
