#include "platform/windowscommandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Platform::argumentsAfterProgramName;
using Platform::splitWindowsCommandLine;

namespace {

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected;
};

class SplitWindowsCommandLine : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitWindowsCommandLine, GivesTheArgumentsOfTheMicrosoftRuntime) {
  EXPECT_EQ(splitWindowsCommandLine(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitWindowsCommandLine,
    ::testing::Values(
        SplitCase{"NewEngineGameArguments",
                  "\"\" -p userId=1&gameType=g1&gameVersion=35",
                  {"", "-p", "userId=1&gameType=g1&gameVersion=35"}},
        SplitCase{"OldEngineGameArguments", "\"\" userId=1&gameVersion=", {"", "userId=1&gameVersion="}},
        SplitCase{"EmptyText", "", {""}}, SplitCase{"PlainWords", "prog a b", {"prog", "a", "b"}},
        SplitCase{"ProgramNameKeepsBackslashes", "\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
        SplitCase{"QuotedArgumentKeepsSpace", "p \"a b\" c", {"p", "a b", "c"}},
        SplitCase{"OddBackslashesEscapeQuote", "p a\\\\\\\"b", {"p", "a\\\"b"}},
        SplitCase{"EvenBackslashesBeforeQuote", "p a\\\\\"b c\"", {"p", "a\\b c"}},
        SplitCase{"BackslashesElsewhereLiteral", "p a\\b\\\\ c\\", {"p", "a\\b\\\\", "c\\"}},
        SplitCase{"DoubledQuoteInsideQuotes", "p \"a\"\"b\"", {"p", "a\"b"}},
        SplitCase{"TabsAndRunsOfBlanks", "p  a\t\tb ", {"p", "a", "b"}},
        SplitCase{"EmptyQuotedArgument", "p \"\"", {"p", ""}}, SplitCase{"QuotesInsideWord", "p a\"b\"c", {"p", "abc"}},
        SplitCase{"UnclosedQuoteRunsToEnd", "p \"a b", {"p", "a b"}},
        SplitCase{"NoShellMeaning", "p a;b|c $(x) `y` > z", {"p", "a;b|c", "$(x)", "`y`", ">", "z"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct AfterProgramNameCase {
  const char* name;
  std::string text;
  std::string expected;
};

class ArgumentsAfterProgramName : public ::testing::TestWithParam<AfterProgramNameCase> {};

TEST_P(ArgumentsAfterProgramName, LeavesTheRestAsItWasSent) {
  EXPECT_EQ(argumentsAfterProgramName(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentsAfterProgramName,
    ::testing::Values(AfterProgramNameCase{"Empty", "", ""}, AfterProgramNameCase{"OnlyProgram", "launcher.exe", ""},
                      AfterProgramNameCase{"OnlyProgramAndBlanks", "launcher.exe \t ", ""},
                      AfterProgramNameCase{"QuotedProgramWithSpace", "\"C:\\Program Files\\M.exe\" userId=1&token=a",
                                           "userId=1&token=a"},
                      AfterProgramNameCase{"QuotingOfArgumentsKept", "m.exe  \"a b\" c\\\"d", "\"a b\" c\\\"d"},
                      AfterProgramNameCase{"TrailingBlanksKept", "m.exe x=1 ", "x=1 "},
                      AfterProgramNameCase{"NonAsciiUntouched", "m.exe name=caf\xc3\xa9&lang=\xe6\x97\xa5",
                                           "name=caf\xc3\xa9&lang=\xe6\x97\xa5"},
                      AfterProgramNameCase{"QuoteInsideProgramName", "C:\\a\"b c\"d.exe x", "x"},
                      AfterProgramNameCase{"UnclosedQuoteSwallowsAll", "\"C:\\a b x=1", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
