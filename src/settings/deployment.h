#pragma once
// Deployment settings: the web home pages, API hosts and package CDN bases per
// environment, edition and country, and the analytics keys. Built in at
// configure time from deploy/*.json; builds with MORVIK_DEPLOYMENT_OVERRIDE
// also apply the JSON file named by the MORVIK_DEPLOYMENT_FILE environment
// variable, member by member. The keys must never be logged.

#include <string>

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
  std::string analyticsGameKey;
  std::string analyticsSecretKey;
  std::string analyticsCollector;
};

// The settings in force, fixed on first call (thread-safe). Any thread.
const DeploymentSettings& deployment();

// The values built into this executable.
DeploymentSettings builtinDeployment();

// Replaces the members that the JSON text has; returns false (and changes
// nothing) when the text is not a JSON object.
bool applyDeploymentOverride(DeploymentSettings& settings, const std::string& jsonText);

}  // namespace Settings
