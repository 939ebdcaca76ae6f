#include "frontend/consolefrontend.h"

#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <thread>
#include <utility>

#include "frontend/dialogtexts.h"

namespace {

bool EnvSet_(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

void ConsoleFrontEnd::WorkQueue::post(std::function<void()> work) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return;
  m_work.push_back(std::move(work));
  m_posted.notify_one();
}

void ConsoleFrontEnd::WorkQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    dropped.swap(m_work);
  }
  // Destroyed outside the lock: their captures may post.
}

std::deque<std::function<void()>> ConsoleFrontEnd::WorkQueue::takeAll() {
  std::unique_lock lock(m_mutex);
  m_posted.wait(lock, [this] { return !m_work.empty() || m_closed; });
  std::deque<std::function<void()>> work;
  work.swap(m_work);
  return work;
}

ConsoleFrontEnd::ConsoleFrontEnd(std::istream& in, std::ostream& out, LauncherSession::PipelineFactory makePipeline)
    : m_in(in),
      m_out(out),
      m_makePipeline(std::move(makePipeline)),
      m_session(m_queue, *this, DialogTexts::loadText(DialogTexts::userLanguage(), DialogTexts::TEXT_UNZIP_PREFIX)) {}

ConsoleFrontEnd::~ConsoleFrontEnd() {
  m_session.close();
}

bool ConsoleFrontEnd::displayAvailable() {
  return EnvSet_("DISPLAY") || EnvSet_("WAYLAND_DISPLAY");
}

void ConsoleFrontEnd::StartInputReader_() {
  // The queue, not the front-end, is captured: the thread may outlive it.
  std::thread([queue = m_queue, &in = m_in, self = this] {
    std::string line;
    while (std::getline(in, line)) queue->post([self] { self->OnEnter_(); });
    queue->post([self] { self->OnInputEnded_(); });
  }).detach();
}

int ConsoleFrontEnd::run() {
  m_session.start(m_makePipeline);
  StartInputReader_();
  while (!m_done) {
    // Everything that arrived together is shown as one line, the last state.
    for (auto& work : m_queue->takeAll()) {
      work();
      if (m_done) break;
    }
    if (!m_done) Print_();
  }
  // Nothing reaches this front-end any more once it has closed.
  m_session.close();
  return CLOSED;
}

void ConsoleFrontEnd::OnEnter_() {
  m_session.retry();
}

void ConsoleFrontEnd::OnInputEnded_() {
  m_inputEnded = true;
  GiveUpOnFailure_();
}

void ConsoleFrontEnd::render(const DialogViewModel& /*view*/) {
  if (m_inputEnded) GiveUpOnFailure_();
}

void ConsoleFrontEnd::GiveUpOnFailure_() {
  // Without input nobody can press Enter: give up as a closed window would,
  // with the failure on the terminal.
  if (!m_session.viewModel().isRetryVisible()) return;
  Print_();
  m_done = true;
}

void ConsoleFrontEnd::closeScreen() {
  m_done = true;
}

void ConsoleFrontEnd::Print_() {
  const DialogViewModel& view = m_session.viewModel();
  if (!view.isStatusVisible() || view.statusText().empty()) return;
  std::string line;
  if (view.isMarquee()) {
    line = "[ .. ] ";
  } else {
    char percent[16];
    std::snprintf(percent, sizeof percent, "[%3d%%] ", view.progressPosition());
    line = percent;
  }
  line += view.statusText();
  if (view.isRetryVisible()) line += " Press Enter to retry.";
  // The window's second line, under the first one.
  const std::string cause = DialogTexts::failureCauseText(DialogTexts::userLanguage(), view.failureCause());
  if (!cause.empty()) line += "\n       " + cause;
  // While unpacking, one line per percent step is enough.
  std::string key = view.isUnzipping() ? line.substr(0, 7) : line;
  if (key == m_lastKey) return;
  m_lastKey = std::move(key);
  m_out << line << std::endl;
}
