// The entry point of the GTK window's module (gtkwindowmodule.h).

#include "frontend/gtkwindowmodule.h"

#include <type_traits>
#include <utility>

#include "frontend/gtkprogresswindow.h"

extern "C" __attribute__((visibility("default"))) bool morvik_run_gtk_window(const std::string& cmdLine,
                                                                             WindowServices services, int& result) {
  if (!GtkProgressWindow::initGui()) return false;
  GtkProgressWindow window(cmdLine, std::move(services));
  result = window.run();
  return true;
}

// The signature the launcher looks the entry point up with.
static_assert(std::is_same_v<decltype(&morvik_run_gtk_window), GtkWindowModule::RunWindow>);
