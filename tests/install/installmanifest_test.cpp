/*
 * Checks the manifest that records, for each installed file, which package it came from and where
 * its bytes lie inside that package. The data is followed from unpacking, through building a
 * manifest and formatting it as text closed by a checksum line, to reading it back from disk.
 * Parsing is all or nothing: a cut, a changed byte or an invalid field refuses the whole text.
 * Further tests cover how recording a new install replaces or merges manifests and moves a path
 * from one to another, and how manifests are named.
 */
#include "install/installmanifest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analytics/reporter.h"
#include "install/unzip.h"
#include "platform/digest.h"
#include "support/testsupport.h"
#include "support/testzip.h"

namespace fs = std::filesystem;
using Install::InstallManifest;
using Install::ManifestFile;
using Install::ManifestPackage;
using morvik_test::readFile;
using morvik_test::TempDir;
using morvik_test::writeFile;
using morvik_test::ZipEntry;

namespace {

// The inner call with Z_NULL yields zlib's starting value, which the outer call then extends over
// the data.
std::uint32_t crcOf(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a
// function that returns one. On failure the caller goes on with whatever the digest then holds.
std::array<std::uint8_t, 32> sha256Of(const std::string& data) {
  Platform::Sha256 sha;
  std::array<std::uint8_t, 32> digest{};
  EXPECT_TRUE(sha.update(data.data(), data.size()));
  EXPECT_TRUE(sha.finish(digest));
  return digest;
}

// Inflates raw deflate data (or takes stored data as it is).
std::string expand(const std::string& compressed, int method, std::size_t size) {
  if (method == Install::ZIP_STORED) return compressed;
  std::string out(size, '\0');
  z_stream stream{};
  // Negative window bits select raw deflate, since data inside a ZIP entry carries no zlib header
  // or trailer.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return "inflateInit failed";
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // One call has to finish the stream, because the output buffer has exactly the recorded size. If
  // the data would inflate to more than that, Z_STREAM_END is not reached and the returned message
  // makes the caller's comparison fail.
  const int rc = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  return rc == Z_STREAM_END ? out : "inflate failed";
}

// Builds an entry that passes the reader's checks when joined with a package of 1000 bytes: stored
// data has equal sizes, and 10 + 3 stays within the package. Checksum and digest are taken from
// the path, not from real content, so entries with different paths also differ in these fields.
ManifestFile fileAt(const std::string& path, std::uint32_t package = 0) {
  ManifestFile file;
  file.path = path;
  file.package = package;
  file.size = 3;
  file.compressedSize = 3;
  file.method = Install::ZIP_STORED;
  file.crc = crcOf(path);
  file.dataOffset = 10;
  file.sha256 = sha256Of(path);
  file.mode = 0644;
  return file;
}

// The blank in the second path is deliberate: the path is the last field of its line, so it may
// contain one, while a blank in a package URL is refused.
InstallManifest twoFileManifest() {
  InstallManifest manifest;
  manifest.packages = {{"https://cdn.example/7/engine2.zip", 7, 1000}};
  manifest.files = {fileAt("engine2/bin/game.dat"), fileAt("engine2/data/a b.pak")};
  return manifest;
}

// Closes a manifest body with its correct checksum line, so that only the
// body's content decides whether it is accepted.
std::string closed(const std::string& body) {
  // The line needs 12 bytes: "E ", eight hex digits, the newline and the terminating null. The
  // checksum covers the body alone, not this line.
  char line[16];
  std::snprintf(line, sizeof line, "E %08x\n", crcOf(body));
  return body + line;
}

TEST(InstallManifestTest, UnzipRecordsWhereEachFileLiesInItsPackage) {
  TempDir root;
  const fs::path zip = root.path() / "engine2.zip";
  // The set covers a directory, a deflated file with a Unix mode, a stored file and an empty one.
  // The directory stands first, which the index shift in the loop below relies on.
  const std::vector<ZipEntry> entries = {
      {"bin/", "", 0, false},
      {"bin/game.dat", std::string(70000, 'g') + "end", 0100755, false},
      {"data/stored.txt", "kept as it is", 0, true},
      {"empty.txt", "", 0, false},
  };
  ASSERT_TRUE(morvik_test::writeZip(zip, entries));
  fs::create_directories(root.path() / "engine2");
  Analytics::Reporter analytics;
  std::vector<ManifestFile> unpacked;
  // Reports the largest possible byte count for whatever path is asked, so this figure does not
  // limit the unpacking.
  const auto plenty = [](const std::string&, std::uint64_t& bytes) {
    bytes = UINT64_MAX;
    return true;
  };
  ASSERT_TRUE(Install::unzipFile(zip.string(), root.dir() + "engine2/", 0, nullptr, analytics.errorEventSink(), plenty,
                                 &unpacked));

  const std::string package = readFile(zip);
  ASSERT_EQ(unpacked.size(), 3u);  // the directory entry is no file
  for (std::size_t i = 0; i < unpacked.size(); ++i) {
    // Entry 0 is the directory, so unpacked file 0 pairs with entry 1, and so on; this also
    // requires files to be recorded in archive order.
    const ZipEntry& entry = entries[i + 1];
    const ManifestFile& file = unpacked[i];
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(file.path, entry.name);
    EXPECT_EQ(file.size, entry.data.size());
    EXPECT_EQ(file.crc, crcOf(entry.data));
    EXPECT_EQ(file.sha256, sha256Of(entry.data));
    EXPECT_EQ(file.method, entry.stored ? Install::ZIP_STORED : Install::ZIP_DEFLATED);
    // Only the permission bits are kept: 0100755 becomes 0755, and an entry without a Unix mode
    // gives 0.
    EXPECT_EQ(file.mode, entry.unixMode & 0777u);
    // Asserted because substr throws when the offset lies beyond the package.
    ASSERT_LE(file.dataOffset + file.compressedSize, package.size());
    // Cutting the recorded range out of the package and expanding it must give back the original
    // content. This proves that the offset points at the data itself and not at the entry's
    // header.
    EXPECT_EQ(expand(package.substr(file.dataOffset, file.compressedSize), file.method, file.size), entry.data);
  }

  // Building the manifest puts the install prefix before each path, so bin/game.dat becomes
  // engine2/bin/game.dat, and takes the package size from the file on disk. Recording and reading
  // it back must lose nothing.
  InstallManifest manifest;
  ASSERT_TRUE(
      Install::manifestOfPackage("https://cdn.example/3/engine2.zip", 3, zip.string(), "engine2/", unpacked, manifest));
  EXPECT_EQ(manifest.packages,
            (std::vector<ManifestPackage>{{"https://cdn.example/3/engine2.zip", 3, package.size()}}));
  EXPECT_EQ(manifest.files[0].path, "engine2/bin/game.dat");
  ASSERT_TRUE(Install::recordInstall(root.dir(), "engine2", manifest, false));
  InstallManifest read;
  ASSERT_TRUE(Install::readManifest(root.dir(), "engine2", read));
  EXPECT_EQ(read, manifest);
}

// A package installed as it is (a map) is its own only file: the data is the
// whole package, stored.
TEST(InstallManifestTest, WholePackageIsItsOwnOnlyFile) {
  TempDir root;
  // The size is 3145728 + 7 bytes. The distinct ending makes a lost or repeated last block show up
  // in the size, checksum and digest.
  const std::string content = std::string(3u << 20, 'm') + "map end";  // more than one read block
  writeFile(root.path() / "g1.zip", content);
  InstallManifest manifest;
  ASSERT_TRUE(Install::manifestOfWholePackage("https://cdn.example/5/map.zip", 5, root.dir() + "g1.zip",
                                              "engine2/gameTmp/g1/g1.zip", manifest));
  EXPECT_EQ(manifest.packages, (std::vector<ManifestPackage>{{"https://cdn.example/5/map.zip", 5, content.size()}}));
  ASSERT_EQ(manifest.files.size(), 1u);
  const ManifestFile& file = manifest.files[0];
  EXPECT_EQ(file.path, "engine2/gameTmp/g1/g1.zip");
  EXPECT_EQ(file.size, content.size());
  EXPECT_EQ(file.crc, crcOf(content));
  EXPECT_EQ(file.sha256, sha256Of(content));
  EXPECT_EQ(file.method, Install::ZIP_STORED);
  EXPECT_EQ(file.dataOffset, 0u);
  EXPECT_EQ(file.compressedSize, content.size());

  // Two separate refusals: a package that does not exist, and an existing package with an install
  // path that climbs out of the root.
  EXPECT_FALSE(Install::manifestOfWholePackage("u", 5, root.dir() + "absent.zip", "engine2/a.zip", manifest));
  EXPECT_FALSE(Install::manifestOfWholePackage("u", 5, root.dir() + "g1.zip", "../g1.zip", manifest));
}

// Any cut and any changed byte make the manifest unreadable, never a
// shorter or different list.
TEST(InstallManifestTest, EveryTruncationAndEveryChangedByteIsRefused) {
  const std::string text = Install::formatManifest(twoFileManifest());
  InstallManifest parsed;
  std::string reason;
  ASSERT_TRUE(Install::parseManifest(text, parsed, reason)) << reason;
  EXPECT_EQ(parsed, twoFileManifest());
  // The bound excludes the full length, which was accepted above; length 0 tests empty text.
  for (std::size_t length = 0; length < text.size(); ++length) {
    EXPECT_FALSE(Install::parseManifest(text.substr(0, length), parsed, reason)) << length;
  }
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::string changed = text;
    // Flipping the lowest bit guarantees a different byte at each position, including those of the
    // closing checksum line: "E" becomes "D", for instance.
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_FALSE(Install::parseManifest(changed, parsed, reason)) << at;
  }
  EXPECT_EQ(parsed, twoFileManifest());  // untouched by the failures
}

// Lines that a damaged writer or a hostile hand could produce, with a
// correct closing checksum: the whole manifest is refused.
TEST(InstallManifestTest, RefusesHostileContentWhateverItsChecksum) {
  // The P line holds size, version and URL: here a package of 1000 bytes in version 7.
  const std::string header = "morvik-manifest 1\nP 1000 7 https://cdn.example/7/engine2.zip\n";
  const std::string sha(64, 'a');
  // The fields are package index, size, checksum, data offset, compressed size, method, octal
  // mode, digest and path.
  const std::string good = "F 0 3 0a0b0c0d 10 3 0 0 " + sha + " engine2/a.txt\n";
  InstallManifest parsed;
  std::string reason;
  // The unaltered text must pass first; otherwise the refusals below could stem from a fault in
  // the shared parts.
  ASSERT_TRUE(Install::parseManifest(closed(header + good), parsed, reason)) << reason;

  // Bodies are closed with a matching checksum, so the content alone must cause the refusal. For
  // the range checks, 998 + 3 = 1001 exceeds the 1000 bytes of the package. Offset
  // 18446744073709551615 plus 3 would wrap round to 2 in 64 bits and appear to fit, so the check
  // has to withstand overflow. One more, 18446744073709551616, no longer fits in 64 bits at all.
  const struct {
    const char* why;
    std::string body;
  } cases[] = {
      {"parent directory", header + "F 0 3 0a0b0c0d 10 3 0 0 " + sha + " engine2/../../etc/passwd\n"},
      {"absolute path", header + "F 0 3 0a0b0c0d 10 3 0 0 " + sha + " /etc/passwd\n"},
      {"drive", header + "F 0 3 0a0b0c0d 10 3 0 0 " + sha + " C:/Windows/x.dll\n"},
      {"backslash", header + "F 0 3 0a0b0c0d 10 3 0 0 " + sha + " engine2\\..\\x\n"},
      {"empty component", header + "F 0 3 0a0b0c0d 10 3 0 0 " + sha + " engine2//x\n"},
      {"dot component", header + "F 0 3 0a0b0c0d 10 3 0 0 " + sha + " ./x\n"},
      {"device name", header + "F 0 3 0a0b0c0d 10 3 0 0 " + sha + " engine2/CON\n"},
      {"control character", header + "F 0 3 0a0b0c0d 10 3 0 0 " + sha + " engine2/a\rb\n"},
      {"empty path", header + "F 0 3 0a0b0c0d 10 3 0 0 " + sha + " \n"},
      {"path twice", header + good + good},
      {"unknown package", header + "F 1 3 0a0b0c0d 10 3 0 0 " + sha + " engine2/a.txt\n"},
      {"data beyond the package", header + "F 0 3 0a0b0c0d 998 3 0 0 " + sha + " engine2/a.txt\n"},
      {"offset overflow", header + "F 0 3 0a0b0c0d 18446744073709551615 3 0 0 " + sha + " engine2/a.txt\n"},
      {"number too large", header + "F 0 3 0a0b0c0d 18446744073709551616 3 0 0 " + sha + " engine2/a.txt\n"},
      {"negative number", header + "F 0 -3 0a0b0c0d 10 3 0 0 " + sha + " engine2/a.txt\n"},
      {"leading zero", header + "F 0 03 0a0b0c0d 10 3 0 0 " + sha + " engine2/a.txt\n"},
      {"unknown method", header + "F 0 3 0a0b0c0d 10 3 9 0 " + sha + " engine2/a.txt\n"},
      {"stored with another size", header + "F 0 4 0a0b0c0d 10 3 0 0 " + sha + " engine2/a.txt\n"},
      {"short digest", header + "F 0 3 0a0b0c0d 10 3 0 0 " + sha.substr(2) + " engine2/a.txt\n"},
      {"upper-case crc", header + "F 0 3 0A0B0C0D 10 3 0 0 " + sha + " engine2/a.txt\n"},
      {"missing field", header + "F 0 3 0a0b0c0d 10 3 0 " + sha + " engine2/a.txt\n"},
      {"mode beyond 777", header + "F 0 3 0a0b0c0d 10 3 0 1000 " + sha + " engine2/a.txt\n"},
      {"mode not octal", header + "F 0 3 0a0b0c0d 10 3 0 758 " + sha + " engine2/a.txt\n"},
      {"mode with leading zero", header + "F 0 3 0a0b0c0d 10 3 0 0755 " + sha + " engine2/a.txt\n"},
      {"package after files", header + good + "P 5 1 https://cdn.example/x.zip\n"},
      {"url with a blank", "morvik-manifest 1\nP 1000 7 https://cdn.example/a b.zip\n"},
      {"unknown line", header + "X whatever\n"},
      {"other version", "morvik-manifest 2\n"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Install::parseManifest(closed(c.body), parsed, reason)) << c.why;
  }
}

TEST(InstallManifestTest, WriterLeavesOutWhatTheReaderWouldRefuse) {
  InstallManifest manifest = twoFileManifest();
  // One entry has a path that leaves the root, the other names package 5 where only package 0
  // exists. Each would make the reader refuse the whole text, so the writer must drop them and
  // keep the two good entries.
  manifest.files.push_back(fileAt("engine2/../outside"));
  manifest.files.push_back(fileAt("engine2/unknown-package", 5));
  InstallManifest parsed;
  std::string reason;
  ASSERT_TRUE(Install::parseManifest(Install::formatManifest(manifest), parsed, reason)) << reason;
  EXPECT_EQ(parsed, twoFileManifest());
}

TEST(InstallManifestTest, DamagedFileReadsAsMissingWithAWarning) {
  TempDir root;
  ASSERT_TRUE(Install::recordInstall(root.dir(), "engine2", twoFileManifest(), false));
  const std::string path = Install::manifestFilePath(root.dir(), "engine2");
  const std::string text = readFile(path);
  // Half the text has lost its closing checksum line, as after an interrupted write.
  morvik_test::writeFile(path, text.substr(0, text.size() / 2));
  morvik_test::LogCapture log;
  InstallManifest read;
  EXPECT_FALSE(Install::readManifest(root.dir(), "engine2", read));
  EXPECT_NE(log.text().find("is damaged, taken as missing"), std::string::npos);
  // A name that was not recorded and a name that leads out of the manifest directory both read as
  // false.
  EXPECT_FALSE(Install::readManifest(root.dir(), "none", read));
  EXPECT_FALSE(Install::readManifest(root.dir(), "../engine2", read));
}

// A full package replaces its manifest, a difference package joins it, and a
// path is owned by the package that installed it last.
TEST(InstallManifestTest, RecordingReplacesMergesAndMovesOwnership) {
  TempDir root;
  const std::string dir = root.dir();
  InstallManifest full;
  full.packages = {{"https://cdn.example/5/client.zip", 5, 1000}};
  full.files = {fileAt("client/a"), fileAt("client/b"), fileAt("client/c")};
  ASSERT_TRUE(Install::recordInstall(dir, "engine1", full, false));

  InstallManifest diff;
  diff.packages = {{"https://cdn.example/6/diff_5_6.zip", 6, 100}};
  diff.files = {fileAt("client/b"), fileAt("client/d")};
  // These values differ from the full package's client/b, so the check below can tell which entry
  // survived. The method changes along with them because a stored file must have equal sizes.
  diff.files[0].size = 99;
  diff.files[0].compressedSize = 50;
  diff.files[0].method = Install::ZIP_DEFLATED;
  // The last argument selects merging; with false the named manifest is replaced.
  ASSERT_TRUE(Install::recordInstall(dir, "engine1", diff, true));
  InstallManifest read;
  ASSERT_TRUE(Install::readManifest(dir, "engine1", read));
  ASSERT_EQ(read.packages.size(), 2u);
  ASSERT_EQ(read.files.size(), 4u);
  for (const ManifestFile& file : read.files) {
    const bool fromDiff = file.path == "client/b" || file.path == "client/d";
    // In its own manifest each package has index 0, so merging must renumber the difference
    // package's files. Looking up the version through the index proves it: client/b and client/d
    // lead to version 6, client/a and client/c to 5.
    EXPECT_EQ(read.packages[file.package].version, fromDiff ? 6u : 5u) << file.path;
    if (file.path == "client/b") {
      EXPECT_EQ(file.size, 99u);
    }
  }

  // A resource package that ships client/a and client/d takes them over.
  InstallManifest resources;
  resources.packages = {{"https://cdn.example/r/common.zip", 2, 500}};
  resources.files = {fileAt("client/a"), fileAt("client/d")};
  // Recording under another name must also strip the two paths from engine1, so that no path is
  // listed in both manifests.
  ASSERT_TRUE(Install::recordInstall(dir, "engine1.ENGINE_COMMON_V1", resources, false));
  ASSERT_TRUE(Install::readManifest(dir, "engine1", read));
  std::vector<std::string> paths;
  for (const ManifestFile& file : read.files) paths.push_back(file.path);
  // The order matters in this comparison: client/b follows client/c because its replacement was
  // placed behind the kept entries instead of in the old slot.
  EXPECT_EQ(paths, (std::vector<std::string>{"client/c", "client/b"}));

  // The next full package replaces the manifest whole; the diff package is gone.
  full.files = {fileAt("client/c")};
  ASSERT_TRUE(Install::recordInstall(dir, "engine1", full, false));
  ASSERT_TRUE(Install::readManifest(dir, "engine1", read));
  // Full equality covers the package list too, so the entry for version 6 must have gone along
  // with its files.
  EXPECT_EQ(read, full);
  EXPECT_EQ(Install::manifestNames(dir), (std::vector<std::string>{"engine1", "engine1.ENGINE_COMMON_V1"}));
  EXPECT_FALSE(Install::recordInstall(dir, "../x", full, false));
}

// The engine flag chooses the prefix engine2 or engine1. GAME and GAME_MAP also append the game
// type, so each game gets its own manifest, while ENGINE_COMMON_V2 and DECORATION ignore it. An
// empty result means refusal: parts such as "../x", "a/b" or "A:B" must not end up in a file name.
TEST(InstallManifestTest, ResourceManifestNames) {
  const struct {
    bool newEngine;
    std::string resourceType;
    std::string gameType;
    std::string name;
  } cases[] = {
      {true, "ENGINE_COMMON_V2", "chess", "engine2.ENGINE_COMMON_V2"},
      {false, "DECORATION", "chess", "engine1.DECORATION"},
      {true, "GAME", "chess", "engine2.GAME.chess"},
      {true, "GAME_MAP", "chess", "engine2.GAME_MAP.chess"},
      {true, "GAME_MAP", "../x", ""},
      {true, "GAME", "../x", ""},
      {true, "GAME", "a/b", ""},
      {true, "A:B", "chess", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Install::resourceManifestName(c.newEngine, c.resourceType, c.gameType), c.name) << c.resourceType;
  }
}

}  // namespace
