#pragma once
// Whether this computer is connected to the internet, for the progress
// window, and optionally callbacks when that changes. Answers come from the
// platform's network source (platform/network.h).

#include <functional>
#include <memory>
#include <mutex>

#include "platform/network.h"

class NetworkMonitor {
 public:
  // source: where connectivity comes from; tests pass their own.
  explicit NetworkMonitor(std::unique_ptr<Platform::NetworkSource> source = Platform::makeNetworkSource());
  // Stops notifications and releases the platform source. Call on the thread
  // that called startMonitor.
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  // Stores the callbacks (either may be empty) and connects to the platform.
  // Subscribes to change notifications only when a callback is given; they
  // then arrive on the calling thread's event loop. Failures are logged
  // (WARNING) and leave the monitor answering "connected". Call once, on the
  // user-interface thread.
  void startMonitor(std::function<void()> onConnected, std::function<void()> onDisconnected);

  // True when at least one connection reaches the internet, and also when the
  // platform cannot answer (including a monitor whose start failed).
  // User-interface thread.
  bool hasInternetConnection();

  // The platform's notification that connectivity changed: compares the
  // current answer with the last one and runs the matching callback on a
  // change. Serialised by m_mutex; the callbacks run with it held.
  void NetworkConnectionConnectivityChanged();

  // Notification that a connection's properties changed: nothing to do.
  void NetworkConnectionPropertyChanged() {}

 private:
  std::unique_ptr<Platform::NetworkSource> m_source;
  bool m_started = false;
  bool m_subscribed = false;
  bool m_isConnected = true;
  std::function<void()> m_onConnected;
  std::function<void()> m_onDisconnected;
  std::mutex m_mutex;
};
