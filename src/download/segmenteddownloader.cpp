#include "download/segmenteddownloader.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "download/progresstext.h"
#include "fs/joinpath.h"
#include "fs/pathutil.h"
#include "log/log.h"
#include "platform/filenames.h"

using LAUNCHER::NET::HeaderMap;
using LAUNCHER::NET::HttpRequest;
using LAUNCHER::NET::HttpResponse;

// What the master thread, the request threads and the destructor share. It
// lives as long as any of them holds it, so a thread may still report here
// after the downloader itself is gone.
struct SegmentedDownloader::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id masterId;
  int runningRequests = 0;
  bool masterDone = false;  // the master thread touches nothing of the downloader any more
  bool destroying = false;  // the destructor began on another thread: no further callback
};

namespace {

constexpr int TargetNameAttempts = 9999;

// A non-empty run of decimal digits that fits in 63 bits; anything else is 0.
std::int64_t ParseSize_(const std::string& text) {
  if (text.empty()) return 0;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (value > (INT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// First byte of "bytes <first>-<last>/<size>"; false when it cannot be read.
bool ContentRangeFirst_(const std::string& value, std::int64_t& first) {
  const std::string prefix = "bytes ";
  if (value.rfind(prefix, 0) != 0) return false;
  const auto dash = value.find('-', prefix.size());
  if (dash == std::string::npos || dash == prefix.size()) return false;
  const std::string digits = value.substr(prefix.size(), dash - prefix.size());
  if (digits != "0" && ParseSize_(digits) == 0) return false;
  first = ParseSize_(digits);
  return true;
}

}  // namespace

SegmentedDownloader::SegmentedDownloader(std::string url, std::string saveDir, std::string saveFileName,
                                         int threadCount)
    : SegmentedDownloader(std::move(url), std::move(saveDir), std::move(saveFileName), threadCount, Tuning{}) {}

SegmentedDownloader::SegmentedDownloader(std::string url, std::string saveDir, std::string saveFileName,
                                         int threadCount, Tuning tuning)
    : m_threadCount(threadCount),
      m_tuning(tuning),
      m_recorder(std::make_unique<ProgressRecorder>()),
      m_shared(std::make_shared<Shared>()) {
  m_task.url = std::move(url);
  m_task.saveDir = std::move(saveDir);
  m_task.saveFileName = std::move(saveFileName);
  status_ = DownloadStatus::RUNNING;
  m_speed = 0;
  LOG_INFO("constructing downloader");
  master_thread = std::thread([this] { MasterThreadFunc_(); });
}

SegmentedDownloader::~SegmentedDownloader() {
  const std::shared_ptr<Shared> shared = m_shared;
  bool onMaster = false;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    onMaster = shared->masterId == std::this_thread::get_id();
    if (!onMaster) shared->destroying = true;
  }
  status_ = DownloadStatus::STOPPING;
  LOG_INFO("destructing, flag set and waiting master_thread to exit");
  if (onMaster) {
    // Inside the final callback: the master thread touches nothing of this
    // object after the callback returns.
    master_thread.detach();
  } else {
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (!shared->masterDone) shared->changed.wait_for(lock, m_tuning.tick);
    lock.unlock();
    if (master_thread.joinable()) master_thread.join();
  }
  LOG_INFO("master_thread exit");
  {
    // Each request sees STOPPING at its next write or progress report.
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->changed.wait(lock, [&] { return shared->runningRequests == 0; });
  }
  m_threads.clear();
  m_recorder.reset();
}

void SegmentedDownloader::setObserver(DownloadObserver* observer) {
  m_observer.store(observer);
}

std::string SegmentedDownloader::FullPath_() const {
  return MiscUtil::joinPath({m_task.saveDir, m_task.saveFileName});
}

bool SegmentedDownloader::MayCall_(const std::shared_ptr<Shared>& shared) {
  std::lock_guard<std::mutex> lock(shared->mutex);
  return !shared->destroying;
}

void SegmentedDownloader::MasterThreadFunc_() {
  const std::shared_ptr<Shared> shared = m_shared;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->masterId = std::this_thread::get_id();
  }
  // Runs on every way out, as the thread's very last step.
  struct DoneGuard {
    std::shared_ptr<Shared> shared;
    ~DoneGuard() {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->masterDone = true;
      shared->changed.notify_all();
    }
  } doneGuard{shared};

  LOG_INFO("M thread start: %s -> %s", m_task.url.c_str(), m_task.saveFileName.c_str());
  for (int index = 1; index <= m_threadCount; ++index) {
    m_threads.push_back(std::make_unique<ConnectionSlot>(this, index));
  }
  if (!SplitDownload_(m_threads.empty() ? nullptr : m_threads.front().get())) {
    status_ = DownloadStatus::ERRONEOUS;
    LOG_ERROR("fail to start the first download thread");
    return;
  }

  auto failIfRunning = [this] {
    DownloadStatus expected = DownloadStatus::RUNNING;
    status_.compare_exchange_strong(expected, DownloadStatus::ERRONEOUS);
  };
  std::int64_t last = m_recorder->DownloadedBytes();
  LOG_INFO("master loop start, %d download threads initialized", static_cast<int>(m_threads.size()));
  for (std::uint64_t tick = 0; !m_threads.empty(); ++tick) {
    std::this_thread::sleep_for(m_tuning.tick);
    ConnectionSlot* idle = nullptr;
    bool anyRunning = false;
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      ConnectionSlot* record = it->get();
      switch (record->m_state.load(std::memory_order_acquire)) {
        case DownloadStatus::RETIRED:
        case DownloadStatus::STOPPING: it = m_threads.erase(it); continue;
        case DownloadStatus::IDLE: idle = record; break;
        case DownloadStatus::FINISHED:
          if (m_recorder->SizeKnown()) {
            m_recorder->MarkDone(record->m_start, record->m_current - 1);
          } else if (!PrepareFile_(record)) {
            failIfRunning();
          }
          idle = record;
          break;
        case DownloadStatus::ERRONEOUS: {
          // A request the total time-out cut after it wrote data made
          // progress; only failures without progress use up retries.
          if (!record->m_cutWithProgress) {
            const int limit = m_recorder->SizeKnown() ? m_tuning.maxRetryKnownSize : m_tuning.maxRetryUnknownSize;
            ++m_retryCount;
            if (m_retryCount > limit) {
              failIfRunning();
              LOG_ERROR("max_retry(%d) exceeded, set status_ to ERRONEOUS", limit);
              break;
            }
          }
          // What the request wrote before it failed is on disk and stays done.
          m_recorder->MarkDone(record->m_start, record->m_current - 1);
          m_recorder->Release(record->m_current, record->m_end);
          idle = record;
          break;
        }
        case DownloadStatus::RUNNING:
          anyRunning = true;
          m_recorder->MarkDone(record->m_start, record->m_current - 1);
          break;
      }
      ++it;
    }

    const DownloadStatus status = status_.load();
    if (status == DownloadStatus::STOPPING) {
      if (anyRunning) continue;
      break;
    }
    if (status == DownloadStatus::ERRONEOUS) {
      LOG_ERROR("download failed, break out!");
      break;
    }
    if (tick & 1) {
      // Bytes per second over the last two ticks.
      const std::int64_t now = m_recorder->DownloadedBytes();
      const std::int64_t periodMs = std::max<std::int64_t>(1, 2 * m_tuning.tick.count());
      m_speed = (now - last) * 1000 / periodMs;
      last = now;
    }
    if ((tick & 3) == 3) m_recorder->Save();
    if (idle != nullptr && (m_recorder->SizeKnown() || (tick & 7) == 7)) {
      SplitDownload_(idle);
      if (idle->m_state.load() == DownloadStatus::RETIRED) RetireIdle_();
    }
    if (DownloadObserver* observer = m_observer.load()) {
      ProgressInputs inputs;
      inputs.fileSize = m_task.fileSize;
      inputs.fileSizeText = m_task.fileSizeText;
      inputs.downloaded = m_recorder->DownloadedBytes();
      inputs.remaining = m_recorder->RemainingBytes();
      inputs.sizeKnown = m_recorder->SizeKnown();
      inputs.speed = m_speed;
      observer->onProgress(ProgressPercent(inputs), ProgressText(inputs));
    }
  }

