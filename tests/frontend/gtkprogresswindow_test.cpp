// The GTK progress window with a scripted pipeline: what the widgets show for
// progress, unpacking and failures reported through the session's view, Retry,
// Escape, closing, the no-connection start, the pipeline's start after the
// first frame and the per-paint logo. Runs on the display in DISPLAY, or on an
// Xvfb server of its own when there is none. Screenshots go to the build
// directory's "test-artifacts".

#include "frontend/gtkprogresswindow.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtkwindowprobe.h"
#include "scriptedpipeline.h"
#include "support/testsupport.h"
#include "support/xvfb.h"

// GTK, fontconfig and friends keep process-lifetime caches.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer reads this as one newline-separated list, matching each pattern against the
  // modules and functions in a leak's stack. The last pattern is split across two literals that
  // join to "libdbus-1", so the break must not gain a newline.
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libfontconfig\nleak:libpango\nleak:libglib-2\nleak:libgobject-2\n"
         "leak:libcairo\nleak:libX11\nleak:libgio-2\nleak:libharfbuzz\nleak:libgdk_pixbuf\nleak:libatk\nleak:libdbus-"
         "1\n";
}

namespace {

using morvik_test::FakeConnectivity;
using morvik_test::findNamed;
using morvik_test::labelText;
using morvik_test::near;
using morvik_test::Rgb;
using morvik_test::Screenshot;
using morvik_test::ScriptedPipeline;
using morvik_test::settle;

// Starts Xvfb on a free display when the process has none.
class XvfbEnvironment : public ::testing::Environment {
 public:
  // Runs once before the first test. The order matters: the display and the two variables have to
  // be in the environment before initGui opens GTK, because GTK reads them while it starts.
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none, as a shell may export the variable without a value.
    if (display == nullptr || *display == '\0') StartXvfb_();
    // A locale GTK would switch to if it were allowed to.
    setenv("LC_ALL", "C.UTF-8", 1);
    // No accessibility bus on a bare X server.
    setenv("NO_AT_BRIDGE", "1", 1);
    m_gtkReady = GtkProgressWindow::initGui();
  }
  // The server goes after the last test. With a DISPLAY from outside the pointer is null and the
  // reset does nothing.
  void TearDown() override { m_xvfb.reset(); }
  static bool gtkReady() { return m_gtkReady; }

 private:
  void StartXvfb_() {
    // An empty display() means that no server came up. DISPLAY is then left as it was, and the
    // result of initGui decides whether the tests run or are skipped.
    m_xvfb = std::make_unique<morvik_test::Xvfb>("800x600x24");
    if (!m_xvfb->display().empty()) setenv("DISPLAY", m_xvfb->display().c_str(), 1);
  }

  std::unique_ptr<morvik_test::Xvfb> m_xvfb;
  // Static because the fixtures have no pointer to the environment object. It stays false until
  // SetUp has run.
  static inline bool m_gtkReady = false;
};

