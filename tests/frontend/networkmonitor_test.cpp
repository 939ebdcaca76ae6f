/*
 * Drives NetworkMonitor through a scripted NetworkSource, so a test decides what the platform
 * calls answer and when a change is announced. The fixture holds a FakeNetwork, and the FakeSource
 * handed to the monitor merely refers to it, so answers can still be changed after the monitor has
 * taken the source. A test sets the results, calls startMonitor, then changes connected and calls
 * notify(), and checks callback counts, log lines and the subscribe and stop counters. The last
 * test leaves the fake out and uses a default-constructed monitor.
 */
#include "frontend/networkmonitor.h"

#include <gtest/gtest.h>

#include "support/testsupport.h"

using Platform::NetworkCall;
using Platform::NetworkResult;
using Platform::NetworkSource;

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What the platform would report, set by the test; notify() plays the
// platform's change notification.
struct FakeNetwork {
  bool connected = true;
  NetworkResult startResult;
  NetworkResult queryResult;
  NetworkResult subscribeResult;
  // Stored by a successful subscribe() and cleared by unsubscribe(); while it is empty, notify()
  // does nothing.
  std::function<void()> handler;
  int subscriptions = 0;
  int stops = 0;

  void notify() {
    if (handler) handler();
  }
};

class FakeSource : public NetworkSource {
 public:
  explicit FakeSource(FakeNetwork& network) : m_network(network) {}
  NetworkResult start() override { return m_network.startResult; }
  NetworkResult queryInternet(bool& connected) override {
    // A failed query leaves the caller's variable untouched, so the answer then rests on the
    // monitor alone and not on a value from the fake.
    if (m_network.queryResult.ok()) connected = m_network.connected;
    return m_network.queryResult;
  }
  NetworkResult subscribe(std::function<void()> onChange) override {
    // Counted before the result is looked at, so a failed attempt counts too and a count of 0
    // proves that subscribe() was not called.
    ++m_network.subscriptions;
    if (m_network.subscribeResult.ok()) m_network.handler = std::move(onChange);
    return m_network.subscribeResult;
  }
  void unsubscribe() override { m_network.handler = nullptr; }
  void stop() override { ++m_network.stops; }

 private:
  FakeNetwork& m_network;
};

class NetworkMonitorTest : public ::testing::Test {
 protected:
  std::unique_ptr<NetworkMonitor> makeMonitor() {
    return std::make_unique<NetworkMonitor>(std::make_unique<FakeSource>(m_network));
  }

  morvik_test::LogCapture m_log;
  FakeNetwork m_network;
  int m_connectedCalls = 0;
  int m_disconnectedCalls = 0;
  std::function<void()> onConnected() {
    return [this] { ++m_connectedCalls; };
  }
  std::function<void()> onDisconnected() {
    return [this] { ++m_disconnectedCalls; };
  }
};

TEST_F(NetworkMonitorTest, WithoutCallbacksOnlyQueries) {
  auto monitor = makeMonitor();
  monitor->startMonitor({}, {});
  EXPECT_EQ(m_network.subscriptions, 0);
  EXPECT_TRUE(monitor->hasInternetConnection());
  m_network.connected = false;
  EXPECT_FALSE(monitor->hasInternetConnection());
  EXPECT_TRUE(Contains(m_log.text(), "NM: start successfully"));
  monitor.reset();
  EXPECT_EQ(m_network.stops, 1);
}

TEST_F(NetworkMonitorTest, OnlyDisconnectedCallbackRunsOncePerChange) {
  auto monitor = makeMonitor();
  monitor->startMonitor({}, onDisconnected());
  ASSERT_EQ(m_network.subscriptions, 1);

  // The first notification compares with the initial state, connected.
  m_network.notify();
  EXPECT_EQ(m_disconnectedCalls, 0);

  struct Step {
    bool connected;
    int disconnectedCalls;
  };
  // Offline twice in a row counts once. Going online has no callback to run but must still be
  // remembered, or the last loss would look like a repeat and the count would stay at 1.
  const Step steps[] = {{false, 1}, {false, 1}, {true, 1}, {true, 1}, {false, 2}};
  for (const Step& step : steps) {
    m_network.connected = step.connected;
    m_network.notify();
    EXPECT_EQ(m_disconnectedCalls, step.disconnectedCalls);
  }
}

