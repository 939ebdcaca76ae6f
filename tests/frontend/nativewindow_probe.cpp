// A small Windows program that shows the launcher's native progress window
// (the real window and controller, a scripted pipeline) and looks at it from
// another thread as assistive technology and a player would: it reads each
// control's name, role, state and value through MSAA (oleacc), checks that
// every text lies whole inside the background's panel without touching
// another, presses Retry with Enter and with Space, and saves a screenshot of
// each state. e2e_wine_window_test runs it under Wine at each scale and
// language.
//
// Usage: nativewindow_probe <folder for screenshots> <name prefix>
// Prints "READ ..." for what it read and "FAIL ..." for each failed check;
// the exit code is the number of failed checks.

// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frontend/dialogtexts.h"
#include "frontend/progresswindowcontroller.h"
#include "platform/progresswindow.h"
#include "platform/win32/widetext.h"
#include "scriptedpipeline.h"

namespace {

using Platform::toUtf8;
using Platform::toWide;

// What one control shows to assistive technology.
struct Control {
  HWND hwnd = nullptr;
  std::string className;
  RECT rect{};  // in the window's client area
  std::string name;
  long role = 0;
  long state = 0;
  std::string value;
  bool visible() const { return (state & STATE_SYSTEM_INVISIBLE) == 0; }
};

class Probe {
 public:
  Probe(std::string folder, std::string prefix) : m_folder(std::move(folder)), m_prefix(std::move(prefix)) {}

  void fail(const std::string& what) {
    ++m_failures;
    std::printf("FAIL %s\n", what.c_str());
    std::fflush(stdout);
  }
  void expect(bool ok, const std::string& what) {
    if (!ok) fail(what);
  }
  int failures() const { return m_failures; }

  // Waits up to ten seconds for done.
  bool waitFor(const std::function<bool()>& done, const std::string& what) {
    for (int i = 0; i < 200; ++i) {
      if (done()) return true;
      ::Sleep(50);
    }
    fail("timed out waiting for " + what);
    return false;
  }

