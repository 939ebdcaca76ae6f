#include "update/rangerepair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "analytics/reporter.h"
#include "install/gameresversionfiles.h"
#include "install/installmanifest.h"
#include "install/staterecorder.h"
#include "install/unzip.h"
#include "install/verify.h"
#include "net/httpsession.h"
#include "platform/clock.h"
#include "platform/filenames.h"
#include "settings/launchsettings.h"
#include "settings/runstate.h"
#include "support/httpserver.h"
#include "support/testsupport.h"
#include "support/testzip.h"
#include "trust/verifier.h"
#include "update/installationrepair.h"
#include "update/signaturecheck.h"
#include "update/updateobserver.h"

namespace fs = std::filesystem;
using morvik_test::FileFaults;
using morvik_test::readFile;
using morvik_test::TempDir;
using morvik_test::writeFile;
using morvik_test::ZipEntry;
using Outcome = RangeRepair::PackageOutcome;

namespace {

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

std::string text(std::size_t size, char seed) {
  std::string data;
  while (data.size() < size) data += std::string("engine sprite level ") + seed;
  data.resize(size);
  return data;
}

class RangeRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entries = {
        {"bin/engine2.dat", noise(50000, 1), 0, false},
        {"Media/a.txt", text(30000, 'a'), 0, false},
        {"Media/b.bin", noise(20000, 2), 0, true},
        {"Media/c.txt", text(40000, 'c'), 0, false},
        {"Media/empty.txt", "", 0, false},
        {"Media/big.bin", noise(300000, 3), 0, false},
        {"Media/d.txt", text(1000, 'd'), 0, false},
    };
    ASSERT_TRUE(morvik_test::writeZip(root.path() / "engine2.zip", entries));
    package = readFile(root.path() / "engine2.zip");
    fs::create_directories(root.path() / "engine2");
    std::vector<Install::ManifestFile> unpacked;
    Analytics::Reporter analytics;
    const auto plenty = [](const std::string&, std::uint64_t& bytes) {
      bytes = UINT64_MAX;
      return true;
    };
    ASSERT_TRUE(Install::unzipFile((root.path() / "engine2.zip").string(), dir() + "engine2/", 0, nullptr,
                                   analytics.errorEventSink(), plenty, &unpacked));
    Install::InstallManifest manifest;
    ASSERT_TRUE(Install::manifestOfPackage(server.url("/cdn/201/engine2.zip"), 201,
                                           (root.path() / "engine2.zip").string(), "engine2/", unpacked, manifest));
    ASSERT_TRUE(Install::recordInstall(dir(), "engine2", manifest, false));
    server.serveFile("/cdn/201/engine2.zip", package);
  }

  std::string dir() const { return root.dir(); }
  fs::path installed(const std::string& name) const { return root.path() / "engine2" / name; }
  const std::string& original(const std::string& name) const {
    for (const ZipEntry& entry : entries) {
      if (entry.name == name) return entry.data;
    }
    return entries.front().data;
  }

  // Damages a.txt (changed byte), deletes bin/engine2.dat and cuts d.txt.
  void damage() {
    std::string changed = original("Media/a.txt");
    changed[100] ^= 1;
    writeFile(installed("Media/a.txt"), changed);
    fs::remove(installed("bin/engine2.dat"));
    writeFile(installed("Media/d.txt"), original("Media/d.txt").substr(0, 100));
  }

  Install::VerifyReport verify() {
    files = Install::recordedFiles(dir(), {}, manifests);
    return Install::verifyFiles(dir(), files);
  }

  RangeRepair::Result repair(const Install::VerifyReport& report) {
    Net::HttpSession session;
    RangeRepair repairer(dir(), session);
    return repairer.repair(report.problems, [&](std::uint64_t done, std::uint64_t total) {
      progressOrdered = progressOrdered && done <= total && done >= lastDone;
      lastDone = done;
      lastTotal = total;
    });
  }

  std::uint64_t compressedSizeOf(const Install::VerifyReport& report) const {
    std::uint64_t total = 0;
    for (const auto& problem : report.problems) total += problem.recorded.file.compressedSize;
    return total;
  }

  TempDir root;
  morvik_test::HttpTestServer server;
  std::vector<ZipEntry> entries;
  std::string package;
  std::vector<Install::InstallManifest> manifests;
  std::vector<Install::RecordedFile> files;
  bool progressOrdered = true;
  std::uint64_t lastDone = 0;
  std::uint64_t lastTotal = 0;
};

