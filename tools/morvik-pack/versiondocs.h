#pragma once
// The version documents of the package CDN: one JSON object per environment
// naming the current launcher, new-engine client and old-engine client
// versions. Members are matched without regard to letter case, as the
// launcher reads them; members this tool does not know are kept.

#include <filesystem>
#include <optional>
#include <string>

namespace morvikpack {

struct PublishedVersions {
  std::optional<int> launcher;   // "launcherVersion"
  std::optional<int> engine2;    // "engine2Version"
  std::optional<int> oldClient;  // "GameVersion"
  // "launcherRollout", the fraction of installations (0 to 1) that take the
  // published launcher. Written only together with a launcher version or on
  // its own: a launcher version published without it removes the member, so
  // that a new version starts at everybody unless a fraction is given.
  std::optional<double> launcherRollout;
};

// Sets the given versions (and rollout) in the document at path (created when missing),
// replacing it in one step. A document that exists but is not a JSON object
// is left alone: false, with the reason in error.
bool updateVersionDocument(const std::filesystem::path& path, const PublishedVersions& versions, std::string& error);

// Reads the document at path. A member that is absent stays empty; one that
// is present but not a number fails the read, since the launcher would take
// it as version 0 (a rollout that is not a number, or lies outside 0 to 1,
// fails it too). False with the reason in error.
bool readVersionDocument(const std::filesystem::path& path, PublishedVersions& versions, std::string& error);

// Reads a rollout fraction: a decimal number from 0 to 1 ("0.05", "1").
bool parseRollout(const std::string& text, double& fraction);

}  // namespace morvikpack
