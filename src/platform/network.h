#pragma once
// The platform's view of network connectivity, as the network monitor needs
// it. The operations follow the Windows network list manager step by step
// (component library set-up, manager creation, connection enumeration,
// change notifications) so that each backend reports the same step results;
// the POSIX backend answers from GIO's network monitor.

#include <functional>
#include <memory>

namespace Platform {

// The platform call that a result belongs to; the monitor names it in its
// log line.
enum class NetworkCall {
  None,
  InitializeLibrary,    // CoInitializeEx
  CreateManager,        // CoCreateInstance(CLSID_NetworkListManager)
  GetConnections,       // INetworkListManager::GetNetworkConnections
  QueryInterface,       // IConnectionPointContainer
  FindConnectionPoint,  // IConnectionPointContainer::FindConnectionPoint
  Advise,               // IConnectionPoint::Advise
};

// Outcome of one step: ok, or the call that failed with the platform's
// result code (an HRESULT on Windows, an errno value or -1 on POSIX).
struct NetworkResult {
  NetworkCall failedCall = NetworkCall::None;
  long code = 0;
  bool ok() const { return failedCall == NetworkCall::None; }
};

// One source per monitor. All operations run on the thread that called
// start, except the change handler, which the platform runs on that
// thread's event loop (the Windows single-threaded apartment, the GLib
// main context on POSIX).
class NetworkSource {
 public:
  virtual ~NetworkSource() = default;

  // Sets up the platform library for the calling thread and creates the
  // connectivity manager (CoInitializeEx with the apartment-threaded model
  // and OLE1 DDE off, then CoCreateInstance). On failure names the step.
  virtual NetworkResult start() = 0;

  // Whether at least one current connection reaches the internet
  // (GetNetworkConnections, then IsConnectedToInternet for each). On POSIX
  // full connectivity counts as connected. A failed result means the
  // platform could not answer; connected is then left unchanged.
  virtual NetworkResult queryInternet(bool& connected) = 0;

  // Runs onChange whenever connectivity changes until unsubscribe or
  // destruction (connection point of INetworkConnectionEvents, Advise).
  virtual NetworkResult subscribe(std::function<void()> onChange) = 0;

  // Stops change notifications (Unadvise). Harmless when not subscribed.
  virtual void unsubscribe() = 0;

  // Releases the manager and undoes the library set-up of start
  // (CoUninitialize). Called once, after start, on the same thread.
  virtual void stop() = 0;
};

// The backend's source. Creating it calls nothing yet; start does.
std::unique_ptr<NetworkSource> makeNetworkSource();

}  // namespace Platform
