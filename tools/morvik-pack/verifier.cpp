/*
 * Walks a CDN directory in two passes and collects its findings as text in one report instead of
 * stopping at the first. The first pass starts from the version documents: the versions they name
 * lead to zips, which are unpacked into numbered scratch directories and compared with the
 * archive's own listing, the version files and the checksum lists. The second pass unpacks the
 * zips that the first did not reach. It knows these from the shared set of checked paths, so the
 * documents have to come first.
 */
#include "verifier.h"

#include <minizip/unzip.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>

#include "cdnlayout.h"
#include "install/checksum.h"
#include "install/unzip.h"
#include "log/log.h"
#include "settings/cmdline.h"
#include "settings/launcherdefine.h"
#include "versiondocs.h"

namespace morvikpack {

namespace fs = std::filesystem;

namespace {

// unzFile is itself a pointer type, so unique_ptr gets its pointee and this deleter. ListZip_ can
// then return from the middle of its loop and still close the archive.
struct ZipCloser {
  void operator()(std::remove_pointer_t<unzFile>* zip) const { unzClose(zip); }
};

constexpr unsigned long HOST_UNIX = 3;
// The file type field of a Unix mode, in octal: 0120777 masked with it gives 0120000, a link,
// while 0100644 gives 0100000, a regular file.
constexpr unsigned TYPE_MASK = 0170000;
constexpr unsigned TYPE_SYMLINK = 0120000;

struct ZipEntry {
  std::string name;
  std::uint64_t size = 0;
  bool symlink = false;
  // The trailing separator alone marks a directory. An empty name counts as a file, and the test
  // for it keeps back() from being called on an empty string.
  bool directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

// The entries as the archive lists them; false when it cannot be read.
bool ListZip_(const fs::path& zipPath, std::vector<ZipEntry>& entries) {
  std::unique_ptr<std::remove_pointer_t<unzFile>, ZipCloser> zip(unzOpen64(zipPath.c_str()));
  if (!zip) return false;
  // The zip format stores a name's length in 16 bits, so the longest name (65535 bytes) fits with
  // its terminator and is never cut.
  std::vector<char> name(65536);
  int rc = unzGoToFirstFile(zip.get());
  for (; rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip.get(), &info, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK) {
      return false;
    }
    ZipEntry entry;
    entry.name.assign(name.data(), info.size_filename);
    entry.size = info.uncompressed_size;
    // The upper attribute bits are a Unix mode only if the high byte of "version made by" says
    // Unix. For example, version 0x0314 gives 3, and attributes 0xA1FF0000 shift down to 0120777,
    // a link.
    entry.symlink = (info.version >> 8) == HOST_UNIX && ((info.external_fa >> 16) & TYPE_MASK) == TYPE_SYMLINK;
    entries.push_back(std::move(entry));
  }
  // The loop ends on any code but UNZ_OK. Only the end-of-list code proves that the whole listing
  // was read; a directory that breaks off midway is a failure, not a short list.
  return rc == UNZ_END_OF_LIST_OF_FILE;
}

// One object serves one run, since the counters, the checked set and the report are never reset.
// The progress callback is held by reference and must outlive the object.
class Verifier {
 public:
  Verifier(fs::path cdnDir, const ProgressFn& progress) : m_cdn(std::move(cdnDir)), m_progress(progress) {}

  VerifyReport run() {
    std::error_code ec;
    if (!fs::is_directory(m_cdn, ec)) {
      Problem_(m_cdn.string() + " is not a directory");
      return m_report;
    }
    // mkdtemp overwrites the six X characters in this buffer, so afterwards pattern holds the name
    // of a new directory that belongs to this run alone.
    std::string pattern = (fs::temp_directory_path(ec) / "morvik-pack-verify-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      Problem_("cannot create a scratch directory under " + fs::temp_directory_path(ec).string());
      return m_report;
    }
    m_scratch = pattern;
    // Created only once the directory exists, so the early returns above have nothing to remove.
    // The error_code form of remove_all keeps a failed removal from throwing out of a destructor.
    struct Remover {
      fs::path dir;
      ~Remover() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
      }
    } remover{m_scratch};

