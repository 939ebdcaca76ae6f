/*
 * Queues analytics events from any thread and lets one worker thread store them and send them to
 * the collector. initialize queues a session start, the add calls append to the same queue and
 * quit appends the session end. The worker takes the whole queue at once, Apply_ turns each
 * command into JSON in the event store, and SendStep_ posts the init request first and batches
 * after it. m_mutex guards the queue and the state flags; the store, the session and the retry
 * state belong to the worker once it runs, so file and network work needs no lock.
 */
#include "analytics/analyticsclient.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <ctime>

#include "analytics/collectorsigning.h"
#include "fs/jsondocument.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/system.h"

namespace Analytics {

namespace {

// A client error that sending again would not cure (time-outs and rate limits
// excepted): the events are kept for a later run instead of being retried now.
bool IsLastingRefusal_(const CollectorReply& reply) {
  // A 401 counts as lasting, while 429, 503 and a request without an answer do not. SendBatch_
  // handles 400 and 413 before it asks here.
  return reply.delivered && reply.status >= 400 && reply.status < 500 && reply.status != 408 && reply.status != 429;
}

std::int64_t Now_() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

// The game key becomes part of the request address.
bool IsUsableGameKey_(const std::string& key) {
  // A character such as '/' or '?' would change the path that Post_ builds from the key.
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The events are JSON text already, so they are joined without parsing: {a} and {b} become
// [{a},{b}].
std::string JoinBatch_(const std::vector<std::string>& events) {
  std::string body = "[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) body += ',';
    body += events[i];
  }
  body += ']';
  return body;
}

}  // namespace

DeviceInfo thisDevice() {
  Platform::OperatingSystemInfo os = Platform::operatingSystemInfo();
  // The values are matched to the fields of DeviceInfo by position, so this order must follow the
  // struct.
  return {os.platform, os.osVersion, os.manufacturer, os.device};
}

AnalyticsClient::AnalyticsClient(ClientOptions options)
    : m_options(std::move(options)),
      m_transport(m_options.transport),
      m_store(m_options.storePath, m_options.storeWriter, m_options.storeMaxBytes) {}

AnalyticsClient::~AnalyticsClient() {
  quit();
}

void AnalyticsClient::setBuild(const std::string& build) {
  std::lock_guard lock(m_mutex);
  // The worker reads m_session without the lock, so what goes into it is fixed once initialize has
  // succeeded.
  if (m_initialized || m_quitRequested) {
    LOG_WARNING("analytics: the build can only be set before initialisation");
    return;
  }
  m_build = build;
}

void AnalyticsClient::setCustomUserId(const std::string& userId) {
  std::lock_guard lock(m_mutex);
  if (m_initialized || m_quitRequested) {
    LOG_WARNING("analytics: the user id can only be set before initialisation");
    return;
  }
  m_userId = userId;
}

void AnalyticsClient::setVerboseLogging(bool enabled) {
  m_verbose = enabled;
}

bool AnalyticsClient::initialize(const std::string& gameKey, const std::string& secretKey) {
  std::lock_guard lock(m_mutex);
  if (m_initialized || m_quitRequested) {
    LOG_WARNING("analytics: initialise ignored, the client is already %s", m_initialized ? "initialised" : "shut down");
    return false;
  }
  // Each refusal here and below returns before any state changes, so initialize may be called
  // again with better values.
  if (gameKey.empty() || secretKey.empty()) {
    LOG_WARNING("analytics: no game key or secret key configured, analytics events are not sent");
    return false;
  }
  if (!IsUsableGameKey_(gameKey)) {
    LOG_WARNING(
        "analytics: the game key holds characters other than letters, digits, - and _; analytics events are not sent");
    return false;
  }
  if (m_options.collectorUrl.empty()) {
    LOG_WARNING("analytics: no collector address configured, analytics events are not sent");
    return false;
  }
  m_gameKey = gameKey;
  m_secretKey = secretKey;
  m_session.userId = m_userId;
  m_session.build = m_build;
  m_session.sessionId = newSessionId();
  m_session.device = m_options.device;
  m_sessionStart = Clock::now();
  m_initialized = true;
  // This command is the first in the queue, because the add calls refuse events until
  // m_initialized is set under this same lock. Apply_ relies on that: it loads the store and fills
  // in the session number before any event is built.
  Command start;
  start.startsSession = true;
  start.fields.category = EventFields::Category::User;
  start.fields.createdAt = Now_();
  m_commands.push_back(std::move(start));
  // Everything the worker reads without the lock has been set by now. A held client leaves the
  // queue to grow until resume or quit starts the thread.
  if (!m_options.held) m_worker = std::thread(&AnalyticsClient::WorkerThreadFunc_, this);
  return true;
}

void AnalyticsClient::resume() {
  std::lock_guard lock(m_mutex);
  // A thread that is not joinable has not been started yet, so a second resume cannot start a
  // second worker.
  if (m_initialized && !m_quitRequested && !m_worker.joinable()) {
    m_worker = std::thread(&AnalyticsClient::WorkerThreadFunc_, this);
  }
}

bool AnalyticsClient::addDesignEvent(const std::string& eventId) {
  if (!isValidDesignEventId(eventId)) {
    LOG_WARNING("analytics: design event id refused (1 to 5 parts of 1 to 64 letters, digits, blanks or -_.()!?): %s",
                toValidUtf8(eventId).c_str());
    return false;
  }
  Command command;
  command.fields.category = EventFields::Category::Design;
  command.fields.eventId = eventId;
  // The time is taken in the caller, so a long wait in the queue does not shift the event.
  command.fields.createdAt = Now_();
  std::lock_guard lock(m_mutex);
  // The check and the push share one lock, so no event can land in the queue behind the session
  // end that quit adds.
  if (!m_initialized || m_quitRequested) return false;
  m_commands.push_back(std::move(command));
  m_wake.notify_all();
  return true;
}

bool AnalyticsClient::addErrorEvent(ErrorSeverity severity, const std::string& message) {
  // The limit counts bytes, not characters: 8192 bytes pass and 8193 are refused.
  if (message.empty() || message.size() > MAX_ERROR_MESSAGE_LENGTH) {
    LOG_WARNING("analytics: error event refused, its message has %zu bytes (1 to %zu allowed)", message.size(),
                MAX_ERROR_MESSAGE_LENGTH);
    return false;
  }
  Command command;
  command.fields.category = EventFields::Category::Error;
  command.fields.severity = severity;
  command.fields.message = message;
  command.fields.createdAt = Now_();
  std::lock_guard lock(m_mutex);
  if (!m_initialized || m_quitRequested) return false;
  m_commands.push_back(std::move(command));
  m_wake.notify_all();
  return true;
}

void AnalyticsClient::quit() {
  std::unique_lock lock(m_mutex);
  if (m_quitRequested) {
    // A later caller waits until the first one has joined the worker and released the transport;
    // the destructor depends on this when another thread is already quitting.
    m_done.wait(lock, [this] { return m_quitFinished; });
    return;
  }
  m_quitRequested = true;
  // The deadline is fixed before the worker is woken, so storing the last events and sending them
  // share one quitTimeout.
  const Clock::time_point deadline = Clock::now() + m_options.quitTimeout;
  if (m_initialized) {
    Command end;
    end.fields.category = EventFields::Category::SessionEnd;
    // The length comes from the steady clock, so a change of the system time cannot distort it.
    // Part seconds are cut off: 90.9 seconds give 90.
    end.fields.length = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_sessionStart).count();
    end.fields.createdAt = Now_();
    m_commands.push_back(std::move(end));
  }
  // A held worker still stores and sends the session.
  if (m_initialized && !m_worker.joinable()) m_worker = std::thread(&AnalyticsClient::WorkerThreadFunc_, this);
  m_wake.notify_all();
  if (m_worker.joinable()) {
    if (!m_done.wait_until(lock, deadline, [this] { return m_workerDone; })) {
      // A request still under way is given up; its events stay stored.
      m_abortTransfers = true;
    }
    // The worker may still need the mutex to set m_workerDone, so joining with the lock held would
    // deadlock after a time-out.
    lock.unlock();
    m_worker.join();
    lock.lock();
  }
  // Closes the connection to the collector.
  m_transport.reset();
  m_quitFinished = true;
  m_done.notify_all();
}

