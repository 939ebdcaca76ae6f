// The launcher's entry: builds the run's context, runs the front-end until the
// launcher asks to close, logs how it ended and ends the process with exit
// code 0 at once, without waiting for the worker or downloader threads (the
// context stays alive for them: the process ends without unwinding main).
//
// With a display the front-end is the GTK window, opened from its module only
// then (src/frontend/CMakeLists.txt says why); without one, or when the
// window cannot be opened, the console front-end.

#include <cstdlib>
#include <iostream>
#include <string>

#include "app/gtkwindowimage.h"
#include "frontend/consolefrontend.h"
#include "frontend/gtkwindowmodule.h"
#include "frontend/windowservices.h"
#include "log/log.h"
#include "pipeline/runcontext.h"
#include "platform/module.h"
#include "platform/system.h"

namespace {

// Runs the GTK window when the module loads and the display works; false when
// nothing was shown (a module that cannot load is reported on standard error).
bool RunWindow_(RunContext& context, int& result) {
  std::string error;
  void* entry = Platform::loadModuleSymbol(gtkWindowModuleImage(), GtkWindowModule::RUN_WINDOW_SYMBOL, error);
  if (entry == nullptr) {
    std::cerr << "the progress window cannot be shown: " << error << std::endl;
    return false;
  }
  const auto runWindow = reinterpret_cast<GtkWindowModule::RunWindow>(entry);
  return runWindow(context.settings.cmdLine, WindowServices::launcher(context), result);
}

}  // namespace

int main(int argc, char** argv) {
  RunContext context;
  initRunContext(context, Platform::launchCommandLine(argc, argv));
  int result = 0;
  if (!ConsoleFrontEnd::displayAvailable() || !RunWindow_(context, result)) {
    ConsoleFrontEnd console(std::cin, std::cout, LauncherSession::launcherPipeline(context));
    result = console.run();
  }
  LOG_INFO("main dialog closed: %d", result);
  Log::flushLog();
  std::cout.flush();
  std::_Exit(0);
}
