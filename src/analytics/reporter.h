#pragma once
// The run's analytics reporter: set-up of the analytics client for the run,
// the two calls through which every other component reports milestones
// (design events) and failures (error events), and the shutdown that the end
// of the run performs (endLauncher). One per run, owned by the run context
// and handed to the parts that report; tests build their own. None of its
// calls reports failure: an event that is refused, dropped or never
// delivered does not change the run. Before start, and after shutdown,
// events are only logged.
//
// Threads: every call may come from any thread; the client behind it is
// guarded by the reporter's mutex.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "log/log.h"

struct LaunchSettings;

namespace Analytics {

class AnalyticsClient;

class Reporter {
 public:
  Reporter() = default;
  // Shuts down (see shutdown).
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Configures the analytics client for this run (build = launcherVersion,
  // the installed launcher's as the run read it from "version.json", -1 when
  // unknown; custom user id = the run's user id; offline store and log in
  // the project's launcher directory), starts its session with the keys of
  // the run's deployment settings and sends "launcher:init". Call once,
  // after the log is set up. With no keys configured nothing is sent.
  // Held: the client's worker (its store on disk, the sending) waits until
  // resume() or shutdown(), so that it does not compete with what the run
  // does before the game starts; events are queued meanwhile.
  enum class Work { Now, Held };
  void start(const LaunchSettings& run, int launcherVersion, Work work = Work::Now);

  // The same with the keys and the collector address given instead of the
  // deployment's.
  void start(const LaunchSettings& run, int launcherVersion, const std::string& gameKey, const std::string& secretKey,
             const std::string& collectorUrl, Work work = Work::Now);

  // Lets a held client's worker start. Nothing happens otherwise.
  void resume();

  // Logs the id (INFO) and sends one design event with exactly that id.
  void reportDesignEvent(const std::string& eventId);

  // Formats the message (printf rules, at most 4095 bytes), logs it (ERROR)
  // and sends it as a critical error event: the message, " log:", then as
  // much of the end of the launcher's "launcher.log" as fits the collector's
  // limit of 8192 characters. An empty result or a formatting failure sends
  // and logs nothing. Caller-composed texts must be passed as arguments,
  // never as the format.
  void reportErrorEvent(const char* format, ...) MORVIK_PRINTF_FORMAT(2, 3);

  // A function that reports each text it is given as reportErrorEvent does
  // (the text as it is, never as a format); for parts that hand their error
  // events to the caller. Valid while this reporter lives.
  std::function<void(const std::string& text)> errorEventSink();

  // Ends the analytics session and waits until nothing is being sent any
  // more; returns within a few seconds even when the collector cannot be
  // reached. Later events are not sent. Safe to call more than once, and
  // without start having run; a start after it starts a new session.
  void shutdown();

 private:
  std::shared_ptr<AnalyticsClient> Client_(std::string* logPath = nullptr);

  std::mutex m_mutex;
  std::shared_ptr<AnalyticsClient> m_client;  // guarded by m_mutex
  bool m_shutDown = false;                    // guarded by m_mutex
  // The launcher's log, whose end goes with each error event. Guarded by
  // m_mutex.
  std::string m_logPath;
};

}  // namespace Analytics
