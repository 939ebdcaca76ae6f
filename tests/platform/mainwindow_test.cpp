/*
 * Checks the registration of one main window that other code, on other threads too, can ask to
 * hide or close. A request returns whether a window was there to take it, and CountingWindow
 * counts what arrives, so the two sides can be compared.
 */
#include "platform/mainwindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using LAUNCHER::Platform::hideMainWindow;
using LAUNCHER::Platform::MainWindow;
using LAUNCHER::Platform::postCloseToMainWindow;
using LAUNCHER::Platform::registerMainWindow;
using LAUNCHER::Platform::unregisterMainWindow;

// The counters are atomic because the second test's caller threads raise them at the same time.
class CountingWindow : public MainWindow {
 public:
  void hide() override { ++hides; }
  void postClose() override { ++closes; }
  std::atomic<int> hides{0};
  std::atomic<int> closes{0};
};

TEST(MainWindowTest, RequestsReachTheRegisteredWindowOnly) {
  CountingWindow first;
  CountingWindow second;
  EXPECT_FALSE(postCloseToMainWindow());
  EXPECT_FALSE(hideMainWindow());

  registerMainWindow(&first);
  EXPECT_TRUE(hideMainWindow());
  EXPECT_TRUE(postCloseToMainWindow());
  EXPECT_TRUE(postCloseToMainWindow());
  registerMainWindow(&second);
  EXPECT_TRUE(postCloseToMainWindow());

  // A window that is no longer the main window cannot unregister another.
  unregisterMainWindow(&first);
  EXPECT_TRUE(postCloseToMainWindow());
  unregisterMainWindow(&second);
  EXPECT_FALSE(postCloseToMainWindow());

  EXPECT_EQ(first.hides, 1);
  EXPECT_EQ(first.closes, 2);
  EXPECT_EQ(second.hides, 0);
  EXPECT_EQ(second.closes, 2);
}

// Callers keep asking while windows come and go. The sums agree only if unregistering waits for
// requests under way, because a window is counted and destroyed straight after it.
TEST(MainWindowTest, WindowCanGoAwayWhileOtherThreadsAskItToClose) {
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      while (!stop) {
        if (postCloseToMainWindow()) ++accepted;
        hideMainWindow();
      }
    });
  }
  int delivered = 0;
  for (int round = 0; round < 200; ++round) {
    auto window = std::make_unique<CountingWindow>();
    registerMainWindow(window.get());
    std::this_thread::yield();
    unregisterMainWindow(window.get());
    delivered += window->closes;
  }
  stop = true;
  // Joining first makes the accepted count final before it is compared.
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(delivered, accepted.load());
}

}  // namespace
