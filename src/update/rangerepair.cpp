/*
 * Repairs damaged or missing files by fetching just their bytes out of the packages they came
 * from. repair() groups the problems by manifest and package URL, and SpansOf_ joins neighbouring
 * files into spans, each fetched with one range request. The answer is cut up as it arrives: an
 * EntryWriter per file unpacks the bytes beside the target, checks them, and replaces the target
 * once they match the manifest. Files are settled one by one, so those repaired before a failure
 * stay repaired. A failure other than a target that cannot be replaced ends the work on that
 * package, and the next package still gets its turn.
 */
#include "update/rangerepair.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "download/contentrange.h"
#include "fs/filehandle.h"
#include "fs/joinpath.h"
#include "fs/pathutil.h"
#include "install/unzip.h"
#include "log/log.h"
#include "net/httpsession.h"
#include "platform/digest.h"
#include "platform/filenames.h"
#include "platform/files.h"

namespace {

using Install::RecordedFile;

// Size of the output buffer of one inflate step, not a limit on the file: larger files pass
// through it in several rounds.
constexpr std::size_t INFLATE_BLOCK = 256 * 1024;

// One range request: the data of files lying close together in the package.
struct Span {
  std::uint64_t first = 0;
  std::uint64_t last = 0;                  // inclusive
  std::vector<const RecordedFile*> files;  // by data offset
};

// The two failures lead to different results: ContentDiffers means the package's bytes are not the
// recorded ones, so the whole package is needed, while WriteFailed is a local problem that a new
// download would not solve.
enum class EntryCheck { Ok, ContentDiffers, WriteFailed };

// Writes one file from its compressed bytes beside its target, checking its
// size, CRC-32 and SHA-256 against the manifest before it is put in place.
class EntryWriter {
 public:
  // Keeps a reference to the recorded file, which must outlive the writer. m_beside is built from
  // m_target, not from the parameter, which has been moved from by then; this relies on m_target
  // being declared before m_beside. A target "bin/a.dll" is written as "bin/a.dll.repair-new".
  EntryWriter(const RecordedFile& recorded, std::string target)
      : m_file(recorded.file), m_target(std::move(target)), m_beside(m_target + ".repair-new") {}
  ~EntryWriter() {
    if (m_inflating) inflateEnd(&m_stream);
    // A handle still open means finish() did not get to close it, so the file beside the target is
    // incomplete. It is closed before the removal because Windows may refuse to delete an open
    // file. After a successful finish() the handle is empty and the file is left for place().
    if (m_out) {
      m_out.reset();
      discard();
    }
  }
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;

  // Call order: begin(), feed() for the compressed bytes, finish(), then place(). The parent
  // directory may be missing along with the file, so it is created first.
  bool begin() {
    const std::string parent = Files::directoryOf(m_target);
    if (!parent.empty() && !Files::dirExists(parent) && !Files::createDir(parent)) return false;
    m_out.reset(Platform::openFile(m_beside, "wb"));
    if (!m_out) return false;
    if (m_file.method == Install::ZIP_DEFLATED) {
      // Negative window bits select raw deflate data: a zip entry carries no zlib header or
      // checksum. m_inflating is set only after success, so the destructor does not end a stream
      // that was not set up.
      if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK) return false;
      m_inflating = true;
      m_buffer.resize(INFLATE_BLOCK);
    }
    return true;
  }

  // Takes compressed bytes; false when they cannot be the recorded file's.
  EntryCheck feed(const char* data, std::size_t size) {
    // A stored entry's bytes are already the file's content and go straight to the checks and the
    // disk.
    if (m_file.method == Install::ZIP_STORED) return Emit_(data, size);
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    m_stream.avail_in = static_cast<uInt>(size);
    // One input block can fill the output buffer many times: 16 KiB that unpack to 4 MiB take 16
    // rounds of 256 KiB. The stream's state stays in m_stream between calls, so the input may be
    // cut at any byte.
    while (m_stream.avail_in > 0) {
      if (m_ended) return EntryCheck::ContentDiffers;  // bytes after the end of the stream
      m_stream.next_out = reinterpret_cast<Bytef*>(m_buffer.data());
      m_stream.avail_out = static_cast<uInt>(m_buffer.size());
      const int rc = inflate(&m_stream, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) return EntryCheck::ContentDiffers;
      m_ended = rc == Z_STREAM_END;
      const EntryCheck written = Emit_(m_buffer.data(), m_buffer.size() - m_stream.avail_out);
      if (written != EntryCheck::Ok) return written;
      if (rc == Z_OK && m_stream.avail_out != 0 && m_stream.avail_in == 0) break;
    }
    return EntryCheck::Ok;
  }

