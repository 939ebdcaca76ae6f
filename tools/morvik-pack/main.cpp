// morvik-pack: the publisher's tool for the package CDN. Writes the launcher,
// client, new-engine and difference packages of a version, updates the
// version documents and checks a whole tree. Run "morvik-pack --help".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cdnlayout.h"
#include "packages.h"
#include "signing.h"
#include "trust/trustedcomment.h"
#include "verifier.h"
#include "versiondocs.h"

namespace {

namespace fs = std::filesystem;
using namespace morvikpack;

// Usage_ returns EXIT_USAGE for a bad command line and Failed_ returns EXIT_FAILED for work that
// went wrong. Verify_ also returns EXIT_FAILED when it ran to the end but found problems.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// A raw string, printed as it stands, line breaks and quotes included. A closing parenthesis
// directly followed by a double quote would end it early, so the text must not contain that pair.
// The options named here have to be kept in step by hand with the tables Parse_ checks against.
const char* HELP = R"(usage: morvik-pack COMMAND CDN_DIR [OPTIONS]

Writes the package CDN tree the launcher updates from. CDN_DIR is the directory
one CDN address of the launcher's deployment settings points at; it holds the
version documents and one directory per version:

  version.json          production          packages in N/
  pre_version.json      test and pre        packages in N/
  review_version.json   review              packages in special/review_N/

Commands:
  Every command that writes a package also takes --url-list FILE [--cdn-base URL]: it appends the
  package's address (URL + its path in CDN_DIR) to FILE, the list of URLs the release adds, for
  pre-loading the CDN's edges before the version document is published.

  launcher CDN_DIR --version N --exe FILE [--exe-name NAME] [--edition standard|velqua|both]
                   [--env ENV] [--remain-log] [--publish [--rollout F]]
      The launcher package of each edition: N/launcher_S.zip (standard) and
      N/launcher_V.zip (Velqua), holding the executable (as NAME, default the
      file's own name), "version.json" ("launcherVersion" N, "env" ENV, "isKesto"
      0 or 1, "remainLog") and "checksums.md5". Default edition: both.
      --rollout F publishes it to the fraction F (0 to 1) of the installations
      ("launcherRollout"); without it the new launcher goes to everybody.

  client CDN_DIR --version N --from DIR [--env ENV] [--publish]
  engine CDN_DIR --version N --from DIR [--env ENV] [--publish]
      The old-engine client package N/client.zip or the new-engine package
      N/engine2.zip from the tree DIR. Its version file ("clientVersion.json" /
      "engine2Version.json") gets the version N; other members of a version
      file in DIR are kept. "checksums.md5" lists every file.

  diff CDN_DIR --old-version A --old DIR_A --version B --from DIR_B [--env ENV]
      The difference package B/diff_A_B.zip from the old-engine client A (tree
      DIR_A) to B (tree DIR_B): the files that are new or changed in content or
      executable bit, new directories, the version file and the complete
      checksum list of B. Unpacked over an installation of A it gives B, except:
        - files removed from B stay installed (a difference package cannot
          delete; they are listed when the package is made),
        - it is only offered to players who have exactly A installed.
      Publish B/client.zip as well: the launcher falls back to it when the
      difference package is missing or fails.

  publish CDN_DIR --env ENV [--launcher N] [--client N] [--engine N] [--rollout F]
      Sets the published versions in the environment's version document,
      keeping every other member. Refuses a version whose packages are missing.
      --publish on the commands above does the same for the package just made.
      --rollout F alone changes the fraction of installations (0 to 1) that
      take the published launcher: each installation keeps its place, so
      raising F (0.05, then 0.2, then 1) only adds installations. A launcher
      version published without --rollout goes to everybody.

  verify CDN_DIR [--key PUBLIC_KEY]
      Checks the tree: every version a document names has its packages, every
      zip unpacks cleanly with the launcher's own unpacker, the version files
      inside the packages carry the published versions and every checksum list
      matches. With --key (a minisign public key file or its base64 line) every
      version document and zip must also carry a valid signature by that key,
      for its own file name and version directory, not expired. Prints each
      problem; exit code 1 when there is one.

Signatures (minisign's format; the launcher checks them when its deployment
settings list "trustedKeys"):

  keygen SECRET_KEY_FILE [--pub PUBLIC_KEY_FILE]
      Makes a key pair: the secret key (minisign's unencrypted form; keep it
      off the CDN) and the public key (default: SECRET_KEY_FILE with the
      extension ".pub"). Prints the public key line for "trustedKeys".