    // Test and pre-production share one document.
    for (Environment env : {Environment::Production, Environment::Pre, Environment::Review}) Document_(env);
    // Document_ counts a document as soon as its file exists, so an unreadable one brings its own
    // problem and not this one as well.
    if (m_report.documents == 0) {
      Problem_("no version document: none of version.json, pre_version.json, review_version.json is in " +
               m_cdn.string());
    }
    AllOtherZips_();
    return m_report;
  }

 private:
  void Problem_(const std::string& text) { m_report.problems.push_back(text); }
  std::string Rel_(const fs::path& path) const { return fs::relative(path, m_cdn).generic_string(); }

  // A fresh directory for each check keeps files of one package from passing for those of another.
  // None is removed before run() ends, so the temporary file system must hold everything unpacked
  // at once.
  fs::path NewScratch_() {
    const fs::path dir = m_scratch / std::to_string(++m_scratchCount);
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
  }

  // Unpacks with the launcher's unpacker into dir and checks that every entry
  // arrived. False (with problems recorded) when the package cannot be installed.
  bool Install_(const fs::path& zip, const fs::path& dir) {
    // Recorded before anything can fail, so that AllOtherZips_ does not report a broken archive a
    // second time. The canonical form makes different spellings of one path match.
    m_checked.insert(fs::weakly_canonical(zip));
    ++m_report.packages;
    if (m_progress) m_progress("checking " + Rel_(zip));
    std::vector<ZipEntry> entries;
    if (!ListZip_(zip, entries)) {
      Problem_(Rel_(zip) + ": not a readable zip archive");
      return false;
    }
    // The verifier sends no events; failures are only logged.
    const auto logOnly = [](const std::string& text) { LOG_ERROR("%s", text.c_str()); };
    const bool unpacked = Install::unzipFile(zip.string(), dir.string() + "/", 0, nullptr, logOnly);
    bool clean = true;
    std::error_code ec;
    // The comparison also runs after the unpacker has failed, so that the report can name the
    // entries concerned.
    for (const ZipEntry& entry : entries) {
      if (entry.symlink) {
        Problem_(Rel_(zip) + ": " + entry.name + " is a symbolic link, which the launcher does not install");
        clean = false;
        continue;
      }
      const fs::path target = dir / entry.name;
      // A file must have exactly the uncompressed size that the archive declares, so a cut-off one
      // is noticed too. The size is asked for only once the path is known to be a regular file.
      const bool there = entry.directory() ? fs::is_directory(target, ec)
                                           : fs::is_regular_file(target, ec) && fs::file_size(target, ec) == entry.size;
      if (!there) {
        Problem_(Rel_(zip) + ": " + entry.name + " was not installed (unsafe or damaged entry)");
        clean = false;
      }
    }
    // Added only when no single entry has been blamed, as the lines above already explain the
    // failure otherwise.
    if (!unpacked && clean) Problem_(Rel_(zip) + ": the launcher's unpacker reports a failure");
    return unpacked && clean;
  }

  // The launcher verifies its own package; the client packages need a list
  // only to be checked here, so for them a missing list is no fault.
  void Checksums_(const fs::path& zip, const fs::path& dir, bool required, bool allFilesListed) {
    const fs::path list = dir / CHECKSUM_LIST;
    std::error_code ec;
    if (!fs::exists(list, ec)) {
      if (required) Problem_(Rel_(zip) + ": no " + CHECKSUM_LIST + ", so the launcher installs it unchecked");
      return;
    }
    // Lets the general message further down appear only when the loop over the digests has found
    // no specific reason.
    const std::size_t problemsBefore = m_report.problems.size();
    const auto listed = Install::parseChecksumFile(list.string());
    for (const auto& [name, digest] : listed) {
      Install::Md5Digest actual{};
      if (!Install::md5OfFile((dir / name).string(), actual)) {
        Problem_(Rel_(zip) + ": " + CHECKSUM_LIST + " names " + name + ", which the package does not hold");
      } else if (actual != digest) {
        Problem_(Rel_(zip) + ": " + name + " does not match its digest in " + CHECKSUM_LIST);
      }
    }
    // Names the launcher refuses (outside the directory) fail its check without a digest being compared.
    if (!Install::verifyChecksumFile(list.string()) && m_report.problems.size() == problemsBefore) {
      Problem_(Rel_(zip) + ": the launcher's checksum check fails");
    }
    // Only the launcher's package has to list each of its files. For the client packages the check
    // ends here, and files outside the list are accepted.
    if (!allFilesListed) return;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string name = fs::relative(it->path(), dir).generic_string();
      if (name != CHECKSUM_LIST && !listed.count(name)) {
        Problem_(Rel_(zip) + ": " + name + " is not in " + CHECKSUM_LIST + ", so the launcher installs it unchecked");
      }
    }
  }

