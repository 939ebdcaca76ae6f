#include "download/segmenteddownloader.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "download/connectionslot.h"
#include "download/contentrange.h"
#include "download/progresstext.h"
#include "download/ratelimit.h"
#include "download/targetfile.h"
#include "fs/joinpath.h"
#include "log/log.h"
#include "platform/clock.h"

using Net::HeaderMap;
using Net::HttpRequest;
using Net::HttpResponse;
using Clock = std::chrono::steady_clock;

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
  // Requests that ended since the master last looked (slot position, how).
  std::vector<std::pair<int, RequestEnd>> ended;
  // The first answer, waiting for the master to make the target.
  int answerSlot = -1;
  long answerStatus = 0;
  HeaderMap answerHeaders;
  // Set with the master's copy of the answer: from then on the master
  // answers even when a stop comes, and the asking request waits for it
  // (the master may be making the target of that request's slot).
  bool answerTaken = false;
  bool observerSet = false;  // nothing starts before: a download that ends at once is still reported
  bool answered = false;
  bool accepted = false;
};

namespace {

// How a request ended by its status alone: answers a retry cannot change,
// a busy or failing server, anything else.
RequestEnd ByStatus_(long statusCode) {
  switch (statusCode) {
    case 401:
    case 403:
    case 404:
    case 407:  // the proxy wants credentials the launcher does not have
    case 410: return RequestEnd::Permanent;
    case 408:
    case 429: return RequestEnd::Busy;
    case 416:
      // A range inside the announced size that the server cannot satisfy.
      return RequestEnd::ServerFault;
    default: return statusCode >= 500 ? RequestEnd::Busy : RequestEnd::Refused;
  }
}

std::int64_t MillisecondsSince_(Clock::time_point then) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count();
}

}  // namespace

SegmentedDownloader::SegmentedDownloader(std::string url, std::string saveDir, std::string saveFileName,
                                         int threadCount)
    : SegmentedDownloader(std::move(url), std::move(saveDir), std::move(saveFileName), threadCount, Tuning{}) {}

SegmentedDownloader::SegmentedDownloader(std::string url, std::string saveDir, std::string saveFileName,
                                         int threadCount, Tuning tuning)
    : m_threadCount(threadCount),
      m_tuning(std::move(tuning)),
      m_recorder(std::make_unique<ProgressRecorder>()),
      m_shared(std::make_shared<Shared>()) {
  m_task.url = std::move(url);
  m_task.saveDir = std::move(saveDir);
  m_task.saveFileName = std::move(saveFileName);
  m_sources.push_back(m_task.url);
  for (const std::string& mirror : m_tuning.mirrorUrls) {
    if (std::find(m_sources.begin(), m_sources.end(), mirror) == m_sources.end()) m_sources.push_back(mirror);
  }
  if (m_tuning.maxBytesPerSecond > 0) m_rateLimit = std::make_unique<RateLimit>(m_tuning.maxBytesPerSecond);
  m_status = DownloadStatus::RUNNING;
  m_speed = 0;
  LOG_INFO("constructing downloader");
  m_masterThread = std::thread([this] { MasterThreadFunc_(); });
}

SegmentedDownloader::~SegmentedDownloader() {
  const std::shared_ptr<Shared> shared = m_shared;
  bool onMaster = false;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    onMaster = shared->masterId == std::this_thread::get_id();
    if (!onMaster) shared->destroying = true;
    shared->changed.notify_all();
  }
  m_status = DownloadStatus::STOPPING;
  m_requestsEnd = true;
  LOG_INFO("destructing, flag set and waiting master_thread to exit");
  if (onMaster) {
    // Inside the final callback: the master thread touches nothing of this
    // object after the callback returns.
    m_masterThread.detach();
  } else {
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->changed.notify_all();
      shared->changed.wait(lock, [&] { return shared->masterDone; });
    }
    if (m_masterThread.joinable()) m_masterThread.join();
  }
  LOG_INFO("master_thread exit");
  {
    // Each request sees the stop at its next write or progress report.
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->changed.wait(lock, [&] { return shared->runningRequests == 0; });
  }
  // Their connections stay open for the next download. The first goes
  // back last, so that it carries the next download's first request: a
  // small file is fetched by that connection alone.
  if (m_tuning.sessions) {
    for (auto slot = m_slots.rbegin(); slot != m_slots.rend(); ++slot) {
      m_tuning.sessions->give(std::move((*slot)->m_session));
    }
  }
  m_slots.clear();
  m_scheduler.reset();
  m_recorder.reset();
}

