#include "log/log.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "log/launcherfilelogsink.h"

namespace Log {
namespace {

spdlog::level::level_enum ToSpdlog_(Level level) {
  switch (level) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warning: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Fatal: return spdlog::level::critical;
  }
  return spdlog::level::info;
}

Level FromSpdlog_(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warning;
    case spdlog::level::err: return Level::Error;
    default: return Level::Fatal;
  }
}

// Runs on the log worker thread and hands each message to the current
// LauncherFileLogSink. The mutex only guards swapping the sink on re-init.
class WorkerSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  void replace(std::unique_ptr<LauncherFileLogSink> sink) {
    std::lock_guard lock(m_sinkMutex);
    m_sink = std::move(sink);
  }

  void waitWritten(std::uint64_t count) {
    std::unique_lock lock(m_countMutex);
    m_countChanged.wait(lock, [&] { return m_written >= count; });
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    {
      std::lock_guard lock(m_sinkMutex);
      if (m_sink) m_sink->writeLogMessage(FromSpdlog_(msg.level), std::string(msg.payload.data(), msg.payload.size()));
    }
    std::lock_guard lock(m_countMutex);
    ++m_written;
    m_countChanged.notify_all();
  }
  void flush_() override {}

 private:
  std::mutex m_sinkMutex;
  std::unique_ptr<LauncherFileLogSink> m_sink;
  std::mutex m_countMutex;
  std::condition_variable m_countChanged;
  std::uint64_t m_written = 0;
};

constexpr std::size_t kQueueSlots = 1024;

struct Worker {
  std::shared_ptr<WorkerSink> sink = std::make_shared<WorkerSink>();
  // Each queue slot holds a message with its inline buffer (about 400 bytes),
  // all made up front when logging starts, at the start of every run: 1024
  // are plenty for a launcher's bursts (a full queue only makes the caller
  // wait) and cost a tenth of the page faults of the library's 8192.
  std::shared_ptr<spdlog::details::thread_pool> pool = std::make_shared<spdlog::details::thread_pool>(kQueueSlots, 1);
  std::shared_ptr<spdlog::async_logger> logger =
      std::make_shared<spdlog::async_logger>("launcher", sink, pool, spdlog::async_overflow_policy::block);
  std::atomic<std::uint64_t> queued{0};
  std::mutex queueOrder;  // keeps the queued count and the queue in the same order

  Worker() {
    logger->set_level(spdlog::level::info);
    logger->set_pattern("%v");
  }
};

std::atomic<Worker*> g_worker{nullptr};
std::once_flag g_workerOnce;

Worker& Worker_() {
  // Lives until the process ends, like the logging library's worker.
  std::call_once(g_workerOnce, [] { g_worker.store(new Worker()); });
  return *g_worker.load();
}

}  // namespace

const char* levelName(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warning: return "WARNING";
    case Level::Error: return "ERROR";
    case Level::Fatal: return "FATAL";
  }
  return "INFO";
}

void logf(Level level, const char* format, ...) {
  Worker* w = g_worker.load();
  if (w == nullptr || !w->logger->should_log(ToSpdlog_(level))) return;

  char stackBuffer[1024];
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, args);
  va_end(args);
  std::string text;
  if (needed < 0) {
    text = format;
  } else if (static_cast<size_t>(needed) < sizeof stackBuffer) {
    text.assign(stackBuffer, static_cast<size_t>(needed));
  } else {
    std::vector<char> heap(static_cast<size_t>(needed) + 1);
    std::vsnprintf(heap.data(), heap.size(), format, copy);
    text.assign(heap.data(), static_cast<size_t>(needed));
  }
  va_end(copy);

  std::lock_guard lock(w->queueOrder);
  w->logger->log(ToSpdlog_(level), spdlog::string_view_t(text.data(), text.size()));
  ++w->queued;
}

void initLogging(const std::string& filePath) {
  Worker& w = Worker_();
  flushLog();
  w.sink->replace(std::make_unique<LauncherFileLogSink>(filePath));
}

void flushLog() {
  Worker* w = g_worker.load();
  if (w == nullptr) return;
  w->sink->waitWritten(w->queued.load());
}

}  // namespace Log
