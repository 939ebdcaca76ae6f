// The launcher's entry: builds the run's context, runs the front-end until the
// launcher asks to close, logs how it ended and ends the process with exit
// code 0 at once, without waiting for the worker or downloader threads (the
// context stays alive for them: the process ends without unwinding main).

#include <cstdlib>
#include <iostream>
#include <string>

#include "frontend/consolefrontend.h"
#include "frontend/gtkprogresswindow.h"
#include "frontend/windowservices.h"
#include "log/log.h"
#include "pipeline/runcontext.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  RunContext context;
  initRunContext(context, Platform::launchCommandLine(argc, argv));
  int result = 0;
  if (ConsoleFrontEnd::displayAvailable() && GtkProgressWindow::initGui()) {
    GtkProgressWindow window(context.settings.cmdLine, WindowServices::launcher(context));
    result = window.run();
  } else {
    ConsoleFrontEnd console(std::cin, std::cout, LauncherSession::launcherPipeline(context));
    result = console.run();
  }
  LOG_INFO("main dialog closed: %d", result);
  Log::flushLog();
  std::cout.flush();
  std::_Exit(0);
}
