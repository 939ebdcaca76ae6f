/*
 * Reads and writes the version records of installed resources: a JSON document held in memory and
 * a plain-text map version per game. The JSON document is loaded on first use, changed in memory
 * under the mutex and then written back whole. The map version is not cached; its functions go to
 * the file on each call and take no lock. Many outcomes depend on the engine kind, above all what
 * a missing or damaged JSON file turns into.
 */
#include "install/gameresversionfiles.h"

#include <cjson/cJSON.h>

#include <cinttypes>
#include <filesystem>
#include <string_view>

#include "fs/atomicfile.h"
#include "fs/joinpath.h"
#include "log/log.h"
#include "settings/cmdline.h"
#include "settings/launcherdefine.h"
#include "settings/launchsettings.h"
#include "settings/runstate.h"

namespace {

const char* const kGameResVersionFileName = "game_res_version.json";
const char* const kEngineVersionFileName = "engineVersion.json";
const char* const kMapVersionFileName = "version";

// The parts are concatenated as they are, so the project directory and the directory constants
// must bring their own separators.
std::string EngineDir_(const LaunchSettings& settings) {
  return settings.projectDir + (settings.newEngine ? Settings::DIR_ENGINE2 : Settings::DIR_CLIENT);
}

// These types share one record, stored under the game type instead of their own name. Reading and
// writing both ask here, so that they agree on the key.
bool IsGameOwnType_(const std::string& resourceType) {
  return resourceType == Settings::RES_TYPE_GAME ||
         resourceType == Settings::RES_TYPE_ENGINE_COMMON_V2_MOBILE_EDITOR_GAME;
}

Files::JsonDocument NewDocument_() {
  if (Files::JsonDocument empty{cJSON_CreateObject()}) return empty;
  LOG_ERROR("createGameResJsonRoot failed");
  return nullptr;
}

// The game type becomes a directory name in the map path, so this check has to come before any
// file access with it. The operation name is used only in the log line.
bool IsPlainGameType_(const std::string& gameType, const char* operation) {
  if (Files::isSafePathComponent(gameType)) return true;
  LOG_ERROR("%s: game type is not a plain name, map version file not used", operation);
  return false;
}

}  // namespace

std::string engineVersionFilePath(const LaunchSettings& settings) {
  return EngineDir_(settings) + Settings::DIR_MEDIA + kEngineVersionFileName;
}

int readLocalEngineVersion(const LaunchSettings& settings) {
  // This value survives when the setting cannot be read, and so becomes the "not known" result.
  int version = -1;
  Settings::readConfig(engineVersionFilePath(settings), "engineVersion", version);
  return version;
}

// Touches no file; the JSON document stays null until a method first needs it.
GameResVersionFiles::GameResVersionFiles(const LaunchSettings& settings, RunState& runState)
    : m_settings(settings), m_runState(runState) {}

std::string GameResVersionFiles::gameResVersionFilePath() const {
  return EngineDir_(m_settings) + kGameResVersionFileName;
}

std::string GameResVersionFiles::gameMapDir(const std::string& gameType) const {
  return Files::joinPath({m_settings.projectDir + Settings::DIR_ENGINE2 + Settings::DIR_GAME_TMP, gameType});
}

std::string GameResVersionFiles::gameMapVersionFilePath(const std::string& gameType) const {
  return Files::joinPath({gameMapDir(gameType), kMapVersionFileName});
}

