// HTTPS on loopback: nginx with certificates made at test time by the
// OpenSSL command line, one certificate authority the sessions are pointed at;
// and plain and HTTPS requests through a proxy on loopback (tinyproxy).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "download/childprocess.h"
#include "download/segmenteddownloader.h"
#include "net/httpsession.h"
#include "support/environment.h"
#include "support/testsupport.h"

namespace {

using morvik_test::NginxServer;
using morvik_test::readFile;
using morvik_test::TempDir;
using Net::HttpRequest;
using Net::HttpSession;

// Output is thrown away and only a zero status from the shell counts as success. A program that is
// not installed therefore gives false just like one that failed, and calls can be chained with &&.
bool Run_(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A certificate authority, a server certificate it signed for 127.0.0.1, one
// it signed for another host, and a self-signed one for 127.0.0.1.
class Certificates {
 public:
  Certificates() {
    const std::string d = m_dir.dir();
    // The -nodes option leaves the private key unencrypted, so nginx can load it without asking
    // for a passphrase.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The order matters: Signed_ needs ca.key and ca.pem, so the authority is made first. The
    // chain stops at the first failure, and m_ok becomes true only when every certificate exists.
    m_ok = Run_("openssl req -x509" + key + " -keyout " + d + "ca.key -out " + d + "ca.pem -days 2 -subj /CN=TestCA") &&
           Signed_("server", "IP:127.0.0.1") && Signed_("otherhost", "DNS:other.invalid") &&
           Run_("openssl req -x509" + key + " -keyout " + d + "self.key -out " + d +
                "self.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
  }
  bool ok() const { return m_ok; }
  // The name is appended without a separator, so m_dir.dir() has to end with a slash. The openssl
  // commands rely on the same thing.
  std::string path(const std::string& name) const { return m_dir.dir() + name; }

 private:
  // Makes a key and a request, then has the authority sign the request. For the name "server" this
  // leaves server.ext, server.key, server.csr and server.pem. The host is set through the
  // extension file at signing time; the request itself carries only the name as its subject.
  bool Signed_(const std::string& name, const std::string& altName) {
    const std::string d = m_dir.dir();
    morvik_test::writeFile(m_dir.path() / (name + ".ext"), "subjectAltName=" + altName + "\n");
    return Run_("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + name +
                ".key -out " + d + name + ".csr -subj /CN=" + name) &&
           Run_("openssl x509 -req -in " + d + name + ".csr -CA " + d + "ca.pem -CAkey " + d +
                "ca.key -CAcreateserial -days 2 -out " + d + name + ".pem -extfile " + d + name + ".ext");
  }

  TempDir m_dir;
  bool m_ok = false;
};

// Relies on the naming used by Certificates: "self" selects self.pem and self.key. The text ends
// with a semicolon so that a caller can append more directives, as the redirect test does.
std::string TlsDirectives_(const Certificates& certificates, const std::string& name) {
  return "ssl_certificate " + certificates.path(name + ".pem") + "; ssl_certificate_key " +
         certificates.path(name + ".key") + ";";
}

std::string Https_(const NginxServer& server, const std::string& path) {
  std::string url = server.url(path);
  return "https" + url.substr(4);
}

// GoogleTest builds a new fixture for each test, so every test gets its own authority and
// certificates, made before SetUp runs.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing nginx skips the test, while a failing openssl fails it. The skip also returns from
    // SetUp, so client.zip is not written then.
    if (!NginxServer::Installed()) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(certificates.ok()) << "openssl could not make the certificates";
    morvik_test::writeFile(www.path() / "client.zip", std::string(300000, 'z'));
  }
  Certificates certificates;
  TempDir www;
};

TEST_F(TlsTest, OnlyACertificateOfTheTrustedAuthorityForThisHostIsAccepted) {
  const struct {
    const char* name;
    const char* certificate;
    bool accepted;
    const char* error;  // part of the error text when refused
  } cases[] = {
      {"signed by the authority for 127.0.0.1", "server", true, ""},
      {"self-signed", "self", false, "certificate"},
      {"signed by the authority for another host", "otherhost", false, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server and session, so no connection from an earlier case can
    // influence the verdict on this certificate.
    NginxServer server(www.path(), TlsDirectives_(certificates, c.certificate), " ssl");
    ASSERT_TRUE(server.ready()) << server.errorLog();
    HttpSession session;
    session.setCaFile(certificates.path("ca.pem"));
    HttpRequest request;
    request.url = Https_(server, "/client.zip");
    request.connectTimeout = std::chrono::seconds(10);
    const auto response = session.get(request);
    if (c.accepted) {
      EXPECT_EQ(response.errorCode, 0) << response.errorText;
      EXPECT_EQ(response.statusCode, 200);
      EXPECT_EQ(response.body.size(), 300000u);
    } else {
      EXPECT_NE(response.errorCode, 0);
      // Status 0 shows that the refusal came before any HTTP answer was received.
      EXPECT_EQ(response.statusCode, 0);
      // The expected part tells the two refusals apart: the self-signed case must mention the
      // certificate, the other must name the host that did not match.
      EXPECT_NE(response.errorText.find(c.error), std::string::npos) << response.errorText;
    }
  }
  // Without the test's authority even the properly signed server is refused.
  NginxServer server(www.path(), TlsDirectives_(certificates, "server"), " ssl");
  ASSERT_TRUE(server.ready()) << server.errorLog();
  HttpSession session;
  HttpRequest request;
  request.url = Https_(server, "/client.zip");
  EXPECT_NE(session.get(request).errorCode, 0);
}

TEST_F(TlsTest, RedirectFromHttpsToHttpIsRefused) {
  // The plain server has to start first because its URL is written into the configuration of the
  // secure one.
  NginxServer plain(www.path(), "");
  ASSERT_TRUE(plain.ready()) << plain.errorLog();
  NginxServer secure(
      www.path(),
      TlsDirectives_(certificates, "server") + " location /moved.zip { return 302 " + plain.url("/client.zip") + "; }",
      " ssl");
  ASSERT_TRUE(secure.ready()) << secure.errorLog();
  HttpSession session;
  // With the authority set, the TLS connection itself is accepted, which leaves the redirect as
  // the step to be refused.
  session.setCaFile(certificates.path("ca.pem"));
  HttpRequest request;
  request.url = Https_(secure, "/moved.zip");
  const auto response = session.get(request);
  EXPECT_NE(response.errorCode, 0);
  EXPECT_NE(response.statusCode, 200);
  // The error alone would not tell whether the redirect target had been contacted, so its log is
  // checked as well.
  EXPECT_TRUE(plain.accessLog().empty());
}

// Turns the observer callbacks into one blocking call: Final_ stores the outcome under the mutex
// and wait hands it to the test. The downloader holds a pointer to this object, so the tests
// declare it outside the downloader's block.
class Waiter : public DownloadObserver {
 public:
  void onProgress(int, std::string) override {}
  void onFailed(DownloadFailure, std::string reason) override { Final_("fail:" + reason); }
  void onSucceeded() override { Final_("succ"); }
  bool onFileComplete(std::string) override { return true; }
  std::string wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate also covers a result that arrived before the wait began. After 60 seconds
    // without one, the empty string is returned and the caller's comparison fails instead of
    // hanging.
    m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return !m_result.empty(); });
    return m_result;
  }

 private:
  // The result must not be empty, since wait takes empty as "not finished". The "fail:" prefix
  // ensures this even for a failure with an empty reason.
  void Final_(std::string result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = std::move(result);
    m_changed.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_result;
};

