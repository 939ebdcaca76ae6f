#include "settings/cmdline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "settings/deployment.h"
#include "settings/launcherdefine.h"
#include "settings/launchsettings.h"
#include "support/testsupport.h"

using morvik_test::LogCapture;
using morvik_test::TempDir;
using morvik_test::writeFile;

namespace {

Settings::DeploymentSettings settings() {
  return Settings::builtinDeployment();
}

LaunchSettings parse(const std::string& cmdLine) {
  return LaunchSettings::fromCmdLine(cmdLine, settings());
}

std::string valueOf(const std::string& cmdLine, const std::string& key) {
  return Settings::getCmdLineValue(cmdLine, key);
}

}  // namespace

TEST(CmdLine, ValueLookupMatchesWholeKeys) {
  struct Case {
    const char* cmdLine;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"userId=42&gameType=g1&isNewEngine=1", "gameType", "g1"},
      {"userId=42&gameType=g1&isNewEngine=1", "isNewEngine", "1"},
      {"userId=1&gameType=g1&gameVersion=35", "gameType", "g1"},  // a restarted launcher's line
      {"userId=1&gameType=g1&gameVersion=", "gameVersion", ""},
      {"lang=en_US&token", "token", ""},  // key at the very end, without "="
      {"lang=en_US&token=", "token", ""},
      {"env&gameType=1", "env", ""},                 // key directly followed by "&"
      {"gameType=myenv=x&env=test", "env", "test"},  // a key inside another value is no key
      {"token=AAenv=pre&env=test", "env", "test"},
      {"myenv=pre&env=test", "env", "test"},  // nor is a key that ends in it
      {"environment=pre", "env", ""},         // nor one that starts with it
      {"userId:77", "userId", ""},            // only "=" separates key and value
      {"env=pre&env=test", "env", "pre"},     // the first occurrence wins
      {"a=b=c&d=e", "a", "b=c"},              // split on the first "="
      {"", "userId", ""},
      {"userId=1", "gameType", ""},
      {"Env=test", "env", ""},  // case-sensitive
      {"x=1&&env=pre", "env", "pre"},
      {" env=pre", "env", ""},  // blanks are part of the key
  };
  for (const Case& c : cases) EXPECT_EQ(valueOf(c.cmdLine, c.key), c.expected) << c.cmdLine << " / " << c.key;
}

TEST(CmdLine, DerivedValuesAndHosts) {
  struct Case {
    const char* cmdLine;
    bool test, pre, review;
    std::string webHost, cdnHost;
  };
  const auto& s = settings();
  const Case cases[] = {
      {"userId=42&gameType=g1&isNewEngine=1", false, false, false, s.API_HOST_PRODUCTION, s.CDN_CLIENT_PRODUCTION},
      {"env=review&testEnv=1", true, false, true, s.API_HOST_TEST, s.CDN_CLIENT_TEST},
      {"env=test&testEnv=0", false, false, false, s.API_HOST_PRODUCTION, s.CDN_CLIENT_PRODUCTION},
      {"env=test", true, false, false, s.API_HOST_TEST, s.CDN_CLIENT_TEST},
      {"env=Test", false, false, false, s.API_HOST_PRODUCTION, s.CDN_CLIENT_PRODUCTION},
      {"env=TEST", false, false, false, s.API_HOST_PRODUCTION, s.CDN_CLIENT_PRODUCTION},
      {"env=review", false, false, true, s.API_HOST_REVIEW, s.CDN_CLIENT_REVIEW},
      {"preEnv=1", false, true, false, s.API_HOST_PRE, s.CDN_CLIENT_PRE},
      {"env=pre&preEnv=no", false, false, false, s.API_HOST_PRODUCTION, s.CDN_CLIENT_PRODUCTION},
      {"country=in&userId=1", false, false, false, s.API_HOST_INDIA, s.CDN_CLIENT_PRODUCTION},
      {"country=in&userId=1&env=pre", false, true, false, s.API_HOST_PRE, s.CDN_CLIENT_PRE},
      {"isKesto=1&env=pre", false, true, false, s.API_HOST_VELQUA_PRE, s.CDN_CLIENT_PRE},
      {"isKesto=1&env=test", true, false, false, s.API_HOST_VELQUA_TEST, s.CDN_CLIENT_TEST},
      {"isKesto=1&env=review", false, false, true, s.API_HOST_VELQUA_REVIEW, s.CDN_CLIENT_REVIEW},
      {"isKesto=1", false, false, false, s.API_HOST_VELQUA_PRODUCTION, s.CDN_CLIENT_PRODUCTION},
      {"isKesto=1&country=IN", false, false, false, s.API_HOST_INDIA, s.CDN_CLIENT_PRODUCTION},
      {"gameType=myenv=x&env=test", true, false, false, s.API_HOST_TEST, s.CDN_CLIENT_TEST},
  };
  for (const Case& c : cases) {
    const LaunchSettings run = parse(c.cmdLine);
    EXPECT_EQ(run.isTest, c.test) << c.cmdLine;
    EXPECT_EQ(run.isPre, c.pre) << c.cmdLine;
    EXPECT_EQ(run.isReview, c.review) << c.cmdLine;
    EXPECT_EQ(run.webHost, c.webHost) << c.cmdLine;
    EXPECT_EQ(run.cdnHost, c.cdnHost) << c.cmdLine;
  }
}