  LOG_INFO("master loop exit, status_=%d", static_cast<int>(status_.load()));
  FinalCallback_();
}

void SegmentedDownloader::FinalCallback_() {
  // The owner may destroy this object inside a callback: everything needed
  // afterwards is copied first, and nothing of the object is touched after
  // the first callback.
  const std::shared_ptr<Shared> shared = m_shared;
  DownloadObserver* const observer = m_observer.load();
  const std::string fullPath = FullPath_();
  const std::string failReason = "failed to download " + m_task.saveFileName;

  if (m_recorder->IsComplete()) {
    if (status_ == DownloadStatus::STOPPING) {
      // Destroyed just as the last bytes arrived: the complete record lets
      // the next downloader of this task finish at once.
      m_recorder->Save();
      return;
    }
    status_ = DownloadStatus::FINISHED;
    LOG_INFO("download finish, break out!");
  }

  const DownloadStatus status = status_.load();
  if (status == DownloadStatus::FINISHED || status == DownloadStatus::RETIRED) {
    status_ = DownloadStatus::FINISHED;
    m_recorder->Remove();
    if (observer == nullptr || !MayCall_(shared)) return;
    const bool installed = observer->onFileComplete(fullPath);
    if (!MayCall_(shared)) return;
    if (installed) {
      observer->onSucceeded();
    } else {
      observer->onFailed("afterSavedToStorage " + fullPath);
    }
    return;
  }

  m_recorder->Save();
  if (status == DownloadStatus::STOPPING) return;
  if (status != DownloadStatus::ERRONEOUS) {
    // Every record retired while bytes are still missing.
    LOG_ERROR("SegmentedDownloader: no download thread left with %lld bytes missing",
              static_cast<long long>(m_recorder->RemainingBytes()));
  }
  if (observer != nullptr && MayCall_(shared)) observer->onFailed(failReason);
}

