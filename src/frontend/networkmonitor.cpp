/*
 * Answers the connectivity question through the platform source and turns its change notifications
 * into callbacks. startMonitor stores the callbacks, starts the source and then subscribes; each
 * notification asks hasInternetConnection again and compares the answer with m_isConnected. A
 * question that cannot be answered counts as connected.
 */
#include "frontend/networkmonitor.h"

#include "log/log.h"

using Platform::NetworkCall;
using Platform::NetworkResult;

namespace {

void LogFailure_(const NetworkResult& result) {
  switch (result.failedCall) {
    case NetworkCall::InitializeLibrary: LOG_WARNING("NM: CoInitializeEx failed: %ld", result.code); break;
    case NetworkCall::CreateManager: LOG_WARNING("NM: CoCreateInstance failed: %ld", result.code); break;
    case NetworkCall::GetConnections: LOG_WARNING("NM: GetNetworkConnections failed: %ld", result.code); break;
    case NetworkCall::QueryInterface: LOG_WARNING("NM: QueryInterface failed: %ld", result.code); break;
    case NetworkCall::FindConnectionPoint: LOG_WARNING("NM: FindConnectionPoint failed: %ld", result.code); break;
    case NetworkCall::Advise: LOG_WARNING("NM: Advise failed: %ld", result.code); break;
    case NetworkCall::None: break;
  }
}

}  // namespace

NetworkMonitor::NetworkMonitor(std::unique_ptr<Platform::NetworkSource> source) : m_source(std::move(source)) {}

// Unsubscribes before stopping, because the subscribed handler captures this. stop also runs when
// start failed or was never called, so a source must accept that.
NetworkMonitor::~NetworkMonitor() {
  if (!m_source) return;
  if (m_subscribed) m_source->unsubscribe();
  m_subscribed = false;
  m_source->stop();
}

void NetworkMonitor::startMonitor(std::function<void()> onConnected, std::function<void()> onDisconnected) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onConnected = std::move(onConnected);
    m_onDisconnected = std::move(onDisconnected);
  }
  if (m_started || !m_source) return;

  const NetworkResult started = m_source->start();
  if (!started.ok()) {
    LogFailure_(started);
    return;
  }
  // Set before subscribing: until then hasInternetConnection answers true without asking the
  // source.
  m_started = true;
  LOG_INFO("NM: start successfully");

  if (!m_onConnected && !m_onDisconnected) return;
  const NetworkResult subscribed = m_source->subscribe([this] { NetworkConnectionConnectivityChanged(); });
  if (!subscribed.ok()) {
    LogFailure_(subscribed);
    return;
  }
  m_subscribed = true;
}

bool NetworkMonitor::hasInternetConnection() {
  if (!m_started) return true;
  bool connected = false;
  const NetworkResult result = m_source->queryInternet(connected);
  if (!result.ok()) {
    LogFailure_(result);
    return true;
  }
  return connected;
}

void NetworkMonitor::NetworkConnectionConnectivityChanged() {
  // Held while the callbacks run and not recursive, so a callback must not call startMonitor on
  // this monitor.
  std::lock_guard<std::mutex> lock(m_mutex);
  const bool connected = hasInternetConnection();
  // m_isConnected begins as true: a first notification that finds the connection up runs nothing,
  // one that finds it down runs m_onDisconnected.
  if (connected == m_isConnected) return;
  m_isConnected = connected;
  if (connected) {
    if (m_onConnected) m_onConnected();
  } else {
    if (m_onDisconnected) m_onDisconnected();
  }
}
