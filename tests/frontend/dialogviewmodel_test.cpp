/*
 * Checks the state behind the progress dialog without opening a window: the model is fed events
 * and the tests read back the bar, the status line, Retry and the failure cause. The events share
 * one state, so a later one undoes what an earlier one showed: progress clears a failure, and
 * unpacking shuts out download reports until it ends. The parameterised suites pin the edges of
 * the percent, error and unpacking rules, while the plain tests walk through sequences of events.
 */
#include "frontend/dialogviewmodel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kPrefix = "Unzipping: ";

struct ProgressRow {
  int percent;
  bool marquee;
};

class DialogViewModelProgress : public ::testing::TestWithParam<ProgressRow> {};

TEST_P(DialogViewModelProgress, EdgesShowMarqueeMiddleShowsPosition) {
  const ProgressRow row = GetParam();
  DialogViewModel model(kPrefix);
  // -1 puts the bar into marquee, so a row that expects a position also shows that onProgress()
  // leaves that mode.
  model.setProgressPos(-1);
  model.onProgress(row.percent, "12.0MB/40.0MB");
  EXPECT_EQ(model.isMarquee(), row.marquee);
  if (!row.marquee) {
    EXPECT_EQ(model.progressPosition(), row.percent);
  }
  EXPECT_TRUE(model.isStatusVisible());
  EXPECT_EQ(model.statusText(), "12.0MB/40.0MB");
}

// The rows pin the edges: 1 and 98 still show a position, 0 and 99 switch to the marquee, and -5
// and 250 behave like the nearer edge.
INSTANTIATE_TEST_SUITE_P(Percents, DialogViewModelProgress,
                         ::testing::Values(ProgressRow{-5, true}, ProgressRow{0, true}, ProgressRow{1, false},
                                           ProgressRow{50, false}, ProgressRow{98, false}, ProgressRow{99, true},
                                           ProgressRow{100, true}, ProgressRow{250, true}));

TEST(DialogViewModel, OpensWithEverythingButTheBarHidden) {
  DialogViewModel model(kPrefix);
  model.setProgressPos(-1);
  EXPECT_TRUE(model.isMarquee());
  EXPECT_FALSE(model.isStatusVisible());
  EXPECT_FALSE(model.isRetryVisible());
  EXPECT_FALSE(model.isUnzipping());
}

TEST(DialogViewModel, SetProgressPosLeavesMarqueeAndKeepsPositionInRange) {
  DialogViewModel model(kPrefix);
  model.setProgressPos(-1);
  // Given directly, 0 is an empty bar, whereas onProgress() with 0 percent shows the marquee.
  model.setProgressPos(0);
  EXPECT_FALSE(model.isMarquee());
  EXPECT_EQ(model.progressPosition(), 0);
  model.setProgressPos(40);
  model.setProgressPos(-3);
  EXPECT_TRUE(model.isMarquee());
  model.setProgressPos(130);
  EXPECT_FALSE(model.isMarquee());
  EXPECT_EQ(model.progressPosition(), 100);
}

struct ErrorRow {
  // A plain int, so that rows can carry numbers such as -1 and 5 that have no package message; the
  // test casts it.
  int type;
  bool connected;
  std::string text;
};

class DialogViewModelError : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(DialogViewModelError, NamesThePackageOrTheMissingConnection) {
  const ErrorRow& row = GetParam();
  DialogViewModel model(kPrefix);
  model.setProgressPos(-1);
  // Leaves a position of 50 and a status text behind, so the checks below prove that the error
  // replaces both.
  model.onProgress(50, "20.0MB/40.0MB");
  model.onDownloadError(static_cast<Settings::UpdateType>(row.type), row.connected, {});
  EXPECT_EQ(model.statusText(), row.text);
  EXPECT_TRUE(model.isStatusVisible());
  EXPECT_TRUE(model.isRetryVisible());
  EXPECT_FALSE(model.isMarquee());
  EXPECT_EQ(model.progressPosition(), 0);
}

