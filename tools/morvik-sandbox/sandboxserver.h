#pragma once
// The publisher sandbox: generates the sample package CDN tree and resource
// packages into a root directory and answers the launcher's CDN, web API,
// map service and analytics requests on 127.0.0.1, as the selected scenario
// says. The scenario can be changed while running (/sandbox/scenario).
// A second port (the mirror) can serve the CDN trees again; the traffic of
// both is counted and their outages switched over HTTP (see README.md).
//
// The members are implemented by subject: content.cpp (what is published),
// serving.cpp (servers, routes, files, signatures, control), webapis.cpp
// (the fake web APIs and the map service).

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "packagewriter.h"
#include "scenarios.h"
#include "traffic.h"
#include "trust/minisign.h"

namespace sandbox {

struct Options {
  int port = 0;
  // -1: no mirror; 0: the mirror on any free port.
  int mirrorPort = -1;
  // Request threads per server; a connection kept alive holds one.
  int threads = 24;
  std::string scenario = "current";
  std::filesystem::path root;
  std::filesystem::path launcherExe;
  // The launcher's file name in packages and installations.
  std::string launcherName = "MorvikLauncher";
  std::filesystem::path gameExe;
  std::filesystem::path printOverride;
  std::filesystem::path seedInstall;
  std::string gameType = "g1001";
  std::string token;             // required Access-Token value; empty accepts any non-empty token
  std::size_t paddingBytes = 0;  // extra incompressible bytes in client and engine packages
  // Extra incompressible bytes in the game resource packages ("GAME").
  std::size_t resourcePaddingBytes = 0;
  std::size_t slowRate = 131072;  // bytes per second in the "slow" scenario
  // Bytes per second of every package and resource body on its connection
  // (the publisher's line); 0: as fast as loopback goes.
  std::size_t ratePerConnection = 0;
  // Incompressible bytes in the game's resource packages, spread over
  // gameFiles files, and in the decoration packages.
  std::size_t gamePaddingBytes = 0;
  int gameFiles = 1;
  std::size_t decorationPaddingBytes = 0;
  // An installation holding only the launcher: its first run installs
  // everything.
  std::filesystem::path seedFresh;
  // JSON value of "launcherRollout" in the version documents; empty: absent.
  std::string launcherRollout;
  // No signatures: the override lists no trusted key and every ".minisig"
  // answers 404, as for a deployment without keys.
  bool unsigned_ = false;
  // Where the packages made for these inputs are kept for the next sandbox
  // (empty: made anew each time).
  std::filesystem::path cacheDir;
};

class SandboxServer {
 public:
  explicit SandboxServer(Options options);
  ~SandboxServer();

  // Generates the content; false (with a message on stderr) on failure or
  // on an unknown scenario name.
  bool prepare();
  // Binds 127.0.0.1 (port 0: any free port) and starts the mirror when
  // asked for; returns the main port or -1.
  int bind();
  // The mirror's port; -1 without a mirror.
  int mirrorPort() const { return m_mirrorPort; }
  // The deployment override JSON for the bound ports.
  std::string deploymentOverride() const;
  // Writes the baseline installation into dir.
  bool seedInstallation(const std::filesystem::path& dir);
  // Writes an installation of the launcher alone into dir.
  bool seedFreshInstallation(const std::filesystem::path& dir);
  // Serves until stop().
  bool serve();
  void stop();

 private:
  std::string Base_() const;
  std::string MirrorBase_() const;
  // Where the web APIs place the resource packages: under the production
  // CDN base, so that its mirrors serve them too. No trailing "/".
  std::string ResourceBase_() const { return Base_() + "/cdn/production/client/res"; }
  Versions Versions_() const { return publishedVersions(m_flags); }
  bool Has_(const char* flag) const { return m_flags.count(flag) != 0; }
  std::string LauncherName_() const { return m_options.launcherName; }

