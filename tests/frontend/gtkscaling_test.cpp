// The GTK progress window at the screen's scale: run once per scale (ctest
// sets GDK_SCALE and GDK_DPI_SCALE; GDK reads them once per process). The
// window must grow by the scale, its drawings must be rendered at the
// screen's pixels (not a stretched 100% picture), and in every language each
// text must lie whole inside the background's panel without touching
// another. Screenshots of each scale go to the build directory's
// "test-artifacts" as window-<percent>-*.png.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontend/dialogtexts.h"
#include "frontend/gtkprogresswindow.h"
#include "gtkwindowprobe.h"
#include "scriptedpipeline.h"
#include "support/testsupport.h"
#include "support/xvfb.h"

// The separate list for this program includes librsvg, as the tests here load SVG drawings
// themselves. The literals join to "libdbus-1" at the line break.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libfontconfig\nleak:libpango\nleak:libglib-2\nleak:libgobject-2\n"
         "leak:libcairo\nleak:libX11\nleak:libgio-2\nleak:libharfbuzz\nleak:libgdk_pixbuf\nleak:libatk\nleak:libdbus-"
         "1\nleak:librsvg\n";
}

namespace {

using morvik_test::FakeConnectivity;
using morvik_test::findNamed;
using morvik_test::Screenshot;
using morvik_test::ScriptedPipeline;
using morvik_test::settle;

// An unset or empty variable means no scaling, 1.0. The constants below call this before main,
// while the process is still in the "C" locale, so atof expects a point in values such as 1.25.
double envNumber(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atof(value) : 1.0;
}

// The scale ctest gave this run: the text scale (the layout grows with it)
// times the whole-window factor.
const double kLayoutScale = envNumber("GDK_DPI_SCALE");
// A whole number, because GDK scales windows by whole factors. Fractions come in through the text
// scale.
const int kFactor = static_cast<int>(envNumber("GDK_SCALE"));
// A text scale of 1.5 with a factor of 2 gives 300. It depends on the two constants above, which
// are initialised first because they are defined first.
const int kPercent = static_cast<int>(std::lround(100 * kLayoutScale * kFactor));

// A design pixel of the 100% window in the window's (logical) pixels.
int px(double pixels) {
  // At 1.25 a width of 581 becomes 726.25 and so 726. kFactor is left out because GTK's sizes do
  // not contain it, so device pixels need it multiplied in afterwards.
  return static_cast<int>(std::lround(pixels * kLayoutScale));
}

// With 150 % and "downloading" this gives "window-150-downloading.png", so runs at different
// scales do not overwrite each other's pictures.
std::string artifact(const std::string& what) {
  return "window-" + std::to_string(kPercent) + "-" + what + ".png";
}

// A large Xvfb screen of this process's own, at 96 dpi.
class ScaledDesktop : public ::testing::Environment {
 public:
  // Starts its own server even when DISPLAY is set, since a user's screen could be too small for
  // the largest window or have another resolution. The environment must be complete before
  // initGui.
  void SetUp() override {
    m_xvfb = std::make_unique<morvik_test::Xvfb>("2400x1800x24");
    // Leaves m_ready false, which makes the fixture skip the tests.
    if (m_xvfb->display().empty()) return;
    setenv("DISPLAY", m_xvfb->display().c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    m_ready = GtkProgressWindow::initGui();
  }
  void TearDown() override { m_xvfb.reset(); }
  static bool ready() { return m_ready; }

 private:
  std::unique_ptr<morvik_test::Xvfb> m_xvfb;
  static inline bool m_ready = false;
};

// GoogleTest takes ownership of the environment. The variable is there to run the registration
// before main.
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new ScaledDesktop);

// A drawing of the sources rendered at width x height.
GdkPixbuf* renderSource(const std::string& name, int width, int height) {
  const std::string path = std::string(std::getenv("MORVIK_SOURCE_DIR")) + "/src/res/" + name;
  GError* error = nullptr;
  // FALSE gives up the aspect ratio, so the result has exactly the requested size. A vector
  // drawing is rasterised at that size, which makes it a reference for sharp rendering. The caller
  // owns the pixbuf.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(path.c_str(), width, height, FALSE, &error);
  // Marks the test as failed without ending it and returns null, so callers have to check the
  // result.
  if (error != nullptr) {
    ADD_FAILURE() << path << ": " << error->message;
    g_clear_error(&error);
  }
  return pixbuf;
}

// The mean difference per channel of a and b over the rectangle.
double meanDifference(GdkPixbuf* a, GdkPixbuf* b, GdkRectangle area) {
  // The area must lie in both pictures and must not be empty, as the sum is divided by its size. A
  // region where one channel of three is off by 3 throughout gives 1.0.
  double sum = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    // Row stride and channel count are taken from each picture separately: a screenshot and a
    // rendered drawing may differ in padding and in having alpha.
    const guchar* rowA = gdk_pixbuf_get_pixels(a) + y * gdk_pixbuf_get_rowstride(a);
    const guchar* rowB = gdk_pixbuf_get_pixels(b) + y * gdk_pixbuf_get_rowstride(b);
    for (int x = area.x; x < area.x + area.width; ++x) {
      // Red, green and blue only. Alpha, if there is one, is skipped.
      for (int c = 0; c < 3; ++c) {
        sum += std::abs(rowA[x * gdk_pixbuf_get_n_channels(a) + c] - rowB[x * gdk_pixbuf_get_n_channels(b) + c]);
      }
    }
  }
  return sum / (3.0 * area.width * area.height);
}

