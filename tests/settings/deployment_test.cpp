/*
 * Checks the built-in deployment settings against the JSON file named by
 * MORVIK_DEPLOYMENT_JSON_PATH, and how override texts change them. The override tests put known or
 * built-in values into a DeploymentSettings, pass it with a JSON text to applyDeploymentOverride()
 * and look at both the result and what stayed as it was. The last two tests work on mirror lists
 * alone: usableMirrors() filters a list against the CDN base, and packageSources() turns one URL
 * into the same path under each base.
 */
#include "settings/deployment.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/filenames.h"
#include "support/environment.h"
#include "support/testsupport.h"

using Settings::applyDeploymentOverride;
using Settings::builtinDeployment;
using Settings::DeploymentSettings;

namespace {

// Pairs a JSON key with the member it fills, so that one loop can read the file by name and the
// struct by member. A name must match its key letter for letter, because the lookup is case
// sensitive.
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

// True speaks only for the members compared here. The lists trustedKeys and CDN_MIRRORS are not
// among them; their own tests compare them directly.
bool sameSettings(const DeploymentSettings& a, const DeploymentSettings& b) {
  for (const auto& [name, member] : kMembers) {
    if (a.*member != b.*member) return false;
  }
  // These three are not in kMembers, so they are not checked against the file, yet an override
  // that does not name them must leave them alone too.
  return a.API_HOST_TEST == b.API_HOST_TEST && a.analyticsGameKey == b.analyticsGameKey &&
         a.analyticsSecretKey == b.analyticsSecretKey;
}

}  // namespace

TEST(Deployment, BuiltinValuesAreThoseOfTheConfiguredFile) {
  const std::string text = morvik_test::readFile(MORVIK_DEPLOYMENT_JSON_PATH);
  // The deleter frees the whole tree on each way out, including the early return of a failed
  // ASSERT.
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(text.c_str()), &cJSON_Delete);
  ASSERT_TRUE(root) << MORVIK_DEPLOYMENT_JSON_PATH;
  const DeploymentSettings builtin = builtinDeployment();
  for (const auto& [name, member] : kMembers) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root.get(), name);
    // Has to stop the test rather than just record a failure: valuestring is null for an item that
    // is not a string, and the next line compares it with a std::string.
    ASSERT_TRUE(cJSON_IsString(item)) << name;
    EXPECT_EQ(builtin.*member, item->valuestring) << name;
  }
}

TEST(Deployment, BuiltinAddressesHaveTheirForms) {
  const DeploymentSettings s = builtinDeployment();
  for (const std::string* cdn :
       {&s.CDN_CLIENT_TEST, &s.CDN_CLIENT_PRE, &s.CDN_CLIENT_REVIEW, &s.CDN_CLIENT_PRODUCTION}) {
    // The slash belongs to the base, since a package path such as "105/client.zip" is appended to
    // it directly.
    EXPECT_TRUE(cdn->ends_with("/client/")) << *cdn;
  }
  for (const std::string* host :
       {&s.API_HOST_TEST, &s.API_HOST_PRODUCTION, &s.API_HOST_VELQUA_PRODUCTION, &s.API_HOST_INDIA}) {
    EXPECT_FALSE(host->empty());
    EXPECT_NE(host->back(), '/') << *host;
  }
  // What follows "#" is the URL's fragment, which a browser keeps to itself, so the needChooseGame
  // text below is read by the page and not sent to the server.
  EXPECT_TRUE(s.WEB_HOME_REVIEW.ends_with("/#")) << s.WEB_HOME_REVIEW;
  EXPECT_TRUE(s.WEB_HOME_PRODUCTION.ends_with("/#/?needChooseGame=1")) << s.WEB_HOME_PRODUCTION;
}

