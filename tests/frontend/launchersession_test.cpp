// LauncherSession with a channel the test empties by hand, a recording screen
// and a scripted pipeline: what reaches the screen, in which order, after
// which close; Retry online and offline; the window requests. And the console
// front-end built on it, against a scripted pipeline.

#include "frontend/launchersession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/consolefrontend.h"
#include "frontend/dialogtexts.h"

namespace {

// Delivers posted work only when the test says so, on the test's thread.
class ManualChannel : public UiChannel {
 public:
  // May be called from another thread, as the downloader thread in the first test does, so the
  // queue is guarded. Work posted after close() is dropped without an error.
  void post(std::function<void()> work) override {
    std::lock_guard lock(m_mutex);
    if (!m_closed) m_work.push_back(std::move(work));
  }
  // Clears the queue as well as refusing new work, so a later deliver() returns 0 even if items
  // were pending.
  void close() override {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_work.clear();
  }
  // Runs everything posted so far; returns how many items ran.
  int deliver() {
    // The queue is swapped out under the lock and run without it: an item that itself posts or
    // closes would otherwise lock the same mutex twice. Work posted by a running item waits for
    // the next deliver() and isn't counted in this one.
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(m_mutex);
      work.swap(m_work);
    }
    for (auto& item : work) item();
    return static_cast<int>(work.size());
  }

 private:
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_work;
  bool m_closed = false;
};

// Keeps its records without a lock, so it must be called and read on one thread only; the tests
// get this by rendering through deliver() or retry() on their own thread.
class RecordingScreen : public LauncherSession::Screen {
 public:
  void render(const DialogViewModel& view) override {
    // One string per render: "[40] 4.0MB/10.0MB" for a bar at 40, "[..] " for a marquee without
    // text, and " +retry" at the end while Retry is visible. Renders that change nothing are
    // recorded too.
    shown.push_back((view.isMarquee() ? std::string("[..] ") : "[" + std::to_string(view.progressPosition()) + "] ") +
                    view.statusText() + (view.isRetryVisible() ? " +retry" : ""));
  }
  void hideScreen() override { ++hides; }
  void closeScreen() override { ++closes; }
  bool isOnline() override { return online; }

  std::vector<std::string> shown;
  int hides = 0;
  int closes = 0;
  bool online = true;
};

struct CountingPipeline : LauncherSession::Pipeline {
  void start() override {
    std::lock_guard lock(mutex);
    hasStarted = true;
    started.notify_all();
  }
  void retry() override { ++retries; }
  // The predicate covers a start() that ran before the wait began. Returns false if ten seconds
  // pass without a start, so a broken session fails the test instead of hanging it.
  bool waitStarted() {
    std::unique_lock lock(mutex);
    return started.wait_for(lock, std::chrono::seconds(10), [this] { return hasStarted; });
  }

  std::mutex mutex;
  std::condition_variable started;
  bool hasStarted = false;
  int retries = 0;
};

class LauncherSessionTest : public ::testing::Test {
 protected:
  // Starts the session with the counting pipeline; returns the view it got.
  std::shared_ptr<LauncherView> start() {
    // The factory writes to this local by reference, so the session has to call it before this
    // method returns.
    std::shared_ptr<LauncherView> given;
    m_session.start([&](std::shared_ptr<LauncherView> view) {
      given = view;
      return m_pipeline;
    });
    EXPECT_TRUE(m_pipeline->waitStarted());
    return given;
  }

  // Declaration order matters: the session is built from the channel and the screen, so it stands
  // last and is destroyed first, while both still exist.
  std::shared_ptr<ManualChannel> m_channel = std::make_shared<ManualChannel>();
  RecordingScreen m_screen;
  std::shared_ptr<CountingPipeline> m_pipeline = std::make_shared<CountingPipeline>();
  LauncherSession m_session{m_channel, m_screen, "Unzipping: "};
};

