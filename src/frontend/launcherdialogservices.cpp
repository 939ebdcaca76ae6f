// The progress window's real pipeline and network monitor. Kept apart from
// the windows so that code using a window with other services does not need
// the pipeline.

#include <memory>
#include <string>

#include "frontend/dialogservices.h"
#include "frontend/networkmonitor.h"
#include "pipeline/launchercore.h"
#include "settings/cmdline.h"

namespace {

class LauncherPipeline : public IDialogPipeline {
 public:
  explicit LauncherPipeline(RunContext& context) : m_core(context) {}
  void setProgressListener(IProgressListener* listener) override { m_core.setProgressListener(listener); }
  void start() override { m_core.start(); }
  void tick() override { m_core.tick(); }
  void retry() override { m_core.retry(); }
  LaunchControl& launchControl() { return m_core.launchControl(); }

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

DialogServices DialogServices::launcher(RunContext& context) {
  DialogServices services;
  // The window's pipeline, kept for the no-connection path, where no run
  // starts but the launcher still ends through it.
  auto pipeline = std::make_shared<LauncherPipeline>(context);
  services.makePipeline = [pipeline] { return pipeline; };
  services.startNetworkMonitor = [] { return std::make_unique<LauncherConnectivity>(); };
  services.endLauncher = [pipeline] { pipeline->launchControl().end(); };
  services.commandLineIsKesto = [&context] { return context.settings.isKesto; };
  services.installedIsKesto = [&context] { return MiscUtil::readLauncherIsKesto(context.settings.projectDir); };
  return services;
}
