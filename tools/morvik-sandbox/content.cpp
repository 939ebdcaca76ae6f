// What the sandbox publishes: the CDN packages made from publisher trees with
// the pack tool's library, the resource packages, the version documents as
// the scenario updates them, and the baseline installation.

#include <cjson/cJSON.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "cdnlayout.h"
#include "packages.h"
#include "replies.h"
#include "sandboxserver.h"
#include "versiondocs.h"

namespace sandbox {

SandboxServer::SandboxServer(Options options) : m_options(std::move(options)) {}

// Runs the steps in the order they depend on each other: the program files must be in memory
// before the packages are made from them, and the routes are set up only once the content exists.
// Each failure is explained on standard error and ends the start.
bool SandboxServer::prepare() {
  auto signing = Trust::generateKeyPair();
  // A second pair unrelated to the first. Only the public half of the signing key goes into
  // sandbox.pub, so what this pair signs does not verify against that file.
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
  if (!parseScenarioList(m_options.scenario, m_flags, error)) {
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
  // Parsed here only to refuse bad text at the start. The text itself is kept, because
  // PublishDocument_ needs a fresh item for each document it writes.
  if (!m_options.launcherRollout.empty()) {
    Files::JsonDocument value(cJSON_Parse(m_options.launcherRollout.c_str()));
    if (!value) {
      std::cerr << "morvik-sandbox: --launcher-rollout is not a JSON value\n";
      return false;
    }
    m_rolloutJson = m_options.launcherRollout;
  }
  // EnsureGamePackages_ must come second. GenerateContent_ may copy the res folder into the cache,
  // and the game type, the game paddings and the number of game files are not part of the cache
  // key, so packages that depend on them must not be there yet.
  if (!GenerateContent_() || !EnsureGamePackages_(m_options.gameType)) {
    std::cerr << "morvik-sandbox: cannot write the content under " << m_options.root << "\n";
    return false;
  }
  Routes_();
  return true;
}

namespace {

// The folders of the root that GenerateContent_ fills.
const char* const kContentDirs[] = {"cdn", "cdn-corrupt", "cdn-broken-exit", "cdn-broken-hang", "cdn-broken-junk",
                                    "res"};

// Serves both directions, from the cache into the root and back. It stops at the first folder that
// fails and may leave the target partly filled, so the caller has to make the content anew or drop
// the copy.
bool CopyContent_(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  for (const char* dir : kContentDirs) {
    std::filesystem::create_directories(to / dir, ec);
    std::filesystem::copy(from / dir, to / dir,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          ec);
    // This also covers a folder that could not be created, since copying into it then fails as
    // well.
    if (ec) return false;
  }
  return true;
}

}  // namespace

// Packing the launcher (tens of MiB with debug information) six times is most
// of a sandbox's start; its tests start many sandboxes for the same programs.
// The content depends only on the programs, the launcher's name and the
// paddings: the cache keeps it under a digest of these.
bool SandboxServer::GenerateContent_() {
  if (m_options.cacheDir.empty())
    return GenerateClientPackages_() && GenerateBrokenLaunchers_() && GenerateResources_();
  // The line breaks keep neighbouring values apart: paddings of 12 and 3 would otherwise give the
  // same text as 1 and 23. An option that changes what the three generators write has to join this
  // key, or an old entry would be served for it.
  const std::string key = md5Hex(m_launcherBytes) + "-" + md5Hex(m_gameBytes) + "-" +
                          md5Hex(m_options.launcherName + "\n" + std::to_string(m_options.paddingBytes) + "\n" +
                                 std::to_string(m_options.decorationPaddingBytes));
  const std::filesystem::path entry = m_options.cacheDir / key;
  std::error_code ec;
  // An entry appears whole (by rename) or not at all.
  if (std::filesystem::is_directory(entry, ec) && CopyContent_(entry, m_options.root)) return true;
  if (!GenerateClientPackages_() || !GenerateBrokenLaunchers_() || !GenerateResources_()) return false;
  // The process number keeps sandboxes that fill the cache at the same time out of each other's
  // copy.
  const std::filesystem::path part = m_options.cacheDir / (key + ".part-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same number may have left, so that no stale file ends
  // up in the entry.
  std::filesystem::remove_all(part, ec);
  if (CopyContent_(m_options.root, part)) {
    // Older entries (other builds of the programs) go; a sandbox still
    // copying one of them makes its content itself.
    for (const auto& other : std::filesystem::directory_iterator(m_options.cacheDir, ec)) {
      // This process's own copy lies in the same directory and has to be spared, as it is about to
      // become the entry.
      if (other.path().filename() != part.filename()) std::filesystem::remove_all(other.path(), ec);
    }
    // Fails when another sandbox has meanwhile put a filled directory under the same key. That
    // does no harm: ec is not looked at, and the next line drops this copy.
    std::filesystem::rename(part, entry, ec);
  }
  std::filesystem::remove_all(part, ec);
  // The cache only saves time: this sandbox has its content either way.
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
  // Captures error by reference, so it prints the text that the most recent library call left
  // there.
  auto fail = [&error] {
    std::cerr << "morvik-sandbox: " << error << "\n";
    return false;
  };
  const std::string launcherName = LauncherName_();
  if (!writeWholeFile(trees / "launcher" / launcherName, m_launcherBytes, true)) return false;
  for (int version : {100, 101}) {
    for (pack::Edition edition : {pack::Edition::Standard, pack::Edition::Velqua}) {
      const pack::LauncherPackageRecipe recipe{trees / "launcher" / launcherName, launcherName, version,
                                               pack::Environment::Production,     edition,      false};
      const std::string name = pack::launcherPackageName(edition);
      if (!pack::launcherPackageItems(recipe, items, error) ||
          !pack::writePackage(cdn / std::to_string(version) / name, items, nullptr, error)) {
        return fail();
      }
      // The intact package has already been written at this point, so the change to items reaches
      // only the copy under cdn-corrupt.
      if (version == 101) {
        // Same files, but the list claims another digest for the first of them.
        items.back().bytes.replace(0, 32, std::string(32, '0'));
        if (!pack::writePackage(m_options.root / "cdn-corrupt" / "client" / "101" / name, items, nullptr, error)) {
          return fail();
        }
      }
    }
  }
  // Made once and written into each client tree, so the padding file is the same in all versions.
  // With a padding of 0 the file is left out.
  const std::string padding = paddingBytes(m_options.paddingBytes, 7);
  auto clientTree = [&](const std::filesystem::path& dir, const std::string& exe, const std::string& note, int engine) {
    return writeWholeFile(dir / exe, m_gameBytes, true) &&
           writeWholeFile(dir / "Media" / "engineVersion.json", numberDocument({{"engineVersion", engine}})) &&
           writeWholeFile(dir / "Media" / note, "package " + note) &&
           (padding.empty() || writeWholeFile(dir / "Media" / "padding.bin", padding));
  };
  // The two trees share the program, the engine version and the padding, and differ in the note:
  // client_104.txt in one, client_105.txt in the other. The difference package therefore has a
  // file that appears and one that goes away.
  for (int version : {104, 105}) {
    const std::filesystem::path tree = trees / ("client_" + std::to_string(version));
    if (!clientTree(tree, "game.dat", "client_" + std::to_string(version) + ".txt", 3)) return false;
    if (!pack::clientPackageItems(pack::ClientKind::OldEngine, tree, version, items, error) ||
        !pack::writePackage(cdn / std::to_string(version) / "client.zip", items, nullptr, error)) {
      return fail();
    }
  }
  pack::DiffSummary summary;
  // Needs both trees from the loop above on disk. The package goes into the directory of the newer
  // version, named after the step from 104 to 105.
  if (!pack::diffPackageItems(trees / "client_104", 104, trees / "client_105", 105, items, summary, error) ||
      !pack::writePackage(cdn / "105" / pack::diffPackageName(104, 105), items, nullptr, error)) {
    return fail();
  }
  // Unlike the old-engine pair, these two versions also differ in their engine version, 5 against
  // 6.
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

// Makes launcher packages of version 101 that install like the good ones but do not hold a working
// launcher. Each mode gets a CDN folder of its own, with both editions in it, so a scenario can be
// served from one folder without touching the regular tree.
bool SandboxServer::GenerateBrokenLaunchers_() {
  namespace pack = morvikpack;
  const std::string launcherName = LauncherName_();
  // The sentence has 23 characters; 178 copies make 4094, still under 4096, so the loop adds one
  // more and ends at 4117 bytes.
  std::string junk;
  while (junk.size() < 4096) junk += "this is not a program. ";
  for (const char* mode : {"exit", "hang", "junk"}) {
    const std::string which = mode;
    // The sample game plays a launcher that exits or hangs at once when its
    // mode file lies beside it.
    const std::filesystem::path tree = m_options.root / "publisher" / ("launcher-broken-" + which);
    // All three are written as executable files, the junk as well, so that starting it fails
    // because of its content and not because of its permissions.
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
      // The junk needs no mode file, since it is not the sample game and cannot read one.
      if (which != "junk") {
        pack::PackageItem modeFile;
        modeFile.name = "broken-launcher.txt";
        modeFile.bytes = which + "\n";
        modeFile.generated = true;
        // Added after the items were made, so the checksum list does not name this file. Putting
        // it in front leaves the list as the last item.
        items.insert(items.begin(), modeFile);
      }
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

// Writes two successive versions of each resource, so that there is something to update from and
// to: common resources 10 and 11 for the first engine type, 20 and 21 for the second, and
// decorations 7 and 8.
bool SandboxServer::GenerateResources_() {
  const std::filesystem::path res = m_options.root / "res";
  for (auto [type, first] : {std::pair{"ENGINE_COMMON_V1", 10}, std::pair{"ENGINE_COMMON_V2", 20}}) {
    for (int version : {first, first + 1}) {
      const std::string stem = std::string(type) + "_" + std::to_string(version);
      std::vector<PackageEntry> files = {{"Media/common/" + stem + ".txt", "common resources " + stem, false}};
      if (!writeZip(res / "common" / (stem + ".zip"), files)) return false;
    }
  }
  for (int version : {7, 8}) {
    // Everything in a decoration package lies under a folder named after its version, such as
    // "decoration_7/", whereas the common packages start directly at "Media/".
    const std::string top = "decoration_" + std::to_string(version) + "/";
    std::vector<PackageEntry> files = {
        {top, "", false},
        {top + "Media/decoration/deco_" + std::to_string(version) + ".txt", "decoration " + std::to_string(version),
         false},
        {top + "decoration.json", numberDocument({{"decorationVersion", version}}), false}};
    if (m_options.decorationPaddingBytes > 0) {
      files.push_back({top + "Media/decoration/padding.bin",
                       paddingBytes(m_options.decorationPaddingBytes, static_cast<std::uint32_t>(version)), false});
    }
    if (!writeZip(res / "decoration" / ("decoration_" + std::to_string(version) + ".zip"), files)) return false;
  }
  return true;
}

// Makes the game and map packages of one type on first use. The type is remembered only at the
// very end, so after a failure the next call writes the whole set again instead of taking a
// half-made one for complete.
bool SandboxServer::EnsureGamePackages_(const std::string& gameType) {
  if (m_gameTypesMade.count(gameType)) return true;
  const std::filesystem::path res = m_options.root / "res";
  for (int version : {30, 31}) {
    const std::string v = std::to_string(version);
    const std::string dir = "Media/game/" + gameType + "/";
    std::vector<PackageEntry> entries = {{dir + "game_" + v + ".txt", "game " + gameType + " resources " + v, false}};
    // The padding, spread over gameFiles files, the last taking the rest.
    const std::size_t count = static_cast<std::size_t>(std::max(1, m_options.gameFiles));
    // The division is safe from zero because count is at least 1, also for a gameFiles of 0 or
    // less.
    const std::size_t share = m_options.gamePaddingBytes / count;
    for (std::size_t i = 0; m_options.gamePaddingBytes > 0 && i < count; ++i) {
      // For 10 bytes over 3 files the share is 3, and the sizes are 3, 3 and 10 - 3 * 2 = 4. With
      // fewer bytes than files the share is 0, and the last file takes them all.
      const std::size_t size = i + 1 < count ? share : m_options.gamePaddingBytes - share * (count - 1);
      // The second argument differs for each part: version 30 uses 30000, 30001 and so on, version
      // 31 starts at 31000.
      entries.push_back({dir + "data/part_" + std::to_string(i) + ".bin",
                         paddingBytes(size, static_cast<std::uint32_t>(version * 1000 + i)), false});
    }
    if (m_options.resourcePaddingBytes > 0) {
      entries.push_back({dir + "padding.bin", paddingBytes(m_options.resourcePaddingBytes, 11), false});
    }
    if (!writeZip(res / "game" / gameType / ("game_" + v + ".zip"), entries) ||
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

// Publishes in two steps: the pack library sets the three versions, then the document is read back
// and the rollout is put in as raw JSON. The library is given no rollout, because its field holds
// only a number and could not carry a text value.
bool SandboxServer::PublishDocument_(const std::filesystem::path& doc, std::string& error) {
  const Versions v = Versions_();
  if (!morvikpack::updateVersionDocument(doc, {v.launcher, v.engine2, v.oldClient, std::nullopt}, error)) {
    error = "cannot publish the version document: " + error;
    return false;
  }
  // Written as given, also values the pack tool refuses (-1, 2, text), to
  // show how the launcher takes them; on disk, so that its signature covers
  // what is served.
  std::string body;
  readWholeFile(doc, body);
  Files::JsonDocument published(cJSON_Parse(body.c_str()));
  if (!published) return true;
  cJSON_DeleteItemFromObjectCaseSensitive(published.get(), "launcherRollout");
  if (!m_rolloutJson.empty()) {
    // The document takes ownership of the added item and frees it, which is why the stored text is
    // parsed anew each time instead of sharing one item.
    cJSON_AddItemToObject(published.get(), "launcherRollout", cJSON_Parse(m_rolloutJson.c_str()));
  }
  if (!writeWholeFile(doc, prettyJson(published.get()))) {
    error = "cannot publish the version document " + doc.string();
    return false;
  }
  return true;
}

// Writes only the launcher and its version file, without a state file or either client, so the
// launcher starts as it would right after its own installation. The bytes come from prepare(),
// which must have succeeded before.
bool SandboxServer::seedFreshInstallation(const std::filesystem::path& dir) {
  const Versions v;
  Files::JsonDocument launcher = newJsonObject();
  cJSON_AddNumberToObject(launcher.get(), "launcherVersion", v.launcher);
  cJSON_AddStringToObject(launcher.get(), "env", "production");
  cJSON_AddNumberToObject(launcher.get(), "isKesto", 0);
  cJSON_AddNumberToObject(launcher.get(), "remainLog", 0);
  return writeWholeFile(dir / "launcher" / LauncherName_(), m_launcherBytes, true) &&
         writeWholeFile(dir / "launcher" / "version.json", prettyJson(launcher.get()));
}

// Writes a complete installation at the baseline versions: the launcher with its state file, and
// both clients with their version files and resources. It needs prepare() to have run, since the
// program bytes and the map package come from there.
bool SandboxServer::seedInstallation(const std::filesystem::path& dir) {
  const Versions v;  // the baseline
  const std::string& g = m_options.gameType;
  Files::JsonDocument launcher = newJsonObject();
  cJSON_AddNumberToObject(launcher.get(), "launcherVersion", v.launcher);
  cJSON_AddStringToObject(launcher.get(), "env", "production");
  cJSON_AddNumberToObject(launcher.get(), "isKesto", 0);
  cJSON_AddNumberToObject(launcher.get(), "remainLog", 0);
  // Both clients record the same game and decoration versions and differ only in the common
  // resources, so that key and its version are parameters.
  auto resVersions = [&](const char* commonKey, int common) {
    Files::JsonDocument doc = newJsonObject();
    cJSON_AddNumberToObject(doc.get(), commonKey, common);
    cJSON_AddNumberToObject(doc.get(), g.c_str(), v.game);
    cJSON_AddNumberToObject(doc.get(), "DECORATION", v.decoration);
    return prettyJson(doc.get());
  };
  // "QZ", format 1, the two client versions, both pending flags clear.
  std::string state = "QZ";
  // Each value is written as four bytes, lowest first, whatever the byte order of the machine: 200
  // becomes c8 00 00 00. With the two letters in front and the two flags behind, the file has 2 +
  // 12 + 2 = 16 bytes.
  for (int value : {1, v.oldClient, v.engine2}) {
    for (int shift = 0; shift < 32; shift += 8)
      state += static_cast<char>((static_cast<unsigned>(value) >> shift) & 0xff);
  }
  // Built with a count because appending the literal "\0\0" would stop at its first zero byte and
  // add nothing.
  state += std::string(2, '\0');
  std::string mapZip;
  // The installed map is the very zip that the sandbox serves for this version, so the
  // installation matches what was published.
  readWholeFile(m_options.root / "res" / "map" / g / ("map_" + std::to_string(v.map) + ".zip"), mapZip);
  // The chain stops at the first file that cannot be written, so after false the directory may
  // hold part of an installation.
  return writeWholeFile(dir / "launcher" / LauncherName_(), m_launcherBytes, true) &&
         writeWholeFile(dir / "launcher" / "version.json", prettyJson(launcher.get())) &&
         writeWholeFile(dir / "launcher" / "state.info", state) &&
         writeWholeFile(dir / "client" / "game.dat", m_gameBytes, true) &&
         writeWholeFile(dir / "client" / "clientVersion.json", numberDocument({{"clientVersion", v.oldClient}})) &&
         writeWholeFile(dir / "client" / "Media" / "engineVersion.json",
                        numberDocument({{"engineVersion", v.engineV1}})) &&
         writeWholeFile(dir / "client" / "game_res_version.json", resVersions("ENGINE_COMMON_V1", v.commonV1)) &&
         writeWholeFile(dir / "engine2" / "engine2.dat", m_gameBytes, true) &&
         writeWholeFile(dir / "engine2" / "engine2Version.json", numberDocument({{"engine2Version", v.engine2}})) &&
         writeWholeFile(dir / "engine2" / "Media" / "engineVersion.json",
                        numberDocument({{"engineVersion", v.engineV2}})) &&
         writeWholeFile(dir / "engine2" / "game_res_version.json", resVersions("ENGINE_COMMON_V2", v.commonV2)) &&
         writeWholeFile(dir / "engine2" / "gameTmp" / g / (g + ".zip"), mapZip) &&
         writeWholeFile(dir / "engine2" / "gameTmp" / g / "version", std::to_string(v.map) + "\n");
}

}  // namespace sandbox
