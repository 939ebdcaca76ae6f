#pragma once
// The proxy the system's settings name for a URL. On Linux and other POSIX
// systems: the http_proxy, https_proxy, all_proxy and no_proxy environment
// variables (HTTPS_PROXY, ALL_PROXY and NO_PROXY too; HTTP_PROXY is not read,
// as a web server may set it from a request header). On Windows: the user's
// Internet settings through WinHTTP's current-user configuration: a fixed
// proxy with its bypass list, an automatic-configuration script, or
// automatic detection (WPAD).

#include <string>

namespace Platform {

struct ProxySetting {
  // "http://host:port" (credentials, when the setting has them, included);
  // empty: connect directly.
  std::string proxy;
  // Where it came from, for the log ("https_proxy", "Internet settings", ...).
  std::string source;
};

// Reads the settings on every call (they may change while the launcher
// runs). Automatic detection may take a few seconds, so callers keep the
// answer per host. Any thread.
ProxySetting systemProxyFor(const std::string& url);

// Shared by the backends (and tested on every platform):

// Whether host is exempt from the proxy by a bypass list of entries
// separated by commas, semicolons or blanks: "*" (every host), a host name
// or address (matches that host), a domain ("example.com" or ".example.com":
// the domain and every host below it), "<local>" (host names without a
// dot). Ports in entries and letter case are ignored.
bool proxyBypassed(const std::string& host, const std::string& bypassList);

// The host of a URL ("https://User@Host:8443/a" gives "host"), lower case;
// an IPv6 address without its brackets.
std::string urlHost(const std::string& url);

// "host:port" gets "http://" in front; a value with a scheme stays.
std::string proxyUrl(const std::string& value);

// The proxy URL without the credentials it may carry, for the log.
std::string proxyForLog(const std::string& proxy);

}  // namespace Platform
