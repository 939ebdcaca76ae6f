/*
 * Text handling for proxy settings: it cuts a URL down to its host, matches a host against a
 * bypass list and completes a proxy value. The host from a URL and the list entries pass through
 * the same lower-casing and trimming helpers, which is what makes a plain comparison of the two
 * enough. Nothing is kept between calls, so the functions need no order.
 */
#include "platform/proxy.h"

#include <algorithm>
#include <cctype>

namespace Platform {

namespace {

std::string Lower_(std::string text) {
  // tolower is undefined for negative values other than EOF, so each char passes through unsigned
  // char first.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool EndsWith_(const std::string& text, const std::string& tail) {
  // The size test comes first because the subtraction would wrap for a text shorter than tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The host of a bypass entry: no scheme, no port, no trailing dot.
std::string EntryHost_(std::string entry) {
  if (const auto scheme = entry.find("://"); scheme != std::string::npos) entry.erase(0, scheme + 3);
  if (!entry.empty() && entry.front() == '[') {
    // "[::1]:8080" gives "::1": what follows the bracket is dropped here, before the colon test
    // below.
    const auto close = entry.find(']');
    return close == std::string::npos ? entry.substr(1) : entry.substr(1, close - 1);
  }
  // One colon is a port; more make an IPv6 address.
  if (const auto colon = entry.find(':');
      colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos) {
    entry.erase(colon);
  }
  while (!entry.empty() && entry.back() == '.') entry.pop_back();
  return entry;
}

}  // namespace

std::string urlHost(const std::string& url) {
  std::string rest = url;
  if (const auto scheme = rest.find("://"); scheme != std::string::npos) rest.erase(0, scheme + 3);
  // The path goes first, so that an "@" in it is not taken for the end of the credentials.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string::npos) rest.erase(0, at + 1);
  return Lower_(EntryHost_(rest));
}

bool proxyBypassed(const std::string& host, const std::string& bypassList) {
  const std::string name = Lower_(host);
  std::size_t pos = 0;
  while (pos <= bypassList.size()) {
    const std::size_t end = bypassList.find_first_of(",; \t", pos);
    const std::string raw = Lower_(bypassList.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    // Going one past the end stops the loop. A list ending in a separator gets one more pass with
    // an empty piece, which is skipped.
    pos = end == std::string::npos ? bypassList.size() + 1 : end + 1;
    if (raw.empty()) continue;
    if (raw == "*") return true;
    if (raw == "<local>") {
      // The colon test keeps IPv6 addresses, which have no dot either, from counting as local
      // names.
      if (name.find('.') == std::string::npos && name.find(':') == std::string::npos) return true;
      continue;
    }
    std::string entry = EntryHost_(raw);
    // "*.example.com" loses the star here and the dot below, so it means the same as
    // "example.com".
    if (!entry.empty() && entry.front() == '*') entry.erase(0, 1);
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    // The added dot keeps "notexample.com" from matching "example.com", while "a.example.com" does
    // match.
    if (name == entry || EndsWith_(name, "." + entry)) return true;
  }
  return false;
}

std::string proxyUrl(const std::string& value) {
  std::string trimmed = value;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.erase(0, 1);
  // A blank value stays empty, which in ProxySetting means a direct connection.
  if (trimmed.empty() || trimmed.find("://") != std::string::npos) return trimmed;
  return "http://" + trimmed;
}

std::string proxyForLog(const std::string& proxy) {
  const auto scheme = proxy.find("://");
  const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const auto at = proxy.find('@', hostStart);
  const auto slash = proxy.find('/', hostStart);
  if (at == std::string::npos || (slash != std::string::npos && slash < at)) return proxy;
  return proxy.substr(0, hostStart) + "***@" + proxy.substr(at + 1);
}

}  // namespace Platform
