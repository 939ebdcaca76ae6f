#include "sandboxserver.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <regex>
#include <thread>

#include "cdnlayout.h"
#include "packages.h"
#include "trust/trustedcomment.h"
#include "versiondocs.h"

namespace sandbox {

namespace {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The pointer owns the root of a document. Nodes attached to that root belong to it, which is why
// child arrays and objects are handled below as raw pointers and never freed on their own.
JsonPtr NewObject_() {
  return JsonPtr(cJSON_CreateObject(), &cJSON_Delete);
}

// cJSON allocates the printed text itself, so the text goes back through cJSON_free and not
// delete. A failed print gives an empty object, so callers still send valid JSON.
std::string Print_(const cJSON* json) {
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(json), &cJSON_free);
  return text ? std::string(text.get()) : std::string("{}");
}

// The indented form with a final newline, used for documents written to disk and for the
// deployment override; API replies use the compact Print_.
std::string Pretty_(const cJSON* json) {
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(json), &cJSON_free);
  return text ? std::string(text.get()) + "\n" : std::string("{}\n");
}

// Takes numeric members only, in the order given. For example {{"engineVersion", 3}} becomes a
// one-member object, which covers the small version files.
std::string JsonDoc_(std::initializer_list<std::pair<const char*, double>> members) {
  JsonPtr doc = NewObject_();
  for (const auto& [name, value] : members) cJSON_AddNumberToObject(doc.get(), name, value);
  return Pretty_(doc.get());
}

struct ScenarioInfo {
  const char* name;
  const char* help;
};

// This table is both the help text and the list of accepted names. parseScenario refuses a name
// that is absent here, so a new has_("...") test needs its row too, spelled exactly the same.
// Scenarios can be combined with commas.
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

// Request path parts taken from outside must stay inside the content tree.
bool SafeRelative_(const std::string& rest) {
  // The allowed set leaves out backslash, colon, percent and space, so drive letters and Windows
  // separators cannot appear in a path that is later joined to the content root.
  static const std::regex allowed(R"([A-Za-z0-9._/-]+)");
  // A leading slash is refused because joining an absolute path with the filesystem operator/
  // would discard the root on the left.
  if (rest.empty() || rest.front() == '/' || !std::regex_match(rest, allowed)) return false;
  size_t start = 0;
  // The character set admits dots, so each part between slashes is checked as well:
  // "101/launcher_S.zip" passes, "101/../keys" stops at its second part. A name that merely
  // contains dots, such as "a..b", is accepted. Using <= lets the empty part after a trailing
  // slash end the loop normally.
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The result is used as one directory name under res and inside zip entry names, so neither a
// slash nor a dot is allowed, and the length is held to 1 to 64 characters.
bool SafeGameType_(const std::string& gameType) {
  static const std::regex allowed(R"([A-Za-z0-9_-]{1,64})");
  return std::regex_match(gameType, allowed);
}

// Accepts 1 to 20 digits with at least one that is not zero: "0012" passes, "000" and an empty
// header do not. The value is never converted, so its size cannot overflow an integer.
bool DecimalUserId_(const std::string& text) {
  static const std::regex digits(R"([0-9]{1,20})");
  return std::regex_match(text, digits) && text.find_first_not_of('0') != std::string::npos;
}

// The content type is JSON whatever the body is; deliberately malformed bodies and signature texts
// go out through here as well.
void Reply_(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

// The HTTP status is repeated as "code" in the body. Success replies of the web APIs carry code 1
// instead, so the two cannot be confused.
void ErrorReply_(httplib::Response& response, int status, const std::string& message) {
  JsonPtr doc = NewObject_();
  cJSON_AddNumberToObject(doc.get(), "code", status);
  cJSON_AddStringToObject(doc.get(), "msg", message.c_str());
  Reply_(response, status, Print_(doc.get()));
}

// Stops at the first absent name and has then already written the 400 reply, so the caller must
// return at once. Only presence is tested: a parameter with an empty value passes.
bool RequireParams_(const httplib::Request& request, httplib::Response& response,
                    std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (!request.has_param(name)) {
      ErrorReply_(response, 400, std::string("missing query parameter ") + name);
      return false;
    }
  }
  return true;
}

// Parsing stops at the first character that is not part of a number: "12abc" gives 12, and an
// empty or non-numeric value gives 0. In the version comparisons a 0 reads as a very old
// installation, which leads to an offered update.
int IntParam_(const httplib::Request& request, const char* name) {
  return static_cast<int>(std::strtol(request.get_param_value(name).c_str(), nullptr, 10));
}

}  // namespace

namespace {

// Requests ending in this suffix ask for the signature of the file named by the rest of the path.
// No signature files are kept on disk; they are computed per request.
constexpr const char* SIGNATURE_SUFFIX = ".minisig";

// The content of scenario corrupt-zip, as published: the same length, no zip.
void Corrupt_(std::string& content) {
  const std::string junk = "this is not a zip archive. ";
  // The phrase is 27 characters long, so byte 27 starts it again. The result depends on the length
  // alone, which is why ServeFile_ and ServeSignature_ can corrupt their own copies separately and
  // still agree on the bytes.
  for (size_t i = 0; i < content.size(); ++i) content[i] = junk[i % junk.size()];
}

// The version a resource package's name carries: the last part between "_"
// (or the start) and "_" or "." that is a number ("ENGINE_COMMON_V1_10.zip"
// 10, "game_30_part2.zip" 30, "map_5.zip" 5).
std::optional<std::uint64_t> ResourceVersion_(const std::string& relative) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is taken as the
  // name.
  const std::string name = relative.substr(relative.rfind('/') + 1);
  std::optional<std::uint64_t> version;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = name.find_first_of("_.", start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    // At most nine digits count, which keeps stoull from overflowing; a longer run of digits is
    // passed over like text. A later number replaces an earlier one, and "part2" is no number
    // because of its letters.
    if (!part.empty() && part.size() < 10 && part.find_first_not_of("0123456789") == std::string::npos) {
      version = std::stoull(part);
    }
    start = end + 1;
  }
  return version;
}

}  // namespace

// Keeps the order of the table, so the listing can be rearranged by moving rows there.
std::vector<std::pair<std::string, std::string>> scenarioHelp() {
  std::vector<std::pair<std::string, std::string>> help;
  for (const ScenarioInfo& info : SCENARIOS) help.emplace_back(info.name, info.help);
  return help;
}

