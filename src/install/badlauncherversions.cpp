/*
 * Keeps a short JSON list of version numbers on disk, under the installation directory the caller
 * passes in. The lookup and the recording both start by reading the file afresh; nothing is cached
 * between calls. Recording edits that list in memory and then replaces the whole file.
 */
#include "install/badlauncherversions.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "fs/atomicfile.h"
#include "fs/jsondocument.h"
#include "log/log.h"
#include "platform/filenames.h"
#include "settings/launcherdefine.h"

namespace Install {

namespace {

constexpr const char* kFileName = "badversions.json";
constexpr const char* kMember = "badLauncherVersions";

}  // namespace

std::string badLauncherVersionsPath(const std::string& projectDir) {
  return projectDir + Settings::DIR_LAUNCHER + kFileName;
}

std::vector<int> readBadLauncherVersions(const std::string& projectDir) {
  const std::string path = badLauncherVersionsPath(projectDir);
  std::error_code ec;
  // A record that does not exist yet is normal, so it returns before the warning below.
  if (!std::filesystem::exists(Platform::pathFromUtf8(path), ec)) return {};
  std::string text;
  Files::readWholeFile(path, text);
  Files::JsonDocument root(cJSON_Parse(text.c_str()));
  const cJSON* list = cJSON_GetObjectItem(root.get(), kMember);
  // The cJSON lookups accept null, so this one test covers text that does not parse, a missing
  // member and a member of another type.
  if (!cJSON_IsArray(list)) {
    LOG_WARNING("bad launcher versions: %s is damaged, ignored", path.c_str());
    return {};
  }
  std::vector<int> versions;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, list) {
    if (cJSON_IsNumber(item)) versions.push_back(item->valueint);
  }
  return versions;
}

bool isBadLauncherVersion(const std::string& projectDir, int version) {
  const std::vector<int> versions = readBadLauncherVersions(projectDir);
  return std::find(versions.begin(), versions.end(), version) != versions.end();
}

bool recordBadLauncherVersion(const std::string& projectDir, int version) {
  std::vector<int> versions = readBadLauncherVersions(projectDir);
  // Erasing first keeps the numbers unique and makes a repeat the newest: 101 added to [101, 103]
  // gives [103, 101].
  std::erase(versions, version);
  versions.push_back(version);
  if (versions.size() > BAD_LAUNCHER_VERSIONS_KEPT) {
    // With nine entries, end minus 8 is the second one, so only the oldest goes.
    versions.erase(versions.begin(), versions.end() - static_cast<std::ptrdiff_t>(BAD_LAUNCHER_VERSIONS_KEPT));
  }
  std::string text = std::string("{\"") + kMember + "\": [";
  for (std::size_t i = 0; i < versions.size(); ++i) text += (i ? ", " : "") + std::to_string(versions[i]);
  text += "]}\n";
  const std::string path = badLauncherVersionsPath(projectDir);
  std::string why;
  if (Files::replaceFileContent(path, text, &why) != Files::FileIoResult::Ok) {
    LOG_WARNING("bad launcher versions: cannot write %s: %s", path.c_str(), why.c_str());
    return false;
  }
  return true;
}

}  // namespace Install