TEST(Deployment, OverrideReplacesOnlyTheStringMembersItHas) {
  DeploymentSettings settings = builtinDeployment();
  // One text holds four cases: a string for a known member, a number for a string member, an
  // unknown name and a known name in the wrong letter case. The call still succeeds, and only the
  // first case takes effect.
  ASSERT_TRUE(applyDeploymentOverride(
      settings, R"({"API_HOST_PRODUCTION": "http://127.0.0.1:1", "CDN_CLIENT_PRE": 5, "unknown": "x",
                    "api_host_test": "http://lower.case"})"));
  const DeploymentSettings builtin = builtinDeployment();
  EXPECT_EQ(settings.API_HOST_PRODUCTION, "http://127.0.0.1:1");
  EXPECT_EQ(settings.CDN_CLIENT_PRE, builtin.CDN_CLIENT_PRE);
  EXPECT_EQ(settings.API_HOST_TEST, builtin.API_HOST_TEST);
  // Undoes the one expected change, so that the comparison below fails on any other difference
  // among the members it covers.
  settings.API_HOST_PRODUCTION = builtin.API_HOST_PRODUCTION;
  EXPECT_TRUE(sameSettings(settings, builtin));
}

TEST(Deployment, TrustedKeysAreBuiltInAndOverriddenAsAWholeList) {
  const std::string text = morvik_test::readFile(MORVIK_DEPLOYMENT_JSON_PATH);
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(text.c_str()), &cJSON_Delete);
  ASSERT_TRUE(root);
  std::vector<std::string> inFile;
  const cJSON* key = nullptr;
  // The loop makes no pass when the key is absent, so a file without trustedKeys expects an empty
  // built-in list.
  cJSON_ArrayForEach(key, cJSON_GetObjectItemCaseSensitive(root.get(), "trustedKeys")) {
    inFile.push_back(key->valuestring);
  }
  EXPECT_EQ(builtinDeployment().trustedKeys, inFile);

  struct Row {
    const char* json;
    std::vector<std::string> keys;
  };
  // The list is replaced, not extended. An explicit [] gives an empty list, while a value of the
  // wrong type gives a list with one entry; the two results must stay distinct.
  const Row rows[] = {
      {R"({"trustedKeys": ["RWQa", "RWQb"]})", {"RWQa", "RWQb"}},
      {R"({"trustedKeys": []})", {}},
      // Anything but a list of texts still demands signatures that nothing matches.
      {R"({"trustedKeys": "RWQa"})", {""}},
      {R"({"trustedKeys": ["RWQa", 5]})", {"RWQa", ""}},
      {R"({"trustedKeys": null})", {""}},
  };
  for (const Row& row : rows) {
    DeploymentSettings settings = builtinDeployment();
    // No row expects this key, so an override that left the old list in place, or added to it,
    // would fail in each row.
    settings.trustedKeys = {"RWQbuiltin"};
    ASSERT_TRUE(applyDeploymentOverride(settings, row.json));
    EXPECT_EQ(settings.trustedKeys, row.keys) << row.json;
  }
  // The counterpart to the rows: an override that does not mention trustedKeys keeps the list.
  DeploymentSettings untouched = builtinDeployment();
  untouched.trustedKeys = {"RWQbuiltin"};
  ASSERT_TRUE(applyDeploymentOverride(untouched, R"({"API_HOST_INDIA": "x"})"));
  EXPECT_EQ(untouched.trustedKeys, std::vector<std::string>{"RWQbuiltin"});
}

// Covers texts that do not parse (empty, cut off, a missing value) and valid JSON whose root is an
// array or a string. Only an object counts as an override, even if a known name appears in the
// text.
TEST(Deployment, MalformedOverrideChangesNothing) {
  for (const char* text :
       {"", "{", "[\"API_HOST_PRODUCTION\", \"x\"]", "\"API_HOST_PRODUCTION\"", "{\"API_HOST_PRODUCTION\": }"}) {
    DeploymentSettings settings = builtinDeployment();
    EXPECT_FALSE(applyDeploymentOverride(settings, text)) << text;
    EXPECT_TRUE(sameSettings(settings, builtinDeployment())) << text;
  }
}