void SegmentedDownloader::setObserver(DownloadObserver* observer) {
  m_observer.store(observer);
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  m_shared->observerSet = true;
  m_shared->changed.notify_all();
}

std::string SegmentedDownloader::FullPath_() const {
  return Files::joinPath({m_task.saveDir, m_task.saveFileName});
}

bool SegmentedDownloader::MayCall_(const std::shared_ptr<Shared>& shared) {
  std::lock_guard<std::mutex> lock(shared->mutex);
  return !shared->destroying;
}

bool SegmentedDownloader::StopRequested_() const {
  return m_requestsEnd.load() || m_status.load() == DownloadStatus::STOPPING;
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
  {
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->changed.wait(lock, [&] { return shared->observerSet || shared->destroying; });
    if (shared->destroying) return;
  }

  LOG_INFO("M thread start: %s -> %s", m_task.url.c_str(), m_task.saveFileName.c_str());
  m_failReason = "failed to download " + m_task.saveFileName;
  if (m_threadCount <= 0) {
    m_status = DownloadStatus::ERRONEOUS;
    LOG_ERROR("fail to start the first download thread");
    return;
  }
  for (int index = 1; index <= m_threadCount; ++index) {
    m_slots.push_back(std::make_unique<ConnectionSlot>(index));
    ConnectionSlot& slot = *m_slots.back();
    slot.m_session = m_tuning.sessions ? m_tuning.sessions->take() : std::make_unique<Net::HttpSession>();
    slot.m_session->setCaFile(m_tuning.caFile);
  }
  SchedulerLimits limits;
  limits.maxRetryUnknownSize = m_tuning.maxRetryUnknownSize;
  limits.maxRetryKnownSize = m_tuning.maxRetryKnownSize;
  limits.maxServerFaults = m_tuning.maxServerFaults;
  limits.minProductiveRate = m_tuning.minProductiveRate;
  limits.maxPermanentFailures = m_tuning.maxPermanentFailures;
  limits.giveUpAfterMs = m_tuning.giveUpAfterMs;
  limits.retry = m_tuning.retry;
  limits.tickMs = m_tuning.tick.count();
  limits.sources = static_cast<int>(m_sources.size());
  limits.minSplitBytes = m_tuning.minSplitBytes;
  limits.splitSeconds = m_tuning.splitSeconds;
  m_scheduler = std::make_unique<SegmentScheduler>(*m_recorder, m_threadCount, limits);
  {
    // A record of an earlier run: the first request asks for its first
    // missing byte (whether the record still holds is known from the answer).
    ProgressRecorder earlier;
    if (earlier.readRecord(FullPath_() + ".rec") && earlier.task().url == m_task.url && !earlier.segments().empty()) {
      m_scheduler->resumeFrom(earlier.segments().front().start, earlier.segments().front().end);
    }
  }
  StartAssigned_();
  LOG_INFO("master loop start, %d download threads initialized", static_cast<int>(m_slots.size()));

  std::int64_t last = 0;
  Clock::time_point nextTick = Clock::now() + m_tuning.tick;
  std::uint64_t tick = 0;
  while (m_scheduler->outcome() == SegmentScheduler::Outcome::Running) {
    std::vector<std::pair<int, RequestEnd>> ended;
    int answerSlot = -1;
    long answerStatus = 0;
    HeaderMap answerHeaders;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->changed.wait_until(lock, nextTick, [&] {
        return !shared->ended.empty() || (shared->answerSlot >= 0 && !shared->answered) ||
               m_status.load() == DownloadStatus::STOPPING;
      });
      ended.swap(shared->ended);
      if (shared->answerSlot >= 0 && !shared->answered) {
        shared->answerTaken = true;
        answerSlot = shared->answerSlot;
        answerStatus = shared->answerStatus;
        answerHeaders = shared->answerHeaders;
      }
    }
    const auto answer = [&](bool accepted) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->answered = true;
      shared->accepted = accepted;
      shared->changed.notify_all();
    };
    if (m_status.load() == DownloadStatus::STOPPING) {
      if (answerSlot >= 0) answer(false);
      break;
    }

    if (answerSlot >= 0) {
      const bool accepted =
          HandleFirstAnswer_(*m_slots[static_cast<std::size_t>(answerSlot)], answerStatus, answerHeaders);
      // The other connections start before the first one writes a byte,
      // each on half of the largest range.
      if (m_scheduler->outcome() == SegmentScheduler::Outcome::Running) StartAssigned_();
      answer(accepted);
      last = m_recorder->downloadedBytes();
    }
    for (const auto& [position, how] : ended) {
      ConnectionSlot& slot = *m_slots[static_cast<std::size_t>(position)];
      Net::RetryAfter retryAfter;
      if (how == RequestEnd::Busy) {
        retryAfter = Net::parseRetryAfter(slot.m_retryAfter, Platform::systemSeconds());
        if (retryAfter.kind == Net::RetryAfter::Kind::Invalid) {
          LOG_WARNING("SegmentedDownloader thread %d: %s ignored, the usual back-off applies", slot.m_index,
                      retryAfter.problem.c_str());
        }
      }
      m_scheduler->requestEnded(position, slot.m_current.load(), how, MillisecondsSince_(slot.m_startedAt), retryAfter);
      if (how != RequestEnd::Covered && how != RequestEnd::Stopped && how != RequestEnd::LocalError &&
          m_sources.size() > 1 && slot.m_current.load() == slot.m_start) {
        // Nothing came from there: this connection tries the next place.
        slot.m_source = (slot.m_source + 1) % m_sources.size();
        LOG_WARNING("SegmentedDownloader thread %d: moving to %s", slot.m_index, m_sources[slot.m_source].c_str());
      }
    }
    const Clock::time_point now = Clock::now();
    if (now >= nextTick) {
      Tick_(tick);
      if (tick & 1) {
        // Bytes per second over the last two ticks.
        const std::int64_t downloaded = m_recorder->downloadedBytes();
        const std::int64_t periodMs = std::max<std::int64_t>(1, 2 * m_tuning.tick.count());
        m_speed = (downloaded - last) * 1000 / periodMs;
        last = downloaded;
        int running = 0;
        for (int position = 0; position < m_scheduler->slotCount(); ++position) {
          if (m_scheduler->slot(position).state == SegmentScheduler::SlotState::Running) ++running;
        }
        m_scheduler->setConnectionRate(running > 0 ? m_speed / running : 0);
      }
      ++tick;
      nextTick += m_tuning.tick;
      if (nextTick < now) nextTick = now + m_tuning.tick;
    }
    if (m_scheduler->outcome() == SegmentScheduler::Outcome::Running) StartAssigned_();
  }

  {
    // The outcome is known: what still runs is no longer needed.
    std::lock_guard<std::mutex> lock(shared->mutex);
    m_requestsEnd = true;
    shared->changed.notify_all();
  }
  if (m_status.load() != DownloadStatus::STOPPING && m_scheduler->outcome() == SegmentScheduler::Outcome::Failed) {
    m_status = DownloadStatus::ERRONEOUS;
    LOG_ERROR("%s", m_scheduler->failure().c_str());
    LOG_ERROR("download failed, break out!");
  }
  {
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->changed.wait(lock, [&] { return shared->runningRequests == 0; });
  }
  LOG_INFO("master loop exit, status_=%d", static_cast<int>(m_status.load()));
  FinalCallback_();
}

