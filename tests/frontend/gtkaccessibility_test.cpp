// The GTK progress window as assistive technology sees it: a scripted
// pipeline drives the window through downloading, unpacking and a failure
// with its cause while a separate process reads the accessible tree and
// listens for announcements over AT-SPI (tests/frontend/atspi_dump.py), on
// an Xvfb server and a session bus of the test's own. Retry is then pressed
// with Enter and with Space.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/dialogtexts.h"
#include "frontend/gtkprogresswindow.h"
#include "scriptedpipeline.h"
#include "support/testsupport.h"
#include "support/xvfb.h"

// The LeakSanitizer runtime finds this function by its unmangled name, hence extern "C". Leaks
// whose stack passes through one of the listed libraries are left out of its report.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libfontconfig\nleak:libpango\nleak:libglib-2\nleak:libgobject-2\n"
         "leak:libcairo\nleak:libX11\nleak:libgio-2\nleak:libharfbuzz\nleak:libgdk_pixbuf\nleak:libatk\nleak:libdbus-"
         "1\nleak:libatspi\nleak:libatk-bridge\n";
}

namespace {

using morvik_test::FakeConnectivity;
using morvik_test::ScriptedPipeline;

#ifndef MORVIK_ATSPI_DUMP
#error "MORVIK_ATSPI_DUMP names the AT-SPI reader script"
#endif

// Xvfb and a session bus (on which the accessibility bus is started on
// demand) for this process only.
class AccessibleDesktop : public ::testing::Environment {
 public:
  // Builds the desktop in the order it depends on: display, environment, session bus, then GTK,
  // which needs them when it starts. Each early return leaves m_ready false, and the tests then
  // skip instead of failing.
  void SetUp() override {
    m_xvfb = std::make_unique<morvik_test::Xvfb>("800x600x24");
    if (m_xvfb->display().empty()) return;
    setenv("DISPLAY", m_xvfb->display().c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    // This variable can switch GTK's accessibility bridge off, and the window would then be
    // missing from the tree.
    unsetenv("NO_AT_BRIDGE");
    // With --fork the started process exits once the daemon is up, so pclose() returns while the
    // bus lives on. The two fgets() calls rely on the address coming first and the pid second,
    // each on its own line.
    FILE* bus = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (bus == nullptr) return;
    char address[512] = {};
    char pid[32] = {};
    const bool read = fgets(address, sizeof address, bus) != nullptr && fgets(pid, sizeof pid, bus) != nullptr;
    pclose(bus);
    if (!read) return;
    // fgets() keeps the newline, which must not become part of the address.
    std::string text(address);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
    m_busPid = std::atoi(pid);
    m_ready = GtkProgressWindow::initGui();
  }
  void TearDown() override {
    // The forked daemon is not a child of this process and would outlive it, so it is ended by the
    // pid it printed. The initial -1 means that no bus came up and keeps kill() from being called.
    if (m_busPid > 0) kill(m_busPid, SIGTERM);
    m_xvfb.reset();
  }
  static bool ready() { return m_ready; }

 private:
  std::unique_ptr<morvik_test::Xvfb> m_xvfb;
  pid_t m_busPid = -1;
  static inline bool m_ready = false;
};

// Runs during static initialisation, before the tests start, so that SetUp() comes ahead of them.
// GoogleTest takes ownership of the object.
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new AccessibleDesktop);

// One object of the accessible tree.
struct Accessible {
  int depth = 0;
  std::string role, name, text, value, states;
  // The commas on both sides make only whole names match: ",focusable,showing," does not contain
  // ",focused,", and the first and last states are found like the others.
  bool has(const std::string& state) const { return ("," + states + ",").find("," + state + ",") != std::string::npos; }
};

// Expects one object per line as six tab-separated fields in the order of the members of
// Accessible. Lines with another number of fields are skipped, which drops plain messages, since
// the reader's stderr goes to the same file.
std::vector<Accessible> parseTree(const std::string& output) {
  std::vector<Accessible> tree;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    // The last field has no tab after it. It is added even when empty, so an object without states
    // still has six fields.
    fields.push_back(line.substr(start));
    if (fields.size() != 6) continue;
    tree.push_back({std::atoi(fields[0].c_str()), fields[1], fields[2], fields[3], fields[4], fields[5]});
  }
  return tree;
}

