/*
 * Clears old downloads in two steps: preCleanGarbage renames the download directory into the
 * garbage directory, and cleanGarbageFolder deletes what has gathered there.
 */
#include "misc/garbage.h"

#include <uuid/uuid.h>

#include <string>

#include "log/log.h"
#include "misc/analyticsevents.h"
#include "misc/joinpath.h"
#include "misc/launcherdefine.h"
#include "misc/miscutil.h"
#include "misc/pathutil.h"

namespace MiscUtil {
namespace {

// 36 characters: lower-case hexadecimal in groups of 8-4-4-4-12.
std::string newUuidText() {
  uuid_t uuid;
  uuid_generate(uuid);
  // 36 characters plus the terminating null.
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
}

}  // namespace

void preCleanGarbage() {
  const std::string garbageDir = getProjectDir() + LauncherDefine::DIR_GARBAGE;
  // The garbage directory has to exist before anything can be moved into it.
  LAUNCHER::PathUtil::EnsureDir(garbageDir);
  const std::string downloadDir = getProjectDir() + LauncherDefine::DIR_DOWNLOAD;
  // A download directory created today is kept, and an empty one is not worth moving.
  if (LAUNCHER::PathUtil::CreatedToday(downloadDir) || !LAUNCHER::PathUtil::HasEntries(downloadDir)) return;
  // A fresh UUID as the name avoids a clash with a directory left from an earlier run.
  if (LAUNCHER::PathUtil::Move(downloadDir, joinPath({garbageDir, newUuidText()}))) {
    LOG_INFO("PreGarbageClean: rename successfully");
  } else {
    LOG_ERROR("PreGarbageClean: rename failed");
  }
}

void cleanGarbageFolder() {
  const std::string garbageDir = getProjectDir() + LauncherDefine::DIR_GARBAGE;
  if (LAUNCHER::PathUtil::DelFilesInDir(garbageDir)) {
    LOG_INFO("GarbageClean: success");
  } else {
    gaAddErrorEvent("launcher:cleanDownloadFolder:%s", garbageDir.c_str());
  }
}

}  // namespace MiscUtil
