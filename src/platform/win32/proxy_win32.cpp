/*
 * Finds which proxy the current Windows user's Internet settings call for when fetching a given
 * URL, and names the setting that decided it. Automatic configuration is asked first; the fixed
 * proxy is used only if that is switched off or its lookup fails. In both cases the bypass list is
 * checked before the entry for the URL's scheme is picked from the proxy list.
 */
#include <windows.h>
#include <winhttp.h>

#include <string>

#include "platform/proxy.h"
#include "widetext.h"

namespace Platform {

namespace {

// Takes a string WinHTTP allocated: its text, and the memory freed.
std::string Take_(LPWSTR text) {
  // A setting that is absent arrives as null and becomes an empty string, which is what the caller
  // tests for.
  if (text == nullptr) return {};
  std::string result = toUtf8(text);
  GlobalFree(text);
  return result;
}

struct InternetHandle {
  HINTERNET handle = nullptr;
  ~InternetHandle() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};

// A proxy list of the Internet settings: "host:port" for every scheme, or
// "http=host:port;https=host:port" per scheme; several entries separated by
// ";" or blanks (the first one that fits is taken).
std::string ProxyForScheme_(const std::string& list, bool secure) {
  std::string fallback;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    const std::size_t end = list.find_first_of("; \t", pos);
    const std::string entry = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // One past the end stops the loop after the last entry. A trailing separator leaves pos equal
    // to the size, which gives one empty entry that is skipped.
    pos = end == std::string::npos ? list.size() + 1 : end + 1;
    if (entry.empty()) continue;
    const auto equals = entry.find('=');
    if (equals == std::string::npos) {
      // Kept aside, not returned, because a later entry for the scheme wins: "a:80;https=b:81"
      // gives b:81 when secure and a:80 otherwise.
      if (fallback.empty()) fallback = entry;
      continue;
    }
    std::string scheme = entry.substr(0, equals);
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (scheme == (secure ? "https" : "http")) return proxyUrl(entry.substr(equals + 1));
  }
  return proxyUrl(fallback);
}

}  // namespace

ProxySetting systemProxyFor(const std::string& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  const bool autoDetect = config.fAutoDetect != FALSE;
  // All three strings are taken before any further return, so that none of them leaks.
  const std::string autoConfigUrl = Take_(config.lpszAutoConfigUrl);
  const std::string fixed = Take_(config.lpszProxy);
  const std::string bypass = Take_(config.lpszProxyBypass);
  const bool secure = url.size() >= 8 && (url.compare(0, 8, "https://") == 0 || url.compare(0, 8, "HTTPS://") == 0);

  if (autoDetect || !autoConfigUrl.empty()) {
    InternetHandle session;
    session.handle = WinHttpOpen(L"Morvik Launcher", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0);
    if (session.handle != nullptr) {
      // The options hold bare pointers into these strings, so they must outlive the lookup.
      const std::wstring wideConfigUrl = toWide(autoConfigUrl);
      const std::wstring wideUrl = toWide(url);
      WINHTTP_AUTOPROXY_OPTIONS options{};
      // A script address takes precedence: detection is not tried when both are set.
      if (!autoConfigUrl.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = wideConfigUrl.c_str();
      } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      options.fAutoLogonIfChallenged = TRUE;
      WINHTTP_PROXY_INFO info{};
      if (WinHttpGetProxyForUrl(session.handle, wideUrl.c_str(), &options, &info)) {
        const std::string proxy = Take_(info.lpszProxy);
        const std::string infoBypass = Take_(info.lpszProxyBypass);
        const std::string source =
            autoConfigUrl.empty() ? "automatic proxy detection" : "automatic configuration script " + autoConfigUrl;
        // A successful lookup that says to connect directly is final; the fixed proxy is not
        // consulted.
        if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxy.empty() ||
            proxyBypassed(urlHost(url), infoBypass)) {
          return ProxySetting{"", source};
        }
        return ProxySetting{ProxyForScheme_(proxy, secure), source};
      }
    }
    // Nothing found automatically: the fixed proxy, when there is one.
  }
  if (fixed.empty()) return {};
  if (proxyBypassed(urlHost(url), bypass)) return ProxySetting{"", "Internet settings bypass list"};
  return ProxySetting{ProxyForScheme_(fixed, secure), "Internet settings"};
}

}  // namespace Platform
