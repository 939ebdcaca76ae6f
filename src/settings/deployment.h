#pragma once
// Deployment settings: the web home pages, API hosts and package CDN bases per
// environment, edition and country, and the analytics keys. Built in at
// configure time from deploy/*.json; builds with MORVIK_DEPLOYMENT_OVERRIDE
// also apply the JSON file named by the MORVIK_DEPLOYMENT_FILE environment
// variable, member by member. Read once per run, when the run context is
// built (loadDeployment), and handed down inside LaunchSettings; nothing
// keeps a copy of its own. The keys must never be logged.
//
// trustedKeys are the base64 lines of the minisign public keys whose
// signatures the launcher accepts on version documents and packages. Empty:
// nothing is checked and no signature is fetched. A list whose lines are not
// keys still requires signatures (which then all fail), so a damaged list
// never switches the checks off.

#include <string>
#include <vector>

namespace Settings {

struct DeploymentSettings {
  std::string WEB_HOME_TEST;
  std::string WEB_HOME_PRE;
  std::string WEB_HOME_REVIEW;
  std::string WEB_HOME_PRODUCTION;
  std::string WEB_HOME_PRODUCTION_KESTO;
  std::string API_HOST_TEST;
  std::string API_HOST_PRE;
  std::string API_HOST_REVIEW;
  std::string API_HOST_PRODUCTION;
  std::string API_HOST_VELQUA_TEST;
  std::string API_HOST_VELQUA_PRE;
  std::string API_HOST_VELQUA_REVIEW;
  std::string API_HOST_VELQUA_PRODUCTION;
  std::string API_HOST_INDIA;
  std::string CDN_CLIENT_TEST;
  std::string CDN_CLIENT_PRE;
  std::string CDN_CLIENT_REVIEW;
  std::string CDN_CLIENT_PRODUCTION;
  // Optional: bases that serve the same tree as the environment's CDN base,
  // tried in this order when a connection to one of them fails.
  std::vector<std::string> CDN_MIRRORS;
  std::string analyticsGameKey;
  std::string analyticsSecretKey;
  std::string analyticsCollector;
  std::vector<std::string> trustedKeys;
};

// The settings of this executable: the built-in values, with the override
// file applied in builds that allow one. Reads the environment and the file
// on every call; the run calls it once, while its context is built.
DeploymentSettings loadDeployment();

// The values built into this executable.
DeploymentSettings builtinDeployment();

// Replaces the members that the JSON text has; returns false (and changes
// nothing) when the text is not a JSON object. A CDN_MIRRORS that is not an
// array keeps the old list; its items that are not strings are left out. A
// "trustedKeys" that is not an array of strings replaces the keys by a list
// that no signature matches.
bool applyDeploymentOverride(DeploymentSettings& settings, const std::string& jsonText);

// The usable mirror bases of a CDN_MIRRORS list for the CDN base cdnBase,
// in order. Left out, each with a WARNING line: bases that are not http(s)
// URLs, duplicates (also of cdnBase), and bases that overlap another (one
// is a prefix of the other: the same file would have two names). A base
// gets a trailing "/" when it has none.
std::vector<std::string> usableMirrors(const std::vector<std::string>& mirrors, const std::string& cdnBase);

// The places a package url can be fetched from: url itself first, then, when
// url begins with cdnBase or one of the mirror bases, the same path under
// every other of those bases, in list order (cdnBase first). Otherwise url
// alone.
std::vector<std::string> packageSources(const std::string& url, const std::string& cdnBase,
                                        const std::vector<std::string>& mirrors);

}  // namespace Settings