void AnalyticsClient::WorkerThreadFunc_() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    std::deque<Command> commands;
    commands.swap(m_commands);
    // The flag is read under the same lock as the swap. When it is set, the commands just taken
    // include the session end, and nothing can follow them.
    const bool quitting = m_quitRequested;
    lock.unlock();
    if (!commands.empty()) {
      for (const Command& command : commands) Apply_(command);
      // One save covers all commands taken together, and it comes before any sending, so the
      // events are already in the store when a request fails.
      m_store.saveToFile();
    }
    if (quitting) {
      // Flush_ does not look at m_nextAttempt, so the last attempt is made even in the middle of a
      // back-off.
      Flush_();
      lock.lock();
      m_workerDone = true;
      m_done.notify_all();
      return;
    }
    const bool progressed = SendStep_();
    lock.lock();
    const auto woken = [this] { return !m_commands.empty() || m_quitRequested; };
    // After a successful request the loop starts again at once, which stores new commands between
    // two batches. woken() is also checked here because commands may have arrived while the lock
    // was released.
    if (progressed || woken()) continue;
    if (HasWork_()) {
      // A new command ends this wait early and is stored, but SendStep_ still holds back requests
      // until m_nextAttempt.
      m_wake.wait_until(lock, m_nextAttempt, woken);
    } else {
      m_wake.wait(lock, woken);
    }
  }
}

