// clang-format off
// <windows.h> comes first: the other system headers depend on it.
#include <windows.h>
#include <commctrl.h>
#include <uxtheme.h>
// clang-format on

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "platform/progresswindow.h"
#include "resourceids.h"
#include "widetext.h"

namespace Platform {

namespace {

constexpr UINT_PTR kTickTimer = 2;
constexpr UINT_PTR kFirstOneShotTimer = 100;
// Wakes the user-interface thread for one item of posted work.
constexpr UINT kPostedWorkMessage = WM_APP + 1;
constexpr UINT kMarqueeStepMs = 40;
// The pictures' size at 100% (96 dpi).
constexpr int kArtworkWidth = 581;
constexpr int kArtworkHeight = 400;
constexpr COLORREF kBarBackground = RGB(230, 230, 230);
constexpr COLORREF kBarColour = RGB(113, 195, 39);
constexpr COLORREF kStatusColour = RGB(32, 32, 32);
constexpr COLORREF kCauseColour = RGB(150, 40, 20);
// The line under the status line: created by the window, in dialog units
// (the width of the background's panel, between the status line and Retry).
constexpr int kCauseId = 1014;
constexpr RECT kCauseUnits{59, 169, 59 + 213, 177};
#ifndef PBS_SMOOTHREVERSE
#define PBS_SMOOTHREVERSE 0x10
#endif

struct GdiObjectDeleter {
  void operator()(HGDIOBJ object) const {
    if (object != nullptr) ::DeleteObject(object);
  }
};
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDeleter>;

HBITMAP LoadBitmap_(int id) {
  return static_cast<HBITMAP>(
      ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

// The window's pictures, drawn for one scale.
struct Artwork {
  int percent;
  int background;
  int logo;
  int logoBrand;
};
constexpr Artwork kArtwork[] = {
    {200, IDB_BACKGROUND_200, IDB_LOGO_200, IDB_LOGO_BRAND_200},
    {150, IDB_BACKGROUND_150, IDB_LOGO_150, IDB_LOGO_BRAND_150},
    {100, IDB_BACKGROUND, IDB_LOGO, IDB_LOGO_BRAND},
};

// The pictures for a screen of dpi: the largest not larger than its scale
// (a 175% screen shrinks nothing and stretches the 150% ones a little).
const Artwork& ArtworkFor_(UINT dpi) {
  for (const Artwork& artwork : kArtwork) {
    if (static_cast<UINT>(artwork.percent) * 96 <= dpi * 100) return artwork;
  }
  return kArtwork[std::size(kArtwork) - 1];
}

SIZE BitmapSize_(HBITMAP bitmap) {
  BITMAP info{};
  if (bitmap == nullptr || ::GetObjectW(bitmap, sizeof(info), &info) == 0) return {0, 0};
  return {info.bmWidth, info.bmHeight};
}

class Win32ProgressWindow final : public ProgressWindow {
 public:
  std::string loadText(int id) override {
    // With a zero length LoadStringW hands out the resource's own text,
    // which is not zero-terminated.
    const wchar_t* text = nullptr;
    const int length =
        ::LoadStringW(::GetModuleHandleW(nullptr), static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) return {};
    return toUtf8(std::wstring_view(text, static_cast<std::size_t>(length)));
  }

  int runModal(ProgressWindowHandler& handler) override {
    m_handler = &handler;
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    const INT_PTR result = ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROGRESS), nullptr,
                                             &Win32ProgressWindow::DialogProc_, reinterpret_cast<LPARAM>(this));
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_ended = true;
      m_hwnd = nullptr;
      m_pending.clear();
    }
    m_handler = nullptr;
    return static_cast<int>(result);
  }

  bool fitsCauseLine(const std::string& line) override {
    if (m_dialog == nullptr) return true;
    const std::wstring wide = toWide(line);
    HDC dc = ::GetDC(m_dialog);
    HGDIOBJ old = ::SelectObject(dc, m_causeFont.get());
    SIZE size{};
    ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(m_dialog, dc);
    return size.cx <= m_causeRect.right - m_causeRect.left;
  }

