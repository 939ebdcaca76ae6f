/*
 * Checks the network source against a network monitor whose state the tests set themselves. A
 * small GObject type implements GIO's monitor interface and is registered as an extension, and GIO
 * then hands out its one instance as the default. The fixture changes that instance's connectivity
 * or emits its signals, and the tests watch what the source answers and when its handler runs. The
 * instance is shared by the whole suite, so its state is reset before a test begins.
 */
#include "platform/network.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

// A network monitor of our own, installed as GIO's default before anything in
// this program asks for one, so that the test decides what GIO reports.
namespace {

// The parent instance must be the first member: GObject reads the start of the block as a GObject,
// and the casts between the two pointer types rely on it. The class struct below follows the same
// rule.
struct FakeMonitor {
  GObject parent;
  GNetworkConnectivity connectivity;
};
struct FakeMonitorClass {
  GObjectClass parent;
};

// GObject property ids must be above zero, so PROP_0 only takes up that value.
enum { PROP_0, PROP_NETWORK_AVAILABLE, PROP_NETWORK_METERED, PROP_CONNECTIVITY };

GType FakeMonitorType_();

void FakeMonitorGetProperty_(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = reinterpret_cast<FakeMonitor*>(object);
  switch (id) {
    // Availability is derived from connectivity, so the two cannot contradict each other: LOCAL
    // reads as no network, while LIMITED, PORTAL and FULL read as available.
    case PROP_NETWORK_AVAILABLE: g_value_set_boolean(value, self->connectivity != G_NETWORK_CONNECTIVITY_LOCAL); break;
    case PROP_NETWORK_METERED: g_value_set_boolean(value, FALSE); break;
    case PROP_CONNECTIVITY: g_value_set_enum(value, self->connectivity); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// The three properties are defined by the GNetworkMonitor interface; overriding ties them to this
// class's ids. The getter is set first because GObject checks for it when a readable property is
// installed.
void FakeMonitorClassInit_(gpointer klass, gpointer) {
  GObjectClass* objectClass = G_OBJECT_CLASS(klass);
  objectClass->get_property = FakeMonitorGetProperty_;
  g_object_class_override_property(objectClass, PROP_NETWORK_AVAILABLE, "network-available");
  g_object_class_override_property(objectClass, PROP_NETWORK_METERED, "network-metered");
  g_object_class_override_property(objectClass, PROP_CONNECTIVITY, "connectivity");
}

void FakeMonitorInit_(GTypeInstance* instance, gpointer) {
  reinterpret_cast<FakeMonitor*>(instance)->connectivity = G_NETWORK_CONNECTIVITY_FULL;
}

// Nothing is filled in, as the tests work through the properties and signals only.
void FakeMonitorInterfaceInit_(gpointer, gpointer) {}

// GIO initializes a candidate monitor through GInitable and passes over one that fails, so this
// has to succeed.
gboolean FakeMonitorInitableInit_(GInitable*, GCancellable*, GError**) {
  return TRUE;
}

void FakeMonitorInitableInterfaceInit_(gpointer iface, gpointer) {
  static_cast<GInitableIface*>(iface)->init = FakeMonitorInitableInit_;
}

// Registers the type on the first call and returns the stored id afterwards, because a type name
// can be registered only once in a process. The check takes no lock; the first call comes from the
// suite's setup, before a test runs.
GType FakeMonitorType_() {
  static GType type = 0;
  if (type == 0) {
    const GTypeInfo info = {
        sizeof(FakeMonitorClass), nullptr, nullptr, FakeMonitorClassInit_, nullptr, nullptr, sizeof(FakeMonitor), 0,
        FakeMonitorInit_,         nullptr};
    type = g_type_register_static(G_TYPE_OBJECT, "MorvikFakeNetworkMonitor", &info, GTypeFlags(0));
    // GInitable is a prerequisite of GNetworkMonitor and must come first.
    const GInterfaceInfo initableInfo = {FakeMonitorInitableInterfaceInit_, nullptr, nullptr};
    g_type_add_interface_static(type, G_TYPE_INITABLE, &initableInfo);
    const GInterfaceInfo monitorInfo = {FakeMonitorInterfaceInit_, nullptr, nullptr};
    g_type_add_interface_static(type, G_TYPE_NETWORK_MONITOR, &monitorInfo);
  }
  return type;
}

// The order matters: the extension and the variable that selects it by name must be in place
// before the default monitor is asked for, since GIO chooses once and keeps its choice. Returns
// null when GIO chose another monitor, which SetUp reports as a failure.
FakeMonitor* InstallFakeMonitor_() {
  g_io_extension_point_register(G_NETWORK_MONITOR_EXTENSION_POINT_NAME);
  g_io_extension_point_implement(G_NETWORK_MONITOR_EXTENSION_POINT_NAME, FakeMonitorType_(), "morvik-fake", 10000);
  ::setenv("GIO_USE_NETWORK_MONITOR", "morvik-fake", 1);
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  if (monitor == nullptr || G_OBJECT_TYPE(monitor) != FakeMonitorType_()) return nullptr;
  return reinterpret_cast<FakeMonitor*>(monitor);
}

class GioNetworkSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_fake = InstallFakeMonitor_(); }
  void SetUp() override {
    ASSERT_NE(s_fake, nullptr) << "GIO did not take the test's network monitor";
    s_fake->connectivity = G_NETWORK_CONNECTIVITY_FULL;
  }

  // The field is set before the notification, so a handler that reads the property sees the new
  // value.
  static void SetConnectivity(GNetworkConnectivity value) {
    s_fake->connectivity = value;
    g_object_notify(G_OBJECT(s_fake), "connectivity");
  }
  static void EmitNetworkChanged() { g_signal_emit_by_name(s_fake, "network-changed", TRUE); }

  static FakeMonitor* s_fake;
  std::unique_ptr<Platform::NetworkSource> m_source = Platform::makeNetworkSource();
};

FakeMonitor* GioNetworkSourceTest::s_fake = nullptr;

TEST_F(GioNetworkSourceTest, OnlyFullConnectivityCountsAsConnected) {
  ASSERT_TRUE(m_source->start().ok());
  struct Row {
    GNetworkConnectivity connectivity;
    bool connected;
  };
  const Row rows[] = {{G_NETWORK_CONNECTIVITY_LOCAL, false},
                      {G_NETWORK_CONNECTIVITY_LIMITED, false},
                      {G_NETWORK_CONNECTIVITY_PORTAL, false},
                      {G_NETWORK_CONNECTIVITY_FULL, true}};
  for (const Row& row : rows) {
    // The field changes without a notification, so the query must give the monitor's present state
    // and not one remembered from start.
    s_fake->connectivity = row.connectivity;
    // Starting from the opposite of the expected value shows that the query really wrote its
    // answer.
    bool connected = !row.connected;
    EXPECT_TRUE(m_source->queryInternet(connected).ok());
    EXPECT_EQ(connected, row.connected) << row.connectivity;
  }
}

// The failure must name the call that failed and leave the result at false.
TEST_F(GioNetworkSourceTest, QueryBeforeStartFails) {
  bool connected = false;
  const Platform::NetworkResult result = m_source->queryInternet(connected);
  EXPECT_EQ(result.failedCall, Platform::NetworkCall::GetConnections);
  EXPECT_FALSE(connected);
}

// Signal emission runs the connected handlers before it returns, so the counter can be checked at
// once without a main loop. Both the network-changed signal and a connectivity notification have
// to count as one change each.
TEST_F(GioNetworkSourceTest, ChangesReachTheHandlerUntilUnsubscribed) {
  ASSERT_TRUE(m_source->start().ok());
  int changes = 0;
  ASSERT_TRUE(m_source->subscribe([&] { ++changes; }).ok());
  EmitNetworkChanged();
  EXPECT_EQ(changes, 1);
  SetConnectivity(G_NETWORK_CONNECTIVITY_LIMITED);
  EXPECT_EQ(changes, 2);

  m_source->unsubscribe();
  EmitNetworkChanged();
  SetConnectivity(G_NETWORK_CONNECTIVITY_FULL);
  EXPECT_EQ(changes, 2);
}

// Covers two ways to end without unsubscribing: stop on a source that is kept, and destruction of
// one that is still started. A handler left connected in either case would raise the shared
// counter.
TEST_F(GioNetworkSourceTest, NoChangesReachAStoppedOrDestroyedSource) {
  int changes = 0;
  ASSERT_TRUE(m_source->start().ok());
  ASSERT_TRUE(m_source->subscribe([&] { ++changes; }).ok());
  m_source->stop();
  EmitNetworkChanged();

  auto other = Platform::makeNetworkSource();
  ASSERT_TRUE(other->start().ok());
  ASSERT_TRUE(other->subscribe([&] { ++changes; }).ok());
  other.reset();
  EmitNetworkChanged();
  EXPECT_EQ(changes, 0);
}

}  // namespace
