/*
 * Holds the list of scenario names and turns a selection of them into published version numbers.
 * One table is the source for both the help listing and the parser, which checks each requested
 * name against it. The set the parser fills is later read here to raise versions above the
 * defaults in Versions. Scenarios that change no version, such as "slow", pass through unchanged
 * and take effect where requests are answered. Nothing is kept between calls.
 */
#include "scenarios.h"

namespace sandbox {

namespace {

struct ScenarioInfo {
  const char* name;
  const char* help;
};

// parseScenarioList refuses a name missing from this table, even if other code tests for it.
const ScenarioInfo SCENARIOS[] = {
    {"current", "everything published equals the seeded baseline installation"},
    {"new-launcher", "launcher 101 (launcher_S.zip / launcher_V.zip)"},
    {"corrupt-launcher", "launcher 101 whose checksums.md5 does not match its files"},
    {"broken-launcher-exit", "launcher 101 whose executable exits with 1 at once"},
    {"broken-launcher-hang", "launcher 101 whose executable hangs without confirming its start"},
    {"broken-launcher-junk", "launcher 101 whose executable is not a program (junk bytes)"},
    {"new-client", "old-engine client 105 with diff_104_105.zip and client.zip"},
    {"diff-missing", "old-engine client 105 without a difference package (404)"},
    {"new-engine", "new-engine client 201 (engine2.zip, engineVersion 6)"},
    {"new-resources", "every game resource one version newer: common, game, map, decoration"},
    {"mobile-editor", "the game's resources are sent as ENGINE_COMMON_V2_MOBILE_EDITOR_GAME"},
    {"multi-zip", "the game's resources come in two zips"},
    {"query-urls", "resource URLs carry a query string"},
    {"api-error", "every web API answers 500"},
    {"api-malformed", "every web API answers 200 with a body that is not JSON"},
    {"api-bad-code", "every web API answers \"code\": 0"},
    {"check-update-error", "the check-update API answers 500"},
    {"decoration-404", "the decoration API answers 404"},
    {"auth-no-signature", "the game authorisation reply lacks \"signature\""},
    {"map-error", "the map version service answers 500"},
    {"cdn-error", "the version documents answer 500"},
    {"cdn-malformed", "the version documents are not JSON"},
    {"slow", "package and resource bodies are throttled (--slow-rate)"},
    {"fail-download", "every package and resource download answers 404 until /sandbox/heal"},
    {"corrupt-zip", "every package and resource download is not a zip until /sandbox/heal"},
    {"foreign-signature", "every package's signature is made by a key the launcher does not trust until /sandbox/heal"},
    {"unsigned", "every .minisig answers 404 until /sandbox/heal"},
};

}  // namespace

std::vector<std::pair<std::string, std::string>> scenarioHelp() {
  std::vector<std::pair<std::string, std::string>> help;
  for (const ScenarioInfo& info : SCENARIOS) help.emplace_back(info.name, info.help);
  return help;
}

bool parseScenarioList(const std::string& text, std::set<std::string>& names, std::string& error) {
  names.clear();
  size_t start = 0;
  // The bound is <= so that start may equal the size: "slow," yields "slow", then an empty name at
  // 5 that is skipped, and the loop ends with start at 6. An empty text gives an empty set and
  // true.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    bool known = false;
    for (const ScenarioInfo& info : SCENARIOS) known = known || name == info.name;
    if (!known) {
      // Names before the unknown one are already in the set, so after false it is only partly
      // filled.
      error = name;
      return false;
    }
    names.insert(name);
  }
  return true;
}

Versions publishedVersions(const std::set<std::string>& names) {
  auto has = [&names](const char* name) { return names.count(name) != 0; };
  Versions v;
  // Each of these offers launcher 101; CdnPackagePath_ decides which files are sent for it.
  if (has("new-launcher") || has("corrupt-launcher") || has("broken-launcher-exit") || has("broken-launcher-hang") ||
      has("broken-launcher-junk")) {
    v.launcher = 101;
  }
  if (has("new-client") || has("diff-missing")) v.oldClient = 105;
  if (has("new-engine")) {
    v.engine2 = 201;
    v.engineV2 = 6;
  }
  // Counted up from the baseline: 10, 20, 30, 5 and 7 become 11, 21, 31, 6 and 8.
  if (has("new-resources")) {
    ++v.commonV1;
    ++v.commonV2;
    ++v.game;
    ++v.map;
    ++v.decoration;
  }
  return v;
}

}  // namespace sandbox