// The variable exists for its initialiser, which registers the environment before main starts.
// GoogleTest owns the object from then on, so it must not be deleted here.
const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// Ties the window to the test's script: the services handed to the window and the steps of the
// script work on the same pipeline and flags, so a step can change the window's surroundings while
// it runs.
class GtkProgressWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so no test builds a window without
    // GTK.
    if (!XvfbEnvironment::gtkReady()) GTEST_SKIP() << "no X display and no Xvfb";
  }

  // The callbacks capture the fixture, which has to outlive the window. It does, as the tests hold
  // their windows as locals.
  WindowServices services() {
    WindowServices s;
    // Reads m_pipeline when it is called, so a test may put in a fresh pipeline before the run.
    // Storing the view here is what lets the steps report to the window through m_view.
    s.makePipeline = [this](std::shared_ptr<LauncherView> view) {
      ++m_pipelinesMade;
      m_pipeline->m_view = std::move(view);
      return m_pipeline;
    };
    // The monitor shares the flag rather than a copy of its value, so a step that writes m_online
    // changes what the window sees from then on.
    s.startNetworkMonitor = [this] { return std::make_unique<FakeConnectivity>(m_online); };
    // Counts the request and then closes the window, without which run() would not return after an
    // offline start.
    s.closeLauncher = [this](LauncherWindow& window) {
      ++m_endCalls;
      window.closeWindow();
    };
    // Loads the flag on each call, so a change in the middle of a run shows at the next query.
    s.commandLineIsVelqua = [velqua = m_velqua] { return velqua->load(); };
    s.installedIsVelqua = [] { return -1; };
    return s;
  }

  // Runs the window with the script's steps tried every 50 ms.
  int runScripted(GtkProgressWindow& window) {
    // The timer fires from the main loop inside run(), on the GTK thread, so the steps may touch
    // widgets directly. It holds a raw pointer, which m_pipeline keeps valid for the whole run.
    const guint stepper = g_timeout_add(
        50,
        [](gpointer pipeline) -> gboolean {
          static_cast<ScriptedPipeline*>(pipeline)->step();
          return G_SOURCE_CONTINUE;
        },
        m_pipeline.get());
    const int result = window.run();
    // A source left behind would go on stepping this pipeline in a later run, even after the test
    // had replaced and freed it.
    g_source_remove(stepper);
    return result;
  }

  std::shared_ptr<ScriptedPipeline> m_pipeline = std::make_shared<ScriptedPipeline>();
  // Atomic and shared, since the steps write the flag while the window's services read it,
  // possibly from another thread.
  std::shared_ptr<std::atomic<bool>> m_online = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> m_velqua = std::make_shared<std::atomic<bool>>(false);
  int m_pipelinesMade = 0;
  int m_endCalls = 0;
};

// Hands a made-up key press straight to GTK's dispatcher, so the handlers have run by the time it
// returns. The window must be realized, as the event needs its GdkWindow.
void pressKey(GtkWidget* window, guint keyval, GdkModifierType state) {
  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops a reference on the event's window, so the event must be given one of its
  // own.
  key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  key->key.keyval = keyval;
  key->key.state = state;
  // GTK warns about key events that carry no device, so the seat's keyboard is named as the
  // source.
  gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(window))));
  gtk_main_do_event(key);
  gdk_event_free(key);
}

// Pixel positions inside the progress bar (119,253 348x18 in the window).
constexpr int kBarLeftX = 130;
// At 25 % the fill ends near 119 + 348 / 4 = 206. The left sample at 130 is then inside it and
// this one, 12 pixels before the bar's right end at 467, is still trough.
constexpr int kBarRightX = 455;
constexpr int kBarY = 262;
const Rgb kBarGreen{113, 195, 39};
const Rgb kTroughGrey{230, 230, 230};
// On the top edge of Retry (119,177 dialog units: 208,311 in the window).
constexpr int kRetryTopX = 292;
constexpr int kRetryTopY = 311;
const Rgb kFocusBlue{0, 95, 184};