// Splits at commas and skips empty parts, so "", "," and "slow," are valid and the first two mean
// no scenario at all. On an unknown name error holds that name and names keeps whatever was
// accepted before it, so a caller should use names only after true. A repeated name has no further
// effect because names is a set.
bool SandboxServer::parseScenario(const std::string& text, std::set<std::string>& names, std::string& error) {
  names.clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    bool known = false;
    for (const ScenarioInfo& info : SCENARIOS) known = known || name == info.name;
    if (!known) {
      error = name;
      return false;
    }
    names.insert(name);
  }
  return true;
}

SandboxServer::SandboxServer(Options options) : m_options(std::move(options)) {}

// Correct only after bind has set the port. Every absolute URL handed to the launcher is built
// from this.
std::string SandboxServer::base_() const {
  return "http://127.0.0.1:" + std::to_string(m_port);
}

// Reads m_flags without locking. Once requests are being served the caller must hold m_mutex,
// because /sandbox/scenario replaces the whole set. The same holds for the helpers built on it,
// such as versions_, CdnPackagePath_ and ZipItem_.
bool SandboxServer::has_(const char* flag) const {
  return m_flags.count(flag) != 0;
}

bool SandboxServer::healed_() const {
  return m_healed;
}

// Starts from the defaults of Versions, which are the seeded installation, and raises only what
// the active scenarios publish. Scenarios add up: new-client with new-engine gives oldClient 105
// and engine2 201 together. Computed anew per request, so a scenario switch acts at once.
Versions SandboxServer::versions_() const {
  Versions v;
  // The faulty launchers are also published as 101, since a launcher has to see a newer version
  // before it downloads one. Which 101 package it then receives is decided in CdnPackagePath_.
  if (has_("new-launcher") || has_("corrupt-launcher") || has_("broken-launcher-exit") ||
      has_("broken-launcher-hang") || has_("broken-launcher-junk")) {
    v.launcher = 101;
  }
  if (has_("new-client") || has_("diff-missing")) v.oldClient = 105;
  // The engine version has to move with the client version, because the engine2_201 tree is
  // generated with engineVersion 6.
  if (has_("new-engine")) {
    v.engine2 = 201;
    v.engineV2 = 6;
  }
  // One step up matches the generated files, which exist as pairs of neighbouring versions. A
  // larger step would advertise packages that were never written.
  if (has_("new-resources")) {
    ++v.commonV1;
    ++v.commonV2;
    ++v.game;
    ++v.map;
    ++v.decoration;
  }
  return v;
}

// Must succeed before bind, serve or seedInstallation. The executables are read before anything is
// packed because the generators work from the bytes in memory, and the routes come last. It runs
// before any request is served, so it touches the shared state without the lock. Each failure
// prints its own reason and returns false, leaving files already written in place.
bool SandboxServer::prepare() {
  // Both pairs are new in every run, so a launcher has to be given the key of the current run.
  // Only the signing pair's public half is ever published; the foreign one stays unknown to the
  // launcher, which is what makes foreign-signature work.
  auto signing = Trust::generateKeyPair();
  auto foreign = Trust::generateKeyPair();
  if (!signing || !foreign) {
    std::cerr << "morvik-sandbox: cannot make signing keys\n";
    return false;
  }
  m_signingKey = *signing;
  m_foreignKey = *foreign;
  if (!m_options.unsigned_ &&
      !writeWholeFile(m_options.root / "keys" / "sandbox.pub", Trust::publicKeyFileText(m_signingKey.publicKey))) {
    std::cerr << "morvik-sandbox: cannot write " << (m_options.root / "keys" / "sandbox.pub").string() << "\n";
    return false;
  }
  std::string error;
  if (!parseScenario(m_options.scenario, m_flags, error)) {
    std::cerr << "morvik-sandbox: unknown scenario '" << error << "'\n";
    return false;
  }
  if (!readWholeFile(m_options.launcherExe, m_launcherBytes)) {
    std::cerr << "morvik-sandbox: cannot read --launcher-exe " << m_options.launcherExe << "\n";
    return false;
  }
  if (!readWholeFile(m_options.gameExe, m_gameBytes)) {
    std::cerr << "morvik-sandbox: cannot read --game-exe " << m_options.gameExe << "\n";
    return false;
  }
  // Parsed only to check it. The text itself is kept, since PublishDocument_ parses it again for
  // each publication and hands that tree to the document.
  if (!m_options.launcherRollout.empty()) {
    JsonPtr value(cJSON_Parse(m_options.launcherRollout.c_str()), &cJSON_Delete);
    if (!value) {
      std::cerr << "morvik-sandbox: --launcher-rollout is not a JSON value\n";
      return false;
    }
    m_rolloutJson = m_options.launcherRollout;
  }
  if (!GenerateClientPackages_() || !GenerateBrokenLaunchers_() || !GenerateResources_() ||
      !EnsureGamePackages_(m_options.gameType)) {
    std::cerr << "morvik-sandbox: cannot write the content under " << m_options.root << "\n";
    return false;
  }
  Routes_();
  return true;
}

