/*
 * Checks that installed files are compared correctly with what was recorded about them, and that
 * the parallel loop hands out its work correctly. The verification tests put known contents on
 * disk, some altered, pass the recorded size and checksum to the verifier, and compare the
 * reported problems. The same set of files is run with several thread counts and piece sizes,
 * since neither may change the result. Another test reads the recorded files back from manifests,
 * including a damaged one, and the last two call the parallel loop directly.
 */
#include "install/verify.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "install/parallelwork.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;
using Install::FileState;
using Install::RecordedFile;
using morvik_test::TempDir;
using morvik_test::writeFile;

namespace {

// Computes the checksum over the whole content in one go, so the verifier has to arrive at the
// same value however it splits the file.
std::uint32_t crcOf(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The shift term keeps the bytes from repeating every 256 positions: at i = 256 the product adds
// nothing to the low byte, but i >> 5 adds 8. Pieces joined in the wrong order would therefore
// give another checksum.
std::string content(std::size_t size, char seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 31 + (i >> 5));
  return data;
}

RecordedFile recorded(const std::string& path, const std::string& data) {
  RecordedFile file;
  file.manifest = "engine2";
  file.file.path = path;
  file.file.size = data.size();
  file.file.crc = crcOf(data);
  file.file.compressedSize = data.size();
  return file;
}

// Each way a file goes wrong after installation, with files that are split
// into many pieces (a changed byte in the last piece, in the middle) and
// files that are not, whatever the number of threads.
TEST(VerifyTest, FindsMissingCutGrownAndChangedFilesOnAnyNumberOfThreads) {
  TempDir root;
  const std::string dir = root.dir();
  struct Case {
    const char* path;
    std::string recordedContent;
    std::string diskContent;  // "" with absent: nothing on disk
    bool absent;
    FileState expected;
  };
  const std::string big = content(1000, 'b');
  std::string bigLastPieceChanged = big;
  // With pieces of 128 bytes the last one covers bytes 896 to 999, so the change falls into a
  // short final piece.
  bigLastPieceChanged.back() ^= 1;
  std::string bigMiddleChanged = big;
  // Byte 500 lies in the fourth piece of 128 bytes, with further pieces after it.
  bigMiddleChanged[500] ^= 0x40;
  // Longer than one read of the checker.
  const std::string large = content(70000, 'l');
  std::string largeEndChanged = large;
  largeEndChanged[69990] ^= 0x08;
  // Changed and zeroed files keep their recorded size, so only reading them reveals the damage,
  // while cut and grown ones already differ in size. The empty file must count as intact although
  // there is nothing to read.
  const std::vector<Case> cases = {
      {"engine2/intact.dat", content(300, 'a'), content(300, 'a'), false, FileState::Intact},
      {"engine2/big/intact.pak", big, big, false, FileState::Intact},
      {"engine2/empty.txt", "", "", false, FileState::Intact},
      {"engine2/missing.dat", "abc", "", true, FileState::Missing},
      {"engine2/cut.dat", content(200, 'c'), content(150, 'c'), false, FileState::WrongSize},
      {"engine2/grown.dat", content(20, 'g'), content(20, 'g') + "x", false, FileState::WrongSize},
      {"engine2/changed.dat", "hello", "hellp", false, FileState::Damaged},
      {"engine2/big/last.pak", big, bigLastPieceChanged, false, FileState::Damaged},
      {"engine2/big/middle.pak", big, bigMiddleChanged, false, FileState::Damaged},
      {"engine2/zeroed.dat", content(64, 'z'), std::string(64, '\0'), false, FileState::Damaged},
      {"engine2/large/intact.pak", large, large, false, FileState::Intact},
      {"engine2/large/end.pak", large, largeEndChanged, false, FileState::Damaged},
  };
  std::vector<RecordedFile> files;
  for (const Case& c : cases) {
    files.push_back(recorded(c.path, c.recordedContent));
    if (!c.absent) {
      fs::create_directories(fs::path(dir + c.path).parent_path());
      writeFile(dir + c.path, c.diskContent);
    }
  }
  // A directory where a file belongs.
  files.push_back(recorded("engine2/was-a-file", "data"));
  fs::create_directories(dir + "engine2/was-a-file");

  for (unsigned threads : {1u, 2u, 5u}) {
    // Pieces of 7 bytes split nearly every file, 128 splits the larger ones, and 8 MiB leaves each
    // file whole.
    for (std::uint64_t pieceSize : {std::uint64_t{7}, std::uint64_t{128}, std::uint64_t{8} << 20}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", piece size " + std::to_string(pieceSize));
      Install::VerifyOptions options;
      options.threads = threads;
      options.pieceSize = pieceSize;
      std::mutex mutex;
      std::uint64_t lastDone = 0;
      std::uint64_t lastTotal = 0;
      bool ordered = true;
      // Takes a lock because the calls may come from several threads. The amount done must not go
      // down from one call to the next, nor exceed the total.
      options.progress = [&](std::uint64_t done, std::uint64_t total) {
        std::lock_guard lock(mutex);
        ordered = ordered && done >= lastDone && done <= total;
        lastDone = done;
        lastTotal = total;
      };
      const Install::VerifyReport report = Install::verifyFiles(dir, files, options);
      std::map<std::string, FileState> found;
      for (const auto& problem : report.problems) found[problem.recorded.file.path] = problem.state;
      for (const Case& c : cases) {
        const auto it = found.find(c.path);
        // Intact files are not reported, so a path without an entry counts as intact.
        EXPECT_EQ(it == found.end() ? FileState::Intact : it->second, c.expected) << c.path;
      }
      EXPECT_EQ(found["engine2/was-a-file"], FileState::Damaged);
      // One missing, two of the wrong size, five damaged and the directory in a file's place make
      // 9.
      EXPECT_EQ(report.problems.size(), 9u);
      EXPECT_TRUE(ordered);
      EXPECT_EQ(lastTotal, report.bytesTotal);
      // Holds even though one file is missing and others have the wrong size, so these must not
      // leave the progress short of its end.
      EXPECT_EQ(lastDone, report.bytesTotal) << "progress ends at the total";
    }
  }
}

