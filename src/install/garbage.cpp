/*
 * Clears old downloads in two stages that meet in the garbage directory: preCleanGarbage moves the
 * whole download directory there, and cleanGarbageFolder later deletes whatever has gathered.
 * Neither depends on the other having run.
 */
#include "install/garbage.h"

#include <string>

#include "fs/joinpath.h"
#include "fs/pathutil.h"
#include "log/log.h"
#include "platform/system.h"
#include "settings/launcherdefine.h"

namespace Install {
void preCleanGarbage(const std::string& projectDir, std::int64_t nowSeconds) {
  const std::string garbageDir = projectDir + Settings::DIR_GARBAGE;
  Files::ensureDir(garbageDir);
  const std::string downloadDir = projectDir + Settings::DIR_DOWNLOAD;
  if (Files::createdToday(downloadDir, nowSeconds) || !Files::hasEntries(downloadDir)) return;
  // A fresh UUID as the target name keeps this directory from colliding with one moved earlier and
  // not yet deleted.
  if (Files::movePath(downloadDir, Files::joinPath({garbageDir, Platform::newUuidText()}))) {
    LOG_INFO("PreGarbageClean: rename successfully");
  } else {
    LOG_ERROR("PreGarbageClean: rename failed");
  }
}

void cleanGarbageFolder(const std::string& projectDir, const ErrorEventSink& reportError) {
  const std::string garbageDir = projectDir + Settings::DIR_GARBAGE;
  if (Files::deleteFilesIn(garbageDir)) {
    LOG_INFO("GarbageClean: success");
  } else if (reportError) {
    if (reportError) reportError("launcher:cleanDownloadFolder:" + garbageDir);
  }
}

}  // namespace Install
