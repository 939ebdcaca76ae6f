/*
 * Builds the deployment settings and derives package addresses from them. loadDeployment starts
 * from the built-in values and, in builds with MORVIK_DEPLOYMENT_OVERRIDE, passes the text of a
 * JSON file to applyDeploymentOverride, which replaces the members it finds. usableMirrors then
 * filters the mirror list against one CDN base, and packageSources uses such a list to turn a
 * package URL into the ordered places to fetch it from.
 */
#include "settings/deployment.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <utility>

#include "fs/atomicfile.h"
#include "fs/jsondocument.h"
#include "log/log.h"

namespace Settings {
namespace {

using Member = std::pair<const char*, std::string DeploymentSettings::*>;

// Takes the JSON key from the field's own name, so renaming a field also changes the key that an
// override file must use.
#define MORVIK_MEMBER(name)          \
  Member {                           \
#name, &DeploymentSettings::name \
  }
// The plain text members that an override can replace. One added to DeploymentSettings but not
// here keeps its built-in value; the lists CDN_MIRRORS and trustedKeys have another type and are
// handled separately in applyDeploymentOverride.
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

DeploymentSettings LoadSettingsFromEnvironment_() {
  DeploymentSettings settings = builtinDeployment();
#ifdef MORVIK_DEPLOYMENT_OVERRIDE
  if (const char* path = std::getenv("MORVIK_DEPLOYMENT_FILE"); path != nullptr && *path != '\0') {
    // A file that cannot be read leaves the text empty: no override.
    std::string text;
    Files::readWholeFile(path, text);
    applyDeploymentOverride(settings, text);
  }
#endif
  return settings;
}

}  // namespace

bool applyDeploymentOverride(DeploymentSettings& settings, const std::string& jsonText) {
  Files::JsonDocument root(cJSON_Parse(jsonText.c_str()));
  if (!root || !cJSON_IsObject(root.get())) return false;
  for (const auto& [name, field] : kMembers) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root.get(), name);
    if (cJSON_IsString(item)) settings.*field = item->valuestring;
  }
  const cJSON* mirrors = cJSON_GetObjectItemCaseSensitive(root.get(), "CDN_MIRRORS");
  if (cJSON_IsArray(mirrors)) {
    // The array replaces the old list instead of extending it, so an empty array removes the
    // mirrors.
    settings.CDN_MIRRORS.clear();
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, mirrors) {
      if (cJSON_IsString(item)) {
        settings.CDN_MIRRORS.emplace_back(item->valuestring);
      } else {
        LOG_WARNING("deployment settings: a CDN_MIRRORS item that is not a string is left out");
      }
    }
  } else if (mirrors != nullptr) {
    LOG_WARNING("deployment settings: CDN_MIRRORS is not a list; the mirrors stay as they were");
  }
  if (const cJSON* keys = cJSON_GetObjectItemCaseSensitive(root.get(), "trustedKeys"); keys != nullptr) {
    std::vector<std::string> lines;
    if (cJSON_IsArray(keys)) {
      const cJSON* key = nullptr;
      cJSON_ArrayForEach(key, keys) {
        // A non-text entry stays in the list as a line that is no key.
        lines.push_back(cJSON_IsString(key) ? key->valuestring : "");
      }
    } else {
      lines.push_back("");
    }
    settings.trustedKeys = std::move(lines);
  }
  return true;
}

namespace {

bool StartsWithNoCase_(const std::string& text, const std::string& prefix) {
  // The size test comes first because std::equal reads as many characters of text as prefix has.
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool IsHttpBase_(const std::string& base) {
  for (const char* scheme : {"http://", "https://"}) {
    const std::string prefix = scheme;
    if (StartsWithNoCase_(base, prefix) && base.size() > prefix.size() && base[prefix.size()] != '/') return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> usableMirrors(const std::vector<std::string>& mirrors, const std::string& cdnBase) {
  std::vector<std::string> usable;
  // Starting with the CDN base makes a mirror equal to it or overlapping it drop out like any
  // other repeat, without the base itself entering the result.
  std::vector<std::string> taken = {cdnBase};
  for (std::string base : mirrors) {
    if (!IsHttpBase_(base)) {
      LOG_WARNING("CDN_MIRRORS: \"%s\" is not an http(s) address, left out", base.c_str());
      continue;
    }
    // Added before the comparisons so that prefixes end at a path border: "cdn1" would be a prefix
    // of "cdn10", but "cdn1/" is not one of "cdn10/".
    if (base.back() != '/') base += '/';
    bool keep = true;
    for (const std::string& other : taken) {
      if (other == base) {
        LOG_WARNING("CDN_MIRRORS: \"%s\" is named twice (or is the CDN base), left out", base.c_str());
        keep = false;
        break;
      }
      // An empty CDN base is a prefix of every text and would rule out all mirrors, so it is
      // passed over. Both directions are tested because either base may be the shorter one.
      if (!other.empty() && (StartsWithNoCase_(base, other) || StartsWithNoCase_(other, base))) {
        LOG_WARNING("CDN_MIRRORS: \"%s\" overlaps \"%s\", left out", base.c_str(), other.c_str());
        keep = false;
        break;
      }
    }
    if (!keep) continue;
    taken.push_back(base);
    usable.push_back(base);
  }
  return usable;
}

std::vector<std::string> packageSources(const std::string& url, const std::string& cdnBase,
                                        const std::vector<std::string>& mirrors) {
  std::vector<std::string> bases;
  if (!cdnBase.empty()) bases.push_back(cdnBase);
  bases.insert(bases.end(), mirrors.begin(), mirrors.end());
  std::vector<std::string> sources = {url};
  for (const std::string& base : bases) {
    if (!StartsWithNoCase_(url, base)) continue;
    const std::string path = url.substr(base.size());
    for (const std::string& other : bases) {
      // Compares positions in bases, not texts, to skip the base that url already uses. With bases
      // A, B, C and the url B + "x.zip", the result is url, A + "x.zip", C + "x.zip".
      if (&other != &base) sources.push_back(other + path);
    }
    // The first base that matches decides; going on could add the same places again.
    break;
  }
  return sources;
}

DeploymentSettings loadDeployment() {
  return LoadSettingsFromEnvironment_();
}

}  // namespace Settings