TEST(VerifyTest, ReadsTheFilesOfTheNamedManifestsOnly) {
  TempDir root;
  const std::string dir = root.dir();
  Install::InstallManifest engine;
  engine.packages = {{"https://cdn.example/engine2.zip", 3, 100}};
  RecordedFile a = recorded("engine2/a", "a");
  engine.files = {a.file};
  ASSERT_TRUE(Install::recordInstall(dir, "engine2", engine, false));
  Install::InstallManifest game = engine;
  // A different address from the engine's package, so the check further down can tell which
  // manifest an entry came from.
  game.packages[0].url = "https://cdn.example/g1.zip";
  game.files = {recorded("engine2/g", "g").file};
  ASSERT_TRUE(Install::recordInstall(dir, "engine2.GAME.g1", game, false));
  writeFile(Install::manifestFilePath(dir, "engine1"), "damaged");

  std::vector<Install::InstallManifest> manifests;
  // An empty list of names selects all manifests; the damaged one adds no files and does not spoil
  // the others.
  auto files = Install::recordedFiles(dir, {}, manifests);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].manifest, "engine2");
  EXPECT_EQ(files[1].manifest, "engine2.GAME.g1");
  EXPECT_EQ(files[1].package->url, "https://cdn.example/g1.zip");

  std::vector<std::string> unread;
  // Names that yield nothing are returned in unread, in the order asked for, whether the manifest
  // is damaged or absent.
  files = Install::recordedFiles(dir, {"engine2.GAME.g1", "engine1", "none"}, manifests, &unread);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(unread, (std::vector<std::string>{"engine1", "none"})) << "damaged and missing";
  EXPECT_EQ(files[0].file.path, "engine2/g");
  const auto report = Install::verifyFiles(dir, files);
  ASSERT_EQ(report.problems.size(), 1u);
  // The file was recorded but not written to disk by this test.
  EXPECT_EQ(report.problems[0].state, FileState::Missing);
}

TEST(ParallelWorkTest, EveryIndexOnceOnWorkersBelowTheCount) {
  // Includes more threads than work, such as 16 for a count of 1, and no work at all.
  for (unsigned threads : {1u, 2u, 3u, 16u}) {
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
      std::vector<std::atomic<int>> calls(count);
      std::atomic<bool> workerInRange{true};
      Install::forEachInParallel(count, threads, [&](std::size_t index, unsigned worker) {
        calls[index]++;
        // The worker number has to stay below the thread count, so a caller can use it to index
        // data kept per worker.
        if (worker >= threads) workerInRange = false;
        return true;
      });
      // Read right after the call, so the loop must not return before all workers are done.
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
      EXPECT_TRUE(workerInRange.load());
    }
  }
}

TEST(ParallelWorkTest, StopsHandingOutWorkAfterAFailure) {
  std::vector<std::size_t> seen;
  // With a single thread the order is fixed: indices 0 to 10 are seen, 10 returns false, and that
  // makes 11 calls. It also lets the callback append to the vector without a lock.
  Install::forEachInParallel(100, 1, [&](std::size_t index, unsigned) {
    seen.push_back(index);
    return index != 10;
  });
  EXPECT_EQ(seen.size(), 11u);
  EXPECT_EQ(seen.back(), 10u);
}

}  // namespace
