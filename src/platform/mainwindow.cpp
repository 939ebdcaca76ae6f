#include "platform/mainwindow.h"

#include <mutex>

namespace LAUNCHER::Platform {

namespace {
// The requests run under the lock, so a window cannot be unregistered and
// destroyed while one of its operations runs.
std::mutex g_windowMutex;
MainWindow* g_window = nullptr;
}  // namespace

void registerMainWindow(MainWindow* window) {
  std::lock_guard<std::mutex> lock(g_windowMutex);
  g_window = window;
}

void unregisterMainWindow(MainWindow* window) {
  std::lock_guard<std::mutex> lock(g_windowMutex);
  if (g_window == window) g_window = nullptr;
}

bool hideMainWindow() {
  std::lock_guard<std::mutex> lock(g_windowMutex);
  if (g_window == nullptr) return false;
  g_window->hide();
  return true;
}

bool postCloseToMainWindow() {
  std::lock_guard<std::mutex> lock(g_windowMutex);
  if (g_window == nullptr) return false;
  g_window->postClose();
  return true;
}

}  // namespace LAUNCHER::Platform
