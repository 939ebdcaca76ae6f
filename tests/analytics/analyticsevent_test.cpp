/*
 * Tests the text side of analytics events without a client or a network: which ids are accepted,
 * how text is made valid UTF-8 and kept within a limit, and how an event becomes JSON. The id and
 * UTF-8 tests walk through tables of named rows, and the name is printed when a row fails. The
 * JSON test parses what buildEventJson returns and passes it to the test collector's own
 * collectorFault, so the builder is held to the collector's rules and not to one fixed string.
 */
#include "analytics/analyticsevent.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "analytics/testcollector.h"

namespace {

using namespace Analytics;

struct IdCase {
  const char* name;
  std::string id;
  bool valid;
};

// An id has one to five parts joined by colons, each of 1 to 64 allowed characters. The limit
// applies to a part and not to the whole: two parts of 64 make 129 characters and pass, while a
// single part of 65 fails.
TEST(DesignEventId, AcceptsWhatTheCollectorAccepts) {
  const std::string part64(64, 'a');
  const IdCase cases[] = {
      {"one part", "launcher", true},
      {"launcher ids", "launcher:clientUpdate:finish", true},
      {"five parts", "a:b:c:d:e", true},
      {"every allowed character", "Az09 -_.()!?", true},
      {"part of 64", part64 + ":" + part64, true},
      {"empty", "", false},
      {"six parts", "a:b:c:d:e:f", false},
      {"part of 65", part64 + "a", false},
      {"empty first part", ":a", false},
      {"empty last part", "a:", false},
      {"empty middle part", "a::b", false},
      {"percent", "a%d", false},
      {"slash", "a/b", false},
      {"comma", "a,b", false},
      {"tab", "a\tb", false},
      {"non-ASCII letter", "caf\xC3\xA9", false},
  };
  for (const IdCase& c : cases) {
    EXPECT_EQ(isValidDesignEventId(c.id), c.valid) << c.name;
  }
}

struct Utf8Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(ToValidUtf8, ReplacesEachBadByteAndKeepsGoodSequences) {
  const Utf8Case cases[] = {
      {"ASCII", "plain text\n", "plain text\n"},
      {"two, three and four byte sequences", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"Latin-1 byte", "caf\xE9!", "caf?!"},
      {"lone continuation byte", "a\x80z", "a?z"},
      {"overlong NUL", "\xC0\x80", "??"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"truncated sequence at the end", "ab\xE2\x82", "ab??"},
      {"NUL byte", std::string("a\0b", 3), "a?b"},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(toValidUtf8(c.input), c.expected) << c.name;
  }
}

TEST(ComposeWithTail, KeepsMessageAndEndOfAttachmentWithinLimit) {
  const std::string message = "launcher:unzipFile:zipFilePath=a.zip";
  std::string log;
  // Numbered lines make each stretch of the log different, so only the true end of it can match
  // the tail check below.
  for (int i = 0; log.size() < 100000; ++i) log += "(launcher) line " + std::to_string(i) + "\n";

  const std::string text = composeWithTail(message, " log:", log, MAX_ERROR_MESSAGE_LENGTH);
  EXPECT_EQ(text.size(), MAX_ERROR_MESSAGE_LENGTH);
  EXPECT_EQ(text.rfind(message + " log:", 0), 0u);
  // 5 is the length of " log:"; what follows it must be the very end of the attachment.
  const std::string tail = text.substr(message.size() + 5);
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);

  EXPECT_EQ(composeWithTail(message, " log:", "short log\n", 8192), message + " log:short log\n");
  EXPECT_EQ(composeWithTail(message, " log:", "", 8192), message + " log:");
  // The separator is kept whole and the message comes before the attachment: 8 - 5 leaves 3 bytes,
  // which "abc" uses up.
  EXPECT_EQ(composeWithTail("abcdef", " log:", "xyz", 8), "abc log:");
  // Message and separator take 7 of the 8 bytes, so one byte is left for the attachment, and it is
  // the last one.
  EXPECT_EQ(composeWithTail("ab", " log:", "wxyz", 8), "ab log:z");
}

