// HTTPS on loopback: nginx with certificates made at test time by the
// OpenSSL command line, one certificate authority the sessions are pointed at.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "download/childprocess.h"
#include "download/segmenteddownloader.h"
#include "net/httpsession.h"
#include "support/testsupport.h"

namespace {

using morvik_test::NginxServer;
using morvik_test::readFile;
using morvik_test::TempDir;
using Net::HttpRequest;
using Net::HttpSession;

bool Run_(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A certificate authority, a server certificate it signed for 127.0.0.1, one
// it signed for another host, and a self-signed one for 127.0.0.1.
class Certificates {
 public:
  Certificates() {
    const std::string d = m_dir.dir();
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    m_ok = Run_("openssl req -x509" + key + " -keyout " + d + "ca.key -out " + d + "ca.pem -days 2 -subj /CN=TestCA") &&
           Signed_("server", "IP:127.0.0.1") && Signed_("otherhost", "DNS:other.invalid") &&
           Run_("openssl req -x509" + key + " -keyout " + d + "self.key -out " + d +
                "self.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
  }
  bool ok() const { return m_ok; }
  std::string path(const std::string& name) const { return m_dir.dir() + name; }

 private:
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

std::string TlsDirectives_(const Certificates& certificates, const std::string& name) {
  return "ssl_certificate " + certificates.path(name + ".pem") + "; ssl_certificate_key " +
         certificates.path(name + ".key") + ";";
}

std::string Https_(const NginxServer& server, const std::string& path) {
  std::string url = server.url(path);
  return "https" + url.substr(4);
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
      EXPECT_EQ(response.statusCode, 0);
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
  NginxServer plain(www.path(), "");
  ASSERT_TRUE(plain.ready()) << plain.errorLog();
  NginxServer secure(
      www.path(),
      TlsDirectives_(certificates, "server") + " location /moved.zip { return 302 " + plain.url("/client.zip") + "; }",
      " ssl");
  ASSERT_TRUE(secure.ready()) << secure.errorLog();
  HttpSession session;
  session.setCaFile(certificates.path("ca.pem"));
  HttpRequest request;
  request.url = Https_(secure, "/moved.zip");
  const auto response = session.get(request);
  EXPECT_NE(response.errorCode, 0);
  EXPECT_NE(response.statusCode, 200);
  EXPECT_TRUE(plain.accessLog().empty());
}

class Waiter : public DownloadObserver {
 public:
  void onProgress(int, std::string) override {}
  void onFailed(DownloadFailure, std::string reason) override { Final_("fail:" + reason); }
  void onSucceeded() override { Final_("succ"); }
  bool onFileComplete(std::string) override { return true; }
  std::string wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return !m_result.empty(); });
    return m_result;
  }

 private:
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
  EXPECT_EQ(readFile(out.path() / "client.zip"), std::string(300000, 'z'));
}

}  // namespace