TEST_F(TlsTest, DownloaderUsesTheAuthorityOfItsTuning) {
  NginxServer server(www.path(), TlsDirectives_(certificates, "server"), " ssl");
  ASSERT_TRUE(server.ready()) << server.errorLog();
  TempDir out;
  SegmentedDownloader::Tuning tuning;
  tuning.tick = std::chrono::milliseconds(20);
  tuning.caFile = certificates.path("ca.pem");
  Waiter waiter;
  {
    SegmentedDownloader downloader(Https_(server, "/client.zip"), out.dir(), "client.zip", 4, tuning);
    downloader.setObserver(&waiter);
    EXPECT_EQ(waiter.wait(), "succ");
  }
  // Read only after the block has ended, when the downloader has been destroyed.
  EXPECT_EQ(readFile(out.path() / "client.zip"), std::string(300000, 'z'));
}

}  // namespace

// Through the proxy the environment names (the Linux form of the system's
// proxy settings): downloads and plain requests go through it, HTTPS by
// CONNECT, and nothing goes around it; a proxy that wants credentials or
// drops the connection is reported in the log.
class ProxyTest : public TlsTest {
 protected:
  void SetUp() override {
    TlsTest::SetUp();
    // A skip in the base class returns only from the base SetUp. Without this check a test already
    // skipped for want of nginx could still fail over tinyproxy.
    if (IsSkipped()) return;
    ASSERT_TRUE(morvik_test::TinyProxy::Installed()) << "tinyproxy is missing: run scripts/setup";
  }
  // The environment belongs to the whole process, so the settings are emptied after each test;
  // otherwise later tests would be sent to a proxy that has gone.
  void TearDown() override { UseProxy_("", ""); }
  // Every call replaces no_proxy too, so an exemption from an earlier call does not linger.
  static void UseProxy_(const std::string& proxy, const std::string& noProxy) {
    for (const char* name : {"http_proxy", "https_proxy"}) morvik_test::setEnvironment(name, proxy);
    morvik_test::setEnvironment("no_proxy", noProxy);
  }
  static SegmentedDownloader::Tuning Tuning_(const Certificates& certificates) {
    SegmentedDownloader::Tuning tuning;
    tuning.tick = std::chrono::milliseconds(20);
    tuning.caFile = certificates.path("ca.pem");
    return tuning;
  }
};