void SegmentedDownloader::Tick_(std::uint64_t tick) {
  m_scheduler->tick();
  // The request time-outs: a ranged request ends after the total time-out
  // (the next one resumes where it stopped); one without ranges cannot
  // resume, so it ends only when no byte came for that long.
  const Clock::time_point now = Clock::now();
  for (int position = 0; position < m_scheduler->slotCount(); ++position) {
    if (m_scheduler->slot(position).state != SegmentScheduler::SlotState::Running) continue;
    ConnectionSlot& slot = *m_slots[static_cast<std::size_t>(position)];
    const std::int64_t current = slot.m_current.load();
    if (current != slot.m_lastCurrent) {
      slot.m_lastCurrent = current;
      slot.m_lastDataAt = now;
    }
    const Clock::time_point since = m_rangesHonoured ? slot.m_startedAt : slot.m_lastDataAt;
    if (now - since >= m_tuning.requestTimeout) slot.m_cut = true;
  }
  RefreshProgress_();
  if ((tick & 3) == 3) m_recorder->saveRecord();
  ReportProgress_();
}

void SegmentedDownloader::RefreshProgress_() {
  for (int position = 0; position < m_scheduler->slotCount(); ++position) {
    m_scheduler->progress(position, m_slots[static_cast<std::size_t>(position)]->m_current.load());
  }
}

