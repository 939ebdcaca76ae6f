/*
 * Tests a store that keeps JSON event texts in order, together with an installation id and a
 * session count, and can save them to a file. In the file tests one store loads, adds and saves,
 * and a second store on the same path has to find the same state. The limit tests run in memory
 * without a writer and check which events remain when the count or the bytes run out.
 */
#include "analytics/eventstore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fs/atomicfile.h"
#include "support/testsupport.h"

namespace {

using Analytics::EventStore;

// Turns the result of the file function into the bool the store expects: anything but Ok counts as
// a failed save.
EventStore::FileWriter Writer_() {
  return [](const std::string& path, std::string_view content) {
    return Files::replaceFileContent(path, content) == Files::FileIoResult::Ok;
  };
}

// One-digit numbers give seven bytes, as in {"n":0}; the byte limits in the tests are multiples of
// that size.
std::string Event_(int n) {
  return "{\"n\":" + std::to_string(n) + "}";
}

TEST(EventStore, KeepsEventsAndSessionCountAcrossRuns) {
  morvik_test::TempDir dir;
  const std::string path = (dir.path() / "store.json").string();
  std::string installationId;
  {
    EventStore store(path, Writer_());
    store.loadFromFile();
    EXPECT_EQ(store.nextSessionNum(), 1);
    installationId = store.installationId();
    EXPECT_EQ(store.installationId(), installationId);
    for (int i = 0; i < 3; ++i) store.add(Event_(i));
    EXPECT_TRUE(store.saveToFile());
  }
  EventStore store(path, Writer_());
  store.loadFromFile();
  EXPECT_EQ(store.nextSessionNum(), 2);
  EXPECT_EQ(store.installationId(), installationId);
  EXPECT_EQ(installationId.size(), 36u);
  // The extra parentheses keep the commas inside the braces from splitting the macro arguments.
  EXPECT_EQ(store.front(10, 1000), (std::vector<std::string>{Event_(0), Event_(1), Event_(2)}));
  store.removeFront(2);
  EXPECT_EQ(store.front(10, 1000), std::vector<std::string>{Event_(2)});
}

TEST(EventStore, OldestEventsMakeRoomWithinTheBounds) {
  const struct {
    const char* name;
    std::size_t maxBytes;
    std::size_t maxEvents;
    int added;
    int kept;
  } cases[] = {
      {"event bound", 100000, 4, 10, 4},
      {"byte bound", 3 * Event_(0).size(), 100, 8, 3},
      {"within bounds", 1000, 100, 5, 5},
  };
  for (const auto& c : cases) {
    EventStore store("", nullptr, c.maxBytes, c.maxEvents);
    for (int i = 0; i < c.added; ++i) store.add(Event_(i));
    const std::vector<std::string> events = store.front(100, 100000);
    ASSERT_EQ(events.size(), static_cast<std::size_t>(c.kept)) << c.name;
    // In the byte case 3 * 7 = 21 bytes hold three events, so of the events 0 to 7 the last three
    // stay: back is 8 - 1 = 7 and front is 8 - 3 = 5.
    EXPECT_EQ(events.back(), Event_(c.added - 1)) << c.name;
    EXPECT_EQ(events.front(), Event_(c.added - c.kept)) << c.name;
  }
  EventStore store("", nullptr, 10, 100);
  store.add(std::string(11, 'x'));
  EXPECT_TRUE(store.empty()) << "an event larger than the whole store";
}

TEST(EventStore, FrontHonoursCountAndByteLimits) {
  EventStore store("", nullptr);
  for (int i = 0; i < 5; ++i) store.add(Event_(i));
  EXPECT_EQ(store.front(2, 100000).size(), 2u);
  EXPECT_EQ(store.front(10, 2 * Event_(0).size()).size(), 2u);
  EXPECT_EQ(store.front(10, 1).size(), 1u) << "the first event goes out even when larger than the limit";
}

TEST(EventStore, DamagedFileStartsEmptyWithAWarning) {
  morvik_test::TempDir dir;
  morvik_test::LogCapture log;
  const std::filesystem::path path = dir.path() / "store.json";
  // The second text holds a complete event before it breaks off, and even that one is not taken
  // over; the third is valid JSON but not an object.
  for (const std::string content : {"not json", "{\"events\":[{\"a\":1},", "[1,2]", ""}) {
    morvik_test::writeFile(path, content);
    EventStore store(path.string(), Writer_());
    store.loadFromFile();
    EXPECT_TRUE(store.empty()) << content;
    EXPECT_EQ(store.nextSessionNum(), 1) << content;
  }
  EXPECT_NE(log.text().find("[WARNING]: analytics: event store"), std::string::npos);

  morvik_test::writeFile(path, "{\"session_num\":4,\"events\":[{\"a\":1},\"text\",7,{\"b\":2}]}");
  EventStore store(path.string(), Writer_());
  store.loadFromFile();
  // The text and the number are skipped, the objects around them stay in order, and the stored
  // count 4 goes up to 5.
  EXPECT_EQ(store.front(10, 1000), (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
  EXPECT_EQ(store.nextSessionNum(), 5);
}

TEST(EventStore, FailedWriteIsReportedAndKeepsEvents) {
  morvik_test::TempDir dir;
  // missing-dir is not created, so the writer has no directory to write into.
  const std::string path = (dir.path() / "missing-dir" / "store.json").string();
  EventStore store(path, Writer_());
  store.add(Event_(1));
  EXPECT_FALSE(store.saveToFile());
  EXPECT_EQ(store.size(), 1u);
}

}  // namespace