  // serving.cpp
  void Routes_();
  void ContentRoutes_(httplib::Server& server, const std::string& name);
  void ControlRoutes_();
  // Counts the request and plays the outage set for its path, if any
  // (then the request is answered).
  httplib::Server::HandlerResponse Gate_(const std::string& server, const httplib::Request& request,
                                         httplib::Response& response);
  void CountBody_(const std::string& server, const httplib::Request& request, const httplib::Response& response);
  void Log_(const std::string& server, const httplib::Request& request, const httplib::Response& response);
  void Outage_(const httplib::Request& request, httplib::Response& response);
  bool StartMirror_();
  void StopMirror_();
  void ServeCdn_(const std::string& server, const httplib::Request& request, httplib::Response& response);
  void ServeResource_(const std::string& server, const httplib::Request& request, httplib::Response& response);
  void ServeFile_(const std::string& server, const httplib::Request& request, const std::filesystem::path& path,
                  httplib::Response& response);
  // A published file's bytes, read once (packages do not change once made);
  // null when it cannot be read.
  std::shared_ptr<const std::string> Content_(const std::filesystem::path& path);
  // The file served for a CDN path below the client base (the scenario may
  // serve a corrupt or broken launcher package instead). Called with
  // m_mutex held.
  std::filesystem::path CdnPackagePath_(const std::string& rest) const;
  // Answers a request for "<file>.minisig": the file's signature, made now
  // by the sandbox's key (or, in scenario foreign-signature, by a key the
  // launcher does not trust) for its name and version (nothing: a document).
  void ServeSignature_(const std::filesystem::path& file, std::optional<std::uint64_t> version,
                       httplib::Response& response);

  // webapis.cpp
  void CheckUpdate_(const httplib::Request& request, httplib::Response& response);
  void Decoration_(const httplib::Request& request, httplib::Response& response);
  void GameAuth_(const httplib::Request& request, httplib::Response& response);
  void MapService_(const httplib::Request& request, httplib::Response& response);
  bool ApiFault_(httplib::Response& response);
  bool CheckUser_(const httplib::Request& request, httplib::Response& response, bool needToken);
  std::string ZipItem_(const std::filesystem::path& zip, const std::string& url, int fileCount);
  // The MD5 of a published zip, computed once per file. Called with m_mutex held.
  std::string ZipDigest_(const std::filesystem::path& zip, std::size_t& size);

  // content.cpp
  bool GenerateClientPackages_();
  // Launcher 101 packages whose executable does not work (mode "exit",
  // "hang" or "junk") in cdn-broken-<mode>/.
  bool GenerateBrokenLaunchers_();
  bool GenerateResources_();
  // The content made by the three above: from the cache when it holds it
  // for these inputs, else made and then added to the cache.
  bool GenerateContent_();
  // Game and map packages are made per game type on first request.
  bool EnsureGamePackages_(const std::string& gameType);
  // Updates the version document on disk to the scenario's versions, as a
  // publisher does before serving it. Called with m_mutex held.
  bool PublishDocument_(const std::filesystem::path& doc, std::string& error);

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
  // Published packages, read once, and their signatures (by path, version
  // and scenario), made once: serving stays as quick as a CDN's.
  std::mutex m_contentMutex;
  std::map<std::filesystem::path, std::shared_ptr<const std::string>> m_contents;  // guarded by m_contentMutex
  std::map<std::string, std::string> m_signatures;                                 // guarded by m_contentMutex
  // Published zips do not change once made: path -> (size, MD5).
  std::map<std::filesystem::path, std::pair<std::size_t, std::string>> m_zipDigests;  // guarded by m_mutex
  // The publisher's signing key, made for this run (its public key goes into
  // the override and root/keys/sandbox.pub), and a stranger's.
  Trust::KeyPair m_signingKey;
  Trust::KeyPair m_foreignKey;
  Traffic m_traffic;
  // The mirror is made anew each time it listens again after refusing.
  std::mutex m_mirrorMutex;
  std::unique_ptr<httplib::Server> m_mirror;  // guarded by m_mirrorMutex
  std::thread m_mirrorThread;                 // guarded by m_mirrorMutex
  int m_mirrorPort = -1;
};

}  // namespace sandbox
