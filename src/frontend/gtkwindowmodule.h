#pragma once
// The GTK progress window as a module of its own (src/frontend/CMakeLists.txt
// says why): what the launcher looks up in it after opening it, and what it
// must hand over. Both sides come from the same build.

#include <string>

#include "frontend/windowservices.h"

namespace GtkWindowModule {

// The module's one export: initialises GTK on the display and, when that
// works, runs the progress window for cmdLine with services until it has
// ended, stores the window's result in result and returns true. False
// (nothing shown, result unchanged) when no display can be used. Main thread,
// once per process.
using RunWindow = bool (*)(const std::string& cmdLine, WindowServices services, int& result);
inline constexpr const char* RUN_WINDOW_SYMBOL = "morvik_run_gtk_window";

}  // namespace GtkWindowModule
