/*
 * Checks that extracting a package installs its files, reports progress and failures correctly,
 * and stays within the destination. A test writes an archive into a temporary directory, calls the
 * unzip function through the fixture, and compares the extracted files, the recorded listener
 * calls and the captured log. The return value is false as soon as one entry fails, yet the other
 * entries are still installed, so many tests check both. Disk space comes from a callback, which
 * lets tests state any amount; permission tests set the file-creation mask for their own duration.
 * The last test feeds in hundreds of damaged archives and checks what must hold whatever the
 * outcome.
 */
#include "install/unzip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "analytics/reporter.h"
#include "platform/filenames.h"
#include "platform_traits.h"
#include "support/processlimits.h"
#include "support/testsupport.h"
#include "support/testzip.h"

namespace fs = std::filesystem;
using morvik_test::countOf;
using morvik_test::LogCapture;
using morvik_test::readFile;
using morvik_test::TempDir;
using morvik_test::writeFile;
using morvik_test::ZipEntry;
using Platform::utf8FromPath;

namespace {

// Every archive of these tests is well formed; a failure to write one is the test's own.
void writeArchive(const fs::path& path, const std::vector<ZipEntry>& entries) {
  // A fatal assertion in a helper returns from the helper alone; the calling test goes on, already
  // marked as failed.
  ASSERT_TRUE(morvik_test::writeZip(path, entries)) << path;
}

// Keeps the arguments of every call in order, so tests can compare whole sequences. One progress
// call adds one element to indices, counts and names, which therefore stay equally long. Records
// pile up over several unzip calls; a test that needs a clean start assigns a new object.
class RecordingListener : public UnzipObserver {
 public:
  void onUnzipBegin(int entryCount) override { begins.push_back(entryCount); }
  void onUnzipProgress(int index, int entryCount, const char* entryName) override {
    indices.push_back(index);
    counts.push_back(entryCount);
    // Copied into a string, so the record does not depend on how long the pointer stays valid.
    names.emplace_back(entryName);
  }
  void onUnzipEnd(bool success) override { ends.push_back(success); }

  std::vector<int> begins, indices, counts;
  std::vector<std::string> names;
  std::vector<bool> ends;
};

// The archive and the destination lie side by side in one temporary directory, so an entry that
// climbs out of the destination lands where a test can see it.
class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(destPath()); }

  fs::path zipPath() const { return root.path() / "package.zip"; }
  fs::path destPath() const { return root.path() / "dest"; }
  // Ends in a slash because the expected log texts are built by appending the entry path directly.
  std::string dest() const { return destPath().string() + "/"; }
  // levels is the number of leading path levels dropped from the entry names.
  bool unzip(int levels = 0) {
    return Install::unzipFile(zipPath().string(), dest(), levels, &listener, analytics.errorEventSink(), plentyOfSpace);
  }

  // Tests that are not about disk space must not depend on the machine's.
  static bool plentyOfSpace(const std::string&, std::uint64_t& bytes) {
    // 2^40 bytes, far above what any archive here needs.
    bytes = std::uint64_t{1} << 40;
    return true;
  }

  LogCapture log;
  TempDir root;
  RecordingListener listener;
  Analytics::Reporter analytics;  // never started: events are only logged
};

// The event text continues with the full target path, so tests append that path to tie the event
// to one entry.
const std::string RENAME_EVENT = "launcher:unzipFile: failed after rename tried:";

