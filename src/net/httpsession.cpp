/*
 * Runs blocking GET and POST requests through one reusable libcurl easy handle. get() and post()
 * both end in Perform_, which resets the handle, sets its options again, runs the transfer and
 * fills an HttpResponse. While curl_easy_perform runs, libcurl calls the callbacks below, which
 * share one TransferContext on Perform_'s stack: header lines are collected, then body bytes go to
 * the caller's onWrite or into the response. Failures come back as a CURLcode and text in the
 * response, which result() and its sibling methods interpret. The handle and the cached proxy
 * answers outlive a request and are not locked.
 */
#include "net/httpsession.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "log/log.h"

namespace Net {

namespace {

constexpr long StreamReadBufferBytes = 256L * 1024L;

// curl_global_init must finish before a handle is made; call_once makes sessions built at the same
// moment on other threads wait for it.
void GlobalInit_() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// What the callbacks get as their user pointer. It owns nothing: its pointers are good for the one
// Perform_ call whose stack frame holds it.
struct TransferContext {
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  CURL* curl = nullptr;
  bool headersTold = false;
};

std::string Trim_(const std::string& text) {
  const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  auto first = std::find_if(text.begin(), text.end(), notSpace);
  // base() turns the reverse match into the position just past the last non-blank. For an
  // all-blank text first is end() and last is begin(), so the comparison below yields an empty
  // string.
  auto last = std::find_if(text.rbegin(), text.rend(), notSpace).base();
  return first < last ? std::string(first, last) : std::string();
}

// libcurl hands over one header line per call, line end included and without a terminating zero.
// Lines of no interest still return the full length, as another value would abort the transfer.
std::size_t HeaderCallback_(char* data, std::size_t size, std::size_t count, void* user) {
  auto* context = static_cast<TransferContext*>(user);
  const std::size_t length = size * count;
  std::string line(data, length);
  // Every status line starts a new response (redirect, 100 Continue): only
  // the headers of the last one are kept.
  if (line.rfind("HTTP/", 0) == 0) {
    context->response->headers.clear();
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string::npos) return length;
  std::string name = Trim_(line.substr(0, colon));
  std::string value = Trim_(line.substr(colon + 1));
  if (name.empty()) return length;
  auto& headers = context->response->headers;
  // The map ignores letter case, so "Vary: A" followed by "vary: B" becomes one entry, Vary with
  // "A, B".
  auto found = headers.find(name);
  if (found == headers.end()) {
    headers.emplace(std::move(name), std::move(value));
  } else {
    found->second += ", " + value;
  }
  return length;
}

// Returning fewer bytes than length makes libcurl stop with a write error; a refusal by onHeaders
// and a short count from onWrite both end the transfer this way.
std::size_t WriteCallback_(char* data, std::size_t size, std::size_t count, void* user) {
  auto* context = static_cast<TransferContext*>(user);
  const std::size_t length = size * count;
  if (context->request->onHeaders && !context->headersTold) {
    context->headersTold = true;
    long status = 0;
    // response.statusCode is filled in after the transfer, so the handle has to be asked here.
    curl_easy_getinfo(context->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!context->request->onHeaders(status, context->response->headers)) return 0;
  }
  if (context->request->onWrite) return context->request->onWrite(data, length);
  context->response->body.append(data, length);
  return length;
}

// A non-zero return makes libcurl abort. onProgress needs no check because Perform_ installs this
// function only when it is set.
int ProgressCallback_(void* user, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t) {
  auto* context = static_cast<TransferContext*>(user);
  return context->request->onProgress(downloadTotal, downloadNow) ? 0 : 1;
}

std::string BuildUrl_(const HttpRequest& request) {
  if (request.parameters.empty()) return request.url;
  std::string url = request.url;
  // A url that already has a query is extended: "/a?x=1" with {"q", "a b"} becomes
  // "/a?x=1&q=a%20b".
  char separator = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : request.parameters) {
    url += separator;
    url += HttpSession::urlEncode(name);
    url += '=';
    url += HttpSession::urlEncode(value);
    separator = '&';
  }
  return url;
}

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

HttpResult HttpResponse::result() const {
  // The transfer error is tested first: a 200 whose body broke off or was aborted by a callback is
  // a TRANSPORT_ERROR despite its good status.
  if (errorCode != 0 || statusCode == 0) return HttpResult::TRANSPORT_ERROR;
  if (statusCode >= 400) return HttpResult::STATUS_ERROR;
  return HttpResult::SUCCESS;
}

bool HttpResponse::timedOut() const {
  return errorCode == CURLE_OPERATION_TIMEDOUT;
}

bool HttpResponse::endedShort() const {
  return errorCode == CURLE_PARTIAL_FILE;
}

bool HttpResponse::peerRefused() const {
  switch (errorCode) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS: return true;
    default: return proxyAuthRequired;
  }
}

std::string HttpResponse::header(const std::string& name) const {
  auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

void HttpSession::CurlDeleter::operator()(void* handle) const {
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

HttpSession::HttpSession() {
  GlobalInit_();
  // curl_easy_init may return null; the constructor does not report it, and Perform_ turns it into
  // CURLE_FAILED_INIT.
  m_handle.reset(curl_easy_init());
}

HttpSession::~HttpSession() = default;

std::string HttpSession::urlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  // Unsigned bytes keep the shifted index below within 0 to 15. UTF-8 text is encoded byte by
  // byte: "é" (C3 A9) becomes "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 0x0F];
    }
  }
  return encoded;
}