// SetUp exported LC_ALL=C.UTF-8, which GTK's own start would normally apply to the process. A null
// argument makes setlocale report the locale without changing it.
TEST_F(GtkProgressWindowTest, GuiInitialisationKeepsTheCLocale) {
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

// One run through a whole session: download, unpacking, failure, Retry offline and online, a
// failure without a network, ignored keys and the close. Each step waits for the effect of the
// reports sent by the one before, so their order cannot be changed freely.
TEST_F(GtkProgressWindowTest, ShowsProgressUnzipAndFailureAndClosesWithResultTwo) {
  GtkProgressWindow dialog("userId=7&token=abc&gameType=g1", services());
  auto& p = *m_pipeline;
  auto& vm = dialog.viewModel();
  // Filled in by the first step and used by the later ones. The steps capture these locals by
  // reference, which holds because they run inside runScripted below.
  GtkWidget* status = nullptr;
  GtkWidget* retry = nullptr;
  bool closeRequested = false;

  // A step is a condition and an action: the action runs once the condition holds. The conditions
  // wait on the view model, as a report need not have reached the widgets when the call returns.
  p.m_steps = {
      {[&] { return p.m_started.load(); },
       [&] {
         status = findNamed(dialog.window(), "morvik-status");
         retry = findNamed(dialog.window(), "morvik-retry");
         EXPECT_TRUE(vm.isMarquee());
         EXPECT_FALSE(gtk_widget_get_visible(retry)) << "Retry is hidden when the window opens";
         EXPECT_EQ(p.m_view, dialog.view()) << "the pipeline reports to the window's session";
         p.m_view->onDownloadProgress(Settings::UPDATE_TYPE_GAME_RES, 25, "10.0MB/40.0MB");
       }},
      {[&] { return vm.statusText() == "10.0MB/40.0MB"; },
       [&] {
         // Lets pending layout and drawing finish, otherwise the picture could still show the
         // state before the report.
         settle(dialog.window());
         Screenshot shot(dialog.window());
         ASSERT_TRUE(shot.valid());
         shot.save("window-downloading.png");
         EXPECT_TRUE(near(shot.at(kBarLeftX, kBarY), kBarGreen));
         EXPECT_TRUE(near(shot.at(kBarRightX, kBarY), kTroughGrey));
         EXPECT_TRUE(gtk_widget_get_visible(status));
         EXPECT_EQ(labelText(dialog.window(), "morvik-status"), "10.0MB/40.0MB");

         // Unpacking reports from another thread, as the downloader's.
         std::thread([view = p.m_view] {
           view->onUnzipBegin(4);
           // One entry of four puts the bar at 25. The byte 0xff cannot occur in UTF-8, so the
           // name has to be repaired before a label can show it.
           view->onUnzipProgress(1, 4, "maps/for\xffst.bin");
           // Must leave both text and bar alone: the next step waits for position 25, which a 60
           // from this report would break.
           view->onDownloadProgress(Settings::UPDATE_TYPE_GAME_RES, 60, "ignored while unpacking");
         }).join();
       }},
      {[&] { return vm.isUnzipping() && vm.progressPosition() == 25 && !vm.statusText().empty(); },
       [&] {
         // The bytes ef bf bd are U+FFFD in UTF-8, standing in for the single bad byte.
         EXPECT_EQ(labelText(dialog.window(), "morvik-status"), "Unzipping: maps/for\xef\xbf\xbdst.bin")
             << "entry names that are not UTF-8 are shown with a replacement character";
         // The status is left-aligned while unpacking and centred again for the failure, which the
         // next step checks.
         EXPECT_EQ(gtk_label_get_xalign(GTK_LABEL(status)), 0.0f);
         settle(dialog.window());
         Screenshot(dialog.window()).save("window-unzipping.png");
         p.m_view->onUnzipEnd(true);
         // 3 << 20 is 3145728 bytes, the "3.0 MB" expected below. The text "gave up" is not what
         // the window shows: the status has its own wording for the kind of update.
         p.m_view->onDownloadFailed(Settings::UPDATE_TYPE_GAME_RES, "gave up",
                                    {DownloadFailure::NotEnoughDiskSpace, 3 << 20, "/home/p/MorvikGo/download/"});
       }},
      {[&] { return vm.isRetryVisible(); },
       [&] {
         EXPECT_EQ(gtk_label_get_xalign(GTK_LABEL(status)), 0.5f);
         EXPECT_EQ(labelText(dialog.window(), "morvik-status"), "Game resource download failed!");
         // The cause under it, whole (the test runs in the neutral language).
         GtkWidget* cause = findNamed(dialog.window(), "morvik-cause");
         EXPECT_TRUE(gtk_widget_get_visible(cause));
         const std::string line = labelText(dialog.window(), "morvik-cause");
         // rfind with position 0 can match only at the start, so this is a prefix test. The path
         // after it is checked by its tail alone.
         EXPECT_EQ(line.rfind("Not enough disk space: 3.0 MB more needed in ", 0), 0u) << line;
         EXPECT_NE(line.find("/download/"), std::string::npos) << line;
         settle(dialog.window());
         EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(cause))));
         Screenshot shot(dialog.window());
         ASSERT_TRUE(shot.valid());
         shot.save("window-error.png");
         EXPECT_TRUE(gtk_widget_get_visible(retry));
         EXPECT_TRUE(near(shot.at(kBarLeftX, kBarY), kTroughGrey)) << "the bar stops empty";
         EXPECT_TRUE(near(shot.at(kRetryTopX, kRetryTopY), kFocusBlue)) << "Retry shows its focus frame";

         *m_online = false;
         // The click's handlers run before the call returns, so the counter and the button can be
         // checked at once without another step.
         gtk_button_clicked(GTK_BUTTON(retry));
         EXPECT_EQ(p.m_retries, 0) << "Retry does nothing while offline";
         EXPECT_TRUE(gtk_widget_get_visible(retry));
         *m_online = true;
         gtk_button_clicked(GTK_BUTTON(retry));
         EXPECT_EQ(p.m_retries, 1);
         // Retry has to disappear here, since the next step takes its return as the sign that the
         // second failure arrived.
         EXPECT_FALSE(gtk_widget_get_visible(retry));

         *m_online = false;
         // The report names no cause and the network is off, so the window is expected to show the
         // connection texts instead of a message about this download.
         p.m_view->onDownloadFailed(Settings::UPDATE_TYPE_ENGINE1, "gave up again", {});
       }},
      {[&] { return vm.isRetryVisible(); },
       [&] {
         EXPECT_EQ(labelText(dialog.window(), "morvik-status"), "Cannot connect to the internet");
         EXPECT_EQ(labelText(dialog.window(), "morvik-cause"),
                   "No network connection. Check your connection, then try again.");
         *m_online = true;

         // Neither Escape nor Ctrl+Break may close the window. The next step has a condition that
         // is always true and looks whether it is still there.
         pressKey(dialog.window(), GDK_KEY_Escape, GdkModifierType(0));
         pressKey(dialog.window(), GDK_KEY_Break, GDK_CONTROL_MASK);
       }},
      // The keys left the window open.
      {[] { return true; },
       [&] {
         EXPECT_TRUE(gtk_widget_get_visible(dialog.window()));
         // Set before the request, so that a window closed early, by one of the keys for example,
         // is told apart from this close. Both would end with the same result.
         closeRequested = true;
         p.m_view->closeWindow();
         // Arrive after the close request: must change nothing.
         p.m_view->onDownloadProgress(Settings::UPDATE_TYPE_GAME_RES, 50, "after close");
         p.m_view->onDownloadFailed(Settings::UPDATE_TYPE_GAME_RES, "after close", {});
       }},
  };

  EXPECT_EQ(runScripted(dialog), GtkProgressWindow::RESULT_CLOSED);
  EXPECT_TRUE(closeRequested) << "every step up to the close request ran before the window closed";
  EXPECT_EQ(m_pipelinesMade, 1);
  EXPECT_EQ(vm.statusText(), "Cannot connect to the internet") << "reports after the close request change nothing";
  EXPECT_EQ(p.m_retries, 1);
  // The window is gone once run() has returned, so widgets can be looked up and examined only from
  // within the steps.
  EXPECT_EQ(dialog.window(), nullptr);
}

