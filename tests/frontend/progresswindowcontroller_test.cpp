/*
 * Runs ProgressWindowController against a fake window and a scripted pipeline, and checks the
 * views it renders. run() enters FakeWindow::runModal, which plays the message loop: it works off
 * posted reports and one-shot work, and calls idle when neither is waiting. The fixture ties idle
 * to ScriptedPipeline::step(), so a step sees the views left by the reports posted before it, acts
 * through the session's view or the controller, and the next step waits for the effect. The steps
 * must therefore be in place before run(), which blocks until the window ends.
 */
#include "frontend/progresswindowcontroller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scriptedpipeline.h"
#include "support/environment.h"

using morvik_test::FakeConnectivity;
using morvik_test::ScriptedPipeline;
using Platform::ProgressWindow;
using Platform::ProgressWindowHandler;
using Platform::ProgressWindowView;

namespace {

// A native window that records what it is asked to show. Its loop runs
// posted work first, then due one-shot work (time passes at once), and
// otherwise the test's idle work.
class FakeWindow : public ProgressWindow {
 public:
  // Two made-up texts that differ from the neutral language, so a prefix built into the controller
  // would be noticed.
  std::string loadText(int id) override { return id == TEXT_UNZIP_PREFIX ? "Auspacken: " : "Nochmal"; }

  int runModal(ProgressWindowHandler& handler) override {
    handler.onOpen();
    // The limit keeps a script whose condition is not met from hanging the test: the loop gives up
    // after 20000 turns, and m_result is still -1 if end() was not called.
    for (int turns = 0; !m_ended && turns < 20000; ++turns) {
      std::function<void()> work;
      {
        // The lock covers taking the work, not running it: work that calls post() would otherwise
        // lock the same mutex again and block.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_posted.empty()) {
          work = std::move(m_posted.front());
          m_posted.pop_front();
        }
      }
      // Posted work goes before one-shot work. Reports that arrive after a close request are thus
      // handled before the delayed close, which lets a test see whether they change the view.
      if (work) {
        work();
      } else if (!m_oneShots.empty()) {
        work = std::move(m_oneShots.front());
        m_oneShots.pop_front();
        work();
      } else {
        if (idle) idle();
        // The worker thread may still have to start.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // Closing and clearing under one lock means that work posted by another thread at this moment
    // is either dropped here or refused by post(), and none stays queued after the loop.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_posted.clear();
    return m_result;
  }

  void render(const ProgressWindowView& view) override { views.push_back(view); }
  // A narrow place: 60 bytes.
  bool fitsCauseLine(const std::string& line) override { return line.size() <= 60; }
  void showErrorBox(const std::string& caption, const std::string& text) override {
    errorBoxes.push_back(caption + "|" + text);
  }
  void hide() override { hidden = true; }
  void runAfter(unsigned delayMs, std::function<void()> work) override {
    delays.push_back(delayMs);
    m_oneShots.push_back(std::move(work));
  }
  // Sets the flag and returns, so the work that called it finishes first; runModal then leaves
  // without running what is still queued.
  void end(int result) override {
    m_result = result;
    m_ended = true;
  }
  void post(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_closed) m_posted.push_back(std::move(work));
  }

  // Needs an earlier render(): back() on an empty vector is undefined.
  const ProgressWindowView& last() const { return views.back(); }

  // Runs on the user-interface thread whenever nothing else is due.
  std::function<void()> idle;

  std::vector<ProgressWindowView> views;
  std::vector<std::string> errorBoxes;
  std::vector<unsigned> delays;
  bool hidden = false;

