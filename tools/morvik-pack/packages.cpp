/*
 * Turns a launcher executable or a client directory into a list of PackageItem entries and writes
 * such a list out as a zip. Each builder collects and sorts its items first and calls
 * AddChecksumList_ last, because the list has to hash the final content of the other files. An
 * item either points at a file on disk or, when generated, carries its bytes itself, and hashing
 * and writing both branch on that flag. The diff builder makes the full item lists of two client
 * trees and keeps what is new or changed. Failures come back as false with a message in error, and
 * the item list may then be half filled.
 */
#include "packages.h"

#include <cjson/cJSON.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>

#include "fs/jsondocument.h"
#include "install/checksum.h"
#include "install/unzip.h"
#include "zipwriter.h"

namespace morvikpack {

namespace fs = std::filesystem;

namespace {

// Compared with the summed uncompressed sizes of the items, not with the size of the finished zip.
constexpr std::uintmax_t PROGRESS_MIN_BYTES = 16 * 1024 * 1024;

// Puts the high four bits of each byte first, so the byte 0xa7 becomes "a7" and the text is twice
// as long as the digest.
std::string DigestHex_(const unsigned char* digest, std::size_t length) {
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0x0f];
  }
  return text;
}

bool ReadFile_(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The text is allocated by cJSON and so has to go back through cJSON_free. A failed print yields
// an empty string without the final newline.
std::string PrintJson_(const cJSON* doc) {
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(doc), &cJSON_free);
  return text ? std::string(text.get()) + "\n" : std::string();
}

// Sets member (found without regard to letter case, as the launcher looks it
// up) to value, keeping the member's spelling when it exists.
void SetNumber_(cJSON* object, const char* member, double value) {
  if (const cJSON* existing = cJSON_GetObjectItem(object, member)) {
    // Copied first because the replacement deletes the item that owns this string. The copy also
    // makes the case-sensitive call below hit the very member that the case-insensitive lookup
    // found.
    const std::string name = existing->string;
    cJSON_ReplaceItemInObjectCaseSensitive(object, name.c_str(), cJSON_CreateNumber(value));
  } else {
    cJSON_AddNumberToObject(object, member, value);
  }
}

// Hashes the bytes held in memory for a generated item and the file on disk otherwise. An empty
// result from md5Hex means failure here, since even empty content has a digest of 32 characters.
bool ItemDigest_(const PackageItem& item, std::string& hex) {
  if (item.generated) {
    hex = md5Hex(item.bytes);
    return !hex.empty();
  }
  Install::Md5Digest digest{};
  if (!Install::md5OfFile(item.source.string(), digest)) return false;
  hex = DigestHex_(digest.data(), digest.size());
  return true;
}

// Appends the checksum list of the file items.
bool AddChecksumList_(std::vector<PackageItem>& items, std::string& error) {
  std::string list;
  for (const PackageItem& item : items) {
    if (item.directory()) continue;
    std::string hex;
    if (!ItemDigest_(item, hex)) {
      error = "cannot read " + item.source.string();
      return false;
    }
    // One line per file: digest, two spaces, name, the layout md5sum uses. A line break inside a
    // name would split its entry, which is why CheckName_ refuses one.
    list += hex + "  " + item.name + "\n";
  }
  // Added after the loop, so the list has no line for itself. An item added after this call would
  // be missing from the list.
  items.push_back({CHECKSUM_LIST, {}, list, true, false});
  return true;
}

// Lengths are counted in bytes and include the trailing slash of a directory name. A name exactly
// as long as the smaller limit is already refused.
bool CheckName_(const std::string& name, std::string& error) {
  if (name.find_first_of("\\\r\n") != std::string::npos) {
    error = "cannot pack \"" + name + "\": backslashes and line breaks cannot be named in the checksum list";
    return false;
  }
  // The checksum list and the unpacker both limit the length of a name.
  if (name.size() >= std::min(Install::CHECKSUM_MAX_NAME, Install::UNZIP_MAX_ENTRY_PATH)) {
    error = "cannot pack \"" + name + "\": the path is longer than the launcher accepts";
    return false;
  }
  return true;
}

}  // namespace

// Returns an empty string when OpenSSL fails at any step, for example when MD5 is not available.
std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    return {};
  }
  return DigestHex_(digest, length);
}