  // After the last compressed byte: whether the result is the recorded file.
  EntryCheck finish() {
    if (m_file.method == Install::ZIP_DEFLATED && !m_ended) {
      // An empty file deflated to nothing would still have ended; anything
      // else that has not is cut short.
      return EntryCheck::ContentDiffers;
    }
    Platform::Sha256Digest digest{};
    // The cheap comparisons come first; the SHA-256 is completed only if size and CRC-32 agree. On
    // a mismatch the file beside the target remains, and the installed file has not been touched.
    if (m_written != m_file.size || m_crc != m_file.crc || !m_sha256.finish(digest) || digest != m_file.sha256) {
      return EntryCheck::ContentDiffers;
    }
    // The content is flushed to the disk before the file can replace the target, so that a crash
    // does not leave a replaced but empty file. fclose stands first in the condition so that the
    // handle is closed even if the flush failed, and release() keeps m_out from closing it again.
    const bool synced = Platform::syncFile(m_out.get());
    if (std::fclose(m_out.release()) != 0 || !synced) return EntryCheck::WriteFailed;
    return EntryCheck::Ok;
  }

  // Puts the checked file in place of the target with the recorded
  // permission bits, or else those of the installed file.
  bool place() {
    std::error_code ec;
    // Read before the replacement, since afterwards the path leads to the new file. A missing
    // target gives no permissions to copy; with no recorded mode either, the new file keeps those
    // it was created with.
    const auto status = std::filesystem::status(Platform::pathFromUtf8(m_target), ec);
    if (m_file.mode != 0) {
      // As the install applies them: narrowed by the file-creation mask.
      Platform::setFilePermissions(m_beside, m_file.mode & ~Platform::fileCreationMask());
    } else if (!ec && std::filesystem::is_regular_file(status)) {
      Platform::setFilePermissions(m_beside, static_cast<unsigned>(status.permissions()) & 0777u);
    }
    // Requires that finish() returned Ok: the file is then closed and checked. If it cannot be put
    // in place it is removed, so that no ".repair-new" file stays behind.
    if (Install::placeFile(m_beside, m_target)) return true;
    discard();
    return false;
  }

  void discard() {
    std::error_code ec;
    std::filesystem::remove(Platform::pathFromUtf8(m_beside), ec);
  }

