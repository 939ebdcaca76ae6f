// Launch links: which command lines are links, how their rest is decoded,
// and which decoded texts are refused.

#include "settings/launchlink.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Settings::LaunchLink;

TEST(LaunchLinkTest, RecognisesDecodesOrRefuses) {
  struct Case {
    std::string text;
    LaunchLink expected;
    std::string cmdLine;  // for Decoded
  };
  const Case cases[] = {
      // Ordinary command lines pass through.
      {"userId=42&token=t&gameType=g1", LaunchLink::NotALink, ""},
      {"", LaunchLink::NotALink, ""},
      {"gameType=morvik:x", LaunchLink::NotALink, ""},
      {"morvik", LaunchLink::NotALink, ""},
      {" morvik:userId=1", LaunchLink::NotALink, ""},
      // Both forms, any letter case of the scheme, the browser's trailing slash.
      {"morvik:userId=42&gameType=g1", LaunchLink::Decoded, "userId=42&gameType=g1"},
      {"morvik://userId=42&gameType=g1", LaunchLink::Decoded, "userId=42&gameType=g1"},
      {"morvik://userId=42&gameType=g1/", LaunchLink::Decoded, "userId=42&gameType=g1"},
      {"Morvik://userId=42/", LaunchLink::Decoded, "userId=42"},
      {"MORVIK:userId=42", LaunchLink::Decoded, "userId=42"},
      // Only one trailing slash goes; an encoded one stays.
      {"morvik://a=b//", LaunchLink::Decoded, "a=b/"},
      {"morvik://a=b%2F", LaunchLink::Decoded, "a=b/"},
      // As a registered Windows open command passes it: in quotation marks.
      {"\"morvik://userId=42/\"", LaunchLink::Decoded, "userId=42"},
      {"\"userId=42\"", LaunchLink::NotALink, ""},
      // Percent-decoding, both hex cases; "+" is not a blank here.
      {"morvik://userId%3D42%26token%3Dab%2bc%2Fd", LaunchLink::Decoded, "userId=42&token=ab+c/d"},
      {"morvik:lang=pt_BR&nick=Jo%C3%A3o+1", LaunchLink::Decoded, "lang=pt_BR&nick=João+1"},
      {"morvik:a%20b", LaunchLink::Decoded, "a b"},
      // Empty links open the home page like an empty command line.
      {"morvik:", LaunchLink::Decoded, ""},
      {"morvik:///", LaunchLink::Decoded, ""},
      // Refused: malformed escapes, bytes that are not text, control characters.
      {"morvik://token=%", LaunchLink::Refused, ""},
      {"morvik://token=%4", LaunchLink::Refused, ""},
      {"morvik://token=%zz", LaunchLink::Refused, ""},
      {"morvik://userId=1%00&token=t", LaunchLink::Refused, ""},
      {"morvik://userId=1%0A&token=t", LaunchLink::Refused, ""},
      {"morvik://userId=1%0D", LaunchLink::Refused, ""},
      {"morvik://userId=1%7F", LaunchLink::Refused, ""},
      {"morvik://name=%FF%FE", LaunchLink::Refused, ""},
      {"morvik://name=%C3", LaunchLink::Refused, ""},           // cut sequence
      {"morvik://name=%C0%AF", LaunchLink::Refused, ""},        // overlong "/"
      {"morvik://name=%ED%A0%80", LaunchLink::Refused, ""},     // surrogate
      {"morvik://name=%F4%90%80%80", LaunchLink::Refused, ""},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string cmdLine = "unchanged";
    std::string reason;
    EXPECT_EQ(c.expected, Settings::decodeLaunchLink(c.text, cmdLine, reason));
    if (c.expected == LaunchLink::Decoded) {
      EXPECT_EQ(c.cmdLine, cmdLine);
    } else {
      EXPECT_EQ("unchanged", cmdLine);
    }
    EXPECT_EQ(c.expected == LaunchLink::Refused, !reason.empty()) << reason;
  }
}

TEST(LaunchLinkTest, TheReasonNeverQuotesTheLink) {
  std::string cmdLine;
  std::string reason;
  ASSERT_EQ(LaunchLink::Refused, Settings::decodeLaunchLink("morvik://token=secret42%00", cmdLine, reason));
  EXPECT_EQ(std::string::npos, reason.find("secret42")) << reason;
}

}  // namespace