TEST_F(UnzipTest, ExtractsFilesAndDirectoriesAndReportsEachEntry) {
  // The optional fields after name and content are the recorded mode and whether the data is
  // stored uncompressed.
  writeArchive(zipPath(), {{"readme.txt", "hello"},
                           {"sub/", ""},
                           {"sub/deep/data.bin", std::string(70000, 'x')},
                           {"stored.txt", "kept as is", 0, true}});
  EXPECT_TRUE(unzip());
  EXPECT_EQ(readFile(destPath() / "readme.txt"), "hello");
  EXPECT_EQ(readFile(destPath() / "sub/deep/data.bin"), std::string(70000, 'x'));
  EXPECT_EQ(readFile(destPath() / "stored.txt"), "kept as is");
  // Directory entries count too: three files and "sub/" make 4.
  EXPECT_EQ(listener.begins, std::vector<int>{4});
  EXPECT_EQ(listener.names, (std::vector<std::string>{"readme.txt", "sub/", "sub/deep/data.bin", "stored.txt"}));
  EXPECT_EQ(listener.indices, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(listener.counts, (std::vector<int>{4, 4, 4, 4}));
  EXPECT_EQ(listener.ends, std::vector<bool>{true});
}

TEST_F(UnzipTest, ReplacesAnExistingFile) {
  // Longer than the new content, so a replacement that failed to shorten the file would leave a
  // visible tail.
  writeFile(destPath() / "readme.txt", "an older and longer version");
  writeArchive(zipPath(), {{"readme.txt", "new"}});
  EXPECT_TRUE(unzip());
  EXPECT_EQ(readFile(destPath() / "readme.txt"), "new");
  // An ordinary replacement succeeds at the first attempt and must not go through the retry, which
  // logs a warning.
  EXPECT_EQ(log.text().find("WARNING"), std::string::npos);
}

TEST_F(UnzipTest, LevelOneDropsTheFirstPathLevelAndSkipsWhatHasNothingLeft) {
  // With one level dropped, "res/" and "top.txt" have no name left and are skipped without
  // counting as failures; "res/a.png" becomes "a.png".
  writeArchive(zipPath(), {{"res/", ""}, {"res/a.png", "A"}, {"res/sub/b.png", "B"}, {"top.txt", "T"}});
  EXPECT_TRUE(unzip(1));
  EXPECT_EQ(readFile(destPath() / "a.png"), "A");
  EXPECT_EQ(readFile(destPath() / "sub/b.png"), "B");
  EXPECT_FALSE(fs::exists(destPath() / "res"));
  EXPECT_FALSE(fs::exists(destPath() / "top.txt"));
  EXPECT_EQ(listener.names, (std::vector<std::string>{"a.png", "sub/b.png"}));
  // The index is the position in the archive, not a count of reports, so skipping entry 0 makes
  // the first reported index 1.
  EXPECT_EQ(listener.indices, (std::vector<int>{1, 2}));
  EXPECT_EQ(listener.ends, std::vector<bool>{true});
}

TEST_F(UnzipTest, BackslashNamesBecomeDirectories) {
  // The dropped level has to be found at backslashes as well: "sub\deep\file.txt" loses "sub" and
  // ends up as "deep/file.txt".
  writeArchive(zipPath(), {{"sub\\deep\\file.txt", "content"}, {"lib\\x\\y.txt", "y"}});
  EXPECT_TRUE(unzip(1));
  EXPECT_EQ(readFile(destPath() / "deep/file.txt"), "content");
  EXPECT_EQ(readFile(destPath() / "x/y.txt"), "y");
}

// A directory where the file must go cannot be replaced by any writer, root
// included; the retry sets it aside and succeeds.
TEST_F(UnzipTest, UnwritableTargetIsSetAsideAndExtractedAgain) {
  // Makes game.dat a directory with content, which a file cannot simply replace.
  writeFile(destPath() / "game.dat/inner", "in the way");
  // Occupies the very name under which the obstacle is set aside, so the retry has to get past
  // this leftover first.
  writeFile(destPath() / "game.dat.tmp", "left over by an earlier run");
  writeArchive(zipPath(), {{"game.dat", "new executable"}});

  EXPECT_TRUE(unzip());
  EXPECT_EQ(readFile(destPath() / "game.dat"), "new executable");
  // The directory now stands where the leftover file was, with its content kept.
  EXPECT_EQ(readFile(destPath() / "game.dat.tmp/inner"), "in the way");
  const std::string text = log.text();
  // One warning and no error: the first attempt failed, the second one worked.
  EXPECT_EQ(countOf(text, "[WARNING]: unzipFile, unzip file of index(0) failed, error=201, file=" + dest() +
                              "game.dat, delete current one and try again"),
            1u)
      << text;
  EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
  EXPECT_EQ(listener.ends, std::vector<bool>{true});
}

// A regular file where a directory must go makes both attempts fail. Any
// entry that could not be installed fails the call, wherever it lies; the
// others are installed all the same.
class UnzipBlockedEntryTest : public UnzipTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnzipBlockedEntryTest, AnyFailedEntryFailsTheCall) {
  const int blockedIndex = GetParam();
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 10; ++i) {
    const std::string file = "f" + std::to_string(i) + ".txt";
    // Only the blocked entry goes below "blocker", which is a regular file, so its parent
    // directory cannot be made. The retry does not help, as it sets aside the target itself and
    // not its parents.
    entries.push_back({i == blockedIndex ? "blocker/" + file : file, "data " + std::to_string(i)});
  }
  writeFile(destPath() / "blocker", "a file, not a directory");
  writeArchive(zipPath(), entries);

  EXPECT_FALSE(unzip());
  const std::string text = log.text();
  const std::string blocked = dest() + "blocker/f" + std::to_string(blockedIndex) + ".txt";
  // Counted twice: the first count shows that there is a single event in all, the second that it
  // names the blocked file.
  EXPECT_EQ(countOf(text, RENAME_EVENT), 1u) << text;
  EXPECT_EQ(countOf(text, RENAME_EVENT + blocked), 1u) << text;
  for (int i = 0; i < 10; ++i) {
    if (i == blockedIndex) continue;
    EXPECT_EQ(readFile(destPath() / ("f" + std::to_string(i) + ".txt")), "data " + std::to_string(i));
  }
  EXPECT_EQ(readFile(destPath() / "blocker"), "a file, not a directory");
  EXPECT_EQ(listener.ends, std::vector<bool>{false});
}