 private:
  // Guards m_posted and m_closed, which post() touches from reporting threads.
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_posted;
  std::deque<std::function<void()>> m_oneShots;
  bool m_closed = false;
  bool m_ended = false;
  int m_result = -1;
};

class ProgressWindowControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_window.idle = [this] { m_pipeline->step(); };
    // The lines are checked in the neutral language.
    morvik_test::setEnvironment("LC_ALL", "C.UTF-8");
  }

  WindowServices services() {
    WindowServices s;
    // Hands out the fixture's one pipeline and gives it the session's view, through which the
    // steps later report. The counter shows whether the controller asked for a pipeline at all.
    s.makePipeline = [this](std::shared_ptr<LauncherView> view) {
      ++m_pipelinesMade;
      m_pipeline->m_view = std::move(view);
      return m_pipeline;
    };
    // The flag is shared, not copied, so a test can go offline or online while the controller
    // keeps its connectivity object.
    s.startNetworkMonitor = [this] { return std::make_unique<FakeConnectivity>(m_online); };
    s.closeLauncher = [this](LauncherWindow& window) {
      ++m_endCalls;
      window.closeWindow();
    };
    // Reads the flag anew at each call, so a change made while the window is open can be seen.
    s.commandLineIsVelqua = [velqua = m_velqua] { return velqua->load(); };
    s.installedIsVelqua = [] { return -1; };
    return s;
  }

  FakeWindow m_window;
  std::shared_ptr<ScriptedPipeline> m_pipeline = std::make_shared<ScriptedPipeline>();
  std::shared_ptr<std::atomic<bool>> m_online = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> m_velqua = std::make_shared<std::atomic<bool>>(false);
  int m_pipelinesMade = 0;
  int m_endCalls = 0;
};

TEST_F(ProgressWindowControllerTest, ShowsProgressUnzipAndFailureAndClosesWithResultTwo) {
  ProgressWindowController controller(m_window, "userId=7&token=abc&gameType=g1", services());
  auto& p = *m_pipeline;
  bool closeRequested = false;

  // The steps capture locals by reference, which works because run() returns before any of them
  // goes out of scope.
  p.m_steps = {
      {[&] { return p.m_started.load(); },
       [&] {
         EXPECT_TRUE(m_window.last().marquee);
         EXPECT_FALSE(m_window.last().retryVisible) << "Retry is hidden when the window opens";
         EXPECT_EQ(p.m_view, controller.view()) << "the pipeline reports to the controller's session";
         // Reports come from the downloader's thread.
         std::thread([&] { p.m_view->onDownloadProgress(Settings::UPDATE_TYPE_GAME_RES, 25, "10.0MB/40.0MB"); }).join();
       }},
      {[&] { return m_window.last().statusText == "10.0MB/40.0MB"; },
       [&] {
         EXPECT_FALSE(m_window.last().marquee);
         EXPECT_EQ(m_window.last().position, 25);
         EXPECT_TRUE(m_window.last().statusVisible);
         p.m_view->onUnzipBegin(4);
         p.m_view->onUnzipProgress(1, 4, "maps/forest.bin");
         p.m_view->onDownloadProgress(Settings::UPDATE_TYPE_GAME_RES, 60, "ignored while unpacking");
       }},
      {[&] { return m_window.last().statusLeftAligned && !m_window.last().statusText.empty(); },
       [&] {
         EXPECT_EQ(m_window.last().statusText, "Auspacken: maps/forest.bin")
             << "the unzip prefix comes from the window's texts";
         // Still 25: the 60 reported during unpacking must not move the bar.
         EXPECT_EQ(m_window.last().position, 25);
         p.m_view->onUnzipEnd(true);
         p.m_view->onDownloadFailed(Settings::UPDATE_TYPE_GAME_RES, "gave up",
                                    {DownloadFailure::NotEnoughDiskSpace, 2 << 20, "/home/player/MorvikGo/download/"});
       }},
      {[&] { return m_window.last().retryVisible; },
       [&] {
         // The unzip line was left-aligned; the failure text must undo that.
         EXPECT_FALSE(m_window.last().statusLeftAligned);
         EXPECT_EQ(m_window.last().statusText, "Game resource download failed!");
         // Under it the cause, its folder shortened to the window's place.
         EXPECT_EQ(m_window.last().causeLine, "Not enough disk space: 2.0 MB more needed in \u2026/download/");
         EXPECT_EQ(m_window.last().announcement,
                   "Game resource download failed! Not enough disk space: 2.0 MB more needed in \u2026/download/");
         EXPECT_FALSE(m_window.last().marquee);
         EXPECT_EQ(m_window.last().position, 0) << "the bar stops empty";

         *m_online = false;
         // Offline, the click must neither reach the pipeline nor hide the button, so that the
         // player can click again later.
         controller.onRetryClicked();
         EXPECT_EQ(p.m_retries, 0) << "Retry does nothing while offline";
         EXPECT_TRUE(m_window.last().retryVisible);
         *m_online = true;
         // Checked within the same step, so the retry and the hidden button must be in effect
         // before onRetryClicked() returns.
         controller.onRetryClicked();
         EXPECT_EQ(p.m_retries, 1);
         EXPECT_FALSE(m_window.last().retryVisible);

         *m_online = false;
         // Reported while offline and without failure details, so the next step expects the
         // missing connection as status and cause and not a failed engine download.
         p.m_view->onDownloadFailed(Settings::UPDATE_TYPE_ENGINE1, "gave up again", {});
       }},
      {[&] { return m_window.last().retryVisible; },
       [&] {
         EXPECT_EQ(m_window.last().statusText, "Cannot connect to the internet");
         EXPECT_EQ(m_window.last().causeLine, "No network connection. Check your connection, then try again.");
         // Announced once per phase: the progress lines of one phase only once.
         int downloads = 0;
         for (const auto& view : m_window.views) {
           if (view.announcement == "10.0MB/40.0MB") ++downloads;
           EXPECT_NE(view.announcement, "ignored while unpacking");
         }
         EXPECT_EQ(downloads, 1);
         *m_online = true;
         closeRequested = true;
         // Each thread is joined before the next call, which fixes the order: hide, close, then
         // the late reports. The threads hold their own reference to the view.
         std::thread([view = p.m_view] { view->hideWindow(); }).join();
         std::thread([view = p.m_view] { view->closeWindow(); }).join();
         // Arrive after the close request: must change nothing.
         p.m_view->onDownloadProgress(Settings::UPDATE_TYPE_GAME_RES, 50, "after close");
         p.m_view->onDownloadFailed(Settings::UPDATE_TYPE_GAME_RES, "after close", {});
       }},
  };

  EXPECT_EQ(controller.run(), ProgressWindowController::RESULT_CLOSED);
  // Tells a finished script from a loop that ended early: m_next stops at the first step whose
  // condition was not met.
  EXPECT_EQ(p.m_next, p.m_steps.size()) << "every step ran before the window closed";
  EXPECT_TRUE(closeRequested);
  EXPECT_EQ(m_window.delays, std::vector<unsigned>{ProgressWindowController::CLOSE_GRACE_MS});
  EXPECT_TRUE(m_window.hidden);
  EXPECT_EQ(m_pipelinesMade, 1);
  EXPECT_EQ(m_window.last().statusText, "Cannot connect to the internet")
      << "reports after the close request change nothing";
  EXPECT_TRUE(m_window.errorBoxes.empty());
}