// The update work waits for the window's first frame, so that it does not
// hold the window up, but a window that is never drawn starts it all the
// same.
TEST_F(GtkProgressWindowTest, PipelineStartsAfterTheFirstFrameOrWithoutOne) {
  // Counts the draws of the artwork's canvas; with blockDraws, the window's
  // own draw is claimed by a handler of the test's, so nothing in it is drawn.
  struct Watch {
    // Read when a window is realized, so it must be set before run().
    bool blockDraws = false;
    int canvasDraws = 0;
  };
  // An emission hook sees the signal for every widget, with the emitting one in values[0].
  // Returning TRUE keeps the hook installed, while FALSE would remove it after the first draw.
  const auto countCanvas = [](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
    if (GTK_IS_DRAWING_AREA(g_value_get_object(&values[0]))) ++static_cast<Watch*>(data)->canvasDraws;
    return TRUE;
  };
  // Connects at realize because the window has to exist but must not have been drawn yet. Child
  // widgets emit realize as well, hence the check for a window.
  const auto blockOnRealize = [](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
    GObject* widget = G_OBJECT(g_value_get_object(&values[0]));
    if (static_cast<Watch*>(data)->blockDraws && GTK_IS_WINDOW(widget)) {
      // Returning TRUE from "draw" ends the emission before GTK's default handler, the one that
      // passes the draw on to the children. The unary plus turns the lambda into the plain
      // function pointer that G_CALLBACK can cast.
      g_signal_connect(widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean { return TRUE; }),
                       nullptr);
    }
    return TRUE;
  };
  for (const bool drawn : {true, false}) {
    SCOPED_TRACE(drawn ? "drawn" : "never drawn");
    // A used pipeline already has its started flag set and its script played, so each pass needs a
    // new one.
    m_pipeline = std::make_shared<ScriptedPipeline>();
    Watch watch;
    watch.blockDraws = !drawn;
    const guint drawSignal = g_signal_lookup("draw", GTK_TYPE_WIDGET);
    const guint realizeSignal = g_signal_lookup("realize", GTK_TYPE_WIDGET);
    // Both hooks point at this pass's watch, so they must be removed before it goes out of scope.
    const gulong drawHook = g_signal_add_emission_hook(drawSignal, 0, countCanvas, &watch, nullptr);
    const gulong realizeHook = g_signal_add_emission_hook(realizeSignal, 0, blockOnRealize, &watch, nullptr);

    WindowServices s = services();
    // -1 stands for "pipeline never made", which keeps that apart from the 0 draws expected of the
    // blocked window.
    int canvasDrawsAtStart = -1;
    // Wraps the fixture's callback to note the number of draws at the moment the pipeline is made.
    // The original is copied into the capture before the member is overwritten, so it still counts
    // and stores the view.
    s.makePipeline = [&watch, &canvasDrawsAtStart, make = s.makePipeline](std::shared_ptr<LauncherView> view) {
      canvasDrawsAtStart = watch.canvasDraws;
      return make(std::move(view));
    };
    GtkProgressWindow dialog("userId=7", std::move(s));
    auto& p = *m_pipeline;
    // The close request depends on the pipeline having started, so the blocked window can finish
    // its run only if the start does not wait for a frame for ever.
    p.m_steps = {{[&] { return p.m_started.load(); }, [&] { p.m_view->closeWindow(); }}};
    EXPECT_EQ(runScripted(dialog), GtkProgressWindow::RESULT_CLOSED);
    g_signal_remove_emission_hook(drawSignal, drawHook);
    g_signal_remove_emission_hook(realizeSignal, realizeHook);

    EXPECT_TRUE(p.m_started.load());
    if (drawn) {
      // At least one, since GTK may paint the canvas several times before the start.
      EXPECT_GE(canvasDrawsAtStart, 1) << "the artwork was painted before the pipeline was made";
    } else {
      EXPECT_EQ(canvasDrawsAtStart, 0);
      EXPECT_EQ(watch.canvasDraws, 0) << "the window was really never drawn";
    }
  }
  // The fixture is set up once for both passes, so the counter adds up to one pipeline for each.
  EXPECT_EQ(m_pipelinesMade, 2);
}

