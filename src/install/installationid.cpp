/*
 * Reads the stored identity, checks its form and falls back to making and storing a new one.
 * Storing comes last and its failure is only logged, so the caller gets the same id either way.
 */
#include "install/installationid.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "fs/atomicfile.h"
#include "log/log.h"
#include "platform/filenames.h"
#include "platform/system.h"
#include "settings/launcherdefine.h"

namespace Install {

namespace {

constexpr const char* kIdFileName = "installation.id";

}  // namespace

std::string installationIdPath(const std::string& projectDir) {
  return projectDir + Settings::DIR_LAUNCHER + kIdFileName;
}

bool isInstallationId(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The hyphens follow 8, 12, 16 and 20 digits, so counting the hyphens before them they stand
    // at 8, 13, 18 and 23.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string installationId(const std::string& projectDir) {
  const std::string path = installationIdPath(projectDir);
  std::error_code ec;
  const bool exists = std::filesystem::exists(Platform::pathFromUtf8(path), ec);
  if (exists) {
    std::string text;
    Files::readWholeFile(path, text);
    // The line feed goes first, so that a "\r\n" ending is removed whole; a second line break
    // stays and makes the text invalid.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (isInstallationId(text)) return text;
  }
  const std::string id = Platform::newUuidText();
  // Leaving here keeps an empty identity from being written over the file.
  if (id.empty()) {
    LOG_WARNING("installation identity: the platform has no random source, none made");
    return id;
  }
  if (exists) {
    LOG_WARNING("installation identity in %s is damaged, made a new one: %s", path.c_str(), id.c_str());
  } else {
    LOG_INFO("installation identity created: %s", id.c_str());
  }
  std::string why;
  if (Files::replaceFileContent(path, id + "\n", &why) != Files::FileIoResult::Ok) {
    LOG_WARNING("installation identity: cannot write %s: %s; this run uses it unsaved", path.c_str(), why.c_str());
  }
  return id;
}

}  // namespace Install