// Online, 1 to 4 name a package, 0 gives an empty line that still counts as visible, and 5 and -1
// fall back to the general message. Offline the type stops mattering: 0 and 9 get the same text as
// 1 and 4.
INSTANTIATE_TEST_SUITE_P(Types, DialogViewModelError,
                         ::testing::Values(ErrorRow{0, true, ""}, ErrorRow{1, true, "Launcher download failed!"},
                                           ErrorRow{2, true, "Engine1 download failed!"},
                                           ErrorRow{3, true, "Engine2 download failed!"},
                                           ErrorRow{4, true, "Game resource download failed!"},
                                           ErrorRow{5, true, "Download error!"}, ErrorRow{-1, true, "Download error!"},
                                           ErrorRow{0, false, "Cannot connect to the internet"},
                                           ErrorRow{1, false, "Cannot connect to the internet"},
                                           ErrorRow{4, false, "Cannot connect to the internet"},
                                           ErrorRow{9, false, "Cannot connect to the internet"}));

TEST(DialogViewModel, KeepsTheCauseOfTheShownFailure) {
  DialogViewModel model(kPrefix);
  // The cause travels beside the status text: the line names only the package, while the bytes and
  // the folder are read through failureCause().
  model.onDownloadError(Settings::UPDATE_TYPE_GAME_RES, true,
                        {DownloadFailure::NotEnoughDiskSpace, 5000, "/games/download/"});
  EXPECT_EQ(model.statusText(), "Game resource download failed!");
  EXPECT_EQ(model.failureCause().cause, DownloadFailure::NotEnoughDiskSpace);
  EXPECT_EQ(model.failureCause().bytesNeeded, 5000);
  EXPECT_EQ(model.failureCause().folder, "/games/download/");

  // Offline, whatever the engine saw, the player is told of the connection.
  model.onDownloadError(Settings::UPDATE_TYPE_GAME_RES, false, {DownloadFailure::ServerUnreachable, 0, {}});
  EXPECT_EQ(model.statusText(), "Cannot connect to the internet");
  EXPECT_EQ(model.failureCause().cause, DownloadFailure::NoNetwork);

  // Gone with the failure: progress, Retry and unpacking each end it.
  model.onProgress(50, "x");
  EXPECT_EQ(model.failureCause().cause, DownloadFailure::Other);
  // A new failure is reported before each further way of ending one; otherwise Other could simply
  // be left over from the step before.
  model.onDownloadError(Settings::UPDATE_TYPE_GAME_RES, true, {DownloadFailure::ServerBusy, 0, {}});
  EXPECT_TRUE(model.onRetryClicked(true));
  EXPECT_EQ(model.failureCause().cause, DownloadFailure::Other);
  model.onDownloadError(Settings::UPDATE_TYPE_GAME_RES, true, {DownloadFailure::PackageBroken, 0, {}});
  model.onUnzipBegin();
  EXPECT_EQ(model.failureCause().cause, DownloadFailure::Other);
}

TEST(DialogViewModel, RetryOfflineChangesNothingOnlineHidesItself) {
  DialogViewModel model(kPrefix);
  model.onDownloadError(Settings::UPDATE_TYPE_GAME_RES, true, {});
  // Offline the click is refused with false and the failed state stays whole, so Retry can be
  // pressed again.
  EXPECT_FALSE(model.onRetryClicked(false));
  EXPECT_TRUE(model.isRetryVisible());
  EXPECT_EQ(model.statusText(), "Game resource download failed!");

  EXPECT_TRUE(model.onRetryClicked(true));
  EXPECT_FALSE(model.isRetryVisible());
}

TEST(DialogViewModel, AnyProgressReportHidesRetry) {
  DialogViewModel model(kPrefix);
  model.onDownloadError(Settings::UPDATE_TYPE_ENGINE1, true, {});
  model.onProgress(0, "0.0MB/3.0MB");
  EXPECT_FALSE(model.isRetryVisible());
  EXPECT_TRUE(model.isMarquee());
  EXPECT_EQ(model.statusText(), "0.0MB/3.0MB");
}

