#pragma once
// The local record of installed game resources, owned by GameResourceStage:
//
// - "game_res_version.json" in the current engine's directory: one JSON
//   object mapping resource keys to installed versions, in the order the keys
//   were first added. "GAME" and "ENGINE_COMMON_V2_MOBILE_EDITOR_GAME" are
//   recorded under the game type; "GAME_MAP" never is. Names are looked up
//   without regard to ASCII case, first match.
// - the map version file "version" in the game map directory (new engine
//   only): the decimal digits of the installed map version and a line end.
// - "engineVersion.json" in the engine's "Media" directory: read only.
//
// The engine kind and game type are read from the run's settings at the time
// of each call.
// Every file is rewritten as a whole through a temporary file and a rename,
// so an interrupted write leaves the previous content. The loaded document is
// guarded by a mutex, so reads and writes may come from different threads.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fs/jsondocument.h"

struct cJSON;
struct LaunchSettings;
class RunState;

// The current engine's "engineVersion.json".
std::string engineVersionFilePath(const LaunchSettings& settings);

// The installed engine version: the integer "engineVersion" of the current
// engine's engineVersion.json, -1 when the file is missing, unreadable, not
// JSON or lacks the member. Any thread.
int readLocalEngineVersion(const LaunchSettings& settings);

class GameResVersionFiles {
 public:
  // Both must outlive this object; the recorded game's version goes to
  // runState.
  GameResVersionFiles(const LaunchSettings& settings, RunState& runState);
  GameResVersionFiles(const GameResVersionFiles&) = delete;
  GameResVersionFiles& operator=(const GameResVersionFiles&) = delete;

  std::string gameResVersionFilePath() const;
  // The map directory of a game: engine2/gameTmp/<gameType>. The game type
  // comes from the command line: check it with Files::isSafePathComponent
  // before the directory is used.
  std::string gameMapDir(const std::string& gameType) const;
  std::string gameMapVersionFilePath(const std::string& gameType) const;

  // What loading the file found.
  enum class FileState { Loaded, Missing, Damaged, Unreadable };

  // Parses the file at path. A file that cannot be opened, or is damaged
  // (text that is not JSON, a root that is not an object; logged as ERROR),
  // gives a new empty object on the new engine and null on the old one; a
  // read failure gives null. state (when given) tells which case it was.
  Files::JsonDocument createGameResJsonRoot(const std::string& path, FileState* state = nullptr) const;

  // Drops the loaded document and loads the current engine's file again;
  // whether a document is now loaded.
  bool initGameResJsonRoot();

  // The version recorded under key: 0 when absent, -1 when no document can
  // be loaded (a failed load is retried on every call).
  int getLocalGameResVersion(const std::string& key);
  // The same for a resource type, under the key it is recorded with (the
  // game type for the game's own types).
  int getInstalledResVersion(const std::string& resourceType);

  // Records version in document under the resource type's key, updating an
  // existing member of any letter case in place or appending a new one. For
  // the game's own types the key is the game type and the run's game version
  // takes the version's text.
  void setGameResJsonVersion(cJSON* document, const std::string& resourceType, std::int64_t version) const;

  // Records the version in the loaded document and rewrites the file. A
  // missing or damaged file is replaced by a new document holding only what
  // this run records. The document keeps the new value even when writing
  // fails.
  bool writeLocalGameResVersion(const std::string& resourceType, std::int64_t version);

  // Writes the formatted document and one "\n" over the file at path.
  static bool writeVersionDocument(const std::string& path, const cJSON* document);

  // The installed map version of a game, 0 when there is none, on the old
  // engine, or for a game type that is not a plain name.
  std::uint64_t getLocalGameMapVersion(const std::string& gameType) const;
  // Records the map version (new engine; the old engine records nothing and
  // succeeds). The map directory must exist. False, with an ERROR line, when
  // the file cannot be written or the game type is not a plain name.
  bool writeLocalGameMapVersion(const std::string& gameType, std::uint64_t version) const;

  // Whether the current game's resources (and, on the new engine, its map)
  // are installed.
  bool hasLocalGameRes();

 private:
  bool InitGameResJsonRootLocked_(FileState* state = nullptr);
  int GetLocalGameResVersionLocked_(const std::string& key);

  const LaunchSettings& m_settings;
  RunState& m_runState;
  std::mutex m_mutex;
  Files::JsonDocument m_gameResJsonRoot;  // guarded by m_mutex
};