TEST_F(LauncherSessionTest, ReportsReachTheScreenOnlyThroughTheChannelInOrder) {
  const std::shared_ptr<LauncherView> view = start();
  ASSERT_EQ(view, m_session.view());
  EXPECT_TRUE(m_session.viewModel().isMarquee()) << "the bar starts as a marquee";

  // The thread holds its own share of the view. Joining it before the checks means that all six
  // reports are already queued.
  std::thread downloader([view] {
    view->onDownloadProgress(Settings::UPDATE_TYPE_ENGINE2, 40, "4.0MB/10.0MB");
    view->onUnzipBegin(2);
    view->onUnzipProgress(1, 2, "engine2.dat");
    view->onDownloadProgress(Settings::UPDATE_TYPE_ENGINE2, 70, "ignored while unpacking");
    view->onUnzipEnd(true);
    view->onDownloadFailed(Settings::UPDATE_TYPE_ENGINE2, "reason=x", {});
  });
  downloader.join();
  EXPECT_TRUE(m_screen.shown.empty()) << "nothing is shown off the front-end's thread";

  // Six calls give six items and six renders. Beginning to unpack clears the text but keeps 40;
  // entry 1 of 2 gives 50; the download report during unpacking only repeats that line; the end of
  // unpacking brings back the marquee; the failure resets the bar to 0 and shows Retry.
  EXPECT_EQ(m_channel->deliver(), 6);
  EXPECT_EQ(m_screen.shown,
            (std::vector<std::string>{"[40] 4.0MB/10.0MB", "[40] ", "[50] Unzipping: engine2.dat",
                                      "[50] Unzipping: engine2.dat", "[..] ", "[0] Engine2 download failed! +retry"}));
}

TEST_F(LauncherSessionTest, RetryRestartsOnlyAfterAFailureAndOnlyOnline) {
  const std::shared_ptr<LauncherView> view = start();
  EXPECT_FALSE(m_session.retry()) << "no failure shown yet";

  // Being offline replaces the failure text for the game resources with the connection message. A
  // retry refused for this reason leaves Retry visible, so the player can press it again once
  // online.
  m_screen.online = false;
  view->onDownloadFailed(Settings::UPDATE_TYPE_GAME_RES, "reason=x", {});
  m_channel->deliver();
  EXPECT_EQ(m_screen.shown.back(), "[0] Cannot connect to the internet +retry");
  EXPECT_FALSE(m_session.retry());
  EXPECT_EQ(m_pipeline->retries, 0);
  EXPECT_TRUE(m_session.viewModel().isRetryVisible());

  m_screen.online = true;
  EXPECT_TRUE(m_session.retry());
  EXPECT_EQ(m_pipeline->retries, 1);
  EXPECT_EQ(m_screen.shown.back(), "[0] Cannot connect to the internet") << "Retry hides itself at once";
  EXPECT_FALSE(m_session.retry()) << "pressed twice, restarted once";
  EXPECT_EQ(m_pipeline->retries, 1);
}

TEST_F(LauncherSessionTest, WindowRequestsReachTheScreen) {
  const std::shared_ptr<LauncherView> view = start();
  view->hideWindow();
  view->closeWindow();
  view->closeWindow();
  m_channel->deliver();
  EXPECT_EQ(m_screen.hides, 1);
  EXPECT_EQ(m_screen.closes, 2) << "every call asks once";
}

TEST_F(LauncherSessionTest, NothingReachesAClosedSessionNotEvenWhatWasPending) {
  const std::shared_ptr<LauncherView> view = start();
  view->onDownloadFailed(Settings::UPDATE_TYPE_GAME_RES, "reason=pending", {});
  view->closeWindow();
  // The queued failure is discarded along with the close request. As it was never shown, the
  // retry() below has nothing to restart.
  m_session.close();
  view->onDownloadProgress(Settings::UPDATE_TYPE_GAME_RES, 50, "after close");
  view->hideWindow();
  EXPECT_EQ(m_channel->deliver(), 0);
  EXPECT_TRUE(m_screen.shown.empty());
  EXPECT_EQ(m_screen.hides + m_screen.closes, 0);
  EXPECT_FALSE(m_session.retry());
  EXPECT_EQ(m_pipeline->retries, 0);
}