// The returned reference stays valid while the session lives: map entries do not move and none is
// erased.
const Platform::ProxySetting& HttpSession::ProxyFor_(const std::string& url) {
  const std::string scheme = url.substr(0, url.find("://"));
  const std::string key = scheme + "://" + Platform::urlHost(url);
  auto found = m_proxies.find(key);
  if (found == m_proxies.end()) {
    // An empty proxy is stored too, so a direct host is not looked up again. Later changes to the
    // system's settings do not reach a key already stored.
    found = m_proxies.emplace(key, Platform::systemProxyFor(url)).first;
    if (!found->second.proxy.empty()) {
      LOG_INFO("HttpSession: %s through proxy %s (from %s)", key.c_str(),
               Platform::proxyForLog(found->second.proxy).c_str(), found->second.source.c_str());
    }
  }
  return found->second;
}

HttpResponse HttpSession::get(const HttpRequest& request) {
  return Perform_(request, false);
}

HttpResponse HttpSession::post(const HttpRequest& request) {
  return Perform_(request, true);
}

HttpResponse HttpSession::Perform_(const HttpRequest& request, bool isPost) {
  HttpResponse response;
  CURL* curl = static_cast<CURL*>(m_handle.get());
  if (curl == nullptr) {
    response.errorCode = CURLE_FAILED_INIT;
    response.errorText = curl_easy_strerror(CURLE_FAILED_INIT);
    return response;
  }
  // Reset clears the previous request's options but keeps the connection cache.
  curl_easy_reset(curl);

  // libcurl keeps plain pointers to this context, the error buffer and the header list, so they
  // must live until curl_easy_perform returns.
  TransferContext context{&request, &response, curl};
  char errorBuffer[CURL_ERROR_SIZE] = {};
  const std::string url = BuildUrl_(request);

  SlistPtr headerList;
  for (const auto& [name, value] : request.headers) {
    // For an empty value libcurl expects "Name;". It would take "Name:" as an order to leave that
    // header out.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* appended = curl_slist_append(headerList.get(), line.c_str());
    if (appended == nullptr) {
      response.errorCode = CURLE_OUT_OF_MEMORY;
      response.errorText = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
      return response;
    }
    // Appending to a non-empty list returns the same head, so without release() first, reset()
    // would free the list it is about to own. A failed append leaves the old list intact and still
    // owned.
    headerList.release();
    headerList.reset(appended);
  }
  if (isPost) {
    // No "Expect: 100-continue" round trip for bodies of any size.
    curl_slist* appended = curl_slist_append(headerList.get(), "Expect:");
    if (appended != nullptr) {
      headerList.release();
      headerList.reset(appended);
    }
  }

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 50L);
  // A redirect must never switch to file://, ftp:// or other schemes.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Once on TLS, a redirect may not drop it.
  const bool secure = url.size() >= 8 && std::equal(url.begin(), url.begin() + 8, "https://", [](char a, char b) {
                        return std::tolower(static_cast<unsigned char>(a)) == b;
                      });
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  if (!m_caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, m_caFile.c_str());
  // The proxy decision is ours (an empty one means directly): libcurl must
  // not add its own from the environment.
  const Platform::ProxySetting& proxy = ProxyFor_(url);
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  if (!proxy.proxy.empty()) response.proxy = Platform::proxyForLog(proxy.proxy);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (headerList) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, HeaderCallback_);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &context);
  // A streamed body is usually a large file: bigger reads mean far fewer
  // socket reads and write callbacks per megabyte (libcurl's default is 16 KiB).
  if (request.onWrite) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, StreamReadBufferBytes);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback_);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
  if (request.onProgress) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProgressCallback_);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &context);
  }
  if (isPost) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The explicit size lets the body contain zero bytes, as gzip data may; libcurl would
    // otherwise measure it with strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // libcurl does not copy this data; it belongs to the caller's request, which outlives the
    // blocking call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(curl);
  response.errorCode = static_cast<int>(code);
  if (code != CURLE_OK) response.errorText = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.statusCode = status;
  long connectStatus = 0;
  // For https the proxy answers the CONNECT, so its 407 shows up here. For plain http the proxy's
  // 407 is the response status itself, hence the test of both below.
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  if (!proxy.proxy.empty() && code != CURLE_OK && status == 0 && connectStatus != 407) {
    // A proxy that closes the connection or answers garbage looks like any
    // other network failure: the line says which proxy it was.
    LOG_WARNING("HttpSession: request to %s through proxy %s failed: %s", Platform::urlHost(url).c_str(),
                response.proxy.c_str(), response.errorText.c_str());
  }
  if (!proxy.proxy.empty() && (status == 407 || connectStatus == 407)) {
    response.proxyAuthRequired = true;
    if (response.errorText.empty()) response.errorText = "proxy authentication required";
    LOG_ERROR("HttpSession: the proxy %s asks for credentials (407) for %s; the launcher has none for it",
              response.proxy.c_str(), Platform::urlHost(url).c_str());
  }
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    response.effectiveUrl = effective;
  }
  // The error buffer lives on this stack frame; the handle must not keep it.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  return response;
}

}  // namespace Net