  // The window's controls as MSAA reports them, each read from its own
  // client object (what a screen reader reaches by walking the tree).
  std::vector<Control> read(HWND window) {
    std::vector<Control> controls;
    for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
      Control control;
      control.hwnd = child;
      wchar_t className[64] = {};
      ::GetClassNameW(child, className, 64);
      control.className = toUtf8(className);
      ::GetWindowRect(child, &control.rect);
      ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&control.rect), 2);
      IAccessible* accessible = nullptr;
      const HRESULT found = ::AccessibleObjectFromWindow(child, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                                         reinterpret_cast<void**>(&accessible));
      if (FAILED(found) || accessible == nullptr) {
        // Kept as a control without a role: the checks that need it fail.
        std::printf("READ no accessible object for a %s: 0x%lx\n", control.className.c_str(),
                    static_cast<unsigned long>(found));
        controls.push_back(control);
        continue;
      }
      VARIANT self{};
      self.vt = VT_I4;
      self.lVal = CHILDID_SELF;
      BSTR text = nullptr;
      if (SUCCEEDED(accessible->get_accName(self, &text)) && text != nullptr) control.name = toUtf8(text);
      ::SysFreeString(text);
      text = nullptr;
      if (SUCCEEDED(accessible->get_accValue(self, &text)) && text != nullptr) control.value = toUtf8(text);
      ::SysFreeString(text);
      VARIANT out{};
      if (SUCCEEDED(accessible->get_accRole(self, &out)) && out.vt == VT_I4) control.role = out.lVal;
      ::VariantClear(&out);
      if (SUCCEEDED(accessible->get_accState(self, &out)) && out.vt == VT_I4) control.state = out.lVal;
      ::VariantClear(&out);
      accessible->Release();
      AsWindowsProxiesDo_(control);
      controls.push_back(control);
    }
    return controls;
  }

  // Wine's oleacc gives every control the client role, no value and no
  // default state; Windows' own proxies derive them from the control's
  // class and style and ask the bar for its position. Where Wine leaves
  // them out, the probe does the same.
  static void AsWindowsProxiesDo_(Control& control) {
    const LONG_PTR style = ::GetWindowLongPtrW(control.hwnd, GWL_STYLE);
    if (control.role == ROLE_SYSTEM_CLIENT) {
      if (control.className == "Button") control.role = ROLE_SYSTEM_PUSHBUTTON;
      if (control.className == "Static") control.role = ROLE_SYSTEM_STATICTEXT;
      if (control.className == "msctls_progress32") control.role = ROLE_SYSTEM_PROGRESSBAR;
    }
    if (control.role == ROLE_SYSTEM_PUSHBUTTON && (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
      control.state |= STATE_SYSTEM_DEFAULT;
    }
    if (control.role == ROLE_SYSTEM_PROGRESSBAR && control.value.empty()) {
      const auto position = static_cast<long>(::SendMessageW(control.hwnd, PBM_GETPOS, 0, 0));
      const auto low = static_cast<long>(::SendMessageW(control.hwnd, PBM_GETRANGE, TRUE, 0));
      const auto high = static_cast<long>(::SendMessageW(control.hwnd, PBM_GETRANGE, FALSE, 0));
      if (high > low) control.value = std::to_string((position - low) * 100 / (high - low)) + "%";
    }
  }

  // The nth shown control of the role (hidden ones too when asked), in the
  // order of the window's children.
  static const Control* find(const std::vector<Control>& controls, long role, int nth = 0, bool hiddenToo = false) {
    for (const Control& control : controls) {
      if (control.role == role && (hiddenToo || control.visible()) && nth-- == 0) return &control;
    }
    return nullptr;
  }

  void print(const std::string& state, const std::vector<Control>& controls) {
    for (const Control& control : controls) {
      std::printf("READ %s\t%s\trole=%ld\tstate=0x%lx\tname=%s\tvalue=%s\n", state.c_str(), control.className.c_str(),
                  control.role, control.state, control.name.c_str(), control.value.c_str());
    }
    std::fflush(stdout);
  }

  // The size of text in control's font.
  static SIZE textSize(HWND control, const std::string& text) {
    const std::wstring wide = toWide(text);
    HDC dc = ::GetDC(control);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return size;
  }

  // Room for text in control (a button's frame takes a few pixels of each
  // side).
  static LONG roomIn(HWND control, bool button) {
    RECT rect{};
    ::GetClientRect(control, &rect);
    return rect.right - (button ? 6 : 0);
  }

  void expectFits(HWND control, bool button, const std::string& text, const std::string& what) {
    const SIZE size = textSize(control, text);
    const LONG room = roomIn(control, button);
    RECT rect{};
    ::GetClientRect(control, &rect);
    expect(size.cx <= room, what + ": \"" + text + "\" (" + std::to_string(size.cx) + " px) is wider than its place (" +
                                std::to_string(room) + " px)");
    expect(size.cy <= rect.bottom, what + ": \"" + text + "\" (" + std::to_string(size.cy) +
                                       " px) is taller than its place (" + std::to_string(rect.bottom) + " px)");
  }

  // Each shown text lies inside the panel of the background (96,240
  // 389x112 of the 581 x 400 picture, scaled to the window), apart from the
  // others, and whole: measured with the control's font.
  void checkLayout(HWND window, const std::string& state, const std::vector<Control>& controls,
                   const std::string& statusText) {
    RECT client{};
    ::GetClientRect(window, &client);
    const double sx = client.right / 581.0;
    const double sy = client.bottom / 400.0;
    const RECT panel{static_cast<LONG>(96 * sx), static_cast<LONG>(240 * sy), static_cast<LONG>((96 + 389) * sx + 1),
                     static_cast<LONG>((240 + 112) * sy + 1)};
    std::vector<const Control*> shown;
    for (const Control& control : controls) {
      if (!::IsWindowVisible(control.hwnd)) continue;
      const bool isText = control.role == ROLE_SYSTEM_STATICTEXT || control.role == ROLE_SYSTEM_STATUSBAR ||
                          control.role == ROLE_SYSTEM_ALERT || control.className == "Static";
      const bool inPanel = isText || control.role == ROLE_SYSTEM_PUSHBUTTON || control.role == ROLE_SYSTEM_PROGRESSBAR;
      if (!inPanel) continue;
      const RECT& r = control.rect;
      expect(r.left >= panel.left && r.top >= panel.top && r.right <= panel.right && r.bottom <= panel.bottom,
             state + ": " + control.className + " \"" + control.name + "\" leaves the panel");
      for (const Control* other : shown) {
        RECT both{};
        expect(!::IntersectRect(&both, &r, &other->rect),
               state + ": " + control.className + " \"" + control.name + "\" overlaps \"" + other->name + "\"");
      }
      shown.push_back(&control);
      if (control.role == ROLE_SYSTEM_PROGRESSBAR) continue;
      // The status line's name is the phase's announcement; its picture
      // shows the status text.
      const bool isStatus = control.hwnd == ::GetDlgItem(window, kStatusId);
      expectFits(control.hwnd, control.role == ROLE_SYSTEM_PUSHBUTTON, isStatus ? statusText : control.name, state);
    }
  }

  // The window's client area as a 24-bit bitmap file.
  void screenshot(HWND window, const std::string& state) {
    RECT client{};
    ::GetClientRect(window, &client);
    HDC source = ::GetDC(window);
    HDC memory = ::CreateCompatibleDC(source);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = client.right;
    info.bmiHeader.biHeight = client.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, client.right, client.bottom, source, 0, 0, SRCCOPY);
    ::GdiFlush();
    const DWORD stride = ((client.right * 3 + 3) / 4) * 4;
    const DWORD imageSize = stride * static_cast<DWORD>(client.bottom);
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;  // "BM"
    header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    header.bfSize = header.bfOffBits + imageSize;
    const std::wstring path = toWide(m_folder + "\\" + m_prefix + "-" + state + ".bmp");
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file != nullptr) {
      std::fwrite(&header, sizeof(header), 1, file);
      std::fwrite(&info.bmiHeader, sizeof(info.bmiHeader), 1, file);
      std::fwrite(bits, 1, imageSize, file);
      std::fclose(file);
    } else {
      fail("cannot write " + toUtf8(path));
    }
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(window, source);
  }

  static constexpr int kStatusId = 1007;

 private:
  std::string m_folder;
  std::string m_prefix;
  int m_failures = 0;
};