Files::JsonDocument GameResVersionFiles::createGameResJsonRoot(const std::string& path, FileState* state) const {
  FileState ignored;
  // Lets the code below set the state without testing the pointer each time.
  FileState& result = state ? *state : ignored;
  std::string text;
  switch (Files::readWholeFile(path, text)) {
    case Files::FileIoResult::Ok: break;
    case Files::FileIoResult::OpenFailed:
      result = FileState::Missing;
      // The old engine gets null here, which readers report as -1; the new engine gets an empty
      // document, in which any key reads as 0.
      if (!m_settings.newEngine) {
        LOG_ERROR("createGameResJsonRoot: open file fail: %s", path.c_str());
        return nullptr;
      }
      LOG_INFO("createGameResJsonRoot: open file fail: %s, create a new one!", path.c_str());
      return NewDocument_();
    // The file exists but its content is unknown. No empty document is made on either engine,
    // because the next record would then overwrite versions that may still be good.
    default:
      result = FileState::Unreadable;
      LOG_ERROR("createGameResJsonRoot: read file content failed: %s", path.c_str());
      return nullptr;
  }
  Files::JsonDocument document{cJSON_Parse(text.c_str())};
  // Members can only be recorded in an object. Anything else is treated like
  // a missing file, so that the next record rewrites it whole instead of
  // every run downloading everything again.
  if (cJSON_IsObject(document.get())) {
    result = FileState::Loaded;
    return document;
  }
  result = FileState::Damaged;
  LOG_ERROR("createGameResJsonRoot: damaged file %s, treated as missing and rewritten by the next record",
            path.c_str());
  return m_settings.newEngine ? NewDocument_() : nullptr;
}

bool GameResVersionFiles::initGameResJsonRoot() {
  std::lock_guard lock(m_mutex);
  return InitGameResJsonRootLocked_();
}

// The caller must hold m_mutex, which is not recursive; that is why the public method only locks
// and forwards. After a failure the document is null, so the next use tries to load again.
bool GameResVersionFiles::InitGameResJsonRootLocked_(FileState* state) {
  m_gameResJsonRoot.reset();
  m_gameResJsonRoot = createGameResJsonRoot(gameResVersionFilePath(), state);
  return m_gameResJsonRoot != nullptr;
}

int GameResVersionFiles::getLocalGameResVersion(const std::string& key) {
  std::lock_guard lock(m_mutex);
  return GetLocalGameResVersionLocked_(key);
}

// Takes no lock itself, because getLocalGameResVersion does.
int GameResVersionFiles::getInstalledResVersion(const std::string& resourceType) {
  return getLocalGameResVersion(IsGameOwnType_(resourceType) ? m_settings.gameType : resourceType);
}

int GameResVersionFiles::GetLocalGameResVersionLocked_(const std::string& key) {
  if (!m_gameResJsonRoot && !InitGameResJsonRootLocked_()) return -1;
  const cJSON* item = cJSON_GetObjectItem(m_gameResJsonRoot.get(), key.c_str());
  if (item == nullptr) return 0;
  // A member that is not a number counts as not installed. cJSON limits valueint to the int range,
  // so a larger recorded version reads back as the largest int.
  return cJSON_IsNumber(item) ? item->valueint : 0;
}

// Changes the document only in memory and takes no lock; a caller passing the shared document must
// hold m_mutex. The number is stored as a double, which is exact for whole numbers up to 2^53.
void GameResVersionFiles::setGameResJsonVersion(cJSON* document, const std::string& resourceType,
                                                std::int64_t version) const {
  if (document == nullptr) return;
  std::string key = resourceType;
  if (IsGameOwnType_(resourceType)) {
    key = m_settings.gameType;
    // The run state takes the new version here, before anything is written, and keeps it if the
    // write then fails.
    m_runState.setGameVersion(std::to_string(version));
  }
  const auto number = static_cast<double>(version);
  // This lookup ignores letter case, so "ABC" in the file is found for the key "abc" and is
  // updated instead of getting a second member.
  cJSON* existing = cJSON_GetObjectItem(document, key.c_str());
  if (existing == nullptr) {
    cJSON_AddNumberToObject(document, key.c_str(), number);
  } else if (cJSON_IsNumber(existing)) {
    cJSON_SetNumberValue(existing, number);
  } else {
    // A member of another type would keep printing its old value: replace it
    // in place, under its own spelling.
    const std::string spelling = existing->string;
    cJSON_ReplaceItemInObjectCaseSensitive(document, spelling.c_str(), cJSON_CreateNumber(number));
  }
}

