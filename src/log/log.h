#pragma once
// Launcher logging: printf-style calls at INFO, WARNING and ERROR (DEBUG is
// compiled in but switched off). Messages are queued to one background worker
// that writes them in the order logged; a full queue makes the caller wait, so
// nothing is dropped. Before initLogging() has run, messages are discarded.

#include <string>

#if defined(__clang__)
#define MORVIK_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#elif defined(__GNUC__)
// gnu_printf: the C99 rules the formatting follows; on mingw plain printf would
// check against the Microsoft runtime's older ones (no %zu).
#define MORVIK_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(gnu_printf, fmtIndex, firstArg)))
#else
#define MORVIK_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

namespace Log {

enum class Level { Debug = 100, Info = 300, Warning = 500, Error = 800, Fatal = 1000 };

// The level's name as written in the log file ("INFO", "WARNING", ...).
const char* levelName(Level level);

// Formats with printf rules and queues the message. Any thread.
void logf(Level level, const char* format, ...) MORVIK_PRINTF_FORMAT(2, 3);

// Starts the log worker on first use (once per process) and makes a
// LauncherFileLogSink on filePath the one sink. A later call replaces the sink
// after the messages queued so far are written. Failures are silent.
void initLogging(const std::string& filePath);

// Blocks until every message queued before the call has reached the sink.
void flushLog();

}  // namespace Log

#define LOG_DEBUG(...) ::Log::logf(::Log::Level::Debug, __VA_ARGS__)
#define LOG_INFO(...) ::Log::logf(::Log::Level::Info, __VA_ARGS__)
#define LOG_WARNING(...) ::Log::logf(::Log::Level::Warning, __VA_ARGS__)
#define LOG_ERROR(...) ::Log::logf(::Log::Level::Error, __VA_ARGS__)