TEST(ComposeWithTail, NeverSplitsACharacterAtTheCut) {
  // Each euro sign is three bytes; a limit that falls inside one drops it whole.
  const std::string euros = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
  // "m" and the space take 2 bytes, the rest goes to whole euro signs. A limit of 7 leaves 5
  // bytes, room for one sign, and gives a text of 5 bytes; from 11 on all three fit.
  for (std::size_t limit = 3; limit <= 12; ++limit) {
    const std::string text = composeWithTail("m", " ", euros, limit);
    EXPECT_LE(text.size(), limit);
    // toValidUtf8 changes nothing only if the text is already valid, so a sign cut in half would
    // show up here.
    EXPECT_EQ(toValidUtf8(text), text) << "limit " << limit;
    EXPECT_EQ((text.size() - 2) % 3, 0u) << "limit " << limit;
  }
  // The message is cut at a character as well: 6 - 1 leaves 5 bytes, and only one three-byte sign
  // fits.
  EXPECT_EQ(composeWithTail("\xE2\x82\xAC\xE2\x82\xAC", "!", "", 6), "\xE2\x82\xAC!");
}

TEST(BuildEventJson, CarriesSharedAnnotationsAndCategoryFields) {
  SessionAnnotations session;
  session.userId = "42";
  session.build = "1203";
  session.sessionId = newSessionId();
  session.sessionNum = 3;
  session.device = {"windows", "windows 10", "microsoft", "unknown"};

  EventFields design;
  design.category = EventFields::Category::Design;
  design.eventId = "launcher:init";
  design.createdAt = 1000;
  EventFields error;
  error.category = EventFields::Category::Error;
  error.message = "bad \xE9 byte";
  EventFields user;
  user.category = EventFields::Category::User;
  EventFields end;
  end.category = EventFields::Category::SessionEnd;
  end.length = 17;

  for (const EventFields* fields : {&design, &error, &user, &end}) {
    // The tree is freed by cJSON_Delete at the end of each pass. It is declared before the event
    // built from it and is therefore destroyed after it.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(buildEventJson(session, *fields, 5).c_str()),
                                                         cJSON_Delete);
    ASSERT_TRUE(cJSON_IsObject(json.get()));
    morvik_test::CollectedEvent event(json.get());
    EXPECT_EQ(morvik_test::collectorFault(event), "");
    EXPECT_EQ(event.str("user_id"), "42");
    EXPECT_EQ(event.str("build"), "1203");
    EXPECT_EQ(event.num("session_num"), 3);
    // The last argument of buildEventJson is added to the creation time: the design event created
    // at 1000 goes out with 1005.
    EXPECT_EQ(event.num("client_ts"), fields->createdAt + 5);
  }
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(buildEventJson(session, error, 0).c_str()),
                                                       cJSON_Delete);
  morvik_test::CollectedEvent event(json.get());
  // No severity was set on the error event, so this is the default.
  EXPECT_EQ(event.str("severity"), "critical");
  EXPECT_EQ(event.str("message"), "bad ? byte");

  session.build.clear();
  json.reset(cJSON_Parse(buildEventJson(session, end, 0).c_str()));
  EXPECT_EQ(morvik_test::CollectedEvent(json.get()).num("length"), 17);
  // An empty build is left out of the JSON altogether, not written as an empty string.
  EXPECT_FALSE(morvik_test::CollectedEvent(json.get()).has("build"));
}

TEST(NewSessionId, IsARandomVersion4Uuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = newSessionId();
    ASSERT_EQ(id.size(), 36u);
    // In the 8-4-4-4-12 form the third group starts at index 8 + 1 + 4 + 1 = 14 with the version
    // digit. The fourth starts at 19, where the UUID variant allows only 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