#ifdef MORVIK_DEPLOYMENT_OVERRIDE
TEST(Deployment, LoadedSettingsApplyTheOverrideFileNamedByTheEnvironment) {
  morvik_test::TempDir dir;
  const auto file = dir.path() / "deploy.json";
  morvik_test::writeFile(file, R"({"API_HOST_INDIA": "http://127.0.0.1:9"})");
  // The file and the variable must both be in place before loadDeployment() is called.
  ASSERT_TRUE(morvik_test::setEnvironment("MORVIK_DEPLOYMENT_FILE", Platform::utf8FromPath(file)));
  const DeploymentSettings loaded = Settings::loadDeployment();
  EXPECT_EQ(loaded.API_HOST_INDIA, "http://127.0.0.1:9");
  EXPECT_EQ(loaded.API_HOST_PRODUCTION, builtinDeployment().API_HOST_PRODUCTION);
}
#endif

namespace {

TEST(Deployment, MirrorListsInOverrides) {
  struct Row {
    const char* text;
    std::vector<std::string> mirrors;
  };
  const std::vector<Row> rows = {
      {R"({"CDN_MIRRORS":["https://b.example/client/","https://c.example/client/"]})",
       {"https://b.example/client/", "https://c.example/client/"}},
      {R"({"CDN_MIRRORS":[]})", {}},
      {R"({"CDN_MIRRORS":["https://b.example/client/",7,null]})", {"https://b.example/client/"}},
      // Not a list: the list stays as it was.
      {R"({"CDN_MIRRORS":"https://b.example/client/"})", {"https://old.example/"}},
      {R"({"WEB_HOME_TEST":"x"})", {"https://old.example/"}},
  };
  for (const Row& row : rows) {
    DeploymentSettings settings;
    // A starting entry that no override contains tells "left as it was" apart from "emptied",
    // which is what [] must do.
    settings.CDN_MIRRORS = {"https://old.example/"};
    ASSERT_TRUE(applyDeploymentOverride(settings, row.text)) << row.text;
    EXPECT_EQ(settings.CDN_MIRRORS, row.mirrors) << row.text;
  }
}

TEST(Deployment, UsableMirrorsLeaveOutWhatCannotServeAsABase) {
  morvik_test::LogCapture log;
  const std::string base = "https://cdn-a.example/client/";
  struct Row {
    const char* name;
    std::vector<std::string> mirrors;
    std::vector<std::string> usable;
    // Part of the expected log text; empty when the row makes no demand on the log.
    const char* logLine;
  };
  const std::vector<Row> rows = {
      {"empty", {}, {}, ""},
      {"two good ones, one without its slash",
       {"https://cdn-b.example/client/", "http://cdn-c.example/client"},
       {"https://cdn-b.example/client/", "http://cdn-c.example/client/"},
       ""},
      {"not http",
       {"ftp://cdn-b.example/client/", "file:///tmp/", "cdn-b.example/client/", "https:///x"},
       {},
       "is not an http(s) address, left out"},
      {"duplicates",
       {"https://cdn-b.example/client/", "https://cdn-b.example/client"},
       {"https://cdn-b.example/client/"},
       "is named twice"},
      {"the CDN base itself", {"https://cdn-a.example/client/"}, {}, "is named twice"},
      {"overlapping",
       {"https://cdn-b.example/", "https://cdn-b.example/client/", "https://cdn-a.example/"},
       {"https://cdn-b.example/"},
       "overlaps"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Settings::usableMirrors(row.mirrors, base), row.usable) << row.name;
    if (*row.logLine != '\0') {
      EXPECT_NE(log.text().find(row.logLine), std::string::npos) << row.name;
    }
  }
}

TEST(Deployment, PackageSourcesUnderEveryBase) {
  const std::string a = "https://cdn-a.example/client/";
  const std::vector<std::string> mirrors = {"https://cdn-b.example/c/", "http://cdn-c.example/"};
  struct Row {
    std::string url;
    std::vector<std::string> sources;
  };
  const std::vector<Row> rows = {
      {a + "105/client.zip",
       {a + "105/client.zip", "https://cdn-b.example/c/105/client.zip", "http://cdn-c.example/105/client.zip"}},
      // A resource URL of a web API reply that names a mirror.
      {"http://cdn-c.example/res/g.zip?v=2",
       {"http://cdn-c.example/res/g.zip?v=2", a + "res/g.zip?v=2", "https://cdn-b.example/c/res/g.zip?v=2"}},
      {"https://elsewhere.example/client/105/client.zip", {"https://elsewhere.example/client/105/client.zip"}},
  };
  for (const Row& row : rows) EXPECT_EQ(Settings::packageSources(row.url, a, mirrors), row.sources) << row.url;
  EXPECT_EQ(Settings::packageSources(a + "x.zip", a, {}), std::vector<std::string>{a + "x.zip"});
}

}  // namespace