void SegmentedDownloader::ReportProgress_() {
  DownloadObserver* observer = m_observer.load();
  if (observer == nullptr) return;
  ProgressInputs inputs;
  inputs.fileSize = m_task.fileSize;
  inputs.fileSizeText = m_task.fileSizeText;
  inputs.downloaded = m_recorder->downloadedBytes();
  inputs.remaining = m_recorder->remainingBytes();
  inputs.sizeKnown = m_recorder->sizeKnown();
  inputs.speed = m_speed;
  observer->onProgress(ProgressPercent(inputs), ProgressText(inputs));
}

void SegmentedDownloader::StartAssigned_() {
  std::vector<Assignment> work;
  {
    // Splits are placed after what the running requests have written so
    // far, and they write nothing more until their ends are lowered.
    std::vector<std::unique_lock<std::mutex>> writes;
    writes.reserve(m_slots.size());
    for (const auto& slot : m_slots) writes.emplace_back(slot->m_writing);
    RefreshProgress_();
    work = m_scheduler->assign();
    // Every range is final before any of the new requests asks for its own.
    for (const Assignment& assignment : work) {
      ConnectionSlot& slot = *m_slots[static_cast<std::size_t>(assignment.slot)];
      slot.m_start = assignment.start;
      slot.m_end = assignment.end;
      if (assignment.shortened >= 0) {
        m_slots[static_cast<std::size_t>(assignment.shortened)]->m_end = assignment.shortenedEnd;
      }
    }
  }
  for (const Assignment& assignment : work) {
    ConnectionSlot& slot = *m_slots[static_cast<std::size_t>(assignment.slot)];
    if (!StartRequest_(slot)) m_scheduler->requestEnded(assignment.slot, assignment.start, RequestEnd::LocalError, 0);
  }
}

bool SegmentedDownloader::OpenTarget_(ConnectionSlot& slot) {
  slot.m_file = openTargetAt(FullPath_(), slot.m_start, slot.m_index);
  return slot.m_file != nullptr;
}

bool SegmentedDownloader::StartRequest_(ConnectionSlot& slot) {
  slot.m_current = slot.m_start;
  slot.m_cut = false;
  slot.m_startedAt = Clock::now();
  slot.m_lastDataAt = slot.m_startedAt;
  slot.m_lastCurrent = slot.m_start;
  slot.m_file.reset();
  if (!m_recorder->sizeKnown()) {
    LOG_INFO("starting first request");
  } else {
    if (!OpenTarget_(slot)) return false;
    LOG_INFO("starting new request");
  }
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    ++m_shared->runningRequests;
  }
  try {
    std::thread([this, request = &slot] { RequestFunc_(request); }).detach();
  } catch (const std::system_error& error) {
    LOG_ERROR("SegmentedDownloader thread %d: cannot start a request: %s", slot.m_index, error.what());
    slot.m_file.reset();
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    --m_shared->runningRequests;
    m_shared->changed.notify_all();
    return false;
  }
  return true;
}

