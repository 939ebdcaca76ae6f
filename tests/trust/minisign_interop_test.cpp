// Interoperation with the standard minisign tool, both ways: its signatures
// (prehashed and legacy) verify here, and it accepts ours, with key files of
// either side.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/testsupport.h"
#include "trust/minisign.h"
#include "trust/verifier.h"

namespace {

namespace fs = std::filesystem;

// The redirections drop the tool's output and give it an empty standard input, so a prompt meets
// end of file instead of blocking the run. The result is the raw std::system status, which callers
// only compare with 0.
int run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
}

// Shell quoting for paths with spaces; the path itself must not contain a single quote.
std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

class MinisignInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a machine without the tool
    // reports this one message instead of a failure for each command.
    ASSERT_EQ(run("minisign -v"), 0) << "minisign is not installed (scripts/setup installs it)";
    morvik_test::writeFile(dir.path() / "engine2.zip", std::string(100000, 'p') + "end");
  }
  std::string sign(const std::string& commentText, std::string extra, const fs::path& secretKey) {
    const fs::path signature = dir.path() / "engine2.zip.minisig";
    // The previous signature goes first, so a failed run cannot leave an older file to be read as
    // this call's result.
    fs::remove(signature);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(run("minisign -S " + extra + " -s " + quoted(secretKey) + " -m " + quoted(dir.path() / "engine2.zip") +
                  " -t '" + commentText + "'"),
              0);
    return morvik_test::readFile(signature);
  }
  morvik_test::TempDir dir;
};

TEST_F(MinisignInterop, ItsSignaturesVerifyHere) {
  const fs::path pub = dir.path() / "tool.pub";
  const fs::path sec = dir.path() / "tool.key";
  // -W creates the key pair without a password; later signing then has nothing to ask for.
  ASSERT_EQ(run("minisign -G -W -p " + quoted(pub) + " -s " + quoted(sec)), 0);
  Trust::KeyRing keys({morvik_test::readFile(pub)});
  ASSERT_EQ(keys.keys().size(), 1u);
  const std::string path = (dir.path() / "engine2.zip").string();
  const Trust::Expectation expected{.fileName = "engine2.zip", .version = 8, .installedVersion = 7, .now = 0};
  for (const char* form : {"", "-l"}) {
    SCOPED_TRACE(*form ? "legacy" : "prehashed");
    const std::string signature = sign("file=engine2.zip version=8", form, sec);
    auto verdict = Trust::verifyFile(keys, signature, path, expected);
    EXPECT_TRUE(verdict.accepted) << verdict.reason;
    EXPECT_EQ(verdict.keyId, Trust::keyIdText(keys.keys()[0].id));
    // Same key and same bytes, but the signed version 7 is not the announced 8, so the comment
    // alone decides the refusal.
    EXPECT_FALSE(Trust::verifyFile(keys, sign("file=engine2.zip version=7", form, sec), path, expected).accepted);
  }
  // Our reading of its secret key file signs for it too.
  auto secret = Trust::parseSecretKeyFile(morvik_test::readFile(sec));
  ASSERT_TRUE(secret);
  EXPECT_EQ(Trust::publicKeyOf(*secret).key, keys.keys()[0].key);
}

TEST_F(MinisignInterop, ItAcceptsOurSignaturesAndKeys) {
  auto pair = Trust::generateKeyPair();
  ASSERT_TRUE(pair);
  const fs::path pub = dir.path() / "ours.pub";
  const fs::path sec = dir.path() / "ours.key";
  morvik_test::writeFile(pub, Trust::publicKeyFileText(pair->publicKey));
  morvik_test::writeFile(sec, Trust::secretKeyFileText(pair->secretKey, "morvik-pack secret key"));
  const std::string data = morvik_test::readFile(dir.path() / "engine2.zip");
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // A prehashed signature is made over this digest, whereas the legacy form further down is handed
  // the file's bytes themselves.
  Trust::PrehashStream hash;
  hash.update(bytes, data.size());
  const auto digest = hash.finish();
  const fs::path signature = dir.path() / "engine2.zip.minisig";
  // No signature path is given, so the tool looks for engine2.zip.minisig beside the package.
  // Rewriting that one file is enough to reuse the command for the prehashed, the legacy and the
  // altered signature.
  const std::string verifyCommand = "minisign -V -p " + quoted(pub) + " -m " + quoted(dir.path() / "engine2.zip");

  morvik_test::writeFile(signature,
                         Trust::signatureFileText(pair->secretKey, Trust::SignatureAlgorithm::Prehashed, digest.data(),
                                                  digest.size(), "file=engine2.zip version=8"));
  EXPECT_EQ(run(verifyCommand), 0);
  EXPECT_EQ(
      run("minisign -V -P " + Trust::publicKeyLine(pair->publicKey) + " -m " + quoted(dir.path() / "engine2.zip")), 0);
  morvik_test::writeFile(signature, Trust::signatureFileText(pair->secretKey, Trust::SignatureAlgorithm::Legacy, bytes,
                                                             data.size(), "file=engine2.zip version=8"));
  EXPECT_EQ(run(verifyCommand), 0);
  // The tool refuses what it should: a changed trusted comment.
  std::string tampered = morvik_test::readFile(signature);
  // Both texts are 9 characters long, so only the digit changes and the layout of the file stays
  // as it was.
  tampered.replace(tampered.find("version=8"), 9, "version=9");
  morvik_test::writeFile(signature, tampered);
  EXPECT_NE(run(verifyCommand), 0);
  // It signs with our secret key file, and that verifies here.
  const std::string toolSigned = sign("file=engine2.zip version=8", "", sec);
  Trust::KeyRing keys({Trust::publicKeyLine(pair->publicKey)});
  EXPECT_TRUE(
      Trust::verifyFile(
          keys, toolSigned, (dir.path() / "engine2.zip").string(),
          Trust::Expectation{.fileName = "engine2.zip", .version = 8, .installedVersion = std::nullopt, .now = 0})
          .accepted);
}

}  // namespace