  sign CDN_DIR --key SECRET_KEY_FILE [--expires YYYY-MM-DDTHH:MM:SSZ]
      Writes FILE.minisig beside every version document and zip of the tree,
      trusted comment "file=NAME version=N" for packages (N from the version
      directory) and "file=NAME" plus the optional expiry for documents.
      minisign -S with the same comments does the same.

  --sign SECRET_KEY_FILE on launcher, client, engine, diff and publish signs
      what the command wrote (packages, and the version document it updated).

ENV is production (default), test, pre or review. Test and pre share
pre_version.json; "env" inside the launcher package names the one given.

Exit codes: 0 done, 1 failed (nothing half-written is left in place), 2 bad usage.
)";

// The parsed command line, filled by Parse_ and then by main with the signing key, and passed as
// const to the command functions. For keygen, cdn holds the path of the secret key file instead of
// a directory. The keys of values and flags are the option names with their leading dashes.
struct Args {
  std::string command;
  fs::path cdn;
  std::map<std::string, std::string> values;
  std::map<std::string, bool> flags;
  // Loaded from --sign: what the command writes is signed with it.
  std::optional<Trust::SecretKey> signingKey;
};

// Doubles as the list of known commands: Parse_ refuses a command that has no entry here. A new
// command therefore needs an entry even if it takes no value options, and a branch in main as
// well.
const std::map<std::string, std::vector<std::string>> VALUE_OPTIONS = {
    {"launcher", {"--version", "--exe", "--exe-name", "--edition", "--env", "--rollout", "--url-list", "--cdn-base"}},
    {"client", {"--version", "--from", "--env", "--url-list", "--cdn-base"}},
    {"engine", {"--version", "--from", "--env", "--url-list", "--cdn-base"}},
    {"diff", {"--old-version", "--old", "--version", "--from", "--env", "--url-list", "--cdn-base"}},
    {"publish", {"--env", "--launcher", "--client", "--engine", "--rollout"}},
    {"verify", {"--key"}},
    {"keygen", {"--pub"}},
    {"sign", {"--key", "--expires"}},
};
// The write commands also take --sign SECRET_KEY_FILE.
const std::vector<std::string> SIGNING_COMMANDS = {"launcher", "client", "engine", "diff", "publish"};
// Options without a value. A command without an entry takes no flags, because Contains_ returns
// false for a command it does not find.
const std::map<std::string, std::vector<std::string>> FLAG_OPTIONS = {
    {"launcher", {"--remain-log", "--publish"}}, {"client", {"--publish"}}, {"engine", {"--publish"}}};

int Usage_(const std::string& message) {
  std::cerr << "morvik-pack: " << message << "\nRun \"morvik-pack --help\" for the commands.\n";
  return EXIT_USAGE;
}

// Tells whether the table lists the option for this command. The same option can be valid for one
// command and unknown for another: "--publish" is accepted for client but refused for diff.
bool Contains_(const std::map<std::string, std::vector<std::string>>& table, const std::string& command,
               const std::string& option) {
  const auto it = table.find(command);
  if (it == table.end()) return false;
  for (const std::string& known : it->second) {
    if (known == option) return true;
  }
  return false;
}

// Parses the command line; an empty message means success.
std::string Parse_(int argc, char** argv, Args& args) {
  // Reading argv[1] relies on main having checked that there is at least one argument.
  args.command = argv[1];
  if (!VALUE_OPTIONS.count(args.command)) return "unknown command \"" + args.command + "\"";
  // An option in the place of the directory means that the directory was forgotten. Without this
  // test, "client --version 7" would take "--version" as the directory and then complain about
  // "7".
  if (argc < 3 || std::string(argv[2]).rfind("--", 0) == 0) {
    return args.command + (args.command == "keygen" ? " needs SECRET_KEY_FILE" : " needs CDN_DIR");
  }
  args.cdn = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    // --sign is kept out of VALUE_OPTIONS and allowed through its own list of commands. Its value
    // still lands in values like the others, where main looks it up.
    const bool signOption = option == "--sign" && std::find(SIGNING_COMMANDS.begin(), SIGNING_COMMANDS.end(),
                                                            args.command) != SIGNING_COMMANDS.end();
    if (Contains_(FLAG_OPTIONS, args.command, option)) {
      args.flags[option] = true;
    } else if (signOption || Contains_(VALUE_OPTIONS, args.command, option)) {
      if (i + 1 >= argc) return option + " needs a value";
      // A repeated value option is refused because it would be unclear which value counts.
      // Repeating a flag is harmless, as it only sets true again.
      if (args.values.count(option)) return option + " is given twice";
      args.values[option] = argv[++i];
    } else {
      return "unknown option \"" + option + "\" for " + args.command;
    }
  }
  return {};
}