TEST_F(GtkProgressWindowTest, LogoFollowsTheBrandFlagOnEveryPaint) {
  GtkProgressWindow dialog("userId=7&isKesto=1", services());
  auto& p = *m_pipeline;
  // Left edge of the logo (234,88 144x144): orange tile or purple badge.
  auto logoIsPurple = [&] {
    settle(dialog.window());
    Screenshot shot(dialog.window());
    // Samples (254, 160): 20 pixels in from the logo's left edge and halfway down its 144.
    const Rgb pixel = shot.at(234 + 20, 88 + 72);
    // Orange has strong red and weak blue, so it fails the blue test. Purple passes both.
    return pixel.b > 150 && pixel.r < 200;
  };
  p.m_steps = {
      {[&] { return p.m_started.load(); },
       [&] {
         EXPECT_FALSE(logoIsPurple()) << "no brand logo while the flag is off";
         *m_velqua = true;
         // Gives the second step something to wait for: its condition is a status text that is no
         // longer empty.
         p.m_view->onDownloadProgress(Settings::UPDATE_TYPE_GAME_RES, 30, "3.0MB/10.0MB");
       }},
      {[&] { return !dialog.viewModel().statusText().empty(); },
       [&] {
         EXPECT_TRUE(logoIsPurple());
         p.m_view->closeWindow();
       }},
  };
  EXPECT_EQ(runScripted(dialog), GtkProgressWindow::RESULT_CLOSED);
  // RESULT_CLOSED alone would also come from an early close. The index at the end shows that both
  // steps ran.
  EXPECT_EQ(p.m_next, p.m_steps.size());
}