bool SegmentedDownloader::SplitDownload_(ConnectionSlot* record) {
  if (record == nullptr) return false;
  if (!m_recorder->SizeKnown()) {
    LOG_INFO("starting first request");
    record->m_start = 0;
    record->m_end = 0;
    record->m_current = 0;
  } else {
    if (!m_rangesHonoured) {
      // Without ranges only a single request from byte 0 can write the
      // file correctly; a retry starts over.
      for (const auto& other : m_threads) {
        if (other.get() != record && other->m_state.load() == DownloadStatus::RUNNING) {
          record->m_state = DownloadStatus::RETIRED;
          return true;
        }
      }
      if (!m_recorder->IsComplete() && m_recorder->RemainingBytes() != m_task.fileSize) {
        m_recorder->Init(m_recorder->path(), m_task);
      }
    }
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t splitPoint = 0;
    if (!m_recorder->TakeSegment(start, end, splitPoint)) {
      record->m_state = DownloadStatus::RETIRED;
      return true;
    }
    if (splitPoint > 0) {
      // The running request keeps the byte at the split point.
      for (const auto& other : m_threads) {
        if (other->m_state.load() == DownloadStatus::RUNNING && other->m_start < splitPoint &&
            other->m_end.load() > splitPoint) {
          other->m_end = splitPoint;
        }
      }
    }
    record->m_start = start;
    record->m_end = end;
    record->m_current = start;
    // Unbuffered: a byte counted in current has reached the operating
    // system, so a record saved from it stays true when the process is killed.
    auto file = std::make_unique<std::fstream>();
    file->rdbuf()->pubsetbuf(nullptr, 0);
    file->open(LAUNCHER::Platform::pathFromUtf8(FullPath_()), std::ios::in | std::ios::out | std::ios::binary);
    if (!file->is_open()) {
      LOG_WARNING("SegmentedDownloader thread %d: cannot open %s", record->m_index, FullPath_().c_str());
      record->m_state = DownloadStatus::ERRONEOUS;
      return false;
    }
    file->seekp(static_cast<std::streamoff>(start));
    if (!*file) {
      LOG_WARNING("SegmentedDownloader thread %d: cannot seek to %lld", record->m_index, static_cast<long long>(start));
      record->m_state = DownloadStatus::ERRONEOUS;
      return false;
    }
    record->m_file = std::move(file);
    LOG_INFO("starting new request");
  }

  record->m_cutWithProgress = false;
  record->m_state = DownloadStatus::RUNNING;
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    ++m_shared->runningRequests;
  }
  std::thread([this, record] { RequestFunc_(record); }).detach();
  return true;
}

void SegmentedDownloader::RetireIdle_() {
  // Nothing is left to hand out, so no record that is not running will get
  // work again: retire them together instead of one per tick, and let the
  // loop end as soon as the last request is done.
  for (auto it = m_threads.begin(); it != m_threads.end();) {
    const DownloadStatus state = (*it)->m_state.load(std::memory_order_acquire);
    if (state == DownloadStatus::RUNNING) {
      ++it;
    } else {
      it = m_threads.erase(it);
    }
  }
}