  void render(const ProgressWindowView& view) override {
    if (m_dialog == nullptr) return;
    SetMarquee_(view.marquee);
    if (!view.marquee) ::SendMessageW(m_progress, PBM_SETPOS, static_cast<WPARAM>(view.position), 0);

    const bool statusChanged = view.statusVisible != m_view.statusVisible || view.statusText != m_view.statusText ||
                               view.statusLeftAligned != m_view.statusLeftAligned;
    const bool logoChanged = view.brandLogo != m_view.brandLogo;
    const bool causeChanged = view.causeLine != m_view.causeLine;
    HWND retry = ::GetDlgItem(m_dialog, IDC_RETRY);
    if (view.retryVisible != m_view.retryVisible) {
      ::ShowWindow(retry, view.retryVisible ? SW_SHOWNORMAL : SW_HIDE);
      if (view.retryVisible) {
        // Enter presses it at once; Tab and Space as on any button.
        ::SendMessageW(m_dialog, DM_SETDEFID, IDC_RETRY, 0);
        ::SendMessageW(m_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(retry), TRUE);
      }
    }
    m_view = view;
    m_statusWide = toWide(view.statusText);
    m_causeWide = toWide(view.causeLine);
    HWND status = ::GetDlgItem(m_dialog, IDC_STATUS);
    HWND cause = ::GetDlgItem(m_dialog, kCauseId);
    // The controls' own texts are what assistive technology reads: the
    // status line's changes with the phase (setting it raises the name
    // change that is announced), the cause line's with the cause.
    if (view.announcement) ::SetWindowTextW(status, toWide(*view.announcement).c_str());
    if (causeChanged) {
      if (!view.causeLine.empty()) ::SetWindowTextW(cause, m_causeWide.c_str());
      ::ShowWindow(cause, view.causeLine.empty() ? SW_HIDE : SW_SHOWNA);
      if (!view.causeLine.empty()) ::NotifyWinEvent(EVENT_SYSTEM_ALERT, cause, OBJID_CLIENT, CHILDID_SELF);
    }
    if (statusChanged) ::InvalidateRect(status, nullptr, FALSE);
    if (causeChanged) ::InvalidateRect(cause, nullptr, FALSE);
    if (logoChanged) ::InvalidateRect(m_dialog, &m_logoRect, FALSE);
  }

  void showErrorBox(const std::string& caption, const std::string& text) override {
    ::MessageBoxW(m_dialog, toWide(text).c_str(), toWide(caption).c_str(), MB_OK | MB_ICONWARNING);
  }

  void hide() override {
    if (m_dialog != nullptr) ::ShowWindow(m_dialog, SW_HIDE);
  }

  void runAfter(unsigned delayMs, std::function<void()> work) override {
    if (m_dialog == nullptr) return;
    const UINT_PTR id = m_nextOneShot++;
    m_oneShots[id] = std::move(work);
    ::SetTimer(m_dialog, id, delayMs, nullptr);
  }

  void end(int result) override {
    if (m_dialog != nullptr) ::EndDialog(m_dialog, result);
  }

  void post(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ended) return;
    m_pending.push_back(std::move(work));
    if (m_hwnd != nullptr) ::PostMessageW(m_hwnd, kPostedWorkMessage, 0, 0);
  }