TEST_F(NetworkMonitorTest, CallbacksFollowEveryChangeOfState) {
  auto monitor = makeMonitor();
  monitor->startMonitor(onConnected(), onDisconnected());
  struct Step {
    bool connected;
    int connectedCalls;
    int disconnectedCalls;
  };
  const Step steps[] = {{true, 0, 0}, {false, 0, 1}, {true, 1, 1}, {true, 1, 1}, {false, 1, 2}, {true, 2, 2}};
  for (const Step& step : steps) {
    m_network.connected = step.connected;
    m_network.notify();
    EXPECT_EQ(m_connectedCalls, step.connectedCalls);
    EXPECT_EQ(m_disconnectedCalls, step.disconnectedCalls);
  }
}

TEST_F(NetworkMonitorTest, UnanswerableQueryCountsAsConnected) {
  auto monitor = makeMonitor();
  monitor->startMonitor({}, onDisconnected());
  m_network.connected = false;
  // The fake is offline, but the failing result keeps it from passing that on. The monitor must
  // count as connected both when asked and when notified, so a broken query is not reported as a
  // lost connection.
  m_network.queryResult = {NetworkCall::GetConnections, -2147467259};
  EXPECT_TRUE(monitor->hasInternetConnection());
  m_network.notify();
  EXPECT_EQ(m_disconnectedCalls, 0);
  EXPECT_TRUE(Contains(m_log.text(), "NM: GetNetworkConnections failed: -2147467259\n"));
}

TEST_F(NetworkMonitorTest, FailedStartIsLoggedAndAnswersConnected) {
  struct Row {
    NetworkResult result;
    std::string line;
  };
  const Row rows[] = {
      {{NetworkCall::InitializeLibrary, -2147417850}, "NM: CoInitializeEx failed: -2147417850\n"},
      {{NetworkCall::CreateManager, -2147221164}, "NM: CoCreateInstance failed: -2147221164\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // The previous row's monitor was destroyed at the end of the loop body, so its last calls
    // reached the old values and not these.
    m_network = {};
    // Set against the expected answer: a monitor that still queried after the failed start would
    // get false here.
    m_network.connected = false;
    m_network.startResult = row.result;
    auto monitor = makeMonitor();
    monitor->startMonitor(onConnected(), onDisconnected());
    EXPECT_EQ(m_network.subscriptions, 0);
    EXPECT_TRUE(monitor->hasInternetConnection());
    const std::string log = m_log.text();
    EXPECT_TRUE(Contains(log, row.line)) << log;
  }
  EXPECT_FALSE(Contains(m_log.text(), "NM: start successfully"));
}

TEST_F(NetworkMonitorTest, FailedSubscriptionIsLoggedAndQueriesStillWork) {
  struct Row {
    NetworkResult result;
    std::string line;
  };
  const Row rows[] = {
      {{NetworkCall::QueryInterface, -2147467262}, "NM: QueryInterface failed: -2147467262\n"},
      {{NetworkCall::FindConnectionPoint, -2147220992}, "NM: FindConnectionPoint failed: -2147220992\n"},
      {{NetworkCall::Advise, -2147220991}, "NM: Advise failed: -2147220991\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    m_network = {};
    m_network.subscribeResult = row.result;
    auto monitor = makeMonitor();
    monitor->startMonitor(onConnected(), onDisconnected());
    // Unlike after a failed start, the query must still reach the source: a fallback to connected
    // would give true, so false proves that it was asked.
    m_network.connected = false;
    EXPECT_FALSE(monitor->hasInternetConnection());
    const std::string log = m_log.text();
    EXPECT_TRUE(Contains(log, row.line)) << log;
  }
}

TEST_F(NetworkMonitorTest, NoNotificationsAfterDestruction) {
  auto monitor = makeMonitor();
  monitor->startMonitor(onConnected(), onDisconnected());
  // The destructor has to unsubscribe as well as stop, or the platform could still call a handler
  // whose monitor is gone.
  monitor.reset();
  EXPECT_FALSE(m_network.handler);
  EXPECT_EQ(m_network.stops, 1);
}

TEST(NetworkMonitorPlatformTest, RealSourceAnswersAndSubscribes) {
  morvik_test::LogCapture log;
  {
    // The inner scope ends this monitor before the next one starts, so the platform source is also
    // started a second time after a full stop.
    NetworkMonitor monitor;
    monitor.startMonitor([] {}, [] {});
    // Either answer is right on a test machine; the query must work.
    monitor.hasInternetConnection();
  }
  NetworkMonitor queryOnly;
  queryOnly.startMonitor({}, {});
  queryOnly.hasInternetConnection();
  const std::string text = log.text();
  EXPECT_TRUE(Contains(text, "NM: start successfully")) << text;
  // The failure lines checked above all contain this word, so one search covers start, query and
  // subscription of both monitors.
  EXPECT_FALSE(Contains(text, "failed")) << text;
}

}  // namespace
