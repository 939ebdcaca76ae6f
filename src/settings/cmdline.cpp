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
#include "log/log.h"
#include "platform/system.h"
#include "settings/launcherdefine.h"

namespace MiscUtil {
namespace {

const char* const kLauncherVersionFileName = "version.json";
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
    if (value > (LLONG_MAX - digit) / 10) return negative ? LLONG_MIN : LLONG_MAX;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

bool SwitchIsOn_(const std::string& value) {
  return LeadingNumber_(value) == 1;
}

// Unsigned decimal after optional blanks, up to the first non-digit. False when
// there are no digits or the number does not fit 64 bits.
bool ParseUserId_(const std::string& text, std::uint64_t& out) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank_(text[i])) ++i;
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

struct JsonDeleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};

template <typename Store>
bool ReadConfigMember_(const std::string& path, const std::string& key, Store store) {
  std::string text;
  switch (readWholeFile(path, text)) {
    case FileIoResult::Ok: break;
    case FileIoResult::OpenFailed: LOG_ERROR("readConfig: open file failed: %s", path.c_str()); return false;
    default: LOG_ERROR("readConfig: read file content failed: %s", path.c_str()); return false;
  }
  std::unique_ptr<cJSON, JsonDeleter> root(cJSON_Parse(text.c_str()));
  if (!root) {
    LOG_ERROR("readLocalVersion: parse root error: %s", text.c_str());
    return false;
  }
  if (const cJSON* item = cJSON_GetObjectItem(root.get(), key.c_str())) store(item);
  return true;
}

}  // namespace

void initFromCmdLine(const std::string& cmdLine) {
  m_cmdLine = cmdLine;
  initWhetherNewEngineFromCmdLine();
  initEnvFromCmdLine();
  initGameTypeFromCmdLine();
  initUserIdFromCmdLine();
  initTargetIdFromCmdLine();
  initAccessTokenFromCmdLine();
  initLangFromCmdLine();
  initCountryFromCmdLine();
  initIsKestoFromCmdLine();
  initEnvVariables();
}

std::string getCmdLineValue(const std::string& key) {
  std::size_t begin = 0;
  while (begin <= m_cmdLine.size()) {
    std::size_t end = m_cmdLine.find('&', begin);
    if (end == std::string::npos) end = m_cmdLine.size();
    const std::string_view argument = std::string_view(m_cmdLine).substr(begin, end - begin);
    const std::size_t equals = argument.find('=');
    if (argument.substr(0, equals) == key) {
      return equals == std::string_view::npos ? std::string() : std::string(argument.substr(equals + 1));
    }
    begin = end + 1;
  }
  return {};
}

void initWhetherNewEngineFromCmdLine() {
  const std::string value = getCmdLineValue("isNewEngine");
  if (value.empty()) {
    m_newEngine = false;
    LOG_WARNING("initWhetherNewEngineFromCmdLine() failed, set m_newEngine to false  !!!");
    return;
  }
  m_newEngine = SwitchIsOn_(value);
  LOG_INFO("initWhetherNewEngineFromCmdLine() succ, set m_newEngine to %s", m_newEngine ? "true" : "false");
}

void initEnvFromCmdLine() {
  const std::string env = getCmdLineValue("env");
  m_isTest = env == LauncherDefine::ENV_TEST;
  m_isPre = env == LauncherDefine::ENV_PRE;
  m_isReview = env == LauncherDefine::ENV_REVIEW;
  const std::string testEnv = getCmdLineValue("testEnv");
  if (!testEnv.empty()) m_isTest = SwitchIsOn_(testEnv);
  const std::string preEnv = getCmdLineValue("preEnv");
  if (!preEnv.empty()) m_isPre = SwitchIsOn_(preEnv);
  LOG_INFO("initEnv: %s - test: %d, preprod: %d, review: %d", preEnv.c_str(), m_isTest ? 1 : 0, m_isPre ? 1 : 0,
           m_isReview ? 1 : 0);
}

void initGameTypeFromCmdLine() {
  m_gameType = getCmdLineValue("gameType");
  if (m_gameType.empty()) {
    LOG_WARNING("initGameTypeFromCmdLine() failed, set m_gameType to empty");
  } else {
    LOG_INFO("initGameTypeFromCmdLine() succ, set m_gameType to %s", m_gameType.c_str());
  }
}

