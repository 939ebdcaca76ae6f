#pragma once
// Where the launcher looks on a package CDN: the version document of each
// environment and one directory per published version. One CDN directory is
// what one CDN address of the launcher's deployment settings names.

#include <filesystem>
#include <string>

namespace morvikpack {

enum class Environment { Production, Test, Pre, Review };
enum class Edition { Standard, Velqua };
// The two client kinds: the old engine ("client.zip") and the new engine ("engine2.zip").
enum class ClientKind { OldEngine, NewEngine };

// "production", "test", "pre" or "review"; false for any other text.
bool parseEnvironment(const std::string& text, Environment& env);
// The name written as "env" into the launcher's "version.json".
std::string environmentName(Environment env);

// "version.json"; "pre_version.json" for test and pre-production (they share
// it); "review_version.json" for review.
std::string versionDocumentName(Environment env);
// The version directory relative to the CDN directory: "N", or
// "special/review_N" in the review environment.
std::filesystem::path versionDir(Environment env, int version);

std::string launcherPackageName(Edition edition);             // "launcher_S.zip" / "launcher_V.zip"
std::string clientPackageName(ClientKind kind);               // "client.zip" / "engine2.zip"
std::string diffPackageName(int oldVersion, int newVersion);  // "diff_A_B.zip"

// The version file a client package carries and the member naming its version:
// "clientVersion.json"/"clientVersion" or "engine2Version.json"/"engine2Version".
std::string clientVersionFileName(ClientKind kind);
std::string clientVersionMember(ClientKind kind);

// Members of a version document.
inline constexpr const char* DOC_LAUNCHER_VERSION = "launcherVersion";
inline constexpr const char* DOC_ENGINE2_VERSION = "engine2Version";
inline constexpr const char* DOC_OLD_CLIENT_VERSION = "GameVersion";
inline constexpr const char* DOC_LAUNCHER_ROLLOUT = "launcherRollout";

// Files of the launcher package besides the executable.
inline constexpr const char* LAUNCHER_VERSION_FILE = "version.json";
inline constexpr const char* CHECKSUM_LIST = "checksums.md5";

// Appends the address of one package a release adds to the list file (one
// URL per line, created when missing): cdnBase (ending in "/", or empty for
// paths relative to the CDN directory) followed by the package's path
// relative to the CDN directory, in "/" form. Publishers pre-load the CDN's
// edges from the list before publishing the version document, so that
// release day does not pass the whole crowd to the origin. False with error
// when the file cannot be written.
bool appendReleaseUrl(const std::filesystem::path& listFile, const std::string& cdnBase,
                      const std::filesystem::path& relativePath, std::string& error);

// A version number as the tools accept it: decimal, 1 to INT_MAX. False otherwise.
bool parseVersion(const std::string& text, int& version);

}  // namespace morvikpack
