#pragma once
// One run of the launcher as a front-end serves it, shared by every front-end
// (the GTK window, the console, a native window): creates the pipeline with a
// view that carries each report over to the front-end's thread, runs the
// pipeline on a detached worker thread, applies the reports to the view model
// and passes the user's Retry on. The front-end only shows the view model and
// answers the window requests.
//
// Threads: construction, start, retry, close and every Screen call happen on
// the front-end's thread. The view handed to the pipeline may be called on any
// thread; its calls reach the screen in the order they were made.

#include <functional>
#include <memory>
#include <string>

#include "frontend/dialogviewmodel.h"
#include "frontend/uichannel.h"
#include "pipeline/launcherview.h"

struct RunContext;

class LauncherSession {
 public:
  // The pipeline as a session drives it (LauncherCore).
  class Pipeline {
   public:
    virtual ~Pipeline() = default;
    // The whole run; called once, on the session's worker thread.
    virtual void start() = 0;
    // The user's Retry after a download failed for good. Front-end thread.
    virtual void retry() = 0;
  };
  // Creates the pipeline that reports to view. Front-end thread.
  using PipelineFactory = std::function<std::shared_ptr<Pipeline>(std::shared_ptr<LauncherView> view)>;

  // What the front-end does with what the session decides. Called on the
  // front-end's thread only, and never after close().
  class Screen {
   public:
    // Shows the view model as it now stands.
    virtual void render(const DialogViewModel& view) = 0;
    virtual void hideScreen() = 0;
    // The run asks the launcher to close.
    virtual void closeScreen() = 0;
    // Whether the computer has an internet connection: decides the text of
    // a failure and whether Retry restarts the download.
    virtual bool isOnline() = 0;

   protected:
    ~Screen() = default;
  };

  // The real pipeline: a LauncherCore of the run of context, which must
  // outlive the session's worker thread.
  static PipelineFactory launcherPipeline(RunContext& context);

  // channel carries the view's calls to the front-end's thread; screen must
  // outlive the session. unzipPrefix: the localized text put before the
  // entry name while unpacking.
  LauncherSession(std::shared_ptr<UiChannel> channel, Screen& screen, std::string unzipPrefix);
  // Closes the session.
  ~LauncherSession();
  LauncherSession(const LauncherSession&) = delete;
  LauncherSession& operator=(const LauncherSession&) = delete;

  // The view a pipeline of this session reports to. It stays valid after the
  // session is gone; its calls are then dropped.
  std::shared_ptr<LauncherView> view() const { return m_view; }

  // Creates the pipeline with view() and runs its start() on a detached
  // worker thread, which keeps the pipeline alive until start has returned,
  // whatever becomes of the session. Once.
  void start(const PipelineFactory& makePipeline);

  // Retry pressed after a failure. While offline nothing changes; otherwise
  // Retry is hidden and the pipeline restarts the failed download. True when
  // the download restarts.
  bool retry();

  // Nothing the pipeline reports reaches the screen any more; Retry does
  // nothing. A second call changes nothing.
  void close();
  bool isClosed() const { return m_closed; }

  const DialogViewModel& viewModel() const { return m_viewModel; }

 private:
  class ChannelView;
  // Runs on the front-end's thread, as the channel delivers the view's calls.
  void Apply_(const std::function<void(DialogViewModel&)>& change);
  void ApplyFailure_(Settings::UpdateType updateType, const FailureReport& failure);

  std::shared_ptr<UiChannel> m_channel;
  Screen& m_screen;
  DialogViewModel m_viewModel;
  std::shared_ptr<LauncherView> m_view;
  std::shared_ptr<Pipeline> m_pipeline;
  bool m_closed = false;
};
