#pragma once
// Where a download's bytes go: the target file and the rules for making it
// (created, never truncated; sized to the announced size before the first
// byte; a fallback name when the name cannot be created; refused when the
// missing bytes do not fit the disk) and for opening it at a connection's
// offset. Used by the downloader's master thread only.

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "download/downloadfailure.h"
#include "download/progressrecorder.h"

// Opens the target at path for writing at offset, unbuffered: a byte counted
// as written has reached the operating system, so a record saved from it
// stays true when the process is killed. Null, logged with the connection's
// index, when it cannot be opened or the offset cannot be reached.
std::unique_ptr<std::fstream> openTargetAt(const std::string& path, std::int64_t offset, int connection);

class TargetFile {
 public:
  // Makes the target of task (task.saveDir + task.saveFileName) for
  // task.fileSize bytes, together with its ".rec" record in recorder. With
  // resumable (the server honours ranges), a target of that size whose
  // record names the same task is taken up again as it is. A name that
  // cannot be created is replaced in task by "<stem>.<n>.<extension>" (n from
  // 0), and failReason follows the name. False when no target could be
  // made: failReason and failCause say why ("not enough disk space to
  // download <name>", NotEnoughDiskSpace, with bytesNeeded the bytes the
  // disk could not take, also when a size limit or quota refused the size;
  // otherwise they are left as the caller set them, apart from the name).
  bool prepare(DownloadTask& task, bool resumable, ProgressRecorder& recorder, std::string& failReason,
               DownloadFailure& failCause, std::int64_t& bytesNeeded);

 private:
  // The first name and its extension, kept across the fallback names.
  std::string m_stem;
  std::string m_extension;
};
