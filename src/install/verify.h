#pragma once
// Verification of installed files against their installation manifests:
// size first, then the CRC-32 of the content, on all cores, reading each file
// once. Files in no manifest are never looked at.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/installmanifest.h"

namespace Install {

enum class FileState {
  Intact,
  Missing,    // nothing at the path
  WrongSize,  // a file of another size (cut short, grown)
  Damaged,    // the right size but another CRC-32, not a regular file, or unreadable
};

// "intact", "missing", "wrong size", "damaged": for log lines.
const char* fileStateText(FileState state);

// A recorded file together with the manifest that records it.
struct RecordedFile {
  std::string manifest;
  const ManifestPackage* package = nullptr;  // in the manifest it came from
  ManifestFile file;
};

struct FoundProblem {
  RecordedFile recorded;
  FileState state = FileState::Damaged;
};

struct VerifyOptions {
  unsigned threads = 0;  // 0: one per core
  // Told the bytes checked so far and the bytes to check (the sizes of the
  // recorded files); from the checking threads, one call at a time, at most
  // once per piece read.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  // Files larger than this are checked in pieces of this size on several
  // cores at once; the pieces' CRCs are combined. At most 1 GiB is used.
  std::uint64_t pieceSize = 8u << 20;
};

struct VerifyReport {
  std::vector<FoundProblem> problems;  // in the order of the files given
  std::size_t filesChecked = 0;
  std::uint64_t bytesTotal = 0;
};

// Checks files (paths relative to projectDir, which ends in a separator).
// Blocks; any thread.
VerifyReport verifyFiles(const std::string& projectDir, const std::vector<RecordedFile>& files,
                         const VerifyOptions& options = {});

// The files the named manifests record (every manifest when names is empty);
// a missing or damaged manifest contributes nothing (its reader logs) and its
// name goes to unread when given. The manifests are kept in manifests, which
// the packages of the result point into.
std::vector<RecordedFile> recordedFiles(const std::string& projectDir, const std::vector<std::string>& names,
                                        std::vector<InstallManifest>& manifests,
                                        std::vector<std::string>* unread = nullptr);

}  // namespace Install