TEST(CmdLine, TypicalCommandLine) {
  const LaunchSettings run = parse("userId=42&gameType=g1&isNewEngine=1&country=br&lang=pt_BR&token=abc");
  EXPECT_EQ(run.cmdLine, "userId=42&gameType=g1&isNewEngine=1&country=br&lang=pt_BR&token=abc");
  EXPECT_EQ(run.userId, 42u);
  EXPECT_EQ(run.targetId, "42");
  EXPECT_EQ(run.gameType, "g1");
  EXPECT_TRUE(run.newEngine);
  EXPECT_EQ(run.country, "BR");
  EXPECT_EQ(run.lang, "pt_BR");
  EXPECT_EQ(run.locale, 22);
  EXPECT_EQ(run.accessToken, "abc");
  EXPECT_FALSE(run.isVelqua);
  EXPECT_EQ(run.projectDir, "") << "the project directory is not part of the command line";
}

TEST(CmdLine, SwitchesReadTheLeadingNumber) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{"1", true},
                        {"01", true},
                        {"1x", true},
                        {" +1", true},
                        {"true", false},
                        {"2", false},
                        {"-1", false},
                        {"0", false},
                        {"x1", false},
                        {"4294967297", false},
                        {"99999999999999999999999", false}};
  for (const Case& c : cases) {
    const LaunchSettings run = parse(std::string("isNewEngine=") + c.value + "&isKesto=" + c.value +
                                     "&env=pre&preEnv=" + c.value + "&repair=" + c.value);
    EXPECT_EQ(run.newEngine, c.on) << c.value;
    EXPECT_EQ(run.repair, c.on) << c.value;
    EXPECT_EQ(run.isVelqua, c.on) << c.value;
    EXPECT_EQ(run.isPre, c.on) << c.value;
  }
}

TEST(CmdLine, UserIdAndTargetId) {
  struct Case {
    const char* cmdLine;
    std::uint64_t userId;
    const char* targetId;
  };
  const Case cases[] = {
      {"gameType=g1", 0, "0"},
      {"userId=5&targetId=room7", 5, "room7"},
      {"userId=  12", 12, "12"},
      {"userId=12abc", 12, "12"},
      {"userId=18446744073709551615", UINT64_MAX, "18446744073709551615"},
      {"userId=18446744073709551616", 0, "0"},
      {"userId=99999999999999999999999999", 0, "0"},
      {"userId=abc", 0, "0"},
      {"userId=-5", 0, "0"},
      {"userId=", 0, "0"},
  };
  for (const Case& c : cases) {
    const LaunchSettings run = parse(c.cmdLine);
    EXPECT_EQ(run.userId, c.userId) << c.cmdLine;
    EXPECT_EQ(run.targetId, c.targetId) << c.cmdLine;
  }
}

// The language of a locale id: Windows answers with the full locale
// (0x042A for the language 0x2A), its low ten bits are the language.
namespace {
std::uint16_t primaryLanguage(std::uint16_t localeId) {
  return static_cast<std::uint16_t>(localeId & 0x3ff);
}
}  // namespace

