/*
 * Makes a download's target file ready and opens it for writing at an offset. prepare tries one
 * name after another: it opens the file to prove the name usable, resumes from a matching record
 * if it may, and otherwise checks the free space, starts a new record and sizes the file. Only a
 * file or record that cannot be created leads to the next name; lack of space or a failed sizing
 * ends the search. openTargetAt creates nothing, so a new target has to go through prepare first.
 */
#include "download/targetfile.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "fs/joinpath.h"
#include "fs/pathutil.h"
#include "log/log.h"
#include "platform/filenames.h"

namespace {

constexpr int kTargetNameAttempts = 9999;

}  // namespace

std::unique_ptr<std::fstream> openTargetAt(const std::string& path, std::int64_t offset, int connection) {
  auto file = std::make_unique<std::fstream>();
  // Has to come before open: with libstdc++ the call has no effect on a file that is already open.
  file->rdbuf()->pubsetbuf(nullptr, 0);
  // in together with out keeps the bytes already there, where out alone would truncate them; it
  // also makes the open fail when the file is missing.
  file->open(Platform::pathFromUtf8(path), std::ios::in | std::ios::out | std::ios::binary);
  if (!file->is_open()) {
    LOG_WARNING("SegmentedDownloader thread %d: cannot open %s", connection, path.c_str());
    return nullptr;
  }
  file->seekp(static_cast<std::streamoff>(offset));
  if (!*file) {
    LOG_WARNING("SegmentedDownloader thread %d: cannot seek to %lld", connection, static_cast<long long>(offset));
    return nullptr;
  }
  return file;
}

bool TargetFile::prepare(DownloadTask& task, bool resumable, ProgressRecorder& recorder, std::string& failReason,
                         DownloadFailure& failCause, std::int64_t& bytesNeeded) {
  const std::int64_t size = task.fileSize;
  for (int attempt = 0; attempt < kTargetNameAttempts; ++attempt) {
    Files::createDir(task.saveDir);
    const std::string fullPath = Files::joinPath({task.saveDir, task.saveFileName});
    const std::filesystem::path targetPath = Platform::pathFromUtf8(fullPath);
    std::error_code ec;
    // Asked before the open below, which may create the file, so that the removals after a failure
    // spare a file that was there before.
    const bool existed = std::filesystem::exists(targetPath, ec);
    const std::uintmax_t existingSize = existed ? std::filesystem::file_size(targetPath, ec) : 0;
    bool opened = false;
    {
      // Created when missing, never truncated.
      std::ofstream target(Platform::pathFromUtf8(fullPath), std::ios::binary | std::ios::app);
      opened = target.is_open();
    }
    if (opened) {
      const std::string recordPath = fullPath + ".rec";
      if (resumable && recorder.readRecord(recordPath) && recorder.sameTask(task) && !ec &&
          existingSize == static_cast<std::uintmax_t>(size)) {
        LOG_INFO("existed target and recorder file loaded");
        return true;
      }
      // The bytes the target still needs must fit the file system.
      const std::filesystem::space_info space = std::filesystem::space(Platform::pathFromUtf8(task.saveDir), ec);
      // Bytes beyond size don't count: with size 1000, an existing 300 leaves 700 needed and an
      // existing 1500 leaves 0.
      const std::int64_t needed = size - static_cast<std::int64_t>(std::min<std::uintmax_t>(existingSize, size));
      if (!ec && static_cast<std::uintmax_t>(needed) > space.available) {
        LOG_ERROR("not enough disk space for %s: %lld bytes needed, %llu available", fullPath.c_str(),
                  static_cast<long long>(needed), static_cast<unsigned long long>(space.available));
        if (!existed) std::filesystem::remove(targetPath, ec);
        failReason = "not enough disk space to download " + task.saveFileName;
        failCause = DownloadFailure::NotEnoughDiskSpace;
        bytesNeeded = needed;
        return false;
      }
      if (recorder.initRecord(recordPath, task)) {
        std::filesystem::resize_file(targetPath, static_cast<std::uintmax_t>(size), ec);
        if (!ec) {
          LOG_INFO("target created");
          return true;
        }
        // Not a name clash: another name would fail the same way.
        LOG_ERROR("cannot size %s to %lld bytes: %s", fullPath.c_str(), static_cast<long long>(size),
                  ec.message().c_str());
        if (ec == std::errc::no_space_on_device || ec == std::errc::file_too_large) {
          // The file system (or a quota or size limit) takes no more.
          failCause = DownloadFailure::NotEnoughDiskSpace;
          bytesNeeded = needed;
        }
        recorder.removeRecord();
        // Reuses ec, so the message and the error tests above have to come first.
        if (!existed) std::filesystem::remove(targetPath, ec);
        return false;
      }
      if (!existed) std::filesystem::remove(targetPath, ec);
    }
    // Filled at the first failure only, so numbers don't pile up: "game.zip" gives
    // "game.zip.0.zip", then "game.zip.1.zip".
    if (m_stem.empty()) {
      m_stem = task.saveFileName;
      const auto dot = m_stem.rfind('.');
      m_extension = dot == std::string::npos ? std::string() : m_stem.substr(dot + 1);
    }
    task.saveFileName = m_stem + "." + std::to_string(attempt) + "." + m_extension;
    // Set even when a later name succeeds, so it means something only after a false result.
    failReason = "failed to download " + task.saveFileName;
    LOG_WARNING("failed to create the target, try %s", task.saveFileName.c_str());
  }
  LOG_ERROR("SegmentedDownloader::PrepareFile_ no target name could be created");
  return false;
}