bool SegmentedDownloader::AcceptResponse_(const ConnectionSlot& slot, long statusCode, const HeaderMap& headers,
                                          RequestEnd& refusal) const {
  refusal = RequestEnd::Refused;
  if (statusCode == 206) {
    const auto found = headers.find("Content-Range");
    std::int64_t first = -1;
    std::int64_t total = 0;
    if (found != headers.end() && parseContentRange(found->second, first, total) && first == slot.m_start) {
      if (total == m_task.fileSize) return true;
      // The file is not the one whose size the first answer announced.
      refusal = RequestEnd::ServerFault;
    }
    LOG_WARNING("SegmentedDownloader thread %d: Content-Range \"%s\" does not fit bytes %lld- of %lld", slot.m_index,
                found == headers.end() ? "" : found->second.c_str(), static_cast<long long>(slot.m_start),
                static_cast<long long>(m_task.fileSize));
    return false;
  }
  // A whole body fits only a request that starts at byte 0.
  if (statusCode == 200 && slot.m_start == 0) return true;
  if (statusCode >= 400) refusal = ByStatus_(statusCode);
  LOG_WARNING("SegmentedDownloader thread %d: status %ld refused for a request from %lld", slot.m_index, statusCode,
              static_cast<long long>(slot.m_start));
  return false;
}

bool SegmentedDownloader::AwaitTarget_(ConnectionSlot* slot, long statusCode, const HeaderMap& headers) {
  const std::shared_ptr<Shared> shared = m_shared;
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->answerSlot = slot->m_index - 1;
  shared->answerStatus = statusCode;
  shared->answerHeaders = headers;
  shared->answerTaken = false;
  shared->answered = false;
  shared->changed.notify_all();
  shared->changed.wait(lock, [&] { return shared->answered || (StopRequested_() && !shared->answerTaken); });
  const bool accepted = shared->answered && shared->accepted;
  shared->answerSlot = -1;
  return accepted;
}

bool SegmentedDownloader::HandleFirstAnswer_(ConnectionSlot& slot, long statusCode, const HeaderMap& headers) {
  if (!PrepareFile_(slot, statusCode, headers)) {
    m_scheduler->fail("the target could not be prepared", m_failCause);
    return false;
  }
  const std::int64_t end = m_scheduler->sizeKnown(slot.m_index - 1, m_rangesHonoured);
  slot.m_end = end;
  // The resumed record already holds the first bytes: the request stops.
  if (end < 0) return false;
  if (!OpenTarget_(slot)) return false;
  return true;
}