// The window's picture without its widgets, drawn from the sources at the
// given size of the whole window: the background with the logo on it.
GdkPixbuf* expectedPicture(int width, int height, double scale) {
  GdkPixbuf* background = renderSource("background.svg", width, height);
  // At 1.25 this is 180 pixels.
  const int logoSize = static_cast<int>(std::lround(144 * scale));
  GdkPixbuf* logo = renderSource("logo.svg", logoSize, logoSize);
  if (background == nullptr || logo == nullptr) return background;
  // The logo's place: dialog units 134,50 of the 332 x 228 template.
  const int x = static_cast<int>(std::lround(235 * scale));
  const int y = static_cast<int>(std::lround(88 * scale));
  // Blends the logo into the background in place. Its offset equals the target corner and its
  // scale is 1, so its pixels are not resampled and stay a fair reference.
  gdk_pixbuf_composite(logo, background, x, y, logoSize, logoSize, x, y, 1, 1, GDK_INTERP_NEAREST, 255);
  g_object_unref(logo);
  return background;
}

// The result is in GTK's logical pixels, the unit px() gives, and not in those of a screenshot.
GdkRectangle allocationOf(GtkWidget* widget) {
  GdkRectangle area{};
  gtk_widget_get_allocation(widget, &area);
  return area;
}

// Shared edges count as inside, so a text may reach right up to the panel's border.
bool inside(GdkRectangle inner, GdkRectangle outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// Written as "x,y widthxheight", for example "96,240 389x112", for the failure messages.
std::string describe(GdkRectangle area) {
  return std::to_string(area.x) + "," + std::to_string(area.y) + " " + std::to_string(area.width) + "x" +
         std::to_string(area.height);
}

// Gives the window a scripted pipeline and a network flag that the steps can switch during the
// run.
class GtkScalingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ScaledDesktop::ready()) GTEST_SKIP() << "no Xvfb";
  }

  WindowServices services() {
    WindowServices s;
    s.makePipeline = [this](std::shared_ptr<LauncherView> view) {
      // Stores the window's view so that the steps can report through it. The pipeline is looked
      // up at the call, so the language test can replace it for each window.
      m_pipeline->m_view = std::move(view);
      return m_pipeline;
    };
    s.startNetworkMonitor = [this] { return std::make_unique<FakeConnectivity>(m_online); };
    s.closeLauncher = [](LauncherWindow& window) { window.closeWindow(); };
    s.commandLineIsVelqua = [] { return false; };
    s.installedIsVelqua = [] { return -1; };
    return s;
  }

  // Plays the script from a timer in the window's main loop, so the steps run on the GTK thread.
  // The timer is removed before returning, because its raw pointer would outlive a replaced
  // pipeline.
  int runScripted(GtkProgressWindow& window) {
    const guint stepper = g_timeout_add(
        50,
        [](gpointer pipeline) -> gboolean {
          static_cast<ScriptedPipeline*>(pipeline)->step();
          return G_SOURCE_CONTINUE;
        },
        m_pipeline.get());
    const int result = window.run();
    g_source_remove(stepper);
    return result;
  }

  std::shared_ptr<ScriptedPipeline> m_pipeline = std::make_shared<ScriptedPipeline>();
  std::shared_ptr<std::atomic<bool>> m_online = std::make_shared<std::atomic<bool>>(true);
};

