// The launcher's entry: runs the front-end until the launcher asks to close,
// logs how it ended and ends the process with exit code 0 at once, without
// waiting for the worker or downloader threads and without running the
// destructors of the globals they may still use.

#include <cstdlib>
#include <iostream>
#include <string>

#include "frontend/consolefrontend.h"
#include "frontend/gtkprogresswindow.h"
#include "log/log.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  const std::string cmdLine = LAUNCHER::Platform::launchCommandLine(argc, argv);
  int result = 0;
  if (ConsoleFrontEnd::displayAvailable() && GtkProgressWindow::initGui()) {
    GtkProgressWindow window(cmdLine);
    result = window.run();
  } else {
    ConsoleFrontEnd console(std::cin, std::cout);
    result = console.run(cmdLine);
  }
  LOG_INFO("main dialog closed: %d", result);
  LAUNCHER::LOG::flushLog();
  std::cout.flush();
  std::_Exit(0);
}
