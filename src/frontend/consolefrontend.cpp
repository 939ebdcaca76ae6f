#include "frontend/consolefrontend.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <thread>
#include <utility>

#include "frontend/dialogtexts.h"
#include "install/unzip.h"
#include "pipeline/launchercore.h"

namespace {

// The window's timer period: how often the current manager is driven.
constexpr std::chrono::milliseconds kTickPeriod{50};

bool envSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

void ConsoleFrontEnd::Queue::push(Report report) {
  {
    std::lock_guard lock(mutex);
    reports.push_back(std::move(report));
  }
  changed.notify_one();
}

ConsoleFrontEnd::ConsoleFrontEnd(std::istream& in, std::ostream& out)
    : m_in(in),
      m_out(out),
      m_view(DialogTexts::loadText(DialogTexts::userLanguage(), DialogTexts::TEXT_UNZIP_PREFIX)) {}

ConsoleFrontEnd::~ConsoleFrontEnd() {
  LAUNCHER::Platform::unregisterMainWindow(this);
  MiscUtil::setUnzipListener(nullptr);
  if (m_core) m_core->setProgressListener(nullptr);
}

bool ConsoleFrontEnd::displayAvailable() {
  return envSet("DISPLAY") || envSet("WAYLAND_DISPLAY");
}

void ConsoleFrontEnd::StartInputReader_() {
  std::thread([queue = m_queue, &in = m_in] {
    std::string line;
    while (std::getline(in, line)) queue->push(Report{Report::Kind::Enter});
    queue->push(Report{Report::Kind::InputEnded});
  }).detach();
}

int ConsoleFrontEnd::run(RunContext& context) {
  LAUNCHER::Platform::registerMainWindow(this);
  MiscUtil::setUnzipListener(this);
  m_core = std::make_shared<LauncherCore>(context);
  m_core->setProgressListener(this);
  std::thread([core = m_core] { core->start(); }).detach();
  StartInputReader_();

  for (;;) {
    std::deque<Report> reports;
    {
      std::unique_lock lock(m_queue->mutex);
      m_queue->changed.wait_for(lock, kTickPeriod, [this] { return !m_queue->reports.empty(); });
      reports.swap(m_queue->reports);
    }
    for (const Report& report : reports) {
      if (!Handle_(report)) {
        // Nothing reaches this front-end any more once it has closed.
        LAUNCHER::Platform::unregisterMainWindow(this);
        MiscUtil::setUnzipListener(nullptr);
        m_core->setProgressListener(nullptr);
        return CLOSED;
      }
    }
    Render_();
    m_core->tick();
  }
}

bool ConsoleFrontEnd::Handle_(const Report& report) {
  switch (report.kind) {
    case Report::Kind::Progress: m_view.onProgress(report.value, report.text); break;
    case Report::Kind::Error:
      m_view.onDownloadError(report.value, true);
      // Without input nobody can press Enter: give up as a closed window would.
      if (m_inputEnded) {
        Render_();
        return false;
      }
      break;
    case Report::Kind::UnzipBegin: m_view.onUnzipBegin(); break;
    case Report::Kind::UnzipProgress: m_view.onUnzipProgress(report.value, report.count, report.text.c_str()); break;
    case Report::Kind::UnzipEnd: m_view.onUnzipEnd(); break;
    case Report::Kind::Enter:
      if (m_view.isRetryVisible() && m_view.onRetryClicked(true)) m_core->retry();
      break;
    case Report::Kind::InputEnded:
      m_inputEnded = true;
      if (m_view.isRetryVisible()) return false;
      break;
    case Report::Kind::Close: return false;
  }
  return true;
}

void ConsoleFrontEnd::Render_() {
  if (!m_view.isStatusVisible() || m_view.statusText().empty()) return;
  std::string line;
  if (m_view.isMarquee()) {
    line = "[ .. ] ";
  } else {
    char percent[16];
    std::snprintf(percent, sizeof percent, "[%3d%%] ", m_view.progressPosition());
    line = percent;
  }
  line += m_view.statusText();
  if (m_view.isRetryVisible()) line += " Press Enter to retry.";
  // While unpacking, one line per percent step is enough.
  std::string key = m_view.isUnzipping() ? line.substr(0, 7) : line;
  if (key == m_lastKey) return;
  m_lastKey = std::move(key);
  m_out << line << std::endl;
}

void ConsoleFrontEnd::onProgress(int, int percent, std::string text) {
  m_queue->push(Report{Report::Kind::Progress, percent, 0, std::move(text)});
}

void ConsoleFrontEnd::onError(int type, std::string) {
  m_queue->push(Report{Report::Kind::Error, type});
}

void ConsoleFrontEnd::onUnzipBegin(int entryCount) {
  m_queue->push(Report{Report::Kind::UnzipBegin, 0, entryCount});
}

void ConsoleFrontEnd::onUnzipProgress(int index, int entryCount, const char* entryName) {
  m_queue->push(Report{Report::Kind::UnzipProgress, index, entryCount, entryName != nullptr ? entryName : ""});
}

void ConsoleFrontEnd::onUnzipEnd(bool) {
  m_queue->push(Report{Report::Kind::UnzipEnd});
}

void ConsoleFrontEnd::hide() {}

void ConsoleFrontEnd::postClose() {
  m_queue->push(Report{Report::Kind::Close});
}
