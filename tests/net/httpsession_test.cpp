/*
 * Runs HttpSession against an HTTP server inside the test process. Each test first registers its
 * routes, files or redirects, then sends a request and judges the response by its result: success,
 * a bad status from the server, or a transfer that did not complete. Callbacks set on the request
 * can take over the body, watch progress, or end the transfer by what they return. The closing
 * test gives each thread a session of its own.
 */
#include "net/httpsession.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/httpserver.h"

using morvik_test::FileFaults;
using morvik_test::HttpTestServer;
using Net::HttpRequest;
using Net::HttpResponse;
using Net::HttpResult;
using Net::HttpSession;

namespace {

// Builds data in which a wrong offset shows. The i / 251 term keeps the bytes from repeating every
// 256: byte 0 is 0, while byte 256 is (33536 + 1) & 0xFF = 1.
std::string Pattern_(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return data;
}

std::string Gzip_(const std::string& text) {
  z_stream stream{};
  // Window bits of 15 ask for the largest window; adding 16 makes zlib write a gzip wrapper
  // instead of its own.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // One deflate call must finish the stream, so the buffer is sized for the worst case. The extra
  // 64 bytes leave room for the gzip header and trailer, which are longer than zlib's.
  std::string out(compressBound(text.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Drops the unused zero bytes behind the compressed data.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Each test gets a fresh fixture, so routes and session state do not carry over. The session is
// declared after the server and is therefore destroyed first, while the server still exists.
class HttpSessionTest : public ::testing::Test {
 protected:
  HttpTestServer server;
  HttpSession session;
};

TEST_F(HttpSessionTest, GetSendsEncodedParametersInOrderAndHeaders) {
  server.server().Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
    response.set_header("X-Seen-Target", request.target);
    response.set_header("X-Seen-Token", request.get_header_value("Access-Token"));
    response.set_content("hello", "text/plain");
  });
  HttpRequest request;
  request.url = server.url("/echo");
  // The space, '&' and '=' would break or split the query if sent raw, and the last value holds a
  // two-byte UTF-8 character that must be escaped byte by byte.
  request.parameters = {{"userId", "42"}, {"language", "pt br&x=1"}, {"a", "\xC3\xA9/"}};
  request.headers = {{"Access-Token", "t0k"}, {"userId", "42"}};
  HttpResponse response = session.get(request);
  ASSERT_EQ(response.result(), HttpResult::SUCCESS) << response.errorText;
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.body, "hello");
  // The handler set this header as X-Seen-Target; asking in lower case, and in upper case below,
  // shows that header() ignores case.
  EXPECT_EQ(response.header("x-seen-target"), "/echo?userId=42&language=pt%20br%26x%3D1&a=%C3%A9%2F");
  EXPECT_EQ(response.header("X-SEEN-TOKEN"), "t0k");
  EXPECT_TRUE(response.hasHeader("content-length"));
  EXPECT_FALSE(response.hasHeader("X-Missing"));
}

TEST_F(HttpSessionTest, ParametersAppendToAnExistingQuery) {
  server.server().Get("/q", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.target, "text/plain");
  });
  HttpRequest request;
  // The URL already has a '?', so further parameters have to be joined with '&'.
  request.url = server.url("/q?x=1");
  request.parameters = {{"y", "2"}};
  EXPECT_EQ(session.get(request).body, "/q?x=1&y=2");
}

TEST_F(HttpSessionTest, PostSendsBodyAndHeaders) {
  std::string seenBody;
  std::string seenEncoding;
  std::string seenAuthorization;
  server.server().Post("/events", [&](const httplib::Request& request, httplib::Response& response) {
    seenBody = request.body;
    seenEncoding = request.get_header_value("Content-Encoding");
    seenAuthorization = request.get_header_value("Authorization");
    // A status other than 200 shows that success covers more than that one code.
    response.status = 201;
    response.set_content("{\"code\":1}", "application/json");
  });
  // The zero byte is appended as a single char because a literal with a zero inside would end
  // there when converted to std::string.
  const std::string json = std::string("{\"events\":[\"a\",\"b\"],\"zero\":\"") + '\0' + "\"}";
  const std::string binary = Gzip_(json);
  HttpRequest request;
  request.url = server.url("/events");
  request.body = binary;
  request.headers = {{"Authorization", "hmac"}, {"Content-Encoding", "gzip"}, {"Content-Type", "application/json"}};
  HttpResponse response = session.post(request);
  ASSERT_EQ(response.result(), HttpResult::SUCCESS) << response.errorText;
  EXPECT_EQ(response.statusCode, 201);
  EXPECT_EQ(response.body, "{\"code\":1}");
  // The server undoes the gzip encoding, so the text proves the bytes arrived whole.
  EXPECT_EQ(seenBody, json);
  EXPECT_EQ(seenEncoding, "gzip");
  EXPECT_EQ(seenAuthorization, "hmac");
}