// Returns the first match in tree order, or null. The pointer leads into the vector, which must
// outlive it unchanged.
const Accessible* findRole(const std::vector<Accessible>& tree, const std::string& role) {
  for (const Accessible& object : tree) {
    if (object.role == role) return &object;
  }
  return nullptr;
}

// A child process whose output goes to a file, watched from the GLib loop so
// that the window keeps answering AT-SPI while it runs.
class Reader {
 public:
  Reader(const std::string& mode, const std::string& outFile) : m_outFile(outFile) {
    // exec replaces the shell with Python, so m_pid is the script itself and stop() signals it
    // directly.
    const std::string command =
        std::string("exec /usr/bin/python3 '") + MORVIK_ATSPI_DUMP + "' " + mode + " MorvikGo > '" + outFile + "' 2>&1";
    gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), const_cast<gchar*>(command.c_str()),
                     nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &m_pid, &error)) {
      ADD_FAILURE() << error->message;
      g_clear_error(&error);
      // No exit status will arrive now, so this flag lets the steps that wait for done() go on. It
      // also keeps stop() from calling kill() with pid 0, which would signal the whole process
      // group.
      m_done = true;
      return;
    }
    // The callback runs from the main loop when the child ends and writes through the address of
    // m_status, so the Reader has to stay in place until then. A normal exit stores its code and
    // death by a signal stores 128; either ends the -1 that done() reads as still running.
    g_child_watch_add(
        m_pid,
        [](GPid pid, gint status, gpointer done) {
          *static_cast<int*>(done) = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
          g_spawn_close_pid(pid);
        },
        &m_status);
  }
  bool done() const { return m_done || m_status >= 0; }
  int status() const { return m_status; }
  std::string output() const { return morvik_test::readFile(m_outFile); }
  void stop() {
    if (!done()) kill(m_pid, SIGTERM);
  }

 private:
  std::string m_outFile;
  GPid m_pid = 0;
  int m_status = -1;
  bool m_done = false;
};

// Hands GTK a key press directly, with no release after it. gdk_event_free() drops a reference to
// the window, so the event takes one of its own.
void pressKey(GtkWidget* window, guint keyval) {
  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  key->key.keyval = keyval;
  // Key bindings are looked up by the key's code, as a real key press has it.
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(window)), keyval, &keys,
                                        &count) &&
      count > 0) {
    key->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    key->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  // GTK warns about input events that carry no device, which a hand-made event lacks until it is
  // set.
  gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(window))));
  gtk_main_do_event(key);
  gdk_event_free(key);
}

class GtkAccessibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AccessibleDesktop::ready()) GTEST_SKIP() << "no Xvfb or no session bus";
  }

  WindowServices services() {
    WindowServices s;
    // The window asks for a pipeline and gets the test's own, once its view has been stored there.
    // The script can then call the view as a pipeline would, while the test still reads the retry
    // counter.
    s.makePipeline = [this](std::shared_ptr<LauncherView> view) {
      m_pipeline->m_view = std::move(view);
      return m_pipeline;
    };
    s.startNetworkMonitor = [this] { return std::make_unique<FakeConnectivity>(m_online); };
    s.closeLauncher = [](LauncherWindow& window) { window.closeWindow(); };
    s.commandLineIsVelqua = [] { return false; };
    s.installedIsVelqua = [] { return -1; };
    return s;
  }

  // A reader of the tree started in one step, read in a later one.
  std::unique_ptr<Reader> readTree(const std::string& name) {
    return std::make_unique<Reader>("tree", (m_dir.path() / (name + ".txt")).string());
  }

  morvik_test::TempDir m_dir;
  std::shared_ptr<ScriptedPipeline> m_pipeline = std::make_shared<ScriptedPipeline>();
  std::shared_ptr<std::atomic<bool>> m_online = std::make_shared<std::atomic<bool>>(true);
};