// The CDN packages are made as a publisher makes them: trees on disk packed
// with the pack tool's library.
bool SandboxServer::GenerateClientPackages_() {
  namespace pack = morvikpack;
  const std::filesystem::path cdn = m_options.root / "cdn" / "client";
  const std::filesystem::path trees = m_options.root / "publisher";
  std::vector<pack::PackageItem> items;
  std::string error;
  // Captures error by reference, so it prints the message of whichever pack call failed last.
  auto fail = [&error] {
    std::cerr << "morvik-sandbox: " << error << "\n";
    return false;
  };
  const std::string launcherName = LauncherName_();
  if (!writeWholeFile(trees / "launcher" / launcherName, m_launcherBytes, true)) return false;
  // Both versions hold the same executable bytes and differ in the version given to the recipe.
  // Version 100 and 101 packages exist for both editions whatever the scenario; the version
  // document decides which one is asked for.
  for (int version : {100, 101}) {
    for (pack::Edition edition : {pack::Edition::Standard, pack::Edition::Velqua}) {
      const pack::LauncherPackageRecipe recipe{trees / "launcher" / launcherName, launcherName, version,
                                               pack::Environment::Production,     edition,      false};
      const std::string name = pack::launcherPackageName(edition);
      if (!pack::launcherPackageItems(recipe, items, error) ||
          !pack::writePackage(cdn / std::to_string(version) / name, items, nullptr, error)) {
        return fail();
      }
      // Relies on the checksum list being the last item. Its first 32 characters are a hexadecimal
      // MD5 digest, replaced by 32 zeros so that the line keeps its length. The intact package has
      // to be written before this, because items is changed in place, and the altered one goes to
      // a separate root.
      if (version == 101) {
        // Same files, but the list claims another digest for the first of them.
        items.back().bytes.replace(0, 32, std::string(32, '0'));
        if (!pack::writePackage(m_options.root / "cdn-corrupt" / "client" / "101" / name, items, nullptr, error)) {
          return fail();
        }
      }
    }
  }
  // One padding string serves all client trees, so padding.bin is identical in 104 and 105 and
  // does not count as a change between them. When it is empty no padding file is made.
  const std::string padding = paddingBytes(m_options.paddingBytes, 7);
  // The note file carries the version in its name, so two trees differ in a visible way: going
  // from client_104 to client_105 removes client_104.txt and adds client_105.txt. The executables
  // are equal.
  auto clientTree = [&](const std::filesystem::path& dir, const std::string& exe, const std::string& note, int engine) {
    return writeWholeFile(dir / exe, m_gameBytes, true) &&
           writeWholeFile(dir / "Media" / "engineVersion.json", JsonDoc_({{"engineVersion", engine}})) &&
           writeWholeFile(dir / "Media" / note, "package " + note) &&
           (padding.empty() || writeWholeFile(dir / "Media" / "padding.bin", padding));
  };
  for (int version : {104, 105}) {
    const std::filesystem::path tree = trees / ("client_" + std::to_string(version));
    if (!clientTree(tree, "game.dat", "client_" + std::to_string(version) + ".txt", 3)) return false;
    if (!pack::clientPackageItems(pack::ClientKind::OldEngine, tree, version, items, error) ||
        !pack::writePackage(cdn / std::to_string(version) / "client.zip", items, nullptr, error)) {
      return fail();
    }
  }
  pack::DiffSummary summary;
  // Compares the two trees on disk, so it must follow the loop that writes them. The package is
  // stored in the directory of the target version, 105, and not in that of 104.
  if (!pack::diffPackageItems(trees / "client_104", 104, trees / "client_105", 105, items, summary, error) ||
      !pack::writePackage(cdn / "105" / pack::diffPackageName(104, 105), items, nullptr, error)) {
    return fail();
  }
  // The engine version differs between the two here (5 and 6), unlike the old-engine pair, where
  // both trees say 3. That makes 201 an engine change as well as a client change.
  for (auto [version, engine] : {std::pair{200, 5}, std::pair{201, 6}}) {
    const std::filesystem::path tree = trees / ("engine2_" + std::to_string(version));
    if (!clientTree(tree, "engine2.dat", "engine2_" + std::to_string(version) + ".txt", engine)) return false;
    if (!pack::clientPackageItems(pack::ClientKind::NewEngine, tree, version, items, error) ||
        !pack::writePackage(cdn / std::to_string(version) / "engine2.zip", items, nullptr, error)) {
      return fail();
    }
  }
  return true;
}

bool SandboxServer::GenerateBrokenLaunchers_() {
  namespace pack = morvikpack;
  const std::string launcherName = LauncherName_();
  // The 23-character phrase is repeated until 4096 bytes are reached: 178 copies give 4094, so one
  // more is added and the file ends at 4117 bytes.
  std::string junk;
  while (junk.size() < 4096) junk += "this is not a program. ";
  for (const char* mode : {"exit", "hang", "junk"}) {
    const std::string which = mode;
    // The sample game plays a launcher that exits or hangs at once when its
    // mode file lies beside it.
    const std::filesystem::path tree = m_options.root / "publisher" / ("launcher-broken-" + which);
    // The exit and hang variants ship the sample game under the launcher's name; only the junk
    // variant has a body that cannot be started.
    if (!writeWholeFile(tree / launcherName, which == "junk" ? junk : m_gameBytes, true)) return false;
    for (pack::Edition edition : {pack::Edition::Standard, pack::Edition::Velqua}) {
      const pack::LauncherPackageRecipe recipe{tree / launcherName,           launcherName, 101,
                                               pack::Environment::Production, edition,      false};
      std::vector<pack::PackageItem> items;
      std::string error;
      if (!pack::launcherPackageItems(recipe, items, error)) {
        std::cerr << "morvik-sandbox: " << error << "\n";
        return false;
      }
      // The mode file is put in front of the items, inside the package, so it is unpacked together
      // with the executable it steers. Junk needs none, as it never gets to run.
      if (which != "junk") {
        pack::PackageItem modeFile;
        modeFile.name = "broken-launcher.txt";
        modeFile.bytes = which + "\n";
        modeFile.generated = true;
        items.insert(items.begin(), modeFile);
      }
      // The directory name must stay equal to the one CdnPackagePath_ builds from the scenario
      // name: "broken-launcher-hang" maps to cdn-broken-hang.
      const std::filesystem::path zip =
          m_options.root / ("cdn-broken-" + which) / "client" / "101" / pack::launcherPackageName(edition);
      if (!pack::writePackage(zip, items, nullptr, error)) {
        std::cerr << "morvik-sandbox: " << error << "\n";
        return false;
      }
    }
  }
  return true;
}

bool SandboxServer::GenerateResources_() {
  const std::filesystem::path res = m_options.root / "res";
  // Yields versions 10 and 11 for V1, 20 and 21 for V2. Each zip holds a single file, which is the
  // file count CheckUpdate_ reports for it.
  for (auto [type, first] : {std::pair{"ENGINE_COMMON_V1", 10}, std::pair{"ENGINE_COMMON_V2", 20}}) {
    for (int version : {first, first + 1}) {
      const std::string stem = std::string(type) + "_" + std::to_string(version);
      std::vector<PackageEntry> files = {{"Media/common/" + stem + ".txt", "common resources " + stem, false}};
      if (!writeZip(res / "common" / (stem + ".zip"), files)) return false;
    }
  }
  for (int version : {7, 8}) {
    const std::string top = "decoration_" + std::to_string(version) + "/";
    // The first entry is the bare top directory. Decoration_ reports 2 files for this zip,
    // counting the text file and decoration.json but not the directory, so adding a file here
    // means changing that number.
    std::vector<PackageEntry> files = {{top, "", false},
                                       {top + "Media/decoration/deco_" + std::to_string(version) + ".txt",
                                        "decoration " + std::to_string(version), false},
                                       {top + "decoration.json", JsonDoc_({{"decorationVersion", version}}), false}};
    if (!writeZip(res / "decoration" / ("decoration_" + std::to_string(version) + ".zip"), files)) return false;
  }
  return true;
}

