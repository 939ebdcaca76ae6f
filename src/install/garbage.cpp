#include "install/garbage.h"

#include <string>

#include "analytics/analyticsevents.h"
#include "fs/joinpath.h"
#include "fs/pathutil.h"
#include "log/log.h"
#include "platform/system.h"
#include "settings/launcherdefine.h"

namespace Install {
void preCleanGarbage(const std::string& projectDir, std::int64_t nowSeconds) {
  const std::string garbageDir = projectDir + Settings::DIR_GARBAGE;
  LAUNCHER::PathUtil::EnsureDir(garbageDir);
  const std::string downloadDir = projectDir + Settings::DIR_DOWNLOAD;
  if (LAUNCHER::PathUtil::CreatedToday(downloadDir, nowSeconds) || !LAUNCHER::PathUtil::HasEntries(downloadDir)) return;
  if (LAUNCHER::PathUtil::Move(downloadDir, Files::joinPath({garbageDir, LAUNCHER::Platform::newUuidText()}))) {
    LOG_INFO("PreGarbageClean: rename successfully");
  } else {
    LOG_ERROR("PreGarbageClean: rename failed");
  }
}

void cleanGarbageFolder(const std::string& projectDir) {
  const std::string garbageDir = projectDir + Settings::DIR_GARBAGE;
  if (LAUNCHER::PathUtil::DelFilesInDir(garbageDir)) {
    LOG_INFO("GarbageClean: success");
  } else {
    Analytics::gaAddErrorEvent("launcher:cleanDownloadFolder:%s", garbageDir.c_str());
  }
}

}  // namespace Install
