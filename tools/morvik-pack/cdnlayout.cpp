/*
 * Turns environment, edition, client kind and version into the names and paths of the package
 * tree, and parses the texts some of them arrive as. The functions share no state, and the parsers
 * write their output argument only on success. A package path is versionDir joined with a package
 * name, such as special/review_7/client.zip for review version 7. Only appendReleaseUrl touches
 * the disk.
 */
#include "cdnlayout.h"

#include <charconv>
#include <climits>
#include <fstream>

namespace morvikpack {

bool parseEnvironment(const std::string& text, Environment& env) {
  if (text == "production")
    env = Environment::Production;
  else if (text == "test")
    env = Environment::Test;
  else if (text == "pre")
    env = Environment::Pre;
  else if (text == "review")
    env = Environment::Review;
  else
    return false;
  return true;
}

std::string environmentName(Environment env) {
  switch (env) {
    case Environment::Test: return "test";
    case Environment::Pre: return "pre";
    case Environment::Review: return "review";
    case Environment::Production: break;
  }
  return "production";
}

std::string versionDocumentName(Environment env) {
  switch (env) {
    case Environment::Test:
    case Environment::Pre: return "pre_version.json";
    case Environment::Review: return "review_version.json";
    case Environment::Production: break;
  }
  return "version.json";
}

std::filesystem::path versionDir(Environment env, int version) {
  if (env == Environment::Review) return std::filesystem::path("special") / ("review_" + std::to_string(version));
  return std::to_string(version);
}

std::string launcherPackageName(Edition edition) {
  return edition == Edition::Velqua ? "launcher_V.zip" : "launcher_S.zip";
}

std::string clientPackageName(ClientKind kind) {
  return kind == ClientKind::NewEngine ? "engine2.zip" : "client.zip";
}

std::string diffPackageName(int oldVersion, int newVersion) {
  return "diff_" + std::to_string(oldVersion) + "_" + std::to_string(newVersion) + ".zip";
}

std::string clientVersionFileName(ClientKind kind) {
  return kind == ClientKind::NewEngine ? "engine2Version.json" : "clientVersion.json";
}

std::string clientVersionMember(ClientKind kind) {
  return kind == ClientKind::NewEngine ? "engine2Version" : "clientVersion";
}

bool parseVersion(const std::string& text, int& version) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars takes no leading space or plus sign and stops at the first character that is not a
  // digit, so "12a" leaves ptr before end and is refused. "0" and "-3" fail the range test, and a
  // number above INT_MAX sets ec.
  if (text.empty() || ec != std::errc() || ptr != end || value < 1) return false;
  version = value;
  return true;
}

bool appendReleaseUrl(const std::filesystem::path& listFile, const std::string& cdnBase,
                      const std::filesystem::path& relativePath, std::string& error) {
  std::ofstream out(listFile, std::ios::app | std::ios::binary);
  out << cdnBase << relativePath.generic_string() << "\n";
  // Closing flushes the buffer, so a write that fails only then still shows in the stream state
  // tested next.
  out.close();
  if (!out) {
    error = "cannot write the URL list " + listFile.string();
    return false;
  }
  return true;
}

}  // namespace morvikpack
