#include "frontend/progresswindowcontroller.h"

#include <thread>
#include <utility>

#include "frontend/dialogtexts.h"
#include "install/unzip.h"
#include "settings/cmdline.h"

using LAUNCHER::Platform::ProgressWindow;

ProgressWindowController::ProgressWindowController(ProgressWindow& window, std::string cmdLine, DialogServices services)
    : m_window(window),
      m_cmdLine(std::move(cmdLine)),
      m_services(std::move(services)),
      m_viewModel(window.loadText(ProgressWindow::TEXT_UNZIP_PREFIX)) {}

ProgressWindowController::~ProgressWindowController() {
  if (m_registeredAsMainWindow) LAUNCHER::Platform::unregisterMainWindow(this);
  MiscUtil::setUnzipListener(nullptr);
  if (m_pipeline) m_pipeline->setProgressListener(nullptr);
  m_networkMonitor.reset();
}

int ProgressWindowController::run() {
  LAUNCHER::Platform::registerMainWindow(this);
  m_registeredAsMainWindow = true;
  return m_window.runModal(*this);
}

void ProgressWindowController::onOpen() {
  m_viewModel.setProgressPos(-1);
  Render_();

  m_networkMonitor = m_services.startNetworkMonitor();
  if (m_networkMonitor->hasInternetConnection()) {
    MiscUtil::setUnzipListener(this);
    m_pipeline = m_services.makePipeline();
    m_pipeline->setProgressListener(this);
    // The thread keeps the pipeline alive until start() has returned,
    // whatever becomes of the window.
    std::thread([pipeline = m_pipeline] { pipeline->start(); }).detach();
  } else {
    m_window.showErrorBox(
        std::string(DialogTexts::ERROR_BOX_CAPTION),
        DialogTexts::errorBoxText(DialogTexts::NO_CONNECTION_TITLE, DialogTexts::NO_CONNECTION_DETAIL));
    m_services.endLauncher();
  }
}

void ProgressWindowController::onTimer() {
  if (m_pipeline && !m_closing) m_pipeline->tick();
}

void ProgressWindowController::onRetryClicked() {
  if (m_closing || !m_networkMonitor) return;
  if (!m_viewModel.onRetryClicked(m_networkMonitor->hasInternetConnection())) return;
  Render_();
  if (m_pipeline) m_pipeline->retry();
}

void ProgressWindowController::onCloseRequested() {
  if (m_closing) return;
  m_closing = true;
  m_networkMonitor.reset();
  MiscUtil::setUnzipListener(nullptr);
  if (m_pipeline) m_pipeline->setProgressListener(nullptr);
  m_window.runAfter(CLOSE_GRACE_MS, [this] { m_window.end(RESULT_CLOSED); });
}

void ProgressWindowController::OnDownloadError_(int type) {
  if (!m_networkMonitor) return;
  m_viewModel.onDownloadError(type, m_networkMonitor->hasInternetConnection());
  Render_();
}

void ProgressWindowController::Render_() {
  LAUNCHER::Platform::ProgressWindowView view;
  view.marquee = m_viewModel.isMarquee();
  view.position = m_viewModel.progressPosition();
  view.statusVisible = m_viewModel.isStatusVisible();
  view.statusText = m_viewModel.statusText();
  view.statusLeftAligned = m_viewModel.isStatusLeftAligned();
  view.retryVisible = m_viewModel.isRetryVisible();
  // Decided on every render: the installed launcher's flag may change while
  // the window is open.
  view.brandLogo = DialogViewModel::logoResource(m_cmdLine.empty(), m_services.commandLineIsKesto(), [this] {
                     return m_services.installedIsKesto();
                   }) == DialogViewModel::LOGO_BRAND;
  m_window.render(view);
}

void ProgressWindowController::PostToUi_(std::function<void()> work) {
  m_window.post([this, work = std::move(work)] {
    if (!m_closing) work();
  });
}

void ProgressWindowController::onProgress(int /*type*/, int percent, std::string text) {
  PostToUi_([this, percent, text = std::move(text)] {
    m_viewModel.onProgress(percent, text);
    Render_();
  });
}

void ProgressWindowController::onError(int type, std::string /*reason*/) {
  PostToUi_([this, type] { OnDownloadError_(type); });
}

void ProgressWindowController::onUnzipBegin(int /*entryCount*/) {
  PostToUi_([this] {
    m_viewModel.onUnzipBegin();
    Render_();
  });
}

void ProgressWindowController::onUnzipProgress(int index, int entryCount, const char* entryName) {
  const bool hasName = entryName != nullptr;
  PostToUi_([this, index, entryCount, hasName, name = std::string(hasName ? entryName : "")] {
    m_viewModel.onUnzipProgress(index, entryCount, hasName ? name.c_str() : nullptr);
    Render_();
  });
}

void ProgressWindowController::onUnzipEnd(bool /*success*/) {
  PostToUi_([this] {
    m_viewModel.onUnzipEnd();
    Render_();
  });
}

void ProgressWindowController::hide() {
  PostToUi_([this] { m_window.hide(); });
}

void ProgressWindowController::postClose() {
  PostToUi_([this] { onCloseRequested(); });
}
