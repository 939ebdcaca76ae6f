// The publisher's pack tool: packages read back with the launcher's own
// unpacker and checksum check, difference packages applied over the old
// installation, version documents updated in place, the tree check finding
// broken trees, and the command line's exit codes.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cdnlayout.h"
#include "install/checksum.h"
#include "install/unzip.h"
#include "packages.h"
#include "settings/cmdline.h"
#include "support/testsupport.h"
#include "verifier.h"
#include "versiondocs.h"
#include "zipwriter.h"

namespace {

namespace fs = std::filesystem;
using morvik_test::readFile;
using morvik_test::TempDir;
using morvik_test::writeFile;
using namespace morvikpack;

// What a test compares about one path: bytes, the owner's execute bit, and whether it is a
// directory. Other permission bits and times are left out, so they cannot make two snapshots
// differ.
struct Seen {
  std::string content;
  bool executable = false;
  bool directory = false;
  bool operator==(const Seen&) const = default;
};

// Everything under dir, by relative name.
std::map<std::string, Seen> Snapshot_(const fs::path& dir) {
  std::map<std::string, Seen> seen;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // generic_string separates with "/", the form that entry names and the checksum list use, so
    // the keys can be looked up there directly.
    const std::string name = fs::relative(entry.path(), dir).generic_string();
    if (entry.is_directory()) {
      // The trailing "/" is how a zip names a directory, and it lets empty directories take part
      // in the comparison.
      seen[name + "/"] = {"", false, true};
    } else {
      const bool exec = (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
      seen[name] = {readFile(entry.path()), exec, false};
    }
  }
  return seen;
}

// Adds the one bit and leaves the others, so the file stays readable and writable for its owner.
void MakeExecutable_(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
}

// A small client tree: an executable, a nested file, an empty directory.
void ClientTree_(const fs::path& dir, const std::string& flavour) {
  writeFile(dir / "game.dat", "game executable " + flavour);
  MakeExecutable_(dir / "game.dat");
  writeFile(dir / "Media" / "engineVersion.json", "{\"engineVersion\": 3}\n");
  writeFile(dir / "Media" / "common" / "a.txt", "resource a " + flavour);
  fs::create_directories(dir / "Media" / "empty");
}

// Unpacks into dir, which may already hold an installation: create_directories accepts an existing
// directory, and the difference test unpacks a second package over the first this way. The "/" is
// appended because the launcher's functions take directories with their separator.
bool Unpack_(const fs::path& zip, const fs::path& dir) {
  fs::create_directories(dir);
  return Install::unzipFile(zip.string(), dir.string() + "/", 0, nullptr, {});
}

// Records the writer's message here and still returns the result, so that a caller can wrap the
// call in ASSERT_TRUE and stop before unpacking a package that was not written.
bool Pack_(const fs::path& zip, const std::vector<PackageItem>& items) {
  std::string error;
  const bool ok = writePackage(zip, items, nullptr, error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

// Takes both client kinds and the launcher through the whole path: build the item list, write the
// zip, unpack it with the launcher's code, check the digests, then compare with the source.
TEST(PackRoundTrip, PackagesUnpackIdenticalAndPassTheLaunchersChecksumCheck) {
  TempDir tmp;
  ClientTree_(tmp.path() / "tree", "1");
  // This text is no valid checksum list. If the tree's own file were packed in place of a newly
  // made one, the lookups in the list below would fail.
  writeFile(tmp.path() / "tree" / "checksums.md5", "stale list from the build\n");
  writeFile(tmp.path() / "exe", "launcher executable bytes");

  // make fills the item list; versionFile and member say where the installed package must state
  // the version.
  struct Case {
    const char* label;
    std::function<bool(std::vector<PackageItem>&, std::string&)> make;
    const char* versionFile;
    const char* member;
    int version;
  };
  const Case cases[] = {
      {"old-engine client",
       [&](auto& items, auto& error) {
         return clientPackageItems(ClientKind::OldEngine, tmp.path() / "tree", 105, items, error);
       },
       "clientVersion.json", "clientVersion", 105},
      {"new-engine client",
       [&](auto& items, auto& error) {
         return clientPackageItems(ClientKind::NewEngine, tmp.path() / "tree", 201, items, error);
       },
       "engine2Version.json", "engine2Version", 201},
      {"launcher",
       [&](auto& items, auto& error) {
         return launcherPackageItems(
             {tmp.path() / "exe", "MorvikLauncher", 101, Environment::Pre, Edition::Velqua, true}, items, error);
       },
       "version.json", "launcherVersion", 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<PackageItem> items;
    std::string error;
    ASSERT_TRUE(c.make(items, error)) << error;
    const fs::path zip = tmp.path() / c.label / "p.zip";
    ASSERT_TRUE(Pack_(zip, items));
    const fs::path installed = tmp.path() / c.label / "installed";
    ASSERT_TRUE(Unpack_(zip, installed));
    // Digests are checked before anything else is compared, as the launcher itself would do it
    // after unpacking.
    EXPECT_TRUE(Install::checkMd5(installed.string() + "/"));
    EXPECT_EQ(c.version, Settings::readConfigInt((installed / c.versionFile).string(), c.member));

    std::map<std::string, Seen> got = Snapshot_(installed);
    // Every file is listed, and the list is the package's own, not the tree's.
    const auto listed = Install::parseChecksumFile((installed / CHECKSUM_LIST).string());
    // The list cannot contain its own digest, and directories have none, so both are passed over.
    for (const auto& [name, seen] : got) {
      if (!seen.directory && name != CHECKSUM_LIST) {
        EXPECT_TRUE(listed.count(name)) << name;
      }
    }
    // The launcher package is built from a single file, not from a tree, so its contents are
    // checked one by one and the tree comparison below is skipped.
    if (std::string(c.label) == "launcher") {
      // The source file "exe" was written without an execute bit. The package must supply both the
      // bit and the new name.
      EXPECT_EQ((Seen{"launcher executable bytes", true, false}), got["MorvikLauncher"]);
      EXPECT_EQ(1, Settings::readConfigInt((installed / "version.json").string(), "isKesto"));
      EXPECT_EQ(1, Settings::readConfigInt((installed / "version.json").string(), "remainLog"));
      std::string env;
      Settings::readConfig((installed / "version.json").string(), "env", env);
      EXPECT_EQ("pre", env);
      continue;
    }
    // The tree comes back as it was, plus the version file and the new list.
    std::map<std::string, Seen> expected = Snapshot_(tmp.path() / "tree");
    // The list is dropped on both sides because the tree holds the stale text and the package a
    // new list. The version file is dropped from got alone, since ClientTree_ writes none.
    expected.erase(CHECKSUM_LIST);
    got.erase(CHECKSUM_LIST);
    got.erase(c.versionFile);
    EXPECT_EQ(expected, got);
  }
}

// An existing version file is updated, not replaced. "ClientVersion" is spelled differently from
// the member the packer sets, so this also covers finding a member regardless of case: 3 must
// become 7 and "channel" must remain.
TEST(PackRoundTrip, ClientVersionFileKeepsItsOtherMembers) {
  TempDir tmp;
  ClientTree_(tmp.path() / "tree", "1");
  writeFile(tmp.path() / "tree" / "clientVersion.json", "{\"ClientVersion\": 3, \"channel\": \"beta\"}");
  std::vector<PackageItem> items;
  std::string error;
  ASSERT_TRUE(clientPackageItems(ClientKind::OldEngine, tmp.path() / "tree", 7, items, error)) << error;
  ASSERT_TRUE(Pack_(tmp.path() / "c.zip", items));
  ASSERT_TRUE(Unpack_(tmp.path() / "c.zip", tmp.path() / "in"));
  const std::string text = readFile(tmp.path() / "in" / "clientVersion.json");
  EXPECT_EQ(7, Settings::readConfigInt((tmp.path() / "in" / "clientVersion.json").string(), "clientVersion"));
  // The tab after the colon is how the packer's JSON output looks, so the whole member can be
  // matched as text.
  EXPECT_NE(std::string::npos, text.find("\"channel\":\t\"beta\"")) << text;
  // Neither the new version nor the other member contains a 3, so finding one would mean that the
  // old value was left beside the new one.
  EXPECT_EQ(std::string::npos, text.find("3")) << text;
}

// Each case adds one thing to a tree that packs without trouble otherwise, and the item list must
// then be refused with a message, before any zip is written.
TEST(PackRoundTrip, TreesThePackageCannotCarryAreRefused) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> spoil;
  };
  // The long name is 130 + 1 + 130 = 261 characters as a relative path. It is split over a
  // directory and a file because common file systems allow at most 255 bytes in one component.
  const Case cases[] = {
      {"symbolic link", [](const fs::path& dir) { fs::create_symlink("game.dat", dir / "link.dat"); }},
      {"backslash in a name", [](const fs::path& dir) { writeFile(dir / "a\\b.txt", "x"); }},
      {"line break in a name", [](const fs::path& dir) { writeFile(dir / "a\nb.txt", "x"); }},
      {"name too long for the checksum list",
       [](const fs::path& dir) { writeFile(dir / std::string(130, 'd') / std::string(130, 'f'), "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    ClientTree_(tmp.path(), "1");
    c.spoil(tmp.path());
    std::vector<PackageItem> items;
    std::string error;
    EXPECT_FALSE(clientPackageItems(ClientKind::OldEngine, tmp.path(), 1, items, error));
    EXPECT_FALSE(error.empty());
  }
}

// Checks that old package plus difference equals the new package, apart from removed files, which
// a zip has no way to express.
TEST(PackDiff, AppliedOverTheOldInstallationGivesTheNewFilesButCannotRemove) {
  TempDir tmp;
  const fs::path oldTree = tmp.path() / "104";
  const fs::path newTree = tmp.path() / "105";
  ClientTree_(oldTree, "104");
  // Both trees start with the same flavour, so the edits that follow are the whole difference
  // between them.
  ClientTree_(newTree, "104");
  writeFile(oldTree / "Media" / "retired.txt", "only in 104");
  writeFile(newTree / "Media" / "common" / "a.txt", "resource a 105");  // changed content
  writeFile(newTree / "Media" / "added" / "b.txt", "new in 105");       // new file in a new directory
  fs::permissions(newTree / "game.dat", fs::perms::owner_exec, fs::perm_options::remove);  // mode only

  std::vector<PackageItem> full104, full105, diff;
  DiffSummary summary;
  std::string error;
  ASSERT_TRUE(clientPackageItems(ClientKind::OldEngine, oldTree, 104, full104, error)) << error;
  ASSERT_TRUE(clientPackageItems(ClientKind::OldEngine, newTree, 105, full105, error)) << error;
  // The difference is made from the trees, not from the two full packages, and gets both version
  // numbers so that its version file can state the new one.
  ASSERT_TRUE(diffPackageItems(oldTree, 104, newTree, 105, diff, summary, error)) << error;
  ASSERT_TRUE(Pack_(tmp.path() / "104.zip", full104));
  ASSERT_TRUE(Pack_(tmp.path() / "105.zip", full105));
  ASSERT_TRUE(Pack_(tmp.path() / "diff.zip", diff));

  // The new directory has an entry of its own, ahead of the file in it.
  EXPECT_EQ((std::vector<std::string>{"Media/added/", "Media/added/b.txt"}), summary.added);
  // Two of these were not edited as content above: game.dat is here for its mode alone, and
  // clientVersion.json because it goes from 104 to 105. The new checksum list comes last.
  EXPECT_EQ((std::vector<std::string>{"Media/common/a.txt", "clientVersion.json", "game.dat", "checksums.md5"}),
            summary.changed);
  EXPECT_EQ((std::vector<std::string>{"Media/retired.txt"}), summary.removed);

  // The order matters: the difference must land on an installed 104 to stand for an update.
  ASSERT_TRUE(Unpack_(tmp.path() / "104.zip", tmp.path() / "updated"));
  ASSERT_TRUE(Unpack_(tmp.path() / "diff.zip", tmp.path() / "updated"));
  ASSERT_TRUE(Unpack_(tmp.path() / "105.zip", tmp.path() / "fresh"));
  // Passes although retired.txt is still there, because a file that the list does not mention is
  // no failure for this check.
  EXPECT_TRUE(Install::checkMd5((tmp.path() / "updated").string() + "/"));
  std::map<std::string, Seen> updated = Snapshot_(tmp.path() / "updated");
  // erase returns 1 only if the file was still present, so this line both proves that it stayed
  // and removes it for the comparison. The comparison includes the execute bit, so unpacking over
  // game.dat must also have cleared it.
  EXPECT_EQ(1u, updated.erase("Media/retired.txt"));
  EXPECT_EQ(Snapshot_(tmp.path() / "fresh"), updated);
}

// Members that the caller leaves unset, and members unknown to the tool, must come through an
// update unchanged.
TEST(PackVersionDocument, UpdatesInPlaceKeepingWhatItDoesNotKnow) {
  TempDir tmp;
  const fs::path doc = tmp.path() / "version.json";
  writeFile(doc, "{\"gameVersion\": 104, \"notice\": {\"text\": \"maintenance\"}, \"launcherVersion\": 100}");
  PublishedVersions versions;
  // The other fields stay empty, which means "do not touch": launcherVersion is still 100
  // afterwards.
  versions.oldClient = 105;
  std::string error;
  ASSERT_TRUE(updateVersionDocument(doc, versions, error)) << error;
  const std::string text = readFile(doc);
  // The existing spelling stays, so the launcher (which ignores case) reads one member.
  EXPECT_NE(std::string::npos, text.find("\"gameVersion\":\t105")) << text;
  // A second member under another spelling would leave it to the reader which of the two counts.
  EXPECT_EQ(std::string::npos, text.find("GameVersion")) << text;
  EXPECT_NE(std::string::npos, text.find("maintenance")) << text;
  EXPECT_EQ(100, Settings::readConfigInt(doc.string(), "launcherVersion"));

  PublishedVersions read;
  ASSERT_TRUE(readVersionDocument(doc, read, error)) << error;
  EXPECT_EQ(105, read.oldClient.value_or(0));
  // The document has no member for this engine, and that reads as no value, not as 0.
  EXPECT_FALSE(read.engine2.has_value());

  // This text is not JSON. The update must fail and leave the file byte for byte as it was, so a
  // document is never lost to a failed publication.
  writeFile(doc, "launcherVersion=101");
  EXPECT_FALSE(updateVersionDocument(doc, versions, error));
  EXPECT_EQ("launcherVersion=101", readFile(doc));
}

// Follows one document through four updates: launcher 101 at 0.05, raised to 0.2, a client
// publication, then launcher 102. Each step works on what the one before it wrote, so they cannot
// be reordered.
TEST(PackVersionDocument, RolloutIsSetRaisedAndResetByTheNextLauncherVersion) {
  TempDir tmp;
  const fs::path doc = tmp.path() / "version.json";
  std::string error;
  PublishedVersions launcher;
  launcher.launcher = 101;
  // The document does not exist yet, so this first update also has to create it.
  launcher.launcherRollout = 0.05;
  ASSERT_TRUE(updateVersionDocument(doc, launcher, error)) << error;
  PublishedVersions read;
  ASSERT_TRUE(readVersionDocument(doc, read, error)) << error;
  EXPECT_DOUBLE_EQ(read.launcherRollout.value_or(-1), 0.05);

  // The version is left unset, so raising the share must not disturb launcher 101.
  PublishedVersions raised;
  raised.launcherRollout = 0.2;
  ASSERT_TRUE(updateVersionDocument(doc, raised, error)) << error;
  ASSERT_TRUE(readVersionDocument(doc, read, error)) << error;
  EXPECT_DOUBLE_EQ(read.launcherRollout.value_or(-1), 0.2);
  EXPECT_EQ(read.launcher.value_or(0), 101);

  // A client publication leaves the rollout; a new launcher version starts at everybody.
  PublishedVersions client;
  client.oldClient = 105;
  ASSERT_TRUE(updateVersionDocument(doc, client, error)) << error;
  ASSERT_TRUE(readVersionDocument(doc, read, error)) << error;
  EXPECT_TRUE(read.launcherRollout.has_value());
  PublishedVersions next;
  // No rollout is given with the new version. Were 0.2 kept from 101, version 102 would silently
  // reach a fifth of the users.
  next.launcher = 102;
  ASSERT_TRUE(updateVersionDocument(doc, next, error)) << error;
  ASSERT_TRUE(readVersionDocument(doc, read, error)) << error;
  EXPECT_FALSE(read.launcherRollout.has_value()) << readFile(doc);

  // A string, values on either side of the range, and null are all errors; null does not count as
  // a missing member. The message uses the standard spelling although the document writes
  // "LauncherRollout".
  for (const char* bad : {"\"0.5\"", "-1", "2", "null"}) {
    writeFile(doc, std::string("{\"launcherVersion\": 101, \"LauncherRollout\": ") + bad + "}");
    EXPECT_FALSE(readVersionDocument(doc, read, error)) << bad;
    EXPECT_NE(error.find("\"launcherRollout\" is not a number from 0 to 1"), std::string::npos) << error;
  }
  double fraction = 0;
  for (const char* text : {"0", "1", "0.05", "1.0", ".5"}) EXPECT_TRUE(parseRollout(text, fraction)) << text;
  // Only plain decimals pass. "1e-2" is 0.01 and inside the range, yet it is refused for its form,
  // like the leading space and the decimal comma.
  for (const char* text : {"", "-0.1", "1.01", "5%", "0,5", "nan", "1e-2", " 0.5"})
    EXPECT_FALSE(parseRollout(text, fraction)) << text;
}

// A published tree: launcher 101, old client 104 and 105 with a difference
// package, new engine 200 in review.
void PublishedTree_(const fs::path& root, const fs::path& cdn) {
  // Two flavours make the trees differ, so the difference package has real content. This function
  // returns void because the ASSERT macros need that, and callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  ClientTree_(root / "104", "104");
  ClientTree_(root / "105", "105");
  writeFile(root / "MorvikLauncher", "launcher");
  std::vector<PackageItem> items;
  std::string error;
  // A launcher version stands for one package per edition, and verification misses either of them.
  for (Edition edition : {Edition::Standard, Edition::Velqua}) {
    ASSERT_TRUE(launcherPackageItems(
        {root / "MorvikLauncher", "MorvikLauncher", 101, Environment::Production, edition, false}, items, error));
    ASSERT_TRUE(Pack_(cdn / "101" / launcherPackageName(edition), items));
  }
  for (int version : {104, 105}) {
    ASSERT_TRUE(clientPackageItems(ClientKind::OldEngine, root / std::to_string(version), version, items, error));
    ASSERT_TRUE(Pack_(cdn / std::to_string(version) / "client.zip", items));
  }
  DiffSummary summary;
  ASSERT_TRUE(diffPackageItems(root / "104", 104, root / "105", 105, items, summary, error));
  ASSERT_TRUE(Pack_(cdn / "105" / "diff_104_105.zip", items));
  // The engine package reuses the 105 tree, as the version is passed in and need not match the
  // directory's name. It lies under special/review_200 because the review document is the one that
  // names it.
  ASSERT_TRUE(clientPackageItems(ClientKind::NewEngine, root / "105", 200, items, error));
  ASSERT_TRUE(Pack_(cdn / "special" / "review_200" / "engine2.zip", items));
  // The values are positional: launcher, new engine, old client, rollout. A field inserted in
  // PublishedVersions would shift them.
  ASSERT_TRUE(updateVersionDocument(cdn / "version.json", {101, std::nullopt, 105, std::nullopt}, error));
  ASSERT_TRUE(
      updateVersionDocument(cdn / "review_version.json", {std::nullopt, 200, std::nullopt, std::nullopt}, error));
}

// A package whose entries are given as they are, to spoil it on purpose.
void RawZip_(const fs::path& zip, const std::vector<std::pair<std::string, std::string>>& entries) {
  ZipWriter writer(zip);
  for (const auto& [name, bytes] : entries) writer.addBytes(name, bytes, false);
  ASSERT_TRUE(writer.commit()) << writer.error();
}

// Puts the problems into one text, so that a single find covers the whole report and a failing
// test can print it.
std::string Joined_(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(PackVerify, APublishedTreePasses) {
  TempDir tmp;
  ASSERT_NO_FATAL_FAILURE(PublishedTree_(tmp.path(), tmp.path() / "cdn"));
  const VerifyReport report = verifyCdn(tmp.path() / "cdn", nullptr);
  // Printing the problems shows what was reported when the list is not empty.
  EXPECT_TRUE(report.problems.empty()) << Joined_(report.problems);
  // The two documents are version.json and review_version.json.
  EXPECT_EQ(2, report.documents);
  // Six packages were written: two launcher editions, two full clients, one difference and one
  // engine.
  EXPECT_GE(report.packages, 6);
}

// Every case starts from a fresh tree that would pass, damages it in one way, and looks for one
// problem line. Further problems caused by the same damage do not fail the case.
TEST(PackVerify, FindsWhatIsWrongWithABrokenTree) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& cdn)> spoil;
    std::string expected;  // part of the problem line
  };
  const std::string clientVersion = "{\"clientVersion\": 105}";
  // The package in 99 is named by no document, so that case shows that stray zips are opened too.
  // In the wrongly named difference, the content is a good copy and the name alone is the problem.
  const Case cases[] = {
      {"a named package is missing", [](const fs::path& cdn) { fs::remove(cdn / "101" / "launcher_V.zip"); },
       "version.json names launcher 101, but 101/launcher_V.zip is missing"},
      {"a review package lies outside special/",
       [](const fs::path& cdn) { fs::rename(cdn / "special" / "review_200", cdn / "200"); },
       "special/review_200/engine2.zip is missing"},
      {"a file differs from its listed digest",
       [&](const fs::path& cdn) {
         // The digest of clientVersion.json is correct and that of game.dat belongs to other
         // bytes, so the mismatch can come from game.dat alone.
         RawZip_(cdn / "105" / "client.zip", {{"clientVersion.json", clientVersion},
                                              {"game.dat", "tampered"},
                                              {"checksums.md5", md5Hex(clientVersion) + "  clientVersion.json\n" +
                                                                    md5Hex("original") + "  game.dat\n"}});
       },
       "105/client.zip: game.dat does not match its digest"},
      {"the launcher package carries an unlisted file",
       [](const fs::path& cdn) {
         // The version itself is right. What is wrong is that the list names MorvikLauncher and
         // leaves out version.json.
         const std::string version = "{\"launcherVersion\": 101, \"isKesto\": 0}";
         RawZip_(cdn / "101" / "launcher_S.zip", {{"MorvikLauncher", "x"},
                                                  {"version.json", version},
                                                  {"checksums.md5", md5Hex("x") + "  MorvikLauncher\n"}});
       },
       "101/launcher_S.zip: version.json is not in checksums.md5"},
      {"the package holds another version than the document names",
       [](const fs::path& cdn) {
         // The document is moved to 104, which exists in the tree, and then 105's package is
         // copied over 104's. The path is therefore found and the version inside it is what
         // disagrees.
         PublishedVersions v;
         v.oldClient = 104;
         std::string error;
         ASSERT_TRUE(updateVersionDocument(cdn / "version.json", v, error));
         fs::copy_file(cdn / "105" / "client.zip", cdn / "104" / "client.zip", fs::copy_options::overwrite_existing);
       },
       "104/client.zip: \"clientVersion\" in clientVersion.json is 105, expected 104"},
      {"an entry would land outside the installation",
       [&](const fs::path& cdn) {
         // The entry name climbs out of the target directory with "..", so unpacking must leave it
         // out and verification must say so.
         RawZip_(cdn / "105" / "client.zip", {{"clientVersion.json", clientVersion}, {"../escaped.txt", "x"}});
       },
       "105/client.zip: ../escaped.txt was not installed"},
      {"a package is not a zip", [](const fs::path& cdn) { writeFile(cdn / "104" / "client.zip", "<html>404</html>"); },
       "104/client.zip: not a readable zip archive"},
      {"a stray package is damaged",
       [](const fs::path& cdn) { writeFile(cdn / "99" / "client.zip", "PK\x03\x04 cut"); },
       "99/client.zip: not a readable zip archive"},
      {"a difference package the launcher never asks for",
       [](const fs::path& cdn) { fs::copy_file(cdn / "105" / "diff_104_105.zip", cdn / "105" / "diff_104_106.zip"); },
       "105/diff_104_106.zip: the launcher never asks for this name"},
      {"a document is not JSON",
       [](const fs::path& cdn) { writeFile(cdn / "review_version.json", "engine2Version=200"); },
       "review_version.json: not a JSON object"},
      {"a version is not a number",
       [](const fs::path& cdn) { writeFile(cdn / "version.json", "{\"launcherVersion\": \"101\"}"); },
       "version.json: \"launcherVersion\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const fs::path cdn = tmp.path() / "cdn";
    // A failed ASSERT in a helper ends just that helper. Without this wrapper the test would go on
    // with a half-built tree, and the same holds for the spoil functions.
    ASSERT_NO_FATAL_FAILURE(PublishedTree_(tmp.path(), cdn));
    ASSERT_NO_FATAL_FAILURE(c.spoil(cdn));
    const VerifyReport report = verifyCdn(cdn, nullptr);
    EXPECT_NE(std::string::npos, Joined_(report.problems).find(c.expected)) << Joined_(report.problems);
  }
}

// The exit code starts at -1, which no case expects, so a command that could not be started cannot
// look like a pass.
struct RunResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr
};

// Runs the pack tool through the shell. args is shell text: callers must quote paths themselves,
// and "2>&1" merges the error output into the one stream that popen returns.
RunResult RunPack_(const std::string& args) {
  RunResult result;
  const std::string command = std::string("'") + MORVIK_PACK_EXE + "' " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
  // The output has been read to its end before this point; closing earlier could cut off a tool
  // that is still writing.
  const int status = pclose(pipe);
  // pclose returns a wait status, not the exit code. A tool ended by a signal has no exit code and
  // gives -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Exit code 2 stands for a command line that is wrong in itself, 1 for a valid command that failed
// or found problems, and 0 for success.
TEST(PackCommandLine, ExitCodesAndMessages) {
  TempDir tmp;
  // The quotes close before the rest of the path is added; the shell joins '/tmp/x'/cdn into one
  // word.
  const std::string t = "'" + tmp.path().string() + "'";
  ClientTree_(tmp.path() / "tree", "1");
  struct Case {
    std::string args;
    int exitCode;
    std::string output;
  };
  // The cases share one directory and depend on their order. verify fails first without a cdn
  // directory, then without a version document, and passes once the client has been published with
  // --publish. New cases that write to the tree belong where the later ones still hold.
  const Case cases[] = {
      {"--help", 0, "files removed from B stay installed"},
      {"", 2, "no command given"},
      {"unpack " + t + "/cdn", 2, "unknown command \"unpack\""},
      {"client --version 3 --from " + t + "/tree", 2, "client needs CDN_DIR"},
      {"client " + t + "/cdn --from " + t + "/tree", 2, "client needs --version"},
      {"client " + t + "/cdn --version 0 --from " + t + "/tree", 2, "--version must be a whole number"},
      {"client " + t + "/cdn --version 3 --from " + t + "/tree --env staging", 2, "--env must be production"},
      {"client " + t + "/cdn --version 3 --from " + t + "/tree --exe x", 2, "unknown option \"--exe\" for client"},
      {"diff " + t + "/cdn --old-version 5 --old " + t + "/tree --version 5 --from " + t + "/tree", 2,
       "--old-version must be lower"},
      {"client " + t + "/cdn --version 3 --from " + t + "/missing", 1, "is not a directory"},
      {"verify " + t + "/cdn", 1, "cdn is not a directory"},
      {"client " + t + "/cdn --version 3 --from " + t + "/tree", 0, "wrote"},
      {"verify " + t + "/cdn", 1, "no version document"},
      {"publish " + t + "/cdn --env pre --engine 9", 1, "missing packages: 9/engine2.zip"},
      {"client " + t + "/cdn --version 3 --from " + t + "/tree --env pre --publish", 0, "pre_version.json"},
      {"verify " + t + "/cdn", 0, "1 version documents, 1 packages checked, 0 problems"},
      {"publish " + t + "/cdn --env pre --rollout 1.5", 2, "--rollout must be a number from 0 to 1, not \"1.5\""},
      {"client " + t + "/cdn --version 3 --from " + t + "/tree --rollout 0.1", 2, "unknown option \"--rollout\""},
      {"launcher " + t + "/cdn --version 4 --exe " + t + "/tree/game.dat --rollout 0.1", 2,
       "--rollout needs --publish"},
      {"publish " + t + "/cdn --env pre --rollout 0.05", 0, "pre_version.json"},
      {"verify " + t + "/cdn", 0, "0 problems"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult result = RunPack_(c.args);
    EXPECT_EQ(c.exitCode, result.exitCode) << result.output;
    EXPECT_NE(std::string::npos, result.output.find(c.output)) << result.output;
  }
  // The refused publish left nothing in the document.
  EXPECT_EQ(-1, Settings::readConfigInt((tmp.path() / "cdn" / "pre_version.json").string(), "engine2Version"));
  // This comes from the client case with --publish; the later publish commands did not name a
  // client and so left it.
  EXPECT_EQ(3, Settings::readConfigInt((tmp.path() / "cdn" / "pre_version.json").string(), "GameVersion"));
  // The refused 1.5 came before the accepted 0.05, so the document must hold the latter.
  EXPECT_NE(std::string::npos, readFile(tmp.path() / "cdn" / "pre_version.json").find("\"launcherRollout\":\t0.05"));
}

// keygen, sign and verify --key through the command line, and the standard
// minisign tool accepting what the pack tool signed.
TEST(PackSigning, SignedTreeVerifiesOnlyWithItsKeyAndUntouched) {
  // The steps build up one tree with two key pairs, k and other, and the checks after the loop
  // damage it.
  TempDir tmp;
  const std::string t = "'" + tmp.path().string() + "'";
  ClientTree_(tmp.path() / "tree", "1");
  const fs::path cdn = tmp.path() / "cdn";
  struct Case {
    std::string args;
    int exitCode;
    std::string output;
  };
  // Order matters here as well. The client is signed while publishing and the engine is not, so
  // verify first complains about engine2.zip. The sign command then covers three files:
  // version.json, client.zip and engine2.zip. The rejected sign commands after it must leave those
  // signatures valid, as the next verify shows.
  const Case steps[] = {
      {"keygen " + t + "/k.key", 0, "RW"},
      {"keygen " + t + "/k.key", 1, "not replacing a secret key"},
      {"keygen " + t + "/other.key", 0, "other.pub"},
      {"client " + t + "/cdn --version 3 --from " + t + "/tree --publish --sign " + t + "/k.key", 0, "signed"},
      {"engine " + t + "/cdn --version 4 --from " + t + "/tree --publish", 0, "wrote"},
      {"verify " + t + "/cdn --key " + t + "/k.pub", 1, "engine2.zip: no signature"},
      {"sign " + t + "/cdn --key " + t + "/k.key --expires 2099-01-01T00:00:00Z", 0, "signed 3 files"},
      {"sign " + t + "/cdn --key " + t + "/k.key --expires tomorrow", 2, "--expires must be a UTC time"},
      {"sign " + t + "/cdn --key " + t + "/k.pub", 1, "secret key line malformed"},
      {"verify " + t + "/cdn --key " + t + "/k.pub", 0, "3 signatures valid, 0 problems"},
      {"verify " + t + "/cdn --key " + t + "/other.pub", 1, "signed by a key that is not trusted"},
      {"verify " + t + "/cdn --key RWQjunk", 2, "--key is neither"},
  };
  for (const Case& c : steps) {
    SCOPED_TRACE(c.args);
    const RunResult result = RunPack_(c.args);
    EXPECT_EQ(c.exitCode, result.exitCode) << result.output;
    EXPECT_NE(std::string::npos, result.output.find(c.output)) << result.output;
  }
  // The expiry given to sign is readable in the document's signature file.
  EXPECT_NE(std::string::npos, readFile(cdn / "version.json.minisig").find("expires=2099-01-01T00:00:00Z"));
  // Needs the minisign program on the PATH. It looks for the signature beside the file, under the
  // same name with .minisig added, so this also checks where the pack tool puts it.
  EXPECT_EQ(0, std::system(("minisign -Vq -p " + t + "/k.pub -m " + t + "/cdn/3/client.zip").c_str()));
  EXPECT_EQ(0, std::system(("minisign -Vq -p " + t + "/k.pub -m " + t + "/cdn/version.json").c_str()));

  // Another package's valid signature, and a changed byte, are problems.
  fs::copy_file(cdn / "3" / "client.zip.minisig", cdn / "4" / "engine2.zip.minisig",
                fs::copy_options::overwrite_existing);
  std::string doc = readFile(cdn / "version.json");
  // Picks a last byte that differs from the present one whichever it is. The length stays the
  // same, so nothing but the content can give the change away.
  doc.back() = doc.back() == '\n' ? ' ' : '\n';
  writeFile(cdn / "version.json", doc);
  // One run must report both kinds of damage, so verification has to continue past the first
  // refused signature.
  const RunResult broken = RunPack_("verify " + t + "/cdn --key " + t + "/k.pub");
  EXPECT_EQ(1, broken.exitCode);
  EXPECT_NE(std::string::npos, broken.output.find("4/engine2.zip: signature refused")) << broken.output;
  // The signature is genuine and made with the right key. The message shows that it also records
  // the file name it was made for.
  EXPECT_NE(std::string::npos, broken.output.find("signature is for client.zip, not engine2.zip")) << broken.output;
  EXPECT_NE(std::string::npos, broken.output.find("version.json: signature refused")) << broken.output;
}

}  // namespace

namespace {

// The list of URLs a release adds: one line per package, under the CDN base
// when one is given, appended run after run.
TEST(PackUrlList, EachPackageAddsItsAddress) {
  // The list does not exist at first, so the first call has to create it and the later ones add to
  // its end.
  morvik_test::TempDir tmp;
  const fs::path list = tmp.path() / "release-urls.txt";
  std::string error;
  ASSERT_TRUE(
      morvikpack::appendReleaseUrl(list, "https://cdn-a.example/client/", fs::path("105") / "client.zip", error));
  ASSERT_TRUE(morvikpack::appendReleaseUrl(list, "https://cdn-a.example/client/",
                                           fs::path("special") / "review_105" / "engine2.zip", error));
  // With no base the line is the package's path inside the CDN tree, without a leading slash.
  ASSERT_TRUE(morvikpack::appendReleaseUrl(list, "", fs::path("106") / "launcher_S.zip", error));
  EXPECT_EQ(morvik_test::readFile(list),
            "https://cdn-a.example/client/105/client.zip\n"
            "https://cdn-a.example/client/special/review_105/engine2.zip\n"
            "106/launcher_S.zip\n");
  // The directory for the list is not created on the way; a path that cannot be opened is an error
  // with a message.
  EXPECT_FALSE(morvikpack::appendReleaseUrl(tmp.path() / "missing-dir" / "list.txt", "", "1/client.zip", error));
  EXPECT_NE(error.find("cannot write the URL list"), std::string::npos);
}

}  // namespace
