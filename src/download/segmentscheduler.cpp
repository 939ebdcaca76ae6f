#include "download/segmentscheduler.h"

#include <algorithm>

SegmentScheduler::SegmentScheduler(ProgressRecorder& recorder, int slotCount, SchedulerLimits limits)
    : m_recorder(recorder), m_limits(limits), m_slots(static_cast<std::size_t>(std::max(slotCount, 0))) {
  if (m_limits.jitterSeed != 0) m_jitter = Net::RetryJitter(m_limits.jitterSeed);
}

std::vector<Assignment> SegmentScheduler::assign() {
  std::vector<Assignment> work;
  if (outcome() != Outcome::Running) return work;
  const auto running = [this] {
    return std::any_of(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.state == SlotState::Running; });
  };
  if (!m_recorder.sizeKnown()) {
    // One request asks for everything until its answer tells the size.
    if (m_probeWait > 0 || running()) return work;
    for (int i = 0; i < slotCount(); ++i) {
      Slot& slot = m_slots[static_cast<std::size_t>(i)];
      if (slot.state != SlotState::Idle) continue;
      slot = Slot{SlotState::Running, m_firstByte, m_firstLastByte};
      work.push_back(Assignment{i, m_firstByte, m_firstLastByte});
      break;
    }
    return work;
  }
  // Without ranges only one request from byte 0 can write the file.
  if (!m_rangesHonoured && running()) return work;
  for (int i = 0; i < slotCount(); ++i) {
    Slot& slot = m_slots[static_cast<std::size_t>(i)];
    if (slot.state != SlotState::Idle) continue;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t splitPoint = 0;
    if ((!m_rangesHonoured && !work.empty()) || !m_recorder.takeSegment(start, end, splitPoint, splitThreshold())) {
      // Nothing to hand out now, and nothing will be but what a failing
      // request gives back, which that request's own connection takes.
      for (Slot& idle : m_slots) {
        if (idle.state == SlotState::Idle) idle.state = SlotState::Retired;
      }
      break;
    }
    Assignment assignment{i, start, end};
    if (splitPoint > 0) {
      for (int j = 0; j < slotCount(); ++j) {
        Slot& other = m_slots[static_cast<std::size_t>(j)];
        if (other.state == SlotState::Running && other.start < splitPoint && other.end > splitPoint) {
          // The running request keeps the byte at the split point.
          other.end = splitPoint;
          assignment.shortened = j;
          assignment.shortenedEnd = splitPoint;
        }
      }
    }
    slot = Slot{SlotState::Running, start, end};
    work.push_back(assignment);
  }
  const bool allRetired =
      std::all_of(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.state == SlotState::Retired; });
  if (allRetired && !m_recorder.isComplete()) {
    fail("no download thread left with " + std::to_string(m_recorder.remainingBytes()) + " bytes missing",
         m_lastFailureCause);
  }
  return work;
}

std::int64_t SegmentScheduler::sizeKnown(int index, bool rangesHonoured) {
  m_rangesHonoured = rangesHonoured;
  Slot& slot = m_slots[static_cast<std::size_t>(index)];
  slot.end = -1;
  if (!rangesHonoured) {
    for (Slot& other : m_slots) {
      if (&other != &slot) other.state = SlotState::Retired;
    }
  }
  const std::vector<Segment>& segments = m_recorder.segments();
  if (segments.empty() || segments.front().start != slot.start || segments.front().taken) return slot.end;
  std::int64_t start = 0;
  std::int64_t splitPoint = 0;
  m_recorder.takeSegment(start, slot.end, splitPoint);
  return slot.end;
}

void SegmentScheduler::progress(int index, std::int64_t current) {
  const Slot& slot = m_slots[static_cast<std::size_t>(index)];
  if (slot.state == SlotState::Running && m_recorder.sizeKnown() && slot.end != Assignment::OpenEnd) {
    m_recorder.markDone(slot.start, std::min(current, slot.end + 1) - 1);
  }
}

bool SegmentScheduler::Productive_(const Slot& slot, std::int64_t current, RequestEnd how,
                                   std::int64_t elapsedMs) const {
  // Without ranges only getting further than ever before is progress.
  const std::int64_t bytes = m_rangesHonoured ? current - slot.start : current - m_highWater;
  if (bytes <= 0) return false;
  // A request the time-out ended must also have kept moving: a server that
  // sends a byte now and then would otherwise never fail.
  return how != RequestEnd::TimedOut ||
         bytes * 1000 >= m_limits.minProductiveRate * std::max<std::int64_t>(elapsedMs, 1);
}

void SegmentScheduler::requestEnded(int index, std::int64_t current, RequestEnd how, std::int64_t elapsedMs,
                                    const Net::RetryAfter& retryAfter) {
  Slot& slot = m_slots[static_cast<std::size_t>(index)];
  if (slot.state != SlotState::Running) return;
  const bool sized = m_recorder.sizeKnown() && slot.end != Assignment::OpenEnd;
  if (sized) m_recorder.markDone(slot.start, std::min(current, slot.end + 1) - 1);
  if (how == RequestEnd::Covered || (sized && current > slot.end)) {
    if (current > slot.start) m_serverFaults = 0;
    m_failuresInARow = 0;
    slot.state = SlotState::Idle;
    return;
  }
  const bool productive = sized && Productive_(slot, current, how, elapsedMs);
  if (sized) {
    if (m_rangesHonoured) {
      // Not the byte a request split off this one starts at: that one is running.
      std::int64_t to = slot.end;
      for (const Slot& other : m_slots) {
        if (&other != &slot && other.state == SlotState::Running && other.start > current && other.start <= to) {
          to = other.start - 1;
        }
      }
      m_recorder.releaseRange(current, to);
    } else {
      // Without ranges a request cannot resume: the next one starts over.
      m_highWater = std::max(m_highWater, current);
      m_recorder.resetTo(m_recorder.task());
    }
  }
  if (how == RequestEnd::Stopped || productive) {
    if (productive) {
      m_serverFaults = 0;
      m_failuresInARow = 0;
    }
    slot.state = SlotState::Idle;
    return;
  }
  CountFailure_(how);
  slot.state = SlotState::Waiting;
  slot.waitTicks = WaitTicks_(retryAfter);
  if (!m_recorder.sizeKnown()) m_probeWait = slot.waitTicks;
}