// Checks that the named options are present, not that their values make sense. It stops at the
// first one missing and names it in the message.
bool Required_(const Args& args, std::initializer_list<const char*> names, std::string& message) {
  for (const char* name : names) {
    if (!args.values.count(name)) {
      message = args.command + " needs " + name;
      return false;
    }
  }
  return true;
}

// An absent option is no error here: it returns true and leaves version empty. Callers that
// dereference version afterwards must therefore run Required_ for the same option first.
bool VersionOption_(const Args& args, const std::string& name, std::optional<int>& version, std::string& message) {
  const auto it = args.values.find(name);
  if (it == args.values.end()) return true;
  int value = 0;
  if (!parseVersion(it->second, value)) {
    message = name + " must be a whole number from 1 to 2147483647, not \"" + it->second + "\"";
    return false;
  }
  version = value;
  return true;
}

// Without --env the caller's value stays, so each caller sets env to production beforehand.
bool EnvOption_(const Args& args, Environment& env, std::string& message) {
  const auto it = args.values.find("--env");
  if (it == args.values.end()) return true;
  if (parseEnvironment(it->second, env)) return true;
  message = "--env must be production, test, pre or review, not \"" + it->second + "\"";
  return false;
}

// The optional keeps "not given" apart from a given 0, which is a valid fraction.
bool RolloutOption_(const Args& args, std::optional<double>& rollout, std::string& message) {
  const auto it = args.values.find("--rollout");
  if (it == args.values.end()) return true;
  double value = 0;
  if (!parseRollout(it->second, value)) {
    message = "--rollout must be a number from 0 to 1, not \"" + it->second + "\"";
    return false;
  }
  rollout = value;
  return true;
}

// Progress goes to stderr, so stdout carries just the results: the help text, the public key line
// of keygen and the report of verify. It is also the callback handed to writePackage, verifyCdn
// and signTree.
void Progress_(const std::string& line) {
  std::cerr << "morvik-pack: " << line << std::endl;
}

int Failed_(const std::string& error) {
  std::cerr << "morvik-pack: error: " << error << "\n";
  return EXIT_FAILED;
}

// With --url-list: appends the package's address (--cdn-base + its path in
// the CDN directory) to the list of URLs the release adds.
bool ListUrl_(const Args& args, const fs::path& zip, std::string& error) {
  const auto list = args.values.find("--url-list");
  if (list == args.values.end()) return true;
  const auto base = args.values.find("--cdn-base");
  // lexically_relative compares the paths as text and does not look at the disk. It fits because
  // the callers build zip by joining args.cdn with a relative path: "cdn/12/client.zip" against
  // "cdn" gives "12/client.zip".
  return appendReleaseUrl(list->second, base == args.values.end() ? std::string() : base->second,
                          zip.lexically_relative(args.cdn), error);
}

// The packages a version document entry needs, relative to the CDN directory.
std::vector<fs::path> NeededPackages_(Environment env, const PublishedVersions& versions) {
  // A launcher version needs the packages of both editions, since one document entry serves both.
  // Launcher 12 in review gives special/review_12/launcher_S.zip and
  // special/review_12/launcher_V.zip. Fields left empty add nothing, so a change of the rollout
  // alone needs no package.
  std::vector<fs::path> needed;
  if (versions.launcher) {
    for (Edition edition : {Edition::Standard, Edition::Velqua})
      needed.push_back(versionDir(env, *versions.launcher) / launcherPackageName(edition));
  }
  if (versions.engine2) needed.push_back(versionDir(env, *versions.engine2) / clientPackageName(ClientKind::NewEngine));
  if (versions.oldClient)
    needed.push_back(versionDir(env, *versions.oldClient) / clientPackageName(ClientKind::OldEngine));
  return needed;
}

// Signs one written file of the tree when --sign was given.
bool SignWritten_(const Args& args, const fs::path& relative, std::string& error) {
  // Without a key this counts as success, so callers can chain it without asking whether --sign
  // was given.
  if (!args.signingKey) return true;
  if (!signTreeFile(args.cdn, relative, *args.signingKey, std::nullopt, error)) return false;
  Progress_("signed " + (args.cdn / relative).string());
  return true;
}

