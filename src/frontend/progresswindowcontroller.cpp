/*
 * Joins a native window to a LauncherSession. The window's reports come in through the handler
 * methods and start, retry or close the session; the session calls back through the Screen
 * methods, where render turns its model into a plain view for the window. Closing goes through
 * onCloseRequested, whether the window or the session asks, and m_closing lets it happen once.
 */
#include "frontend/progresswindowcontroller.h"

#include <atomic>
#include <functional>
#include <utility>

#include "frontend/dialogtexts.h"

using Platform::ProgressWindow;

// The session's channel over the native window's post. After close() nothing
// more is handed to the window, and what it still holds is dropped there.
class ProgressWindowController::WindowChannel final : public UiChannel {
 public:
  explicit WindowChannel(ProgressWindow& window) : m_window(window) {}

  void post(std::function<void()> work) override {
    if (m_closed->load()) return;
    m_window.post([closed = m_closed, work = std::move(work)] {
      // Checked again here, since close() may come between posting and running.
      if (!closed->load()) work();
    });
  }
  void close() override { m_closed->store(true); }

 private:
  ProgressWindow& m_window;
  // Shared with each posted closure, so the flag can still be read after the channel is gone.
  const std::shared_ptr<std::atomic<bool>> m_closed = std::make_shared<std::atomic<bool>>(false);
};

ProgressWindowController::ProgressWindowController(ProgressWindow& window, std::string cmdLine, WindowServices services)
    : m_window(window),
      m_cmdLine(std::move(cmdLine)),
      m_services(std::move(services)),
      m_session(std::make_shared<WindowChannel>(window), *this, window.loadText(ProgressWindow::TEXT_UNZIP_PREFIX)) {}

// After a normal close this closes the session a second time, which it must tolerate.
ProgressWindowController::~ProgressWindowController() {
  m_session.close();
  m_networkMonitor.reset();
}

int ProgressWindowController::run() {
  return m_window.runModal(*this);
}

void ProgressWindowController::onOpen() {
  render(m_session.viewModel());

  // Stored before the session starts, because isOnline answers false while it is null; the factory
  // must not return null.
  m_networkMonitor = m_services.startNetworkMonitor();
  if (m_networkMonitor->hasInternetConnection()) {
    m_session.start(m_services.makePipeline);
  } else {
    m_window.showErrorBox(
        std::string(DialogTexts::ERROR_BOX_CAPTION),
        DialogTexts::errorBoxText(DialogTexts::NO_CONNECTION_TITLE, DialogTexts::NO_CONNECTION_DETAIL));
    m_services.closeLauncher(*m_session.view());
  }
}

void ProgressWindowController::onRetryClicked() {
  if (!m_closing) m_session.retry();
}

void ProgressWindowController::onCloseRequested() {
  if (m_closing) return;
  m_closing = true;
  m_networkMonitor.reset();
  m_session.close();
  // The callback captures this, so the controller must live until the grace time has passed.
  m_window.runAfter(CLOSE_GRACE_MS, [this] { m_window.end(RESULT_CLOSED); });
}

void ProgressWindowController::render(const DialogViewModel& model) {
  Platform::ProgressWindowView view;
  view.marquee = model.isMarquee();
  view.position = model.progressPosition();
  view.statusVisible = model.isStatusVisible();
  view.statusText = model.statusText();
  view.statusLeftAligned = model.isStatusLeftAligned();
  view.retryVisible = model.isRetryVisible();
  view.causeLine =
      DialogTexts::failureCauseText(DialogTexts::userLanguage(), model.failureCause(),
                                    [this](const std::string& line) { return m_window.fitsCauseLine(line); });
  // Needs causeLine filled in above, and remembers the phase, so it is called once per render.
  view.announcement = m_announcement.update(model, view.causeLine);
  // Decided on every render: the installed launcher's flag may change while
  // the window is open.
  view.brandLogo = DialogViewModel::logoResource(m_cmdLine.empty(), m_services.commandLineIsVelqua(), [this] {
                     return m_services.installedIsVelqua();
                   }) == DialogViewModel::LOGO_BRAND;
  m_window.render(view);
}

void ProgressWindowController::hideScreen() {
  m_window.hide();
}

void ProgressWindowController::closeScreen() {
  onCloseRequested();
}

bool ProgressWindowController::isOnline() {
  return m_networkMonitor && m_networkMonitor->hasInternetConnection();
}
