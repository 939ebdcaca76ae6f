/*
 * Tracks which byte ranges of a file are still missing and keeps them in a binary record, so that
 * a download can continue in a later run. initRecord starts with one range over the whole file and
 * readRecord restores a saved list; takeSegment hands ranges out, markDone cuts finished bytes
 * away and releaseRange makes ranges available again. Segments stay sorted, without overlap and
 * with inclusive ends, and the early loop exits depend on that order. Nothing here locks, and only
 * initRecord saves by itself.
 */
#include "download/progressrecorder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "fs/atomicfile.h"
#include "log/log.h"
#include "platform/filenames.h"

namespace {

// Longest string the record reader accepts.
constexpr std::uint64_t MaxStoredString = 4095;

// Shifts fix the byte order, lowest byte first, whatever the host uses.
void PutU64_(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutString_(std::string& out, const std::string& text) {
  PutU64_(out, text.size());
  out += text;
}

// Reads the little-endian layout from a buffer; every read fails once the
// buffer runs short.
class Reader_ {
 public:
  explicit Reader_(const std::string& data) : m_data(data) {}

  bool U64(std::uint64_t& value) {
    // m_pos never passes the end of the data, so this subtraction cannot wrap.
    if (m_data.size() - m_pos < 8) return false;
    value = 0;
    for (int i = 0; i < 8; ++i) {
      // A plain char may be signed; without the unsigned step a byte of 0xFF would set all the
      // higher bits too.
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(m_data[m_pos + i])) << (8 * i);
    }
    m_pos += 8;
    return true;
  }
  bool I64(std::int64_t& value) {
    std::uint64_t raw = 0;
    if (!U64(raw)) return false;
    value = static_cast<std::int64_t>(raw);
    return true;
  }
  bool U8(std::uint8_t& value) {
    if (m_pos >= m_data.size()) return false;
    value = static_cast<std::uint8_t>(m_data[m_pos++]);
    return true;
  }
  bool String(std::string& text) {
    std::uint64_t length = 0;
    // The length is compared with the bytes left and not added to m_pos, where a huge value could
    // wrap. A refused length has already been consumed, so reading must stop after a failure.
    if (!U64(length) || length > MaxStoredString || m_data.size() - m_pos < length) return false;
    text.assign(m_data, m_pos, static_cast<std::size_t>(length));
    m_pos += static_cast<std::size_t>(length);
    return true;
  }

 private:
  // Only a reference: the buffer must outlive the reader.
  const std::string& m_data;
  std::size_t m_pos = 0;
};

}  // namespace

void ProgressRecorder::resetTo(const DownloadTask& task) {
  m_task = task;
  m_segments.clear();
  // The end is inclusive: 100 bytes give 0 to 99. A size of 0 gives an end of -1, which
  // remainingBytes counts as nothing.
  m_segments.push_back(Segment{0, task.fileSize - 1, false});
}

bool ProgressRecorder::initRecord(const std::string& path, const DownloadTask& task) {
  m_path = path;
  resetTo(task);
  LOG_INFO("recorder initialized: %s", path.c_str());
  return saveRecord();
}

bool ProgressRecorder::readRecord(const std::string& path) {
  m_path = path;
  std::string data;
  if (Files::readWholeFile(path, data) != Files::FileIoResult::Ok) return false;

  // Parsing fills local variables first, so a damaged record leaves the current task and segments
  // untouched; only m_path has changed by then.
  Reader_ reader(data);
  std::string magic;
  std::uint8_t version = 0;
  DownloadTask task;
  std::uint64_t count = 0;
  if (!reader.String(magic) || magic != m_magic) return false;
  if (!reader.U8(version) || version != m_version) return false;
  if (!reader.String(task.url) || !reader.String(task.saveDir) || !reader.String(task.saveFileName)) return false;
  if (!reader.I64(task.fileSize) || !reader.U64(count)) return false;
  // A segment takes 16 bytes, so a 160-byte file can hold no more than 10. Checking this first
  // keeps a damaged count from reserving huge memory.
  if (task.fileSize <= 0 || count > (data.size() / 16)) return false;

  std::vector<Segment> segments;
  segments.reserve(static_cast<std::size_t>(count));
  std::int64_t nextFree = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    Segment segment;
    if (!reader.I64(segment.start) || !reader.I64(segment.end)) return false;
    // A damaged record must not hand out ranges outside the file or twice.
    if (segment.start < nextFree || segment.end < segment.start || segment.end >= task.fileSize) return false;
    nextFree = segment.end + 1;
    segments.push_back(segment);
  }

  m_task.url = task.url;
  m_task.saveDir = task.saveDir;
  m_task.saveFileName = task.saveFileName;
  m_task.fileSize = task.fileSize;
  m_segments = std::move(segments);
  return true;
}