// First, middle and last of the ten entries. If a later success overwrote an earlier failure, 0
// and 3 would catch it; if the last result were lost, 9 would.
INSTANTIATE_TEST_SUITE_P(Entries, UnzipBlockedEntryTest, ::testing::Values(0, 3, 9));

TEST_F(UnzipTest, DamagedEntryLeavesNoFileBehind) {
  const std::string payload = "payload that will be damaged in the archive";
  // Stored uncompressed, so that the payload appears literally in the archive and can be found and
  // changed below.
  writeArchive(zipPath(), {{"ok.txt", "fine"}, {"bad.txt", payload, 0, true}});
  std::string bytes = readFile(zipPath());
  const std::size_t at = bytes.find(payload);
  ASSERT_NE(at, std::string::npos);
  // Turns the sixth character, 'a', into 'A'. Size and structure stay valid, so the damage shows
  // only in the checksum, after the data has been read.
  bytes[at + 5] ^= 0x20;
  writeFile(zipPath(), bytes);

  EXPECT_FALSE(unzip());
  EXPECT_EQ(readFile(destPath() / "ok.txt"), "fine");
  // The data could be written before the checksum was known to be wrong, so the output has to be
  // cleared away after both attempts.
  EXPECT_FALSE(fs::exists(destPath() / "bad.txt"));
  const std::string text = log.text();
  EXPECT_EQ(countOf(text, "unzipFile, unzip file of index(1) failed, error=105"), 1u) << text;
  EXPECT_EQ(countOf(text, RENAME_EVENT + dest() + "bad.txt"), 1u) << text;
}

TEST_F(UnzipTest, MissingArchiveSendsOneEventAndNothingToTheListener) {
  EXPECT_FALSE(unzip());
  const std::string text = log.text();
  EXPECT_EQ(countOf(text, "launcher:unzipFile:get zip file info failed: 200"), 1u) << text;
  // The call fails before the begin report, and without a begin there must be no end either.
  EXPECT_TRUE(listener.begins.empty());
  EXPECT_TRUE(listener.names.empty());
  EXPECT_TRUE(listener.ends.empty());
}

