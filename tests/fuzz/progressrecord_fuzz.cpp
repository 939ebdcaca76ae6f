// ".rec" resume records as found beside a download. A record that loads
// describes ascending, disjoint missing ranges inside the file, saves back to
// a record that loads the same, and hands out only ranges of the file.
#include <cstdint>
#include <string>
#include <vector>

#include "download/progressrecorder.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::scratchDir() + "package.zip.rec";
  fuzz::writeFile(path, fuzz::asText(data, size));

  ProgressRecorder recorder;
  if (!recorder.readRecord(path)) return 0;
  const DownloadTask& task = recorder.task();
  FUZZ_CHECK(task.fileSize > 0);
  FUZZ_CHECK(task.url.size() < 4096 && task.saveDir.size() < 4096 && task.saveFileName.size() < 4096);
  std::int64_t nextFree = 0;
  for (const Segment& segment : recorder.segments()) {
    FUZZ_CHECK(!segment.taken);
    FUZZ_CHECK(segment.start >= nextFree && segment.start <= segment.end && segment.end < task.fileSize);
    nextFree = segment.end + 1;
  }
  const std::int64_t remaining = recorder.remainingBytes();
  FUZZ_CHECK(remaining >= 0 && remaining <= task.fileSize);

  // What it saves is what it loaded.
  FUZZ_CHECK(recorder.saveRecord());
  ProgressRecorder reloaded;
  FUZZ_CHECK(reloaded.readRecord(path));
  FUZZ_CHECK(reloaded.sameTask(task));
  FUZZ_CHECK(reloaded.segments().size() == recorder.segments().size());
  for (std::size_t i = 0; i < reloaded.segments().size(); ++i) {
    FUZZ_CHECK(reloaded.segments()[i].start == recorder.segments()[i].start);
    FUZZ_CHECK(reloaded.segments()[i].end == recorder.segments()[i].end);
  }
  FUZZ_CHECK(reloaded.recordContent() == recorder.recordContent());

  // Hand out a few ranges and download them: each lies inside the file and
  // was missing, and the record shrinks by exactly its length.
  for (int step = 0; step < 8; ++step) {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t splitPoint = 0;
    if (!reloaded.takeSegment(start, end, splitPoint)) break;
    FUZZ_CHECK(start >= 0 && start <= end && end < task.fileSize);
    bool missing = false;
    for (const Segment& segment : reloaded.segments()) {
      missing = missing || (segment.start <= start && end <= segment.end);
    }
    FUZZ_CHECK(missing);
    const std::int64_t before = reloaded.remainingBytes();
    reloaded.markDone(start, end);
    FUZZ_CHECK(reloaded.remainingBytes() == before - (end - start + 1));
  }
  return 0;
}
