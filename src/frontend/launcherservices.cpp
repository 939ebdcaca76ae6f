// The real pipeline, network monitor and end of the launcher that the
// front-ends use by default. Kept apart from them so that code using a
// front-end with other services does not need the pipeline.

#include <memory>
#include <string>
#include <utility>

#include "frontend/launchersession.h"
#include "frontend/networkmonitor.h"
#include "frontend/windowservices.h"
#include "launch/launchcontrol.h"
#include "pipeline/launchercore.h"
#include "pipeline/runcontext.h"
#include "settings/cmdline.h"

namespace {

class CorePipeline final : public LauncherSession::Pipeline {
 public:
  CorePipeline(RunContext& context, std::shared_ptr<LauncherView> view) : m_core(context, std::move(view)) {}
  void start() override { m_core.start(); }
  void retry() override { m_core.retry(); }

 private:
  LauncherCore m_core;
};

class MonitorConnectivity final : public Connectivity {
 public:
  MonitorConnectivity() { m_monitor.startMonitor({}, {}); }
  bool hasInternetConnection() override { return m_monitor.hasInternetConnection(); }

 private:
  NetworkMonitor m_monitor;
};

}  // namespace

LauncherSession::PipelineFactory LauncherSession::launcherPipeline(RunContext& context) {
  return [&context](std::shared_ptr<LauncherView> view) {
    return std::make_shared<CorePipeline>(context, std::move(view));
  };
}

WindowServices WindowServices::launcher(RunContext& context) {
  WindowServices services;
  services.makePipeline = LauncherSession::launcherPipeline(context);
  services.startNetworkMonitor = [] { return std::make_unique<MonitorConnectivity>(); };
  services.closeLauncher = [&context](LauncherWindow& window) { ::endLauncher(window, context.analytics); };
  services.commandLineIsVelqua = [&context] { return context.settings.isVelqua; };
  services.installedIsVelqua = [&context] { return Settings::readLauncherIsVelqua(context.settings.projectDir); };
  return services;
}
