#include "frontend/launchersession.h"

#include <cstdint>
#include <thread>
#include <utility>

#include "frontend/dialogtexts.h"

// The view handed to the pipeline: every call becomes work for the
// front-end's thread. The session pointer is used only there, and the channel
// runs no work once the session has closed it, so the view may outlive the
// session.
class LauncherSession::ChannelView final : public LauncherView {
 public:
  ChannelView(std::shared_ptr<UiChannel> channel, LauncherSession* session)
      : m_channel(std::move(channel)), m_session(session), m_language(DialogTexts::userLanguage()) {}

  void onDownloadProgress(Settings::UpdateType /*updateType*/, int percent, std::string text) override {
    Post_([percent, text = std::move(text)](LauncherSession& session) {
      session.Apply_([&](DialogViewModel& view) { view.onProgress(percent, text); });
    });
  }
  // The reason is a log text: it stays behind.
  void onDownloadFailed(Settings::UpdateType updateType, std::string /*reason*/, FailureReport report) override {
    Post_([updateType, report = std::move(report)](LauncherSession& session) {
      session.ApplyFailure_(updateType, report);
    });
  }
  void onRepairProgress(RepairPhase phase, std::uint64_t done, std::uint64_t total) override {
    Post_([text = DialogTexts::repairProgressText(m_language, phase, done, total), phase, done,
           total](LauncherSession& session) {
      session.Apply_([&](DialogViewModel& view) { view.onRepairProgress(phase, done, total, text); });
    });
  }
  void onUnzipBegin(int /*entryCount*/) override {
    Post_([](LauncherSession& session) { session.Apply_([](DialogViewModel& view) { view.onUnzipBegin(); }); });
  }
  void onUnzipProgress(int index, int entryCount, const char* entryName) override {
    const bool hasName = entryName != nullptr;
    Post_([index, entryCount, hasName, name = std::string(hasName ? entryName : "")](LauncherSession& session) {
      session.Apply_(
          [&](DialogViewModel& view) { view.onUnzipProgress(index, entryCount, hasName ? name.c_str() : nullptr); });
    });
  }
  void onUnzipEnd(bool /*success*/) override {
    Post_([](LauncherSession& session) { session.Apply_([](DialogViewModel& view) { view.onUnzipEnd(); }); });
  }
  void hideWindow() override {
    Post_([](LauncherSession& session) { session.m_screen.hideScreen(); });
  }
  void closeWindow() override {
    Post_([](LauncherSession& session) { session.m_screen.closeScreen(); });
  }

 private:
  template <typename Work>
  void Post_(Work work) {
    m_channel->post([session = m_session, work = std::move(work)] {
      if (!session->m_closed) work(*session);
    });
  }

  std::shared_ptr<UiChannel> m_channel;
  LauncherSession* const m_session;
  // The language of the status lines the view makes itself (the repair's).
  const DialogTexts::Language m_language;
};

LauncherSession::LauncherSession(std::shared_ptr<UiChannel> channel, Screen& screen, std::string unzipPrefix)
    : m_channel(std::move(channel)),
      m_screen(screen),
      m_viewModel(std::move(unzipPrefix)),
      m_view(std::make_shared<ChannelView>(m_channel, this)) {
  // The bar runs as a marquee until the first report.
  m_viewModel.setProgressPos(-1);
}

LauncherSession::~LauncherSession() {
  close();
}

void LauncherSession::start(const PipelineFactory& makePipeline) {
  m_pipeline = makePipeline(m_view);
  std::thread([pipeline = m_pipeline] { pipeline->start(); }).detach();
}

bool LauncherSession::retry() {
  if (m_closed || !m_viewModel.isRetryVisible()) return false;
  if (!m_viewModel.onRetryClicked(m_screen.isOnline())) return false;
  m_screen.render(m_viewModel);
  if (m_pipeline) m_pipeline->retry();
  return true;
}

void LauncherSession::close() {
  if (m_closed) return;
  m_closed = true;
  m_channel->close();
}

void LauncherSession::Apply_(const std::function<void(DialogViewModel&)>& change) {
  change(m_viewModel);
  m_screen.render(m_viewModel);
}

void LauncherSession::ApplyFailure_(Settings::UpdateType updateType, const FailureReport& failure) {
  m_viewModel.onDownloadError(updateType, m_screen.isOnline(), failure);
  m_screen.render(m_viewModel);
}
