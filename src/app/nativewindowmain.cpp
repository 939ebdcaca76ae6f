// The launcher's entry where the platform provides the native progress
// window (Windows): runs the window until the launcher asks it to close, logs
// how it ended and ends the process with exit code 0 at once, without waiting
// for the worker or downloader threads (the run's context stays alive for
// them: the process ends without unwinding main).

#include <cstdlib>
#include <memory>
#include <string>

#include "frontend/progresswindowcontroller.h"
#include "frontend/windowservices.h"
#include "log/log.h"
#include "pipeline/runcontext.h"
#include "platform/progresswindow.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  RunContext context;
  initRunContext(context, Platform::launchCommandLine(argc, argv));
  const std::unique_ptr<Platform::ProgressWindow> window = Platform::makeProgressWindow();
  int result = 0;
  {
    ProgressWindowController controller(*window, context.settings.cmdLine, WindowServices::launcher(context));
    result = controller.run();
  }
  LOG_INFO("main dialog closed: %d", result);
  Log::flushLog();
  std::_Exit(0);
}