bool ProgressRecorder::sameTask(const DownloadTask& task) const {
  return m_task.url == task.url && m_task.saveDir == task.saveDir && m_task.saveFileName == task.saveFileName &&
         m_task.fileSize == task.fileSize;
}

// The order and widths must match what readRecord expects. The taken marks are not stored, so a
// range in progress is saved like any other missing one.
std::string ProgressRecorder::recordContent() const {
  std::string out;
  out.reserve(55 + m_task.url.size() + m_task.saveDir.size() + m_task.saveFileName.size() + 16 * m_segments.size());
  PutString_(out, m_magic);
  out += static_cast<char>(m_version);
  PutString_(out, m_task.url);
  PutString_(out, m_task.saveDir);
  PutString_(out, m_task.saveFileName);
  PutU64_(out, static_cast<std::uint64_t>(m_task.fileSize));
  PutU64_(out, m_segments.size());
  for (const Segment& segment : m_segments) {
    PutU64_(out, static_cast<std::uint64_t>(segment.start));
    PutU64_(out, static_cast<std::uint64_t>(segment.end));
  }
  return out;
}

bool ProgressRecorder::saveRecord() const {
  // With no known size nothing is written, and that counts as success.
  if (!sizeKnown()) return true;
  std::string error;
  if (Files::replaceFileContent(m_path, recordContent(), &error) != Files::FileIoResult::Ok) {
    LOG_WARNING("ProgressRecorder::Save %s failed: %s", m_path.c_str(), error.c_str());
    return false;
  }
  return true;
}

void ProgressRecorder::removeRecord() {
  std::error_code ec;
  std::filesystem::remove(Platform::pathFromUtf8(m_path), ec);
  m_task.fileSize = 0;
}

std::int64_t ProgressRecorder::remainingBytes() const {
  std::int64_t sum = 0;
  // Ranges already handed out count as well, until markDone removes their bytes.
  for (const Segment& segment : m_segments) sum += segment.end - segment.start + 1;
  return sum;
}

// An untaken range is handed out whole. When all are taken, the one with the largest span is split
// and its upper part handed out; splitPoint then tells the caller where the connection on the
// lower part has to stop. Without a split it stays 0.
bool ProgressRecorder::takeSegment(std::int64_t& start, std::int64_t& end, std::int64_t& splitPoint,
                                   std::int64_t minSplit) {
  splitPoint = 0;
  std::size_t largest = m_segments.size();
  std::int64_t largestSpan = -1;
  for (std::size_t i = 0; i < m_segments.size(); ++i) {
    Segment& segment = m_segments[i];
    if (!segment.taken) {
      segment.taken = true;
      start = segment.start;
      end = segment.end;
      return true;
    }
    if (segment.end - segment.start > largestSpan) {
      largestSpan = segment.end - segment.start;
      largest = i;
    }
  }
  if (largest == m_segments.size() || largestSpan < std::max(m_minSplit, minSplit)) return false;

  Segment& segment = m_segments[largest];
  // For 0 to 999 the middle is 499: the lower part keeps 0 to 498 and the upper one gets 499 to
  // 999.
  const std::int64_t mid = segment.start + (segment.end - segment.start) / 2;
  const Segment upper{mid, segment.end, true};
  segment.end = mid - 1;
  // Inserting right behind the lower part keeps the list sorted. It may move the elements, so the
  // segment reference must not be used afterwards.
  m_segments.insert(m_segments.begin() + static_cast<std::ptrdiff_t>(largest) + 1, upper);
  start = upper.start;
  end = upper.end;
  splitPoint = mid;
  return true;
}

void ProgressRecorder::markDone(std::int64_t from, std::int64_t to) {
  // A single byte (from == to) counts: otherwise a last missing byte could
  // never be marked and the download would never complete.
  if (to < from) return;
  for (auto it = m_segments.begin(); it != m_segments.end();) {
    if (it->start > to) break;
    if (it->end < from) {
      ++it;
      continue;
    }
    // Marking 100 to 149 of a segment 100 to 199 leaves 150 to 199. When the range covers both
    // ends, both are moved, the segment turns empty and is erased below. A range strictly inside a
    // segment moves neither end, so finished bytes have to be reported from a segment's start or
    // up to its end.
    if (from <= it->start && it->start <= to) it->start = to + 1;
    if (from <= it->end && it->end <= to) it->end = from - 1;
    if (it->end < it->start) {
      it = m_segments.erase(it);
    } else {
      ++it;
    }
  }
}

void ProgressRecorder::releaseRange(std::int64_t from, std::int64_t to) {
  for (Segment& segment : m_segments) {
    if (segment.start > to) break;
    // One shared byte frees the whole segment. After a split, the range given has to end before
    // the split point, or the upper part is released while another connection works on it. Bounds
    // stay as they are, so finished bytes not yet marked done would be fetched again.
    if (segment.end >= from) segment.taken = false;
  }
}
