#pragma once
// Names shared by every part of the launcher: directory and file names under
// the installation root, environment names, web API paths, resource types and
// update types. Directory names end in the platform's separator so that paths
// are built by concatenation.

#include <string>

#include "platform_traits.h"

namespace Settings {

inline const std::string DIR_CLIENT = std::string("client") + Platform::PATH_SEPARATOR_TEXT;
inline const std::string DIR_ENGINE2 = std::string("engine2") + Platform::PATH_SEPARATOR_TEXT;
inline const std::string DIR_DOWNLOAD = std::string("download") + Platform::PATH_SEPARATOR_TEXT;
inline const std::string DIR_LAUNCHER = std::string("launcher") + Platform::PATH_SEPARATOR_TEXT;
inline const std::string DIR_GARBAGE = std::string("garbage") + Platform::PATH_SEPARATOR_TEXT;
inline const std::string DIR_MEDIA = std::string("Media") + Platform::PATH_SEPARATOR_TEXT;
inline const std::string DIR_GAME_TMP = std::string("gameTmp") + Platform::PATH_SEPARATOR_TEXT;
inline const std::string LAUNCHER_LOG_NAME = "launcher.log";

inline const std::string LAUNCHER_EXE_NAME = Platform::LAUNCHER_EXE_NAME;
inline const std::string GAME_EXE_ENGINE1 = "game.dat";
inline const std::string GAME_EXE_ENGINE2 = "engine2.dat";

inline const std::string ENV_TEST = "test";
inline const std::string ENV_PRE = "pre";
inline const std::string ENV_REVIEW = "review";

inline const std::string API_PATH_CHECK_UPDATE = "/game/api/v2/games/app-engine/check-update";
inline const std::string API_PATH_DECORATION_CHECK = "/decoration/api/v1/new/decorations/check/resource";

inline const std::string RES_TYPE_ENGINE_COMMON_V1 = "ENGINE_COMMON_V1";
inline const std::string RES_TYPE_ENGINE_COMMON_V2 = "ENGINE_COMMON_V2";
inline const std::string RES_TYPE_ENGINE_COMMON_V2_MOBILE_EDITOR_GAME = "ENGINE_COMMON_V2_MOBILE_EDITOR_GAME";
inline const std::string RES_TYPE_GAME = "GAME";
inline const std::string RES_TYPE_GAME_MAP = "GAME_MAP";
inline const std::string RES_TYPE_DECORATION = "DECORATION";

// Update types: what a progress or error report is about; NONE while nothing
// is being updated.
enum UpdateType : int {
  UPDATE_TYPE_NONE = 0,
  UPDATE_TYPE_LAUNCHER = 1,
  UPDATE_TYPE_ENGINE1 = 2,
  UPDATE_TYPE_ENGINE2 = 3,
  UPDATE_TYPE_GAME_RES = 4,
};

}  // namespace Settings