TEST_F(ProxyTest, DownloadsAndRequestsGoThroughTheProxyAndNothingAroundIt) {
  morvik_test::LogCapture log;
  morvik_test::TinyProxy proxy;
  ASSERT_TRUE(proxy.ready()) << proxy.log();
  NginxServer plain(www.path(), "");
  NginxServer secure(www.path(), TlsDirectives_(certificates, "server"), " ssl");
  ASSERT_TRUE(plain.ready() && secure.ready()) << plain.errorLog() << secure.errorLog();
  UseProxy_(proxy.url(), "");

  TempDir out;
  for (const std::string& url : {plain.url("/client.zip"), Https_(secure, "/client.zip")}) {
    SCOPED_TRACE(url);
    Waiter waiter;
    // Both URLs end in client.zip; separate names keep the second content check from reading the
    // first download.
    const std::string name = url.rfind("https", 0) == 0 ? "secure.zip" : "plain.zip";
    {
      SegmentedDownloader downloader(url, out.dir(), name, 4, Tuning_(certificates));
      downloader.setObserver(&waiter);
      EXPECT_EQ(waiter.wait(), "succ");
    }
    EXPECT_EQ(readFile(out.path() / name), std::string(300000, 'z'));
  }
  HttpSession session;
  HttpRequest request;
  request.url = plain.url("/client.zip");
  EXPECT_EQ(session.get(request).statusCode, 200);

  // Every request the plain server saw was forwarded by the proxy. nginx
  // logs a request after its reply has gone out, so its log may still lack
  // the last one: wait a while for as many lines as the proxy forwarded.
  const int forwarded = proxy.logLines("GET " + plain.url("/client.zip"));
  // At most 400 pauses of 25 ms, about 10 seconds. If lines are still lacking then, the comparison
  // below fails.
  for (int i = 0; i < 400 && static_cast<int>(plain.accessLog().size()) < forwarded; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const int plainRequests = static_cast<int>(plain.accessLog().size());
  // At least one request from the downloader and one from the session.
  EXPECT_GE(plainRequests, 2);
  // Equal counts are the proof: a request that went around the proxy would appear in nginx's log
  // but not in the proxy's.
  EXPECT_EQ(proxy.logLines("GET " + plain.url("/client.zip")), plainRequests) << proxy.log();
  // HTTPS went through a tunnel.
  EXPECT_GE(proxy.logLines("CONNECT 127.0.0.1:"), 1) << proxy.log();
  EXPECT_NE(log.text().find("through proxy " + proxy.url() + " (from http_proxy)"), std::string::npos);

  // Hosts of no_proxy are reached directly.
  UseProxy_(proxy.url(), "localhost,127.0.0.1");
  // A fresh session, so the check does not depend on whether an existing one notices the changed
  // environment.
  HttpSession direct;
  EXPECT_EQ(direct.get(request).statusCode, 200);
  // The request succeeded but the proxy's count did not grow, so it went directly.
  EXPECT_EQ(proxy.logLines("GET " + plain.url("/client.zip")), plainRequests);
}

TEST_F(ProxyTest, AProxyThatWantsCredentialsOrDropsTheConnectionIsReported) {
  morvik_test::TinyProxy proxy("user secret");
  ASSERT_TRUE(proxy.ready()) << proxy.log();
  NginxServer plain(www.path(), "");
  NginxServer secure(www.path(), TlsDirectives_(certificates, "server"), " ssl");
  ASSERT_TRUE(plain.ready() && secure.ready()) << plain.errorLog() << secure.errorLog();
  UseProxy_(proxy.url(), "");
  TempDir out;
  for (const std::string& url : {plain.url("/client.zip"), Https_(secure, "/client.zip")}) {
    SCOPED_TRACE(url);
    // Captured anew for each URL, so that messages about the first cannot satisfy the checks for
    // the second.
    morvik_test::LogCapture log;
    Waiter waiter;
    {
      SegmentedDownloader downloader(url, out.dir(), "auth.zip", 4, Tuning_(certificates));
      downloader.setObserver(&waiter);
      // The observer receives only a general reason; the proxy's 407 answer is found in the log,
      // which is checked next.
      EXPECT_EQ(waiter.wait(), "fail:failed to download auth.zip");
    }
    EXPECT_NE(log.text().find("asks for credentials (407) for 127.0.0.1; the launcher has none for it"),
              std::string::npos)
        << log.text();
    // The number is part of the expected text, so a change to how many such answers end a download
    // must be matched here.
    EXPECT_NE(log.text().find("2 answers that a retry cannot change"), std::string::npos) << log.text();
  }
  // Also shows that the downloader did not fall back to a direct connection when the proxy refused
  // it.
  EXPECT_TRUE(plain.accessLog().empty());

  // A "proxy" that accepts and closes every connection.
  NginxServer closing(www.path(), "return 444;");
  ASSERT_TRUE(closing.ready()) << closing.errorLog();
  // The empty path gives the server's base address, the same text the log line is expected to name
  // below.
  UseProxy_(closing.url(""), "");
  morvik_test::LogCapture log;
  HttpSession session;
  HttpRequest request;
  request.url = plain.url("/client.zip");
  EXPECT_NE(session.get(request).errorCode, 0);
  EXPECT_NE(log.text().find("through proxy " + closing.url("") + " failed:"), std::string::npos) << log.text();
}