 private:
  EntryCheck Emit_(const char* data, std::size_t size) {
    if (size == 0) return EntryCheck::Ok;
    // Tested before anything is written, so a wrong stream cannot fill the disk: with 1000 bytes
    // recorded and 900 written, a block of 200 is refused whole.
    if (m_written + size > m_file.size) return EntryCheck::ContentDiffers;
    m_written += size;
    m_crc = static_cast<std::uint32_t>(crc32(m_crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
    m_sha256.update(data, size);
    if (std::fwrite(data, 1, size, m_out.get()) != size) return EntryCheck::WriteFailed;
    return EntryCheck::Ok;
  }

  const Install::ManifestFile& m_file;
  const std::string m_target;
  const std::string m_beside;
  Files::FileHandle m_out;
  z_stream m_stream{};
  bool m_inflating = false;
  bool m_ended = false;
  std::vector<char> m_buffer;
  std::uint64_t m_written = 0;
  std::uint32_t m_crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
  Platform::Sha256 m_sha256;
};

// Joins files whose data lies at most mergeGap unused bytes apart, since fetching a small gap
// costs less than another request. With a gap of 100 and a first file at 0 to 49, a file starting
// at 150 joins the span (150 <= 49 + 1 + 100), and one starting at 151 opens a new one. Each file
// must have compressed bytes, or end - 1 would lie before its start.
std::vector<Span> SpansOf_(std::vector<const RecordedFile*> files, std::uint64_t mergeGap) {
  std::sort(files.begin(), files.end(),
            [](const RecordedFile* a, const RecordedFile* b) { return a->file.dataOffset < b->file.dataOffset; });
  std::vector<Span> spans;
  for (const RecordedFile* file : files) {
    const std::uint64_t first = file->file.dataOffset;
    const std::uint64_t end = first + file->file.compressedSize;
    if (!spans.empty() && first <= spans.back().last + 1 + mergeGap) {
      // The larger end is kept so that a file lying inside the range already covered does not
      // shorten the span.
      spans.back().last = std::max(spans.back().last, end - 1);
      spans.back().files.push_back(file);
    } else {
      spans.push_back({first, end - 1, {file}});
    }
  }
  return spans;
}

}  // namespace

const char* packageOutcomeText(RangeRepair::PackageOutcome outcome) {
  switch (outcome) {
    case RangeRepair::PackageOutcome::Repaired: return "repaired";
    case RangeRepair::PackageOutcome::NeedsPackage: return "needs the whole package";
    case RangeRepair::PackageOutcome::NetworkFailed: return "network failed";
    case RangeRepair::PackageOutcome::WriteFailed: return "write failed";
  }
  return "write failed";
}

// Also true when there are no packages at all.
bool RangeRepair::Result::allRepaired() const {
  return std::all_of(packages.begin(), packages.end(),
                     [](const PackageResult& p) { return p.outcome == PackageOutcome::Repaired; });
}

RangeRepair::RangeRepair(std::string projectDir, Net::HttpSession& session)
    : RangeRepair(std::move(projectDir), session, Tuning()) {}

RangeRepair::RangeRepair(std::string projectDir, Net::HttpSession& session, Tuning tuning)
    : m_projectDir(std::move(projectDir)), m_session(session), m_tuning(tuning) {}

// Keeps pointers into problems throughout, so the list must stay unchanged until the call returns.
RangeRepair::Result RangeRepair::repair(const std::vector<Install::FoundProblem>& problems, const Progress& progress) {
  // Package by package (the same URL in two manifests is one package).
  std::map<std::pair<std::string, std::string>, std::vector<const RecordedFile*>> byPackage;
  for (const Install::FoundProblem& problem : problems) {
    // Without a package there is no URL to fetch from; such a file appears in no PackageResult.
    if (problem.recorded.package == nullptr) continue;
    byPackage[{problem.recorded.manifest, problem.recorded.package->url}].push_back(&problem.recorded);
  }
  // The spans of every package are worked out before the first request, so that the progress total
  // is known from the start. It counts the gaps inside spans too, because those bytes are
  // transferred as well.
  std::map<std::pair<std::string, std::string>, std::vector<Span>> spansByPackage;
  std::uint64_t total = 0;
  for (auto& [key, files] : byPackage) {
    std::vector<const RecordedFile*> fetched;
    for (const RecordedFile* file : files) {
      if (file->file.compressedSize > 0) fetched.push_back(file);
    }
    auto& spans = spansByPackage[key] = SpansOf_(fetched, m_tuning.mergeGap);
    for (const Span& span : spans) total += span.last - span.first + 1;
  }
  Result result;
  std::uint64_t done = 0;
  if (progress) progress(done, total);

  for (auto& [key, files] : byPackage) {
    PackageResult package;
    package.manifest = key.first;
    package.url = key.second;
    // front() exists: an entry of byPackage is created together with its first file.
    const Install::ManifestPackage& recordedPackage = *files.front()->package;
    std::vector<const RecordedFile*> pending = files;
    // Set once nothing more of this package can be repaired in this run.
    bool stopped = false;
    // Decides one file's fate and takes it off the pending list, so whatever is pending at the end
    // was not reached. A target that cannot be replaced leaves stopped unset and the remaining
    // files go on; wrong content or a failed write ends the package.
    const auto settle = [&](const RecordedFile* file, EntryWriter& writer, EntryCheck check) {
      if (check == EntryCheck::Ok && writer.place()) {
        package.repaired.push_back(file->file.path);
        LOG_INFO("repair: %s fetched, checked and replaced", file->file.path.c_str());
      } else if (check == EntryCheck::Ok) {
        // Neither replaced nor set aside: a program holds it open (on Windows
        // without sharing its deletion). It stays as it was; the others go on.
        package.notRepaired.push_back(file->file.path);
        LOG_WARNING("repair: %s cannot be replaced (in use?), left as it was", file->file.path.c_str());
        if (package.outcome == PackageOutcome::Repaired) {
          package.outcome = PackageOutcome::WriteFailed;
          package.reason = "cannot replace " + file->file.path;
        }
      } else {
        // Needed for a file that finish() has already closed, which the writer's destructor would
        // leave in place.
        writer.discard();
        package.notRepaired.push_back(file->file.path);
        stopped = true;
        // Wrong content overrides an earlier failure, because it calls for the whole package; a
        // write failure does not replace a reason that is already set.
        if (package.outcome == PackageOutcome::Repaired || check == EntryCheck::ContentDiffers) {
          package.outcome =
              check == EntryCheck::ContentDiffers ? PackageOutcome::NeedsPackage : PackageOutcome::WriteFailed;
          package.reason = check == EntryCheck::ContentDiffers
                               ? "the fetched data of " + file->file.path + " is not the recorded file"
                               : "cannot write " + file->file.path;
        }
      }
      std::erase(pending, file);
    };

    // Files that are empty in the package need no bytes at all.
    for (const RecordedFile* file : files) {
      if (file->file.compressedSize != 0) continue;
      EntryWriter writer(*file, m_projectDir + file->file.path);
      // finish() directly after begin() compares zero written bytes with the manifest, so a
      // recorded size other than 0 is still refused.
      settle(file, writer, writer.begin() ? writer.finish() : EntryCheck::WriteFailed);
    }

    for (const Span& span : spansByPackage[key]) {
      if (stopped) break;
      const std::uint64_t length = span.last - span.first + 1;
      // These live outside the callbacks because the answer arrives in blocks of any size: a file
      // may begin in one block and end in a later one. cursor is the file being filled, and
      // received tells where in the span the next block starts.
      std::uint64_t received = 0;
      std::size_t cursor = 0;
      std::unique_ptr<EntryWriter> writer;
      std::string refusal;  // why the answer is not the recorded package's bytes
      bool writeFailed = false;

      Net::HttpRequest request;
      request.url = recordedPackage.url;
      // Both ends are inclusive, as in Span: first 100 and last 299 ask for "bytes=100-299", 200
      // bytes.
      request.headers = {{"Range", "bytes=" + std::to_string(span.first) + "-" + std::to_string(span.last)}};
      request.connectTimeout = m_tuning.connectTimeout;
      request.onHeaders = [&](long status, const Net::HeaderMap& headers) {
        // A 200 answer would carry the package from byte 0, and its bytes would be taken for those
        // at span.first.
        if (status == 200) {
          refusal = "the server ignores ranges";
          return false;
        }
        if (status == 404 || status == 410 || status == 416) {
          refusal = "the package is not at its URL any more (HTTP " + std::to_string(status) + ")";
          return false;
        }
        if (status != 206) return false;  // a failed answer: the transfer's result says so
        std::int64_t first = -1;
        std::int64_t size = 0;
        const auto range = headers.find("Content-Range");
        if (range == headers.end() || !parseContentRange(range->second, first, size)) {
          refusal = "the answer has no usable Content-Range";
        } else if (static_cast<std::uint64_t>(size) != recordedPackage.size) {
          refusal =
              "the package's size is " + std::to_string(size) + ", recorded " + std::to_string(recordedPackage.size);
        } else if (static_cast<std::uint64_t>(first) != span.first) {
          refusal = "the answer starts at byte " + std::to_string(first) + ", asked for " + std::to_string(span.first);
        }
        return refusal.empty();
      };
      // Started before the request, so the wait for the first byte counts towards the stall limit
      // too.
      auto lastByte = std::chrono::steady_clock::now();
      request.onProgress = [&](std::int64_t, std::int64_t now) {
        static_cast<void>(now);
        // The limit applies to the time since the last block, not to the whole transfer, so a slow
        // but steady download is not cut off.
        return std::chrono::steady_clock::now() - lastByte < m_tuning.stallTimeout;
      };
      request.onWrite = [&](const char* data, std::size_t size) -> std::size_t {
        // size is used up below, while the full count has to be returned for the transfer to go
        // on; 0 ends it.
        const std::size_t delivered = size;
        lastByte = std::chrono::steady_clock::now();
        if (received + size > length) {
          refusal = "the answer is longer than the range asked for";
          return 0;
        }
        std::uint64_t position = span.first + received;
        received += size;
        done += size;
        if (progress) progress(done, total);
        // Hands the block out to the files it covers. For files at 100 to 149 and 160 to 199, a
        // block of 100 bytes from position 100 gives 50 bytes to the first file, skips 10, and
        // gives 40 to the second.
        while (size > 0 && cursor < span.files.size()) {
          const RecordedFile* file = span.files[cursor];
          const std::uint64_t start = file->file.dataOffset;
          const std::uint64_t end = start + file->file.compressedSize;
          if (position < start) {  // the bytes between two files' data
            const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(size, start - position));
            data += skip;
            size -= skip;
            position += skip;
            continue;
          }
          if (!writer) {
            writer = std::make_unique<EntryWriter>(*file, m_projectDir + file->file.path);
            if (!writer->begin()) {
              writeFailed = true;
              return 0;
            }
          }
          const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size, end - position));
          EntryCheck check = writer->feed(data, take);
          data += take;
          size -= take;
          position += take;
          // The file needs more than this block holds; its writer is kept for the next one.
          if (check == EntryCheck::Ok && position < end) continue;
          if (check == EntryCheck::Ok) check = writer->finish();
          settle(file, *writer, check);
          writer.reset();
          ++cursor;
          // check is still Ok when the file was sound but could not be put in place, so the next
          // file of the span is taken up.
          if (check != EntryCheck::Ok) {
            writeFailed = check == EntryCheck::WriteFailed;
            return 0;
          }
        }
        return delivered;
      };
      const Net::HttpResponse response = m_session.get(request);
      // Counts the bytes of failed and aborted requests as well.
      result.bytesFetched += received;
      // settle() has already set the outcome. Going on would judge the transfer it broke off and
      // report a network failure instead.
      if (stopped) break;  // settled by a file above
      if (writeFailed || !refusal.empty() || !response.ok() || received != length) stopped = true;
      // The callbacks' own reasons are tested before the response, because a transfer they ended
      // does not look complete either.
      if (writeFailed) {
        package.outcome = PackageOutcome::WriteFailed;
        package.reason = "cannot write the fetched data";
      } else if (!refusal.empty()) {
        package.outcome = PackageOutcome::NeedsPackage;
        package.reason = refusal;
      } else if (!response.ok() || received != length) {
        package.outcome = PackageOutcome::NetworkFailed;
        package.reason = response.errorCode != 0      ? response.errorText
                         : response.statusCode != 206 ? "HTTP status " + std::to_string(response.statusCode)
                                                      : "the answer ended after " + std::to_string(received) + " of " +
                                                            std::to_string(length) + " bytes";
      }
    }
    // Files of spans not fetched or cut short: their targets are unchanged.
    for (const RecordedFile* file : pending) package.notRepaired.push_back(file->file.path);
    if (package.outcome == PackageOutcome::Repaired) {
      LOG_INFO("repair: %zu files of %s (%s) repaired", package.repaired.size(), package.url.c_str(),
               package.manifest.c_str());
    } else {
      LOG_WARNING("repair: %s (%s): %s, %s; %zu files repaired, %zu not", package.url.c_str(), package.manifest.c_str(),
                  packageOutcomeText(package.outcome), package.reason.c_str(), package.repaired.size(),
                  package.notRepaired.size());
    }
    result.packages.push_back(std::move(package));
  }
  return result;
}
