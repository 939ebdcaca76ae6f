#include "settings/deployment.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "platform/filenames.h"

namespace Settings {
namespace {

using Member = std::pair<const char*, std::string DeploymentSettings::*>;

#define MORVIK_MEMBER(name)          \
  Member {                           \
#name, &DeploymentSettings::name \
  }
constexpr Member kMembers[] = {
    MORVIK_MEMBER(WEB_HOME_TEST),
    MORVIK_MEMBER(WEB_HOME_PRE),
    MORVIK_MEMBER(WEB_HOME_REVIEW),
    MORVIK_MEMBER(WEB_HOME_PRODUCTION),
    MORVIK_MEMBER(WEB_HOME_PRODUCTION_KESTO),
    MORVIK_MEMBER(API_HOST_TEST),
    MORVIK_MEMBER(API_HOST_PRE),
    MORVIK_MEMBER(API_HOST_REVIEW),
    MORVIK_MEMBER(API_HOST_PRODUCTION),
    MORVIK_MEMBER(API_HOST_VELQUA_TEST),
    MORVIK_MEMBER(API_HOST_VELQUA_PRE),
    MORVIK_MEMBER(API_HOST_VELQUA_REVIEW),
    MORVIK_MEMBER(API_HOST_VELQUA_PRODUCTION),
    MORVIK_MEMBER(API_HOST_INDIA),
    MORVIK_MEMBER(CDN_CLIENT_TEST),
    MORVIK_MEMBER(CDN_CLIENT_PRE),
    MORVIK_MEMBER(CDN_CLIENT_REVIEW),
    MORVIK_MEMBER(CDN_CLIENT_PRODUCTION),
    MORVIK_MEMBER(analyticsGameKey),
    MORVIK_MEMBER(analyticsSecretKey),
    MORVIK_MEMBER(analyticsCollector),
};
#undef MORVIK_MEMBER

DeploymentSettings loadSettings() {
  DeploymentSettings settings = builtinDeployment();
#ifdef MORVIK_DEPLOYMENT_OVERRIDE
  if (const char* path = std::getenv("MORVIK_DEPLOYMENT_FILE"); path != nullptr && *path != '\0') {
    std::ifstream in(Platform::pathFromUtf8(path), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    applyDeploymentOverride(settings, text);
  }
#endif
  return settings;
}

}  // namespace

bool applyDeploymentOverride(DeploymentSettings& settings, const std::string& jsonText) {
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(jsonText.c_str()), &cJSON_Delete);
  if (!root || !cJSON_IsObject(root.get())) return false;
  for (const auto& [name, field] : kMembers) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root.get(), name);
    if (cJSON_IsString(item)) settings.*field = item->valuestring;
  }
  return true;
}

const DeploymentSettings& deployment() {
  static const DeploymentSettings settings = loadSettings();
  return settings;
}

}  // namespace Settings