// The last step of the publish command and of --publish. It checks the packages, then updates the
// document, then signs it. The order matters: a document must not name a package that players
// cannot download, and the signature has to be made over the updated content.
int Publish_(const Args& args, Environment env, const PublishedVersions& versions) {
  const fs::path& cdn = args.cdn;
  std::error_code ec;
  std::string missing;
  for (const fs::path& package : NeededPackages_(env, versions)) {
    // The error code overload does not throw, so a path that cannot be examined counts as missing.
    // The loop goes on after the first one, and the message lists them all.
    if (!fs::is_regular_file(cdn / package, ec)) missing += " " + package.generic_string();
  }
  if (!missing.empty()) return Failed_("not publishing: the document would name missing packages:" + missing);
  std::string error;
  const fs::path doc = cdn / versionDocumentName(env);
  if (!updateVersionDocument(doc, versions, error)) return Failed_(error);
  Progress_("updated " + doc.string());
  if (!SignWritten_(args, versionDocumentName(env), error)) return Failed_(error);
  return EXIT_DONE;
}

int Launcher_(const Args& args) {
  std::string message;
  std::optional<int> version;
  Environment env = Environment::Production;
  std::optional<double> rollout;
  // The checks run from left to right and stop at the first failure, which leaves its text in
  // message. Required_ comes first, so *version and the at() calls below always find a value.
  if (!Required_(args, {"--version", "--exe"}, message) || !VersionOption_(args, "--version", version, message) ||
      !EnvOption_(args, env, message) || !RolloutOption_(args, rollout, message)) {
    return Usage_(message);
  }
  // The fraction is stored in the version document, which is only written when publishing. Without
  // --publish it would be dropped silently.
  if (rollout && !args.flags.count("--publish")) return Usage_("--rollout needs --publish");
  std::vector<Edition> editions = {Edition::Standard, Edition::Velqua};
  const auto edition = args.values.find("--edition");
  if (edition != args.values.end()) {
    if (edition->second == "standard")
      editions = {Edition::Standard};
    else if (edition->second == "velqua")
      editions = {Edition::Velqua};
    else if (edition->second != "both")
      return Usage_("--edition must be standard, velqua or both");
  }
  LauncherPackageRecipe recipe;
  recipe.exe = args.values.at("--exe");
  // The default is the last part of the path given to --exe: "build/launcher.bin" is packed as
  // "launcher.bin".
  recipe.exeName = args.values.count("--exe-name") ? args.values.at("--exe-name") : recipe.exe.filename().string();
  recipe.version = *version;
  recipe.env = env;
  recipe.remainLog = args.flags.count("--remain-log") != 0;
  // One recipe serves both rounds, and just its edition changes. The item list is made anew each
  // time, so nothing from the first edition's package reaches the second.
  for (Edition which : editions) {
    recipe.edition = which;
    std::vector<PackageItem> items;
    std::string error;
    const fs::path relative = versionDir(env, *version) / launcherPackageName(which);
    const fs::path zip = args.cdn / relative;
    // Each step runs only if the one before it succeeded: collect the entries, write the zip, sign
    // it, list its address. So an address is listed only for a package that was written and, with
    // --sign, signed.
    if (!launcherPackageItems(recipe, items, error) || !writePackage(zip, items, Progress_, error) ||
        !SignWritten_(args, relative, error) || !ListUrl_(args, zip, error)) {
      return Failed_(error);
    }
    Progress_("wrote " + zip.string());
  }
  if (!args.flags.count("--publish")) return EXIT_DONE;
  // A published launcher version covers both editions, so a run that made just one does not go on
  // to Publish_. Packages made in separate runs can be published together with the publish
  // command.
  if (editions.size() != 2) return Failed_("not publishing: --publish needs both editions' packages (--edition both)");
  PublishedVersions versions;
  versions.launcher = version;
  versions.launcherRollout = rollout;
  return Publish_(args, env, versions);
}

