#pragma once
// Our client of the analytics collector (REST API version 2). It offers the
// seven operations the launcher needs: set build, set custom user id, verbose
// logging switch, initialise with the game key and secret key, add design
// event, add error event, quit.
//
// Every operation may be called from any thread; the calls only queue work
// for the client's own worker thread, which keeps the events in an event
// store file (so that they survive a run without network), starts the
// session with the collector's init call and sends the events in batches,
// retrying with growing delays while the collector cannot be reached. Events
// the collector refuses as malformed are dropped. The keys are never logged.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "analytics/analyticsevent.h"
#include "analytics/collectortransport.h"
#include "analytics/eventstore.h"
#include "net/retrypolicy.h"

namespace Analytics {

// A coarse description of the machine this runs on.
DeviceInfo thisDevice();

struct ClientOptions {
  // Scheme and host of the collector, e.g. "https://api.gameanalytics.com".
  std::string collectorUrl;
  // The event store file; empty keeps events in memory only.
  std::string storePath;
  EventStore::FileWriter storeWriter;
  std::size_t storeMaxBytes = EventStore::DEFAULT_MAX_BYTES;
  // Null: HTTP over the launcher's session.
  std::shared_ptr<ICollectorTransport> transport;
  DeviceInfo device = thisDevice();
  bool useGzip = true;
  std::chrono::milliseconds connectTimeout{3000};
  std::chrono::milliseconds requestTimeout{5000};
  // The longest wait after the first failed request, doubled after each
  // further one up to maxRetryDelay; each wait is spread at random below it
  // (see Net::RetryPolicy). A collector's Retry-After is honoured up to
  // maxServerDelay.
  std::chrono::milliseconds retryDelay{1000};
  std::chrono::milliseconds maxRetryDelay{60000};
  std::chrono::milliseconds maxServerDelay{600000};
  // How long quit may spend on its last sending attempt.
  std::chrono::milliseconds quitTimeout{3000};
  std::size_t maxBatchEvents = 50;
  std::size_t maxBatchBytes = 256 * 1024;
  // The worker (loading and writing the store, sending) starts only at
  // resume() or quit(); events added before are queued in memory.
  bool held = false;
};

class AnalyticsClient {
 public:
  explicit AnalyticsClient(ClientOptions options);
  // Quits (see quit).
  ~AnalyticsClient();
  AnalyticsClient(const AnalyticsClient&) = delete;
  AnalyticsClient& operator=(const AnalyticsClient&) = delete;

  // The build and the user id take effect at initialize; later calls are
  // ignored with a WARNING.
  void setBuild(const std::string& build);
  void setCustomUserId(const std::string& userId);
  // Logs each request and its outcome at INFO. Off by default.
  void setVerboseLogging(bool enabled);

  // Starts the session: loads the event store, queues the session start and
  // starts the worker. Without a custom user id the session uses an id made
  // once per installation and kept in the event store. False (with a WARNING that never shows the keys) when
  // a key or the collector address is missing or the game key holds
  // characters that do not belong in an address; false as well when called
  // again or after quit.
  bool initialize(const std::string& gameKey, const std::string& secretKey);

  // Starts the worker of an initialised client made with options.held; does
  // nothing otherwise (also when called again).
  void resume();

  // Queue one event; false when refused: before initialize, after quit, an
  // invalid id (WARNING), a message longer than MAX_ERROR_MESSAGE_LENGTH
  // bytes (WARNING).
  bool addDesignEvent(const std::string& eventId);
  bool addErrorEvent(ErrorSeverity severity, const std::string& message);

  // Ends the session (session end event), makes a last attempt to send what
  // is stored, and stops the worker. Returns once nothing is being sent, at
  // the latest about quitTimeout plus a second after the call. Unsent events
  // stay in the store. Later calls of every operation are ignored; a second
  // quit waits for the first.
  void quit();

 private:
  using Clock = std::chrono::steady_clock;

  struct Command {
    bool startsSession = false;
    EventFields fields;
  };

  enum class Outcome { Sent, Retry, Stop };

  void WorkerThreadFunc_();
  void Apply_(const Command& command);
  bool HasWork_() const;
  bool SendStep_();
  void Flush_();
  Outcome RequestInit_();
  Outcome SendBatch_();
  CollectorReply Post_(const char* endpoint, const std::string& json);
  Outcome RetryLater_(const char* what, const CollectorReply& reply);

  const ClientOptions m_options;
  // The options' transport, or the HTTP one made by the worker when it first
  // sends. Worker thread only, until quit releases it after the worker ended.
  std::shared_ptr<ICollectorTransport> m_transport;
  std::atomic<bool> m_verbose{false};
  std::atomic<bool> m_abortTransfers{false};

  // Guarded by m_mutex.
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::deque<Command> m_commands;
  std::string m_build;
  std::string m_userId;
  bool m_initialized = false;
  bool m_quitRequested = false;
  bool m_workerDone = false;
  bool m_quitFinished = false;
  Clock::time_point m_sessionStart;
  std::thread m_worker;  // started under m_mutex

  // Worker thread only (set before it starts).
  std::string m_gameKey;
  std::string m_secretKey;
  EventStore m_store;
  SessionAnnotations m_session;
  std::int64_t m_clockOffset = 0;
  bool m_initDone = false;
  bool m_sendingStopped = false;
  int m_failures = 0;
  Clock::time_point m_nextAttempt;
  Net::RetryJitter m_jitter;
};

}  // namespace Analytics
