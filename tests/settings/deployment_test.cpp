#include "settings/deployment.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/filenames.h"
#include "support/environment.h"
#include "support/testsupport.h"

using Settings::applyDeploymentOverride;
using Settings::builtinDeployment;
using Settings::DeploymentSettings;

namespace {

const std::pair<const char*, std::string DeploymentSettings::*> kMembers[] = {
    {"WEB_HOME_TEST", &DeploymentSettings::WEB_HOME_TEST},
    {"WEB_HOME_REVIEW", &DeploymentSettings::WEB_HOME_REVIEW},
    {"WEB_HOME_PRODUCTION_KESTO", &DeploymentSettings::WEB_HOME_PRODUCTION_KESTO},
    {"API_HOST_PRODUCTION", &DeploymentSettings::API_HOST_PRODUCTION},
    {"API_HOST_VELQUA_REVIEW", &DeploymentSettings::API_HOST_VELQUA_REVIEW},
    {"API_HOST_INDIA", &DeploymentSettings::API_HOST_INDIA},
    {"CDN_CLIENT_PRE", &DeploymentSettings::CDN_CLIENT_PRE},
    {"CDN_CLIENT_PRODUCTION", &DeploymentSettings::CDN_CLIENT_PRODUCTION},
    {"analyticsCollector", &DeploymentSettings::analyticsCollector},
};

bool sameSettings(const DeploymentSettings& a, const DeploymentSettings& b) {
  for (const auto& [name, member] : kMembers) {
    if (a.*member != b.*member) return false;
  }
  return a.API_HOST_TEST == b.API_HOST_TEST && a.analyticsGameKey == b.analyticsGameKey &&
         a.analyticsSecretKey == b.analyticsSecretKey;
}

}  // namespace

TEST(Deployment, BuiltinValuesAreThoseOfTheConfiguredFile) {
  const std::string text = morvik_test::readFile(MORVIK_DEPLOYMENT_JSON_PATH);
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(text.c_str()), &cJSON_Delete);
  ASSERT_TRUE(root) << MORVIK_DEPLOYMENT_JSON_PATH;
  const DeploymentSettings builtin = builtinDeployment();
  for (const auto& [name, member] : kMembers) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root.get(), name);
    ASSERT_TRUE(cJSON_IsString(item)) << name;
    EXPECT_EQ(builtin.*member, item->valuestring) << name;
  }
}

TEST(Deployment, BuiltinAddressesHaveTheirForms) {
  const DeploymentSettings s = builtinDeployment();
  for (const std::string* cdn :
       {&s.CDN_CLIENT_TEST, &s.CDN_CLIENT_PRE, &s.CDN_CLIENT_REVIEW, &s.CDN_CLIENT_PRODUCTION}) {
    EXPECT_TRUE(cdn->ends_with("/client/")) << *cdn;
  }
  for (const std::string* host :
       {&s.API_HOST_TEST, &s.API_HOST_PRODUCTION, &s.API_HOST_VELQUA_PRODUCTION, &s.API_HOST_INDIA}) {
    EXPECT_FALSE(host->empty());
    EXPECT_NE(host->back(), '/') << *host;
  }
  EXPECT_TRUE(s.WEB_HOME_REVIEW.ends_with("/#")) << s.WEB_HOME_REVIEW;
  EXPECT_TRUE(s.WEB_HOME_PRODUCTION.ends_with("/#/?needChooseGame=1")) << s.WEB_HOME_PRODUCTION;
}

TEST(Deployment, OverrideReplacesOnlyTheStringMembersItHas) {
  DeploymentSettings settings = builtinDeployment();
  ASSERT_TRUE(applyDeploymentOverride(
      settings, R"({"API_HOST_PRODUCTION": "http://127.0.0.1:1", "CDN_CLIENT_PRE": 5, "unknown": "x",
                    "api_host_test": "http://lower.case"})"));
  const DeploymentSettings builtin = builtinDeployment();
  EXPECT_EQ(settings.API_HOST_PRODUCTION, "http://127.0.0.1:1");
  EXPECT_EQ(settings.CDN_CLIENT_PRE, builtin.CDN_CLIENT_PRE);
  EXPECT_EQ(settings.API_HOST_TEST, builtin.API_HOST_TEST);
  settings.API_HOST_PRODUCTION = builtin.API_HOST_PRODUCTION;
  EXPECT_TRUE(sameSettings(settings, builtin));
}

TEST(Deployment, MalformedOverrideChangesNothing) {
  for (const char* text :
       {"", "{", "[\"API_HOST_PRODUCTION\", \"x\"]", "\"API_HOST_PRODUCTION\"", "{\"API_HOST_PRODUCTION\": }"}) {
    DeploymentSettings settings = builtinDeployment();
    EXPECT_FALSE(applyDeploymentOverride(settings, text)) << text;
    EXPECT_TRUE(sameSettings(settings, builtinDeployment())) << text;
  }
}

#ifdef MORVIK_DEPLOYMENT_OVERRIDE
// No other test here calls deployment(), which is fixed by its first call.
TEST(Deployment, SettingsInForceApplyTheOverrideFileNamedByTheEnvironment) {
  morvik_test::TempDir dir;
  const auto file = dir.path() / "deploy.json";
  morvik_test::writeFile(file, R"({"API_HOST_INDIA": "http://127.0.0.1:9"})");
  ASSERT_TRUE(morvik_test::setEnvironment("MORVIK_DEPLOYMENT_FILE", Platform::utf8FromPath(file)));
  EXPECT_EQ(Settings::deployment().API_HOST_INDIA, "http://127.0.0.1:9");
  EXPECT_EQ(Settings::deployment().API_HOST_PRODUCTION, builtinDeployment().API_HOST_PRODUCTION);
}
#endif