  // A result of -1 is reported as a missing member. With 101 published and 100 in the package, the
  // problem reads "is 100, expected 101".
  void ExpectInt_(const fs::path& zip, const fs::path& file, const char* member, int expected) {
    const int actual = Settings::readConfigInt(file.string(), member);
    if (actual != expected) {
      Problem_(Rel_(zip) + ": \"" + member + "\" in " + file.filename().string() + " is " +
               (actual == -1 ? std::string("missing") : std::to_string(actual)) + ", expected " +
               std::to_string(expected));
    }
  }

  bool Exists_(const std::string& docName, const char* what, int version, const fs::path& zip) {
    std::error_code ec;
    if (fs::is_regular_file(zip, ec)) return true;
    Problem_(docName + " names " + what + " " + std::to_string(version) + ", but " + Rel_(zip) + " is missing");
    return false;
  }

  void Document_(Environment env) {
    const std::string docName = versionDocumentName(env);
    const fs::path docPath = m_cdn / docName;
    std::error_code ec;
    if (!fs::exists(docPath, ec)) return;
    ++m_report.documents;
    PublishedVersions versions;
    std::string error;
    if (!readVersionDocument(docPath, versions, error)) {
      Problem_(docName + ": " + error);
      return;
    }
    if (versions.launcher) Launcher_(env, docName, *versions.launcher);
    if (versions.engine2) Client_(env, docName, ClientKind::NewEngine, *versions.engine2);
    // Only the old-engine client has difference packages, so no other version leads to Diffs_.
    if (versions.oldClient) {
      Client_(env, docName, ClientKind::OldEngine, *versions.oldClient);
      Diffs_(env, *versions.oldClient);
    }
  }

  // Each launcher version needs the packages of both editions. A fault in one moves on to the
  // other, so a single run reports on both.
  void Launcher_(Environment env, const std::string& docName, int version) {
    for (Edition edition : {Edition::Standard, Edition::Velqua}) {
      const fs::path zip = m_cdn / versionDir(env, version) / launcherPackageName(edition);
      if (!Exists_(docName, "launcher", version, zip)) continue;
      const fs::path dir = NewScratch_();
      if (!Install_(zip, dir)) continue;
      const fs::path versionFile = dir / LAUNCHER_VERSION_FILE;
      ExpectInt_(zip, versionFile, "launcherVersion", version);
      ExpectInt_(zip, versionFile, "isKesto", edition == Edition::Velqua ? 1 : 0);
      std::string envText;
      Settings::readConfig(versionFile.string(), "env", envText);
      // Production refuses just the three names of the other environments, so an empty or unknown
      // value passes there. Review wants its own name exactly, and the remaining document accepts
      // "test" or "pre", because those two share it.
      const bool envFits = env == Environment::Production ? envText != "test" && envText != "pre" && envText != "review"
                           : env == Environment::Review   ? envText == "review"
                                                          : envText == "test" || envText == "pre";
      if (!envFits) Problem_(Rel_(zip) + ": \"env\" \"" + envText + "\" does not fit " + docName);
      // The executable may be packed with or without its extension: a name such as "start.exe" is
      // cut to "start", and both forms are looked for.
      std::string exe = Settings::LAUNCHER_EXE_NAME;
      if (exe.size() > 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0) exe.resize(exe.size() - 4);
      if (!fs::is_regular_file(dir / exe, ec_) && !fs::is_regular_file(dir / (exe + ".exe"), ec_)) {
        Problem_(Rel_(zip) + ": no launcher executable (" + exe + " or " + exe + ".exe)");
      }
      Checksums_(zip, dir, true, true);
    }
  }

