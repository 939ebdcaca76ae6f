/*
 * Builds a zip with minizip under a temporary name and moves it to its real name only when it is
 * complete. The constructor opens the archive, the add calls append one entry after another
 * through Open_, and commit() closes and renames. The first failure is stored, and from then on
 * the add calls and commit() refuse to work, so a caller may run a series of calls and ask for the
 * error once at the end.
 */
#include "zipwriter.h"

#include <minizip/zip.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <vector>

namespace morvikpack {

namespace {

// Unix in the high byte of "version made by", so readers take the mode bits
// from the high 16 bits of the external attributes.
constexpr uLong VERSION_MADE_BY_UNIX = (3u << 8) | 20u;
// Also keeps each length handed to minizip well within its unsigned parameter.
constexpr std::size_t BLOCK = 256 * 1024;

zip_fileinfo EntryInfo_(bool directory, bool executable) {
  zip_fileinfo info{};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  // tm_year counts from 1900, so 124 becomes 2024. The month needs no change, since both
  // structures count it from 0.
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  // A plain file has mode 0100644, which gives the attributes 0x81A40000. A directory has 040755,
  // which gives 0x41ED0010 with the MS-DOS bit.
  const uLong mode = directory ? (S_IFDIR | 0755) : (S_IFREG | (executable ? 0755 : 0644));
  // The low byte keeps the MS-DOS directory attribute for readers that look there.
  info.external_fa = (mode << 16) | (directory ? 0x10 : 0);
  return info;
}

}  // namespace

ZipWriter::ZipWriter(std::filesystem::path path) : m_path(std::move(path)) {
  // The temporary file lies beside the target, so the rename in commit() stays within one
  // directory and can replace the old archive in one step.
  m_partPath = m_path.string() + ".part";
  std::error_code ec;
  if (m_path.has_parent_path()) std::filesystem::create_directories(m_path.parent_path(), ec);
  if (ec) {
    Fail_("cannot create the directory " + m_path.parent_path().string() + ": " + ec.message());
    return;
  }
  m_zip = zipOpen64(m_partPath.c_str(), APPEND_STATUS_CREATE);
  if (!m_zip) Fail_("cannot create " + m_partPath.string());
}

ZipWriter::~ZipWriter() {
  // An archive that was never committed is closed before its file is removed. After commit() the
  // handle is null, so it is not closed twice.
  if (m_zip) zipClose(m_zip, nullptr);
  if (!m_committed) {
    std::error_code ec;
    std::filesystem::remove(m_partPath, ec);
  }
}

bool ZipWriter::Fail_(const std::string& what) {
  if (m_error.empty()) m_error = what;
  return false;
}

// After true an entry is open, and the caller must close it before the next one. The negative
// window bits ask for raw deflate data, which is what zip entries hold. Zip64 starts at 0xffffffff
// itself, because that value in a 32-bit size field is the marker for it.
bool ZipWriter::Open_(const std::string& name, bool directory, bool executable, std::uintmax_t size) {
  if (!ok()) return false;
  zip_fileinfo info = EntryInfo_(directory, executable);
  // Zip64 extra fields only where the size needs them; some readers refuse them needlessly.
  const int rc =
      zipOpenNewFileInZip4_64(m_zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, directory ? 0 : Z_DEFLATED,
                              directory ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                              nullptr, 0, VERSION_MADE_BY_UNIX, 0, size >= 0xffffffffu ? 1 : 0);
  if (rc != ZIP_OK)
    return Fail_("cannot add " + name + " to " + m_path.string() + " (zip error " + std::to_string(rc) + ")");
  return true;
}

bool ZipWriter::addDirectory(const std::string& name) {
  // "bin" becomes "bin/", as only the trailing slash makes the entry a directory for readers.
  const std::string entry = name.empty() || name.back() == '/' ? name : name + "/";
  if (!Open_(entry, true, false, 0)) return false;
  if (zipCloseFileInZip(m_zip) != ZIP_OK) return Fail_("cannot finish " + entry + " in " + m_path.string());
  return true;
}

bool ZipWriter::addBytes(const std::string& name, const std::string& bytes, bool executable) {
  if (!Open_(name, false, executable, bytes.size())) return false;
  // Empty bytes skip the loop and still make a valid empty entry, because it is opened and closed
  // all the same.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t n = std::min(BLOCK, bytes.size() - done);
    if (zipWriteInFileInZip(m_zip, bytes.data() + done, static_cast<unsigned>(n)) != ZIP_OK) {
      zipCloseFileInZip(m_zip);
      return Fail_("cannot write " + name + " into " + m_path.string());
    }
    done += n;
  }
  if (zipCloseFileInZip(m_zip) != ZIP_OK) return Fail_("cannot finish " + name + " in " + m_path.string());
  return true;
}

bool ZipWriter::addFile(const std::string& name, const std::filesystem::path& source, bool executable) {
  if (!ok()) return false;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(source, ec);
  // The source is measured and opened before Open_, so an unreadable file fails without leaving a
  // started entry in the archive.
  if (ec) return Fail_("cannot read " + source.string() + ": " + ec.message());
  std::ifstream in(source, std::ios::binary);
  if (!in) return Fail_("cannot open " + source.string());
  if (!Open_(name, false, executable, size)) return false;
  std::vector<char> buffer(BLOCK);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the stream's fail state, yet its bytes still
    // count: 300 KiB arrive as 256 and then 44.
    const std::streamsize n = in.gcount();
    if (n > 0 && zipWriteInFileInZip(m_zip, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK) {
      zipCloseFileInZip(m_zip);
      return Fail_("cannot write " + name + " into " + m_path.string());
    }
  }
  // Reaching the end sets the fail bit as well, so only bad() tells a real read error from a
  // normal end.
  if (in.bad()) {
    zipCloseFileInZip(m_zip);
    return Fail_("cannot read " + source.string());
  }
  if (zipCloseFileInZip(m_zip) != ZIP_OK) return Fail_("cannot finish " + name + " in " + m_path.string());
  return true;
}

bool ZipWriter::commit() {
  if (!ok() || !m_zip) return false;
  const int rc = zipClose(m_zip, nullptr);
  // Cleared before the result is looked at, since zipClose releases the handle even when it fails.
  // A second commit() then returns false.
  m_zip = nullptr;
  if (rc != ZIP_OK) return Fail_("cannot finish " + m_partPath.string());
  std::error_code ec;
  std::filesystem::rename(m_partPath, m_path, ec);
  if (ec) return Fail_("cannot rename " + m_partPath.string() + " to " + m_path.string() + ": " + ec.message());
  m_committed = true;
  return true;
}

}  // namespace morvikpack
