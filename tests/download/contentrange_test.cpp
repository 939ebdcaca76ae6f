// The size headers decide how large the target is made and whether an
// answer fits the range asked for: anything unreadable must read as "no
// size" rather than as a wrong one.

#include "download/contentrange.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(ContentRangeTest, DecimalSizes) {
  struct Case {
    const char* text;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"1", 1},
      {"1048576", 1048576},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},  // one above 63 bits
      {"", 0},
      {"-1", 0},
      {"+5", 0},
      {" 5", 0},
      {"5 ", 0},
      {"12a", 0},
      {"0x10", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDecimalSize(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ContentRangeTest, ContentRangeValues) {
  struct Case {
    const char* value;
    bool readable;
    std::int64_t first;
    std::int64_t size;
  };
  const Case cases[] = {
      {"bytes 0-99/100", true, 0, 100},
      {"bytes 100-199/1000", true, 100, 1000},
      {"bytes 5-9/*", true, 5, 0},        // size unknown
      {"bytes 5-9/abc", true, 5, 0},      // unreadable size
      {"bytes 5-9", true, 5, 0},          // no size at all
      {"bytes -9/100", false, -1, -1},    // no first byte
      {"bytes x-9/100", false, -1, -1},   // first byte not a number
      {"bytes 5/100", false, -1, -1},     // no dash
      {"items 0-99/100", false, -1, -1},  // another unit
      {"0-99/100", false, -1, -1},
      {"", false, -1, -1},
      {"bytes 99999999999999999999-1/5", false, -1, -1},  // first byte overflows
  };
  for (const Case& c : cases) {
    std::int64_t first = -1;
    std::int64_t size = -1;
    EXPECT_EQ(parseContentRange(c.value, first, size), c.readable) << '"' << c.value << '"';
    EXPECT_EQ(first, c.first) << '"' << c.value << '"';
    EXPECT_EQ(size, c.size) << '"' << c.value << '"';
  }
}

}  // namespace
