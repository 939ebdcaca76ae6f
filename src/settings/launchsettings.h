#pragma once
// What this run was started with: the launch command line, the values derived
// from it (engine kind, environment, player, language, edition, hosts) and the
// installation root. Built once in main before any other thread starts and
// never changed afterwards, so any thread may read it.

#include <cstdint>
#include <string>
#include <vector>

#include "settings/deployment.h"

// Every member has a default, so that a test may name only the fields it
// needs (designated initialisers).
struct LaunchSettings {
  std::string cmdLine{};  // as given; holds the access token
  bool newEngine = false;
  bool isTest = false;
  bool isPre = false;
  bool isReview = false;
  std::string gameType{};
  // "repair=1": verify the installation against its manifests and repair it
  // before the updates (that game's files and its engine's with gameType,
  // everything recorded without).
  bool repair = false;
  std::uint64_t userId = 0;
  std::string targetId{};
  std::string accessToken{};  // a credential: never logged
  std::string lang{};
  std::uint16_t locale = 9;  // language id of lang; 9 for an unknown or missing one
  std::string country{};     // upper-case
  bool isVelqua = false;
  std::string webHost{};
  std::string cdnHost{};
  // Usable mirror bases of cdnHost (Settings::usableMirrors), in order;
  // empty until chooseCdnMirrors.
  std::vector<std::string> cdnMirrors{};
  // The installation root, ending in the platform separator.
  std::string projectDir{};
  // The deployment's addresses and keys, read once when the run context was
  // built (the hosts above come from them). The keys are never logged.
  Settings::DeploymentSettings deployment{};

  // Derives every value from cmdLine, in this order, logging each: engine
  // kind, environment, game type, repair switch, user id, target id, access token, language,
  // country, edition, hosts (from the deployment's addresses, which are kept
  // in deployment). projectDir stays empty.
  static LaunchSettings fromCmdLine(const std::string& cmdLine, const Settings::DeploymentSettings& addresses);
};

// Sets settings.cdnMirrors to the usable ones of the deployment's
// CDN_MIRRORS for settings.cdnHost, logging each ("CDN mirror: <base>") and
// each left out. Called once the log file is open: lines written before it
// are lost.
void chooseCdnMirrors(LaunchSettings& settings);

// Applies the language id to the calling thread when the command line named
// a language; otherwise leaves the thread alone. Only texts loaded on that
// thread follow the language.
void applyLanguageToThisThread(const LaunchSettings& settings);