TEST_F(HttpSessionTest, RangeRequestReturnsPartialContent) {
  const std::string data = Pattern_(10000);
  server.serveFile("/f", data);
  HttpRequest request;
  request.url = server.url("/f");
  request.headers = {{"Range", "bytes=100-199"}};
  HttpResponse response = session.get(request);
  ASSERT_TRUE(response.ok()) << response.errorText;
  EXPECT_EQ(response.statusCode, 206);
  EXPECT_EQ(response.header("Content-Range"), "bytes 100-199/10000");
  // Both ends of a byte range are inclusive, so 100-199 means 100 bytes starting at offset 100.
  EXPECT_EQ(response.body, data.substr(100, 100));
}

TEST_F(HttpSessionTest, StatusAndTransportFailuresAreTold) {
  server.serveFile("/gone", "x", FileFaults{.status = 404});
  HttpRequest request;
  request.url = server.url("/gone");
  HttpResponse response = session.get(request);
  EXPECT_EQ(response.result(), HttpResult::STATUS_ERROR);
  EXPECT_EQ(response.statusCode, 404);
  // The exchange itself completed, so the transport error code stays 0 although the result is an
  // error.
  EXPECT_EQ(response.errorCode, 0);

  // A port nobody listens on: bind one and close it again.
  int closedPort = 0;
  {
    HttpTestServer other;
    closedPort = other.port();
  }
  request.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
  // Bounds the wait in case the connection is not refused at once.
  request.connectTimeout = std::chrono::milliseconds(2000);
  response = session.get(request);
  EXPECT_EQ(response.result(), HttpResult::TRANSPORT_ERROR);
  EXPECT_NE(response.errorCode, 0);
  EXPECT_FALSE(response.errorText.empty());
  // No reply arrived, and the 404 from the previous request on this session must not show through.
  EXPECT_EQ(response.statusCode, 0);
}

TEST_F(HttpSessionTest, ConnectionCutMidBodyIsATransportError) {
  server.serveFile("/cut", Pattern_(100000), FileFaults{.dropAfterBytes = 5000});
  HttpRequest request;
  request.url = server.url("/cut");
  HttpResponse response = session.get(request);
  EXPECT_EQ(response.result(), HttpResult::TRANSPORT_ERROR);
  // The status line came in before the cut, so the status alone looks like success; callers have
  // to check result() as well.
  EXPECT_EQ(response.statusCode, 200);
}

TEST_F(HttpSessionTest, FollowsRedirectsAndKeepsFinalHeadersOnly) {
  server.serveFile("/target", "final");
  server.redirect("/hop2", "/target", 307);
  // One hop points to a full URL and the other to a bare path, so both forms of redirect target
  // are followed.
  server.redirect("/hop1", server.url("/hop2"), 302);
  HttpRequest request;
  request.url = server.url("/hop1");
  HttpResponse response = session.get(request);
  ASSERT_TRUE(response.ok()) << response.errorText;
  EXPECT_EQ(response.body, "final");
  EXPECT_EQ(response.effectiveUrl, server.url("/target"));
  // Both redirects carried a Location header; its absence shows that headers of intermediate
  // replies are discarded.
  EXPECT_FALSE(response.hasHeader("Location"));
}

TEST_F(HttpSessionTest, RedirectToAnotherSchemeIsRefused) {
  // Following this would turn a web request into a read of a local file.
  server.redirect("/evil", "file:///etc/passwd", 302);
  HttpRequest request;
  request.url = server.url("/evil");
  HttpResponse response = session.get(request);
  EXPECT_EQ(response.result(), HttpResult::TRANSPORT_ERROR);
  EXPECT_TRUE(response.body.empty());
}

TEST_F(HttpSessionTest, TotalTimeoutEndsASlowBody) {
  // 100 chunks at 100 ms each need about ten seconds, so the 500 ms limit strikes after a few
  // chunks have arrived.
  server.serveFile("/slow", Pattern_(100000),
                   FileFaults{.chunkSize = 1000, .chunkDelay = std::chrono::milliseconds(100)});
  HttpRequest request;
  request.url = server.url("/slow");
  request.timeout = std::chrono::milliseconds(500);
  std::string received;
  request.onWrite = [&](const char* data, std::size_t size) {
    received.append(data, size);
    return size;
  };
  HttpResponse response = session.get(request);
  EXPECT_EQ(response.result(), HttpResult::TRANSPORT_ERROR);
  EXPECT_TRUE(response.timedOut());
  EXPECT_EQ(response.errorText.empty(), false);
  // Bytes handed to onWrite before the timeout stay delivered, so a caller can be left with a
  // partial body.
  EXPECT_GT(received.size(), 0u);
  EXPECT_LT(received.size(), 100000u);
}

