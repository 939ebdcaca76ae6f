/*
 * Writes the entries in the given order through minizip, stopping at the first step that fails.
 */
#include "support/testzip.h"

#include <minizip/zip.h>

#include "platform/filenames.h"

namespace morvik_test {

bool writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  zipFile zip = Platform::createZipWriter(Platform::utf8FromPath(path));
  if (zip == nullptr) return false;
  bool ok = true;
  for (const ZipEntry& entry : entries) {
    zip_fileinfo info{};
    info.external_fa = static_cast<uLong>(entry.unixMode) << 16;
    // A high byte of 3 marks the entry as made on Unix, which tells a reader that the upper half
    // of external_fa holds a mode.
    const uLong madeBy = entry.unixMode ? ((3u << 8) | 20u) : 20u;
    ok = zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                 entry.stored ? 0 : Z_DEFLATED, entry.stored ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                 DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0, 0) == ZIP_OK;
    if (ok && !entry.data.empty()) {
      ok = zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())) == ZIP_OK;
    }
    if (ok) ok = zipCloseFileInZip(zip) == ZIP_OK;
    if (!ok) break;
  }
  // zipClose stands first so that it runs, and frees the writer, even after a failed entry.
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

}  // namespace morvik_test