TEST_F(UnzipTest, UnreadableArchivesFailWithTheInfoEvent) {
  writeArchive(zipPath(), {{"a.txt", std::string(5000, 'a')}, {"b.txt", "b"}});
  const std::string valid = readFile(zipPath());
  // The end record of a zip file takes at least 22 bytes, so cutting off 20 destroys it. The last
  // case is such a record alone: 12 bytes that claim one entry, then 10 zero bytes. Its length is
  // passed explicitly because the literal contains zero bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty file", ""},
      {"text file", "this is not a zip archive"},
      {"cut in half", valid.substr(0, valid.size() / 2)},
      {"end record cut", valid.substr(0, valid.size() - 20)},
      {"only an end record that promises entries",
       std::string("PK\x05\x06\0\0\0\0\x01\0\x01\0", 12) + std::string(10, '\0')},
  };
  for (const auto& [label, content] : cases) {
    writeFile(zipPath(), content);
    EXPECT_FALSE(unzip()) << label;
  }
  // The log collects the events of all cases, so their number has to equal the number of cases.
  EXPECT_EQ(countOf(log.text(), "launcher:unzipFile:get zip file info failed: "), cases.size());
  EXPECT_TRUE(listener.begins.empty());
}

TEST_F(UnzipTest, ArchiveWithoutEntriesSucceeds) {
  writeArchive(zipPath(), {});
  EXPECT_TRUE(unzip());
  // An empty archive is valid: it gets a begin report with 0 entries and a successful end.
  EXPECT_EQ(listener.begins, std::vector<int>{0});
  EXPECT_EQ(listener.ends, std::vector<bool>{true});
}

// Looks at the path itself without following a link, so a link is not mistaken for its target.
unsigned modeOf(const fs::path& path) {
  return static_cast<unsigned>(fs::symlink_status(path).permissions());
}

// Where files carry no permission bits, the recorded ones mean nothing.
#define SKIP_WITHOUT_PERMISSION_BITS() \
  if (!Platform::POSIX_PERMISSIONS) GTEST_SKIP() << "no POSIX permission bits here"

// The mask belongs to the whole process, so the destructor puts the old one back even when a fatal
// assertion leaves the test early; otherwise later tests would create files with the wrong bits.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
  ~ScopedUmask() { ::umask(m_previous); }

 private:
  mode_t m_previous;
};

TEST_F(UnzipTest, KeepsRecordedPermissionBitsButNeverSetuidStickyOrLinks) {
  SKIP_WITHOUT_PERMISSION_BITS();
  // With an empty mask nothing is withheld, so a bit missing from the results was dropped by the
  // extraction.
  ScopedUmask mask(0);
  // The modes are octal with the file type in front: 0100 marks a regular file and 0120 a symbolic
  // link. 0104755 adds the setuid bit and 0101777 the sticky bit, which must vanish and leave 0755
  // and 0777.
  writeArchive(zipPath(), {{"game.dat", "exe", 0100755},
                           {"setuid.bin", "exe", 0104755},
                           {"sticky.bin", "exe", 0101777},
                           {"notes.txt", "text", 0100640},
                           {"link", "/etc/passwd", 0120777},
                           {"last.txt", "last"}});
  EXPECT_TRUE(unzip());
  EXPECT_EQ(modeOf(destPath() / "game.dat") & 07777, 0755u);
  EXPECT_EQ(modeOf(destPath() / "setuid.bin") & 07777, 0755u);
  EXPECT_EQ(modeOf(destPath() / "sticky.bin") & 07777, 0777u);
  EXPECT_EQ(modeOf(destPath() / "notes.txt") & 07777, 0640u);
  // The status of the link itself is asked for, because a plain existence check would follow it.
  // The link is skipped without failing the call, and the entry after it is still extracted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(destPath() / "link")));
  EXPECT_EQ(readFile(destPath() / "last.txt"), "last");
}