// The script is a list of pairs: a condition to wait for and an action to take once it holds. A
// timer advances it on the loop that also answers AT-SPI, so an action must not wait for a reader;
// starting one and collecting its tree are separate steps.
TEST_F(GtkAccessibilityTest, StatusProgressAndRetryAreReadAndPhasesAnnouncedOnce) {
  GtkProgressWindow dialog("userId=7", services());
  auto& p = *m_pipeline;
  std::unique_ptr<Reader> watcher;
  std::unique_ptr<Reader> reader;
  std::vector<Accessible> downloading, unzipping, failed;
  const std::string busy =
      DialogTexts::failureCauseText(DialogTexts::userLanguage(), {DownloadFailure::ServerBusy, 0, {}});

  p.m_steps = {
      // The bridge registers the window with the accessibility bus.
      {[&] { return p.m_started.load(); },
       [&] { watcher = std::make_unique<Reader>("watch", (m_dir.path() / "events.txt").string()); }},
      {[&] { return watcher->done() || watcher->output().find("ready") != std::string::npos; },
       [&] {
         // A listener that ended will not print "ready"; closing the window ends the run at once
         // instead of at the time limit.
         if (watcher->done()) {
           ADD_FAILURE() << "the AT-SPI listener ended: " << watcher->output();
           p.m_view->closeWindow();
           return;
         }
         // The listener should hear only of 25, while the status line and the tree move on to 27.
         for (int percent : {25, 26, 27}) {
           p.m_view->onDownloadProgress(Settings::UPDATE_TYPE_GAME_RES, percent,
                                        std::to_string(percent) + ".0MB/100.0MB");
         }
       }},
      {[&] { return dialog.viewModel().statusText() == "27.0MB/100.0MB"; }, [&] { reader = readTree("downloading"); }},
      {[&] { return reader->done(); },
       [&] {
         downloading = parseTree(reader->output());
         p.m_view->onUnzipBegin(4);
         p.m_view->onUnzipProgress(1, 4, "maps/a.bin");
         p.m_view->onUnzipProgress(2, 4, "maps/b.bin");
       }},
      {[&] { return dialog.viewModel().statusText() == "Unzipping: maps/b.bin"; },
       [&] { reader = readTree("unzipping"); }},
      {[&] { return reader->done(); },
       [&] {
         unzipping = parseTree(reader->output());
         p.m_view->onUnzipEnd(true);
         p.m_view->onDownloadFailed(Settings::UPDATE_TYPE_GAME_RES, "reason=failed to download g.zip",
                                    {DownloadFailure::ServerBusy, 0, {}});
       }},
      {[&] { return dialog.viewModel().isRetryVisible(); }, [&] { reader = readTree("failed"); }},
      {[&] { return reader->done(); },
       [&] {
         failed = parseTree(reader->output());
         // Retry has the focus: Enter presses it (a button clicks a moment
         // after it is activated).
         pressKey(dialog.window(), GDK_KEY_Return);
       }},
      {[&] { return p.m_retries.load() == 1; },
       [&] {
         // A second failure brings Retry back for the press with Space. It is announced again
         // although its text equals the first.
         p.m_view->onDownloadFailed(Settings::UPDATE_TYPE_GAME_RES, "reason=again",
                                    {DownloadFailure::ServerBusy, 0, {}});
       }},
      {[&] { return dialog.viewModel().isRetryVisible(); }, [&] { pressKey(dialog.window(), GDK_KEY_space); }},
      {[&] { return p.m_retries.load() == 2; }, [&] { pressKey(dialog.window(), GDK_KEY_Escape); }},
      // Escape left the window open; let the last events arrive.
      {[&] { return gtk_widget_get_visible(dialog.window()); }, [&] { g_usleep(300 * 1000); }},
      {[] { return true; },
       [&] {
         watcher->stop();
         p.m_view->closeWindow();
       }},
  };

  const guint stepper = g_timeout_add(
      50,
      [](gpointer pipeline) -> gboolean {
        static_cast<ScriptedPipeline*>(pipeline)->step();
        return G_SOURCE_CONTINUE;
      },
      m_pipeline.get());
  // Bounded: a reader that never answers must not hang the test.
  struct Limit {
    LauncherView* view;
    // Records that the source removed itself by returning G_SOURCE_REMOVE. GLib complains about
    // removing an id that is gone, so the removal after run() depends on this.
    bool fired = false;
  } limitState{dialog.view().get()};
  const guint limit = g_timeout_add_seconds(
      90,
      [](gpointer data) -> gboolean {
        auto* state = static_cast<Limit*>(data);
        ADD_FAILURE() << "the script did not finish in 90 s";
        state->fired = true;
        state->view->closeWindow();
        return G_SOURCE_REMOVE;
      },
      &limitState);
  EXPECT_EQ(dialog.run(), GtkProgressWindow::RESULT_CLOSED);
  g_source_remove(stepper);
  if (!limitState.fired) g_source_remove(limit);
  // The trees mean something only if the whole script ran; after an early end they could be empty
  // and reader null.
  ASSERT_EQ(p.m_next, p.m_steps.size());

  // Downloading: the status line, the bar's value, no Retry.
  const Accessible* status = findRole(downloading, "status bar");
  ASSERT_NE(status, nullptr) << reader->output();
  EXPECT_EQ(status->text, "27.0MB/100.0MB");
  EXPECT_TRUE(status->has("showing"));
  const Accessible* bar = findRole(downloading, "progress bar");
  ASSERT_NE(bar, nullptr);
  // The value may come as a fraction or as a percentage; both stand for the last report, 27.
  EXPECT_TRUE(bar->value == "0.27" || bar->value == "27") << bar->value;
  EXPECT_EQ(bar->name, status->name) << "the bar is named by the status line";
  const Accessible* retry = findRole(downloading, "push button");
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->name, "Retry");
  // The button is in the tree even while hidden, so only its state tells whether it can be seen.
  EXPECT_FALSE(retry->has("showing"));

  // Unpacking.
  status = findRole(unzipping, "status bar");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text, "Unzipping: maps/b.bin");

  // Failed: the error line and its cause, a focused, named Retry.
  status = findRole(failed, "status bar");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text, "Game resource download failed!");
  // The text is the error line alone, while the name adds the cause, so one announcement carries
  // both.
  EXPECT_EQ(status->name, "Game resource download failed! " + busy);
  const Accessible* alert = findRole(failed, "alert");
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text, busy);
  EXPECT_TRUE(alert->has("showing"));
  retry = findRole(failed, "push button");
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->name, "Retry");
  EXPECT_TRUE(retry->has("showing"));
  EXPECT_TRUE(retry->has("focusable"));
  EXPECT_TRUE(retry->has("focused"));
  bar = findRole(failed, "progress bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(std::atof(bar->value.c_str()), 0.0);

  // Announced: each phase once, not every percent; the failure as an alert.
  const std::string events = watcher->output();
  // Counts the name changes of the status bar. The four expected are 25 percent, maps/a.bin and
  // the two failures; further reports within a phase change the text without a new name event.
  int statusNames = 0;
  std::istringstream lines(events);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("accessible-name\tstatus bar") != std::string::npos) ++statusNames;
  }
  EXPECT_NE(events.find("accessible-name\tstatus bar\t25.0MB/100.0MB"), std::string::npos) << events;
  EXPECT_EQ(events.find("26.0MB"), std::string::npos) << events;
  EXPECT_EQ(events.find("27.0MB"), std::string::npos) << events;
  EXPECT_NE(events.find("accessible-name\tstatus bar\tUnzipping: maps/a.bin"), std::string::npos) << events;
  EXPECT_EQ(events.find("maps/b.bin"), std::string::npos) << events;
  EXPECT_NE(events.find("status bar\tGame resource download failed! " + busy), std::string::npos) << events;
  EXPECT_NE(events.find("showing\talert"), std::string::npos) << events;
  // Downloading, unpacking, failed, failed again.
  EXPECT_EQ(statusNames, 4) << events;
  EXPECT_EQ(events.find("status bar\t\n"), std::string::npos) << "nothing empty is announced\n" << events;
  EXPECT_EQ(events.find("alert\t\n"), std::string::npos) << "nothing empty is announced\n" << events;
}

}  // namespace
