#pragma once
// An Xvfb server of the test's own with a client connection, for the
// end-to-end tests that look at the launcher's window and click in it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/xvfb.h"

// clang-format off
// After gtest: Xlib defines macros such as None and Bool that clash with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
// clang-format on

namespace morvik_e2e {

struct Rgb {
  int r, g, b;
};

inline bool near(Rgb actual, Rgb expected, int tolerance = 10) {
  return std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
         std::abs(actual.b - expected.b) <= tolerance;
}

// An Xvfb server of the test's own and a client connection to it.
class XServer {
 public:
  XServer() : m_xvfb("1024x768x24") {
    if (!m_xvfb.display().empty()) m_display = XOpenDisplay(m_xvfb.display().c_str());
  }
  ~XServer() {
    if (m_display != nullptr) XCloseDisplay(m_display);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool ok() const { return m_display != nullptr; }
  const std::string& name() const { return m_xvfb.display(); }

  // The mapped top-level window with that title, or 0.
  Window findWindow(const std::string& title) {
    Window root = DefaultRootWindow(m_display), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(m_display, root, &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(m_display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) {
        continue;
      }
      char* name = nullptr;
      if (XFetchName(m_display, children[i], &name) != 0 && name != nullptr) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  bool pixel(Window window, int x, int y, Rgb& out) {
    XImage* image = XGetImage(m_display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    out = {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
           static_cast<int>(value & 0xff)};
    return true;
  }

  void click(Window window, int x, int y) {
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(m_display, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    XFlush(m_display);
  }

  // Saves the window with ImageMagick's import.
  void screenshot(Window window, const std::filesystem::path& file) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window);
    const std::string command =
        "import -display " + name() + " -window " + id + " png:'" + file.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

 private:
  morvik_test::Xvfb m_xvfb;
  Display* m_display = nullptr;
};

}  // namespace morvik_e2e