// Recorded bits never grant what the process's file-creation mask withholds,
// also when the entry replaces an installed file.
TEST_F(UnzipTest, RecordedPermissionBitsAreNarrowedByTheFileCreationMask) {
  SKIP_WITHOUT_PERMISSION_BITS();
  struct Case {
    mode_t mask;
    unsigned recorded;
    unsigned expected;
  };
  // The expected value is the recorded one without the bits of the mask: 0777 with mask 022 gives
  // 0755, and 0755 with mask 077 gives 0700. 0640 has no bit in common with 022 and stays as it
  // is.
  const Case cases[] = {
      {022, 0100777, 0755}, {022, 0100666, 0644}, {022, 0100640, 0640}, {077, 0100755, 0700}, {002, 0100777, 0775},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "mask " << c.mask << ", recorded " << c.recorded);
    ScopedUmask mask(c.mask);
    writeFile(destPath() / "installed.bin", "old");
    writeArchive(zipPath(), {{"fresh.bin", "new", c.recorded}, {"installed.bin", "new", c.recorded}});
    ASSERT_TRUE(unzip());
    EXPECT_EQ(modeOf(destPath() / "fresh.bin") & 07777, c.expected);
    EXPECT_EQ(modeOf(destPath() / "installed.bin") & 07777, c.expected);
    // Removed so that the next round creates it anew; installed.bin may stay, as it is meant to be
    // replaced.
    fs::remove(destPath() / "fresh.bin");
  }
}

// Packages made on Windows record no permission bits: a replaced file keeps
// its own, as it did when it was overwritten in place.
TEST_F(UnzipTest, ReplacedFileWithoutRecordedBitsKeepsItsOwn) {
  SKIP_WITHOUT_PERMISSION_BITS();
  ScopedUmask mask(022);
  writeFile(destPath() / "game.dat", "old executable");
  // 0750 differs from the 0644 a new file gets under this mask, so a replacement that took default
  // bits would be noticed.
  fs::permissions(destPath() / "game.dat", fs::perms(0750));
  writeArchive(zipPath(), {{"game.dat", "new executable"}, {"fresh.txt", "new"}});
  ASSERT_TRUE(unzip());
  EXPECT_EQ(readFile(destPath() / "game.dat"), "new executable");
  EXPECT_EQ(modeOf(destPath() / "game.dat") & 07777, 0750u);
  EXPECT_EQ(modeOf(destPath() / "fresh.txt") & 07777, 0644u);
}

// Disk space: the package is refused before anything is written when what it
// needs at its peak (the growth of replaced files plus its largest file, in
// 4 KiB blocks) is more than the file system has free.
TEST_F(UnzipTest, PackageThatDoesNotFitIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* label;
    bool installedBefore;  // the three files exist with their full size
    std::uint64_t free;    // what the file system reports
    bool known;            // whether it reports at all
    bool expected;
  };
  // Three files of 10000 bytes: 3 blocks of 4096 each.
  const std::uint64_t file = 3 * 4096;
  // New files need 3 * 12288 for growth and 12288 for the largest, 49152 in all, so 49151 is
  // refused. Files of the same size do not grow, which leaves 12288 for the one copy that exists
  // beside its old version. When the free space is unknown the package is tried anyway.
  const Case cases[] = {
      {"new files, one byte short", false, 3 * file + file - 1, true, false},
      {"new files, exactly enough", false, 3 * file + file, true, true},
      {"replacing files of the same size needs room for one copy", true, file, true, true},
      {"replacing, one byte short of one copy", true, file - 1, true, false},
      {"free space unknown", false, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(destPath());
    fs::create_directories(destPath());
    const std::string old(10000, 'o');
    if (c.installedBefore) {
      for (const char* name : {"a.dat", "b.dat", "sub/c.dat"}) writeFile(destPath() / name, old);
    }
    writeArchive(zipPath(), {{"a.dat", std::string(10000, 'a')},
                             {"b.dat", std::string(10000, 'b')},
                             {"sub/", ""},
                             {"sub/c.dat", std::string(10000, 'c')}});
    // Drops the reports of the previous case, since a begin recorded there would break the check
    // for a refusal.
    listener = RecordingListener();
    std::vector<std::string> askedFor;
    const bool result = Install::unzipFile(zipPath().string(), dest(), 0, &listener, analytics.errorEventSink(),
                                           [&](const std::string& dir, std::uint64_t& bytes) {
                                             askedFor.push_back(dir);
                                             bytes = c.free;
                                             return c.known;
                                           });
    EXPECT_EQ(result, c.expected);
    // The space is asked for once per call, and for the destination directory.
    EXPECT_EQ(askedFor, std::vector<std::string>{dest()});
    if (c.expected) {
      EXPECT_EQ(readFile(destPath() / "sub/c.dat"), std::string(10000, 'c'));
      continue;
    }
    // A refusal comes before the begin report, so the listener hears nothing.
    EXPECT_TRUE(listener.begins.empty());
    if (c.installedBefore) {
      EXPECT_EQ(readFile(destPath() / "a.dat"), old);
    } else {
      EXPECT_TRUE(fs::is_empty(destPath()));
    }
  }
  // Two of the five cases are refused, the ones that are a single byte short.
  EXPECT_EQ(countOf(log.text(), "[ERROR]: unzipFile: not enough disk space for " + zipPath().string()), 2u)
      << log.text();
}