bool GameResVersionFiles::writeLocalGameResVersion(const std::string& resourceType, std::int64_t version) {
  LOG_INFO("writeLocalGameResVersion begin, resType=%s, version=%" PRId64, resourceType.c_str(), version);
  std::lock_guard lock(m_mutex);
  // Only a failed load leads to the test of this value, and the load has set it by then.
  FileState state = FileState::Loaded;
  if (!m_gameResJsonRoot && !InitGameResJsonRootLocked_(&state)) {
    // The old engine reads a missing file as "nothing installed"; recording the
    // first installed resource must still create it, or every later run would
    // download everything again. A damaged file is replaced the same way.
    if (state != FileState::Missing && state != FileState::Damaged) {
      LOG_ERROR("writeLocalGameResVersion, initGameResJsonRoot failed");
      return false;
    }
    LOG_INFO("writeLocalGameResVersion: no usable version file, starting a new one: %s",
             gameResVersionFilePath().c_str());
    m_gameResJsonRoot.reset(cJSON_CreateObject());
    if (!m_gameResJsonRoot) {
      LOG_ERROR("writeLocalGameResVersion, initGameResJsonRoot failed");
      return false;
    }
  }
  // Memory changes before the file does. If the write fails, the value stays in the document and
  // goes out with the next successful write.
  setGameResJsonVersion(m_gameResJsonRoot.get(), resourceType, version);
  const std::string path = gameResVersionFilePath();
  const bool written = writeVersionDocument(path, m_gameResJsonRoot.get());
  if (written) {
    LOG_INFO("writeLocalGameResVersion end, resType=%s, version=%" PRId64 ", file=%s", resourceType.c_str(), version,
             path.c_str());
  }
  return written;
}

// Takes no lock, being static; writeLocalGameResVersion calls it while still holding the mutex, so
// the document cannot change while it is printed.
bool GameResVersionFiles::writeVersionDocument(const std::string& path, const cJSON* document) {
  Files::JsonText text(cJSON_Print(document));
  if (!text) {
    LOG_ERROR("doWriteLocalGameResVersion: write file failed: %s", path.c_str());
    return false;
  }
  const std::string content = std::string(text.get()) + "\n";
  switch (Files::replaceFileContent(path, content)) {
    case Files::FileIoResult::Ok: return true;
    case Files::FileIoResult::OpenFailed:
      LOG_ERROR("doWriteLocalGameResVersion: open file failed: %s", path.c_str());
      return false;
    default: LOG_ERROR("doWriteLocalGameResVersion: write file failed: %s", path.c_str()); return false;
  }
}

// Skips leading white space and reads digits up to the first other character: " 42\n" gives 42,
// "12a" gives 12 and "a12" gives 0. Text of white space alone also gives 0, since the search then
// returns npos and the loop never runs.
std::uint64_t GameResVersionFiles::getLocalGameMapVersion(const std::string& gameType) const {
  if (!m_settings.newEngine) return 0;
  if (!IsPlainGameType_(gameType, "getLocalGameMapVersion")) return 0;
  std::string text;
  if (Files::readWholeFile(gameMapVersionFilePath(gameType), text) != Files::FileIoResult::Ok) return 0;
  std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
  std::uint64_t version = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tests before multiplying, so the value cannot wrap. After 1844674407370955161 a digit 5
    // still fits and gives UINT64_MAX, while a 6 makes the whole result 0.
    if (version > (UINT64_MAX - digit) / 10) return 0;
    version = version * 10 + digit;
  }
  return version;
}

bool GameResVersionFiles::writeLocalGameMapVersion(const std::string& gameType, std::uint64_t version) const {
  // Comes before the name check, so the old engine reports success for any game type.
  if (!m_settings.newEngine) return true;
  if (!IsPlainGameType_(gameType, "writeLocalGameMapVersion")) return false;
  const std::string path = gameMapVersionFilePath(gameType);
  std::string error;
  if (Files::replaceFileContent(path, std::to_string(version) + "\n", &error) != Files::FileIoResult::Ok) {
    LOG_ERROR("writeLocalGameMapVersion: write file failed: %s (%s)", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

bool GameResVersionFiles::hasLocalGameRes() {
  const std::string& gameType = m_settings.gameType;
  {
    // The lock covers only the shared document; the map version below comes from its own file and
    // needs none.
    std::lock_guard lock(m_mutex);
    // Below 1 covers both "not recorded" (0) and "no document could be loaded" (-1).
    if (GetLocalGameResVersionLocked_(gameType) < 1) return false;
  }
  return !m_settings.newEngine || getLocalGameMapVersion(gameType) > 0;
}