void SegmentedDownloader::RequestFunc_(ConnectionSlot* slot) {
  const std::shared_ptr<Shared> shared = m_shared;
  const std::int64_t start = slot->m_start;
  const std::int64_t end = slot->m_end.load();
  const bool first = !slot->m_file;

  HttpRequest request;
  request.url = m_sources[slot->m_source];
  request.connectTimeout = m_tuning.connectTimeout;
  // The time-outs are the master's (at its tick, through m_cut).
  request.timeout = std::chrono::milliseconds(0);
  request.headers = {{"Range", "bytes=" + std::to_string(start) + "-" +
                                   (end == Assignment::OpenEnd ? std::string() : std::to_string(end))}};
  // The last byte the reply carries (the first answer tells it).
  std::int64_t replyLast = end;
  request.onProgress = [&](std::int64_t, std::int64_t) {
    return !StopRequested_() && !slot->m_cut.load() &&
           SegmentScheduler::delivered(slot->m_current.load(), slot->m_end.load(), replyLast, 0).goOn;
  };
  bool headersSeen = false;
  RequestEnd refusal = RequestEnd::Refused;
  bool refused = false;
  request.onHeaders = [&](long statusCode, const HeaderMap& headers) {
    headersSeen = true;
    if (first) {
      // The first answer: a 206 from where it asked (ranges work) or a whole body.
      std::int64_t from = -1;
      std::int64_t total = 0;
      const bool ranged = statusCode == 206 && headers.count("Content-Range") != 0 &&
                          parseContentRange(headers.find("Content-Range")->second, from, total) && from == start;
      if (!ranged && statusCode != 200) {
        LOG_WARNING("SegmentedDownloader thread %d: first answer refused, status %ld", slot->m_index, statusCode);
        refused = true;
        if (statusCode >= 400) refusal = ByStatus_(statusCode);
        return false;
      }
      if (!AwaitTarget_(slot, statusCode, headers)) return false;
      replyLast = ranged ? std::min(end, m_task.fileSize - 1) : m_task.fileSize - 1;
      return true;
    }
    refused = !AcceptResponse_(*slot, statusCode, headers, refusal);
    return !refused;
  };
  request.onWrite = [&](const char* data, std::size_t size) -> std::size_t {
    if (StopRequested_() || !slot->m_file) return 0;
    const auto deliveredNow = [&] {
      return SegmentScheduler::delivered(slot->m_current.load(), slot->m_end.load(), replyLast,
                                         static_cast<std::int64_t>(size));
    };
    // The rate is paid outside the lock, so that a split never waits on it;
    // the end can only come down meanwhile.
    if (m_rateLimit) {
      const std::int64_t wanted = deliveredNow().keep;
      if (wanted > 0 && !m_rateLimit->take(static_cast<std::size_t>(wanted),
                                           [&] { return StopRequested_() || slot->m_cut.load(); })) {
        return 0;
      }
    }
    const std::lock_guard<std::mutex> lock(slot->m_writing);
    const SegmentScheduler::Delivery delivery = deliveredNow();
    if (delivery.keep > 0) {
      slot->m_file->write(data, static_cast<std::streamsize>(delivery.keep));
      if (!*slot->m_file) return 0;
      slot->m_current.fetch_add(delivery.keep);
    }
    // Anything short of size ends the transfer.
    return delivery.goOn ? size : 0;
  };

  HttpResponse response = slot->m_session->get(request);
  if (first && !headersSeen && response.errorCode == 0 && response.statusCode >= 200 && response.statusCode < 300) {
    // An answer without a body still tells whether there is a size.
    AwaitTarget_(slot, response.statusCode, response.headers);
  }
  bool written = true;
  if (slot->m_file) {
    slot->m_file->flush();
    written = static_cast<bool>(*slot->m_file);
    if (!written) LOG_ERROR("SegmentedDownloader thread %d: writing the target failed", slot->m_index);
  }
  const std::int64_t current = slot->m_current.load();
  RequestEnd how = RequestEnd::NetworkError;
  if (StopRequested_()) {
    how = RequestEnd::Stopped;
  } else if (current > slot->m_end.load()) {
    how = RequestEnd::Covered;
  } else if (!written) {
    how = RequestEnd::LocalError;
  } else if (slot->m_cut.load()) {
    how = RequestEnd::TimedOut;
  } else if (refused) {
    how = refusal;
  } else if (response.statusCode >= 400) {
    how = ByStatus_(response.statusCode);
  } else if (response.peerRefused()) {
    // A certificate, a redirect or a proxy that will refuse again.
    how = RequestEnd::Permanent;
  } else if (response.statusCode != 0 && (response.errorCode == 0 || response.endedShort())) {
    // The answer ended before the bytes it announced (or we asked for).
    how = RequestEnd::ServerFault;
  }
  if (how != RequestEnd::Covered && how != RequestEnd::Stopped) {
    LOG_WARNING("SegmentedDownloader thread %d: request bytes=%lld-%lld ended at %lld, status %ld, error %d %s",
                slot->m_index, static_cast<long long>(start), static_cast<long long>(slot->m_end.load()),
                static_cast<long long>(current), response.statusCode, response.errorCode, response.errorText.c_str());
  }
  // What each request took, so that a download's requests can be added up
  // (bytes fetched twice, from which source).
  LOG_INFO("SegmentedDownloader thread %d: %s wrote %lld bytes from %lld", slot->m_index, request.url.c_str(),
           static_cast<long long>(std::max<std::int64_t>(0, current - start)), static_cast<long long>(start));
  slot->m_retryAfter = how == RequestEnd::Busy ? response.header("Retry-After") : std::string();
  slot->m_file.reset();
  // Hands the slot back to the master, which may restart it from here on:
  // nothing of it is touched afterwards.
  std::lock_guard<std::mutex> lock(shared->mutex);
  shared->ended.emplace_back(slot->m_index - 1, how);
  --shared->runningRequests;
  shared->changed.notify_all();
}