// Serves both the client and the engine command. The kind decides the name of the zip, is passed
// on to clientPackageItems and selects the version that --publish sets.
int Client_(const Args& args, ClientKind kind) {
  std::string message;
  std::optional<int> version;
  Environment env = Environment::Production;
  if (!Required_(args, {"--version", "--from"}, message) || !VersionOption_(args, "--version", version, message) ||
      !EnvOption_(args, env, message)) {
    return Usage_(message);
  }
  std::vector<PackageItem> items;
  std::string error;
  const fs::path relative = versionDir(env, *version) / clientPackageName(kind);
  const fs::path zip = args.cdn / relative;
  if (!clientPackageItems(kind, args.values.at("--from"), *version, items, error) ||
      !writePackage(zip, items, Progress_, error) || !SignWritten_(args, relative, error) ||
      !ListUrl_(args, zip, error)) {
    return Failed_(error);
  }
  Progress_("wrote " + zip.string() + " (" + std::to_string(items.size()) + " entries)");
  if (!args.flags.count("--publish")) return EXIT_DONE;
  // Sets just the field of the kind that was packed. The others stay empty, so Publish_ asks for
  // no other package.
  PublishedVersions versions;
  (kind == ClientKind::NewEngine ? versions.engine2 : versions.oldClient) = version;
  return Publish_(args, env, versions);
}

// Makes the difference package of the old-engine client. No version document is touched here: the
// file name itself carries both versions.
int Diff_(const Args& args) {
  std::string message;
  std::optional<int> oldVersion;
  std::optional<int> version;
  Environment env = Environment::Production;
  if (!Required_(args, {"--old-version", "--old", "--version", "--from"}, message) ||
      !VersionOption_(args, "--old-version", oldVersion, message) ||
      !VersionOption_(args, "--version", version, message) || !EnvOption_(args, env, message)) {
    return Usage_(message);
  }
  // Equal versions are refused too. This needs both values, which Required_ and VersionOption_
  // have ensured by now.
  if (*oldVersion >= *version) return Usage_("--old-version must be lower than --version");
  std::vector<PackageItem> items;
  DiffSummary summary;
  std::string error;
  // The package lies in the directory of the newer version. From 7 to 9 in production it is
  // 9/diff_7_9.zip.
  const fs::path relative = versionDir(env, *version) / diffPackageName(*oldVersion, *version);
  const fs::path zip = args.cdn / relative;
  if (!diffPackageItems(args.values.at("--old"), *oldVersion, args.values.at("--from"), *version, items, summary,
                        error) ||
      !writePackage(zip, items, Progress_, error) || !SignWritten_(args, relative, error) ||
      !ListUrl_(args, zip, error)) {
    return Failed_(error);
  }
  Progress_("wrote " + zip.string() + ": " + std::to_string(summary.added.size()) + " added, " +
            std::to_string(summary.changed.size()) + " changed");
  // Removed files are reported as warnings and do not change the exit code, since the package
  // itself is complete.
  for (const std::string& name : summary.removed) {
    std::cerr << "morvik-pack: warning: " << name << " is not in version " << *version
              << "; a difference package cannot remove it from installations of " << *oldVersion << "\n";
  }
  // The full client package may still be made later, so its absence is only a warning. The error
  // code overload makes an unreadable path count as missing instead of throwing.
  std::error_code ec;
  const fs::path full = args.cdn / versionDir(env, *version) / clientPackageName(ClientKind::OldEngine);
  if (!fs::is_regular_file(full, ec)) {
    std::cerr << "morvik-pack: warning: " << full.string()
              << " is missing; the launcher falls back to it when the difference package fails\n";
  }
  return EXIT_DONE;
}

int PublishCommand_(const Args& args) {
  std::string message;
  Environment env = Environment::Production;
  PublishedVersions versions;
  // The options are parsed straight into the fields of versions, so an option that was not given
  // leaves its field empty. --env has no default for this command, unlike for the package
  // commands.
  if (!Required_(args, {"--env"}, message) || !EnvOption_(args, env, message) ||
      !VersionOption_(args, "--launcher", versions.launcher, message) ||
      !VersionOption_(args, "--client", versions.oldClient, message) ||
      !VersionOption_(args, "--engine", versions.engine2, message) ||
      !RolloutOption_(args, versions.launcherRollout, message)) {
    return Usage_(message);
  }
  // --rollout counts as a change by itself. Without this test, a bare "publish CDN_DIR --env test"
  // would reach the document with nothing to set.
  if (!versions.launcher && !versions.oldClient && !versions.engine2 && !versions.launcherRollout) {
    return Usage_("publish needs at least one of --launcher, --client, --engine, --rollout");
  }
  return Publish_(args, env, versions);
}

