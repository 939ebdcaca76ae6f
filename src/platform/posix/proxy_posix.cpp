/*
 * Chooses the proxy for a URL from environment variables, trying the bypass list first and then
 * the variables for the URL's scheme, and returns the deciding variable's name with the result.
 */
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "platform/proxy.h"

namespace Platform {

namespace {

// The value of the first variable set to something other than blanks.
bool FirstSet_(std::initializer_list<const char*> names, std::string& value, std::string& name) {
  for (const char* candidate : names) {
    const char* text = std::getenv(candidate);
    if (text != nullptr && proxyUrl(text) != "") {
      value = text;
      name = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

ProxySetting systemProxyFor(const std::string& url) {
  const std::string host = urlHost(url);
  std::string bypass;
  std::string bypassName;
  // The first non-blank list decides alone: NO_PROXY is not read when no_proxy is set but does not
  // cover the host.
  if (FirstSet_({"no_proxy", "NO_PROXY"}, bypass, bypassName) && proxyBypassed(host, bypass)) {
    return ProxySetting{"", bypassName};
  }
  const bool secure = url.size() >= 8 && (url.compare(0, 8, "https://") == 0 || url.compare(0, 8, "HTTPS://") == 0);
  std::string value;
  std::string name;
  // HTTP_PROXY in capitals is not read, because under CGI that name can carry a request header.
  const bool found = secure ? FirstSet_({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}, value, name)
                            : FirstSet_({"http_proxy", "all_proxy", "ALL_PROXY"}, value, name);
  if (!found) return {};
  return ProxySetting{proxyUrl(value), name};
}

}  // namespace Platform
