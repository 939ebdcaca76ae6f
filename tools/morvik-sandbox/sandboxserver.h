#pragma once
// The publisher sandbox: generates the sample package CDN tree and resource
// packages into a root directory and answers the launcher's CDN, web API,
// map service and analytics requests on 127.0.0.1, as the selected scenario
// says. The scenario can be changed while running (/sandbox/scenario).

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "packagewriter.h"
#include "trust/minisign.h"

namespace sandbox {

struct Options {
  int port = 0;
  std::string scenario = "current";
  std::filesystem::path root;
  std::filesystem::path launcherExe;
  // The launcher's file name in packages and installations.
  std::string launcherName = "MorvikLauncher";
  std::filesystem::path gameExe;
  std::filesystem::path printOverride;
  std::filesystem::path seedInstall;
  std::string gameType = "g1001";
  std::string token;              // required Access-Token value; empty accepts any non-empty token
  std::size_t paddingBytes = 0;   // extra incompressible bytes in client and engine packages
  std::size_t slowRate = 131072;  // bytes per second in the "slow" scenario
  // JSON value of "launcherRollout" in the version documents; empty: absent.
  std::string launcherRollout;
  // No signatures: the override lists no trusted key and every ".minisig"
  // answers 404, as for a deployment without keys.
  bool unsigned_ = false;
};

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

class SandboxServer {
 public:
  explicit SandboxServer(Options options);

  // Generates the content; false (with a message on stderr) on failure or
  // on an unknown scenario name.
  bool prepare();
  // Binds 127.0.0.1 (port 0: any free port); returns the port or -1.
  int bind();
  // The deployment override JSON for the bound port.
  std::string deploymentOverride() const;
  // Writes the baseline installation into dir.
  bool seedInstallation(const std::filesystem::path& dir);
  // Serves until stop().
  bool serve();
  void stop();

  // Parses "a,b,c"; false with the unknown name in error.
  static bool parseScenario(const std::string& text, std::set<std::string>& names, std::string& error);

 private:
  std::string base_() const;
  Versions versions_() const;
  bool has_(const char* flag) const;
  bool healed_() const;
  std::string LauncherName_() const { return m_options.launcherName; }

  void Routes_();
  void Log_(const httplib::Request& request, const httplib::Response& response);
  void ServeCdn_(const httplib::Request& request, httplib::Response& response);
  void ServeResource_(const httplib::Request& request, httplib::Response& response);
  void ServeFile_(const std::filesystem::path& path, httplib::Response& response);
  void CheckUpdate_(const httplib::Request& request, httplib::Response& response);
  void Decoration_(const httplib::Request& request, httplib::Response& response);
  void GameAuth_(const httplib::Request& request, httplib::Response& response);
  void MapService_(const httplib::Request& request, httplib::Response& response);
  bool ApiFault_(httplib::Response& response);
  bool CheckUser_(const httplib::Request& request, httplib::Response& response, bool needToken);

  bool GenerateClientPackages_();
  // Launcher 101 packages whose executable does not work (mode "exit",
  // "hang" or "junk") in cdn-broken-<mode>/.
  bool GenerateBrokenLaunchers_();
  bool GenerateResources_();
  // Game and map packages are made per game type on first request.
  bool EnsureGamePackages_(const std::string& gameType);
  std::string ZipItem_(const std::filesystem::path& zip, const std::string& url, int fileCount);
  // The file served for a CDN path below the client base (the scenario may
  // serve a corrupt or broken launcher package instead). Called with
  // m_mutex held.
  std::filesystem::path CdnPackagePath_(const std::string& rest) const;
  // Updates the version document on disk to the scenario's versions, as a
  // publisher does before serving it. Called with m_mutex held.
  bool PublishDocument_(const std::filesystem::path& doc, std::string& error);
  // Answers a request for "<file>.minisig": the file's signature, made now
  // by the sandbox's key (or, in scenario foreign-signature, by a key the
  // launcher does not trust) for its name and version (nothing: a document).
  void ServeSignature_(const std::filesystem::path& file, std::optional<std::uint64_t> version,
                       httplib::Response& response);

  Options m_options;
  httplib::Server m_server;
  int m_port = -1;
  mutable std::mutex m_mutex;
  std::set<std::string> m_flags;
  bool m_healed = false;
  std::vector<std::string> m_requestLog;
  std::string m_rolloutJson;  // guarded by m_mutex
  std::string m_launcherBytes;
  std::string m_gameBytes;
  std::set<std::string> m_gameTypesMade;
  // The publisher's signing key, made for this run (its public key goes into
  // the override and root/keys/sandbox.pub), and a stranger's.
  Trust::KeyPair m_signingKey;
  Trust::KeyPair m_foreignKey;
};

}  // namespace sandbox