// Compares screenshots with the SVG sources rendered at the same size, and also checks that a
// stretched picture would have been noticed.
TEST_F(GtkScalingTest, TheWindowGrowsWithTheScaleAndItsDrawingsAreRenderedAtIt) {
  GtkProgressWindow dialog("userId=7", services());
  auto& p = *m_pipeline;
  p.m_steps = {
      {[&] { return p.m_started.load(); },
       [&] { p.m_view->onDownloadProgress(Settings::UPDATE_TYPE_GAME_RES, 25, "10.0MB/40.0MB"); }},
      {[&] { return dialog.viewModel().statusText() == "10.0MB/40.0MB"; },
       [&] {
         GtkWidget* window = dialog.window();
         settle(window);
         EXPECT_EQ(gtk_widget_get_scale_factor(window), kFactor);
         // Logical size, without the whole-window factor. The screenshot below is in device pixels
         // and has it: 1.5 with a factor of 2 gives 872 here and 1744 there.
         EXPECT_EQ(gtk_widget_get_allocated_width(window), px(581));
         EXPECT_EQ(gtk_widget_get_allocated_height(window), px(400));
         Screenshot shot(window);
         ASSERT_TRUE(shot.valid());
         shot.save(artifact("downloading"));
         ASSERT_EQ(shot.width(), px(581) * kFactor);
         ASSERT_EQ(shot.height(), px(400) * kFactor);

         // The sky with a sparkle and the logo: no widget lies there. They
         // must match the drawings rendered at this size; the 100% picture
         // stretched to it would not.
         const double scale = kLayoutScale * kFactor;
         GdkPixbuf* expected = expectedPicture(shot.width(), shot.height(), scale);
         // The counter-example: the same picture at 100 %, enlarged below to the size of the
         // screenshot.
         GdkPixbuf* small = expectedPicture(581, 400, 1.0);
         ASSERT_NE(expected, nullptr);
         ASSERT_NE(small, nullptr);
         GdkPixbuf* stretched = gdk_pixbuf_scale_simple(small, shot.width(), shot.height(), GDK_INTERP_BILINEAR);
         // Regions are in design pixels and are scaled to device pixels, the unit of all the
         // pictures compared here.
         const auto area = [scale](int x, int y, int width, int height) {
           return GdkRectangle{static_cast<int>(x * scale), static_cast<int>(y * scale),
                               static_cast<int>(width * scale), static_cast<int>(height * scale)};
         };
         for (const auto& [what, region] :
              {std::pair{"sparkle", area(490, 140, 50, 50)}, std::pair{"logo", area(235, 88, 144, 144)}}) {
           const double shown = meanDifference(shot.pixbuf(), expected, region);
           // The allowance is 1.5 of 255 levels on average, which leaves room for small
           // differences in edge smoothing.
           EXPECT_LT(shown, 1.5) << what << ": the window's pixels differ from the drawing at " << kPercent << "%";
           // At 100 % the stretched picture is the expected one, so there would be nothing to tell
           // apart.
           if (scale > 1.0) {
             // Guards the check itself: a region too plain to show blurring would let any window
             // pass, so the stretched picture has to be worse by a clear margin.
             EXPECT_GT(meanDifference(stretched, expected, region), shown + 0.5)
                 << what << ": a stretched 100% picture would pass as well, the check cannot tell them apart";
           }
         }
         // The drawings are owned here and released before the close. The screenshot's pixbuf
         // stays with the Screenshot object.
         g_object_unref(stretched);
         g_object_unref(small);
         g_object_unref(expected);
         p.m_view->closeWindow();
       }},
  };
  EXPECT_EQ(runScripted(dialog), GtkProgressWindow::RESULT_CLOSED);
  // Shows that the comparison step ran, as a window closed early would return the same result.
  EXPECT_EQ(p.m_next, p.m_steps.size());
}

