// The real pipeline, network monitor and end of the launcher that the
// front-ends use by default. Kept apart from them so that code using a
// front-end with other services does not need the pipeline.

#include <memory>
#include <string>
#include <utility>

#include "frontend/launchersession.h"
#include "frontend/networkmonitor.h"
#include "frontend/windowservices.h"
#include "launch/gamestart.h"
#include "pipeline/launchercore.h"

namespace {

class CorePipeline final : public LauncherSession::Pipeline {
 public:
  explicit CorePipeline(std::shared_ptr<LauncherView> view) : m_core(std::move(view)) { m_core.initProjectDir(); }
  void start(const std::string& cmdLine) override { m_core.start(cmdLine); }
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

LauncherSession::PipelineFactory LauncherSession::launcherPipeline() {
  return [](std::shared_ptr<LauncherView> view) { return std::make_shared<CorePipeline>(std::move(view)); };
}

WindowServices WindowServices::launcher() {
  WindowServices services;
  services.makePipeline = LauncherSession::launcherPipeline();
  services.startNetworkMonitor = [] { return std::make_unique<MonitorConnectivity>(); };
  services.endLauncher = [](LauncherWindow& window) { MiscUtil::end(window); };
  return services;
}