TEST(CmdLine, LanguageSetsTheLocaleOnlyForKnownCodes) {
  struct Case {
    const char* cmdLine;
    const char* lang;
    std::uint16_t locale;
  };
  const Case cases[] = {
      {"lang=vi_VN", "vi_VN", 42},
      {"lang=fr_FR", "fr_FR", 9},  // an unknown code keeps the default id
      {"userId=1", "", 9},
  };
  for (const Case& c : cases) {
    const LaunchSettings run = parse(c.cmdLine);
    EXPECT_EQ(run.lang, c.lang) << c.cmdLine;
    EXPECT_EQ(run.locale, c.locale) << c.cmdLine;
  }
  // Applied on a thread of its own, so that this test's thread keeps its locale.
  std::uint16_t seen = 0;
  std::thread worker([&] {
    applyLanguageToThisThread(parse("lang=vi_VN"));
    seen = Platform::threadLocale();
  });
  worker.join();
  EXPECT_EQ(primaryLanguage(seen), 42);
}

TEST(CmdLine, NoLanguageLeavesTheThreadLocaleAlone) {
  // A new thread has the system's default (none recorded on POSIX).
  std::uint16_t before = 1;
  std::uint16_t seen = 2;
  std::thread worker([&] {
    before = Platform::threadLocale();
    applyLanguageToThisThread(parse("userId=1&lang="));
    seen = Platform::threadLocale();
  });
  worker.join();
  EXPECT_EQ(seen, before);
}

