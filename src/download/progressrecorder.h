#pragma once
// Bookkeeping of a segmented download: which byte ranges of the target are
// still missing, handing them out to download threads (splitting large ones
// so idle threads can help), and the ".rec" file beside the target that lets
// an interrupted download resume, also in a later run. Used only by the
// downloader's master thread; no locking.

#include <cstdint>
#include <string>
#include <vector>

struct DownloadTask {
  std::string url;
  std::string saveDir;
  std::string saveFileName;
  std::int64_t fileSize = 0;  // 0 while unknown
  std::string fileSizeText;   // FormatSize(fileSize); memory only
};

struct Segment {
  std::int64_t start = 0;  // first missing byte
  std::int64_t end = 0;    // last missing byte, inclusive
  bool taken = false;      // a download thread works on it; never stored
};

class ProgressRecorder {
 public:
  static constexpr std::uint8_t RecordVersion = 1;
  static constexpr std::int64_t MinSplitLength = 16384;
  static constexpr const char* Magic = "QZ2021";

  // Adopts task (all fields) and one untaken segment covering the whole
  // file, logs "recorder initialized: <path>" and saves. False when the
  // record cannot be written.
  bool initRecord(const std::string& path, const DownloadTask& task);
  // Adopts task and one untaken segment covering the whole file, in memory
  // only (the path stays; the next saveRecord writes it).
  void resetTo(const DownloadTask& task);
  // Reads the record at path. False (and nothing usable) for a missing,
  // short or damaged record, another magic or version, a string of 4096 bytes
  // or more, or segments that are not ascending, disjoint ranges inside the
  // file. On success the task and the segments (all untaken) are the stored ones.
  bool readRecord(const std::string& path);
  // url, saveDir, saveFileName byte for byte and fileSize equal.
  bool sameTask(const DownloadTask& task) const;
  // Replaces the record file as one step (temporary file, then rename), so a
  // crash during a save leaves the previous record. Writes nothing and
  // returns true while the size is unknown.
  bool saveRecord() const;
  // Deletes the record file (failure ignored) and forgets the size.
  void removeRecord();

  bool sizeKnown() const { return m_task.fileSize > 0; }
  bool isComplete() const { return sizeKnown() && m_segments.empty(); }
  std::int64_t remainingBytes() const;
  std::int64_t downloadedBytes() const { return m_task.fileSize - remainingBytes(); }

  // Hands out the first untaken segment whole (splitPoint 0), or else splits
  // the largest taken segment spanning at least minSplit bytes (never less
  // than MinSplitLength) in two and hands out its upper half (splitPoint =
  // its start). False when there is nothing to hand out.
  bool takeSegment(std::int64_t& start, std::int64_t& end, std::int64_t& splitPoint,
                   std::int64_t minSplit = MinSplitLength);
  // Removes the downloaded bytes [from, to] (inclusive) from the missing
  // ranges. An empty range (to < from) changes nothing.
  void markDone(std::int64_t from, std::int64_t to);
  // Gives the segments overlapping [from, to] back for takeSegment.
  void releaseRange(std::int64_t from, std::int64_t to);

  // The record file's content for the current state.
  std::string recordContent() const;

  const std::string& path() const { return m_path; }
  const DownloadTask& task() const { return m_task; }
  const std::vector<Segment>& segments() const { return m_segments; }

 private:
  std::uint8_t m_version = RecordVersion;
  std::int64_t m_minSplit = MinSplitLength;
  std::string m_magic = Magic;
  std::string m_path;
  DownloadTask m_task;
  std::vector<Segment> m_segments;
};