// Hides and then closes the window from a second thread, while the steps watch the effect on the
// GTK thread.
TEST_F(GtkProgressWindowTest, HideAndCloseRequestsFromAnotherThreadAreCarriedOver) {
  GtkProgressWindow dialog("userId=7", services());
  auto& p = *m_pipeline;
  std::thread requester;
  p.m_steps = {
      {[&] { return p.m_started.load(); },
       [&] {
         EXPECT_TRUE(gtk_widget_get_visible(dialog.window()));
         // Not joined in this step: the main loop has to stay free to carry out the request,
         // should the call wait for it.
         requester = std::thread([view = p.m_view] { view->hideWindow(); });
       }},
      {[&] { return !gtk_widget_get_visible(dialog.window()); },
       [&] {
         // Assigning to a std::thread that is still joinable ends the process, so the first
         // request is joined before the variable is reused.
         requester.join();
         requester = std::thread([view = p.m_view] { view->closeWindow(); });
       }},
  };
  EXPECT_EQ(runScripted(dialog), GtkProgressWindow::RESULT_CLOSED);
  // Destroying a joinable thread would end the process too. The check covers a run that stopped
  // before a thread was started.
  if (requester.joinable()) requester.join();
  EXPECT_EQ(p.m_next, p.m_steps.size());
}

TEST_F(GtkProgressWindowTest, OfflineStartShowsOneWarningAndEnds) {
  *m_online = false;
  GtkProgressWindow dialog("userId=7", services());
  std::vector<std::string> boxes;
  std::string boxTitle;
  // The callback captures nothing, so that it can be a C function pointer, and gets both results
  // through its one data argument.
  std::pair<std::vector<std::string>*, std::string*> seenBoxes(&boxes, &boxTitle);
  // Answers every message box that appears.
  const guint answer = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* seen = static_cast<std::pair<std::vector<std::string>*, std::string*>*>(data);
        // The timer also fires from a main loop nested by a modal box, so the box is answered
        // while the window waits for it.
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it != nullptr; it = it->next) {
          if (!GTK_IS_MESSAGE_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
          gchar* text = nullptr;
          // Returns a newly allocated copy, which is why it is freed after use.
          g_object_get(it->data, "text", &text, nullptr);
          seen->first->push_back(text != nullptr ? text : "");
          g_free(text);
          *seen->second = gtk_window_get_title(GTK_WINDOW(it->data));
          gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_OK);
        }
        // Frees the list alone. The windows in it belong to GTK.
        g_list_free(windows);
        return G_SOURCE_CONTINUE;
      },
      &seenBoxes);

  EXPECT_EQ(runScripted(dialog), GtkProgressWindow::RESULT_CLOSED);
  g_source_remove(answer);
  // Fatal, as the next check reads the first element. More than one entry would mean a second
  // warning, or a box still open at the next tick.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0],
            "MorvikGo cannot connect to the Internet\n\nCheck your network connectivity and make sure your antivirus "
            "software are not preventing MorvikGo from accessing the Internet.");
  EXPECT_EQ(boxTitle, "Error");
  EXPECT_EQ(m_endCalls, 1);
  EXPECT_EQ(m_pipelinesMade, 0) << "no update runs without a connection";
  EXPECT_FALSE(m_pipeline->m_started.load());
}

}  // namespace