TEST(DialogViewModel, RepairIsItsOwnPhaseWithBytesDoneOfTotal) {
  using Phase = UpdateObserver::RepairPhase;
  DialogViewModel model(kPrefix);
  model.onDownloadError(Settings::UPDATE_TYPE_ENGINE2, true, {DownloadFailure::ServerBusy, 0, {}});
  model.onRepairProgress(Phase::Verifying, 0, 0, "Verifying files: 0 B of 0 B");
  EXPECT_TRUE(model.isMarquee()) << "nothing known yet";
  EXPECT_FALSE(model.isRetryVisible());
  EXPECT_EQ(model.failureCause().cause, DownloadFailure::Other);
  // 250 of 1000 gives 25. The status line is the text passed in, unchanged.
  model.onRepairProgress(Phase::Verifying, 250, 1000, "Verifying files: 250 B of 1000 B");
  EXPECT_FALSE(model.isMarquee());
  EXPECT_EQ(model.progressPosition(), 25);
  EXPECT_EQ(model.statusText(), "Verifying files: 250 B of 1000 B");
  // An assertion, because the next line dereferences the result, which is empty outside a repair.
  ASSERT_TRUE(model.repairPhase());
  EXPECT_EQ(*model.repairPhase(), Phase::Verifying);
  // 2000 of 1000 would be 200 percent and is held at 100.
  model.onRepairProgress(Phase::Repairing, 2000, 1000, "Repairing files");
  EXPECT_EQ(model.progressPosition(), 100);
  EXPECT_EQ(*model.repairPhase(), Phase::Repairing);
  // Any report of another kind ends the phase.
  model.onProgress(50, "1.0MB/2.0MB");
  EXPECT_FALSE(model.repairPhase());
  model.onRepairProgress(Phase::Repairing, 1, 2, "Repairing files");
  model.onUnzipBegin();
  EXPECT_FALSE(model.repairPhase());
}

TEST(DialogViewModel, UnzipShowsPrefixAndNameAndIgnoresProgressReports) {
  DialogViewModel model("Descomprimiendo: ");
  model.setProgressPos(-1);
  model.onProgress(42, "downloading");
  model.onUnzipBegin();
  EXPECT_TRUE(model.isUnzipping());
  EXPECT_TRUE(model.isStatusLeftAligned());

  model.onUnzipProgress(1, 4, "maps/forest.bin");
  EXPECT_EQ(model.statusText(), "Descomprimiendo: maps/forest.bin");
  EXPECT_FALSE(model.isMarquee());
  EXPECT_EQ(model.progressPosition(), 25);

  model.onProgress(70, "late download report");
  model.onDownloadError(static_cast<Settings::UpdateType>(0), true, {});  // not a progress report: still shown
  // This report has to vanish. Had it got through, the line would show its text, Retry would hide
  // and the bar would stand at 80, instead of the empty text and the 0 left by the type 0 error.
  model.onProgress(80, "another late report");
  EXPECT_EQ(model.statusText(), "");
  EXPECT_TRUE(model.isRetryVisible());
  EXPECT_EQ(model.progressPosition(), 0);

  // Unpacking is still on after the error, so the next entry takes back the line and the bar: 3 of
  // 4 gives 75.
  model.onUnzipProgress(3, 4, "textures/sky.png");
  EXPECT_EQ(model.statusText(), "Descomprimiendo: textures/sky.png");
  EXPECT_EQ(model.progressPosition(), 75);
}

TEST(DialogViewModel, UnzipEndRestoresCentredEmptyLineAndMarquee) {
  DialogViewModel model(kPrefix);
  model.onUnzipBegin();
  model.onUnzipProgress(0, 2, "a.txt");
  model.onUnzipEnd(/*success ignored*/);
  EXPECT_FALSE(model.isUnzipping());
  EXPECT_FALSE(model.isStatusLeftAligned());
  EXPECT_TRUE(model.isMarquee());
  EXPECT_TRUE(model.isStatusVisible());
  EXPECT_EQ(model.statusText(), "");

  // The same kind of report was ignored during unpacking; its arrival here shows that onUnzipEnd()
  // lifts the block.
  model.onProgress(30, "3.0MB/10.0MB");
  EXPECT_EQ(model.statusText(), "3.0MB/10.0MB");
  EXPECT_EQ(model.progressPosition(), 30);
}