void initUserIdFromCmdLine() {
  const std::string value = getCmdLineValue("userId");
  if (value.empty()) {
    m_userId = 0;
    LOG_WARNING("initUserIdFromCmdLine() failed, set m_userId to 0  !!!");
    return;
  }
  std::uint64_t userId = 0;
  if (!ParseUserId_(value, userId)) {
    m_userId = 0;
    LOG_WARNING("initUserIdFromCmdLine() failed, userId is not an unsigned 64-bit number, set m_userId to 0  !!!");
    return;
  }
  m_userId = userId;
  LOG_INFO("initUserIdFromCmdLine() succ, set m_userId to %llu", static_cast<unsigned long long>(m_userId));
}

void initTargetIdFromCmdLine() {
  m_targetId = getCmdLineValue("targetId");
  if (m_targetId.empty()) m_targetId = std::to_string(m_userId);
}

void initAccessTokenFromCmdLine() {
  m_accessToken = getCmdLineValue(kTokenKey);
  if (m_accessToken.empty()) {
    LOG_WARNING("initAccessTokenFromCmdLine() failed, set m_accessToken to empty  !!!");
  } else {
    LOG_INFO("MiscUtil::initAccessTokenFromCmdLine() succ, m_accessToken is set");
  }
}

void initLangFromCmdLine() {
  m_lang = getCmdLineValue("lang");
  if (m_lang.empty()) {
    LOG_WARNING("initLangFromCmdLine() failed, set m_lang to empty  !!!");
    return;
  }
  LOG_INFO("initLangFromCmdLine() succ, set m_lang to %s", m_lang.c_str());
  static const std::map<std::string, std::uint16_t> languageIds = {
      {"zh_CN", 4}, {"en_US", 9}, {"es_ES", 10}, {"pt_BR", 22}, {"in_ID", 33}, {"vi_VN", 42},
  };
  if (auto found = languageIds.find(m_lang); found != languageIds.end()) m_locale = found->second;
  // Only texts loaded on the calling (worker) thread follow the language.
  LAUNCHER::Platform::setThreadLocale(m_locale);
}

void initCountryFromCmdLine() {
  m_country = getCmdLineValue("country");
  for (char& c : m_country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void initIsKestoFromCmdLine() {
  const std::string value = getCmdLineValue("isKesto");
  if (value.empty()) {
    LOG_INFO("isKesto default to false");
    return;
  }
  m_isKesto = SwitchIsOn_(value);
  LOG_INFO("initIsKestoFromCmdLine, set m_isKesto to '%s'", m_isKesto ? "true" : "false");
}

void initEnvVariables() {
  const LauncherDefine::DeploymentSettings& settings = LauncherDefine::deployment();
  const std::string& cdn = m_isTest     ? settings.CDN_CLIENT_TEST
                           : m_isPre    ? settings.CDN_CLIENT_PRE
                           : m_isReview ? settings.CDN_CLIENT_REVIEW
                                        : settings.CDN_CLIENT_PRODUCTION;
  if (m_country == "IN" && !m_isTest && !m_isPre && !m_isReview) {
    m_webHost = settings.API_HOST_INDIA;
    m_cdnHost = settings.CDN_CLIENT_PRODUCTION;
    LOG_INFO("initEnvVariables(), is country 'IN'! set m_webHost to %s", m_webHost.c_str());
  } else if (m_isKesto) {
    m_webHost = m_isTest     ? settings.API_HOST_VELQUA_TEST
                : m_isPre    ? settings.API_HOST_VELQUA_PRE
                : m_isReview ? settings.API_HOST_VELQUA_REVIEW
                             : settings.API_HOST_VELQUA_PRODUCTION;
    m_cdnHost = cdn;
    LOG_INFO("initEnvVariables(), is Velqua! set m_webHost to %s", m_webHost.c_str());
  } else {
    m_webHost = m_isTest     ? settings.API_HOST_TEST
                : m_isPre    ? settings.API_HOST_PRE
                : m_isReview ? settings.API_HOST_REVIEW
                             : settings.API_HOST_PRODUCTION;
    m_cdnHost = cdn;
    LOG_INFO("initEnvVariables(), not Velqua, set m_webHost to %s", m_webHost.c_str());
  }
}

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
      argument.resize(std::min(argument.size(), keyPos + key.size() + 1));
    }
    result += argument;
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
  int value = -1;
  readConfig(path, key, value);
  return value;
}

std::string launcherVersionFilePath() {
  return getProjectDir() + LauncherDefine::DIR_LAUNCHER + kLauncherVersionFileName;
}

int readLauncherVersion() {
  return readConfigInt(launcherVersionFilePath(), "launcherVersion");
}

int readLauncherIsKesto() {
  return readConfigInt(launcherVersionFilePath(), "isKesto");
}

}  // namespace MiscUtil