// The disk fills up while an entry is written (a file size limit stands in
// for the full disk): the installed file it was to replace stays as it was,
// and nothing half-written is left beside it.
TEST_F(UnzipTest, DiskFullDuringAnEntryLeavesTheInstalledFileWhole) {
  writeFile(destPath() / "engine2.dat", "the installed engine");
  writeFile(destPath() / "engine2Version.json", "{\"engine2Version\": 1}");
  std::string big(256 * 1024, '\0');
  // A pattern that repeats every 251 bytes, so the content is not uniform.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  writeArchive(zipPath(), {{"engine2Version.json", "{\"engine2Version\": 2}"}, {"engine2.dat", big}});

  bool result = true;
  {
    // In force for the extraction alone, as the block ends right after it. The 256 KiB entry goes
    // over 64 KiB while the small version file fits, so the failure falls on engine2.dat.
    const morvik_test::FileSizeLimit limit(64 * 1024);
    if (!limit.active()) GTEST_SKIP() << "no file size limit on this system to stand in for a full disk";
    result = unzip();
  }

  EXPECT_FALSE(result);
  EXPECT_EQ(readFile(destPath() / "engine2.dat"), "the installed engine");
  // Any other name would be a partly written or set-aside file that was not cleaned up.
  for (const auto& entry : fs::directory_iterator(destPath())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "engine2.dat" || name == "engine2Version.json") << name;
  }
  EXPECT_EQ(countOf(log.text(), RENAME_EVENT + dest() + "engine2.dat"), 1u) << log.text();
  EXPECT_EQ(listener.ends, std::vector<bool>{false});
}

// name is the entry name as the archive records it, and levels is what the call is told to drop
// from it.
struct EscapeCase {
  const char* label;
  std::string name;
  int levels;
};

// Every hostile entry comes first, so only the refusal can make the call fail.
TEST_F(UnzipTest, EntriesLeavingTheDestinationAreRefused) {
  // Sits right beside the destination, where a single ".." leads.
  const fs::path outside = root.path() / "evil.txt";
  // "sub/../../evil.txt" goes down one level and up two. "top/../evil.txt" stays inside until its
  // first level is dropped and "../evil.txt" remains, so the check has to look at the stripped
  // name. The same holds for an absolute path behind "top/". Drive names are refused on every
  // platform, also where they would be plain file names.
  const std::vector<EscapeCase> cases = {
      {"parent", "../evil.txt", 0},
      {"parent after a directory", "sub/../../evil.txt", 0},
      {"parent with backslashes", "sub\\..\\..\\evil.txt", 0},
      {"parent after stripping", "top/../evil.txt", 1},
      {"absolute", outside.string(), 0},
      {"absolute after stripping", "top/" + outside.string(), 1},
      {"drive", "C:/evil.txt", 0},
      {"drive relative", "C:evil.txt", 0},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(destPath());
    fs::create_directories(destPath());
    writeArchive(zipPath(), {{c.name, "escaped"}, {"top/ok.txt", "ok"}});
    EXPECT_FALSE(unzip(c.levels));
    EXPECT_FALSE(fs::exists(outside));
    // The good entry after the refused one is still installed, as "ok.txt" when a level was
    // dropped and as "top/ok.txt" otherwise.
    EXPECT_TRUE(fs::exists(destPath() / (c.levels ? "ok.txt" : "top/ok.txt")));
    // Nothing else, such as a directory "C:" (a plain name on POSIX).
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(destPath())) made.push_back(utf8FromPath(entry.path().filename()));
    EXPECT_EQ(made, std::vector<std::string>{c.levels ? "ok.txt" : "top"});
  }
  const std::string text = log.text();
  // Each case refuses its first entry once, without a retry, and ends in the same event as a
  // failed extraction.
  EXPECT_EQ(countOf(text, "unzipFile, refused file of index(0), error=202"), cases.size()) << text;
  EXPECT_EQ(countOf(text, RENAME_EVENT), cases.size()) << text;
}

