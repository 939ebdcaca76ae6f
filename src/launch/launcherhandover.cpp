/*
 * Swaps an installed launcher for a newly unpacked one across two processes that coordinate
 * through files under the launcher directory. The old process runs handOver, which puts a random
 * key into the journal, starts the trial executable and polls for that key in the confirmation
 * file. The trial runs takeOverIfTrial, which copies the files it will overwrite, marks the
 * journal as replacing, moves itself in and writes the key back. If that fails, RollBack_ uses the
 * mark to decide whether the kept copy is restored. The key must be on disk before the trial
 * starts, and the mark before files move.
 */
#include "launch/launcherhandover.h"

#include <cjson/cJSON.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "analytics/reporter.h"
#include "fs/atomicfile.h"
#include "fs/joinpath.h"
#include "fs/jsondocument.h"
#include "install/badlauncherversions.h"
#include "install/installmanifest.h"
#include "install/unzip.h"
#include "log/log.h"
#include "platform/filenames.h"
#include "platform/process.h"
#include "platform/system.h"
#include "settings/cmdline.h"
#include "settings/launcherdefine.h"

namespace Handover {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPreviousKey = "previousVersion";
constexpr const char* kKeyKey = "handover";
constexpr const char* kReplacingKey = "replacing";
constexpr auto kPoll = std::chrono::milliseconds(50);

// In-memory form of the journal file. The defaults stand for members that are missing or have the
// wrong type, so check for -1 or an empty key before relying on a value.
struct Journal {
  // True once the file parsed as a JSON object, even one without any known member; WriteJournal_
  // does not store it.
  bool present = false;
  int version = -1;
  int previousVersion = -1;
  // Empty until handOver sets it and again after a completed take-over, so a key on disk marks a
  // hand-over still open.
  std::string key;
  // Set just before installed files start to change; from then on a rollback has to restore them.
  bool replacing = false;
};

// Plain concatenation: projectDir has to end with a separator already.
std::string LauncherDir_(const std::string& projectDir) {
  return projectDir + Settings::DIR_LAUNCHER;
}

bool Exists_(const std::string& path) {
  std::error_code ec;
  return fs::exists(Platform::pathFromUtf8(path), ec);
}

void RemoveQuietly_(const std::string& path) {
  std::error_code ec;
  fs::remove_all(Platform::pathFromUtf8(path), ec);
}

// A missing, unreadable or malformed file comes back as a default Journal with present false.
Journal ReadJournal_(const std::string& projectDir) {
  Journal journal;
  std::string text;
  if (!Exists_(journalPath(projectDir)) ||
      Files::readWholeFile(journalPath(projectDir), text) != Files::FileIoResult::Ok) {
    return journal;
  }
  Files::JsonDocument root(cJSON_Parse(text.c_str()));
  if (!cJSON_IsObject(root.get())) return journal;
  journal.present = true;
  const cJSON* version = cJSON_GetObjectItem(root.get(), JOURNAL_VERSION_KEY);
  const cJSON* previous = cJSON_GetObjectItem(root.get(), kPreviousKey);
  const cJSON* key = cJSON_GetObjectItem(root.get(), kKeyKey);
  if (cJSON_IsNumber(version)) journal.version = version->valueint;
  if (cJSON_IsNumber(previous)) journal.previousVersion = previous->valueint;
  if (cJSON_IsString(key)) journal.key = key->valuestring;
  journal.replacing = cJSON_IsTrue(cJSON_GetObjectItem(root.get(), kReplacingKey));
  return journal;
}

// Optional members are left out at their defaults and read back as such: version 12 with nothing
// else set writes only launcherVersion, which also erases an earlier key or replacing mark.
bool WriteJournal_(const std::string& projectDir, const Journal& journal) {
  Files::JsonDocument root(cJSON_CreateObject());
  cJSON_AddNumberToObject(root.get(), JOURNAL_VERSION_KEY, journal.version);
  if (journal.previousVersion >= 0) cJSON_AddNumberToObject(root.get(), kPreviousKey, journal.previousVersion);
  if (!journal.key.empty()) cJSON_AddStringToObject(root.get(), kKeyKey, journal.key.c_str());
  if (journal.replacing) cJSON_AddTrueToObject(root.get(), kReplacingKey);
  Files::JsonText text(cJSON_Print(root.get()));
  std::string why;
  if (!text || Files::replaceFileContent(journalPath(projectDir), std::string(text.get()) + "\n", &why) !=
                   Files::FileIoResult::Ok) {
    LOG_WARNING("self-update: cannot write %s: %s", journalPath(projectDir).c_str(), why.c_str());
    return false;
  }
  return true;
}

// takeOverIfTrial writes the key followed by a newline, hence the trimming. Requiring the exact
// key keeps a file left by an earlier hand-over from counting, and an empty key confirms nothing.
bool IsConfirmed_(const std::string& projectDir, const std::string& key) {
  std::string text;
  if (!Exists_(confirmationPath(projectDir)) ||
      Files::readWholeFile(confirmationPath(projectDir), text) != Files::FileIoResult::Ok) {
    return false;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return !key.empty() && text == key;
}

// Copies every file of launcherDir that a file of trial would replace into
// the (emptied) last-known-good directory, keeping relative paths.
bool KeepPreviousLauncher_(const std::string& projectDir) {
  const fs::path trialPath = Platform::pathFromUtf8(trialDir(projectDir));
  const fs::path installedPath = Platform::pathFromUtf8(LauncherDir_(projectDir));
  const fs::path keptPath = Platform::pathFromUtf8(lastGoodDir(projectDir));
  std::error_code ec;
  fs::remove_all(keptPath, ec);
  fs::create_directories(keptPath, ec);
  if (ec) return false;
  for (fs::recursive_directory_iterator it(trialPath, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    // For example, launcher/trial/bin/a.dll gives bin/a.dll, which is looked up as
    // launcher/bin/a.dll and copied to launcher/lastgood/bin/a.dll.
    const fs::path relative = it->path().lexically_relative(trialPath);
    const fs::path currentPath = installedPath / relative;
    // A file new in this package has no installed counterpart, so there is nothing to keep.
    if (!fs::is_regular_file(currentPath, typeError)) continue;
    std::error_code copyError;
    const fs::path copyPath = keptPath / relative;
    const fs::path copyParentPath = copyPath.parent_path();
    fs::create_directories(copyParentPath, copyError);
    fs::copy_file(currentPath, copyPath, fs::copy_options::overwrite_existing, copyError);
    if (copyError) {
      LOG_ERROR("self-update: cannot keep %s: %s", Platform::utf8FromPath(currentPath).c_str(),
                copyError.message().c_str());
      return false;
    }
  }
  // A walk broken off by an error would leave an incomplete copy, so it counts as failure too.
  return !ec;
}

// Puts the kept launcher back over what a trial launcher had begun to replace.
bool RestorePreviousLauncher_(const std::string& projectDir) {
  if (!Exists_(lastGoodDir(projectDir))) return false;
  const bool placed = Install::moveIntoPlace(lastGoodDir(projectDir), LauncherDir_(projectDir));
  LOG_INFO("self-update: previous launcher put back from %s%s", lastGoodDir(projectDir).c_str(),
           placed ? "" : " (not every file could be placed)");
  return placed;
}

// The failure text is a phrase that completes a sentence about the launcher: version 12 over 11
// may give "version=12, previous=11, exited with code 3 before confirming its start".
void ReportRollback_(Analytics::Reporter& analytics, int version, int previous, const std::string& failure) {
  const std::string text =
      "version=" + std::to_string(version) + ", previous=" + std::to_string(previous) + ", " + failure;
  LOG_ERROR("self-update: launcher %d %s; launcher %d stays installed and version %d will be skipped", version,
            failure.c_str(), previous, version);
  analytics.reportErrorEvent("launcher:selfUpdateRolledBack:%s", text.c_str());
}

// The old launcher's or the next run's clean-up after a trial that did not
// take over.
void RollBack_(const std::string& projectDir, const Journal& journal, const std::string& failure,
               Analytics::Reporter& analytics) {
  // Without the mark the installed files were not touched, and lastgood may be an incomplete copy
  // or belong to an earlier update, so it must not be put back.
  if (journal.replacing) {
    RestorePreviousLauncher_(projectDir);
    // A manifest recorded for the trial's package does not describe the
    // launcher put back, which stays unrecorded.
    Install::InstallManifest recorded;
    if (Install::readManifest(projectDir, Install::LAUNCHER_MANIFEST, recorded) && !recorded.packages.empty() &&
        recorded.packages.front().version == static_cast<std::uint64_t>(journal.version)) {
      RemoveQuietly_(Install::manifestFilePath(projectDir, Install::LAUNCHER_MANIFEST));
    }
  }
  RemoveQuietly_(trialDir(projectDir));
  RemoveQuietly_(journalPath(projectDir));
  RemoveQuietly_(confirmationPath(projectDir));
  RemoveQuietly_(trialManifestPath(projectDir));
  // -1 means the journal named no version, so there is none to mark.
  if (journal.version >= 0) Install::recordBadLauncherVersion(projectDir, journal.version);
  ReportRollback_(analytics, journal.version, Settings::readLauncherVersion(projectDir), failure);
}

// Records the manifest the client stage left for the trial's package, now
// that its files are the installed launcher's; the launcher stays unrecorded
// when there is none (a trial installed by an older launcher) or it is
// damaged.
void RecordTrialManifest_(const std::string& projectDir) {
  const std::string path = trialManifestPath(projectDir);
  if (!Exists_(path)) return;
  std::string text;
  std::string reason;
  Install::InstallManifest manifest;
  if (Files::readWholeFile(path, text, &reason) != Files::FileIoResult::Ok ||
      !Install::parseManifest(text, manifest, reason)) {
    LOG_WARNING("self-update: manifest %s not recorded: %s", path.c_str(), reason.c_str());
  } else {
    Install::recordInstall(projectDir, Install::LAUNCHER_MANIFEST, manifest, false);
  }
  RemoveQuietly_(path);
}

}  // namespace

std::string trialDir(const std::string& projectDir) {
  // The trailing separator is needed: handOver appends the executable name directly, and
  // takeOverIfTrial compares the whole string with the directory of its own path.
  return LauncherDir_(projectDir) + "trial" + Platform::PATH_SEPARATOR_TEXT;
}

std::string lastGoodDir(const std::string& projectDir) {
  return LauncherDir_(projectDir) + "lastgood" + Platform::PATH_SEPARATOR_TEXT;
}

std::string journalPath(const std::string& projectDir) {
  return LauncherDir_(projectDir) + "selfupdate.json";
}

std::string trialManifestPath(const std::string& projectDir) {
  return LauncherDir_(projectDir) + "selfupdate" + Install::MANIFEST_EXTENSION;
}

std::string confirmationPath(const std::string& projectDir) {
  return LauncherDir_(projectDir) + "selfupdate.ok";
}

// No key is written yet, so an installed launcher that starts before handOver has run does not
// take this trial for an abandoned one.
bool writeTrialJournal(const std::string& projectDir, int version) {
  Journal journal;
  journal.version = version;
  return WriteJournal_(projectDir, journal);
}

Result handOver(const std::string& projectDir, const std::string& parameters, Platform::ProcessControl& processes,
                std::chrono::milliseconds timeout, Analytics::Reporter& analytics) {
  Journal journal = ReadJournal_(projectDir);
  journal.previousVersion = Settings::readLauncherVersion(projectDir);
  journal.key = Platform::newUuidText();
  journal.replacing = false;
  Result result;
  result.version = journal.version;
  RemoveQuietly_(confirmationPath(projectDir));
  // The key must be stored before the trial starts, because takeOverIfTrial reads the journal on
  // entry and sends back the key it found there.
  if (journal.key.empty() || !WriteJournal_(projectDir, journal)) {
    result.failure = "could not be handed over (no journal)";
    RollBack_(projectDir, journal, result.failure, analytics);
    return result;
  }

  const std::string exePath = trialDir(projectDir) + Settings::LAUNCHER_EXE_NAME;
  LOG_INFO("self-update: starting launcher %d from %s, waiting up to %lld s for it to confirm its start",
           journal.version, exePath.c_str(),
           static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  int errorCode = 0;
  std::unique_ptr<Platform::WatchedProcess> child = processes.startWatched(exePath, parameters, errorCode);
  if (!child) {
    result.failure = "could not be started (error " + std::to_string(errorCode) + ")";
  } else {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (IsConfirmed_(projectDir, journal.key)) {
        result.confirmed = true;
        break;
      }
      int exitCode = 0;
      if (child->waitForExit(kPoll, exitCode)) {
        // The trial may have confirmed and ended since the check above, so an exit alone is not
        // yet a failure.
        result.confirmed = IsConfirmed_(projectDir, journal.key);
        if (!result.confirmed) {
          result.failure = "exited with code " + std::to_string(exitCode) + " before confirming its start";
        }
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        // One last look, since the confirmation may have arrived during the final wait; without it
        // a launcher that already took over would be terminated and rolled back.
        result.confirmed = IsConfirmed_(projectDir, journal.key);
        if (!result.confirmed) {
          // Comes before RollBack_, which would otherwise compete with a trial still moving files.
          child->terminate(1);
          // Whole seconds are reported: a timeout of 1500 ms reads as 1 s.
          result.failure = "did not confirm its start within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s";
        }
        break;
      }
    }
  }
  if (result.confirmed) {
    LOG_INFO("self-update: launcher %d confirmed its start and took over", journal.version);
    // The journal is left alone, as the trial still rewrites it after confirming.
    RemoveQuietly_(confirmationPath(projectDir));
    return result;
  }
  // The trial may have got as far as replacing files before it failed.
  RollBack_(projectDir, ReadJournal_(projectDir), result.failure, analytics);
  return result;
}

// Which side this process is on is decided by its own directory, compared as text with trialDir,
// so both must be spelled alike.
TakeOver takeOverIfTrial(const std::string& projectDir, const std::string& exePath, Analytics::Reporter& analytics) {
  Journal journal = ReadJournal_(projectDir);
  if (Files::directoryOf(exePath) != trialDir(projectDir)) {
    // A hand-over whose old launcher ended before the trial launcher took
    // over: this launcher was never replaced.
    if (journal.present && !journal.key.empty() && Exists_(trialDir(projectDir))) {
      RollBack_(projectDir, journal, "never confirmed its start (the hand-over was cut short)", analytics);
    }
    return TakeOver::NotATrial;
  }
  LOG_INFO("self-update: this is launcher %d on trial, taking over from launcher %d", journal.version,
           journal.previousVersion);
  // Up to here the installed files are unchanged and replacing is false, so a failure needs
  // nothing restored.
  if (!KeepPreviousLauncher_(projectDir)) {
    LOG_ERROR("self-update: the previous launcher could not be kept; not taking over");
    return TakeOver::Failed;
  }
  journal.replacing = true;
  // Must be stored before the first file moves: if this process dies halfway, the mark is what
  // makes RollBack_ restore the kept files.
  if (!WriteJournal_(projectDir, journal)) return TakeOver::Failed;
  if (!Install::moveIntoPlace(trialDir(projectDir), LauncherDir_(projectDir))) {
    LOG_ERROR("self-update: this launcher could not be moved into %s; putting the previous one back",
              LauncherDir_(projectDir).c_str());
    RestorePreviousLauncher_(projectDir);
    return TakeOver::Failed;
  }
  // Only the emptied directories are left.
  RemoveQuietly_(trialDir(projectDir));
  // Confirmed before the journal is closed: an old launcher that gives up in
  // between still finds "replacing" and puts itself back whole.
  std::string why;
  if (Files::replaceFileContent(confirmationPath(projectDir), journal.key + "\n", &why) != Files::FileIoResult::Ok) {
    LOG_WARNING("self-update: cannot write %s: %s", confirmationPath(projectDir).c_str(), why.c_str());
  }
  // Both members are dropped from the file, leaving for example launcherVersion 12 and
  // previousVersion 11, so later starts see no open hand-over.
  journal.replacing = false;
  journal.key.clear();
  WriteJournal_(projectDir, journal);
  // Only now is this launcher the installed one for good.
  RecordTrialManifest_(projectDir);
  LOG_INFO("self-update: launcher %d installed, launcher %d kept in %s", journal.version, journal.previousVersion,
           lastGoodDir(projectDir).c_str());
  return TakeOver::Confirmed;
}

}  // namespace Handover
