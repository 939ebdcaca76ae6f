#pragma once
// Clearing away old downloads around the game start. projectDir is the
// installation root, ending in a separator.

#include <cstdint>
#include <string>

#include "install/erroreventsink.h"

namespace Install {

// Moves the download directory to "garbage/<new UUID>" unless it was created
// today or holds no entry whose name does not begin with "."; creates the
// garbage directory if needed. "Today" is the UTC day of nowSeconds (seconds
// since 1970). Logs the outcome. Worker thread.
void preCleanGarbage(const std::string& projectDir, std::int64_t nowSeconds);

// Deletes the contents of the garbage directory; a failure goes to
// reportError as the error event "launcher:cleanDownloadFolder:<directory>",
// never stops the caller. Worker thread.
void cleanGarbageFolder(const std::string& projectDir, const ErrorEventSink& reportError);

}  // namespace Install
