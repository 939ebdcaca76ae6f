#pragma once
// The launcher versions that failed to start after a self-update, kept in
// "launcher/badversions.json" ({"badLauncherVersions": [101, 103]}) so that
// no later run installs them again. Only the most recent few are kept: a
// publisher fixes a broken build with a newer version, never by reusing its
// number.

#include <string>
#include <vector>

namespace Install {

// How many versions the record keeps (the most recent ones).
inline constexpr std::size_t BAD_LAUNCHER_VERSIONS_KEPT = 8;

// Path of the record in the installation at projectDir.
std::string badLauncherVersionsPath(const std::string& projectDir);

// The recorded versions, oldest first; empty when the record is missing or
// damaged (a damaged record is logged, WARNING). Any thread.
std::vector<int> readBadLauncherVersions(const std::string& projectDir);

// Whether version is recorded as bad.
bool isBadLauncherVersion(const std::string& projectDir, int version);

// Adds version (moved to the end when already there), drops the oldest
// beyond BAD_LAUNCHER_VERSIONS_KEPT and replaces the record in one step.
// False (with a WARNING line) when it cannot be written.
bool recordBadLauncherVersion(const std::string& projectDir, int version);

}  // namespace Install
