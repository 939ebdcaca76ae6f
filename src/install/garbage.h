#pragma once
// Clearing away old downloads around the game start.

namespace MiscUtil {

// Moves the download directory to "garbage/<new UUID>" unless it was created
// today or holds no entry whose name does not begin with "."; creates the
// garbage directory if needed. Logs the outcome. Worker thread.
void preCleanGarbage();

// Deletes the contents of the garbage directory; a failure is reported as an
// analytics error event, never stops the caller. Worker thread.
void cleanGarbageFolder();

}  // namespace MiscUtil
