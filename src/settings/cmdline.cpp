/*
 * Turns the launch command line, a list of key=value arguments joined by "&", into a
 * LaunchSettings, and reads single members of small JSON files. fromCmdLine stores the line and
 * runs one Init step after another on the same object: the earlier ones look up their keys in
 * s.cmdLine, the last derives the hosts from what they stored. Their order matters, since the
 * target id falls back on the user id and the hosts depend on the environment flags, country and
 * edition. The JSON readers share ReadConfigMember_, which leaves the type check to a callback.
 */
#include "settings/cmdline.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "fs/atomicfile.h"
#include "fs/jsondocument.h"
#include "log/log.h"
#include "platform/system.h"
#include "settings/launcherdefine.h"
#include "settings/launchsettings.h"

namespace Settings {
namespace {

const char* const kLauncherVersionFileName = "version.json";
// Must stay in lower case: FindTokenKey_ searches for it in a lowered copy of the argument and
// would otherwise find nothing.
const char* const kTokenKey = "token";

bool IsBlank_(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit_(char c) {
  return c >= '0' && c <= '9';
}

// The leading decimal number of a switch value: optional blanks and sign, then
// digits; no digits reads as 0 and an out-of-range number saturates, as the
// C library's atoi does on the platforms that define its overflow.
long long LeadingNumber_(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank_(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && IsDigit_(text[i]); ++i) {
    const int digit = text[i] - '0';
    // Tested before the multiplication, so value itself cannot overflow. After 922337203685477580
    // a digit 7 still passes and gives LLONG_MAX; a digit 8 saturates.
    if (value > (LLONG_MAX - digit) / 10) return negative ? LLONG_MIN : LLONG_MAX;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// Only the number 1 means on: "1", "+1", "01" and "1abc" do, while "2", "true" and an empty text
// mean off.
bool SwitchIsOn_(const std::string& value) {
  return LeadingNumber_(value) == 1;
}

// Unsigned decimal after optional blanks, up to the first non-digit. False when
// there are no digits or the number does not fit 64 bits.
bool ParseUserId_(const std::string& text, std::uint64_t& out) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank_(text[i])) ++i;
  // A sign is no digit, so "-5" and "+5" are refused here, as is a text of blanks alone. Whenever
  // the result is false, out keeps its old value.
  if (i == text.size() || !IsDigit_(text[i])) return false;
  std::uint64_t value = 0;
  for (; i < text.size() && IsDigit_(text[i]); ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

// Where the token key's text starts in one argument, ignoring case, or npos.
std::size_t FindTokenKey_(std::string_view argument) {
  std::string lowered(argument);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered.find(kTokenKey);
}

// Reads and parses the file again on every call. The item given to store points into the document
// held by root, so store has to copy what it keeps. For a missing member store is not called, yet
// the result is true; callers therefore set their output beforehand.
template <typename Store>
bool ReadConfigMember_(const std::string& path, const std::string& key, Store store) {
  std::string text;
  switch (Files::readWholeFile(path, text)) {
    case Files::FileIoResult::Ok: break;
    case Files::FileIoResult::OpenFailed: LOG_ERROR("readConfig: open file failed: %s", path.c_str()); return false;
    default: LOG_ERROR("readConfig: read file content failed: %s", path.c_str()); return false;
  }
  Files::JsonDocument root(cJSON_Parse(text.c_str()));
  if (!root) {
    LOG_ERROR("readLocalVersion: parse root error: %s", text.c_str());
    return false;
  }
  if (const cJSON* item = cJSON_GetObjectItem(root.get(), key.c_str())) store(item);
  return true;
}

}  // namespace

std::string getCmdLineValue(const std::string& cmdLine, const std::string& key) {
  std::size_t begin = 0;
  // With "<=" an empty argument after a closing "&" is still looked at; begin then becomes size +
  // 1 and the loop ends.
  while (begin <= cmdLine.size()) {
    std::size_t end = cmdLine.find('&', begin);
    if (end == std::string::npos) end = cmdLine.size();
    const std::string_view argument = std::string_view(cmdLine).substr(begin, end - begin);
    const std::size_t equals = argument.find('=');
    // Without an "=", equals is npos and the whole argument is compared, so a bare key matches
    // with an empty value. The first match decides: "a=1&a=2" gives "1" for "a", and "a=b=c" gives
    // "b=c".
    if (argument.substr(0, equals) == key) {
      return equals == std::string_view::npos ? std::string() : std::string(argument.substr(equals + 1));
    }
    begin = end + 1;
  }
  return {};
}

}  // namespace Settings

namespace {

// The parsing helpers above.
using namespace Settings;

void InitWhetherNewEngine_(LaunchSettings& s) {
  const std::string value = getCmdLineValue(s.cmdLine, "isNewEngine");
  // A missing key and a key without a value look the same here; both select the old engine.
  if (value.empty()) {
    s.newEngine = false;
    LOG_WARNING("initWhetherNewEngineFromCmdLine() failed, set m_newEngine to false  !!!");
    return;
  }
  s.newEngine = SwitchIsOn_(value);
  LOG_INFO("initWhetherNewEngineFromCmdLine() succ, set m_newEngine to %s", s.newEngine ? "true" : "false");
}

void InitEnv_(LaunchSettings& s) {
  const std::string env = getCmdLineValue(s.cmdLine, "env");
  s.isTest = env == Settings::ENV_TEST;
  s.isPre = env == Settings::ENV_PRE;
  s.isReview = env == Settings::ENV_REVIEW;
  const std::string testEnv = getCmdLineValue(s.cmdLine, "testEnv");
  // testEnv and preEnv override what env chose, in both directions, but only when they have a
  // value. "env=pre&testEnv=1" leaves isPre and isTest both set; InitHosts_ asks for isTest first,
  // so the test hosts are used.
  if (!testEnv.empty()) s.isTest = SwitchIsOn_(testEnv);
  const std::string preEnv = getCmdLineValue(s.cmdLine, "preEnv");
  if (!preEnv.empty()) s.isPre = SwitchIsOn_(preEnv);
  LOG_INFO("initEnv: %s - test: %d, preprod: %d, review: %d", preEnv.c_str(), s.isTest ? 1 : 0, s.isPre ? 1 : 0,
           s.isReview ? 1 : 0);
}

void InitGameType_(LaunchSettings& s) {
  s.gameType = getCmdLineValue(s.cmdLine, "gameType");
  if (s.gameType.empty()) {
    LOG_WARNING("initGameTypeFromCmdLine() failed, set m_gameType to empty");
  } else {
    LOG_INFO("initGameTypeFromCmdLine() succ, set m_gameType to %s", s.gameType.c_str());
  }
}

void InitRepair_(LaunchSettings& s) {
  s.repair = SwitchIsOn_(getCmdLineValue(s.cmdLine, "repair"));
  if (s.repair) LOG_INFO("initRepair: the installation is verified and repaired before the updates");
}

// A user id of 0 stands for a missing or unusable value. Digits before other text still count:
// "12ab" gives 12.
void InitUserId_(LaunchSettings& s) {
  const std::string value = getCmdLineValue(s.cmdLine, "userId");
  if (value.empty()) {
    s.userId = 0;
    LOG_WARNING("initUserIdFromCmdLine() failed, set m_userId to 0  !!!");
    return;
  }
  std::uint64_t userId = 0;
  if (!ParseUserId_(value, userId)) {
    s.userId = 0;
    LOG_WARNING("initUserIdFromCmdLine() failed, userId is not an unsigned 64-bit number, set m_userId to 0  !!!");
    return;
  }
  s.userId = userId;
  LOG_INFO("initUserIdFromCmdLine() succ, set m_userId to %llu", static_cast<unsigned long long>(s.userId));
}

// Needs the user id: falls back to its decimal text.
void InitTargetId_(LaunchSettings& s) {
  s.targetId = getCmdLineValue(s.cmdLine, "targetId");
  // With "userId=42" and no targetId this gives "42"; after a failed user id it gives "0".
  if (s.targetId.empty()) s.targetId = std::to_string(s.userId);
}

void InitAccessToken_(LaunchSettings& s) {
  s.accessToken = getCmdLineValue(s.cmdLine, kTokenKey);
  if (s.accessToken.empty()) {
    LOG_WARNING("initAccessTokenFromCmdLine() failed, set m_accessToken to empty  !!!");
  } else {
    // Unlike the language or game type, the value is kept out of the log line.
    LOG_INFO("MiscUtil::initAccessTokenFromCmdLine() succ, m_accessToken is set");
  }
}

void InitLang_(LaunchSettings& s) {
  s.lang = getCmdLineValue(s.cmdLine, "lang");
  if (s.lang.empty()) {
    LOG_WARNING("initLangFromCmdLine() failed, set m_lang to empty  !!!");
    return;
  }
  LOG_INFO("initLangFromCmdLine() succ, set m_lang to %s", s.lang.c_str());
  static const std::map<std::string, std::uint16_t> languageIds = {
      {"zh_CN", 4}, {"en_US", 9}, {"es_ES", 10}, {"pt_BR", 22}, {"in_ID", 33}, {"vi_VN", 42},
  };
  // A language that is not in the table leaves locale at its initial value, although lang keeps
  // the text.
  if (auto found = languageIds.find(s.lang); found != languageIds.end()) s.locale = found->second;
}

void InitCountry_(LaunchSettings& s) {
  s.country = getCmdLineValue(s.cmdLine, "country");
  // Upper case lets "in" match the "IN" that InitHosts_ compares with. The cast is needed because
  // toupper is undefined for negative char values, which bytes of non-ASCII text can have.
  for (char& c : s.country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void InitIsVelqua_(LaunchSettings& s) {
  const std::string value = getCmdLineValue(s.cmdLine, "isKesto");
  if (value.empty()) {
    LOG_INFO("isKesto default to false");
    return;
  }
  s.isVelqua = SwitchIsOn_(value);
  LOG_INFO("initIsKestoFromCmdLine, set m_isKesto to '%s'", s.isVelqua ? "true" : "false");
}

// Chooses the web and CDN hosts from the environment flags, the country and
// the edition; needs those to be set first.
void InitHosts_(LaunchSettings& s, const Settings::DeploymentSettings& settings) {
  // More than one flag can be set, so the order of the tests is the precedence: test, then pre,
  // then review, and production when none is set. The host choices below repeat the same order.
  const std::string& cdn = s.isTest     ? settings.CDN_CLIENT_TEST
                           : s.isPre    ? settings.CDN_CLIENT_PRE
                           : s.isReview ? settings.CDN_CLIENT_REVIEW
                                        : settings.CDN_CLIENT_PRODUCTION;
  // The country counts only in production, and it is asked before the edition: a Velqua launch
  // with country "IN" gets the India host, but with the test flag set it gets the Velqua test
  // host.
  if (s.country == "IN" && !s.isTest && !s.isPre && !s.isReview) {
    s.webHost = settings.API_HOST_INDIA;
    s.cdnHost = settings.CDN_CLIENT_PRODUCTION;
    LOG_INFO("initEnvVariables(), is country 'IN'! set m_webHost to %s", s.webHost.c_str());
  } else if (s.isVelqua) {
    s.webHost = s.isTest     ? settings.API_HOST_VELQUA_TEST
                : s.isPre    ? settings.API_HOST_VELQUA_PRE
                : s.isReview ? settings.API_HOST_VELQUA_REVIEW
                             : settings.API_HOST_VELQUA_PRODUCTION;
    s.cdnHost = cdn;
    LOG_INFO("initEnvVariables(), is Velqua! set m_webHost to %s", s.webHost.c_str());
  } else {
    s.webHost = s.isTest     ? settings.API_HOST_TEST
                : s.isPre    ? settings.API_HOST_PRE
                : s.isReview ? settings.API_HOST_REVIEW
                             : settings.API_HOST_PRODUCTION;
    s.cdnHost = cdn;
    LOG_INFO("initEnvVariables(), not Velqua, set m_webHost to %s", s.webHost.c_str());
  }
}

}  // namespace

LaunchSettings LaunchSettings::fromCmdLine(const std::string& cmdLine, const Settings::DeploymentSettings& addresses) {
  LaunchSettings s;
  // Has to come before the steps, which look up their keys in this copy.
  s.cmdLine = cmdLine;
  InitWhetherNewEngine_(s);
  InitEnv_(s);
  InitGameType_(s);
  InitRepair_(s);
  InitUserId_(s);
  InitTargetId_(s);
  InitAccessToken_(s);
  InitLang_(s);
  InitCountry_(s);
  InitIsVelqua_(s);
  InitHosts_(s, addresses);
  // The whole set travels with the result, so that chooseCdnMirrors can later read CDN_MIRRORS
  // from it.
  s.deployment = addresses;
  return s;
}

// Call it after fromCmdLine, which sets cdnHost and deployment but does not fill cdnMirrors. A
// later change of cdnHost needs another call, because the mirrors are filtered against it.
void chooseCdnMirrors(LaunchSettings& settings) {
  settings.cdnMirrors = Settings::usableMirrors(settings.deployment.CDN_MIRRORS, settings.cdnHost);
  for (const std::string& mirror : settings.cdnMirrors) LOG_INFO("CDN mirror: %s", mirror.c_str());
}

void applyLanguageToThisThread(const LaunchSettings& settings) {
  // Without a language the thread keeps the locale it has.
  if (!settings.lang.empty()) Platform::setThreadLocale(settings.locale);
}

namespace Settings {

std::string cmdLineWithoutToken(const std::string& cmdLine) {
  // Wider than the token lookup on purpose: any argument holding the key
  // text in any letter case keeps only the text up to the key and the one
  // character after it, so a mistyped key does not leak its value either.
  const std::string key = kTokenKey;
  std::string result;
  std::size_t begin = 0;
  for (;;) {
    std::size_t end = cmdLine.find('&', begin);
    if (end == std::string::npos) end = cmdLine.size();
    std::string argument = cmdLine.substr(begin, end - begin);
    if (std::size_t keyPos = FindTokenKey_(argument); keyPos != std::string::npos) {
      // In "accessToken=abc" the key text starts at 6, so 6 + 5 + 1 = 12 characters stay:
      // "accessToken=". The min matters for a bare "token", which resize would otherwise lengthen
      // by a null character.
      argument.resize(std::min(argument.size(), keyPos + key.size() + 1));
    }
    result += argument;
    // Leaving before the "&" is added keeps the number of separators as it was, also for a line
    // that ends in "&".
    if (end == cmdLine.size()) break;
    result += '&';
    begin = end + 1;
  }
  return result;
}

bool readConfig(const std::string& path, const std::string& key, std::string& out) {
  return ReadConfigMember_(path, key, [&out](const cJSON* item) {
    if (cJSON_IsString(item) && item->valuestring != nullptr) out = item->valuestring;
  });
}

bool readConfig(const std::string& path, const std::string& key, int& out) {
  return ReadConfigMember_(path, key, [&out](const cJSON* item) {
    if (cJSON_IsNumber(item)) out = item->valueint;
  });
}

int readConfigInt(const std::string& path, const std::string& key) {
  // Stays -1 also when the member is not a number, because readConfig then leaves value alone. A
  // stored -1 cannot be told apart from a failure.
  int value = -1;
  readConfig(path, key, value);
  return value;
}

std::string launcherVersionFilePath(const std::string& projectDir) {
  return projectDir + Settings::DIR_LAUNCHER + kLauncherVersionFileName;
}

std::string_view withoutEnclosingQuotes(std::string_view text) {
  // The size test keeps a single quotation mark from counting as both the first and the last
  // character, which would make size() - 2 wrap around.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

int readLauncherVersion(const std::string& projectDir) {
  return readConfigInt(launcherVersionFilePath(projectDir), "launcherVersion");
}

int readLauncherIsVelqua(const std::string& projectDir) {
  return readConfigInt(launcherVersionFilePath(projectDir), "isKesto");
}

}  // namespace Settings