// Lists everything below dir with names relative to it, separated by forward slashes, and a
// trailing slash for directories. Links and special files abort the listing instead of being
// skipped, so a package cannot silently lack something the directory holds.
bool listTree(const fs::path& dir, std::vector<PackageItem>& items, std::string& error) {
  items.clear();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    error = dir.string() + " is not a directory";
    return false;
  }
  fs::recursive_directory_iterator it(dir, ec);
  // A failure in any step leaves ec set and ends the loop, and the check after the loop turns it
  // into the error message. Without that check a listing cut short would pass for a complete one.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string relative = fs::relative(entry.path(), dir, ec).generic_string();
    if (ec) break;
    // Asks about the entry itself, not its target; a status that follows links would hide them
    // from the test below.
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) break;
    PackageItem item;
    item.source = entry.path();
    if (fs::is_symlink(status)) {
      error = "cannot pack the symbolic link " + entry.path().string() + " (the launcher does not install links)";
      return false;
    }
    if (fs::is_directory(status)) {
      item.name = relative + "/";
    } else if (fs::is_regular_file(status)) {
      item.name = relative;
      item.executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
    } else {
      error = "cannot pack the special file " + entry.path().string();
      return false;
    }
    if (!CheckName_(item.name, error)) return false;
    items.push_back(std::move(item));
  }
  if (ec) {
    error = "cannot list " + dir.string() + ": " + ec.message();
    return false;
  }
  // Directory iteration has no fixed order, so sorting makes the result repeatable. A directory
  // comes before its contents, since "bin/" is a prefix of "bin/a".
  std::sort(items.begin(), items.end(), [](const PackageItem& a, const PackageItem& b) { return a.name < b.name; });
  return true;
}

bool launcherPackageItems(const LauncherPackageRecipe& recipe, std::vector<PackageItem>& items, std::string& error) {
  items.clear();
  std::error_code ec;
  // Follows links, so unlike in listTree a symbolic link to a regular file is accepted here.
  if (!fs::is_regular_file(recipe.exe, ec)) {
    error = "the launcher executable " + recipe.exe.string() + " is not a file";
    return false;
  }
  // A separator would move the executable out of the top level of the package, and either reserved
  // name would collide with an entry generated below.
  if (recipe.exeName.empty() || recipe.exeName.find_first_of("/\\") != std::string::npos ||
      recipe.exeName == LAUNCHER_VERSION_FILE || recipe.exeName == CHECKSUM_LIST) {
    error = "the executable's name in the package must be a plain file name other than " +
            std::string(LAUNCHER_VERSION_FILE) + " and " + CHECKSUM_LIST;
    return false;
  }
  Files::JsonDocument doc(cJSON_CreateObject());
  cJSON_AddNumberToObject(doc.get(), "launcherVersion", recipe.version);
  cJSON_AddStringToObject(doc.get(), "env", environmentName(recipe.env).c_str());
  cJSON_AddNumberToObject(doc.get(), "isKesto", recipe.edition == Edition::Velqua ? 1 : 0);
  cJSON_AddNumberToObject(doc.get(), "remainLog", recipe.remainLog ? 1 : 0);
  // Packed as executable whatever the source's mode: the launcher starts it after the update.
  items.push_back({recipe.exeName, recipe.exe, {}, false, true});
  items.push_back({LAUNCHER_VERSION_FILE, {}, PrintJson_(doc.get()), true, false});
  std::sort(items.begin(), items.end(), [](const PackageItem& a, const PackageItem& b) { return a.name < b.name; });
  return AddChecksumList_(items, error);
}

// Packs dir as it stands except for two top-level files: the checksum list is made anew, and the
// version file gets the given version while its other members are kept. A missing version file is
// created. The directory on disk is not modified.
bool clientPackageItems(ClientKind kind, const fs::path& dir, int version, std::vector<PackageItem>& items,
                        std::string& error) {
  if (!listTree(dir, items, error)) return false;
  const std::string versionFile = clientVersionFileName(kind);
  Files::JsonDocument doc;
  for (auto it = items.begin(); it != items.end();) {
    // Names are full relative paths, so a file of the same name in a subdirectory stays an
    // ordinary item. Since erase already returns the next position, the iterator advances by hand
    // only when an item is kept.
    if (it->name == CHECKSUM_LIST) {
      it = items.erase(it);
    } else if (it->name == versionFile) {
      std::string text;
      if (!ReadFile_(it->source, text)) {
        error = "cannot read " + it->source.string();
        return false;
      }
      doc.reset(cJSON_Parse(text.c_str()));
      // Also catches text that does not parse, because cJSON_IsObject is false for null.
      if (!cJSON_IsObject(doc.get())) {
        error = it->source.string() + " is not a JSON object";
        return false;
      }
      it = items.erase(it);
    } else {
      ++it;
    }
  }
  if (!doc) doc.reset(cJSON_CreateObject());
  SetNumber_(doc.get(), clientVersionMember(kind).c_str(), version);
  PackageItem versionItem{versionFile, {}, PrintJson_(doc.get()), true, false};
  // Inserted at its sorted place, so the items keep the order listTree gave them; only the
  // checksum list then follows out of order.
  items.insert(std::lower_bound(items.begin(), items.end(), versionItem,
                                [](const PackageItem& a, const PackageItem& b) { return a.name < b.name; }),
               versionItem);
  return AddChecksumList_(items, error);
}