void AnalyticsClient::Apply_(const Command& command) {
  if (command.startsSession) {
    m_store.loadFromFile();
    m_session.sessionNum = m_store.nextSessionNum();
    // The collector needs a user id that stays the same from run to run.
    if (m_session.userId.empty()) m_session.userId = m_store.installationId();
  }
  // The offset is the one known now: events applied before the init answer arrives are stored with
  // offset 0.
  m_store.add(buildEventJson(m_session, command.fields, m_clockOffset));
}

bool AnalyticsClient::HasWork_() const {
  // Until init has succeeded there is work even with an empty store. After m_sendingStopped
  // nothing more is sent by this client, though Apply_ goes on storing events.
  return !m_sendingStopped && (!m_initDone || !m_store.empty());
}

bool AnalyticsClient::SendStep_() {
  if (!HasWork_() || Clock::now() < m_nextAttempt) return false;
  if (!m_initDone) return RequestInit_() == Outcome::Sent;
  return SendBatch_() == Outcome::Sent;
}

void AnalyticsClient::Flush_() {
  // The abort flag is tested between requests too, so no new batch starts once quit has run out of
  // time. The first outcome other than Sent ends the loop, as there is no time for back-off.
  while (HasWork_() && !m_abortTransfers) {
    const Outcome outcome = m_initDone ? SendBatch_() : RequestInit_();
    if (outcome != Outcome::Sent) break;
  }
  if (m_verbose && !m_store.empty()) LOG_INFO("analytics: %zu events kept for a later run", m_store.size());
}

AnalyticsClient::Outcome AnalyticsClient::RequestInit_() {
  const CollectorReply reply = Post_("init", buildInitJson(m_session));
  if (reply.delivered && reply.status == 200) {
    m_initDone = true;
    m_failures = 0;
    Files::JsonDocument document(cJSON_ParseWithLength(reply.body.data(), reply.body.size()));
    const cJSON* enabled = cJSON_GetObjectItemCaseSensitive(document.get(), "enabled");
    // A body that is not JSON or lacks the field gives a null item, which is not false, so sending
    // goes on.
    if (cJSON_IsFalse(enabled)) {
      LOG_WARNING("analytics: the collector has disabled event collection for this game");
      m_sendingStopped = true;
      return Outcome::Stop;
    }
    const cJSON* serverTs = cJSON_GetObjectItemCaseSensitive(document.get(), "server_ts");
    // The bounds keep the cast within 64 bits. With server_ts 1700000100 and a local time of
    // 1700000000 the offset is 100, which buildEventJson adds to each later client_ts.
    if (cJSON_IsNumber(serverTs) && serverTs->valuedouble > 0 && serverTs->valuedouble < 1e13) {
      m_clockOffset = static_cast<std::int64_t>(serverTs->valuedouble) - Now_();
    }
    return Outcome::Sent;
  }
  if (IsLastingRefusal_(reply)) {
    LOG_WARNING("analytics: the collector refused the session (status %ld); events are kept for a later run",
                reply.status);
    m_sendingStopped = true;
    return Outcome::Stop;
  }
  return RetryLater_("init", reply);
}

