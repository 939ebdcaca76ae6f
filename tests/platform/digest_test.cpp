/*
 * Checks the MD5, SHA-256 and HMAC-SHA-256 functions against published values. A digest case runs
 * through digestOf, which feeds the text to a fresh digester in pieces, finishes it and passes the
 * bytes to hex, so that the comparison is between readable strings. Running the same text whole
 * and in small pieces shows that the result depends on the bytes alone and not on how they were
 * split.
 */
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using Platform::hmacSha256;
using Platform::Md5;
using Platform::Md5Digest;
using Platform::Sha256Digest;

// Gives two lower-case digits for a byte, zero-padded, so byte 0x0b becomes "0b" and a 16-byte
// digest becomes 32 characters. The expected strings are written in the same form.
template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes) {
  std::string text;
  // Room for two digits and the terminating zero that snprintf adds.
  char pair[3];
  for (std::uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// pieceSize must be above zero, or the loop would never advance. The last piece is cut to what is
// left: 80 bytes in pieces of 7 give eleven full pieces and one of 3. Empty data makes no update
// call at all, so finish is then tested on an untouched digester.
template <typename Digester, typename Digest>
std::string digestOf(const std::string& data, std::size_t pieceSize) {
  Digester digester;
  for (std::size_t at = 0; at < data.size(); at += pieceSize) {
    if (!digester.update(data.data() + at, std::min(pieceSize, data.size() - at))) return "update failed";
  }
  Digest digest{};
  // The failure texts contain characters that no hex digest has, so a failed call shows up as a
  // mismatch that names the step.
  return digester.finish(digest) ? hex(digest) : "finish failed";
}

std::string md5Of(const std::string& data, std::size_t pieceSize) {
  return digestOf<Md5, Md5Digest>(data, pieceSize);
}

// The test suite of RFC 1321, and a million bytes across many pieces.
TEST(DigestTest, Md5MatchesPublishedDigestsWhateverThePieces) {
  const struct {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.substr(0, 20));
    // One more than the length gives a single piece, and keeps the piece size above zero for the
    // empty text.
    EXPECT_EQ(md5Of(c.data, c.data.size() + 1), c.digest);
    // Both algorithms work on 64-byte blocks; 7 does not divide 64, so pieces cross block borders
    // in the longer texts.
    EXPECT_EQ(md5Of(c.data, 7), c.digest);
  }
}

// A digester is used up by its first finish: a second finish and a later update must both report
// failure instead of giving a wrong digest.
TEST(DigestTest, Md5FinishesOnce) {
  Md5 md5;
  Md5Digest digest{};
  ASSERT_TRUE(md5.finish(digest));
  EXPECT_FALSE(md5.finish(digest));
  EXPECT_FALSE(md5.update("a", 1));
}

// FIPS 180-4 examples (one and two blocks, a million bytes) and the empty text.
TEST(DigestTest, Sha256MatchesPublishedDigestsWhateverThePieces) {
  const struct {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.substr(0, 20));
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((digestOf<Platform::Sha256, Sha256Digest>(c.data, c.data.size() + 1)), c.digest);
    EXPECT_EQ((digestOf<Platform::Sha256, Sha256Digest>(c.data, 7)), c.digest);
  }
}

// RFC 4231 test cases 1, 2 and 6 (a key longer than the block), and the empty key.
TEST(DigestTest, HmacSha256MatchesPublishedValues) {
  const struct {
    std::string key;
    std::string message;
    const char* mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Sha256Digest mac{};
    ASSERT_TRUE(hmacSha256(c.key, c.message, mac));
    EXPECT_EQ(hex(mac), c.mac);
  }
}

}  // namespace