TEST_F(HttpSessionTest, StreamingWriteAndProgressCallbacks) {
  const std::string data = Pattern_(300000);
  server.serveFile("/big", data);
  HttpRequest request;
  request.url = server.url("/big");
  std::string received;
  std::int64_t lastNow = 0;
  request.onWrite = [&](const char* bytes, std::size_t size) {
    received.append(bytes, size);
    return size;
  };
  request.onProgress = [&](std::int64_t, std::int64_t now) {
    lastNow = now;
    return true;
  };
  HttpResponse response = session.get(request);
  ASSERT_TRUE(response.ok()) << response.errorText;
  // With onWrite set the data goes to the callback alone and is not collected in body.
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(received, data);
  EXPECT_EQ(lastNow, 300000);
}

TEST_F(HttpSessionTest, ProgressCallbackAndShortWriteAbort) {
  // libcurl asks the progress callback only between bursts of reads into the
  // session's 256 KiB buffer; on loopback a body of a few megabytes can be
  // complete before it is asked, so the body is far larger than a burst.
  const std::string data = Pattern_(40000000);
  server.serveFile("/big", data);
  HttpRequest request;
  request.url = server.url("/big");
  std::size_t received = 0;
  request.onWrite = [&](const char*, std::size_t size) {
    received += size;
    return size;
  };
  // Returning false ends the transfer, here at the first report of 100000 bytes or more.
  request.onProgress = [&](std::int64_t, std::int64_t now) { return now < 100000; };
  HttpResponse response = session.get(request);
  EXPECT_EQ(response.result(), HttpResult::TRANSPORT_ERROR);
  EXPECT_LT(received, data.size());

  // Progress is switched off so that the next abort can only come from onWrite.
  request.onProgress = nullptr;
  // Taking fewer bytes than offered counts as a refusal and aborts the transfer.
  request.onWrite = [](const char*, std::size_t size) { return size / 2; };
  response = session.get(request);
  EXPECT_EQ(response.result(), HttpResult::TRANSPORT_ERROR);

  // The session stays usable after aborted transfers.
  request.onWrite = nullptr;
  // The range keeps this third transfer to ten bytes instead of 40 million; with onWrite cleared,
  // the body is collected again.
  request.headers = {{"Range", "bytes=0-9"}};
  response = session.get(request);
  ASSERT_TRUE(response.ok()) << response.errorText;
  EXPECT_EQ(response.body, data.substr(0, 10));
}

TEST_F(HttpSessionTest, HeadersCallbackSeesTheFinalResponseAndCanRefuseTheBody) {
  server.serveFile("/f", Pattern_(50000));
  server.redirect("/r", "/f", 302);
  HttpRequest request;
  request.url = server.url("/r");
  request.headers = {{"Range", "bytes=10-19"}};
  long seenStatus = 0;
  std::string seenRange;
  int calls = 0;
  bool accept = true;
  std::string written;
  // Captures by reference, so changing accept later alters the answer without setting the callback
  // anew.
  request.onHeaders = [&](long status, const Net::HeaderMap& headers) {
    ++calls;
    seenStatus = status;
    auto found = headers.find("content-range");
    seenRange = found == headers.end() ? "" : found->second;
    return accept;
  };
  request.onWrite = [&](const char* data, std::size_t size) {
    written.append(data, size);
    return size;
  };
  HttpResponse response = session.get(request);
  ASSERT_TRUE(response.ok()) << response.errorText;
  // /r answers 302 before /f answers 206; one call means the redirect's headers were not reported.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seenStatus, 206);
  EXPECT_EQ(seenRange, "bytes 10-19/50000");
  EXPECT_EQ(written.size(), 10u);

  accept = false;
  written.clear();
  response = session.get(request);
  // Refusing in onHeaders surfaces as a transport error; timedOut() tells it apart from a timeout,
  // and onWrite is never reached.
  EXPECT_EQ(response.result(), HttpResult::TRANSPORT_ERROR);
  EXPECT_FALSE(response.timedOut());
  EXPECT_TRUE(written.empty());
}

TEST(HttpSessionThreads, SessionsOnSeveralThreadsAtOnce) {
  HttpTestServer server;
  const std::string data = Pattern_(50000);
  server.serveFile("/f", data);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      HttpSession session;
      for (int i = 0; i < 5; ++i) {
        HttpRequest request;
        request.url = server.url("/f");
        // Gives each request its own range, such as 2003-2102 for thread 2, pass 3, so a reply
        // delivered to the wrong thread would not match.
        const int first = t * 1000 + i;
        request.headers = {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(first + 99)}};
        HttpResponse response = session.get(request);
        if (response.ok() && response.body == data.substr(first, 100)) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads with five requests each.
  EXPECT_EQ(good.load(), 20);
}

}  // namespace