TEST_F(UnzipTest, OverlongEntryPathsAreRefused) {
  // 200 + 1 + 58 is the longest length accepted. It is counted on the entry path alone: with the
  // destination in front, the full path is longer than 259 characters and still works.
  const std::string longest = std::string(200, 'a') + "/" + std::string(58, 'b');  // 259 characters
  const std::string tooLong = std::string(200, 'c') + "/" + std::string(59, 'd');  // 260 characters
  writeArchive(zipPath(), {{tooLong, "no"}, {longest, "yes"}});
  EXPECT_FALSE(unzip());
  EXPECT_EQ(readFile(destPath() / longest), "yes");
  // The refusal comes before any directory is made for the entry.
  EXPECT_FALSE(fs::exists(destPath() / std::string(200, 'c')));
  EXPECT_EQ(countOf(log.text(), "unzipFile, refused file of index(0), error=203"), 1u);
}

// Randomly damaged archives: every call must end cleanly, keep its writes
// inside the destination and pair each begin report with one end report.
TEST_F(UnzipTest, RandomlyDamagedArchivesFailCleanly) {
  // Mixes directories, compressed and stored data, a recorded mode and an empty file, so the
  // damage can hit different parts of the format.
  writeArchive(zipPath(), {{"dir/", ""},
                           {"dir/a.txt", std::string(3000, 'a')},
                           {"dir/b.bin", std::string(100, '\x01'), 0100755, true},
                           {"c.txt", "the quick brown fox jumps over the lazy dog"},
                           {"dir/sub/d.txt", std::string(20000, 'd')},
                           {"e.txt", "", 0, true}});
  const std::string valid = readFile(zipPath());
  // A fixed seed repeats the same damage on every run, so a failing round can be reproduced from
  // its number.
  std::mt19937 random(20261216);
  const fs::path sandbox = root.path() / "sandbox";
  for (int round = 0; round < 300; ++round) {
    std::string bytes = valid;
    // Three kinds of damage in turn: one to eight scattered bytes, a cut at a random length, and a
    // run of up to 64 overwritten bytes.
    switch (round % 3) {
      case 0: {
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] = static_cast<char>(random());
        break;
      }
      case 1: bytes.resize(random() % bytes.size()); break;
      default: {
        const std::size_t start = random() % bytes.size();
        // Limited to what is left after start, so the run ends within the archive.
        const std::size_t length = std::min<std::size_t>(1 + random() % 64, bytes.size() - start);
        for (std::size_t k = 0; k < length; ++k) bytes[start + k] = static_cast<char>(random());
      }
    }
    fs::remove_all(sandbox);
    fs::create_directories(sandbox / "dest");
    const fs::path zip = sandbox / "package.zip";
    writeFile(zip, bytes);
    listener = RecordingListener();
    // The result is not checked, because damage can fall on bytes that do not matter. The number
    // of dropped levels alternates between 0 and 1, and as the kinds of damage go round in threes,
    // each kind meets both.
    Install::unzipFile(zip.string(), (sandbox / "dest").string() + "/", static_cast<int>(round % 2), &listener,
                       analytics.errorEventSink());
    std::size_t outsideEntries = 0;
    for (const auto& entry : fs::directory_iterator(sandbox)) {
      if (entry.path().filename() != "dest" && entry.path().filename() != "package.zip") ++outsideEntries;
    }
    EXPECT_EQ(outsideEntries, 0u) << "round " << round;
    // Both counts are 0 when the archive is rejected before extraction starts, and 1 otherwise.
    EXPECT_EQ(listener.begins.size(), listener.ends.size()) << "round " << round;
    EXPECT_LE(listener.ends.size(), 1u) << "round " << round;
  }
}

}  // namespace
