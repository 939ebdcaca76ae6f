#pragma once
// Process-wide values of the run: the command line and what is derived from it
// (engine kind, environment, player, language, edition, hosts). They are
// written once by the worker thread at the start of the run (initFromCmdLine)
// and only read afterwards, except m_cmdLine (runGame appends the game
// version), m_gameVersion and m_gameStarted. Read them through the accessors.
//
// The operations of MiscUtil are declared by topic in the other misc headers:
// cmdline.h (command line and configuration files), gamestart.h (game start
// and process control), unzip.h (package installation), analyticsevents.h.

#include <atomic>
#include <cstdint>
#include <string>

#include "settings/deployment.h"

namespace MiscUtil {

inline std::string m_cmdLine;
inline bool m_newEngine = false;
inline bool m_isTest = false;
inline bool m_isPre = false;
inline bool m_isReview = false;
inline std::string m_gameType;
inline std::uint64_t m_userId = 0;
inline std::string m_targetId;
inline std::string m_accessToken;  // a credential: never logged
inline std::string m_lang;
inline std::uint16_t m_locale = 9;
inline std::string m_country;
// Atomic: the window reads it on its own thread, possibly while the worker sets it.
inline std::atomic<bool> m_isKesto{false};
inline std::string m_webHost = LauncherDefine::deployment().API_HOST_PRODUCTION;
inline std::string m_cdnHost = LauncherDefine::deployment().CDN_CLIENT_PRODUCTION;
inline std::string m_gameVersion;
inline std::atomic<bool> m_gameStarted{false};

inline const std::string& getCmdLine() {
  return m_cmdLine;
}
inline bool isNewEngine() {
  return m_newEngine;
}
inline bool isTest() {
  return m_isTest;
}
inline bool isPre() {
  return m_isPre;
}
inline bool isReview() {
  return m_isReview;
}
inline const std::string& getGameType() {
  return m_gameType;
}
inline std::uint64_t getUserId() {
  return m_userId;
}
inline const std::string& getTargetId() {
  return m_targetId;
}
inline const std::string& getAccessToken() {
  return m_accessToken;
}
inline const std::string& getLang() {
  return m_lang;
}
inline std::uint16_t getLocale() {
  return m_locale;
}
inline const std::string& getCountry() {
  return m_country;
}
inline bool isKesto() {
  return m_isKesto.load();
}
inline const std::string& getWebHost() {
  return m_webHost;
}
inline const std::string& getCdnHost() {
  return m_cdnHost;
}
inline const std::string& getGameVersion() {
  return m_gameVersion;
}
inline void setGameVersion(const std::string& version) {
  m_gameVersion = version;
}
inline bool isGameStarted() {
  return m_gameStarted.load();
}

// The installation root (ending in the platform separator), set once by
// LauncherCore::initProjectDir before the worker thread starts.
inline std::string m_projectDir;
inline const std::string& getProjectDir() {
  return m_projectDir;
}
inline void setProjectDir(const std::string& dir) {
  m_projectDir = dir;
}

}  // namespace MiscUtil