  void Client_(Environment env, const std::string& docName, ClientKind kind, int version) {
    const fs::path zip = m_cdn / versionDir(env, version) / clientPackageName(kind);
    const char* what = kind == ClientKind::NewEngine ? "new-engine client" : "old-engine client";
    if (!Exists_(docName, what, version, zip)) return;
    const fs::path dir = NewScratch_();
    if (!Install_(zip, dir)) return;
    ExpectInt_(zip, dir / clientVersionFileName(kind), clientVersionMember(kind).c_str(), version);
    Checksums_(zip, dir, false, false);
  }

  // Difference packages are optional (the launcher falls back to the full
  // package), but one that is there must lead from its old version to this one.
  void Diffs_(Environment env, int version) {
    const fs::path dir = m_cdn / versionDir(env, version);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // rfind with position 0 can match only at the start, so this is a prefix test.
      if (name.rfind("diff_", 0) != 0 || it->path().extension() != ".zip") continue;
      // The 9 characters taken off are "diff_" (5) and ".zip" (4): "diff_104_105.zip" has 16,
      // which leaves the 7 of "104_105". The shortest possible name, "diff_.zip", leaves an empty
      // middle that the next test refuses.
      const std::string middle = name.substr(5, name.size() - 9);
      const std::size_t underscore = middle.find('_');
      int from = 0;
      int to = 0;
      // The test for the underscore must stay first, since the substr calls rely on a valid
      // position. In the directory of 105, "diff_104_105.zip" passes, while "diff_105_104.zip"
      // fails because it leads to 104.
      if (underscore == std::string::npos || !parseVersion(middle.substr(0, underscore), from) ||
          !parseVersion(middle.substr(underscore + 1), to) || to != version || from >= to) {
        Problem_(Rel_(it->path()) + ": the launcher never asks for this name (expected diff_<old>_" +
                 std::to_string(version) + ".zip with an older version)");
        continue;
      }
      const fs::path scratch = NewScratch_();
      const fs::path base = m_cdn / versionDir(env, from) / clientPackageName(ClientKind::OldEngine);
      if (fs::is_regular_file(base, ec)) {
        // The old full package goes into the same directory first, so the difference package lands
        // on top of it as in an update. If the base fails, the difference package is left
        // unchecked here, and AllOtherZips_ later unpacks it alone.
        if (!Install_(base, scratch)) continue;
      } else if (m_progress) {
        m_progress(Rel_(it->path()) + ": no " + Rel_(base) + " to apply it to; checking it alone");
      }
      if (!Install_(it->path(), scratch)) continue;
      ExpectInt_(it->path(), scratch / clientVersionFileName(ClientKind::OldEngine), "clientVersion", version);
      Checksums_(it->path(), scratch, false, false);
    }
  }

  // These zips belong to no published version, so they only have to unpack; no version file or
  // checksum list is compared.
  void AllOtherZips_() {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(m_cdn, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file() || it->path().extension() != ".zip") continue;
      if (m_checked.count(fs::weakly_canonical(it->path()))) continue;
      Install_(it->path(), NewScratch_());
    }
  }

  fs::path m_cdn;
  const ProgressFn& m_progress;
  fs::path m_scratch;
  int m_scratchCount = 0;
  std::set<fs::path> m_checked;
  std::error_code ec_;
  VerifyReport m_report;
};

}  // namespace

VerifyReport verifyCdn(const fs::path& cdnDir, const ProgressFn& progress) {
  return Verifier(cdnDir, progress).run();
}

}  // namespace morvikpack
