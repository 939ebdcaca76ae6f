/*
 * Checks how a staged launcher release is read from the version document and applied to single
 * installations. A fraction between 0 and 1 comes out of the JSON, and each identity has a place
 * in [0, 1) for a given version, which the fraction is compared with. The tests go from parsing,
 * through the ends of the range and counts over many identities, to the place itself. Counts with
 * narrow bounds use seeded identities, while platform-made ones get wide bounds.
 */
#include "update/launcherrollout.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fs/jsondocument.h"
#include "platform/system.h"

namespace {

// count random identities in the launcher's form, the same on every run so
// that the counts below cannot fail by chance.
std::vector<std::string> seededIdentities(int count) {
  std::mt19937_64 random(24);
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    char text[40];
    const std::uint64_t a = random();
    const std::uint64_t b = random();
    // The fixed 4 and the 0x8000 bit give the form of a random version 4 UUID: the fourth group
    // runs from 8000 to bfff. The text is 36 characters, so 40 bytes hold it with its terminator.
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)),
                  static_cast<unsigned long long>(b & 0xffffffffffffULL));
    ids.push_back(text);
  }
  return ids;
}

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// returning double.
double fractionOfText(const std::string& document, std::string& problem) {
  Files::JsonDocument root(cJSON_Parse(document.c_str()));
  EXPECT_NE(root, nullptr) << document;
  return LauncherRollout::fractionOf(root.get(), problem);
}

TEST(LauncherRolloutTest, FractionOfTheVersionDocument) {
  struct Case {
    const char* member;  // JSON text of "launcherRollout"; null: absent
    double fraction;
    bool problem;
  };
  // An absent member means everybody and is no problem. Numbers outside the range go to the nearer
  // end and are reported, so 2 gives 1.0, while values of another type give 0.0, which holds the
  // release back.
  const Case cases[] = {
      {nullptr, 1.0, false}, {"0.05", 0.05, false}, {"0", 0.0, false},      {"1", 1.0, false},
      {"-1", 0.0, true},     {"2", 1.0, true},      {"\"0.5\"", 0.0, true}, {"\"junk\"", 0.0, true},
      {"null", 0.0, true},   {"true", 0.0, true},   {"[0.5]", 0.0, true},   {"{}", 0.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member != nullptr ? c.member : "absent");
    std::string document = "{\"launcherVersion\": 101";
    if (c.member != nullptr) document += std::string(", \"launcherRollout\": ") + c.member;
    document += "}";
    // Fresh for each case, so that a message from an earlier one cannot count for this one.
    std::string problem;
    EXPECT_DOUBLE_EQ(fractionOfText(document, problem), c.fraction);
    EXPECT_EQ(!problem.empty(), c.problem) << problem;
  }
  std::string problem;
  EXPECT_DOUBLE_EQ(fractionOfText("{\"LAUNCHERROLLOUT\": 0.25}", problem), 0.25) << "names in any letter case";
}

TEST(LauncherRolloutTest, EndsOfTheRangeTakeEveryOrNoInstallation) {
  for (int i = 0; i < 50; ++i) {
    const std::string id = Platform::newUuidText();
    // Random identities are fine here, since the outcome at either end does not depend on the
    // place.
    EXPECT_TRUE(LauncherRollout::takes(id, 101, 1.0));
    EXPECT_TRUE(LauncherRollout::takes(id, 101, 2.0));
    EXPECT_FALSE(LauncherRollout::takes(id, 101, 0.0));
    EXPECT_FALSE(LauncherRollout::takes(id, 101, -1.0));
  }
  // Without an identity an installation waits for the release to everybody.
  EXPECT_FALSE(LauncherRollout::takes("", 101, 0.99));
  EXPECT_TRUE(LauncherRollout::takes("", 101, 1.0));
}

TEST(LauncherRolloutTest, ThousandInstallationsFollowTheFractionAndRaisingItOnlyAdds) {
  const std::vector<std::string> ids = seededIdentities(1000);
  // A repeated identity would collapse in the sets below and lower their counts.
  ASSERT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1000u);

  std::set<std::string> atFive;
  std::set<std::string> atTwenty;
  for (const std::string& id : ids) {
    EXPECT_EQ(LauncherRollout::takes(id, 101, 0.05), LauncherRollout::takes(id, 101, 0.05)) << "stable";
    if (LauncherRollout::takes(id, 101, 0.05)) atFive.insert(id);
    if (LauncherRollout::takes(id, 101, 0.20)) atTwenty.insert(id);
  }
  // About 50 of 1000 are expected with a standard deviation near 7; at 20% it is 200 with one near
  // 13.
  EXPECT_GE(atFive.size(), 30u);
  EXPECT_LE(atFive.size(), 70u);
  EXPECT_GE(atTwenty.size(), 150u);
  EXPECT_LE(atTwenty.size(), 250u);
  for (const std::string& id : atFive) EXPECT_EQ(atTwenty.count(id), 1u) << id << " was updated at 5% but not at 20%";

  // Another version draws its early installations afresh.
  std::size_t sameAtFive = 0;
  // Independent draws would share only about 5% of the first set, two or three identities; the
  // check merely demands that the sets differ.
  for (const std::string& id : ids) sameAtFive += LauncherRollout::takes(id, 102, 0.05) && atFive.count(id) != 0;
  EXPECT_LT(sameAtFive, atFive.size());
}

TEST(LauncherRolloutTest, IdentitiesMadeByThePlatformSpreadOverTheRange) {
  // Made as installations make them; only a gross fault (all alike) fails.
  int below = 0;
  // Around 100 are expected, and the bounds lie more than eight standard deviations away.
  for (int i = 0; i < 200; ++i) below += LauncherRollout::takes(Platform::newUuidText(), 101, 0.5);
  EXPECT_GT(below, 40);
  EXPECT_LT(below, 160);
}

TEST(LauncherRolloutTest, PlaceIsAFractionFixedByIdentityAndVersion) {
  const std::string id = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  const double place = LauncherRollout::placeOf(id, 101);
  EXPECT_GE(place, 0.0);
  EXPECT_LT(place, 1.0);
  EXPECT_EQ(LauncherRollout::placeOf(id, 101), place);
  EXPECT_NE(LauncherRollout::placeOf(id, 102), place);
  // The comparison is strict: a fraction equal to the place does not take the installation, one
  // just above it does.
  EXPECT_TRUE(LauncherRollout::takes(id, 101, place + 1e-9));
  EXPECT_FALSE(LauncherRollout::takes(id, 101, place));
}

}  // namespace
