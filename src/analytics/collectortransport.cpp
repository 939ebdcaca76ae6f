/*
 * Carries a collector request over an HTTP session and folds the response into a reply value. The
 * session is a member, so successive posts of one transport go through the same session object.
 */
#include "analytics/collectortransport.h"

#include "net/httpsession.h"

namespace Analytics {

namespace {

class HttpCollectorTransport : public ICollectorTransport {
 public:
  CollectorReply post(const CollectorRequest& request) override {
    Net::HttpRequest httpRequest;
    httpRequest.url = request.url;
    httpRequest.headers = request.headers;
    httpRequest.body = request.body;
    httpRequest.connectTimeout = request.connectTimeout;
    httpRequest.timeout = request.timeout;
    if (request.abort != nullptr) {
      const std::atomic<bool>* abort = request.abort;
      // The flag is captured as a pointer, so it must outlive the post.
      httpRequest.onProgress = [abort](std::int64_t, std::int64_t) { return !abort->load(); };
    }
    Net::HttpResponse response = m_session.post(httpRequest);
    CollectorReply reply;
    // A 503 with errorCode 0 still counts as delivered, so callers have to check status too.
    reply.delivered = response.errorCode == 0 && response.statusCode != 0;
    reply.status = response.statusCode;
    reply.body = std::move(response.body);
    reply.retryAfter = response.header("Retry-After");
    return reply;
  }

 private:
  Net::HttpSession m_session;
};

}  // namespace

std::unique_ptr<ICollectorTransport> makeHttpCollectorTransport() {
  return std::make_unique<HttpCollectorTransport>();
}

}  // namespace Analytics