int SegmentScheduler::WaitTicks_(const Net::RetryAfter& retryAfter) {
  const Net::RetryPolicy::Decision decision = m_limits.retry.next(m_failuresInARow, m_jitter(), retryAfter);
  if (decision.serverWaitTooLong && m_limits.sources <= 1) {
    fail("the server asks to wait " + std::to_string(retryAfter.delay.count() / 1000) + " s, longer than " +
             std::to_string(m_limits.retry.retryAfterCap.count() / 1000) + " s",
         DownloadFailure::ServerBusy);
  }
  const std::int64_t tickMs = std::max<std::int64_t>(m_limits.tickMs, 1);
  const std::int64_t ticks = std::max<std::int64_t>(1, (decision.wait.count() + tickMs - 1) / tickMs);
  // Ticks run on the master's clock, so the first one may come at once after
  // the request ended: a wait the server asked for gets one tick more, never
  // less than it asked.
  return static_cast<int>(retryAfter.kind == Net::RetryAfter::Kind::Delay ? ticks + 1 : ticks);
}

void SegmentScheduler::CountFailure_(RequestEnd how) {
  ++m_retryCount;
  ++m_failuresInARow;
  switch (how) {
    case RequestEnd::Permanent:
      ++m_permanentFailures;
      m_lastFailureCause = DownloadFailure::PackageMissing;
      break;
    case RequestEnd::Busy: m_lastFailureCause = DownloadFailure::ServerBusy; break;
    case RequestEnd::ServerFault:
    case RequestEnd::TimedOut:
      ++m_serverFaults;
      m_lastFailureCause = DownloadFailure::ServerUnreachable;
      break;
    case RequestEnd::NetworkError: m_lastFailureCause = DownloadFailure::ServerUnreachable; break;
    default: m_lastFailureCause = DownloadFailure::Other; break;
  }
  const int limit = m_recorder.sizeKnown() ? m_limits.maxRetryKnownSize : m_limits.maxRetryUnknownSize;
  if (m_permanentFailures >= m_limits.maxPermanentFailures * std::max(m_limits.sources, 1)) {
    // Another try would get the same answer.
    fail(std::to_string(m_permanentFailures) + " answers that a retry cannot change, set status_ to ERRONEOUS",
         DownloadFailure::PackageMissing);
  } else if (m_retryCount > limit) {
    fail("max_retry(" + std::to_string(limit) + ") exceeded, set status_ to ERRONEOUS", m_lastFailureCause);
  } else if (m_serverFaults > m_limits.maxServerFaults) {
    fail(std::to_string(m_serverFaults) +
             " replies in a row ended short of what they announced or stalled, set status_ to ERRONEOUS",
         m_lastFailureCause);
  }
}

SegmentScheduler::Delivery SegmentScheduler::delivered(std::int64_t current, std::int64_t end, std::int64_t replyLast,
                                                       std::int64_t size) {
  // Bytes past end belong to another request. A reply that ends right at
  // end is read to its end, so that its connection stays open for the next
  // request; one that goes on past a lowered end is cut the moment end is
  // written, not when the server sends more (a paced or stalled server may
  // send it much later).
  Delivery delivery;
  // Written so that an open end (INT64_MAX) cannot overflow.
  if (current <= end) delivery.keep = end - current < size ? end - current + 1 : size;
  delivery.goOn = delivery.keep == size && (end - current >= size || end >= replyLast);
  return delivery;
}

std::int64_t SegmentScheduler::splitThreshold() const {
  std::int64_t threshold = m_limits.minSplitBytes;
  if (m_connectionRate > 0) threshold = std::min(threshold, m_connectionRate * m_limits.splitSeconds);
  return std::max(threshold, ProgressRecorder::MinSplitLength);
}

void SegmentScheduler::tick() {
  if (m_probeWait > 0) --m_probeWait;
  for (Slot& slot : m_slots) {
    if (slot.state == SlotState::Waiting && --slot.waitTicks <= 0) slot.state = SlotState::Idle;
  }
  const std::int64_t remaining = m_recorder.sizeKnown() ? m_recorder.remainingBytes() : -1;
  if (m_failuresInARow == 0 || remaining != m_lastRemaining) {
    m_stuckMs = 0;
  } else {
    m_stuckMs += m_limits.tickMs;
  }
  m_lastRemaining = remaining;
  if (m_limits.giveUpAfterMs > 0 && m_stuckMs >= m_limits.giveUpAfterMs) {
    fail(
        "only failed requests and no new byte for " + std::to_string(m_stuckMs / 1000) + " s, set status_ to ERRONEOUS",
        m_lastFailureCause);
  }
}

void SegmentScheduler::fail(std::string reason, DownloadFailure cause) {
  if (m_failed) return;
  m_failed = true;
  m_failure = std::move(reason);
  m_cause = cause;
}

SegmentScheduler::Outcome SegmentScheduler::outcome() const {
  if (m_failed) return Outcome::Failed;
  if (m_recorder.isComplete()) return Outcome::Complete;
  return Outcome::Running;
}
