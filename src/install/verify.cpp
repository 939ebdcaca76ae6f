#include "install/verify.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "install/parallelwork.h"
#include "platform/filenames.h"

namespace Install {

namespace {

// Small enough to stay in the core's own cache between the read that fills
// it and the CRC that reads it back: with 1 MiB blocks, copying from the
// page cache cost three times as much as with these.
constexpr std::size_t READ_BLOCK = 64u << 10;

// One piece of one file whose size matched.
struct Piece {
  std::size_t file;  // index into the files given
  std::uint64_t offset;
  std::uint64_t length;
};

std::uint32_t CrcUpdate_(std::uint32_t crc, const char* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

// The CRC-32 of [offset, offset + length) of the file; false when it cannot
// be read whole.
bool CrcOfPiece_(const std::string& path, std::uint64_t offset, std::uint64_t length, std::vector<char>& buffer,
                 std::uint32_t& crc) {
  std::ifstream in;
  // Unbuffered: reads go straight into the block below.
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(Platform::pathFromUtf8(path), std::ios::binary);
  if (!in) return false;
  if (offset > 0 && !in.seekg(static_cast<std::streamoff>(offset))) return false;
  crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
    in.read(buffer.data(), static_cast<std::streamsize>(want));
    if (static_cast<std::size_t>(in.gcount()) != want) return false;
    crc = CrcUpdate_(crc, buffer.data(), want);
    length -= want;
  }
  return true;
}

}  // namespace

const char* fileStateText(FileState state) {
  switch (state) {
    case FileState::Intact: return "intact";
    case FileState::Missing: return "missing";
    case FileState::WrongSize: return "wrong size";
    case FileState::Damaged: return "damaged";
  }
  return "damaged";
}

VerifyReport verifyFiles(const std::string& projectDir, const std::vector<RecordedFile>& files,
                         const VerifyOptions& options) {
  namespace fs = std::filesystem;
  VerifyReport report;
  std::vector<FileState> states(files.size(), FileState::Intact);
  std::vector<Piece> pieces;
  std::vector<std::vector<std::uint32_t>> pieceCrcs(files.size());
  // zlib's crc32_combine takes a z_off_t, which is 32 bits on Windows: pieces stay
  // well below 2 GiB so that the combining works the same on every system.
  const std::uint64_t pieceSize = std::clamp<std::uint64_t>(options.pieceSize, 1, std::uint64_t{1} << 30);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ManifestFile& file = files[i].file;
    report.bytesTotal += file.size;
    std::error_code ec;
    const fs::path path = Platform::pathFromUtf8(projectDir + file.path);
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) {
      states[i] = FileState::Missing;
      continue;
    }
    if (!fs::is_regular_file(status)) {
      states[i] = FileState::Damaged;
      continue;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size != file.size) {
      states[i] = ec ? FileState::Damaged : FileState::WrongSize;
      continue;
    }
    const std::uint64_t count = std::max<std::uint64_t>(1, (file.size + pieceSize - 1) / pieceSize);
    pieceCrcs[i].resize(count);
    for (std::uint64_t p = 0; p < count; ++p) {
      pieces.push_back({i, p * pieceSize, std::min(pieceSize, file.size - p * pieceSize)});
    }
  }
  // Larger files first, so that the last pieces handed out are small ones
  // and the cores finish together.
  std::stable_sort(pieces.begin(), pieces.end(),
                   [&](const Piece& a, const Piece& b) { return files[a.file].file.size > files[b.file].file.size; });

  std::mutex progressMutex;
  // Files that need no reading count as checked at once.
  std::uint64_t done = report.bytesTotal;
  for (const Piece& piece : pieces) done -= piece.length;
  std::vector<std::atomic<bool>> unreadable(files.size());
  const unsigned threads = options.threads == 0 ? coreCount() : options.threads;
  const std::uint64_t total = report.bytesTotal;
  if (options.progress) options.progress(done, total);
  std::vector<std::vector<char>> buffers(std::max(threads, 1u));
  forEachInParallel(pieces.size(), threads, [&](std::size_t index, unsigned worker) {
    std::vector<char>& buffer = buffers[worker];
    if (buffer.empty()) buffer.resize(READ_BLOCK);
    const Piece& piece = pieces[index];
    std::uint32_t crc = 0;
    const std::string path = projectDir + files[piece.file].file.path;
    if (CrcOfPiece_(path, piece.offset, piece.length, buffer, crc)) {
      pieceCrcs[piece.file][piece.offset / pieceSize] = crc;
    } else {
      unreadable[piece.file] = true;
    }
    if (options.progress) {
      std::lock_guard lock(progressMutex);
      done += piece.length;
      options.progress(done, total);
    }
    return true;
  });

  for (std::size_t i = 0; i < files.size(); ++i) {
    if (states[i] == FileState::Intact) {
      ++report.filesChecked;
      if (unreadable[i]) {
        states[i] = FileState::Damaged;
      } else {
        std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
        std::uint64_t offset = 0;
        for (std::uint32_t pieceCrc : pieceCrcs[i]) {
          const std::uint64_t length = std::min(pieceSize, files[i].file.size - offset);
          crc = offset == 0 ? pieceCrc
                            : static_cast<std::uint32_t>(crc32_combine(crc, pieceCrc, static_cast<z_off_t>(length)));
          offset += length;
        }
        if (crc != files[i].file.crc) states[i] = FileState::Damaged;
      }
    }
    if (states[i] != FileState::Intact) report.problems.push_back({files[i], states[i]});
  }
  return report;
}

std::vector<RecordedFile> recordedFiles(const std::string& projectDir, const std::vector<std::string>& names,
                                        std::vector<InstallManifest>& manifests, std::vector<std::string>* unread) {
  const std::vector<std::string> chosen = names.empty() ? manifestNames(projectDir) : names;
  std::vector<std::string> readNames;
  manifests.clear();
  manifests.reserve(chosen.size());
  for (const std::string& name : chosen) {
    InstallManifest manifest;
    if (!readManifest(projectDir, name, manifest)) {
      if (unread != nullptr) unread->push_back(name);
      continue;
    }
    manifests.push_back(std::move(manifest));
    readNames.push_back(name);
  }
  std::vector<RecordedFile> files;
  for (std::size_t m = 0; m < manifests.size(); ++m) {
    for (const ManifestFile& file : manifests[m].files) {
      files.push_back({readNames[m], &manifests[m].packages[file.package], file});
    }
  }
  return files;
}

}  // namespace Install
