#include "analytics/collectorsigning.h"

#include <gtest/gtest.h>

namespace {

// Base64 of HMAC-SHA256 values of RFC 4231 (cases 2 and 6) and of the empty key.
TEST(CollectorSigningTest, SignatureIsBase64OfTheBodyHmac) {
  const struct {
    std::string key;
    std::string body;
    const char* signature;
  } cases[] = {
      {"Jefe", "what do ya want for nothing?", "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM="},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "YOQxWR7gtn8Niiaqy/W3f44LxiE3KMUUBUYEDw7jf1Q="},
      {"", "", "thNnmggU2ex3L5XXeMNfxf8Wl8STcVZTxscSFEKSxa0="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Analytics::signBody(c.key, c.body), c.signature);
  }
}

}  // namespace
