#include "packagewriter.h"

#include <minizip/zip.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>

namespace sandbox {

namespace {

struct ZipCloser {
  void operator()(void* zip) const { zipClose(zip, nullptr); }
};

// Unix in the high byte of "version made by", so readers take the mode bits
// from the high 16 bits of the external attributes.
constexpr uLong VERSION_MADE_BY_UNIX = (3u << 8) | 20u;

zip_fileinfo FileInfo_(const PackageEntry& entry) {
  zip_fileinfo info{};
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  const bool isDir = !entry.name.empty() && entry.name.back() == '/';
  uLong mode = isDir ? (S_IFDIR | 0755) : (S_IFREG | (entry.executable ? 0755 : 0644));
  // The low byte keeps the MS-DOS directory attribute for readers that look there.
  info.external_fa = (mode << 16) | (isDir ? 0x10 : 0);
  return info;
}

}  // namespace

bool writeZip(const std::filesystem::path& zipPath, const std::vector<PackageEntry>& entries) {
  std::error_code ec;
  std::filesystem::create_directories(zipPath.parent_path(), ec);
  const std::filesystem::path temp = zipPath.string() + ".part";
  {
    std::unique_ptr<void, ZipCloser> zip(zipOpen64(temp.c_str(), APPEND_STATUS_CREATE));
    if (!zip) return false;
    for (const PackageEntry& entry : entries) {
      zip_fileinfo info = FileInfo_(entry);
      const bool isDir = !entry.name.empty() && entry.name.back() == '/';
      int rc = zipOpenNewFileInZip4_64(zip.get(), entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       isDir ? 0 : Z_DEFLATED, isDir ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                       DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, VERSION_MADE_BY_UNIX, 0, 0);
      if (rc != ZIP_OK) return false;
      if (!isDir && !entry.content.empty()) {
        rc = zipWriteInFileInZip(zip.get(), entry.content.data(), static_cast<unsigned>(entry.content.size()));
        if (rc != ZIP_OK) {
          zipCloseFileInZip(zip.get());
          return false;
        }
      }
      if (zipCloseFileInZip(zip.get()) != ZIP_OK) return false;
    }
    if (zipClose(zip.release(), nullptr) != ZIP_OK) return false;
  }
  std::filesystem::rename(temp, zipPath, ec);
  return !ec;
}

std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    return {};
  }
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0x0f];
  }
  return text;
}

std::string checksumList(const std::vector<PackageEntry>& entries) {
  std::string list;
  for (const PackageEntry& entry : entries) {
    if (entry.name.empty() || entry.name.back() == '/') continue;
    list += md5Hex(entry.content) + "  " + entry.name + "\n";
  }
  return list;
}

bool readWholeFile(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool writeWholeFile(const std::filesystem::path& path, const std::string& content, bool executable) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  const std::filesystem::path temp = path.string() + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) return false;
  }
  if (executable) {
    std::filesystem::permissions(
        temp,
        std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add, ec);
  }
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

std::string paddingBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

}  // namespace sandbox
