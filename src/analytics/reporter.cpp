/*
 * Connects the run's components to one shared analytics client. start publishes the client under
 * the mutex; the reporting calls write to the log, take a shared copy of the pointer and use it
 * outside the lock. A slow client call therefore does not hold up other threads at the mutex, and
 * a replaced client lives until its last user lets go. shutdown keeps the client but sets a flag
 * that lets a later start replace it.
 */
#include "analytics/reporter.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include "analytics/analyticsclient.h"
#include "fs/atomicfile.h"
#include "platform/filenames.h"
#include "settings/deployment.h"
#include "settings/launcherdefine.h"
#include "settings/launchsettings.h"

namespace Analytics {

namespace {

const std::string ANALYTICS_STORE_NAME = "analytics_events.json";
constexpr std::size_t ERROR_FORMAT_BUFFER_SIZE = 4096;
const std::string ERROR_LOG_SEPARATOR = " log:";

// The last maxBytes bytes of the file (all of it when shorter); false when it
// cannot be opened.
bool ReadTail_(const std::string& path, std::size_t maxBytes, std::string& tail) {
  std::ifstream file(Platform::pathFromUtf8(path), std::ios::binary);
  if (!file.is_open()) return false;
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  // For a 10000-byte file and a maximum of 8196, reading starts at offset 1804.
  if (size > static_cast<std::streamoff>(maxBytes)) {
    file.seekg(size - static_cast<std::streamoff>(maxBytes), std::ios::beg);
  } else {
    file.seekg(0, std::ios::beg);
  }
  tail.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

Reporter::~Reporter() {
  shutdown();
}

// Null before the first start. The path is copied under the same lock as the pointer, so both come
// from the same start.
std::shared_ptr<AnalyticsClient> Reporter::Client_(std::string* logPath) {
  std::lock_guard lock(m_mutex);
  if (logPath != nullptr) *logPath = m_logPath;
  return m_client;
}

void Reporter::start(const LaunchSettings& run, int launcherVersion, Work work) {
  const Settings::DeploymentSettings& settings = run.deployment;
  start(run, launcherVersion, settings.analyticsGameKey, settings.analyticsSecretKey, settings.analyticsCollector,
        work);
}

void Reporter::start(const LaunchSettings& run, int launcherVersion, const std::string& gameKey,
                     const std::string& secretKey, const std::string& collectorUrl, Work work) {
  ClientOptions options;
  options.held = work == Work::Held;
  options.collectorUrl = collectorUrl;
  // The parts are joined without a separator, so the directory strings have to bring their own.
  options.storePath = run.projectDir + Settings::DIR_LAUNCHER + ANALYTICS_STORE_NAME;
  options.storeWriter = [](const std::string& path, std::string_view content) {
    return Files::replaceFileContent(path, content) == Files::FileIoResult::Ok;
  };
  auto client = std::make_shared<AnalyticsClient>(std::move(options));
  {
    std::lock_guard lock(m_mutex);
    // A start while a session is live is refused and the client just built is discarded. After
    // shutdown the flag is set, so the old client is replaced.
    if (m_client && !m_shutDown) {
      LOG_WARNING("initAnalytics: analytics is already initialised");
      return;
    }
    m_client = client;
    m_shutDown = false;
    m_logPath = run.projectDir + Settings::DIR_LAUNCHER + Settings::LAUNCHER_LOG_NAME;
  }
  client->setBuild(std::to_string(launcherVersion));
  client->setCustomUserId(std::to_string(run.userId));
  client->setVerboseLogging(false);
  client->initialize(gameKey, secretKey);
  client->addDesignEvent("launcher:init");
}

void Reporter::reportDesignEvent(const std::string& eventId) {
  // The id is an argument and not the format, so a percent sign in it is harmless.
  LOG_INFO("%s", eventId.c_str());
  if (auto client = Client_()) client->addDesignEvent(eventId);
}

void Reporter::reportErrorEvent(const char* format, ...) {
  char buffer[ERROR_FORMAT_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // vsnprintf returns the untruncated length, so a message too long for the buffer passes this
  // test and goes on in its cut, terminated form.
  if (written <= 0) return;
  LOG_ERROR("%s", buffer);
  // The whole log rarely fits the collector's limit; its end tells most about
  // the failure.
  std::string logPath;
  auto client = Client_(&logPath);
  if (!client) return;
  std::string logTail;
  // The result is ignored on purpose of the flow: a log that cannot be opened leaves the tail
  // empty and the error event still goes out.
  ReadTail_(logPath, MAX_ERROR_MESSAGE_LENGTH + 4, logTail);
  const std::string text = composeWithTail(buffer, ERROR_LOG_SEPARATOR, logTail, MAX_ERROR_MESSAGE_LENGTH);
  client->addErrorEvent(ErrorSeverity::Critical, text);
}

void Reporter::resume() {
  if (auto client = Client_()) client->resume();
}

std::function<void(const std::string& text)> Reporter::errorEventSink() {
  return [this](const std::string& text) { reportErrorEvent("%s", text.c_str()); };
}

void Reporter::shutdown() {
  std::shared_ptr<AnalyticsClient> client;
  {
    std::lock_guard lock(m_mutex);
    client = m_client;
    m_shutDown = true;
  }
  // Called after the mutex is released, because quit may take seconds and other threads still need
  // Client_ meanwhile. The pointer stays set, so a repeated shutdown calls quit again.
  if (client) client->quit();
}

}  // namespace Analytics
