// clang-format off
// <windows.h> comes first: the other system headers depend on it.
#include <windows.h>
#include <netlistmgr.h>
#include <objbase.h>
#include <ocidl.h>
// clang-format on

#include <atomic>
#include <utility>

#include "platform/network.h"

namespace Platform {

namespace {

// Owns one reference of a COM interface.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() { reset(); }
  // A copy would release the same reference twice, as nothing here calls AddRef.
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  void reset() {
    if (m_ptr != nullptr) m_ptr->Release();
    m_ptr = nullptr;
  }
  T* get() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }
  // For calls that hand out a new reference.
  T** put() {
    // The callee overwrites the pointer without releasing it, so a reference still held would
    // leak.
    reset();
    return &m_ptr;
  }

 private:
  T* m_ptr = nullptr;
};

// The object registered at the connection point. Reference-counted as COM
// wants: the connection point may hold it past unsubscribe, so it owns a copy
// of the callback rather than pointing back at the source.
class ConnectionEventSink final : public INetworkConnectionEvents {
 public:
  explicit ConnectionEventSink(std::function<void()> onChange) : m_onChange(std::move(onChange)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    // COM wants the result pointer cleared when an interface is refused, so it is set to null
    // before the test.
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_INetworkConnectionEvents)) {
      *object = static_cast<INetworkConnectionEvents*>(this);
      // The pointer handed out carries its own reference, which the receiver releases.
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refCount; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because the member is gone after the delete.
    const ULONG count = --m_refCount;
    if (count == 0) delete this;
    return count;
  }

  HRESULT STDMETHODCALLTYPE NetworkConnectionConnectivityChanged(GUID, NLM_CONNECTIVITY) override {
    // m_active is a plain flag, unlike the atomic count, so deactivate must run on the thread that
    // delivers the notifications.
    if (m_active && m_onChange) m_onChange();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NetworkConnectionPropertyChanged(GUID, NLM_CONNECTION_PROPERTY_CHANGE) override {
    return S_OK;
  }

  // After this no notification runs the callback, even one already queued.
  void deactivate() { m_active = false; }

 private:
  // Private, so that the object can end through Release alone.
  ~ConnectionEventSink() = default;

  // Starts at 1 for the creator: subscribe needs no AddRef after new, and must give this reference
  // back by Release.
  std::atomic<ULONG> m_refCount{1};
  bool m_active = true;
  std::function<void()> m_onChange;
};

// Tells whether the machine has internet access and when that may have changed, through the
// Network List Manager. start comes before queryInternet and subscribe, which otherwise answer
// E_POINTER. COM is initialised per thread, so start, stop and the destructor belong on the same
// thread.
class NetworkListSource final : public NetworkSource {
 public:
  // The members' own destructors run after this body, which would be after CoUninitialize; stop
  // therefore empties them first.
  ~NetworkListSource() override { stop(); }

  NetworkResult start() override {
    // A repeated start does nothing. After a failed creation COM stays initialised, so the next
    // start retries the creation alone.
    if (m_manager) return {};
    if (!m_comInitialized) {
      // S_FALSE (already initialised on this thread) counts too and must be
      // balanced like S_OK; a failure, such as another apartment model,
      // must not be.
      const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
      if (FAILED(hr)) return {NetworkCall::InitializeLibrary, static_cast<long>(hr)};
      m_comInitialized = true;
    }
    const HRESULT hr = ::CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                          reinterpret_cast<void**>(m_manager.put()));
    if (FAILED(hr)) {
      m_manager.reset();
      return {NetworkCall::CreateManager, static_cast<long>(hr)};
    }
    return {};
  }

  NetworkResult queryInternet(bool& connected) override {
    // On either error return connected keeps the caller's value, so the result must be checked
    // first.
    if (!m_manager) return {NetworkCall::GetConnections, static_cast<long>(E_POINTER)};
    ComRef<IEnumNetworkConnections> connections;
    const HRESULT hr = m_manager->GetNetworkConnections(connections.put());
    if (FAILED(hr)) return {NetworkCall::GetConnections, static_cast<long>(hr)};
    connected = false;
    if (!connections) return {};
    for (;;) {
      ComRef<INetworkConnection> connection;
      ULONG fetched = 0;
      // At the end of the list Next returns S_FALSE with nothing fetched. Each round has its own
      // ComRef, so a connection is released before the next is fetched.
      if (connections->Next(1, connection.put(), &fetched) != S_OK || fetched == 0 || !connection) break;
      VARIANT_BOOL internet = VARIANT_FALSE;
      // A connection that cannot be queried counts as offline and the search goes on; the first
      // one online settles the answer. VARIANT_TRUE is -1, hence the comparison with
      // VARIANT_FALSE.
      if (SUCCEEDED(connection->get_IsConnectedToInternet(&internet)) && internet != VARIANT_FALSE) {
        connected = true;
        break;
      }
    }
    return {};
  }

  NetworkResult subscribe(std::function<void()> onChange) override {
    if (!m_manager) return {NetworkCall::QueryInterface, static_cast<long>(E_POINTER)};
    // One subscription at a time: the earlier one ends here, even if the new one then fails.
    unsubscribe();
    ComRef<IConnectionPointContainer> container;
    HRESULT hr = m_manager->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.put()));
    if (FAILED(hr)) return {NetworkCall::QueryInterface, static_cast<long>(hr)};
    hr = container->FindConnectionPoint(IID_INetworkConnectionEvents, m_connectionPoint.put());
    if (FAILED(hr)) {
      m_connectionPoint.reset();
      return {NetworkCall::FindConnectionPoint, static_cast<long>(hr)};
    }
    auto* sink = new ConnectionEventSink(std::move(onChange));
    DWORD cookie = 0;
    hr = m_connectionPoint->Advise(sink, &cookie);
    if (FAILED(hr)) {
      // Gives back the creator's reference, the one subscribe still holds after a failed Advise.
      sink->Release();
      m_connectionPoint.reset();
      return {NetworkCall::Advise, static_cast<long>(hr)};
    }
    // The creator's reference passes to m_sink, and unsubscribe releases it.
    m_sink = sink;
    m_cookie = cookie;
    return {};
  }

  void unsubscribe() override {
    if (m_sink != nullptr) {
      // Silenced before Unadvise, so that a notification arriving during or after that call no
      // longer reaches the callback. The sink itself may outlive the Release below if someone else
      // still holds it.
      m_sink->deactivate();
      if (m_cookie != 0 && m_connectionPoint) m_connectionPoint->Unadvise(m_cookie);
      m_sink->Release();
      m_sink = nullptr;
    }
    m_cookie = 0;
    m_connectionPoint.reset();
  }

  void stop() override {
    // The order matters: the connection point and the manager must be released before
    // CoUninitialize, as interface pointers may not be used after it. A second stop finds nothing
    // left to do.
    unsubscribe();
    m_manager.reset();
    // Balances the one successful CoInitializeEx of start; an extra call would take away COM from
    // other users of this thread.
    if (m_comInitialized) ::CoUninitialize();
    m_comInitialized = false;
  }

 private:
  bool m_comInitialized = false;
  ComRef<INetworkListManager> m_manager;
  ComRef<IConnectionPoint> m_connectionPoint;
  // One reference counted by hand; non-null exactly while a subscription exists.
  ConnectionEventSink* m_sink = nullptr;
  DWORD m_cookie = 0;
};

}  // namespace

std::unique_ptr<NetworkSource> makeNetworkSource() {
  return std::make_unique<NetworkListSource>();
}

}  // namespace Platform
