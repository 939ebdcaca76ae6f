#include <gio/gio.h>

#include "platform/network.h"

namespace Platform {

namespace {

class GioNetworkSource final : public NetworkSource {
 public:
  ~GioNetworkSource() override {
    unsubscribe();
    stop();
  }

  NetworkResult start() override {
    if (m_monitor != nullptr) return {};
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    if (monitor == nullptr) return {NetworkCall::CreateManager, -1};
    m_monitor = G_NETWORK_MONITOR(g_object_ref(monitor));
    return {};
  }

  NetworkResult queryInternet(bool& connected) override {
    if (m_monitor == nullptr) return {NetworkCall::GetConnections, -1};
    connected = g_network_monitor_get_connectivity(m_monitor) == G_NETWORK_CONNECTIVITY_FULL;
    return {};
  }

  NetworkResult subscribe(std::function<void()> onChange) override {
    if (m_monitor == nullptr) return {NetworkCall::QueryInterface, -1};
    unsubscribe();
    m_onChange = std::move(onChange);
    // GIO reports a change of reachability by "network-changed" and a change of
    // the connectivity level by the property notification; either may come alone.
    m_changedHandler = g_signal_connect(m_monitor, "network-changed", G_CALLBACK(OnNetworkChanged_), this);
    m_connectivityHandler =
        g_signal_connect(m_monitor, "notify::connectivity", G_CALLBACK(OnConnectivityNotify_), this);
    if (m_changedHandler == 0 || m_connectivityHandler == 0) {
      unsubscribe();
      return {NetworkCall::Advise, -1};
    }
    return {};
  }

  void unsubscribe() override {
    if (m_monitor != nullptr) {
      if (m_changedHandler != 0) g_signal_handler_disconnect(m_monitor, m_changedHandler);
      if (m_connectivityHandler != 0) g_signal_handler_disconnect(m_monitor, m_connectivityHandler);
    }
    m_changedHandler = 0;
    m_connectivityHandler = 0;
    m_onChange = nullptr;
  }

  void stop() override {
    unsubscribe();
    if (m_monitor != nullptr) g_object_unref(m_monitor);
    m_monitor = nullptr;
  }

 private:
  static void OnNetworkChanged_(GNetworkMonitor*, gboolean, gpointer self) {
    static_cast<GioNetworkSource*>(self)->Notify_();
  }
  static void OnConnectivityNotify_(GObject*, GParamSpec*, gpointer self) {
    static_cast<GioNetworkSource*>(self)->Notify_();
  }
  void Notify_() {
    if (m_onChange) m_onChange();
  }

  GNetworkMonitor* m_monitor = nullptr;
  gulong m_changedHandler = 0;
  gulong m_connectivityHandler = 0;
  std::function<void()> m_onChange;
};

}  // namespace

std::unique_ptr<NetworkSource> makeNetworkSource() {
  return std::make_unique<GioNetworkSource>();
}

}  // namespace Platform