// Packages are made the first time a game type is asked for and remembered, so later requests cost
// a set lookup. Handlers call this with m_mutex held, which also keeps two requests from writing
// the same zip at once. The type is recorded only after every write succeeded, so a failed attempt
// is repeated by the next request.
bool SandboxServer::EnsureGamePackages_(const std::string& gameType) {
  if (m_gameTypesMade.count(gameType)) return true;
  const std::filesystem::path res = m_options.root / "res";
  // The second part is always generated but is listed in a reply only under multi-zip, so
  // switching to that scenario during a run needs no new files.
  for (int version : {30, 31}) {
    const std::string v = std::to_string(version);
    const std::string dir = "Media/game/" + gameType + "/";
    if (!writeZip(res / "game" / gameType / ("game_" + v + ".zip"),
                  {{dir + "game_" + v + ".txt", "game " + gameType + " resources " + v, false}}) ||
        !writeZip(res / "game" / gameType / ("game_" + v + "_part2.zip"),
                  {{dir + "game_" + v + "_part2.txt", "game " + gameType + " resources part 2 " + v, false}})) {
      return false;
    }
  }
  for (int version : {5, 6}) {
    const std::string v = std::to_string(version);
    if (!writeZip(res / "map" / gameType / ("map_" + v + ".zip"),
                  {{"map.txt", "map of " + gameType + " " + v, false}})) {
      return false;
    }
  }
  m_gameTypesMade.insert(gameType);
  return true;
}

// Port 0 lets the system choose a free port. The result is the port in use, or -1 when binding
// failed. Only the loopback address is bound, so other machines cannot reach the server.
int SandboxServer::bind() {
  if (m_options.port == 0) {
    m_port = m_server.bind_to_any_port("127.0.0.1");
  } else {
    m_port = m_server.bind_to_port("127.0.0.1", m_options.port) ? m_options.port : -1;
  }
  return m_port;
}

// Call after bind, since the port is part of every URL. The segment after /cdn/ or /api/ names an
// environment, but the routes accept any name there and serve the same content, so it serves
// mainly to tell requests apart in the log.
std::string SandboxServer::deploymentOverride() const {
  const std::string base = base_();
  JsonPtr doc = NewObject_();
  const std::pair<const char*, std::string> members[] = {
      {"WEB_HOME_TEST", base + "/home/test/#/?needChooseGame=1"},
      {"WEB_HOME_PRE", base + "/home/production/#/?needChooseGame=1"},
      {"WEB_HOME_REVIEW", base + "/home/review/#"},
      {"WEB_HOME_PRODUCTION", base + "/home/production/#/?needChooseGame=1"},
      {"WEB_HOME_PRODUCTION_KESTO", base + "/home/velqua/#/?needChooseGame=1"},
      {"API_HOST_TEST", base + "/api/test"},
      {"API_HOST_PRE", base + "/api/pre"},
      {"API_HOST_REVIEW", base + "/api/review"},
      {"API_HOST_PRODUCTION", base + "/api/production"},
      {"API_HOST_VELQUA_TEST", base + "/api/velqua-test"},
      {"API_HOST_VELQUA_PRE", base + "/api/velqua-pre"},
      {"API_HOST_VELQUA_REVIEW", base + "/api/review"},
      {"API_HOST_VELQUA_PRODUCTION", base + "/api/velqua"},
      {"API_HOST_INDIA", base + "/api/india"},
      {"CDN_CLIENT_TEST", base + "/cdn/test/client/"},
      {"CDN_CLIENT_PRE", base + "/cdn/test/client/"},
      {"CDN_CLIENT_REVIEW", base + "/cdn/test/client/"},
      {"CDN_CLIENT_PRODUCTION", base + "/cdn/production/client/"},
      {"analyticsGameKey", "sandbox-game-key"},
      {"analyticsSecretKey", "sandbox-secret-key"},
      {"analyticsCollector", base + "/collector"},
  };
  for (const auto& [name, value] : members) cJSON_AddStringToObject(doc.get(), name, value.c_str());
  // The array is present even in an unsigned run, but then it is empty. The foreign key is never
  // listed here.
  cJSON* keys = cJSON_AddArrayToObject(doc.get(), "trustedKeys");
  if (!m_options.unsigned_) {
    cJSON_AddItemToArray(keys, cJSON_CreateString(Trust::publicKeyLine(m_signingKey.publicKey).c_str()));
  }
  return Pretty_(doc.get());
}

// Blocks the calling thread until stop is called from another one. It needs a successful bind
// before it.
bool SandboxServer::serve() {
  return m_server.listen_after_bind();
}

void SandboxServer::stop() {
  m_server.stop();
}

