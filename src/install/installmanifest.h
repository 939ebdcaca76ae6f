#pragma once
// The installation manifest: what each installed package put where, so that
// the installation can be verified later and a damaged file fetched again
// from its package by byte ranges.
//
// One manifest per package kind ("engine1", "engine2", a resource type,
// "decoration"...), stored as "manifests/<name>.manifest" in the project
// directory. The format (documented in docs/configuration.md) is line-based
// text closed by a CRC-32 of everything before it: a manifest cut short or
// changed in any byte reads as missing.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Install {

// The package a file came from.
struct ManifestPackage {
  std::string url;            // where it was downloaded (query kept)
  std::uint64_t version = 0;  // as announced for it
  std::uint64_t size = 0;     // bytes of the zip file
  bool operator==(const ManifestPackage&) const = default;
};

// One installed file and where its bytes lie in its package.
struct ManifestFile {
  // Relative to the project directory, "/" separated, never leaving it.
  std::string path;
  std::uint32_t package = 0;         // index into InstallManifest::packages
  std::uint64_t size = 0;            // uncompressed
  std::uint32_t crc = 0;             // CRC-32 of the content, as the zip records it
  std::uint64_t dataOffset = 0;      // first byte of the compressed data in the package
  std::uint64_t compressedSize = 0;  // bytes of compressed data
  int method = 0;                    // 0 stored, 8 deflated
  // Permission bits (rwx for owner, group, others) recorded in the zip for
  // a POSIX system; 0 when none were recorded.
  unsigned mode = 0;
  // Of the content as unpacked from the package whose signature was checked,
  // so bytes fetched again by range are held to the same standard.
  std::array<std::uint8_t, 32> sha256{};
  bool operator==(const ManifestFile&) const = default;
};

struct InstallManifest {
  std::vector<ManifestPackage> packages;
  std::vector<ManifestFile> files;  // every path at most once
  bool operator==(const InstallManifest&) const = default;
};

inline constexpr const char* MANIFEST_DIR = "manifests";
inline constexpr const char* MANIFEST_EXTENSION = ".manifest";
// The manifest of the launcher's own package (files under "launcher/").
inline constexpr const char* LAUNCHER_MANIFEST = "launcher";
inline constexpr int ZIP_STORED = 0;
inline constexpr int ZIP_DEFLATED = 8;

// The manifest's text. Paths that manifestPathIsSafe refuses are left out.
std::string formatManifest(const InstallManifest& manifest);

// Reads a manifest's text; false (with the reason) when it is damaged in any
// way: a wrong header or closing CRC, a malformed line, a path that is
// absolute, has a drive, a ".." or an unportable component, a path listed
// twice, a package index or data range outside its package. manifest is only
// changed on success.
bool parseManifest(std::string_view text, InstallManifest& manifest, std::string& reason);

// A relative path that stays inside the directory it is relative to on every
// platform: "/" separators only, no empty, ".", ".." or unportable
// component, no control characters.
bool manifestPathIsSafe(std::string_view path);

// Whether name can name a manifest: a safe single path component.
bool manifestNameIsSafe(std::string_view name);

// "<projectDir>manifests/<name>.manifest" (projectDir ends in a separator).
std::string manifestFilePath(const std::string& projectDir, const std::string& name);

// The manifest named name; false when there is none or it is damaged (logged
// as WARNING; the next install of that package writes it anew).
bool readManifest(const std::string& projectDir, const std::string& name, InstallManifest& manifest);

// The names of the manifests present (sorted).
std::vector<std::string> manifestNames(const std::string& projectDir);

// Manifest names: "engine1" / "engine2" for the client of that engine,
// "<engine>.<resourceType>" for its common resources and decorations,
// "<engine>.GAME.<gameType>" for a game's resources and
// "<engine>.GAME_MAP.<gameType>" for its map. Empty when the result
// would not be a safe name (the package is then installed unrecorded).
std::string clientManifestName(bool newEngine);
// "engine2/" or "client/": where that engine's client and resources lie.
std::string engineManifestPrefix(bool newEngine);
std::string resourceManifestName(bool newEngine, const std::string& resourceType, const std::string& gameType);

// The manifest of one package downloaded from url to zipPath and unpacked
// into prefix (relative to the project directory, "/" separated, ending in
// "/"), from what unzipFile recorded. False when the package's size cannot be
// read.
bool manifestOfPackage(const std::string& url, std::uint64_t version, const std::string& zipPath,
                       const std::string& prefix, std::vector<ManifestFile> files, InstallManifest& manifest);

// The manifest of a package installed as it is, without unpacking (a game's
// map): one file, the package itself, at path (relative to the project
// directory, "/" separated), whose data is the whole package, stored. Reads
// the file at filePath once for its CRC-32 and SHA-256. False when it cannot
// be read or path is unsafe.
bool manifestOfWholePackage(const std::string& url, std::uint64_t version, const std::string& filePath,
                            const std::string& path, InstallManifest& manifest);

// Records what a package installed. With merge, the files of an update
// package (a difference package) replace their paths in the existing
// manifest of name and packages no file refers to any more are dropped;
// without it, manifest replaces the old one whole. Paths now owned by name
// are removed from every other manifest, so each file is recorded once, by
// the package that installed it last. Each manifest is replaced atomically.
// False (logged) when a manifest could not be written or name is unsafe.
bool recordInstall(const std::string& projectDir, const std::string& name, const InstallManifest& manifest, bool merge);

}  // namespace Install