// What each text of the window must be: visible, whole and inside the
// panel, apart from the others.
void expectTextsFit(GtkWidget* window, const std::string& state) {
  // The panel in design pixels, scaled like the window's layout. Call this after settle(), or the
  // allocations may belong to the previous state.
  const GdkRectangle panel{px(96), px(240), px(389), px(112)};
  std::vector<std::pair<std::string, GdkRectangle>> shown;
  for (const char* name : {"morvik-progress", "morvik-status", "morvik-cause", "morvik-retry"}) {
    GtkWidget* widget = findNamed(window, name);
    // Hidden widgets may keep an old allocation, so they neither have to fit nor count as
    // overlapped.
    if (!gtk_widget_get_visible(widget)) continue;
    const GdkRectangle area = allocationOf(widget);
    EXPECT_TRUE(inside(area, panel)) << state << ": " << name << " at " << describe(area) << " leaves the panel";
    // Compares with the widgets already passed, which covers each pair once.
    for (const auto& [other, otherArea] : shown) {
      // Rectangles that merely touch do not intersect, so neighbours may share an edge.
      EXPECT_FALSE(gdk_rectangle_intersect(&area, &otherArea, nullptr))
          << state << ": " << name << " at " << describe(area) << " overlaps " << other << " at "
          << describe(otherArea);
    }
    shown.emplace_back(name, area);
    // A button's text belongs to the label inside it, so that child is measured in its place.
    GtkWidget* label = GTK_IS_BUTTON(widget) ? gtk_bin_get_child(GTK_BIN(widget)) : widget;
    // A widget without a label has had its position checked above and has no text to measure.
    if (!GTK_IS_LABEL(label)) continue;
    const std::string text = gtk_label_get_text(GTK_LABEL(label));
    EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label))))
        << state << ": \"" << text << "\" is cut";
    int inkWidth = 0;
    int inkHeight = 0;
    // Despite the variables' names this is the logical size, with the full line height and
    // spacing, not the extent of the inked pixels.
    pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &inkWidth, &inkHeight);
    const GdkRectangle labelArea = allocationOf(label);
    EXPECT_LE(inkWidth, labelArea.width) << state << ": \"" << text << "\" is wider than its place";
    // The height is held against the whole widget and the width against the label's own place. For
    // a button these differ: its text may be as tall as the button.
    EXPECT_LE(inkHeight, area.height) << state << ": \"" << text << "\" is taller than its place";
  }
}

// The locale goes into LC_ALL, while the name appears in failure traces and in screenshot names.
struct LanguageCase {
  const char* locale;
  const char* name;
};