TEST(LauncherSessionLifetime, TheViewOutlivesTheSession) {
  auto channel = std::make_shared<ManualChannel>();
  RecordingScreen screen;
  std::shared_ptr<LauncherView> view;
  {
    // The inner scope destroys the session while a report is still queued. Channel and screen are
    // declared outside it, so they can be checked afterwards, and the shared view can still be
    // called.
    LauncherSession session(channel, screen, "Unzipping: ");
    view = session.view();
    view->onDownloadProgress(Settings::UPDATE_TYPE_GAME_RES, 10, "pending when the session goes");
  }
  view->onDownloadProgress(Settings::UPDATE_TYPE_GAME_RES, 20, "after the session");
  view->closeWindow();
  EXPECT_EQ(channel->deliver(), 0);
  EXPECT_TRUE(screen.shown.empty());
  EXPECT_EQ(screen.closes, 0);
}

// A pipeline that reports a fixed script from its worker thread.
struct ScriptPipeline : LauncherSession::Pipeline {
  explicit ScriptPipeline(std::function<void(LauncherView&)> script) : m_script(std::move(script)) {}
  // Runs the whole script before returning. The view must be set by then, which the factory passed
  // to the front-end does.
  void start() override { m_script(*view); }
  void retry() override { ++retries; }

  std::function<void(LauncherView&)> m_script;
  std::shared_ptr<LauncherView> view;
  std::atomic<int> retries{0};
};

// The text in notShown must not be empty: an empty string is found in every output, and the case
// would fail.
struct ConsoleCase {
  const char* name;
  std::function<void(LauncherView&)> script;
  const char* shown;     // a line that must be printed, or ""
  const char* notShown;  // a text that must not be printed
};

TEST(ConsoleFrontEndTest, PrintsWhatTheWindowWouldShowAndClosesAsAWindowWould) {
  const ConsoleCase cases[] = {
      {"CloseRequest",
       [](LauncherView& view) {
         view.onDownloadProgress(Settings::UPDATE_TYPE_ENGINE2, 50, "1.0MB/2.0MB");
         view.closeWindow();
         view.onDownloadProgress(Settings::UPDATE_TYPE_ENGINE2, 60, "after the close request");
       },
       "", "after the close request"},
      {"FailureWithTheInputEnded",
       [](LauncherView& view) {
         view.onDownloadProgress(Settings::UPDATE_TYPE_ENGINE2, 50, "1.0MB/2.0MB");
         view.onDownloadFailed(Settings::UPDATE_TYPE_ENGINE2, "reason=x", {});
       },
       "[  0%] Engine2 download failed! Press Enter to retry.", "reason=x"},
      {"FailureWithItsCause",
       [](LauncherView& view) {
         // The failure's cause is passed apart from the raw reason; the reason's address and query
         // must not reach the output.
         view.onDownloadFailed(Settings::UPDATE_TYPE_GAME_RES, "reason=failed to download g.zip?token=T0k",
                               {DownloadFailure::PackageMissing, 0, {}});
       },
       "", "T0k"},
  };
  for (const ConsoleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Read by a detached thread that may outlive the case.
    static std::istringstream noInput;
    std::ostringstream out;
    auto pipeline = std::make_shared<ScriptPipeline>(c.script);
    // The test keeps its own share of the pipeline, so it can still read the retry count after
    // run() has ended.
    ConsoleFrontEnd console(noInput, out, [pipeline](std::shared_ptr<LauncherView> view) {
      pipeline->view = std::move(view);
      return pipeline;
    });
    EXPECT_EQ(console.run(), ConsoleFrontEnd::CLOSED);
    const std::string printed = out.str();
    if (*c.shown != '\0') {
      // The added line break checks that the text ends its line, not that it starts one.
      EXPECT_NE(printed.find(std::string(c.shown) + "\n"), std::string::npos) << printed;
    }
    EXPECT_EQ(printed.find(c.notShown), std::string::npos) << printed;
    if (std::string(c.name) == "FailureWithItsCause") {
      // The window's second line, in the player's language, under the first.
      const std::string cause =
          DialogTexts::failureCauseText(DialogTexts::userLanguage(), {DownloadFailure::PackageMissing, 0, {}});
      // The seven spaces match the width of "[  0%] ", which lines the cause up under the failure
      // text.
      EXPECT_NE(printed.find("Game resource download failed! Press Enter to retry.\n       " + cause + "\n"),
                std::string::npos)
          << printed;
    }
    // The input is empty, so its end must close the console and not count as a press of Enter.
    EXPECT_EQ(pipeline->retries.load(), 0);
  }
}

}  // namespace