// The current time in whole seconds since the Unix epoch, handed to verifyTreeSignatures.
std::int64_t NowSeconds_() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int Verify_(const Args& args) {
  // Stays empty without --key, and then the signature check and its part of the summary are left
  // out.
  std::optional<Trust::KeyRing> keys;
  if (const auto key = args.values.find("--key"); key != args.values.end()) {
    std::string text;
    std::error_code ec;
    // An existing file is read whole; any other value is taken as the key line itself. A mistyped
    // file name therefore ends up as key text, yields no key and is reported by the test below.
    if (fs::is_regular_file(key->second, ec)) {
      std::ifstream in(key->second, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
      text = key->second;
    }
    keys.emplace(std::vector<std::string>{text});
    if (keys->keys().empty()) return Usage_("--key is neither a minisign public key file nor a public key line");
  }
  VerifyReport report = verifyCdn(args.cdn, Progress_);
  int signedFiles = 0;
  if (keys) {
    for (std::string& problem : verifyTreeSignatures(args.cdn, *keys, NowSeconds_(), signedFiles)) {
      // Signature problems join those of the tree check, so both count in the total and in the
      // exit code.
      report.problems.push_back(std::move(problem));
    }
  }
  // The report is this command's result and goes to stdout, while the progress lines go to stderr.
  for (const std::string& problem : report.problems) std::cout << "problem: " << problem << "\n";
  std::cout << args.cdn.string() << ": " << report.documents << " version documents, " << report.packages
            << " packages checked, ";
  if (keys) std::cout << signedFiles << " signatures valid, ";
  std::cout << report.problems.size() << " problems\n";
  return report.problems.empty() ? EXIT_DONE : EXIT_FAILED;
}

int Keygen_(const Args& args) {
  const fs::path secret = args.cdn;
  fs::path pub = secret;
  // Swaps the last extension or adds one if there is none: "release.key" and "release" both give
  // "release.pub".
  pub.replace_extension(".pub");
  if (const auto it = args.values.find("--pub"); it != args.values.end()) pub = it->second;
  // Catches a secret key file that itself ends in ".pub" when no --pub is given. Both paths would
  // then be equal, and the two keys would be meant for one file.
  if (pub == secret) return Usage_("the public key file must differ from the secret key file");
  std::string line;
  std::string error;
  if (!generateKeyFiles(secret, pub, line, error)) return Failed_(error);
  Progress_("wrote " + secret.string() + " (secret) and " + pub.string() + " (public)");
  // The public key line goes alone to stdout, so a script can capture it without the progress
  // text.
  std::cout << line << "\n";
  return EXIT_DONE;
}

// Here --key names the secret key file, while for verify the same option gives the public key.
// Without --expires the optional stays empty and is passed on that way.
int Sign_(const Args& args) {
  std::string message;
  if (!Required_(args, {"--key"}, message)) return Usage_(message);
  std::optional<std::int64_t> expires;
  if (const auto it = args.values.find("--expires"); it != args.values.end()) {
    expires = Trust::parseUtcTime(it->second);
    if (!expires) return Usage_("--expires must be a UTC time YYYY-MM-DDTHH:MM:SSZ, not \"" + it->second + "\"");
  }
  Trust::SecretKey key;
  std::string error;
  // The key is loaded before signTree starts, so an unusable key file ends the command before any
  // file of the tree is signed.
  if (!loadSecretKey(args.values.at("--key"), key, error) || !signTree(args.cdn, key, expires, Progress_, error)) {
    return Failed_(error);
  }
  return EXIT_DONE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage_("no command given");
  const std::string first = argv[1];
  // Handled before Parse_, which would refuse these words as unknown commands and also insists on
  // a directory.
  if (first == "--help" || first == "-h" || first == "help") {
    std::cout << HELP;
    return EXIT_DONE;
  }
  Args args;
  const std::string message = Parse_(argc, argv, args);
  if (!message.empty()) return Usage_(message);
  // The key is loaded before the command runs, so a bad key file stops it before any package or
  // document is written. Only the write commands get here, as Parse_ refuses --sign for the rest.
  if (const auto sign = args.values.find("--sign"); sign != args.values.end()) {
    Trust::SecretKey key;
    std::string error;
    if (!loadSecretKey(sign->second, key, error)) return Failed_(error);
    args.signingKey = key;
  }
  if (args.command == "keygen") return Keygen_(args);
  if (args.command == "sign") return Sign_(args);
  if (args.command == "launcher") return Launcher_(args);
  if (args.command == "client") return Client_(args, ClientKind::OldEngine);
  if (args.command == "engine") return Client_(args, ClientKind::NewEngine);
  if (args.command == "diff") return Diff_(args);
  if (args.command == "publish") return PublishCommand_(args);
  // Only verify is left at this point, because Parse_ has refused every command that VALUE_OPTIONS
  // does not list. A command added there without a branch above would run the verification.
  return Verify_(args);
}
