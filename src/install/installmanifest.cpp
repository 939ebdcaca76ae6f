/*
 * Turns manifests into checksummed text and back, builds them from a package and merges them into
 * the records on disk. A new manifest comes from manifestOfPackage or manifestOfWholePackage and
 * goes to recordInstall, which combines it with what readManifest finds and writes the result
 * through formatManifest. Files refer to packages by position, so a step that joins or drops
 * packages has to renumber the files. recordInstall reads and rewrites several manifests without a
 * lock, so calls for one installation have to follow one another.
 */
#include "install/installmanifest.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "fs/atomicfile.h"
#include "fs/joinpath.h"
#include "fs/pathutil.h"
#include "log/log.h"
#include "platform/digest.h"
#include "platform/filenames.h"
#include "settings/launcherdefine.h"

namespace Install {

namespace {

constexpr std::string_view HEADER = "morvik-manifest 1";
// Bounds that keep a damaged or hostile manifest from costing much.
constexpr std::size_t MAX_PATH_TEXT = 1024;
constexpr std::size_t MAX_URL_TEXT = 4096;
constexpr std::size_t MAX_PACKAGES = 1024;
constexpr std::size_t MAX_FILES = 1000000;

// zlib takes the length as a uInt, which can be narrower than size_t, so the text is fed in pieces
// of at most 1 GiB, each continuing the CRC of the one before.
std::uint32_t CrcOf_(std::string_view text) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (!text.empty()) {
    const uInt piece = static_cast<uInt>(std::min<std::size_t>(text.size(), 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), piece);
    text.remove_prefix(piece);
  }
  return static_cast<std::uint32_t>(crc);
}

std::string HexOf_(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    text += DIGITS[bytes[i] >> 4];
    text += DIGITS[bytes[i] & 15];
  }
  return text;
}

// Highest byte first and padded to eight digits, so 0xabcd becomes "0000abcd". ParseHex32_ accepts
// no other length.
std::string Hex32_(std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return HexOf_(bytes, 4);
}