TEST_F(RangeRepairTest, FetchesOnlyTheDamagedFilesAndRestoresThemByteForByte) {
  damage();
  const Install::VerifyReport before = verify();
  ASSERT_EQ(before.problems.size(), 3u);
  const RangeRepair::Result result = repair(before);
  ASSERT_TRUE(result.allRepaired()) << result.packages[0].reason;
  ASSERT_EQ(result.packages.size(), 1u);
  EXPECT_EQ(result.packages[0].repaired.size(), 3u);
  for (const char* name : {"bin/engine2.dat", "Media/a.txt", "Media/d.txt"}) {
    EXPECT_EQ(readFile(installed(name)), original(name)) << name;
    EXPECT_FALSE(fs::exists(installed(std::string(name) + ".repair-new")));
  }
  EXPECT_TRUE(verify().problems.empty());
  // Only the data of the three files, counted where it is sent: engine2.dat
  // and a.txt lie side by side (one range, with a.txt's local header between
  // them), d.txt far behind.
  const std::uint64_t needed = compressedSizeOf(before);
  const auto sent = static_cast<std::uint64_t>(server.bytesSent("/cdn/201/engine2.zip"));
  EXPECT_GE(sent, needed);
  EXPECT_LE(sent, needed * 105 / 100);
  EXPECT_EQ(result.bytesFetched, sent);
  EXPECT_LT(needed, package.size() / 4);
  EXPECT_EQ(server.rangesSeen("/cdn/201/engine2.zip").size(), 2u);
  EXPECT_TRUE(progressOrdered);
  EXPECT_EQ(lastDone, lastTotal);
  EXPECT_EQ(lastTotal, sent);
}

TEST_F(RangeRepairTest, NeighboursShareOneRangeAndEmptyFilesNeedNone) {
  fs::remove(installed("Media/b.bin"));  // stored, between a.txt and c.txt
  fs::remove(installed("Media/c.txt"));
  fs::remove(installed("Media/empty.txt"));
  const Install::VerifyReport before = verify();
  ASSERT_EQ(before.problems.size(), 3u);
  const RangeRepair::Result result = repair(before);
  ASSERT_TRUE(result.allRepaired()) << result.packages[0].reason;
  for (const char* name : {"Media/b.bin", "Media/c.txt", "Media/empty.txt"}) {
    EXPECT_EQ(readFile(installed(name)), original(name)) << name;
  }
  EXPECT_EQ(server.rangesSeen("/cdn/201/engine2.zip").size(), 1u) << "one range for the neighbours";
  // The range also holds the local header of c.txt between the two.
  EXPECT_LE(static_cast<std::uint64_t>(server.bytesSent("/cdn/201/engine2.zip")), compressedSizeOf(before) + 200);
}

