#pragma once
// Hand-over from a launcher that installed a new launcher package to the new
// launcher, with the previous launcher kept as the last known good one.
//
// The installed launcher never becomes one that has not shown it can start:
//  1. The client stage unpacks and verifies the new package into the trial
//     directory "launcher/trial/" and records its version in the journal
//     "launcher/selfupdate.json".
//  2. The running (old) launcher, handOver(), adds a random hand-over key to
//     the journal, starts the trial launcher with the same command line and
//     waits for its confirmation (the key written to
//     "launcher/selfupdate.ok") for at most CONFIRMATION_TIMEOUT.
//  3. The trial launcher, takeOverIfTrial() at its health point (log open,
//     analytics started, directories made; before any update check), copies
//     the files it is about to replace into "launcher/lastgood/", moves its
//     own files into "launcher/" (the locked-file set-aside of the package
//     installation) and then confirms.
//  4. Without a confirmation (the trial launcher could not be started,
//     exited, or did not confirm in time), the old launcher ends it, puts
//     back what had already been replaced, records the version as bad, sends
//     the analytics error event "launcher:selfUpdateRolledBack:%s" and
//     carries on with its run.
// If the old launcher is ended while it waits, a working trial launcher
// still takes over; a broken one leaves the old launcher installed, and the
// next run finds the abandoned trial (abandonedTrial check in
// takeOverIfTrial), records its version as bad and removes it.
//
// Neither "launcher/trial/" nor "launcher/lastgood/" is touched by the
// garbage clean-up, which only handles "download/" and "garbage/".

#include <chrono>
#include <string>

namespace Platform {
class ProcessControl;
}
namespace Analytics {
class Reporter;
}

namespace Handover {

// How long the old launcher waits for the new one's confirmation. The
// health point is reached within a second on an idle machine; a freshly
// written executable is scanned by virus protection on its first start
// (several seconds for a program of this size), and Wine or a loaded machine
// adds a few more. Thirty seconds leaves room for all of that; a launcher
// that hangs costs a player this wait once, then its version is skipped.
inline constexpr std::chrono::seconds CONFIRMATION_TIMEOUT{30};

// "launcher/trial/", where a new launcher package is unpacked before it has
// shown that it starts.
std::string trialDir(const std::string& projectDir);
// "launcher/lastgood/": the previous launcher's files, kept after a
// successful self-update.
std::string lastGoodDir(const std::string& projectDir);
// "launcher/selfupdate.json" and "launcher/selfupdate.ok".
std::string journalPath(const std::string& projectDir);
std::string confirmationPath(const std::string& projectDir);
// "launcher/selfupdate.manifest": the installation manifest of the trial's
// package (paths as they will be under "launcher/"), written by the client
// stage beside the journal and recorded as the launcher's manifest when the
// trial takes over; a rollback drops it.
std::string trialManifestPath(const std::string& projectDir);

// The journal member naming the new launcher version (read by the client
// stage to tell a restart after a self-update).
inline constexpr const char* JOURNAL_VERSION_KEY = "launcherVersion";

// Writes the journal of a freshly installed trial launcher of version.
bool writeTrialJournal(const std::string& projectDir, int version);

struct Result {
  bool confirmed = false;
  // The version handed over to (from the journal).
  int version = 0;
  // Why it failed (empty when confirmed).
  std::string failure;
};

// The old launcher's side (steps 2 and 4 above), on the worker thread. Starts
// the trial launcher with parameters (the run's command line) and waits up to
// timeout. Not confirmed: rolls back as described, logs ERROR, sends the
// error event and returns the failure; the caller carries on with its run.
Result handOver(const std::string& projectDir, const std::string& parameters, Platform::ProcessControl& processes,
                std::chrono::milliseconds timeout, Analytics::Reporter& analytics);

enum class TakeOver {
  NotATrial,  // this launcher is the installed one; nothing to do
  Confirmed,  // this trial launcher is now the installed one and confirmed it
  Failed      // this trial launcher could not take its place (put back, logged); it should end
};

// The new launcher's side (step 3), at its health point. exePath: this
// process's executable. An installed launcher that finds an abandoned trial
// (the journal of a hand-over that never took place) records that version as
// bad, removes the trial, logs ERROR and sends the error event. Worker
// thread.
TakeOver takeOverIfTrial(const std::string& projectDir, const std::string& exePath, Analytics::Reporter& analytics);

}  // namespace Handover
