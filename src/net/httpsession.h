#pragma once
// One HTTP(S) client over libcurl's easy interface. A session keeps one curl
// handle, so consecutive requests of the same session reuse the connection.
// A session is used by one thread at a time; different sessions may run on
// different threads at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/proxy.h"

namespace Net {

// Orders header names without regard to letter case.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// Response headers of the final response (after redirects). A name that
// occurs several times keeps its values joined by ", ".
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

// Name/value pairs kept in the given order (query parameters, request headers).
using NameValueList = std::vector<std::pair<std::string, std::string>>;

// Receives body bytes as they arrive; returns how many it consumed. Anything
// short of size aborts the transfer with a write error.
using WriteCallback = std::function<std::size_t(const char* data, std::size_t size)>;

// Told the body bytes expected (0 while unknown) and received so far; returns
// false to abort the transfer.
using ProgressCallback = std::function<bool(std::int64_t downloadTotal, std::int64_t downloadNow)>;

// Told the status code and headers of the final response once, before its
// first body byte is delivered (not called for a response without a body);
// returns false to refuse the body, which aborts the transfer unwritten.
using HeadersCallback = std::function<bool(long statusCode, const HeaderMap& headers)>;

struct HttpRequest {
  std::string url;
  // Appended to url as a query, URL-encoded, in this order.
  NameValueList parameters;
  // Sent as given, e.g. {"Range", "bytes=0-99"}, {"Authorization", "..."}.
  NameValueList headers;
  // POST only: sent as is (JSON, gzip data...).
  std::string body;
  // Zero means no limit.
  std::chrono::milliseconds connectTimeout{0};
  std::chrono::milliseconds timeout{0};
  // With a write callback the body goes there and HttpResponse::body stays empty.
  WriteCallback onWrite;
  ProgressCallback onProgress;
  HeadersCallback onHeaders;
};

// What a caller has to tell apart.
enum class HttpResult {
  SUCCESS,          // a response with status below 400
  TRANSPORT_ERROR,  // no complete response: connect, TLS, time-out, abort, short write
  STATUS_ERROR,     // a response with status 400 or above
};

struct HttpResponse {
  int errorCode = 0;      // CURLcode, 0 when the transfer completed
  std::string errorText;  // empty when errorCode is 0
  long statusCode = 0;    // 0 when no response line arrived
  HeaderMap headers;
  std::string body;
  std::string effectiveUrl;        // after redirects
  std::string proxy;               // the proxy the request went through (for the log: no credentials); empty: none
  bool proxyAuthRequired = false;  // the proxy answered 407: it wants credentials the launcher does not have

  HttpResult result() const;
  bool ok() const { return result() == HttpResult::SUCCESS; }
  // The connect or total time-out ended the transfer.
  bool timedOut() const;
  // The connection closed before the body the response announced was complete.
  bool endedShort() const;
  // The transfer was refused for a reason another try would meet again: the
  // server's certificate failed verification, a redirect went where it may
  // not (another scheme, too many of them), or the proxy wants credentials.
  bool peerRefused() const;
  // The header's value, or an empty text when it is missing.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const { return headers.count(name) != 0; }
};

class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Trusts the certificate authorities of this PEM file instead of the
  // system's (empty: the system's again).
  void setCaFile(std::string path) { m_caFile = std::move(path); }

  // Blocking requests through the proxy the system's settings name for the
  // URL's host (Platform::systemProxyFor, asked once per host and session;
  // HTTPS through CONNECT). TLS peer and host verification are always on,
  // redirects (http and https only; from https only to https) are followed
  // up to 50 times. Never throws;
  // a handle that could not be created gives a TRANSPORT_ERROR result.
  HttpResponse get(const HttpRequest& request);
  HttpResponse post(const HttpRequest& request);

  // URL-encodes one query component (RFC 3986 unreserved characters stay).
  static std::string urlEncode(const std::string& text);

 private:
  HttpResponse Perform_(const HttpRequest& request, bool isPost);

  struct CurlDeleter {
    void operator()(void* handle) const;
  };
  // The system's proxy for url's scheme and host, asked once per session.
  const Platform::ProxySetting& ProxyFor_(const std::string& url);

  std::unique_ptr<void, CurlDeleter> m_handle;
  std::string m_caFile;
  std::map<std::string, Platform::ProxySetting> m_proxies;
};

}  // namespace Net