// Servers and packages that do not give the recorded bytes: nothing is
// replaced with anything but the recorded content, damaged files stay as they
// were (never cut short), and the outcome says whether the whole package is
// needed or the next run may try again.
TEST_F(RangeRepairTest, BadServersNeverMakeThingsWorse) {
  struct Case {
    const char* what;
    FileFaults faults;
    std::string served;  // empty: the recorded package
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {"ignores ranges", {.ignoreRange = true}, "", Outcome::NeedsPackage},
      {"answers another range", {.contentRangeShift = 7}, "", Outcome::NeedsPackage},
      {"no Content-Range", {.omitContentRange = true}, "", Outcome::NeedsPackage},
      {"another package", {}, package + "grown", Outcome::NeedsPackage},
      {"gone", {.status = 404}, "", Outcome::NeedsPackage},
      {"server error", {.status = 503}, "", Outcome::NetworkFailed},
      {"connection dropped", {.dropAfterBytes = 5000}, "", Outcome::NetworkFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    damage();
    const std::string damagedA = readFile(installed("Media/a.txt"));
    server.serveFile("/cdn/201/engine2.zip", c.served.empty() ? package : c.served, c.faults);
    const Install::VerifyReport before = verify();
    ASSERT_EQ(before.problems.size(), 3u);
    const RangeRepair::Result result = repair(before);
    ASSERT_EQ(result.packages.size(), 1u);
    EXPECT_EQ(result.packages[0].outcome, c.expected) << result.packages[0].reason;
    EXPECT_FALSE(result.packages[0].reason.empty());
    // Whatever was replaced is the recorded file; the rest is untouched.
    for (const auto& problem : before.problems) {
      const std::string name = problem.recorded.file.path.substr(std::string("engine2/").size());
      const bool repaired = std::find(result.packages[0].repaired.begin(), result.packages[0].repaired.end(),
                                      problem.recorded.file.path) != result.packages[0].repaired.end();
      if (repaired) {
        EXPECT_EQ(readFile(installed(name)), original(name)) << name;
      } else if (name == "Media/a.txt") {
        EXPECT_EQ(readFile(installed(name)), damagedA);
      } else if (name == "Media/d.txt") {
        EXPECT_EQ(fs::file_size(installed(name)), 100u);
      } else {
        EXPECT_FALSE(fs::exists(installed(name))) << name;
      }
      EXPECT_FALSE(fs::exists(installed(name + ".repair-new"))) << name;
    }
    EXPECT_FALSE(result.allRepaired());
  }

  // A package of the recorded size whose bytes differ in one file's data:
  // that file fails its check, and the package is needed whole.
  verify();
  std::string otherPackage = package;
  for (const Install::RecordedFile& file : files) {
    if (file.file.path == "engine2/Media/big.bin") otherPackage[file.file.dataOffset + 10] ^= 0x55;
  }
  server.serveFile("/cdn/201/engine2.zip", otherPackage);
  Install::VerifyReport all;
  for (const Install::RecordedFile& file : files) all.problems.push_back({file, Install::FileState::Damaged});
  const RangeRepair::Result differing = repair(all);
  EXPECT_EQ(differing.packages[0].outcome, Outcome::NeedsPackage);
  EXPECT_NE(differing.packages[0].reason.find("big.bin is not the recorded file"), std::string::npos)
      << differing.packages[0].reason;
  EXPECT_EQ(readFile(installed("Media/big.bin")), original("Media/big.bin")) << "never replaced by other bytes";

  // Once the server behaves, the next run repairs what is left.
  server.serveFile("/cdn/201/engine2.zip", package);
  ASSERT_TRUE(repair(verify()).allRepaired());
  EXPECT_TRUE(verify().problems.empty());
}

// A damaged file that a program holds open. Where the system lets it be
// replaced all the same (POSIX) it is repaired; where it does not (Windows: a
// file opened without share-delete, as the C runtime and games open them) it
// is neither replaced nor set aside but stays whole as it was, the package's
// other files are repaired all the same, and once it is closed the next
// repair fixes it.
// Whether this system lets a file that is held open be renamed (POSIX does;
// Windows refuses a file opened without share-delete).
bool HeldFilesCanBeRenamed_(const fs::path& dir) {
  writeFile(dir / "probe", "probe");
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> held(Platform::openFile((dir / "probe").string(), "rb"),
                                                             &std::fclose);
  std::error_code ec;
  fs::rename(dir / "probe", dir / "probe-renamed", ec);
  return !ec;
}

TEST_F(RangeRepairTest, FileHeldOpenIsRepairedOrLeftWholeNeverCut) {
  const bool replaceable = HeldFilesCanBeRenamed_(root.path());
  RecordProperty("held files can be renamed", replaceable ? "yes" : "no");
  damage();
  const std::string damagedA = readFile(installed("Media/a.txt"));
  {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> held(
        Platform::openFile(installed("Media/a.txt").string(), "rb"), &std::fclose);
    ASSERT_TRUE(held);
    const RangeRepair::Result result = repair(verify());
    ASSERT_EQ(result.packages.size(), 1u);
    // Its neighbour in the same range and a file in a later range.
    for (const char* name : {"bin/engine2.dat", "Media/d.txt"}) {
      EXPECT_EQ(readFile(installed(name)), original(name)) << name;
    }
    if (replaceable) {
      EXPECT_TRUE(result.allRepaired()) << result.packages[0].reason;
      EXPECT_EQ(readFile(installed("Media/a.txt")), original("Media/a.txt"));
    } else {
      EXPECT_EQ(result.packages[0].outcome, Outcome::WriteFailed);
      EXPECT_EQ(result.packages[0].notRepaired, std::vector<std::string>{"engine2/Media/a.txt"});
      EXPECT_EQ(result.packages[0].repaired.size(), 2u);
      EXPECT_EQ(readFile(installed("Media/a.txt")), damagedA);
    }
    EXPECT_FALSE(fs::exists(installed("Media/a.txt.repair-new")));
    EXPECT_FALSE(fs::exists(installed("Media/a.txt.tmp")));
  }
  const RangeRepair::Result next = repair(verify());
  EXPECT_TRUE(next.allRepaired());
  EXPECT_EQ(readFile(installed("Media/a.txt")), original("Media/a.txt"));
  EXPECT_TRUE(verify().problems.empty());
}

// The run's step: verifies the chosen manifests, repairs by range, and hands
// a package that must come whole to the client stage (recorded version 0,
// update pending), reporting its phases to the window.
TEST_F(RangeRepairTest, RunStepRepairsOrHandsThePackageToTheUpdates) {
  struct Phases : UpdateObserver {
    void onDownloadProgress(Settings::UpdateType, int, std::string) override {}
    void onDownloadFailed(Settings::UpdateType, std::string, FailureReport) override {}
    void onUnzipBegin(int) override {}
    void onUnzipProgress(int, int, const char*) override {}
    void onUnzipEnd(bool) override {}
    void onRepairProgress(RepairPhase phase, std::uint64_t done, std::uint64_t total) override {
      std::lock_guard lock(mutex);
      last[phase] = {done, total};
    }
    std::mutex mutex;
    std::map<RepairPhase, std::pair<std::uint64_t, std::uint64_t>> last;
  };
  LaunchSettings settings{.newEngine = true, .gameType = "g1", .projectDir = dir()};
  RunState runState;
  StateRecorder recorder(StateRecorder::filePathIn(dir()));
  recorder.setNewClientVersion(201);
  recorder.setClientNeedUpdate(false);
  Analytics::Reporter analytics;
  Trust::KeyRing keys;
  SignatureCheck signatures(keys, analytics, Platform::systemSeconds);
  const UpdateContext context{settings, runState, recorder, analytics, signatures};
  Phases phases;

  EXPECT_EQ(InstallationRepair::manifestsFor(settings, true), std::vector<std::string>{"engine2"});
  EXPECT_EQ(
      InstallationRepair::manifestsFor(settings, false),
      (std::vector<std::string>{"engine2", "engine2.ENGINE_COMMON_V2", "engine2.ENGINE_COMMON_V2_MOBILE_EDITOR_GAME",
                                "engine2.DECORATION", "engine2.GAME.g1", "engine2.GAME_MAP.g1"}));

  damage();
  InstallationRepair::Outcome outcome = InstallationRepair(context, &phases).run({"engine2"});
  EXPECT_EQ(outcome.problems, 3u);
  EXPECT_TRUE(outcome.complete());
  EXPECT_TRUE(outcome.packagesToReinstall.empty());
  EXPECT_EQ(readFile(installed("bin/engine2.dat")), original("bin/engine2.dat"));
  EXPECT_EQ(recorder.getNewClientVersion(), 201);
  {
    std::lock_guard lock(phases.mutex);
    using Phase = UpdateObserver::RepairPhase;
    EXPECT_EQ(phases.last[Phase::Verifying].first, phases.last[Phase::Verifying].second);
    EXPECT_GT(phases.last[Phase::Verifying].second, 0u);
    EXPECT_EQ(phases.last[Phase::Repairing].first, phases.last[Phase::Repairing].second);
  }

  damage();
  server.serveFile("/cdn/201/engine2.zip", package, {.ignoreRange = true});
  outcome = InstallationRepair(context, &phases).run({});
  EXPECT_FALSE(outcome.complete());
  EXPECT_EQ(outcome.packagesToReinstall, std::vector<std::string>{"engine2"});
  EXPECT_EQ(recorder.getNewClientVersion(), 0);
  EXPECT_TRUE(recorder.isClientNeedUpdate());
  EXPECT_EQ(readFile(installed("Media/d.txt")).size(), 100u) << "left as it was";
}

// Packages installed before manifests were kept, or whose manifest is
// damaged, cannot be checked file by file: an installed one is handed whole to
// the update stages (version 0, update pending), one not installed is left to
// them as it is, and no file is touched either way.
TEST_F(RangeRepairTest, UnrecordedInstalledPackagesAreInstalledWhole) {
  struct Case {
    const char* what;
    std::string manifestText;  // empty: no manifest file
    bool clientInstalled;
    bool gameInstalled;
    std::vector<std::string> names;
    std::vector<std::string> expected;  // unrecorded and reinstalled
    bool mobileEditorRecorded = false;  // the game's resources came as that type
  };
  const std::string mobile = "engine2.ENGINE_COMMON_V2_MOBILE_EDITOR_GAME";
  const std::vector<Case> cases = {
      {"client without a manifest", "", true, false, {"engine2"}, {"engine2"}},
      {"client with a damaged manifest", "morvik-manifest 1\nF 0 1", true, false, {"engine2"}, {"engine2"}},
      {"client not installed", "", false, false, {"engine2"}, {}},
      {"everything: the client in use is looked for", "", true, false, {}, {"engine2"}},
      {"game resources without a manifest", "", false, true, {"engine2.GAME.g1"}, {"engine2.GAME.g1"}},
      {"game resources not installed", "", false, false, {"engine2.GAME.g1"}, {}},
      {"game resources of either type unrecorded: once",
       "",
       false,
       true,
       {"engine2.GAME.g1", mobile},
       {"engine2.GAME.g1"}},
      {"game resources recorded as the other type", "", false, true, {"engine2.GAME.g1", mobile}, {}, true},
  };
  LaunchSettings settings{.newEngine = true, .gameType = "g1", .projectDir = dir()};
  Analytics::Reporter analytics;
  Trust::KeyRing keys;
  SignatureCheck signatures(keys, analytics, Platform::systemSeconds);
  damage();
  const std::string damagedA = readFile(installed("Media/a.txt"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root.path() / Install::MANIFEST_DIR);
    if (!c.manifestText.empty()) writeFile(Install::manifestFilePath(dir(), "engine2"), c.manifestText);
    if (c.mobileEditorRecorded) writeFile(Install::manifestFilePath(dir(), mobile), Install::formatManifest({}));
    fs::remove(installed("engine2Version.json"));
    if (c.clientInstalled) writeFile(installed("engine2Version.json"), "{\"engine2Version\": 201}\n");
    fs::remove(installed("game_res_version.json"));
    if (c.gameInstalled) writeFile(installed("game_res_version.json"), "{\"g1\": 30}\n");
    RunState runState;
    StateRecorder recorder(StateRecorder::filePathIn(dir()));
    recorder.setNewClientVersion(201);
    recorder.setClientNeedUpdate(false);
    recorder.setGameResNeedUpdate(false);
    const UpdateContext context{settings, runState, recorder, analytics, signatures};

    const InstallationRepair::Outcome outcome = InstallationRepair(context, nullptr).run(c.names);

    EXPECT_EQ(outcome.unrecorded, c.expected);
    EXPECT_EQ(outcome.packagesToReinstall, c.expected);
    EXPECT_EQ(outcome.filesChecked, 0u);
    const bool client = !c.expected.empty() && c.expected.front() == "engine2";
    const bool game = !c.expected.empty() && c.expected.front() == "engine2.GAME.g1";
    EXPECT_EQ(recorder.getNewClientVersion(), client ? 0 : 201);
    EXPECT_EQ(recorder.isClientNeedUpdate(), client);
    EXPECT_EQ(recorder.isGameResNeedUpdate(), game);
    if (game) {
      EXPECT_EQ(GameResVersionFiles(settings, runState).getInstalledResVersion("GAME"), 0);
    }
    EXPECT_EQ(readFile(installed("Media/a.txt")), damagedA) << "nothing to check it against, nothing touched";
    EXPECT_EQ(server.requestCount("/cdn/201/engine2.zip"), 0);
  }
}

}  // namespace