TEST_F(ProgressWindowControllerTest, OfflineAtStartShowsOneWarningAndEndsWithoutPipeline) {
  *m_online = false;
  {
    // The controller is gone before the checks, so the count of one closeLauncher call also covers
    // its destructor.
    ProgressWindowController controller(m_window, "userId=7", services());
    EXPECT_EQ(controller.run(), ProgressWindowController::RESULT_CLOSED);
  }
  // Stops the test here if no box was shown, since the next check reads element 0.
  ASSERT_EQ(m_window.errorBoxes.size(), 1u);
  EXPECT_EQ(m_window.errorBoxes[0],
            "Error|MorvikGo cannot connect to the Internet\n\nCheck your network connectivity and make sure your "
            "antivirus software are not preventing MorvikGo from accessing the Internet.");
  EXPECT_EQ(m_endCalls, 1);
  EXPECT_EQ(m_pipelinesMade, 0);
  EXPECT_FALSE(m_pipeline->m_started.load());
}

TEST_F(ProgressWindowControllerTest, LogoFollowsTheBrandFlagOnEveryRender) {
  ProgressWindowController controller(m_window, "userId=7&isKesto=1", services());
  auto& p = *m_pipeline;
  p.m_steps = {
      {[&] { return p.m_started.load(); },
       [&] {
         // The flag is switched after a view without the logo, and the only thing that follows is
         // a progress report. The logo can appear in the next step only if the flag is read again
         // for that render.
         EXPECT_FALSE(m_window.last().brandLogo) << "no brand logo while the flag is off";
         *m_velqua = true;
         p.m_view->onDownloadProgress(Settings::UPDATE_TYPE_GAME_RES, 30, "3.0MB/10.0MB");
       }},
      {[&] { return !m_window.last().statusText.empty(); },
       [&] {
         EXPECT_TRUE(m_window.last().brandLogo);
         p.m_view->closeWindow();
       }},
  };
  EXPECT_EQ(controller.run(), ProgressWindowController::RESULT_CLOSED);
  EXPECT_EQ(p.m_next, p.m_steps.size());
}

}  // namespace