AnalyticsClient::Outcome AnalyticsClient::SendBatch_() {
  const std::vector<std::string> events = m_store.front(m_options.maxBatchEvents, m_options.maxBatchBytes);
  const CollectorReply reply = Post_("events", JoinBatch_(events));
  if (reply.delivered && reply.status >= 200 && reply.status < 300) {
    m_failures = 0;
    // Only the worker changes the store, so its front still holds exactly the events just posted.
    // Saving right after keeps a later run from sending them again.
    m_store.removeFront(events.size());
    m_store.saveToFile();
    return Outcome::Sent;
  }
  // This must come before IsLastingRefusal_, which is true for both codes and would keep the batch
  // at the front of the store. Returning Sent lets the next batch follow at once.
  if (reply.delivered && (reply.status == 400 || reply.status == 413)) {
    // Sending the same events again would be refused again.
    LOG_WARNING("analytics: the collector refused %zu events (status %ld); they are dropped", events.size(),
                reply.status);
    m_failures = 0;
    m_store.removeFront(events.size());
    m_store.saveToFile();
    return Outcome::Sent;
  }
  if (IsLastingRefusal_(reply)) {
    LOG_WARNING("analytics: the collector refused the events (status %ld); they are kept for a later run",
                reply.status);
    m_sendingStopped = true;
    return Outcome::Stop;
  }
  return RetryLater_("events", reply);
}

CollectorReply AnalyticsClient::Post_(const char* endpoint, const std::string& json) {
  CollectorRequest request;
  std::string base = m_options.collectorUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  request.url = base + "/v2/" + m_gameKey + "/" + endpoint;
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json;
  if (m_options.useGzip) {
    std::string compressed;
    // If compression fails, the plain JSON goes out without the Content-Encoding header.
    if (gzipCompress(json, compressed)) {
      request.body = std::move(compressed);
      request.headers.emplace_back("Content-Encoding", "gzip");
    }
  }
  // The signature is made after compression because it must cover the bytes that are really sent.
  request.headers.emplace_back("Authorization", signBody(m_secretKey, request.body));
  request.connectTimeout = m_options.connectTimeout;
  request.timeout = m_options.requestTimeout;
  // quit sets this flag at its deadline to end a running post; the pointer stays valid because
  // quit joins the worker before the client goes away.
  request.abort = &m_abortTransfers;
  // The HTTP transport is made here, on the worker, at its first request:
  // setting up the HTTP library (TLS included) takes milliseconds that the
  // run, which may be about to start the game, need not wait for.
  if (!m_transport) m_transport = makeHttpCollectorTransport();
  CollectorReply reply = m_transport->post(request);
  if (m_verbose) {
    LOG_INFO("analytics: %s request of %zu bytes: %s, status %ld", endpoint, request.body.size(),
             reply.delivered ? "answered" : "no answer", reply.status);
  }
  return reply;
}

AnalyticsClient::Outcome AnalyticsClient::RetryLater_(const char* what, const CollectorReply& reply) {
  // Only the first failure in a row is logged; a success, or a dropped batch, resets the count.
  if (m_failures == 0) {
    LOG_WARNING("analytics: %s request failed (%s, status %ld); retrying later", what,
                reply.delivered ? "answered" : "no answer", reply.status);
  }
  ++m_failures;
  Net::RetryPolicy policy;
  policy.maxAttempts = 0;  // events are kept until they are delivered
  policy.base = m_options.retryDelay;
  policy.cap = m_options.maxRetryDelay;
  policy.retryAfterCap = m_options.maxServerDelay;
  const Net::RetryAfter retryAfter = Net::parseRetryAfter(reply.retryAfter, Platform::systemSeconds());
  if (retryAfter.kind == Net::RetryAfter::Kind::Invalid) {
    LOG_WARNING("analytics: %s ignored, the usual back-off applies", retryAfter.problem.c_str());
  }
  // m_failures is already raised, so the first failure is passed as 1.
  const Net::RetryPolicy::Decision decision = policy.next(m_failures, m_jitter(), retryAfter);
  // A collector that asks for more than the longest wait allowed is tried again after that.
  m_nextAttempt = Clock::now() + (decision.serverWaitTooLong ? policy.retryAfterCap : decision.wait);
  return Outcome::Retry;
}

}  // namespace Analytics
