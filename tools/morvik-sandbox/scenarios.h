#pragma once
// The sandbox's scenarios: named switches that change what the publisher
// publishes and how its servers answer; several can be combined.

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sandbox {

// Published versions. The baseline is what --seed-install lays down.
struct Versions {
  int launcher = 100;
  int oldClient = 104;
  int engine2 = 200;
  int engineV1 = 3;  // "engineVersion" of the old-engine client
  int engineV2 = 5;  // "engineVersion" of the new-engine client
  int commonV1 = 10;
  int commonV2 = 20;
  int game = 30;
  int map = 5;
  int decoration = 7;
};

// The scenario names, each with a line of help.
std::vector<std::pair<std::string, std::string>> scenarioHelp();

// Parses "a,b,c" (empty names are skipped); false with the unknown name in error.
bool parseScenarioList(const std::string& text, std::set<std::string>& names, std::string& error);

// What the scenarios in names publish.
Versions publishedVersions(const std::set<std::string>& names);

}  // namespace sandbox
