/*
 * Checks a queue that carries closures from other threads to the GLib default main context, where
 * they run. The tests post closures and then turn that context with runUntil(), which blocks
 * between events, so a lost closure shows up as a test that never finishes. They cover order,
 * nested posts, closing and early release of the handle.
 */
#include "frontend/dialoguiqueue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Runs the default main context until `done` returns true.
template <typename Done>
void runUntil(Done done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

TEST(DialogUiQueue, KeepsEachThreadsOrderAndRunsOnTheLoopThread) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  auto queue = DialogUiQueue::create();
  const auto loopThread = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);
  int total = 0;
  bool wrongThread = false;

  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        queue->post([&, t, i] {
          // These writes need no lock as long as the queue runs its work on the loop thread alone.
          // Order is checked per poster, not between posters, hence one list per thread.
          wrongThread |= std::this_thread::get_id() != loopThread;
          seen[t].push_back(i);
          ++total;
        });
      }
    });
  }
  runUntil([&] { return total == kThreads * kPerThread; });
  for (auto& poster : posters) poster.join();

  EXPECT_FALSE(wrongThread);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(DialogUiQueue, WorkPostedByWorkRunsAfterWhatWasAlreadyQueued) {
  auto queue = DialogUiQueue::create();
  std::vector<int> order;
  queue->post([&] {
    order.push_back(1);
    // Posted while 1 runs, when 2 and 3 are already waiting, so it lands behind them.
    queue->post([&] { order.push_back(4); });
  });
  queue->post([&] { order.push_back(2); });
  queue->post([&] { order.push_back(3); });
  runUntil([&] { return order.size() == 4; });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(DialogUiQueue, CloseDropsPendingAndLaterWork) {
  auto queue = DialogUiQueue::create();
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  int ran = 0;
  queue->post([&ran, token] { ++ran; });
  // From here the queued closure holds the last strong reference, so watch expires when that
  // closure is destroyed.
  token.reset();
  queue->close();
  EXPECT_TRUE(watch.expired()) << "dropped work is destroyed at once";
  queue->post([&ran] { ++ran; });

  // A marker on a second queue shows that the loop has run past the first.
  bool marker = false;
  auto other = DialogUiQueue::create();
  other->post([&] { marker = true; });
  runUntil([&] { return marker; });
  // Non-blocking turns drain what is still ready, so a late run would be counted.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran, 0);
}

TEST(DialogUiQueue, PendingWorkRunsEvenWhenThePosterDroppedTheQueue) {
  bool ran = false;
  {
    auto queue = DialogUiQueue::create();
    queue->post([&] { ran = true; });
  }
  runUntil([&] { return ran; });
  EXPECT_TRUE(ran);
}

}  // namespace