struct UnzipRow {
  const char* name;
  int index;
  int count;
  bool marquee;
  int position;
};

class DialogViewModelUnzipPercent : public ::testing::TestWithParam<UnzipRow> {};

TEST_P(DialogViewModelUnzipPercent, IndexOverCount) {
  const UnzipRow& row = GetParam();
  DialogViewModel model(kPrefix);
  model.setProgressPos(-1);
  model.onUnzipBegin();
  // The rows expect index * 100 / count, rounded down: 2 of 3 gives 66. For the huge archive the
  // product is 3,000,000,000, more than a 32-bit int can hold, so the sum needs a wider type to
  // arrive at 99. A count of 0 or less has no ratio and gives the marquee.
  model.onUnzipProgress(row.index, row.count, "entry");
  EXPECT_EQ(model.isMarquee(), row.marquee);
  if (!row.marquee) {
    EXPECT_EQ(model.progressPosition(), row.position);
  }
}

// Unlike download reports, entry 0 shows an empty bar rather than the marquee.
INSTANTIATE_TEST_SUITE_P(Rows, DialogViewModelUnzipPercent,
                         ::testing::Values(UnzipRow{"first", 0, 10, false, 0}, UnzipRow{"third", 2, 3, false, 66},
                                           UnzipRow{"last", 9, 10, false, 90}, UnzipRow{"no entries", 0, 0, true, 0},
                                           UnzipRow{"negative count", 1, -4, true, 0},
                                           UnzipRow{"huge archive", 30000000, 30000001, false, 99}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so "no entries" becomes "no_entries".
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

TEST(DialogViewModel, UnzipWithoutEntryNameShowsThePrefix) {
  DialogViewModel model(kPrefix);
  model.onUnzipBegin();
  model.onUnzipProgress(0, 1, nullptr);
  EXPECT_EQ(model.statusText(), kPrefix);
  EXPECT_TRUE(model.isStatusVisible());
}

TEST(DialogViewModel, LogoFollowsCommandLineFlagOrInstalledLauncher) {
  int reads = 0;
  // Makes a reader that returns a fixed value and counts its calls in reads, which shows whether
  // logoResource() consulted it.
  auto launcherValue = [&reads](int value) {
    return [&reads, value] {
      ++reads;
      return value;
    };
  };
  // The first argument is true when there is no command line. While it is false the second decides
  // alone: true gives LOGO_BRAND although the reader would say 0, and false gives LOGO_DEFAULT
  // although it would say 1.
  EXPECT_EQ(DialogViewModel::logoResource(false, true, launcherValue(0)), DialogViewModel::LOGO_BRAND);
  EXPECT_EQ(DialogViewModel::logoResource(false, false, launcherValue(1)), DialogViewModel::LOGO_DEFAULT);
  EXPECT_EQ(reads, 0) << "the installed launcher is consulted only without a command line";
  // Now the reader decides and the flag is ignored: 1 and 2 give LOGO_BRAND, while 0 and -1 give
  // LOGO_DEFAULT even with the flag true.
  EXPECT_EQ(DialogViewModel::logoResource(true, false, launcherValue(1)), DialogViewModel::LOGO_BRAND);
  EXPECT_EQ(DialogViewModel::logoResource(true, false, launcherValue(2)), DialogViewModel::LOGO_BRAND);
  EXPECT_EQ(DialogViewModel::logoResource(true, true, launcherValue(0)), DialogViewModel::LOGO_DEFAULT);
  EXPECT_EQ(DialogViewModel::logoResource(true, true, launcherValue(-1)), DialogViewModel::LOGO_DEFAULT);
}

}  // namespace
