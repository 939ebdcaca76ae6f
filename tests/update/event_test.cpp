/*
 * Tests the event bus, which keeps one list of handlers per event type: subscribe() adds a handler
 * and returns a handle, emit() calls the list in order of subscription, and unsubscribe() on the
 * handle takes out that one handler. The lists are not tied to a test, and several tests here
 * share First. The handlers capture locals by reference, so a test has to unsubscribe whatever it
 * added before it returns.
 */
#include "update/event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/launcherdefine.h"
#include "support/testsupport.h"

namespace {

using morvik_test::countOf;

// Event types of their own, so that every test starts with empty lists.
struct FirstEvent {};
struct SecondEvent {};

using First = LAUNCHER::EVENT::Event<FirstEvent>;
using Second = LAUNCHER::EVENT::Event<SecondEvent>;

}  // namespace

TEST(EventBus, EmitWithoutSubscribersDoesNothing) {
  LAUNCHER::EVENT::Event<LauncherDefine::GameResDownloadedEvent>::emit();
  First::emit();
}

TEST(EventBus, SubscribersRunInOrderOncePerEmitAndUnsubscribeKeepsTheOthers) {
  std::vector<std::string> calls;
  auto a = First::subscribe([&] {
    calls.push_back("a");
    return true;
  });
  auto b = First::subscribe([&] {
    calls.push_back("b");
    return false;  // results are ignored
  });
  auto c = First::subscribe([&] {
    calls.push_back("c");
    return true;
  });
  First::emit();
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "c"}));

  calls.clear();
  b.unsubscribe();
  First::emit();
  First::emit();
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "c", "a", "c"}));

  calls.clear();
  // A handler added after a removal goes to the end of the list, so once a has left too, the order
  // is c, d.
  auto d = First::subscribe([&] {
    calls.push_back("d");
    return true;
  });
  a.unsubscribe();
  First::emit();
  EXPECT_EQ(calls, (std::vector<std::string>{"c", "d"}));

  c.unsubscribe();
  d.unsubscribe();
  calls.clear();
  First::emit();
  EXPECT_TRUE(calls.empty());
}

TEST(EventBus, EventTypesAreSeparate) {
  int first = 0;
  int second = 0;
  // The pre-increment counts the call and makes the comparison true, which supplies the bool
  // result a handler returns.
  auto s1 = First::subscribe([&] { return ++first > 0; });
  auto s2 = Second::subscribe([&] { return ++second > 0; });
  Second::emit();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  First::emit();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  s1.unsubscribe();
  s2.unsubscribe();
}

TEST(EventBus, SecondUnsubscribeRemovesNothingAndWarnsEachTime) {
  morvik_test::LogCapture log;
  int kept = 0;
  int gone = 0;
  auto keep = First::subscribe([&] { return ++kept > 0; });
  auto drop = First::subscribe([&] { return ++gone > 0; });
  drop.unsubscribe();
  drop.unsubscribe();
  drop.unsubscribe();
  First::emit();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(gone, 0);
  // Of the three calls on drop the first does the removal, which leaves two to warn.
  EXPECT_EQ(countOf(log.text(), "[WARNING]: Event is unsubscribed more than once\n"), 2u);
  keep.unsubscribe();
  First::emit();
  EXPECT_EQ(kept, 1);
}