bool SegmentedDownloader::PrepareFile_(const ConnectionSlot& slot, long statusCode, const HeaderMap& headers) {
  LOG_INFO("HttpDownloader1::PrepareFile_ by thread %d", slot.m_index);
  const auto contentRange = headers.find("Content-Range");
  const auto contentLength = headers.find("Content-Length");
  std::int64_t size = 0;
  std::int64_t first = -1;
  if (statusCode == 206 && contentRange != headers.end()) {
    parseContentRange(contentRange->second, first, size);
  } else if (statusCode != 206 && contentLength != headers.end()) {
    // The length of a partial answer is that of the part, not of the file.
    size = parseDecimalSize(contentLength->second);
  }
  m_task.fileSize = size;
  m_task.fileSizeText = FormatSize(size);
  if (size == 0) {
    LOG_ERROR("failed to calulate file size");
    for (const auto& [name, value] : headers) LOG_ERROR("%s: %s", name.c_str(), value.c_str());
    return false;
  }
  if (size > m_tuning.maxFileSize) {
    LOG_ERROR("announced size %lld of %s is above the limit of %lld bytes", static_cast<long long>(size),
              m_task.saveFileName.c_str(), static_cast<long long>(m_tuning.maxFileSize));
    return false;
  }
  m_rangesHonoured = statusCode == 206;
  if (!m_rangesHonoured) LOG_WARNING("SegmentedDownloader: the server ignores Range, one request from byte 0");

  return m_target.prepare(m_task, m_rangesHonoured, *m_recorder, m_failReason, m_failCause, m_bytesNeeded);
}

void SegmentedDownloader::FinalCallback_() {
  // The owner may destroy this object inside a callback: everything needed
  // afterwards is copied first, and nothing of the object is touched after
  // the first callback.
  const std::shared_ptr<Shared> shared = m_shared;
  DownloadObserver* const observer = m_observer.load();
  const std::string fullPath = FullPath_();
  const std::string failReason = m_failReason;
  const DownloadFailure failCause = m_scheduler ? m_scheduler->failureCause() : DownloadFailure::Other;

  if (m_recorder->isComplete()) {
    if (m_status == DownloadStatus::STOPPING) {
      // Destroyed just as the last bytes arrived: the complete record lets
      // the next downloader of this task finish at once.
      m_recorder->saveRecord();
      return;
    }
    m_status = DownloadStatus::FINISHED;
    LOG_INFO("download finish, break out!");
  }

  if (m_status.load() == DownloadStatus::FINISHED) {
    if (MayCall_(shared)) ReportProgress_();
    m_recorder->removeRecord();
    if (observer == nullptr || !MayCall_(shared)) return;
    const bool installed = observer->onFileComplete(fullPath);
    if (!MayCall_(shared)) return;
    if (installed) {
      observer->onSucceeded();
    } else {
      observer->onFailed(DownloadFailure::PackageBroken, "afterSavedToStorage " + fullPath);
    }
    return;
  }

  m_recorder->saveRecord();
  if (m_status.load() == DownloadStatus::STOPPING) return;
  if (observer != nullptr && MayCall_(shared)) {
    LOG_INFO("download failed: %s", describe(failCause));
    observer->onFailed(failCause, failReason);
  }
}