// Writes the items in the order given. The first pass adds up the sizes only to have a base for
// the percentages; directories count as nothing.
bool writePackage(const fs::path& zipPath, const std::vector<PackageItem>& items, const ProgressFn& progress,
                  std::string& error) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const PackageItem& item : items) {
    if (item.directory()) continue;
    total += item.generated ? item.bytes.size() : fs::file_size(item.source, ec);
  }
  ZipWriter zip(zipPath);
  std::uintmax_t done = 0;
  int reported = -1;
  for (const PackageItem& item : items) {
    if (item.directory()) {
      zip.addDirectory(item.name);
    } else if (item.generated) {
      zip.addBytes(item.name, item.bytes, item.executable);
      done += item.bytes.size();
    } else {
      zip.addFile(item.name, item.source, item.executable);
      done += fs::file_size(item.source, ec);
    }
    // Stops at the first entry that fails. Whether the package counts as written is decided by
    // commit() below.
    if (!zip.ok()) break;
    const int percent = total ? static_cast<int>(done * 100 / total) : 100;
    // Small packages are done before anyone would read a percentage.
    if (progress && total >= PROGRESS_MIN_BYTES && percent / 10 != reported / 10) {
      reported = percent;
      progress(zipPath.filename().string() + ": " + std::to_string(percent) + "%");
    }
  }
  if (!zip.commit()) {
    error = zip.error();
    return false;
  }
  return true;
}

// Fills items with what the new tree adds or changes and summary with the names. Both trees go
// through clientPackageItems, so the version file and checksum list are compared too. Going from
// version 12 to 13 changes both, and the checksum list packed then covers the whole new tree, not
// just the items of the diff.
bool diffPackageItems(const fs::path& oldDir, int oldVersion, const fs::path& newDir, int newVersion,
                      std::vector<PackageItem>& items, DiffSummary& summary, std::string& error) {
  items.clear();
  summary = {};
  std::vector<PackageItem> oldItems;
  std::vector<PackageItem> newItems;
  if (!clientPackageItems(ClientKind::OldEngine, oldDir, oldVersion, oldItems, error) ||
      !clientPackageItems(ClientKind::OldEngine, newDir, newVersion, newItems, error)) {
    return false;
  }
  struct Seen {
    std::string digest;
    bool executable = false;
    bool directory = false;
  };
  std::map<std::string, Seen> old;
  for (const PackageItem& item : oldItems) {
    Seen seen{{}, item.executable, item.directory()};
    if (!item.directory() && !ItemDigest_(item, seen.digest)) {
      error = "cannot read " + item.source.string();
      return false;
    }
    old[item.name] = seen;
  }
  for (const PackageItem& item : newItems) {
    const auto found = old.find(item.name);
    if (found == old.end()) {
      summary.added.push_back(item.name);
      items.push_back(item);
      continue;
    }
    // Copied because erasing invalidates found. Erasing each match leaves in old exactly the names
    // the new tree lacks.
    const Seen seen = found->second;
    old.erase(found);
    if (item.directory()) continue;
    std::string digest;
    if (!ItemDigest_(item, digest)) {
      error = "cannot read " + item.source.string();
      return false;
    }
    // A changed executable flag is enough to pack a file again, even when its content is the same.
    if (seen.directory || digest != seen.digest || seen.executable != item.executable) {
      summary.changed.push_back(item.name);
      items.push_back(item);
    }
  }
  // The map is ordered by name, so the removed names come out sorted.
  for (const auto& [name, seen] : old) summary.removed.push_back(name);
  return true;
}

}  // namespace morvikpack