// The logo's place (a hidden static the window paints into) and the cause
// line.
constexpr int kLogoId = 1013;
constexpr int kCauseId = 1014;

std::string percentOf(int dpi) {
  return std::to_string(dpi * 100 / 96);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: nativewindow_probe <folder> <name prefix>\n");
    return 100;
  }
  Probe probe(argv[1], argv[2]);
  const DialogTexts::Language language = DialogTexts::userLanguage();

  auto pipeline = std::make_shared<morvik_test::ScriptedPipeline>();
  auto online = std::make_shared<std::atomic<bool>>(true);
  WindowServices services;
  services.makePipeline = [pipeline](std::shared_ptr<LauncherView> view) {
    pipeline->m_view = std::move(view);
    return pipeline;
  };
  services.startNetworkMonitor = [online] { return std::make_unique<morvik_test::FakeConnectivity>(online); };
  services.closeLauncher = [](LauncherWindow& window) { window.closeWindow(); };
  services.commandLineIsVelqua = [] { return false; };
  services.installedIsVelqua = [] { return -1; };

  const std::unique_ptr<Platform::ProgressWindow> window = Platform::makeProgressWindow();
  // The window's own texts, as the platform chooses their table.
  const std::string retryCaption = window->loadText(Platform::ProgressWindow::TEXT_RETRY);
  const std::string unzipPrefix = window->loadText(Platform::ProgressWindow::TEXT_UNZIP_PREFIX);
  ProgressWindowController controller(*window, "userId=7", services);
  const DWORD uiThread = ::GetCurrentThreadId();

  std::thread reader([&] {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HWND dialog = nullptr;
    if (!probe.waitFor(
            [&] {
              dialog = ::FindWindowW(nullptr, L"MorvikGo");
              return dialog != nullptr && ::IsWindowVisible(dialog) && pipeline->m_started.load();
            },
            "the window")) {
      return;
    }
    HDC screen = ::GetDC(dialog);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(dialog, screen);
    RECT client{};
    ::GetClientRect(dialog, &client);
    std::printf("READ dpi=%d client=%ldx%ld language=%d\n", dpi, client.right, client.bottom,
                static_cast<int>(language));
    // The window has the pictures' size at the screen's scale, and the
    // logo's place its picture's: both are copied pixel for pixel (the
    // pictures exist for 100%, 150% and 200%).
    const int width = ::MulDiv(581, dpi, 96);
    const int height = ::MulDiv(400, dpi, 96);
    probe.expect(client.right == width && client.bottom == height,
                 "the window is " + std::to_string(client.right) + "x" + std::to_string(client.bottom) + ", not " +
                     std::to_string(width) + "x" + std::to_string(height) + " at " + percentOf(dpi) + "%");
    RECT logo{};
    ::GetWindowRect(::GetDlgItem(dialog, kLogoId), &logo);
    const int logoSize = ::MulDiv(144, dpi, 96);
    probe.expect(logo.right - logo.left == logoSize && logo.bottom - logo.top == logoSize,
                 "the logo's place is " + std::to_string(logo.right - logo.left) + "x" +
                     std::to_string(logo.bottom - logo.top) + ", not " + std::to_string(logoSize) + " square");
    const auto& view = pipeline->m_view;
    const auto readUntil = [&](const std::string& state, const std::function<bool(const std::vector<Control>&)>& done) {
      std::vector<Control> controls;
      probe.waitFor(
          [&] {
            controls = probe.read(dialog);
            return done(controls);
          },
          state);
      probe.print(state, controls);
      return controls;
    };
    const auto nameOf = [](const std::vector<Control>& controls, long role) {
      const Control* control = Probe::find(controls, role);
      return control != nullptr ? control->name : std::string();
    };
    const auto retryOf = [](const std::vector<Control>& controls) {
      return Probe::find(controls, ROLE_SYSTEM_PUSHBUTTON, 0, true);
    };

    // Downloading: the status line names the phase, the bar has the position.
    view->onDownloadProgress(Settings::UPDATE_TYPE_GAME_RES, 40, "16.0MB/40.0MB");
    auto controls = readUntil("downloading", [&](const std::vector<Control>& c) {
      const Control* bar = Probe::find(c, ROLE_SYSTEM_PROGRESSBAR);
      return nameOf(c, ROLE_SYSTEM_STATICTEXT) == "16.0MB/40.0MB" && bar != nullptr && bar->value == "40%";
    });
    const Control* retry = retryOf(controls);
    probe.expect(retry != nullptr && !retry->visible(), "Retry is hidden while downloading");
    probe.checkLayout(dialog, "downloading", controls, "16.0MB/40.0MB");
    probe.screenshot(dialog, "downloading");

    // Unpacking: announced once with its first entry.
    view->onUnzipBegin(4);
    view->onUnzipProgress(1, 4, "maps/a.bin");
    const std::string unzipText = unzipPrefix + "maps/a.bin";
    controls = readUntil("unpacking",
                         [&](const std::vector<Control>& c) { return nameOf(c, ROLE_SYSTEM_STATICTEXT) == unzipText; });
    probe.checkLayout(dialog, "unpacking", controls, unzipText);
    probe.screenshot(dialog, "unpacking");
    view->onUnzipProgress(2, 4, "maps/b.bin");
    ::Sleep(200);
    controls = probe.read(dialog);
    probe.expect(nameOf(controls, ROLE_SYSTEM_STATICTEXT) == unzipText,
                 "the status line's name changes once per phase, not with every entry: \"" +
                     nameOf(controls, ROLE_SYSTEM_STATICTEXT) + "\"");
    view->onUnzipEnd(true);

    // Each failure cause: the error line, the cause line under it, Retry
    // shown, focused and default; pressed with Enter, then with Space.
    const std::vector<FailureReport> failures{
        {DownloadFailure::NotEnoughDiskSpace, 1023 * 1024 * 1024 + 1, "C:\\Users\\player\\Games\\MorvikGo\\download\\"},
        {DownloadFailure::ServerUnreachable},
        {DownloadFailure::ServerBusy},
        {DownloadFailure::PackageMissing},
        {DownloadFailure::PackageBroken},
        {DownloadFailure::NoNetwork}};
    const std::string failedText = DialogTexts::downloadErrorText(Settings::UPDATE_TYPE_GAME_RES);
    for (std::size_t i = 0; i < failures.size(); ++i) {
      const FailureReport& failure = failures[i];
      const bool offline = failure.cause == DownloadFailure::NoNetwork;
      if (offline) *online = false;
      view->onDownloadFailed(Settings::UPDATE_TYPE_GAME_RES, "gave up", offline ? FailureReport{} : failure);
      const std::string state = describe(failure.cause);
      const std::string status = offline ? std::string(DialogTexts::ERROR_OFFLINE) : failedText;
      // Until this failure is shown and announced (the previous one's
      // announcement starts the same way).
      controls = readUntil(state, [&](const std::vector<Control>& c) {
        const Control* button = retryOf(c);
        const Control* line = Probe::find(c, ROLE_SYSTEM_STATICTEXT, 1);
        return button != nullptr && button->visible() && line != nullptr &&
               nameOf(c, ROLE_SYSTEM_STATICTEXT) == status + " " + line->name &&
               (failure.cause == DownloadFailure::NotEnoughDiskSpace ||
                line->name == DialogTexts::failureCauseText(language, failure));
      });
      retry = retryOf(controls);
      if (retry == nullptr) break;
      probe.expect(retry->name == retryCaption, state + ": Retry is named \"" + retry->name + "\"");
      probe.expect((retry->state & STATE_SYSTEM_FOCUSABLE) != 0, state + ": Retry is focusable");
      probe.expect((retry->state & STATE_SYSTEM_FOCUSED) != 0, state + ": Retry has the focus");
      probe.expect((retry->state & STATE_SYSTEM_DEFAULT) != 0, state + ": Retry is the default button");
      GUITHREADINFO gui{};
      gui.cbSize = sizeof(gui);
      ::GetGUIThreadInfo(uiThread, &gui);
      probe.expect(gui.hwndFocus == retry->hwnd, state + ": the keyboard focus is on Retry");
      // The cause line: a second static under the status line.
      const Control* cause = Probe::find(controls, ROLE_SYSTEM_STATICTEXT, 1);
      const std::string expectedCause = DialogTexts::failureCauseText(language, failure);
      probe.expect(cause != nullptr && cause->visible() && !cause->name.empty(),
                   state + ": the cause line is shown and named");
      if (cause != nullptr && failure.cause != DownloadFailure::NotEnoughDiskSpace) {
        probe.expect(cause->name == expectedCause, state + ": the cause line reads \"" + cause->name + "\"");
      }
      probe.expect(
          nameOf(controls, ROLE_SYSTEM_STATICTEXT).find(cause != nullptr ? cause->name : "?") != std::string::npos,
          state + ": the failure is announced with its cause");
      probe.checkLayout(dialog, state, controls, status);
      if (i == 0) {
        probe.screenshot(dialog, "failed");
        // Every language's texts in the window's places and fonts, whatever
        // language this run's window has.
        const HWND statusLine = ::GetDlgItem(dialog, Probe::kStatusId);
        for (int l = 0; l <= static_cast<int>(DialogTexts::Language::Filipino); ++l) {
          const auto other = static_cast<DialogTexts::Language>(l);
          constexpr const char* kNames[] = {"neutral",    "Chinese",    "English",    "Spanish",
                                            "Portuguese", "Indonesian", "Vietnamese", "Filipino"};
          const std::string what = std::string(kNames[l]) + " text";
          probe.expectFits(retry->hwnd, true, DialogTexts::loadText(other, DialogTexts::TEXT_RETRY), what);
          probe.expectFits(statusLine, false, DialogTexts::loadText(other, DialogTexts::TEXT_UNZIP_PREFIX) + "a.bin",
                           what);
          if (cause == nullptr) continue;
          for (const FailureReport& each : failures) {
            const std::string line = DialogTexts::failureCauseText(other, each, [&](const std::string& text) {
              return Probe::textSize(cause->hwnd, text).cx <= Probe::roomIn(cause->hwnd, false);
            });
            probe.expectFits(cause->hwnd, false, line, what);
          }
        }
      }
      if (offline) break;

      // Enter while Retry is shown, Space on the focused button.
      const int before = pipeline->m_retries.load();
      if (i % 2 == 0) {
        ::PostMessageW(retry->hwnd, WM_KEYDOWN, VK_RETURN, 1);
        ::PostMessageW(retry->hwnd, WM_KEYUP, VK_RETURN, 1 | (3u << 30));
      } else {
        ::PostMessageW(retry->hwnd, WM_KEYDOWN, VK_SPACE, 1);
        ::PostMessageW(retry->hwnd, WM_KEYUP, VK_SPACE, 1 | (3u << 30));
      }
      probe.waitFor([&] { return pipeline->m_retries.load() == before + 1; },
                    state + ": Retry pressed with " + (i % 2 == 0 ? "Enter" : "Space"));
      readUntil(state + " retried", [&](const std::vector<Control>& c) {
        const Control* button = retryOf(c);
        return button != nullptr && !button->visible();
      });
    }
    // Escape keeps the window open.
    ::PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 1);
    ::Sleep(300);
    probe.expect(::IsWindowVisible(dialog) != FALSE, "Escape leaves the window open");

    // Moved to a monitor of twice the scale: Windows sends WM_DPICHANGED
    // with the new dpi and a suggested rectangle; the window takes it, and
    // everything grows with it.
    if (dpi == 96) {
      const HWND causeLine = ::GetDlgItem(dialog, kCauseId);
      const LONG causeHeight = Probe::textSize(causeLine, "Ag").cy;
      RECT suggested{0, 0, ::MulDiv(581, 2 * dpi, 96), ::MulDiv(400, 2 * dpi, 96)};
      ::AdjustWindowRectEx(&suggested, static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
      ::OffsetRect(&suggested, -suggested.left, -suggested.top);
      ::SendMessageW(dialog, WM_DPICHANGED, MAKEWPARAM(2 * dpi, 2 * dpi), reinterpret_cast<LPARAM>(&suggested));
      ::GetClientRect(dialog, &client);
      probe.expect(
          client.right == 2 * width && client.bottom == 2 * height,
          "after the move the window is " + std::to_string(client.right) + "x" + std::to_string(client.bottom));
      ::GetWindowRect(::GetDlgItem(dialog, kLogoId), &logo);
      probe.expect(logo.right - logo.left == 2 * logoSize,
                   "after the move the logo's place is " + std::to_string(logo.right - logo.left) + " wide");
      probe.expect(Probe::textSize(causeLine, "Ag").cy >= causeHeight * 9 / 5,
                   "after the move the cause line's font has grown with the scale");
      ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
      controls = probe.read(dialog);
      probe.print("moved", controls);
      probe.checkLayout(dialog, "moved to 200%", controls, std::string(DialogTexts::ERROR_OFFLINE));
      probe.screenshot(dialog, "moved");
    }
    view->closeWindow();
  });

  const int result = controller.run();
  reader.join();
  probe.expect(result == ProgressWindowController::RESULT_CLOSED, "the window ends with the closed result");
  std::printf("DONE failures=%d\n", probe.failures());
  return probe.failures();
}
