// A downloaded ".minisig" file and its trusted comment, read and checked as
// the launcher does. The first byte chooses the part: even, the bytes are a
// signature file checked against a fixed key for "engine2.zip" version 8;
// odd, they are a trusted comment. Properties: nothing crashes; a read
// signature's comment is one line; a read comment gives back what it holds
// (file name without blanks, the version's digits, the expiry's own text);
// an accepted signature names the expected file and version and has not
// expired.
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "trust/minisign.h"
#include "trust/trustedcomment.h"
#include "trust/verifier.h"

namespace {

// The key that signed the seed corpus's signatures of "engine two" (made with
// minisign; its secret key was not kept).
constexpr const char* kSeedKey = "RWTzhR+iJBJZ79oiO9Wk8UHfBv8QrjSJ4n2XobskbZvlTwXRTXLCYBYg";

constexpr std::int64_t kNow = 1'800'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::asText(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    std::string reason;
    auto signature = Trust::parseSignature(text, &reason);
    FUZZ_CHECK(signature.has_value() == reason.empty());
    if (signature) {
      FUZZ_CHECK(text.size() <= Trust::MAX_SIGNATURE_FILE_SIZE);
      FUZZ_CHECK(signature->trustedComment.find('\n') == std::string::npos);
    }
    static const Trust::KeyRing keys({kSeedKey, "not a key"});
    const Trust::Expectation expected{.fileName = "engine2.zip", .version = 8, .installedVersion = 7, .now = kNow};
    const std::string message = "engine two";
    const Trust::Verdict verdict = Trust::verifyBytes(keys, text, message, expected);
    FUZZ_CHECK(verdict.accepted == verdict.reason.empty());
    if (verdict.accepted) {
      FUZZ_CHECK(signature.has_value());
      FUZZ_CHECK(verdict.comment.file == "engine2.zip");
      FUZZ_CHECK(verdict.comment.version == 8u);
      FUZZ_CHECK(!verdict.comment.expires || *verdict.comment.expires >= kNow);
      FUZZ_CHECK(verdict.keyId == Trust::keyIdText(keys.keys()[0].id));
    }
    return 0;
  }
  auto comment = Trust::parseTrustedComment(text);
  if (!comment) return 0;
  if (comment->file) {
    FUZZ_CHECK(!comment->file->empty());
    FUZZ_CHECK(comment->file->find_first_of(" \t") == std::string::npos);
    FUZZ_CHECK(text.find("file=" + *comment->file) != std::string_view::npos);
  }
  if (comment->version) {
    // Leading zeros are allowed ("version=08" reads as 8).
    const std::size_t at = text.find("version=");
    FUZZ_CHECK(at != std::string_view::npos);
    FUZZ_CHECK(text.find(std::to_string(*comment->version), at) != std::string_view::npos);
  }
  if (comment->expires) {
    const std::string expiry = Trust::utcTimeText(*comment->expires);
    FUZZ_CHECK(Trust::parseUtcTime(expiry) == comment->expires);
    // Only a leap second's ":60" is written back differently.
    FUZZ_CHECK(text.find("expires=" + expiry) != std::string_view::npos || text.find(":60Z") != std::string_view::npos);
  }
  return 0;
}