int HexDigit_(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Needs exactly two lower-case digits a byte: "af" gives 10 * 16 + 15 = 175. On failure out may
// already hold some bytes, so callers must drop it.
bool ParseHexBytes_(std::string_view text, std::uint8_t* out, std::size_t count) {
  if (text.size() != count * 2) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const int high = HexDigit_(text[2 * i]);
    const int low = HexDigit_(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

bool ParseHex32_(std::string_view text, std::uint32_t& value) {
  std::uint8_t bytes[4];
  if (!ParseHexBytes_(text, bytes, 4)) return false;
  value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
          std::uint32_t{bytes[3]};
  return true;
}

// Plain decimal digits only: no sign, no blank, no leading zero but "0".
bool ParseNumber_(std::string_view text, std::uint64_t& value) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && text[0] != '-' && text[0] != '+';
}

// Splits off the next field ending at a blank; false when there is none.
bool NextField_(std::string_view& rest, std::string_view& field) {
  const std::size_t blank = rest.find(' ');
  // The last field of a line has no blank after it. Callers take it from what is left in rest,
  // which is how a path may contain blanks.
  if (blank == std::string_view::npos) return false;
  field = rest.substr(0, blank);
  rest.remove_prefix(blank + 1);
  return !field.empty();
}

// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be negative
// and count as control characters.
bool HasControlCharacter_(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A line break in a URL would start a new manifest line, and a blank would blur the field borders,
// so neither is let through.
bool UrlIsSafe_(std::string_view url) {
  return !url.empty() && url.size() <= MAX_URL_TEXT && !HasControlCharacter_(url) &&
         url.find(' ') == std::string_view::npos;
}

bool ParsePackage_(std::string_view rest, ManifestPackage& package) {
  std::string_view size;
  std::string_view version;
  if (!NextField_(rest, size) || !NextField_(rest, version)) return false;
  if (!ParseNumber_(size, package.size) || !ParseNumber_(version, package.version) || !UrlIsSafe_(rest)) return false;
  package.url.assign(rest);
  return true;
}

// Octal permission bits, at most 0777, "0" for none; no leading zero.
bool ParseMode_(std::string_view text, unsigned& mode) {
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mode, 8);
  return ec == std::errc() && end == text.data() + text.size() && text[0] != '-' && text[0] != '+';
}

// The mask leaves at most three octal digits, which is also the most ParseMode_ accepts; 0755
// becomes "755".
std::string ModeText_(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%o", mode & 0777u);
  return text;
}

// Reads eight blank-separated fields in the order formatManifest writes them and takes the rest of
// the line as the path. It fills file as it goes, so after false the contents of file are not
// usable.
bool ParseFile_(std::string_view rest, std::size_t packageCount, ManifestFile& file) {
  std::string_view fields[8];
  for (std::string_view& field : fields) {
    if (!NextField_(rest, field)) return false;
  }
  std::uint64_t package = 0;
  std::uint64_t method = 0;
  // The range check runs on the 64-bit value, before the cast to 32 bits could turn a huge index
  // into a small valid one.
  if (!ParseNumber_(fields[0], package) || package >= packageCount) return false;
  file.package = static_cast<std::uint32_t>(package);
  if (!ParseNumber_(fields[1], file.size) || !ParseHex32_(fields[2], file.crc)) return false;
  if (!ParseNumber_(fields[3], file.dataOffset) || !ParseNumber_(fields[4], file.compressedSize)) return false;
  if (!ParseNumber_(fields[5], method) || (method != ZIP_STORED && method != ZIP_DEFLATED)) return false;
  file.method = static_cast<int>(method);
  // Stored data is the content itself, so two different sizes contradict each other.
  if (file.method == ZIP_STORED && file.compressedSize != file.size) return false;
  if (!ParseMode_(fields[6], file.mode)) return false;
  if (!ParseHexBytes_(fields[7], file.sha256.data(), file.sha256.size())) return false;
  if (!manifestPathIsSafe(rest)) return false;
  file.path.assign(rest);
  return true;
}

std::string ManifestDir_(const std::string& projectDir) {
  return projectDir + MANIFEST_DIR + "/";
}

}  // namespace

bool manifestPathIsSafe(std::string_view path) {
  if (path.empty() || path.size() > MAX_PATH_TEXT || HasControlCharacter_(path)) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  // Checks one component at a time. A leading, doubled or trailing slash yields an empty
  // component: "a//b" gives "a", "" and "b". After a trailing slash start equals the size, which
  // substr still allows.
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!Files::isSafePathComponent(component)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool manifestNameIsSafe(std::string_view name) {
  return name.size() <= 64 && Files::isSafePathComponent(name) && !HasControlCharacter_(name);
}

std::string formatManifest(const InstallManifest& manifest) {
  std::string text(HEADER);
  text += '\n';
  for (const ManifestPackage& package : manifest.packages) {
    if (!UrlIsSafe_(package.url)) continue;
    text += "P " + std::to_string(package.size) + ' ' + std::to_string(package.version) + ' ' + package.url + '\n';
  }
  for (const ManifestFile& file : manifest.files) {
    // parseManifest rejects the whole text for one bad path or index, so such a file is left out
    // here and the others stay readable.
    if (!manifestPathIsSafe(file.path) || file.package >= manifest.packages.size()) continue;
    text += "F " + std::to_string(file.package) + ' ' + std::to_string(file.size) + ' ' + Hex32_(file.crc) + ' ' +
            std::to_string(file.dataOffset) + ' ' + std::to_string(file.compressedSize) + ' ' +
            std::to_string(file.method) + ' ' + ModeText_(file.mode) + ' ' +
            HexOf_(file.sha256.data(), file.sha256.size()) + ' ' + file.path + '\n';
  }
  // The right side is computed before the append, so the CRC covers everything up to and including
  // the line break before "E", the same range parseManifest checks.
  text += "E " + Hex32_(CrcOf_(text)) + '\n';
  return text;
}

bool parseManifest(std::string_view text, InstallManifest& manifest, std::string& reason) {
  const std::size_t endLine = text.rfind("\nE ");
  // From the line break found, the closing line takes 3 characters for "\nE ", 8 digits and a line
  // break. With endLine at 100 the text must be exactly 112 long, so anything cut off or added
  // after it is refused.
  if (endLine == std::string_view::npos || text.size() != endLine + 3 + 8 + 1 || text.back() != '\n') {
    reason = "no closing line";
    return false;
  }
  std::uint32_t recorded = 0;
  if (!ParseHex32_(text.substr(endLine + 3, 8), recorded) || recorded != CrcOf_(text.substr(0, endLine + 1))) {
    reason = "checksum mismatch";
    return false;
  }
  std::string_view body = text.substr(0, endLine + 1);
  // Lines are collected here and moved to the caller's manifest only at the end, so a failure
  // halfway leaves that one as it was.
  InstallManifest parsed;
  std::set<std::string_view> paths;
  bool first = true;
  std::size_t lineNumber = 0;
  while (!body.empty()) {
    const std::size_t newline = body.find('\n');
    // body ends in a line break and loses whole lines only, so find always succeeds here. It also
    // holds at least that line break, so the header check runs for every text that gets this far.
    const std::string_view line = body.substr(0, newline);
    body.remove_prefix(newline + 1);
    ++lineNumber;
    const std::string where = "line " + std::to_string(lineNumber);
    if (first) {
      first = false;
      if (line != HEADER) {
        reason = "unknown header";
        return false;
      }
      continue;
    }
    if (line.size() < 2 || line[1] != ' ') {
      reason = where + " is malformed";
      return false;
    }
    const std::string_view rest = line.substr(2);
    if (line[0] == 'P') {
      ManifestPackage package;
      // Packages must all come before the first file, so a file's index can be checked against the
      // complete list as soon as its line is read.
      if (!parsed.files.empty() || parsed.packages.size() >= MAX_PACKAGES || !ParsePackage_(rest, package)) {
        reason = where + " is not a valid package";
        return false;
      }
      parsed.packages.push_back(std::move(package));
    } else if (line[0] == 'F') {
      ManifestFile file;
      if (parsed.files.size() >= MAX_FILES || !ParseFile_(rest, parsed.packages.size(), file)) {
        reason = where + " is not a valid file";
        return false;
      }
      const std::uint64_t packageSize = parsed.packages[file.package].size;
      // Comparing with the space left avoids adding offset and size, which could overflow. In a
      // package of 100 bytes, offset 90 leaves 10, so a compressed size of 20 is refused. The
      // first test keeps the subtraction from wrapping.
      if (file.dataOffset > packageSize || file.compressedSize > packageSize - file.dataOffset) {
        reason = where + " lies outside its package";
        return false;
      }
      // The set holds views into text, cut from the end of the line, and not views of file.path:
      // file is moved into the vector below, and a short string's characters would move with it.
      if (!paths.insert(rest.substr(rest.size() - file.path.size())).second) {
        reason = where + " lists a path twice";
        return false;
      }
      parsed.files.push_back(std::move(file));
    } else {
      reason = where + " is malformed";
      return false;
    }
  }
  manifest = std::move(parsed);
  return true;
}

std::string manifestFilePath(const std::string& projectDir, const std::string& name) {
  return ManifestDir_(projectDir) + name + MANIFEST_EXTENSION;
}

// A name that is unsafe or has no file gives false without a log line; only an unreadable or
// damaged file is logged. manifest keeps its value whenever the result is false.
bool readManifest(const std::string& projectDir, const std::string& name, InstallManifest& manifest) {
  if (!manifestNameIsSafe(name)) return false;
  const std::string path = manifestFilePath(projectDir, name);
  std::error_code ec;
  if (!std::filesystem::exists(Platform::pathFromUtf8(path), ec)) return false;
  std::string text;
  std::string error;
  if (Files::readWholeFile(path, text, &error) != Files::FileIoResult::Ok) {
    LOG_WARNING("installation manifest %s cannot be read, taken as missing: %s", path.c_str(), error.c_str());
    return false;
  }
  std::string reason;
  if (!parseManifest(text, manifest, reason)) {
    LOG_WARNING("installation manifest %s is damaged, taken as missing: %s", path.c_str(), reason.c_str());
    return false;
  }
  return true;
}

std::vector<std::string> manifestNames(const std::string& projectDir) {
  std::vector<std::string> names;
  std::error_code ec;
  const std::string extension = MANIFEST_EXTENSION;
  // A directory that is missing or cannot be opened sets ec and gives an empty list. An error
  // while advancing ends the loop with the names found so far.
  for (std::filesystem::directory_iterator it(Platform::pathFromUtf8(ManifestDir_(projectDir)), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string file = Platform::utf8FromPath(it->path().filename());
    // A file called just ".manifest" would have an empty name, hence the "<=". "engine1.manifest"
    // has 16 characters, of which the extension takes 9, leaving "engine1".
    if (file.size() <= extension.size() || file.compare(file.size() - extension.size(), extension.size(), extension))
      continue;
    const std::string name = file.substr(0, file.size() - extension.size());
    if (manifestNameIsSafe(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Keeps only the packages some file refers to, renumbering the files.
void DropUnusedPackages_(InstallManifest& manifest) {
  // UINT32_MAX marks a package not yet met. Packages are kept in the order files first refer to
  // them: with packages A, B, C and files pointing at 2, 0, 2, the result is C, A with files at 0,
  // 1, 0, and B is gone. Every index must be valid on entry, as it is used unchecked.
  std::vector<std::uint32_t> newIndex(manifest.packages.size(), UINT32_MAX);
  std::vector<ManifestPackage> kept;
  for (ManifestFile& file : manifest.files) {
    if (newIndex[file.package] == UINT32_MAX) {
      newIndex[file.package] = static_cast<std::uint32_t>(kept.size());
      kept.push_back(manifest.packages[file.package]);
    }
    file.package = newIndex[file.package];
  }
  manifest.packages = std::move(kept);
}

bool WriteManifest_(const std::string& projectDir, const std::string& name, const InstallManifest& manifest) {
  const std::string path = manifestFilePath(projectDir, name);
  std::string error;
  if (!Files::ensureDir(ManifestDir_(projectDir)) ||
      Files::replaceFileContent(path, formatManifest(manifest), &error) != Files::FileIoResult::Ok) {
    LOG_ERROR("installation manifest %s cannot be written: %s", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string clientManifestName(bool newEngine) {
  return newEngine ? "engine2" : "engine1";
}

std::string engineManifestPrefix(bool newEngine) {
  const std::string& dir = newEngine ? Settings::DIR_ENGINE2 : Settings::DIR_CLIENT;
  // The constant's last character, its separator, is swapped for "/", because manifest paths use
  // "/" on every platform.
  return dir.substr(0, dir.size() - 1) + "/";
}

std::string resourceManifestName(bool newEngine, const std::string& resourceType, const std::string& gameType) {
  std::string name = clientManifestName(newEngine) + "." + resourceType;
  if (resourceType == Settings::RES_TYPE_GAME || resourceType == Settings::RES_TYPE_GAME_MAP) name += "." + gameType;
  // The types are joined in unchecked, so the finished name is tested as a whole; a "/" in
  // gameType, for example, gives an empty result.
  return manifestNameIsSafe(name) ? name : std::string();
}

// Each path in files arrives relative to the unpacking directory and gets prefix put in front. The
// files all point at index 0, the one package listed. On false manifest is untouched.
bool manifestOfPackage(const std::string& url, std::uint64_t version, const std::string& zipPath,
                       const std::string& prefix, std::vector<ManifestFile> files, InstallManifest& manifest) {
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(Platform::pathFromUtf8(zipPath), ec);
  if (ec) return false;
  manifest.packages = {ManifestPackage{url, version, size}};
  for (ManifestFile& file : files) {
    file.package = 0;
    file.path = prefix + file.path;
  }
  manifest.files = std::move(files);
  return true;
}

bool manifestOfWholePackage(const std::string& url, std::uint64_t version, const std::string& filePath,
                            const std::string& path, InstallManifest& manifest) {
  if (!manifestPathIsSafe(path)) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(Platform::openFile(filePath, "rb"), &std::fclose);
  if (!in) return false;
  ManifestFile file;
  file.path = path;
  file.method = ZIP_STORED;
  uLong crc = crc32(0L, Z_NULL, 0);
  Platform::Sha256 sha256;
  std::vector<char> block(1u << 20);
  for (;;) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), in.get());
    if (n == 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(n));
    if (!sha256.update(block.data(), n)) return false;
    // The size is summed from the bytes hashed, so size, CRC-32 and SHA-256 describe the same
    // data. An empty file passes with size 0.
    file.size += n;
  }
  // fread returns 0 both at the end and on an error; only ferror tells a complete file from one
  // that broke off.
  if (std::ferror(in.get()) || !sha256.finish(file.sha256)) return false;
  file.crc = static_cast<std::uint32_t>(crc);
  // With dataOffset left at 0, the range spans the whole package, and equal sizes are what
  // ParseFile_ demands of a stored file.
  file.compressedSize = file.size;
  manifest.packages = {ManifestPackage{url, version, file.size}};
  manifest.files = {std::move(file)};
  return true;
}

bool recordInstall(const std::string& projectDir, const std::string& name, const InstallManifest& manifest,
                   bool merge) {
  if (!manifestNameIsSafe(name)) {
    LOG_ERROR("installation manifest name refused: %s", name.c_str());
    return false;
  }
  InstallManifest result;
  // When there is no readable old manifest to merge with, the new one is recorded alone, as if
  // merge were false.
  if (merge && readManifest(projectDir, name, result)) {
    std::set<std::string> replaced;
    for (const ManifestFile& file : manifest.files) replaced.insert(file.path);
    std::erase_if(result.files, [&](const ManifestFile& file) { return replaced.count(file.path) != 0; });
    // New packages go behind the old ones, so new indexes shift by the old count: with two
    // packages already listed, the update's package 0 becomes 2. The old files keep their indexes.
    const auto base = static_cast<std::uint32_t>(result.packages.size());
    result.packages.insert(result.packages.end(), manifest.packages.begin(), manifest.packages.end());
    for (ManifestFile file : manifest.files) {
      file.package += base;
      result.files.push_back(std::move(file));
    }
  } else {
    result = manifest;
  }
  // A zip may list a path twice; the entry unpacked last is the one on disk.
  std::map<std::string, std::size_t> lastOf;
  // Later positions overwrite earlier ones. For the paths a, b, a the map ends with a at 2 and b
  // at 1, so the loop below keeps b and then the second a.
  for (std::size_t i = 0; i < result.files.size(); ++i) lastOf[result.files[i].path] = i;
  std::vector<ManifestFile> unique;
  unique.reserve(lastOf.size());
  for (std::size_t i = 0; i < result.files.size(); ++i) {
    if (lastOf[result.files[i].path] == i) unique.push_back(std::move(result.files[i]));
  }
  result.files = std::move(unique);
  // Must follow the removal of replaced and repeated files, since only then is it known which
  // packages are still referred to.
  DropUnusedPackages_(result);

  // This manifest is written before the others give up their paths, so a run that ends in between
  // leaves a path listed twice and not lost from both.
  bool written = WriteManifest_(projectDir, name, result);
  // These are views into result.files, which must stay unchanged until the loop below is done.
  std::set<std::string_view> owned;
  for (const ManifestFile& file : result.files) owned.insert(file.path);
  for (const std::string& other : manifestNames(projectDir)) {
    if (other == name) continue;
    InstallManifest theirs;
    if (!readManifest(projectDir, other, theirs)) continue;
    const std::size_t before = theirs.files.size();
    std::erase_if(theirs.files, [&](const ManifestFile& file) { return owned.count(file.path) != 0; });
    // A manifest that lost no file is not written again.
    if (theirs.files.size() == before) continue;
    DropUnusedPackages_(theirs);
    // The write stands before "&&" so that it is still tried after an earlier one failed; one
    // failure is enough to make the result false.
    written = WriteManifest_(projectDir, other, theirs) && written;
  }
  return written;
}

}  // namespace Install
