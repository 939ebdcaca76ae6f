// The platform-independent parts of the system proxy settings: bypass lists,
// hosts of URLs, proxy values, and what the log may show.

#include "platform/proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ProxyTest, BypassLists) {
  struct Row {
    const char* host;
    const char* list;
    bool bypassed;
  };
  const std::vector<Row> rows = {
      {"cdn.example.com", "", false},
      {"cdn.example.com", "*", true},
      {"cdn.example.com", "example.com", true},
      {"cdn.example.com", ".example.com", true},
      {"cdn.example.com", "*.example.com", true},
      {"example.com", ".example.com", true},
      {"badexample.com", "example.com", false},
      {"cdn.example.com", "other.org, example.com", true},
      {"cdn.example.com", "other.org;example.com", true},
      {"CDN.Example.COM", "example.COM", true},
      {"cdn.example.com", "cdn.example.com:8080", true},
      {"127.0.0.1", "localhost,127.0.0.1", true},
      {"127.0.0.10", "127.0.0.1", false},
      {"::1", "[::1]", true},
      {"intranet", "<local>", true},
      {"cdn.example.com", "<local>", false},
      {"cdn.example.com", " , ;", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Platform::proxyBypassed(row.host, row.list), row.bypassed) << row.host << " / " << row.list;
  }
}

TEST(ProxyTest, HostsOfUrls) {
  struct Row {
    const char* url;
    const char* host;
  };
  const std::vector<Row> rows = {
      {"https://CDN.example.com/client/1/a.zip", "cdn.example.com"},
      {"http://user:pw@host:8080/x?y=1", "host"},
      {"http://127.0.0.1:18080", "127.0.0.1"},
      {"http://[::1]:8080/a", "::1"},
      {"http://h.example/path@x", "h.example"},
      {"host.only", "host.only"},
  };
  for (const Row& row : rows) EXPECT_EQ(Platform::urlHost(row.url), row.host) << row.url;
}

TEST(ProxyTest, ProxyValuesAndTheirLogForm) {
  EXPECT_EQ(Platform::proxyUrl("proxy:3128"), "http://proxy:3128");
  EXPECT_EQ(Platform::proxyUrl(" http://proxy:3128 "), "http://proxy:3128");
  EXPECT_EQ(Platform::proxyUrl("socks5://proxy:1080"), "socks5://proxy:1080");
  EXPECT_EQ(Platform::proxyUrl("   "), "");
  EXPECT_EQ(Platform::proxyForLog("http://user:secret@proxy:3128"), "http://***@proxy:3128");
  EXPECT_EQ(Platform::proxyForLog("http://proxy:3128/a@b"), "http://proxy:3128/a@b");
  EXPECT_EQ(Platform::proxyForLog("http://proxy:3128"), "http://proxy:3128");
}

}  // namespace
