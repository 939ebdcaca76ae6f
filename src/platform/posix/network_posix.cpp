#include <gio/gio.h>

#include <type_traits>

#include "platform/module.h"
#include "platform/network.h"

namespace Platform {

namespace {

// GIO is opened when a monitor starts, not linked: only a window asks about
// the network, and GLib's libraries would otherwise be loaded on every start,
// also the early starts of the console. MORVIK_GIO_LIBRARY is the soname the
// build was configured with; GObject's functions come with it.
struct Gio {
  decltype(&g_network_monitor_get_default) monitorGetDefault = nullptr;
  decltype(&g_network_monitor_get_connectivity) monitorGetConnectivity = nullptr;
  decltype(&g_object_ref) objectRef = nullptr;
  decltype(&g_object_unref) objectUnref = nullptr;
  decltype(&g_signal_connect_data) signalConnectData = nullptr;
  decltype(&g_signal_handler_disconnect) signalHandlerDisconnect = nullptr;

  // False when the library or one of the functions is missing.
  bool load() {
    const auto find = [](auto& function, const char* name) {
      function = systemLibraryFunction<std::remove_reference_t<decltype(function)>>(MORVIK_GIO_LIBRARY, name);
      return function != nullptr;
    };
    return find(monitorGetDefault, "g_network_monitor_get_default") &&
           find(monitorGetConnectivity, "g_network_monitor_get_connectivity") && find(objectRef, "g_object_ref") &&
           find(objectUnref, "g_object_unref") && find(signalConnectData, "g_signal_connect_data") &&
           find(signalHandlerDisconnect, "g_signal_handler_disconnect");
  }
};

class GioNetworkSource final : public NetworkSource {
 public:
  ~GioNetworkSource() override {
    unsubscribe();
    stop();
  }

  NetworkResult start() override {
    if (m_monitor != nullptr) return {};
    if (!m_gio.load()) return {NetworkCall::CreateManager, -1};
    GNetworkMonitor* monitor = m_gio.monitorGetDefault();
    if (monitor == nullptr) return {NetworkCall::CreateManager, -1};
    m_monitor = static_cast<GNetworkMonitor*>(m_gio.objectRef(monitor));
    return {};
  }

  NetworkResult queryInternet(bool& connected) override {
    if (m_monitor == nullptr) return {NetworkCall::GetConnections, -1};
    connected = m_gio.monitorGetConnectivity(m_monitor) == G_NETWORK_CONNECTIVITY_FULL;
    return {};
  }

  NetworkResult subscribe(std::function<void()> onChange) override {
    if (m_monitor == nullptr) return {NetworkCall::QueryInterface, -1};
    unsubscribe();
    m_onChange = std::move(onChange);
    // GIO reports a change of reachability by "network-changed" and a change of
    // the connectivity level by the property notification; either may come alone.
    m_changedHandler = m_gio.signalConnectData(m_monitor, "network-changed", G_CALLBACK(OnNetworkChanged_), this,
                                               nullptr, GConnectFlags(0));
    m_connectivityHandler = m_gio.signalConnectData(m_monitor, "notify::connectivity",
                                                    G_CALLBACK(OnConnectivityNotify_), this, nullptr, GConnectFlags(0));
    if (m_changedHandler == 0 || m_connectivityHandler == 0) {
      unsubscribe();
      return {NetworkCall::Advise, -1};
    }
    return {};
  }

  void unsubscribe() override {
    if (m_monitor != nullptr) {
      if (m_changedHandler != 0) m_gio.signalHandlerDisconnect(m_monitor, m_changedHandler);
      if (m_connectivityHandler != 0) m_gio.signalHandlerDisconnect(m_monitor, m_connectivityHandler);
    }
    m_changedHandler = 0;
    m_connectivityHandler = 0;
    m_onChange = nullptr;
  }

  void stop() override {
    unsubscribe();
    if (m_monitor != nullptr) m_gio.objectUnref(m_monitor);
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

  Gio m_gio;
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