void SandboxServer::Routes_() {
  // A throttled download sleeps on its worker thread for the whole transfer, so the pool has to be
  // large enough to answer API and log requests beside several slow downloads. The server takes
  // ownership of the returned pool.
  m_server.new_task_queue = [] { return new httplib::ThreadPool(24); };
  m_server.set_logger(
      [this](const httplib::Request& request, const httplib::Response& response) { Log_(request, response); });
  m_server.Get(R"(/cdn/[A-Za-z0-9_-]+/client/(.*))",
               [this](const httplib::Request& rq, httplib::Response& rs) { ServeCdn_(rq, rs); });
  m_server.Get(R"(/res/(.*))", [this](const httplib::Request& rq, httplib::Response& rs) { ServeResource_(rq, rs); });
  m_server.Get(R"(/api/[A-Za-z0-9_-]+/game/api/v2/games/app-engine/check-update)",
               [this](const httplib::Request& rq, httplib::Response& rs) { CheckUpdate_(rq, rs); });
  m_server.Get(R"(/api/[A-Za-z0-9_-]+/decoration/api/v1/new/decorations/check/resource)",
               [this](const httplib::Request& rq, httplib::Response& rs) { Decoration_(rq, rs); });
  m_server.Get(R"(/api/[A-Za-z0-9_-]+/game/api/v2/game/auth)",
               [this](const httplib::Request& rq, httplib::Response& rs) { GameAuth_(rq, rs); });
  // GameAuth_ hands out base + "/disp" as dispUrl, so this path is what a client reaches by adding
  // "/v1/game-res" to it. The two have to change together.
  m_server.Get(R"(/disp/v1/game-res)",
               [this](const httplib::Request& rq, httplib::Response& rs) { MapService_(rq, rs); });
  auto collector = [](const httplib::Request&, httplib::Response& rs) { Reply_(rs, 200, "{}"); };
  m_server.Post(R"(/collector(/.*)?)", collector);
  m_server.Get(R"(/collector(/.*)?)", collector);
  m_server.Get(R"(/home/.*)", [](const httplib::Request&, httplib::Response& rs) {
    rs.set_content("<html><body>morvik-sandbox home page</body></html>", "text/html");
  });
  // Ends those faults that are tested together with m_healed: failed downloads, corrupt zips,
  // foreign and absent signatures. Others, such as slow or api-error, go on until the scenario is
  // changed.
  auto heal = [this](const httplib::Request&, httplib::Response& rs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_healed = true;
    Reply_(rs, 200, "{\"healed\":true}");
  };
  m_server.Get("/sandbox/heal", heal);
  m_server.Post("/sandbox/heal", heal);
  // Parses into a local set first, so an unknown name leaves the running scenario untouched. A new
  // scenario also clears the healed state, otherwise its faults would be off from the start. A
  // missing or empty name returns to the baseline.
  auto scenario = [this](const httplib::Request& rq, httplib::Response& rs) {
    std::set<std::string> names;
    std::string error;
    if (!parseScenario(rq.get_param_value("name"), names, error))
      return ErrorReply_(rs, 400, "unknown scenario " + error);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flags = names;
    m_healed = false;
    Reply_(rs, 200, "{\"scenario\":\"" + rq.get_param_value("name") + "\"}");
  };
  m_server.Get("/sandbox/scenario", scenario);
  // An empty value removes the rollout from the document. Anything else must parse as JSON before
  // it is stored, as PublishDocument_ depends on that. The change shows at the next request for a
  // version document or its signature.
  m_server.Get("/sandbox/rollout", [this](const httplib::Request& rq, httplib::Response& rs) {
    const std::string value = rq.get_param_value("value");
    if (!value.empty()) {
      JsonPtr parsed(cJSON_Parse(value.c_str()), &cJSON_Delete);
      if (!parsed) return ErrorReply_(rs, 400, "the rollout is not a JSON value");
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rolloutJson = value;
    Reply_(rs, 200, "{\"rollout\":\"set\"}");
  });
  m_server.Post("/sandbox/scenario", scenario);
  m_server.Get("/sandbox/requests", [this](const httplib::Request&, httplib::Response& rs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    for (const std::string& line : m_requestLog) text += line + "\n";
    rs.set_content(text, "text/plain");
  });
}

// Called by the server once a request has been handled, after the handler has released the mutex,
// so locking here cannot deadlock.
void SandboxServer::Log_(const httplib::Request& request, const httplib::Response& response) {
  // The raw target keeps the query in the order it was sent.
  std::string line = request.method + " " + request.target + " -> " + std::to_string(response.status);
  for (const char* header : {"userId", "language", "Range"}) {
    if (request.has_header(header)) line += std::string(" ") + header + "=" + request.get_header_value(header);
  }
  // The token is a credential even here: only whether it came is logged.
  if (request.has_header("Access-Token")) line += " Access-Token=<present>";
  std::cerr << "[morvik-sandbox] " << line << std::endl;
  std::lock_guard<std::mutex> lock(m_mutex);
  // After 100000 lines the stored log stops growing and keeps the oldest entries; stderr still
  // receives every line.
  if (m_requestLog.size() < 100000) m_requestLog.push_back(line);
}

// Takes m_mutex itself, so callers must have released it; the mutex is not recursive. The whole
// file is read before the lock is taken, which keeps disk access from holding up other requests,
// and a missing file answers 404 before any scenario is looked at.
void SandboxServer::ServeFile_(const std::filesystem::path& path, httplib::Response& response) {
  auto content = std::make_shared<std::string>();
  if (!readWholeFile(path, *content)) return ErrorReply_(response, 404, "not found");
  bool slow = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (has_("fail-download") && !m_healed) return ErrorReply_(response, 404, "download failure (scenario)");
    if (has_("corrupt-zip") && !m_healed) Corrupt_(*content);
    slow = has_("slow");
  }
  // With a pause of 100 ms per chunk there are about ten chunks a second, so a tenth of the rate
  // goes into each: a slowRate of 200000 gives 20000 bytes per chunk. The floor of 1024 means that
  // rates below about 10 KB a second are not reached.
  const size_t chunk = slow ? std::max<size_t>(1024, m_options.slowRate / 10) : 65536;
  // The provider is called repeatedly after this function has returned, with a growing offset.
  // Capturing the shared pointer by value keeps the content alive until the last chunk is sent; a
  // reference would dangle.
  response.set_content_provider(content->size(), "application/zip",
                                [content, chunk, slow](size_t offset, size_t length, httplib::DataSink& sink) {
                                  const size_t n = std::min(chunk, length);
                                  if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                  return sink.write(content->data() + offset, n);
                                });
}

void SandboxServer::ServeCdn_(const httplib::Request& request, httplib::Response& response) {
  std::string rest = request.matches[1];
  const std::string reviewPrefix = "special/review_";
  // Review builds are requested under another path but served from the same tree:
  // "special/review_101/launcher_S.zip" becomes "101/launcher_S.zip".
  if (rest.rfind(reviewPrefix, 0) == 0) rest = rest.substr(reviewPrefix.size());
  if (rest.ends_with(SIGNATURE_SUFFIX)) {
    rest.resize(rest.size() - std::strlen(SIGNATURE_SUFFIX));
    if (!SafeRelative_(rest)) return ErrorReply_(response, 404, "not found");
    // Documents are signed as they are served (the scenario updates them);
    // packages carry the version of their directory.
    const std::size_t slash = rest.find('/');
    std::optional<std::uint64_t> version;
    // A slash means a package, and its directory must be a version: "101/launcher_S.zip" gives
    // 101. Without a slash the path is treated as a version document, and the version stays empty.
    if (slash != std::string::npos) {
      int parsed = 0;
      if (!morvikpack::parseVersion(rest.substr(0, slash), parsed)) return ErrorReply_(response, 404, "not found");
      version = static_cast<std::uint64_t>(parsed);
    }
    std::filesystem::path path;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Uses the same path choice as the download itself, so under corrupt-launcher or a
      // broken-launcher scenario the signature covers the altered package and verifies. The fault
      // is then left for a later stage to find.
      path = CdnPackagePath_(rest);
      std::string error;
      // The document is brought up to date before signing, because the signature may be requested
      // first or after a scenario change. Otherwise it would cover an older text than the one
      // served.
      if (!version && !PublishDocument_(path, error)) return ErrorReply_(response, 500, error);
    }
    // Must stand outside the block above, since ServeSignature_ locks the same mutex.
    return ServeSignature_(path, version, response);
  }
  if (rest == "version.json" || rest == "pre_version.json" || rest == "review_version.json") {
    // Held through publishing and reading, so that two requests cannot rewrite the document on
    // disk while one of them is reading it.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (has_("cdn-error")) return ErrorReply_(response, 500, "version document failure (scenario)");
    if (has_("cdn-malformed")) return Reply_(response, 200, "launcherVersion=101");
    // The scenario's versions are published the way a publisher does it:
    // the document on disk is updated in place, then served.
    const std::filesystem::path doc = m_options.root / "cdn" / "client" / rest;
    std::string error;
    std::string body;
    if (!PublishDocument_(doc, error) || !readWholeFile(doc, body)) return ErrorReply_(response, 500, error);
    return Reply_(response, 200, body);
  }
  if (!SafeRelative_(rest)) return ErrorReply_(response, 404, "not found");
  std::filesystem::path path;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (has_("diff-missing") && rest.find("diff_") != std::string::npos) return ErrorReply_(response, 404, "not found");
    path = CdnPackagePath_(rest);
  }
  ServeFile_(path, response);
}

