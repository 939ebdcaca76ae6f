/*
 * Finds installed files that no longer match their manifests, repairs them from byte ranges of
 * their packages, and marks a package outdated where that is not possible. run() first handles
 * packages without a readable manifest: IsInstalled_ drops the absent ones and MarkForReinstall_
 * resets the rest. It then verifies the recorded files and hands the problems to RangeRepair. A
 * mark is a version 0 plus a need-update flag, kept by the state recorder and the version files;
 * no whole package is downloaded here, so run() must come before the update stages that act on the
 * marks.
 */
#include "update/installationrepair.h"

#include <algorithm>
#include <utility>

#include "analytics/reporter.h"
#include "install/gameresversionfiles.h"
#include "install/installmanifest.h"
#include "install/staterecorder.h"
#include "install/verify.h"
#include "log/log.h"
#include "net/httpsession.h"
#include "settings/cmdline.h"
#include "settings/launcherdefine.h"
#include "settings/launchsettings.h"
#include "update/rangerepair.h"
#include "update/updateobserver.h"

InstallationRepair::InstallationRepair(const UpdateContext& context, UpdateObserver* observer)
    : m_context(context), m_observer(observer) {}

std::vector<std::string> InstallationRepair::manifestsFor(const LaunchSettings& settings, bool clientOnly) {
  const std::string client = Install::clientManifestName(settings.newEngine);
  if (clientOnly) return {client};
  // The empty list does not mean "nothing to do": run() replaces it with every manifest present.
  // Resource manifest names are built from the game type, so without one they cannot be listed
  // here.
  if (settings.gameType.empty()) return {};
  std::vector<std::string> names = {client};
  const std::string commonType =
      settings.newEngine ? Settings::RES_TYPE_ENGINE_COMMON_V2 : Settings::RES_TYPE_ENGINE_COMMON_V1;
  for (const std::string& type :
       {commonType, Settings::RES_TYPE_ENGINE_COMMON_V2_MOBILE_EDITOR_GAME, Settings::RES_TYPE_DECORATION,
        Settings::RES_TYPE_GAME, Settings::RES_TYPE_GAME_MAP}) {
    // Only the new engine installs the map.
    if (type == Settings::RES_TYPE_GAME_MAP && !settings.newEngine) continue;
    const std::string name = Install::resourceManifestName(settings.newEngine, type, settings.gameType);
    // An empty name, or one that an earlier type already gave, is left out, so run() gets each
    // manifest once.
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// Works backwards from a manifest name to its package: builds the name each resource type would
// have for this engine and game, and compares. A manifest of another engine or game matches none
// of them and counts as not installed.
bool InstallationRepair::IsInstalled_(const std::string& manifest) {
  const LaunchSettings& settings = m_context.settings;
  if (manifest == Install::clientManifestName(settings.newEngine)) {
    const std::string& project = settings.projectDir;
    // The client counts as installed when both its own version file and the launcher's record have
    // a positive version, hence the smaller of the two. With 120 in the file but 0 recorded the
    // result is 0, not installed; this is also the state MarkForReinstall_ leaves behind.
    const int version =
        settings.newEngine
            ? std::min(
                  Settings::readConfigInt(project + Settings::DIR_ENGINE2 + "engine2Version.json", "engine2Version"),
                  m_context.stateRecorder.getNewClientVersion())
            : std::min(Settings::readConfigInt(project + Settings::DIR_CLIENT + "clientVersion.json", "clientVersion"),
                       m_context.stateRecorder.getOldClientVersion());
    return version > 0;
  }
  if (manifest == Install::resourceManifestName(settings.newEngine, Settings::RES_TYPE_GAME_MAP, settings.gameType)) {
    GameResVersionFiles versions(settings, m_context.runState);
    // The map has its own version entry, separate from the resource versions read below, and it
    // exists for the new engine alone.
    return settings.newEngine && versions.getLocalGameMapVersion(settings.gameType) > 0;
  }
  for (const std::string& type : {Settings::RES_TYPE_ENGINE_COMMON_V1, Settings::RES_TYPE_ENGINE_COMMON_V2,
                                  Settings::RES_TYPE_ENGINE_COMMON_V2_MOBILE_EDITOR_GAME, Settings::RES_TYPE_DECORATION,
                                  Settings::RES_TYPE_GAME}) {
    if (Install::resourceManifestName(settings.newEngine, type, settings.gameType) != manifest) continue;
    GameResVersionFiles versions(settings, m_context.runState);
    return versions.getInstalledResVersion(type) > 0;
  }
  return false;
}

// Sets the installed version to 0 first and raises the need-update flag after it. For resources
// and the map the version is written to a file; if that fails, the flag stays as it was and the
// caller hears false, so it does not list the package as one to reinstall.
bool InstallationRepair::MarkForReinstall_(const std::string& manifest) {
  const LaunchSettings& settings = m_context.settings;
  StateRecorder& recorder = m_context.stateRecorder;
  const std::string client = Install::clientManifestName(settings.newEngine);
  if (manifest == client) {
    // A client the launcher has not recorded as installed counts as absent:
    // the client stage fetches the full package.
    if (settings.newEngine) {
      recorder.setNewClientVersion(0);
    } else {
      recorder.setOldClientVersion(0);
    }
    // The flag is shared by both engines; the version reset above is what differs between them.
    recorder.setClientNeedUpdate(true);
    return true;
  }
  if (manifest == Install::resourceManifestName(settings.newEngine, Settings::RES_TYPE_GAME_MAP, settings.gameType)) {
    // Version 0: the map check asks for the map again.
    GameResVersionFiles versions(settings, m_context.runState);
    // The engine is tested first, so with the old engine no map version is written at all.
    if (!settings.newEngine || !versions.writeLocalGameMapVersion(settings.gameType, 0)) return false;
    recorder.setGameResNeedUpdate(true);
    return true;
  }
  for (const std::string& type : {Settings::RES_TYPE_ENGINE_COMMON_V1, Settings::RES_TYPE_ENGINE_COMMON_V2,
                                  Settings::RES_TYPE_ENGINE_COMMON_V2_MOBILE_EDITOR_GAME, Settings::RES_TYPE_DECORATION,
                                  Settings::RES_TYPE_GAME}) {
    // The first type whose manifest name matches decides, whether or not its version can then be
    // written.
    if (Install::resourceManifestName(settings.newEngine, type, settings.gameType) != manifest) continue;
    GameResVersionFiles versions(settings, m_context.runState);
    // Version 0: the resource check asks for the package again.
    if (!versions.writeLocalGameResVersion(type, 0)) return false;
    recorder.setGameResNeedUpdate(true);
    return true;
  }
  return false;
}

InstallationRepair::Outcome InstallationRepair::run(const std::vector<std::string>& names) {
  const std::string& project = m_context.settings.projectDir;
  Outcome outcome;
  std::vector<Install::InstallManifest> manifests;
  std::vector<std::string> unread;
  std::vector<std::string> chosen = names;
  // Without names, everything with a manifest is checked. The client is added by hand because a
  // client whose manifest is missing would not be among the names found, and so would go unnoticed
  // instead of turning up in unread.
  if (chosen.empty()) {
    chosen = Install::manifestNames(project);
    const std::string client = Install::clientManifestName(m_context.settings.newEngine);
    if (std::find(chosen.begin(), chosen.end(), client) == chosen.end()) chosen.push_back(client);
  }
  const std::vector<Install::RecordedFile> files = Install::recordedFiles(project, chosen, manifests, &unread);
  // A game's resources come as one of two types that share the game's
  // version: with either recorded, or the first already taken, the other
  // one is simply not installed.
  const LaunchSettings& settings = m_context.settings;
  const std::vector<std::string> gameOwn = {
      Install::resourceManifestName(settings.newEngine, Settings::RES_TYPE_GAME, settings.gameType),
      Install::resourceManifestName(settings.newEngine, Settings::RES_TYPE_ENGINE_COMMON_V2_MOBILE_EDITOR_GAME,
                                    settings.gameType)};
  // True when at least one of the two names was asked for and its manifest could be read. If the
  // game's own resources are recorded and the other type is in unread, the other type is then
  // skipped below instead of being reported as damaged.
  bool gameOwnSettled = std::any_of(gameOwn.begin(), gameOwn.end(), [&](const std::string& name) {
    return !name.empty() && std::find(chosen.begin(), chosen.end(), name) != chosen.end() &&
           std::find(unread.begin(), unread.end(), name) == unread.end();
  });
  for (const std::string& name : unread) {
    if (std::find(gameOwn.begin(), gameOwn.end(), name) != gameOwn.end()) {
      // exchange reads the old value and sets it in one step: when both types are unread, the
      // first one passes and settles the question, and the second one is skipped. Otherwise one
      // game would be marked for two downloads.
      if (std::exchange(gameOwnSettled, true)) continue;
    }
    // A package that is not installed has nothing to repair, so it is neither reported nor marked.
    if (!IsInstalled_(name)) continue;
    // Listed before the marking is tried, so the package is reported as unrecorded even when no
    // update stage of this run can install it.
    outcome.unrecorded.push_back(name);
    if (MarkForReinstall_(name)) {
      LOG_WARNING(
          "repair: nothing is recorded of %s (installed before manifests were kept, or its manifest is "
          "damaged): it is installed whole again by this run's updates",
          name.c_str());
      outcome.packagesToReinstall.push_back(name);
    } else {
      LOG_WARNING("repair: nothing is recorded of %s and no update of this run installs it", name.c_str());
    }
  }
  Install::VerifyOptions options;
  if (m_observer != nullptr) {
    options.progress = [this](std::uint64_t done, std::uint64_t total) {
      m_observer->onRepairProgress(UpdateObserver::RepairPhase::Verifying, done, total);
    };
  }
  const Install::VerifyReport report = Install::verifyFiles(project, files, options);
  outcome.filesChecked = report.filesChecked;
  outcome.problems = report.problems.size();
  LOG_INFO("repair: verified %zu files (%llu bytes) of %zu manifests, %zu to repair", files.size(),
           static_cast<unsigned long long>(report.bytesTotal), manifests.size(), report.problems.size());
  for (const Install::FoundProblem& problem : report.problems) {
    LOG_WARNING("repair: %s is %s (%s)", problem.recorded.file.path.c_str(), Install::fileStateText(problem.state),
                problem.recorded.manifest.c_str());
  }
  std::uint64_t bytesFetched = 0;
  // The HTTP session is created only when there is something to fetch; a sound installation causes
  // no network traffic here.
  if (!report.problems.empty()) {
    Net::HttpSession session;
    RangeRepair repairer(project, session);
    RangeRepair::Progress progress;
    if (m_observer != nullptr) {
      progress = [this](std::uint64_t done, std::uint64_t total) {
        m_observer->onRepairProgress(UpdateObserver::RepairPhase::Repairing, done, total);
      };
    }
    const RangeRepair::Result result = repairer.repair(report.problems, progress);
    bytesFetched = result.bytesFetched;
    for (const RangeRepair::PackageResult& package : result.packages) {
      // Files repaired before a package failed still count, so a package can add to repaired and
      // be marked for reinstallation as well.
      outcome.repaired += package.repaired.size();
      // Only a package whose bytes can no longer be had by range is marked. After a network or
      // write failure the package keeps its version, and its open files show up as the difference
      // between problems and repaired.
      if (package.outcome != RangeRepair::PackageOutcome::NeedsPackage) continue;
      if (MarkForReinstall_(package.manifest)) {
        LOG_WARNING("repair: %s is installed whole again by this run's updates", package.manifest.c_str());
        outcome.packagesToReinstall.push_back(package.manifest);
      } else {
        LOG_WARNING(
            "repair: %s is installed by no update of this run (another engine or game, or the "
            "launcher); left for a run that installs it",
            package.manifest.c_str());
      }
    }
    LOG_INFO("repair: %zu of %zu files repaired by range (%llu bytes fetched), %zu packages to install whole",
             outcome.repaired, outcome.problems, static_cast<unsigned long long>(bytesFetched),
             outcome.packagesToReinstall.size());
  } else if (outcome.unrecorded.empty()) {
    return outcome;
  }
  // complete() compares the file counts alone and is true for 0 of 0, so unrecorded packages have
  // to be tested separately.
  if (outcome.complete() && outcome.unrecorded.empty()) {
    m_context.analytics.reportDesignEvent("launcher:installationRepaired");
  } else {
    // With 5 problems, 3 of them repaired, and one unrecorded package X the text is "2 of 5 files
    // not repaired, no manifest of X".
    std::string summary = std::to_string(outcome.problems - outcome.repaired) + " of " +
                          std::to_string(outcome.problems) + " files not repaired";
    for (const std::string& name : outcome.unrecorded) summary += ", no manifest of " + name;
    m_context.analytics.reportErrorEvent("launcher:repairIncomplete:%s", summary.c_str());
  }
  return outcome;
}
