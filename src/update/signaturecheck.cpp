/*
 * Decides whether a downloaded document or package may be used, by fetching its detached signature
 * and verifying it against the key ring. Both public checks run through one loop and differ only
 * in the expectation they start from and the callable that compares the bytes. For each place the
 * loop fetches the signature text, verifies it if there is any, and hands the verdict to the step
 * that logs or reports it. The first acceptance ends the loop.
 */
#include "update/signaturecheck.h"

#include <chrono>
#include <utility>

#include "analytics/reporter.h"
#include "log/log.h"
#include "net/httpsession.h"

SignatureCheck::SignatureCheck(const Trust::KeyRing& keys, Analytics::Reporter& analytics, Platform::Clock clock)
    : m_keys(keys), m_analytics(analytics), m_clock(std::move(clock)) {
  for (const std::string& line : m_keys.malformed()) {
    // The line is a public key, no secret: its start identifies it in the log.
    LOG_WARNING("trusted key list: \"%s\" is not a minisign public key, ignored", line.substr(0, 16).c_str());
  }
}

SignatureCheck::Fetch SignatureCheck::fetchSignature(const std::string& url, std::string& text, std::string& failure) {
  Net::HttpRequest request;
  request.url = Trust::signatureUrlOf(url);
  request.connectTimeout = std::chrono::seconds(10);
  request.timeout = std::chrono::seconds(18);
  bool tooLarge = false;
  text.clear();
  // The limit applies to the sum of the chunks, and a chunk that would pass it is dropped whole.
  // With 10 bytes left, a chunk of 10 is kept and one of 11 stops the transfer.
  request.onWrite = [&text, &tooLarge](const char* data, std::size_t size) -> std::size_t {
    if (text.size() + size > Trust::MAX_SIGNATURE_FILE_SIZE) {
      tooLarge = true;
      return 0;  // stops the transfer
    }
    text.append(data, size);
    return size;
  };
  Net::HttpSession session;
  const Net::HttpResponse response = session.get(request);
  // Tested before the error code, because a transfer stopped by the callback can also come back as
  // an error. It would then count as unreachable, which refuses nothing, although the server did
  // answer.
  if (tooLarge) {
    failure = "signature file larger than " + std::to_string(Trust::MAX_SIGNATURE_FILE_SIZE) + " bytes";
    return Fetch::Refused;
  }
  if (response.errorCode != 0) {
    failure = "signature download failed: " + response.errorText;
    return Fetch::Unreachable;
  }
  if (response.statusCode < 200 || response.statusCode > 299) {
    failure = "no signature (http status " + std::to_string(response.statusCode) + ")";
    return Fetch::Refused;
  }
  return Fetch::Fetched;
}

bool SignatureCheck::Judge_(const std::string& name, const Trust::Verdict& verdict,
                            std::chrono::steady_clock::time_point started) const {
  if (verdict.accepted) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    LOG_INFO("signature accepted: file=%s, key=%s, checked in %lld ms", name.c_str(), verdict.keyId.c_str(),
             static_cast<long long>(elapsed.count()));
    return true;
  }
  // An empty key ID becomes "none", so the field is never blank. The details are passed as an
  // argument, not as the format, since a file name may contain percent signs.
  const std::string details =
      "file=" + name + ", key=" + (verdict.keyId.empty() ? "none" : verdict.keyId) + ", reason=" + verdict.reason;
  m_analytics.reportErrorEvent("launcher:signatureRefused:%s", details.c_str());
  return false;
}

SignatureCheck::Outcome SignatureCheck::Check_(const std::vector<std::string>& places, Trust::Expectation expected,
                                               const Verify& verify) const {
  // Comes before the test for empty places: without required signatures even an empty list is
  // accepted, with them it is refused.
  if (!required()) return Outcome::Accepted;
  if (places.empty()) return Outcome::Refused;
  expected.fileName = Trust::fileNameOfUrl(places.front());
  // Read once, so that every place is judged against the same time.
  expected.now = m_clock();
  Outcome outcome = Outcome::Refused;
  bool refusedSomewhere = false;
  Trust::Verdict firstUnreachable;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const auto started = std::chrono::steady_clock::now();
    std::string signature;
    Trust::Verdict verdict;
    const Fetch fetched = fetchSignature(places[i], signature, verdict.reason);
    if (fetched == Fetch::Unreachable) {
      // A dead mirror vouches for nothing and refuses nothing: one event per
      // unreachable place would count an outage as an attack.
      if (firstUnreachable.reason.empty()) firstUnreachable = verdict;
      if (i + 1 < places.size()) {
        LOG_WARNING("signature of %s could not be fetched (%s), trying the one at %s", places[i].c_str(),
                    verdict.reason.c_str(), places[i + 1].c_str());
      }
      continue;
    }
    // After a refused fetch the verdict keeps the reason written by the fetch; verification
    // replaces the whole verdict.
    if (fetched == Fetch::Fetched) verdict = verify(signature, expected);
    if (Judge_(expected.fileName, verdict, started)) return Outcome::Accepted;
    refusedSomewhere = true;
    // Stays set when later places merely refuse; only an acceptance overrides it. If the first
    // place signs other bytes, the second answers 404 and the third is unreachable, the result is
    // OtherContent with two reported events.
    if (verdict.otherContent) outcome = Outcome::OtherContent;
    if (i + 1 < places.size()) {
      LOG_WARNING("signature of %s refused, trying the one at %s", places[i].c_str(), places[i + 1].c_str());
    }
  }
  // No place answered: the file is still unchecked, reported once.
  if (!refusedSomewhere) Judge_(expected.fileName, firstUnreachable, std::chrono::steady_clock::now());
  return outcome;
}

SignatureCheck::Outcome SignatureCheck::checkDocument(const std::vector<std::string>& places,
                                                      const std::string& body) const {
  return Check_(places, {}, [this, &body](const std::string& signature, const Trust::Expectation& expected) {
    return Trust::verifyBytes(m_keys, signature, body, expected);
  });
}

SignatureCheck::Outcome SignatureCheck::checkPackage(const std::vector<std::string>& places, const std::string& path,
                                                     std::uint64_t announcedVersion,
                                                     std::optional<std::uint64_t> installedVersion) const {
  Trust::Expectation expected;
  expected.version = announcedVersion;
  expected.installedVersion = installedVersion;
  // The callable must use its parameter, the copy completed with file name and time; the local
  // expectation lacks both.
  return Check_(places, expected, [this, &path](const std::string& signature, const Trust::Expectation& expectation) {
    return Trust::verifyFile(m_keys, signature, path, expectation);
  });
}