// Only paths starting with "101/launcher_" are redirected; the others come from the normal tree
// even under these scenarios. When several are active the last match wins, so a broken launcher
// overrides the corrupt one, and junk overrides hang and exit. The caller holds the mutex.
std::filesystem::path SandboxServer::CdnPackagePath_(const std::string& rest) const {
  std::filesystem::path path = m_options.root / "cdn" / "client" / rest;
  if (has_("corrupt-launcher") && rest.find("101/launcher_") == 0) {
    path = m_options.root / "cdn-corrupt" / "client" / rest;
  }
  for (const char* mode : {"exit", "hang", "junk"}) {
    if (has_(("broken-launcher-" + std::string(mode)).c_str()) && rest.find("101/launcher_") == 0) {
      path = m_options.root / ("cdn-broken-" + std::string(mode)) / "client" / rest;
    }
  }
  return path;
}

void SandboxServer::ServeResource_(const httplib::Request& request, httplib::Response& response) {
  std::string rest = request.matches[1];
  if (rest.ends_with(SIGNATURE_SUFFIX)) {
    rest.resize(rest.size() - std::strlen(SIGNATURE_SUFFIX));
    if (!SafeRelative_(rest)) return ErrorReply_(response, 404, "not found");
    // Resource paths have no version directory, so the number comes from the file name. A name
    // without one cannot be given a versioned trusted comment and is answered with 404.
    const std::optional<std::uint64_t> version = ResourceVersion_(rest);
    if (!version) return ErrorReply_(response, 404, "not found");
    return ServeSignature_(m_options.root / "res" / rest, version, response);
  }
  if (!SafeRelative_(rest)) return ErrorReply_(response, 404, "not found");
  ServeFile_(m_options.root / "res" / rest, response);
}

// Runs for every request of a document and of its signature, with m_mutex held. Repeating it with
// unchanged flags and rollout publishes the same values, so the two requests can come in either
// order.
bool SandboxServer::PublishDocument_(const std::filesystem::path& doc, std::string& error) {
  const Versions v = versions_();
  if (!morvikpack::updateVersionDocument(doc, {v.launcher, v.engine2, v.oldClient, std::nullopt}, error)) {
    error = "cannot publish the version document: " + error;
    return false;
  }
  // Written as given, also values the pack tool refuses (-1, 2, text), to
  // show how the launcher takes them; on disk, so that its signature covers
  // what is served.
  std::string body;
  readWholeFile(doc, body);
  JsonPtr published(cJSON_Parse(body.c_str()), &cJSON_Delete);
  if (!published) return true;
  // The old member is removed first, since adding would leave two of the same name, and because an
  // emptied rollout has to disappear from the document.
  cJSON_DeleteItemFromObjectCaseSensitive(published.get(), "launcherRollout");
  if (!m_rolloutJson.empty()) {
    // Parsed anew each time because the document takes ownership of the node and frees it at the
    // end of this function.
    cJSON_AddItemToObject(published.get(), "launcherRollout", cJSON_Parse(m_rolloutJson.c_str()));
  }
  if (!writeWholeFile(doc, Pretty_(published.get()))) {
    error = "cannot publish the version document " + doc.string();
    return false;
  }
  return true;
}

// Locks m_mutex itself, so call it without the lock. An absent version marks a version document,
// which changes both the trusted comment and the scenarios that apply: the corrupt and foreign
// cases need a version, the unsigned case does not.
void SandboxServer::ServeSignature_(const std::filesystem::path& file, std::optional<std::uint64_t> version,
                                    httplib::Response& response) {
  bool foreign = false;
  bool corrupt = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A corrupt package is the publisher's mistake here, signed as served,
    // so that it is the unpacking that finds it.
    corrupt = has_("corrupt-zip") && !m_healed;
    if (m_options.unsigned_ || (has_("unsigned") && !m_healed)) return ErrorReply_(response, 404, "not signed");
    // Packages only: the version documents stay signed, so a run gets as
    // far as the download it must refuse.
    foreign = version.has_value() && has_("foreign-signature") && !m_healed;
  }
  std::string content;
  if (!readWholeFile(file, content)) return ErrorReply_(response, 404, "not found");
  // Repeats on this copy what ServeFile_ does to the body, so the digest matches the bytes that
  // are sent and not the intact file on disk.
  if (corrupt && version) Corrupt_(content);
  // The file is hashed first and the signature is made over the digest, which is why the prehashed
  // algorithm is named below.
  Trust::PrehashStream hash;
  hash.update(content.data(), content.size());
  const auto digest = hash.finish();
  // A foreign signature is well formed and fits the content; it fails only because its public key
  // is missing from trustedKeys.
  const Trust::KeyPair& key = foreign ? m_foreignKey : m_signingKey;
  // The file name and version go into the trusted comment, so the signature is bound to them as
  // well as to the content.
  const std::string comment = Trust::trustedCommentText(file.filename().string(), version);
  Reply_(response, 200,
         Trust::signatureFileText(key.secretKey, Trust::SignatureAlgorithm::Prehashed, digest.data(), digest.size(),
                                  comment));
}

// True means the reply is complete and the handler must return. Handlers call it after checking
// parameters and headers, so a badly formed request still gets its 400 or 401 in these scenarios.
// With several active, api-error wins over api-malformed, and that over api-bad-code. The caller
// holds the mutex.
bool SandboxServer::ApiFault_(httplib::Response& response) {
  if (has_("api-error")) {
    ErrorReply_(response, 500, "server failure (scenario)");
    return true;
  }
  if (has_("api-malformed")) {
    Reply_(response, 200, "<html>502 bad gateway</html>");
    return true;
  }
  if (has_("api-bad-code")) {
    Reply_(response, 200, "{\"code\":0,\"msg\":\"failure (scenario)\",\"data\":null}");
    return true;
  }
  return false;
}

// Like RequireParams_, it has written the 401 reply when it returns false. The user id is always
// needed, the token only when needToken is set.
bool SandboxServer::CheckUser_(const httplib::Request& request, httplib::Response& response, bool needToken) {
  if (!DecimalUserId_(request.get_header_value("userId"))) {
    ErrorReply_(response, 401, "missing or malformed userId header");
    return false;
  }
  if (needToken) {
    const std::string token = request.get_header_value("Access-Token");
    // With no token configured any non-empty one is accepted; with one configured it has to be
    // equal. An empty or absent header fails either way.
    if (token.empty() || (!m_options.token.empty() && token != m_options.token)) {
      ErrorReply_(response, 401, "missing or wrong Access-Token header");
      return false;
    }
  }
  return true;
}