 private:
  static INT_PTR CALLBACK DialogProc_(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<Win32ProgressWindow*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    if (self == nullptr) return FALSE;
    switch (message) {
      case WM_INITDIALOG: return self->OnInitDialog_(dialog);
      case WM_ERASEBKGND:
        // WM_PAINT covers the whole client area.
        ::SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
        return TRUE;
      case WM_PAINT: self->OnPaint_(); return TRUE;
      case WM_DRAWITEM: self->OnDrawItem_(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)); return TRUE;
      case WM_DPICHANGED: self->OnDpiChanged_(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam)); return TRUE;
      case WM_TIMER: self->OnTimer_(wParam); return TRUE;
      case WM_COMMAND:
        if (LOWORD(wParam) == IDC_RETRY && HIWORD(wParam) == BN_CLICKED) self->m_handler->onRetryClicked();
        // IDCANCEL (Escape, Ctrl+Break) and IDOK (Enter) never end the window.
        return TRUE;
      case WM_CLOSE: self->m_handler->onCloseRequested(); return TRUE;
      case WM_QUERYDRAGICON: return reinterpret_cast<INT_PTR>(self->m_icon);
      case kPostedWorkMessage: self->RunOnePosted_(); return TRUE;
      case WM_DESTROY: self->OnDestroy_(); return FALSE;
      default: return FALSE;
    }
  }

  BOOL OnInitDialog_(HWND dialog) {
    m_dialog = dialog;
    m_progress = ::GetDlgItem(dialog, IDC_PROGRESS);
    ::SetWindowTextW(dialog, L"MorvikGo");

    m_icon = static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    ::SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    ::SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
    ::SetDlgItemTextW(dialog, IDC_RETRY, toWide(loadText(TEXT_RETRY)).c_str());

    // The visual style would draw the bar in its own colours.
    ::SetWindowTheme(m_progress, L" ", L" ");
    ::SendMessageW(m_progress, PBM_SETBKCOLOR, 0, kBarBackground);
    ::SendMessageW(m_progress, PBM_SETBARCOLOR, 0, kBarColour);
    ::SendMessageW(m_progress, PBM_SETRANGE32, 0, 100);
    ::ShowWindow(::GetDlgItem(dialog, IDC_RETRY), SW_HIDE);

    // The background, logo and status line are painted by the window itself
    // into the places of their controls, so that the text can lie on the
    // picture without the controls painting over each other.
    HDC screen = ::GetDC(dialog);
    m_dpi = static_cast<UINT>(::GetDeviceCaps(screen, LOGPIXELSY));
    ::ReleaseDC(dialog, screen);
    LoadArtwork_();
    m_statusRect = ControlRect_(IDC_STATUS);
    m_logoRect = ControlRect_(IDC_LOGO);
    for (int id : {IDC_BACKGROUND, IDC_LOGO}) ::ShowWindow(::GetDlgItem(dialog, id), SW_HIDE);
    // The status line and the line under it are real static controls, so
    // that screen readers find their texts; the window draws them (owner
    // drawn) from the same picture as everything else.
    HWND status = ::GetDlgItem(dialog, IDC_STATUS);
    ::SetWindowLongPtrW(status, GWL_STYLE,
                        (::GetWindowLongPtrW(status, GWL_STYLE) & ~static_cast<LONG_PTR>(SS_TYPEMASK)) | SS_OWNERDRAW);
    ::ShowWindow(status, SW_SHOWNA);
    m_causeRect = kCauseUnits;
    ::MapDialogRect(dialog, &m_causeRect);
    HWND cause = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_OWNERDRAW, m_causeRect.left, m_causeRect.top,
                                   m_causeRect.right - m_causeRect.left, m_causeRect.bottom - m_causeRect.top, dialog,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCauseId)), ::GetModuleHandleW(nullptr),
                                   nullptr);
    MakeCauseFont_();
    ::SendMessageW(cause, WM_SETFONT, reinterpret_cast<WPARAM>(m_causeFont.get()), FALSE);
    ::SetWindowLongPtrW(dialog, GWL_STYLE, ::GetWindowLongPtrW(dialog, GWL_STYLE) | WS_CLIPCHILDREN);
    FitToArtwork_();

    ::SetTimer(dialog, kTickTimer, TIMER_MS, nullptr);
    m_handler->onOpen();

    // Work posted before the window existed.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hwnd = dialog;
    for (std::size_t i = 0; i < m_pending.size(); ++i) ::PostMessageW(dialog, kPostedWorkMessage, 0, 0);
    return TRUE;
  }

  RECT ControlRect_(int id) const {
    RECT rect{};
    HWND control = ::GetDlgItem(m_dialog, id);
    if (control == nullptr) return rect;
    ::GetWindowRect(control, &rect);
    ::MapWindowPoints(nullptr, m_dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  }

  void SetMarquee_(bool marquee) {
    if (marquee == m_marquee) return;
    m_marquee = marquee;
    const LONG_PTR style = ::GetWindowLongPtrW(m_progress, GWL_STYLE);
    if (marquee) {
      ::SetWindowLongPtrW(m_progress, GWL_STYLE, style | PBS_MARQUEE | PBS_SMOOTHREVERSE);
      ::SendMessageW(m_progress, PBM_SETMARQUEE, TRUE, kMarqueeStepMs);
    } else {
      ::SendMessageW(m_progress, PBM_SETMARQUEE, FALSE, 0);
      ::SetWindowLongPtrW(m_progress, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE | PBS_SMOOTHREVERSE));
      ::SendMessageW(m_progress, PBM_SETRANGE32, 0, 100);
    }
    // The control keeps the last marquee frame until it is told to repaint.
    ::InvalidateRect(m_progress, nullptr, TRUE);
  }

  void OnTimer_(UINT_PTR id) {
    if (id == kTickTimer) {
      m_handler->onTimer();
      return;
    }
    ::KillTimer(m_dialog, id);
    auto it = m_oneShots.find(id);
    if (it == m_oneShots.end()) return;
    std::function<void()> work = std::move(it->second);
    m_oneShots.erase(it);
    work();
  }

  void RunOnePosted_() {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_pending.empty()) return;
      work = std::move(m_pending.front());
      m_pending.pop_front();
    }
    work();
  }

  void OnPaint_() {
    PAINTSTRUCT paint{};
    HDC target = ::BeginPaint(m_dialog, &paint);
    RECT client{};
    ::GetClientRect(m_dialog, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;

    if (::IsIconic(m_dialog)) {
      const int x = (width - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
      const int y = (height - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
      ::DrawIcon(target, x, y, m_icon);
      ::EndPaint(m_dialog, &paint);
      return;
    }
    PaintPart_(target, client, 0, 0);
    ::EndPaint(m_dialog, &paint);
  }

  // The owner-drawn lines: their part of the window's picture.
  void OnDrawItem_(const DRAWITEMSTRUCT* item) {
    if (item == nullptr) return;
    RECT part{};
    ::GetWindowRect(item->hwndItem, &part);
    ::MapWindowPoints(nullptr, m_dialog, reinterpret_cast<POINT*>(&part), 2);
    PaintPart_(item->hDC, item->rcItem, part.left, part.top);
  }

  // The window moved to a monitor of another scale: the suggested size, and
  // every control and the font scaled by the same factor.
  void OnDpiChanged_(UINT dpi, const RECT* suggested) {
    const UINT old = m_dpi != 0 ? m_dpi : 96;
    m_dpi = dpi;
    if (suggested == nullptr || old == dpi) return;
    const auto scale = [&](LONG value) { return ::MulDiv(value, static_cast<int>(dpi), static_cast<int>(old)); };
    LOGFONTW font{};
    ::GetObjectW(TextFont_(), sizeof(font), &font);
    font.lfHeight = scale(font.lfHeight);
    m_font.reset(::CreateFontIndirectW(&font));
    for (HWND child = ::GetWindow(m_dialog, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
      RECT rect{};
      ::GetWindowRect(child, &rect);
      ::MapWindowPoints(nullptr, m_dialog, reinterpret_cast<POINT*>(&rect), 2);
      ::MoveWindow(child, scale(rect.left), scale(rect.top), scale(rect.right - rect.left),
                   scale(rect.bottom - rect.top), FALSE);
      ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.get()), FALSE);
    }
    ::SendMessageW(m_dialog, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.get()), FALSE);
    MakeCauseFont_();
    ::SendMessageW(::GetDlgItem(m_dialog, kCauseId), WM_SETFONT, reinterpret_cast<WPARAM>(m_causeFont.get()), FALSE);
    ::SetWindowPos(m_dialog, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    m_statusRect = ControlRect_(IDC_STATUS);
    m_logoRect = ControlRect_(IDC_LOGO);
    m_causeRect = ControlRect_(kCauseId);
    LoadArtwork_();
    SizeLogo_();
    ::InvalidateRect(m_dialog, nullptr, TRUE);
  }

  // Dialog units follow the font's average width, so the template's window
  // is a few percent off the pictures' scale (913 x 599 instead of 872 x 600
  // at 150%). The window takes the pictures' size at its scale and every
  // control moves and grows with it, so that the background is copied pixel
  // for pixel and the controls keep their places on it.
  void FitToArtwork_() {
    RECT client{};
    ::GetClientRect(m_dialog, &client);
    const int dpi = static_cast<int>(m_dpi != 0 ? m_dpi : 96);
    const int width = ::MulDiv(kArtworkWidth, dpi, 96);
    const int height = ::MulDiv(kArtworkHeight, dpi, 96);
    if (client.right <= 0 || client.bottom <= 0) return;
    if (client.right != width || client.bottom != height) {
      for (HWND child = ::GetWindow(m_dialog, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        RECT rect{};
        ::GetWindowRect(child, &rect);
        ::MapWindowPoints(nullptr, m_dialog, reinterpret_cast<POINT*>(&rect), 2);
        const int left = ::MulDiv(rect.left, width, client.right);
        const int top = ::MulDiv(rect.top, height, client.bottom);
        ::MoveWindow(child, left, top, ::MulDiv(rect.right, width, client.right) - left,
                     ::MulDiv(rect.bottom, height, client.bottom) - top, FALSE);
      }
      RECT frame{0, 0, width, height};
      ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(m_dialog, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(::GetWindowLongPtrW(m_dialog, GWL_EXSTYLE)));
      RECT placed{};
      ::GetWindowRect(m_dialog, &placed);
      // Kept centred where the template put it.
      ::SetWindowPos(m_dialog, nullptr, placed.left - ((frame.right - frame.left) - (placed.right - placed.left)) / 2,
                     placed.top - ((frame.bottom - frame.top) - (placed.bottom - placed.top)) / 2,
                     frame.right - frame.left, frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    m_statusRect = ControlRect_(IDC_STATUS);
    m_causeRect = ControlRect_(kCauseId);
    SizeLogo_();
  }

  // The logo's place has the size of the logo's picture at this scale.
  void SizeLogo_() {
    HWND logo = ::GetDlgItem(m_dialog, IDC_LOGO);
    const RECT place = ControlRect_(IDC_LOGO);
    const SIZE size = BitmapSize_(m_logo.get());
    if (logo != nullptr && size.cx > 0) ::MoveWindow(logo, place.left, place.top, size.cx, size.cy, FALSE);
    m_logoRect = ControlRect_(IDC_LOGO);
  }

  // The font of the status line and Retry: the dialog's, until a change of
  // scale made a larger one (a dialog keeps answering WM_GETFONT with the
  // template's font).
  HFONT TextFont_() const {
    return m_font ? m_font.get() : reinterpret_cast<HFONT>(::SendMessageW(m_dialog, WM_GETFONT, 0, 0));
  }

  // The cause line's font: the dialog's, a point smaller (8 of 9), so that a
  // line in any language fits the panel.
  void MakeCauseFont_() {
    LOGFONTW font{};
    ::GetObjectW(TextFont_(), sizeof(font), &font);
    font.lfHeight = ::MulDiv(font.lfHeight, 8, 9);
    m_causeFont.reset(::CreateFontIndirectW(&font));
  }

  void LoadArtwork_() {
    const Artwork& artwork = ArtworkFor_(m_dpi != 0 ? m_dpi : 96);
    m_background.reset(LoadBitmap_(artwork.background));
    m_logo.reset(LoadBitmap_(artwork.logo));
    m_logoBrand.reset(LoadBitmap_(artwork.logoBrand));
  }

  // Paints the window's picture (background, logo, status and cause lines)
  // and copies the part at (originX, originY) of the size of area to target's
  // area.
  void PaintPart_(HDC target, const RECT& area, int originX, int originY) {
    RECT client{};
    ::GetClientRect(m_dialog, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;

    // Drawn off screen first, so that a repaint never shows a half picture.
    HDC canvas = ::CreateCompatibleDC(target);
    UniqueBitmap canvasBitmap(::CreateCompatibleBitmap(target, width, height));
    HGDIOBJ oldCanvasBitmap = ::SelectObject(canvas, canvasBitmap.get());
    HDC source = ::CreateCompatibleDC(target);

    if (m_background) {
      const SIZE size = BitmapSize_(m_background.get());
      HGDIOBJ old = ::SelectObject(source, m_background.get());
      // One to one when the window has the picture's scale; otherwise
      // averaged rather than dropping pixels.
      ::SetStretchBltMode(canvas, HALFTONE);
      ::SetBrushOrgEx(canvas, 0, 0, nullptr);
      ::StretchBlt(canvas, 0, 0, width, height, source, 0, 0, size.cx, size.cy, SRCCOPY);
      ::SelectObject(source, old);
    } else {
      ::FillRect(canvas, &client, ::GetSysColorBrush(COLOR_BTNFACE));
    }

    HBITMAP logo = m_view.brandLogo ? m_logoBrand.get() : m_logo.get();
    if (logo != nullptr) {
      const SIZE size = BitmapSize_(logo);
      HGDIOBJ old = ::SelectObject(source, logo);
      ::BitBlt(canvas, m_logoRect.left, m_logoRect.top, std::min<LONG>(size.cx, m_logoRect.right - m_logoRect.left),
               std::min<LONG>(size.cy, m_logoRect.bottom - m_logoRect.top), source, 0, 0, SRCCOPY);
      ::SelectObject(source, old);
    }

    if (m_view.statusVisible) {
      HGDIOBJ oldFont = ::SelectObject(canvas, TextFont_());
      ::SetTextColor(canvas, kStatusColour);
      RECT textRect = m_statusRect;
      UINT format = DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
      if (m_view.statusLeftAligned) {
        // While unpacking: an opaque box, text from the left.
        ::FillRect(canvas, &m_statusRect, ::GetSysColorBrush(COLOR_BTNFACE));
        format |= DT_LEFT;
      } else {
        format |= DT_CENTER;
      }
      ::SetBkMode(canvas, TRANSPARENT);
      ::DrawTextW(canvas, m_statusWide.c_str(), static_cast<int>(m_statusWide.size()), &textRect, format);
      ::SelectObject(canvas, oldFont);
    }
    if (!m_causeWide.empty()) {
      HGDIOBJ oldFont = ::SelectObject(canvas, m_causeFont.get());
      ::SetTextColor(canvas, kCauseColour);
      ::SetBkMode(canvas, TRANSPARENT);
      RECT textRect = m_causeRect;
      ::DrawTextW(canvas, m_causeWide.c_str(), static_cast<int>(m_causeWide.size()), &textRect,
                  DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER | DT_CENTER);
      ::SelectObject(canvas, oldFont);
    }

    ::BitBlt(target, area.left, area.top, area.right - area.left, area.bottom - area.top, canvas, originX + area.left,
             originY + area.top, SRCCOPY);
    ::DeleteDC(source);
    ::SelectObject(canvas, oldCanvasBitmap);
    ::DeleteDC(canvas);
  }

  void OnDestroy_() {
    ::KillTimer(m_dialog, kTickTimer);
    for (const auto& entry : m_oneShots) ::KillTimer(m_dialog, entry.first);
    m_oneShots.clear();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_ended = true;
      m_hwnd = nullptr;
      m_pending.clear();
    }
    m_dialog = nullptr;
    m_progress = nullptr;
    if (m_icon != nullptr) ::DestroyIcon(m_icon);
    m_icon = nullptr;
  }

  ProgressWindowHandler* m_handler = nullptr;
  HWND m_dialog = nullptr;
  HWND m_progress = nullptr;
  HICON m_icon = nullptr;
  UniqueBitmap m_background;
  UniqueBitmap m_logo;
  UniqueBitmap m_logoBrand;
  RECT m_statusRect{};
  RECT m_logoRect{};
  bool m_marquee = false;
  ProgressWindowView m_view{false, 0, false, {}, false, false, false, {}, {}};
  std::wstring m_statusWide;
  std::wstring m_causeWide;
  RECT m_causeRect{};
  UINT m_dpi = 0;
  std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDeleter> m_font;
  std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDeleter> m_causeFont;
  std::map<UINT_PTR, std::function<void()>> m_oneShots;
  UINT_PTR m_nextOneShot = kFirstOneShotTimer;

  // Guards what post() touches from other threads.
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_pending;
  HWND m_hwnd = nullptr;
  bool m_ended = false;
};

}  // namespace

std::unique_ptr<ProgressWindow> makeProgressWindow() {
  return std::make_unique<Win32ProgressWindow>();
}

}  // namespace Platform
