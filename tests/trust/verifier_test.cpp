// The signature check: what it accepts, and a table of attacks it refuses.

#include "trust/verifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/testsupport.h"
#include "trust/minisign.h"
#include "trust/trustedcomment.h"

namespace {

using Trust::Expectation;
using Trust::KeyRing;
using Trust::SignatureAlgorithm;

// The fixed clock given to each package() expectation. Expiry is tested relative to it: a comment
// valid until kNow + 60 is accepted and one that ended at kNow - 1 is refused, whatever the real
// date is.
constexpr std::int64_t kNow = 1'800'000'000;  // 2027-01-15

// Each Signer generates its own key pair, so two of them in a test stand for a listed key and a
// foreign one.
struct Signer {
  Trust::KeyPair pair = *Trust::generateKeyPair();
  std::string sign(const std::string& data, const std::string& comment,
                   SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // The legacy form signs the data itself; the prehashed form below signs only the digest of the
    // data. Passing the wrong one of the two would give a well-formed signature that does not
    // verify.
    if (algorithm == SignatureAlgorithm::Legacy) {
      return Trust::signatureFileText(pair.secretKey, algorithm, bytes, data.size(), comment);
    }
    Trust::PrehashStream hash;
    hash.update(bytes, data.size());
    const auto digest = hash.finish();
    return Trust::signatureFileText(pair.secretKey, algorithm, digest.data(), digest.size(), comment);
  }
  std::string publicLine() const { return Trust::publicKeyLine(pair.publicKey); }
};

// Expectation for a versioned package: the signed name and version must be those given here, and
// the version may not be below the installed one. Version documents build their Expectation by
// hand, with both versions empty.
Expectation package(const std::string& name, std::uint64_t version, std::uint64_t installed) {
  return Expectation{.fileName = name, .version = version, .installedVersion = installed, .now = kNow};
}

// Replaces the character at the given position of the given line (0-based)
// with another base64 digit.
std::string flipInLine(const std::string& text, int lineIndex, std::size_t column) {
  std::string result = text;
  std::size_t at = 0;
  // Each round moves to the character after the next newline, so lineIndex 1 ends at the start of
  // the second line. The text must have that many newlines and the column must lie inside the
  // line.
  for (int i = 0; i < lineIndex; ++i) at = result.find('\n', at) + 1;
  char& c = result[at + column];
  // An 'A' becomes 'B' and any other character becomes 'A', so the text is sure to change and
  // still decodes as base64. The refusal then comes from the signature check and not from the
  // parser.
  c = c == 'A' ? 'B' : 'A';
  return result;
}

TEST(Verifier, AcceptsBothFormsOfAGoodSignatureAndReportsTheKeyId) {
  Signer signer;
  KeyRing keys({signer.publicLine()});
  const std::string data = "engine two package bytes";
  for (auto algorithm : {SignatureAlgorithm::Prehashed, SignatureAlgorithm::Legacy}) {
    const std::string signature = signer.sign(data, "file=engine2.zip version=8", algorithm);
    auto verdict = Trust::verifyBytes(keys, signature, data, package("engine2.zip", 8, 7));
    EXPECT_TRUE(verdict.accepted) << verdict.reason;
    EXPECT_EQ(verdict.keyId, Trust::keyIdText(signer.pair.publicKey.id));
    EXPECT_EQ(verdict.comment.version, 8u);
  }
}

TEST(Verifier, FileChecksTheWholeFileOnDisk) {
  Signer signer;
  KeyRing keys({signer.publicLine()});
  morvik_test::TempDir dir;
  // 3 << 20 is 3145728 bytes. The one differing byte sits at 2097157, past the first two
  // mebibytes, so a check that stopped after its first buffer would miss it.
  std::string data(3 << 20, 'x');  // more than one read buffer
  data[(2 << 20) + 5] = 'y';
  morvik_test::writeFile(dir.path() / "client.zip", data);
  const std::string path = (dir.path() / "client.zip").string();
  for (auto algorithm : {SignatureAlgorithm::Prehashed, SignatureAlgorithm::Legacy}) {
    const std::string signature = signer.sign(data, "file=client.zip version=3", algorithm);
    EXPECT_TRUE(Trust::verifyFile(keys, signature, path, package("client.zip", 3, 0)).accepted);
    std::string flipped = data;
    // Turns the 'y' back into 'x': the size stays the same and only the content can give the
    // change away.
    flipped[(2 << 20) + 5] = 'x';
    morvik_test::writeFile(dir.path() / "client.zip", flipped);
    EXPECT_EQ(Trust::verifyFile(keys, signature, path, package("client.zip", 3, 0)).reason,
              "signature does not match the file");
    // The second algorithm signs the unchanged data, so the file must hold it again before the
    // next round.
    morvik_test::writeFile(dir.path() / "client.zip", data);
  }
  EXPECT_FALSE(Trust::verifyFile(keys, signer.sign(data, "file=client.zip version=3"),
                                 (dir.path() / "missing.zip").string(), package("missing.zip", 3, 0))
                   .accepted);
}

TEST(Verifier, VersionDocumentsNeedNoVersionAndMayExpire) {
  Signer signer;
  KeyRing keys({signer.publicLine()});
  const std::string doc = R"({"launcherVersion": 101})";
  // An empty version means that the comment need not name one, and an empty installed version
  // leaves nothing to compare for a rollback.
  const Expectation expected{
      .fileName = "version.json", .version = std::nullopt, .installedVersion = std::nullopt, .now = kNow};
  EXPECT_TRUE(Trust::verifyBytes(keys, signer.sign(doc, "file=version.json"), doc, expected).accepted);
  const std::string later = Trust::trustedCommentText("version.json", std::nullopt, kNow + 60);
  EXPECT_TRUE(Trust::verifyBytes(keys, signer.sign(doc, later), doc, expected).accepted);
  // A signer's extra tokens are ignored.
  EXPECT_TRUE(Trust::verifyBytes(keys, signer.sign(doc, "build=77 file=version.json channel"), doc, expected).accepted);
}

// Every row is an attack on a downloaded package or document; each must be
// refused with a reason that names it.
TEST(Verifier, RefusesEveryAttackOfTheTable) {
  Signer trusted;
  Signer stranger;
  const std::string data = "PK\x03\x04 the engine two package";
  const std::string good = trusted.sign(data, "file=engine2.zip version=8");
  const std::string doc = R"({"engine2Version": 8})";
  // One row holds all that verifyBytes is given. The reason has a second use: the loop derives the
  // expected otherContent from its exact text, so rewording it in a row can also change that
  // expectation.
  struct Attack {
    const char* name;
    std::vector<std::string> keys;
    std::string signature;
    std::string data;
    Expectation expected;
    const char* reason;  // a part of the refusal's reason
  };
  std::string oneByteFlipped = data;
  // Index 7 is the 'e' of "the", which becomes 'd'; the length and the leading bytes stay as they
  // were.
  oneByteFlipped[7] ^= 0x01;
  const Attack attacks[] = {
      {"wrong key",
       {trusted.publicLine()},
       stranger.sign(data, "file=engine2.zip version=8"),
       data,
       package("engine2.zip", 8, 7),
       "not trusted"},
      {"one byte flipped in the package",
       {trusted.publicLine()},
       good,
       oneByteFlipped,
       package("engine2.zip", 8, 7),
       "does not match"},
      {"one byte flipped in the trusted comment",
       {trusted.publicLine()},
       [&] {
         // The expectation of this row announces version 9 as well, so the altered comment would
         // pass the version comparison and only its signature can refuse it.
         std::string s = good;
         s.replace(s.find("version=8"), 9, "version=9");
         return s;
       }(),
       data,
       package("engine2.zip", 9, 7),
       "trusted comment signature invalid"},
      {"one base64 digit flipped in the signature",
       {trusted.publicLine()},
       flipInLine(good, 1, 30),
       data,
       package("engine2.zip", 8, 7),
       "trusted comment signature invalid"},
      {"one base64 digit flipped in the comment signature",
       {trusted.publicLine()},
       flipInLine(good, 3, 20),
       data,
       package("engine2.zip", 8, 7),
       "trusted comment signature invalid"},
      {"valid signature of another file",
       {trusted.publicLine()},
       trusted.sign(data, "file=client.zip version=8"),
       data,
       package("engine2.zip", 8, 7),
       "is for client.zip"},
      {"signature of the same name in another folder",
       {trusted.publicLine()},
       trusted.sign(data, "file=8/engine2.zip version=8"),
       data,
       package("engine2.zip", 8, 7),
       "is for"},
      {"announced version differs",
       {trusted.publicLine()},
       good,
       data,
       package("engine2.zip", 9, 7),
       "not the announced 9"},
      {"older signed version (rollback)",
       {trusted.publicLine()},
       trusted.sign(data, "file=engine2.zip version=6"),
       data,
       package("engine2.zip", 6, 7),
       "older than the installed 7"},
      {"package signature without a version",
       {trusted.publicLine()},
       trusted.sign(data, "file=engine2.zip"),
       data,
       package("engine2.zip", 8, 7),
       "no version"},
      {"expired version document (freeze)",
       {trusted.publicLine()},
       trusted.sign(doc, Trust::trustedCommentText("version.json", std::nullopt, kNow - 1)),
       doc,
       Expectation{.fileName = "version.json", .version = std::nullopt, .installedVersion = std::nullopt, .now = kNow},
       "expired"},
      {"missing .minisig", {trusted.publicLine()}, "", data, package("engine2.zip", 8, 7), "incomplete"},
      {".minisig of 10 MB",
       {trusted.publicLine()},
       good + std::string(10 << 20, ' '),
       data,
       package("engine2.zip", 8, 7),
       "too large"},
      {".minisig of junk",
       {trusted.publicLine()},
       "untrusted comment: x\n!!!!\ntrusted comment: y\n????\n",
       data,
       package("engine2.zip", 8, 7),
       "malformed"},
      {"binary junk",
       {trusted.publicLine()},
       std::string("\x00\xff\n\x01\n\n\n", 7),
       data,
       package("engine2.zip", 8, 7),
       "untrusted comment"},
      {"key list with only a malformed key", {"RWQnot-a-key"}, good, data, package("engine2.zip", 8, 7), "not trusted"},
      {"key list with a truncated trusted key",
       {trusted.publicLine().substr(0, 40)},
       good,
       data,
       package("engine2.zip", 8, 7),
       "not trusted"},
      {"no file name in the comment",
       {trusted.publicLine()},
       trusted.sign(data, "version=8"),
       data,
       package("engine2.zip", 8, 7),
       "names no file"},
      {"malformed expiry",
       {trusted.publicLine()},
       trusted.sign(data, "file=engine2.zip version=8 expires=2099-02-30T00:00:00Z"),
       data,
       package("engine2.zip", 8, 7),
       "expiry"},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    KeyRing keys(attack.keys);
    // Also holds for the rows whose list has no usable key: a list that was given but cannot be
    // read must refuse the content, not switch the check off.
    EXPECT_TRUE(keys.required());
    auto verdict = Trust::verifyBytes(keys, attack.signature, attack.data, attack.expected);
    EXPECT_FALSE(verdict.accepted);
    EXPECT_NE(verdict.reason.find(attack.reason), std::string::npos) << verdict.reason;
    // Only a trusted signature that vouches for other bytes or another
    // version leaves hope for another copy of the file.
    const std::string reason = attack.reason;
    // True for two rows only, the flipped package byte and the announced version 9. Elsewhere, as
    // with a foreign key or a damaged signature, the verdict says nothing against the bytes
    // themselves.
    EXPECT_EQ(verdict.otherContent, reason == "does not match" || reason == "not the announced 9");
  }
}

// Three strings go in, and one key and two malformed entries come out. The good key must verify as
// if it stood alone, so a mistake in one entry does not disable the rest of the list.
TEST(Verifier, MalformedKeysAreLeftOutAndTheOthersStillCount) {
  Signer signer;
  KeyRing keys({"garbage", signer.publicLine(), ""});
  EXPECT_TRUE(keys.required());
  EXPECT_EQ(keys.keys().size(), 1u);
  EXPECT_EQ(keys.malformed().size(), 2u);
  const std::string data = "x";
  EXPECT_TRUE(
      Trust::verifyBytes(keys, signer.sign(data, "file=a.zip version=1"), data, package("a.zip", 1, 0)).accepted);
  // Only a ring built from no entries at all asks for no signature.
  EXPECT_FALSE(KeyRing().required());
}

TEST(Verifier, UrlNamesAndSignatureUrls) {
  struct Row {
    const char* url;
    const char* name;
    const char* signatureUrl;
  };
  // The suffix goes after the path and before the query or fragment, so a cache-bypassing query
  // stays in effect for the signature too. In the third row the slash inside "sig=a/b" must not be
  // taken for a path separator, which would give the name "b".
  const Row rows[] = {
      {"http://h/cdn/client/101/launcher_S.zip", "launcher_S.zip", "http://h/cdn/client/101/launcher_S.zip.minisig"},
      {"http://h/cdn/client/version.json?1700000000", "version.json",
       "http://h/cdn/client/version.json.minisig?1700000000"},
      {"http://h/r/game.zip?sig=a/b#frag", "game.zip", "http://h/r/game.zip.minisig?sig=a/b#frag"},
      {"http://h/", "", "http://h/.minisig"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Trust::fileNameOfUrl(row.url), row.name) << row.url;
    EXPECT_EQ(Trust::signatureUrlOf(row.url), row.signatureUrl) << row.url;
  }
}

// Tokens are split at spaces and tabs, with runs of them counting as one. For a repeated key the
// first value stays: "file=other" at the end does not replace engine2.zip.
TEST(TrustedComment, ReadsKnownTokensAndIgnoresTheRest) {
  auto comment = Trust::parseTrustedComment("  timestamp:1700000000\tfile=engine2.zip  version=8 x=y file=other");
  ASSERT_TRUE(comment);
  EXPECT_EQ(comment->file, "engine2.zip");
  EXPECT_EQ(comment->version, 8u);
  EXPECT_FALSE(comment->expires);
  comment = Trust::parseTrustedComment("file=version.json expires=2027-01-15T08:00:00Z");
  ASSERT_TRUE(comment);
  EXPECT_EQ(comment->expires, Trust::parseUtcTime("2027-01-15T08:00:00Z"));
  EXPECT_EQ(Trust::utcTimeText(*comment->expires), "2027-01-15T08:00:00Z");
  EXPECT_EQ(Trust::parseUtcTime("1970-01-01T00:00:00Z"), 0);
  // The last second of a leap day, one before 1709251200, the start of 1 March 2024.
  EXPECT_EQ(Trust::parseUtcTime("2024-02-29T23:59:59Z"), 1709251199);
}

// A known key with a bad value spoils the whole comment, unlike an unknown token, which is
// skipped. The version 18446744073709551616 is 2^64, one more than 64 bits hold. Among the times
// are month 13, 29 February of a year that is not a leap year, hour 24 and a missing Z.
TEST(TrustedComment, RefusesMalformedValuesOfKnownKeys) {
  for (const char* text : {"file=", "file=a version=", "file=a version=-1", "file=a version=8a",
                           "file=a version=18446744073709551616", "file=a expires=2027-01-15 08:00:00Z",
                           "file=a expires=2027-13-01T00:00:00Z", "file=a expires=2023-02-29T00:00:00Z",
                           "file=a expires=2027-01-15T24:00:00Z", "file=a expires=2027-01-15T08:00:00"}) {
    EXPECT_FALSE(Trust::parseTrustedComment(text)) << text;
  }
  // The largest 64-bit value is still read exactly, which puts the limit right between this and
  // the refused number above.
  EXPECT_EQ(Trust::parseTrustedComment("file=a version=18446744073709551615")->version, 18446744073709551615ull);
}

// Writing and parsing must be inverse for both kinds of key file, and the public key derived from
// the parsed secret key must be the one generated with it.
TEST(Minisign, KeysRoundTripThroughTheirFiles) {
  auto pair = Trust::generateKeyPair();
  ASSERT_TRUE(pair);
  auto secret = Trust::parseSecretKeyFile(Trust::secretKeyFileText(pair->secretKey, "test key"));
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->key, pair->secretKey.key);
  EXPECT_EQ(Trust::publicKeyOf(*secret).key, pair->publicKey.key);
  auto publicKey = Trust::parsePublicKey(Trust::publicKeyFileText(pair->publicKey));
  ASSERT_TRUE(publicKey);
  EXPECT_EQ(publicKey->id, pair->publicKey.id);
  // A damaged secret key file is refused, not used.
  std::string damaged = flipInLine(Trust::secretKeyFileText(pair->secretKey, "x"), 1, 120);
  // The reason is an optional output: the parse above is called without it.
  std::string reason;
  EXPECT_FALSE(Trust::parseSecretKeyFile(damaged, &reason));
  EXPECT_EQ(reason, "secret key checksum mismatch");
}

}  // namespace