TEST(CmdLine, LogLinesOfAFullCommandLine) {
  LogCapture log;
  parse("userId=42&gameType=g1&isNewEngine=1&lang=en_US&env=test&preEnv=0&isKesto=1&token=SeCrEt-Token-Value");
  const std::string text = log.text();
  for (const std::string& line : std::vector<std::string>{
           "[INFO]: initWhetherNewEngineFromCmdLine() succ, set m_newEngine to true\n",
           "[INFO]: initEnv: 0 - test: 1, preprod: 0, review: 0\n",
           "[INFO]: initGameTypeFromCmdLine() succ, set m_gameType to g1\n",
           "[INFO]: initUserIdFromCmdLine() succ, set m_userId to 42\n",
           "[INFO]: initLangFromCmdLine() succ, set m_lang to en_US\n",
           "[INFO]: initIsKestoFromCmdLine, set m_isKesto to 'true'\n",
           "[INFO]: initEnvVariables(), is Velqua! set m_webHost to " + settings().API_HOST_VELQUA_TEST + "\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
  EXPECT_NE(text.find("initAccessTokenFromCmdLine"), std::string::npos) << text;
  EXPECT_EQ(text.find("SeCrEt-Token-Value"), std::string::npos) << text;
  EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
}

// The mirrors are chosen (and logged) only when asked, once the log file is
// open: reading the command line logs nothing about them.
TEST(CmdLine, MirrorsAreChosenAndLoggedWhenAsked) {
  LogCapture log;
  Settings::DeploymentSettings deployment = settings();
  deployment.CDN_MIRRORS = {"https://cdn-b.example/client", "ftp://cdn-c.example/client/"};
  LaunchSettings launch = LaunchSettings::fromCmdLine("userId=42&gameType=g1", deployment);
  EXPECT_TRUE(launch.cdnMirrors.empty());
  EXPECT_EQ(log.text().find("CDN"), std::string::npos) << log.text();
  chooseCdnMirrors(launch);
  EXPECT_EQ(launch.cdnMirrors, std::vector<std::string>{"https://cdn-b.example/client/"});
  EXPECT_NE(log.text().find("[INFO]: CDN mirror: https://cdn-b.example/client/\n"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("CDN_MIRRORS: \"ftp://cdn-c.example/client/\" is not an http(s) address"),
            std::string::npos)
      << log.text();
}

TEST(CmdLine, LogLinesOfMissingKeys) {
  LogCapture log;
  parse("country=in");
  const std::string text = log.text();
  for (const std::string& line : std::vector<std::string>{
           "[WARNING]: initWhetherNewEngineFromCmdLine() failed, set m_newEngine to false  !!!\n",
           "[INFO]: initEnv:  - test: 0, preprod: 0, review: 0\n",
           "[WARNING]: initGameTypeFromCmdLine() failed, set m_gameType to empty\n",
           "[WARNING]: initUserIdFromCmdLine() failed, set m_userId to 0  !!!\n",
           "[WARNING]: initAccessTokenFromCmdLine() failed, set m_accessToken to empty  !!!\n",
           "[WARNING]: initLangFromCmdLine() failed, set m_lang to empty  !!!\n",
           "[INFO]: isKesto default to false\n",
           "[INFO]: initEnvVariables(), is country 'IN'! set m_webHost to " + settings().API_HOST_INDIA + "\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
}

// A token may hold any text, other keys included; they never shadow the
// real arguments, and nothing of the token reaches the log.
TEST(CmdLine, KeysInsideTheTokenDoNotShadowTheArguments) {
  LogCapture log;
  const LaunchSettings run = parse(
      "isNewEngine=1&token=AAlang=SeCrEt1BBuserId=777gameType=SeCrEt3preEnv=SeCrEt4&lang=en_US&userId=5&gameType=g1");
  EXPECT_EQ(run.lang, "en_US");
  EXPECT_EQ(run.userId, 5u);
  EXPECT_EQ(run.gameType, "g1");
  EXPECT_FALSE(run.isPre);
  EXPECT_EQ(run.accessToken, "AAlang=SeCrEt1BBuserId=777gameType=SeCrEt3preEnv=SeCrEt4");
  const std::string text = log.text();
  EXPECT_EQ(text.find("SeCrEt"), std::string::npos) << text;
  EXPECT_EQ(text.find("777"), std::string::npos) << text;
  for (const char* line : {"[INFO]: initLangFromCmdLine() succ, set m_lang to en_US\n",
                           "[INFO]: initUserIdFromCmdLine() succ, set m_userId to 5\n",
                           "[INFO]: initGameTypeFromCmdLine() succ, set m_gameType to g1\n",
                           "[INFO]: initEnv:  - test: 0, preprod: 0, review: 0\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
}

TEST(CmdLine, UnparsableUserIdWarns) {
  LogCapture log;
  parse("userId=abc&isKesto=0");
  const std::string text = log.text();
  EXPECT_NE(text.find("[WARNING]: initUserIdFromCmdLine() failed"), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO]: initIsKestoFromCmdLine, set m_isKesto to 'false'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO]: initEnvVariables(), not Velqua, set m_webHost to " + settings().API_HOST_PRODUCTION),
            std::string::npos)
      << text;
}

// A Windows shortcut may pass the whole line in one pair of quotation marks;
// read with them, the first key and the last value would be lost or damaged.
TEST(CmdLineText, OnePairOfQuotesAroundTheWholeLineIsDropped) {
  struct Case {
    const char* given;
    const char* read;
    std::uint64_t userId;
    bool newEngine;
  };
  const Case cases[] = {
      {R"("userId=1&gameType=g1&isNewEngine=1")", "userId=1&gameType=g1&isNewEngine=1", 1, true},
      {"userId=1&gameType=g1&isNewEngine=1", "userId=1&gameType=g1&isNewEngine=1", 1, true},
      {R"("userId=5")", "userId=5", 5, false},
      {R"("")", "", 0, false},
      {R"(")", R"(")", 0, false},                                             // one mark is no pair
      {R"("userId=1&isNewEngine=1)", R"("userId=1&isNewEngine=1)", 0, true},  // not closed
      {R"(userId=1&isNewEngine="1")", R"(userId=1&isNewEngine="1")", 1, false},
      {R"(""userId=2"")", R"("userId=2")", 0, false},  // only one pair goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const std::string line(Settings::withoutEnclosingQuotes(c.given));
    EXPECT_EQ(line, c.read);
    const LaunchSettings run = parse(line);
    EXPECT_EQ(run.userId, c.userId);
    EXPECT_EQ(run.newEngine, c.newEngine);
  }
}

TEST(CmdLineText, TokenValueIsLeftOut) {
  struct Case {
    const char* cmdLine;
    const char* expected;
  };
  const Case cases[] = {
      {"userId=1&token=abc&gameType=g", "userId=1&token=&gameType=g"},
      {"token=abc", "token="},
      {"userId=1&token", "userId=1&token"},
      {"userId=1&token:abc", "userId=1&token:"},
      {"userId=1&Token=abc&access_token=xyz", "userId=1&Token=&access_token="},
      {"gameType=mytokenish&token=abc", "gameType=mytokeni&token="},
      {"userId=1&gameType=g", "userId=1&gameType=g"},
      {"", ""},
      {"&&token=a&", "&&token=&"},
  };
  for (const Case& c : cases) EXPECT_EQ(Settings::cmdLineWithoutToken(c.cmdLine), c.expected) << c.cmdLine;
}

class ConfigFile : public ::testing::Test {
 protected:
  std::string write(const std::string& content) {
    const auto path = dir_.path() / "version.json";
    writeFile(path, content);
    return path.string();
  }
  TempDir dir_;
};

TEST_F(ConfigFile, IntegerMembers) {
  struct Case {
    const char* content;
    const char* key;
    int expected;
  };
  const Case cases[] = {
      {R"({"LauncherVersion": 7})", "launcherVersion", 7},
      {R"({"launcherVersion": 7, "isKesto": 1})", "isKesto", 1},
      {R"({"isKesto": -3})", "isKesto", -3},
      {R"({"env": "test"})", "launcherVersion", -1},
      {R"({"launcherVersion": "7"})", "launcherVersion", -1},
      {R"({"launcherVersion": 12.9})", "launcherVersion", 12},
      {R"([1, 2])", "launcherVersion", -1},
      {"", "launcherVersion", -1},
      {"not json", "launcherVersion", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Settings::readConfigInt(write(c.content), c.key), c.expected) << c.content;
}

TEST_F(ConfigFile, StringMembers) {
  const std::string path = write(R"({"ENV": "pre", "remainLog": 1})");
  std::string env = "start";
  EXPECT_TRUE(Settings::readConfig(path, "env", env));
  EXPECT_EQ(env, "pre");
  std::string notString = "start";
  EXPECT_TRUE(Settings::readConfig(path, "remainLog", notString));
  EXPECT_EQ(notString, "start");
  std::string missing = "start";
  EXPECT_TRUE(Settings::readConfig(path, "isKesto", missing));
  EXPECT_EQ(missing, "start");
}

TEST_F(ConfigFile, FailuresLogOneErrorAndKeepTheStartingValue) {
  LogCapture log;
  const std::string missingPath = dir_.dir() + "absent.json";
  int value = 5;
  EXPECT_FALSE(Settings::readConfig(missingPath, "launcherVersion", value));
  EXPECT_EQ(value, 5);
  const std::string badPath = write("{\"launcherVersion\": ");
  std::string text = "start";
  EXPECT_FALSE(Settings::readConfig(badPath, "launcherVersion", text));
  EXPECT_EQ(text, "start");
  EXPECT_FALSE(Settings::readConfig(dir_.dir(), "launcherVersion", value));  // a directory
  const std::string logged = log.text();
  EXPECT_NE(logged.find("[ERROR]: readConfig: open file failed: " + missingPath + "\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("[ERROR]: readLocalVersion: parse root error: {\"launcherVersion\": \n"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("[ERROR]: readConfig: read file content failed: " + dir_.dir() + "\n"), std::string::npos)
      << logged;
}

TEST_F(ConfigFile, LauncherVersionFileInTheProjectsLauncherDirectory) {
  writeFile(dir_.path() / "launcher" / "version.json", R"({"launcherVersion": 31, "isKesto": 1})");
  EXPECT_EQ(Settings::readLauncherVersion(dir_.dir()), 31);
  EXPECT_EQ(Settings::readLauncherIsVelqua(dir_.dir()), 1);
  EXPECT_EQ(Settings::readLauncherVersion(dir_.dir() + "elsewhere/"), -1);
  EXPECT_EQ(Settings::readLauncherIsVelqua(dir_.dir() + "elsewhere/"), -1);
}
