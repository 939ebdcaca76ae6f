// Deployment override files (the JSON named by MORVIK_DEPLOYMENT_FILE). A
// text that is not an object changes nothing; an accepted one sets members
// only to texts of members of the same name; applying it twice equals once;
// and the settings it produced, written as an override, reproduce themselves.
#include <cjson/cJSON.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "fuzzsupport.h"
#include "settings/deployment.h"

namespace {

using Settings::DeploymentSettings;
using Field = std::pair<const char*, std::string DeploymentSettings::*>;

#define FIELD(name)                  \
  Field {                            \
#name, &DeploymentSettings::name \
  }
constexpr Field kFields[] = {
    FIELD(WEB_HOME_TEST),
    FIELD(WEB_HOME_PRE),
    FIELD(WEB_HOME_REVIEW),
    FIELD(WEB_HOME_PRODUCTION),
    FIELD(WEB_HOME_PRODUCTION_KESTO),
    FIELD(API_HOST_TEST),
    FIELD(API_HOST_PRE),
    FIELD(API_HOST_REVIEW),
    FIELD(API_HOST_PRODUCTION),
    FIELD(API_HOST_VELQUA_TEST),
    FIELD(API_HOST_VELQUA_PRE),
    FIELD(API_HOST_VELQUA_REVIEW),
    FIELD(API_HOST_VELQUA_PRODUCTION),
    FIELD(API_HOST_INDIA),
    FIELD(CDN_CLIENT_TEST),
    FIELD(CDN_CLIENT_PRE),
    FIELD(CDN_CLIENT_REVIEW),
    FIELD(CDN_CLIENT_PRODUCTION),
    FIELD(analyticsGameKey),
    FIELD(analyticsSecretKey),
    FIELD(analyticsCollector),
};
#undef FIELD

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

bool same(const DeploymentSettings& a, const DeploymentSettings& b) {
  for (const auto& [name, field] : kFields) {
    if (a.*field != b.*field) return false;
  }
  return true;
}

// Whether the document has a string member of exactly this name and value.
bool hasStringMember(const cJSON* root, const char* name, const std::string& value) {
  for (const cJSON* item = root->child; item != nullptr; item = item->next) {
    if (item->string != nullptr && std::string(item->string) == name && cJSON_IsString(item) &&
        value == item->valuestring) {
      return true;
    }
  }
  return false;
}

std::string asOverride(const DeploymentSettings& settings) {
  Json root(cJSON_CreateObject(), &cJSON_Delete);
  for (const auto& [name, field] : kFields) cJSON_AddStringToObject(root.get(), name, (settings.*field).c_str());
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(root.get()), &cJSON_free);
  FUZZ_CHECK(text != nullptr);
  return text.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const DeploymentSettings builtin = Settings::builtinDeployment();
  const std::string text(fuzz::asText(data, size));

  DeploymentSettings settings = builtin;
  const bool applied = Settings::applyDeploymentOverride(settings, text);
  if (!applied) {
    FUZZ_CHECK(same(settings, builtin));
    return 0;
  }
  Json root(cJSON_Parse(text.c_str()), &cJSON_Delete);
  FUZZ_CHECK(cJSON_IsObject(root.get()));
  for (const auto& [name, field] : kFields) {
    if (settings.*field != builtin.*field) FUZZ_CHECK(hasStringMember(root.get(), name, settings.*field));
  }

  DeploymentSettings twice = settings;
  FUZZ_CHECK(Settings::applyDeploymentOverride(twice, text));
  FUZZ_CHECK(same(twice, settings));

  // Values holding a NUL byte cannot pass through a C string; the others must.
  bool nulFree = true;
  for (const auto& [name, field] : kFields) nulFree = nulFree && (settings.*field).find('\0') == std::string::npos;
  if (nulFree) {
    DeploymentSettings reproduced = builtin;
    FUZZ_CHECK(Settings::applyDeploymentOverride(reproduced, asOverride(settings)));
    FUZZ_CHECK(same(reproduced, settings));
  }
  return 0;
}