// Size and hash are taken from the file on disk. Corruption under corrupt-zip happens only at
// download, so the hash still describes the intact zip and a client can notice the difference.
// fileCount is not read from the zip, so the caller has to know it.
std::string SandboxServer::ZipItem_(const std::filesystem::path& zip, const std::string& url, int fileCount) {
  std::string bytes;
  readWholeFile(zip, bytes);
  JsonPtr item = NewObject_();
  cJSON_AddNumberToObject(item.get(), "fileCount", fileCount);
  cJSON_AddNumberToObject(item.get(), "fileSize", static_cast<double>(bytes.size()));
  cJSON_AddStringToObject(item.get(), "hash", md5Hex(bytes).c_str());
  // The query is only decoration: routes match the path without it, so the same file is served. It
  // shows whether a client copes with names taken from such a URL.
  cJSON_AddStringToObject(item.get(), "url", (url + (has_("query-urls") ? "?sig=sandbox&t=1" : "")).c_str());
  return Print_(item.get());
}

void SandboxServer::CheckUpdate_(const httplib::Request& request, httplib::Response& response) {
  // Checks that need no shared state come before the lock. This is the one API here that asks for
  // the user id but no token.
  if (!RequireParams_(request, response,
                      {"commonResVersion", "engineType", "engineVersion", "gameResVersion", "gameType"}) ||
      !CheckUser_(request, response, false)) {
    return;
  }
  const std::string engineType = request.get_param_value("engineType");
  const std::string gameType = request.get_param_value("gameType");
  if ((engineType != "v1" && engineType != "v2") || !SafeGameType_(gameType)) {
    return ErrorReply_(response, 400, "bad engineType or gameType");
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (ApiFault_(response)) return;
  if (has_("check-update-error")) return ErrorReply_(response, 500, "check-update failure (scenario)");
  if (!EnsureGamePackages_(gameType)) return ErrorReply_(response, 500, "cannot make the game packages");
  const Versions v = versions_();
  const std::string base = base_();

  JsonPtr doc = NewObject_();
  cJSON_AddNumberToObject(doc.get(), "code", 1);
  cJSON_AddStringToObject(doc.get(), "msg", "success");
  cJSON* data = cJSON_AddArrayToObject(doc.get(), "data");

  // The engine type selects the common package and its version; the game package below is the same
  // for both engines.
  const bool v2 = engineType == "v2";
  const std::string commonType = v2 ? "ENGINE_COMMON_V2" : "ENGINE_COMMON_V1";
  const int common = v2 ? v.commonV2 : v.commonV1;
  cJSON* commonEntry = cJSON_CreateObject();
  cJSON_AddItemToArray(data, commonEntry);
  // With common at 10, a request carrying 9 is offered ENGINE_COMMON_V1_10.zip, while 10 or more
  // gets needUpdate false. The common entry always comes first in data and the game entry second,
  // even when neither has an update.
  if (IntParam_(request, "commonResVersion") < common) {
    const std::string stem = commonType + "_" + std::to_string(common);
    cJSON_AddBoolToObject(commonEntry, "needUpdate", true);
    cJSON_AddNumberToObject(commonEntry, "resVersion", common);
    cJSON_AddStringToObject(commonEntry, "resourceType", commonType.c_str());
    cJSON* updates = cJSON_AddArrayToObject(commonEntry, "updates");
    // ZipItem_ returns text, so it is parsed back into a node, which the array then owns.
    cJSON_AddItemToArray(updates, cJSON_Parse(ZipItem_(m_options.root / "res" / "common" / (stem + ".zip"),
                                                       base + "/res/common/" + stem + ".zip", 1)
                                                  .c_str()));
  } else {
    cJSON_AddBoolToObject(commonEntry, "needUpdate", false);
  }

  cJSON* gameEntry = cJSON_CreateObject();
  cJSON_AddItemToArray(data, gameEntry);
  if (IntParam_(request, "gameResVersion") < v.game) {
    // The scenario changes only the resource type in the reply; the files and URLs stay those of
    // the game.
    const std::string type = has_("mobile-editor") ? "ENGINE_COMMON_V2_MOBILE_EDITOR_GAME" : "GAME";
    cJSON_AddBoolToObject(gameEntry, "needUpdate", true);
    cJSON_AddNumberToObject(gameEntry, "resVersion", v.game);
    cJSON_AddStringToObject(gameEntry, "resourceType", type.c_str());
    cJSON* updates = cJSON_AddArrayToObject(gameEntry, "updates");
    // With game at 30 this is game_30 alone, or game_30 and game_30_part2 under multi-zip. Both
    // parts belong to the one resVersion reported above.
    std::vector<std::string> stems = {"game_" + std::to_string(v.game)};
    if (has_("multi-zip")) stems.push_back("game_" + std::to_string(v.game) + "_part2");
    for (const std::string& stem : stems) {
      cJSON_AddItemToArray(updates, cJSON_Parse(ZipItem_(m_options.root / "res" / "game" / gameType / (stem + ".zip"),
                                                         base + "/res/game/" + gameType + "/" + stem + ".zip", 1)
                                                    .c_str()));
    }
  } else {
    cJSON_AddBoolToObject(gameEntry, "needUpdate", false);
  }
  Reply_(response, 200, Print_(doc.get()));
}

void SandboxServer::Decoration_(const httplib::Request& request, httplib::Response& response) {
  if (!RequireParams_(request, response, {"resVersion", "engineVersion"}) || !CheckUser_(request, response, true))
    return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (ApiFault_(response)) return;
  if (has_("decoration-404")) return ErrorReply_(response, 404, "decoration service not found (scenario)");
  const Versions v = versions_();
  JsonPtr doc = NewObject_();
  cJSON_AddNumberToObject(doc.get(), "code", 1);
  cJSON* data = nullptr;
  if (IntParam_(request, "resVersion") < v.decoration) {
    const std::string stem = "decoration_" + std::to_string(v.decoration);
    // Unlike check-update there is no list: the zip description itself becomes the data object and
    // is extended with needUpdate and version.
    data = cJSON_Parse(ZipItem_(m_options.root / "res" / "decoration" / (stem + ".zip"),
                                base_() + "/res/decoration/" + stem + ".zip", 2)
                           .c_str());
    cJSON_AddBoolToObject(data, "needUpdate", true);
    cJSON_AddNumberToObject(data, "version", v.decoration);
  } else {
    data = cJSON_CreateObject();
    cJSON_AddBoolToObject(data, "needUpdate", false);
  }
  // Until this call data belongs to no document, so a return added before it would leak the node.
  cJSON_AddItemToObject(doc.get(), "data", data);
  Reply_(response, 200, Print_(doc.get()));
}

void SandboxServer::GameAuth_(const httplib::Request& request, httplib::Response& response) {
  if (!RequireParams_(request, response, {"typeId", "targetId", "gameVersion"}) ||
      !CheckUser_(request, response, true)) {
    return;
  }
  if (!SafeGameType_(request.get_param_value("typeId"))) return ErrorReply_(response, 400, "bad typeId");
  std::lock_guard<std::mutex> lock(m_mutex);
  if (ApiFault_(response)) return;
  JsonPtr doc = NewObject_();
  cJSON_AddNumberToObject(doc.get(), "code", 1);
  cJSON* data = cJSON_AddObjectToObject(doc.get(), "data");
  // Read once, so the token and the timestamp refer to the same second. A token therefore differs
  // between seconds but not between two requests within one.
  const long long now = static_cast<long long>(std::time(nullptr));
  cJSON_AddStringToObject(data, "token", ("game-auth-token-" + std::to_string(now)).c_str());
  cJSON_AddStringToObject(data, "dispUrl", (base_() + "/disp").c_str());
  cJSON_AddNumberToObject(data, "region", 1);
  cJSON_AddNumberToObject(data, "timestamp", static_cast<double>(now));
  if (!has_("auth-no-signature")) cJSON_AddStringToObject(data, "signature", "game-auth-signature");
  Reply_(response, 200, Print_(doc.get()));
}

void SandboxServer::MapService_(const httplib::Request& request, httplib::Response& response) {
  if (!RequireParams_(request, response, {"gameType", "resVersion", "engineVersion"}) ||
      !CheckUser_(request, response, true)) {
    return;
  }
  const std::string gameType = request.get_param_value("gameType");
  if (!SafeGameType_(gameType)) return ErrorReply_(response, 400, "bad gameType");
  std::lock_guard<std::mutex> lock(m_mutex);
  if (ApiFault_(response)) return;
  if (has_("map-error")) return ErrorReply_(response, 500, "map service failure (scenario)");
  if (!EnsureGamePackages_(gameType)) return ErrorReply_(response, 500, "cannot make the map package");
  const Versions v = versions_();
  JsonPtr doc = NewObject_();
  cJSON_AddNumberToObject(doc.get(), "code", 1);
  cJSON* data = cJSON_AddObjectToObject(doc.get(), "data");
  // The current version and its URL are sent whatever resVersion the request carries; there is no
  // needUpdate here, so the comparison is left to the client.
  cJSON_AddNumberToObject(data, "resVersion", v.map);
  const std::string url = base_() + "/res/map/" + gameType + "/map_" + std::to_string(v.map) + ".zip";
  cJSON_AddStringToObject(data, "durl", (url + (has_("query-urls") ? "?sig=sandbox&t=1" : "")).c_str());
  Reply_(response, 200, Print_(doc.get()));
}

// Needs a successful prepare, for the executables in memory and the map zip on disk. It always
// uses the default versions and ignores the active scenario, so a scenario appears as an update to
// this installation.
bool SandboxServer::seedInstallation(const std::filesystem::path& dir) {
  const Versions v;  // the baseline
  const std::string& g = m_options.gameType;
  JsonPtr launcher = NewObject_();
  cJSON_AddNumberToObject(launcher.get(), "launcherVersion", v.launcher);
  cJSON_AddStringToObject(launcher.get(), "env", "production");
  cJSON_AddNumberToObject(launcher.get(), "isKesto", 0);
  cJSON_AddNumberToObject(launcher.get(), "remainLog", 0);
  // Both engines record the same game and decoration versions and differ in the key and number of
  // the common resources. The game's entry uses the game type itself as its key.
  auto resVersions = [&](const char* commonKey, int common) {
    JsonPtr doc = NewObject_();
    cJSON_AddNumberToObject(doc.get(), commonKey, common);
    cJSON_AddNumberToObject(doc.get(), g.c_str(), v.game);
    cJSON_AddNumberToObject(doc.get(), "DECORATION", v.decoration);
    return Pretty_(doc.get());
  };
  // "QZ", format 1, the two client versions, both pending flags clear.
  std::string state = "QZ";
  // Each value is written as four bytes, lowest first, whatever the byte order of the machine: 105
  // becomes 69 00 00 00 in hexadecimal. With the two leading letters and the two flag bytes the
  // file is 2 + 12 + 2 = 16 bytes long.
  for (int value : {1, v.oldClient, v.engine2}) {
    for (int shift = 0; shift < 32; shift += 8)
      state += static_cast<char>((static_cast<unsigned>(value) >> shift) & 0xff);
  }
  // The count is given explicitly because a string built from a plain literal would end at the
  // first zero byte.
  state += std::string(2, '\0');
  std::string mapZip;
  readWholeFile(m_options.root / "res" / "map" / g / ("map_" + std::to_string(v.map) + ".zip"), mapZip);
  // The chain stops at the first write that fails and returns false, leaving the files before it
  // in place.
  return writeWholeFile(dir / "launcher" / LauncherName_(), m_launcherBytes, true) &&
         writeWholeFile(dir / "launcher" / "version.json", Pretty_(launcher.get())) &&
         writeWholeFile(dir / "launcher" / "state.info", state) &&
         writeWholeFile(dir / "client" / "game.dat", m_gameBytes, true) &&
         writeWholeFile(dir / "client" / "clientVersion.json", JsonDoc_({{"clientVersion", v.oldClient}})) &&
         writeWholeFile(dir / "client" / "Media" / "engineVersion.json", JsonDoc_({{"engineVersion", v.engineV1}})) &&
         writeWholeFile(dir / "client" / "game_res_version.json", resVersions("ENGINE_COMMON_V1", v.commonV1)) &&
         writeWholeFile(dir / "engine2" / "engine2.dat", m_gameBytes, true) &&
         writeWholeFile(dir / "engine2" / "engine2Version.json", JsonDoc_({{"engine2Version", v.engine2}})) &&
         writeWholeFile(dir / "engine2" / "Media" / "engineVersion.json", JsonDoc_({{"engineVersion", v.engineV2}})) &&
         writeWholeFile(dir / "engine2" / "game_res_version.json", resVersions("ENGINE_COMMON_V2", v.commonV2)) &&
         writeWholeFile(dir / "engine2" / "gameTmp" / g / (g + ".zip"), mapZip) &&
         writeWholeFile(dir / "engine2" / "gameTmp" / g / "version", std::to_string(v.map) + "\n");
}

}  // namespace sandbox