bool SegmentedDownloader::AcceptResponse_(ConnectionSlot* record, long statusCode, const HeaderMap& headers) {
  if (statusCode == 206) {
    const auto found = headers.find("Content-Range");
    std::int64_t first = -1;
    if (found != headers.end() && ContentRangeFirst_(found->second, first) && first == record->m_start) return true;
    LOG_WARNING("SegmentedDownloader thread %d: Content-Range \"%s\" does not start at %lld", record->m_index,
                found == headers.end() ? "" : found->second.c_str(), static_cast<long long>(record->m_start));
    return false;
  }
  // A whole body fits only a request that starts at byte 0.
  if (statusCode == 200 && record->m_start == 0) return true;
  LOG_WARNING("SegmentedDownloader thread %d: status %ld refused for a request from %lld", record->m_index, statusCode,
              static_cast<long long>(record->m_start));
  return false;
}

void SegmentedDownloader::RequestFunc_(ConnectionSlot* record) {
  const std::shared_ptr<Shared> shared = m_shared;
  DownloadStatus result = DownloadStatus::ERRONEOUS;
  const std::int64_t start = record->m_start;
  const std::int64_t end = record->m_end.load();
  if (end < start || end < 0) {
    result = DownloadStatus::FINISHED;
  } else {
    auto stopRequested = [this] {
      const DownloadStatus status = status_.load();
      return status == DownloadStatus::STOPPING || status == DownloadStatus::ERRONEOUS;
    };
    HttpRequest request;
    request.url = m_task.url;
    request.connectTimeout = m_tuning.connectTimeout;
    request.timeout = m_tuning.requestTimeout;
    request.headers = {{"Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end)}};
    request.onProgress = [&](std::int64_t, std::int64_t) { return !stopRequested(); };
    // Without Range a cut request starts over from byte 0, so a total
    // time-out would never let a long download finish: such a request runs
    // as long as data keeps coming and ends only when it stalls that long.
    auto lastData = std::chrono::steady_clock::now();
    std::int64_t lastCurrent = start;
    if (!m_rangesHonoured && record->m_file) {
      request.timeout = std::chrono::milliseconds(0);
      request.onProgress = [&](std::int64_t, std::int64_t) {
        const auto now = std::chrono::steady_clock::now();
        const std::int64_t current = record->m_current.load();
        if (current != lastCurrent) {
          lastCurrent = current;
          lastData = now;
        }
        return !stopRequested() && now - lastData < m_tuning.requestTimeout;
      };
    }

    const bool probe = !record->m_file;
    std::int64_t probeBytes = 0;
    bool probeCut = false;
    if (probe) {
      // One byte answers a ranged probe; a whole body (Range ignored) is
      // cut off as soon as it starts.
      request.onWrite = [&](const char*, std::size_t size) -> std::size_t {
        probeBytes += static_cast<std::int64_t>(size);
        if (probeBytes > 1) {
          probeCut = true;
          return 0;
        }
        return size;
      };
    } else {
      request.onHeaders = [&](long statusCode, const HeaderMap& headers) {
        return AcceptResponse_(record, statusCode, headers);
      };
      request.onWrite = [&](const char* data, std::size_t size) -> std::size_t {
        if (stopRequested()) return 0;
        record->m_file->write(data, static_cast<std::streamsize>(size));
        if (!*record->m_file) return 0;
        const std::int64_t current =
            record->m_current.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
        // Past the (possibly lowered) end: this request's range is covered.
        return current > record->m_end.load() ? 0 : size;
      };
    }

    const HttpResponse response = record->m_session.get(request);
    if (probe) {
      const bool answered = response.statusCode >= 200 && response.statusCode < 300;
      bool rangeOk = true;
      if (response.statusCode == 206 && response.hasHeader("Content-Range")) {
        std::int64_t first = -1;
        rangeOk = ContentRangeFirst_(response.header("Content-Range"), first) && first == 0;
      }
      if (answered && rangeOk && (response.errorCode == 0 || probeCut)) {
        record->m_headers = response.headers;
        record->m_probeStatus = response.statusCode;
        result = DownloadStatus::FINISHED;
      } else {
        LOG_WARNING("SegmentedDownloader thread %d: size probe failed, status %ld, error %d %s", record->m_index,
                    response.statusCode, response.errorCode, response.errorText.c_str());
      }
    } else {
      if (record->m_file) {
        record->m_file->flush();
        if (!*record->m_file) LOG_ERROR("SegmentedDownloader thread %d: writing the target failed", record->m_index);
      }
      const bool written = record->m_file && static_cast<bool>(*record->m_file);
      if (written && record->m_current.load() > record->m_end.load()) {
        result = DownloadStatus::FINISHED;
      } else {
        if (response.timedOut() && record->m_current.load() > start) record->m_cutWithProgress = true;
        if (!stopRequested()) {
          LOG_WARNING("SegmentedDownloader thread %d: request bytes=%lld-%lld ended at %lld, status %ld, error %d %s",
                      record->m_index, static_cast<long long>(start), static_cast<long long>(end),
                      static_cast<long long>(record->m_current.load()), response.statusCode, response.errorCode,
                      response.errorText.c_str());
        }
      }
    }
    if (status_.load() == DownloadStatus::STOPPING) result = DownloadStatus::STOPPING;
  }
  record->m_file.reset();
  // Publishes headers and file state to the master, which may restart or
  // delete the record from here on: nothing of it is touched afterwards.
  record->m_state.store(result, std::memory_order_release);
  std::lock_guard<std::mutex> lock(shared->mutex);
  --shared->runningRequests;
  shared->changed.notify_all();
}

bool SegmentedDownloader::PrepareFile_(ConnectionSlot* record) {
  LOG_INFO("HttpDownloader1::PrepareFile_ by thread %d", record->m_index);
  const HeaderMap& headers = record->m_headers;
  const auto contentRange = headers.find("Content-Range");
  const auto contentLength = headers.find("Content-Length");
  std::int64_t size = 0;
  if (contentRange != headers.end() && contentRange->second.find('/') != std::string::npos) {
    size = ParseSize_(contentRange->second.substr(contentRange->second.rfind('/') + 1));
  } else if (contentLength != headers.end() && record->m_probeStatus != 206) {
    // The length of a partial answer is that of the part, not of the file.
    size = ParseSize_(contentLength->second);
  }
  m_task.fileSize = size;
  m_task.fileSizeText = FormatSize(size);
  if (size == 0) {
    LOG_ERROR("failed to calulate file size");
    for (const auto& [name, value] : headers) LOG_ERROR("%s: %s", name.c_str(), value.c_str());
    return false;
  }
  m_rangesHonoured = record->m_probeStatus == 206 && contentRange != headers.end();
  if (!m_rangesHonoured) LOG_WARNING("SegmentedDownloader: the server ignores Range, one request from byte 0");

  for (int attempt = 0; attempt < TargetNameAttempts; ++attempt) {
    LAUNCHER::PathUtil::CreateDir(m_task.saveDir);
    const std::string fullPath = FullPath_();
    bool opened = false;
    {
      // Created when missing, never truncated.
      std::ofstream target(LAUNCHER::Platform::pathFromUtf8(fullPath), std::ios::binary | std::ios::app);
      opened = target.is_open();
    }
    if (opened) {
      const std::string recordPath = fullPath + ".rec";
      std::error_code ec;
      if (m_rangesHonoured && m_recorder->Load(recordPath) && m_recorder->SameTask(m_task) &&
          std::filesystem::file_size(LAUNCHER::Platform::pathFromUtf8(fullPath), ec) ==
              static_cast<std::uintmax_t>(size) &&
          !ec) {
        LOG_INFO("existed target and recorder file loaded");
        return true;
      }
      if (m_recorder->Init(recordPath, m_task)) {
        std::filesystem::resize_file(LAUNCHER::Platform::pathFromUtf8(fullPath), static_cast<std::uintmax_t>(size), ec);
        if (!ec) {
          LOG_INFO("target created");
          return true;
        }
      }
    }
    if (m_stem.empty()) {
      m_stem = m_task.saveFileName;
      const auto dot = m_stem.rfind('.');
      m_extension = dot == std::string::npos ? std::string() : m_stem.substr(dot + 1);
    }
    m_task.saveFileName = m_stem + "." + std::to_string(attempt) + "." + m_extension;
    LOG_WARNING("failed to create the target, try %s", m_task.saveFileName.c_str());
  }
  LOG_ERROR("SegmentedDownloader::PrepareFile_ no target name could be created");
  return false;
}
