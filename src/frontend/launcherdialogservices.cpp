// The progress window's real pipeline and network monitor. Kept apart from
// the windows so that code using a window with other services does not need
// the pipeline.

#include <memory>
#include <string>

#include "frontend/dialogservices.h"
#include "frontend/networkmonitor.h"
#include "launch/gamestart.h"
#include "pipeline/launchercore.h"

namespace {

class LauncherPipeline : public IDialogPipeline {
 public:
  void setProgressListener(IProgressListener* listener) override { m_core.setProgressListener(listener); }
  void initProjectDir() override { m_core.initProjectDir(); }
  void start(const std::string& cmdLine) override { m_core.start(cmdLine); }
  void tick() override { m_core.tick(); }
  void retry() override { m_core.retry(); }

 private:
  LauncherCore m_core;
};

class LauncherConnectivity : public IDialogConnectivity {
 public:
  LauncherConnectivity() { m_monitor.startMonitor({}, {}); }
  bool hasInternetConnection() override { return m_monitor.hasInternetConnection(); }

 private:
  NetworkMonitor m_monitor;
};

}  // namespace

DialogServices DialogServices::launcher() {
  DialogServices services;
  services.makePipeline = [] { return std::make_shared<LauncherPipeline>(); };
  services.startNetworkMonitor = [] { return std::make_unique<LauncherConnectivity>(); };
  services.endLauncher = [] { MiscUtil::end(); };
  return services;
}