// Every language of the window, each failure cause, the verification and
// repair lines and the unpacking line.
TEST_F(GtkScalingTest, EveryLanguagesTextsFitWhole) {
  const std::vector<LanguageCase> languages{{"C.UTF-8", "neutral"},        {"zh_CN.UTF-8", "chinese"},
                                            {"en_US.UTF-8", "english"},    {"es_ES.UTF-8", "spanish"},
                                            {"pt_BR.UTF-8", "portuguese"}, {"id_ID.UTF-8", "indonesian"},
                                            {"vi_VN.UTF-8", "vietnamese"}, {"fil_PH.UTF-8", "filipino"}};
  // The first entry asks for one byte more than 1023 MB, to get a long number beside a long path.
  // The product stays below 2^31, so it does not overflow an int.
  const std::vector<FailureReport> failures{
      {DownloadFailure::NotEnoughDiskSpace, 1023 * 1024 * 1024 + 1, "/home/player/Games/MorvikGo/download/"},
      {DownloadFailure::ServerUnreachable},
      {DownloadFailure::ServerBusy},
      {DownloadFailure::PackageMissing},
      {DownloadFailure::PackageBroken}};
  for (const LanguageCase& language : languages) {
    SCOPED_TRACE(language.name);
    // Set before the window is built, so that its texts are made under this locale.
    setenv("LC_ALL", language.locale, 1);
    // A new pipeline starts with an empty script and a cleared started flag. The network flag is
    // reset as well, because the previous language ended offline.
    m_pipeline = std::make_shared<ScriptedPipeline>();
    *m_online = true;
    GtkProgressWindow dialog("userId=7", services());
    auto& p = *m_pipeline;
    auto& vm = dialog.viewModel();
    // The longest sizes the lines show: four digits before the point.
    constexpr std::uint64_t kDone = 1000ull * 1048576 + 524288, kTotal = 1023ull * 1048576 + 943718;
    using Phase = UpdateObserver::RepairPhase;
    // Sizes are 1000.5 MB of about 1023.9 MB. Each action checks the state its condition waited
    // for and then sends the report that leads to the next one.
    p.m_steps = {
        {[&] { return p.m_started.load(); }, [&] { p.m_view->onRepairProgress(Phase::Verifying, kDone, kTotal); }},
        {[&] { return vm.repairPhase() == Phase::Verifying; },
         [&] {
           settle(dialog.window());
           expectTextsFit(dialog.window(), "verifying");
           p.m_view->onRepairProgress(Phase::Repairing, kDone, kTotal);
         }},
        {[&] { return vm.repairPhase() == Phase::Repairing; },
         [&] {
           settle(dialog.window());
           expectTextsFit(dialog.window(), "repairing");
           p.m_view->onUnzipBegin(4);
           p.m_view->onUnzipProgress(1, 4, "a.bin");
         }},
        {[&] { return vm.isUnzipping() && !vm.statusText().empty(); },
         [&] {
           settle(dialog.window());
           expectTextsFit(dialog.window(), "unpacking");
           p.m_view->onUnzipEnd(true);
           // Raises the first cause, which the first of the steps added below waits for.
           p.m_view->onDownloadFailed(Settings::UPDATE_TYPE_GAME_RES, "gave up", failures.front());
         }},
    };
    // Adds one step per cause. Step i checks cause i and then raises cause i + 1, so the list's
    // order is the order of the run.
    for (std::size_t i = 0; i < failures.size(); ++i) {
      // The index is captured by value because the steps run after this loop has ended. The cause
      // is compared too, so that a step cannot take the previous failure for its own.
      p.m_steps.push_back({[&, i] { return vm.isRetryVisible() && vm.failureCause().cause == failures[i].cause; },
                           [&, i] {
                             settle(dialog.window());
                             expectTextsFit(dialog.window(), describe(failures[i].cause));
                             if (i == 0)
                               Screenshot(dialog.window()).save(artifact(std::string(language.name) + "-disk"));
                             // Pressed while still online, so that the window leaves the failed
                             // state before the next failure is reported.
                             gtk_button_clicked(GTK_BUTTON(findNamed(dialog.window(), "morvik-retry")));
                             // The next cause; after the last, the computer goes offline.
                             if (i + 1 < failures.size()) {
                               p.m_view->onDownloadFailed(Settings::UPDATE_TYPE_GAME_RES, "gave up", failures[i + 1]);
                             } else {
                               *m_online = false;
                               // Carries no cause of its own. The last step expects NoNetwork,
                               // which has to come from the network flag.
                               p.m_view->onDownloadFailed(Settings::UPDATE_TYPE_GAME_RES, "gave up", {});
                             }
                           }});
    }
    p.m_steps.push_back({[&] { return vm.isRetryVisible() && vm.failureCause().cause == DownloadFailure::NoNetwork; },
                         [&] {
                           settle(dialog.window());
                           expectTextsFit(dialog.window(), "offline");
                           p.m_view->closeWindow();
                         }});
    EXPECT_EQ(runScripted(dialog), GtkProgressWindow::RESULT_CLOSED);
    // A complete script is ten steps: four for progress, five for the causes and one offline. A
    // smaller number tells which state was not reached.
    EXPECT_EQ(p.m_next, p.m_steps.size()) << "the script stopped at step " << p.m_next;
  }
  // Puts back the value from SetUp, so that a test run later in this process does not inherit the
  // last language.
  setenv("LC_ALL", "C.UTF-8", 1);
}

}  // namespace
