#pragma once
// Analytics events of the launcher: set-up of the analytics client for the
// run, the two wrappers through which every other component reports
// milestones (design events) and failures (error events), and the shutdown
// that the end of the run performs (endLauncher). None of them reports failure: an event that is
// refused, dropped or never delivered does not change the run.

#include <string>

#include "log/log.h"

struct LaunchSettings;

namespace Analytics {

// Configures the analytics client for this run (build = launcher version,
// custom user id = the run's user id, offline store and log in the project's
// launcher directory), starts its session with the deployment's keys and
// sends "launcher:init". Call once, after the log is set up. With no keys
// configured nothing is sent.
void initAnalytics(const LaunchSettings& run);

// The same with the keys and the collector address given instead of the
// deployment's.
void initAnalytics(const LaunchSettings& run, const std::string& gameKey, const std::string& secretKey,
                   const std::string& collectorUrl);

// Logs the id (INFO) and sends one design event with exactly that id.
// Any thread.
void gaAddDesignEvent(const std::string& eventId);

// Formats the message (printf rules, at most 4095 bytes), logs it (ERROR) and
// sends it as a critical error event: the message, " log:", then as much of
// the end of the launcher's "launcher.log" as fits the collector's limit of
// 8192 characters. An empty result or a formatting failure sends and logs
// nothing.
// Caller-composed texts must be passed as arguments, never as the format.
// Any thread.
void gaAddErrorEvent(const char* format, ...) MORVIK_PRINTF_FORMAT(1, 2);

// Ends the analytics session and waits until nothing is being sent any more;
// returns within a few seconds even when the collector cannot be reached.
// Later events are not sent. Safe to call more than once, and without
// initAnalytics having run; an initAnalytics after it starts a new session.
void shutdownAnalytics();

}  // namespace Analytics
