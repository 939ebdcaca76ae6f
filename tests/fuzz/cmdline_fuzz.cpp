// Launch command lines. Every value read for a key stands in the text right
// after that key and one separator character and runs up to an "&" or the
// end; the derived run values stay within their domains; the line as logged
// yields no token.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "settings/cmdline.h"
#include "settings/deployment.h"
#include "settings/launchsettings.h"

namespace {

const char* const kKeys[] = {"isNewEngine", "env",   "testEnv", "preEnv",  "gameType", "userId",
                             "targetId",    "token", "lang",    "country", "isKesto"};

// Whether value follows an occurrence of key and one more character, and ends
// the argument.
bool readFromText(const std::string& line, const std::string& key, const std::string& value) {
  for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
    const std::size_t begin = at + key.size() + 1;
    if (begin > line.size() || line.compare(begin, value.size(), value) != 0) continue;
    const std::size_t end = begin + value.size();
    if (end == line.size() || line[end] == '&') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Settings::DeploymentSettings hosts = Settings::builtinDeployment();
  const std::string line(fuzz::asText(data, size));

  const LaunchSettings run = LaunchSettings::fromCmdLine(line, hosts);
  FUZZ_CHECK(run.cmdLine == line);
  for (const char* key : kKeys) {
    const std::string value = Settings::getCmdLineValue(line, key);
    if (value.empty()) continue;
    FUZZ_CHECK(value.find('&') == std::string::npos);
    FUZZ_CHECK(readFromText(line, key, value));
  }
  if (!run.gameType.empty()) FUZZ_CHECK(readFromText(line, "gameType", run.gameType));
  FUZZ_CHECK(!run.targetId.empty());
  for (char c : run.country) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
  const std::string& api = run.webHost;
  FUZZ_CHECK(api == hosts.API_HOST_TEST || api == hosts.API_HOST_PRE || api == hosts.API_HOST_REVIEW ||
             api == hosts.API_HOST_PRODUCTION || api == hosts.API_HOST_VELQUA_TEST ||
             api == hosts.API_HOST_VELQUA_PRE || api == hosts.API_HOST_VELQUA_REVIEW ||
             api == hosts.API_HOST_VELQUA_PRODUCTION || api == hosts.API_HOST_INDIA);
  const std::string& cdn = run.cdnHost;
  FUZZ_CHECK(cdn == hosts.CDN_CLIENT_TEST || cdn == hosts.CDN_CLIENT_PRE || cdn == hosts.CDN_CLIENT_REVIEW ||
             cdn == hosts.CDN_CLIENT_PRODUCTION);

  // The line as logged: no token left, and shortening it again changes nothing.
  const std::string shown = Settings::cmdLineWithoutToken(line);
  FUZZ_CHECK(shown.size() <= line.size());
  FUZZ_CHECK(Settings::cmdLineWithoutToken(shown) == shown);
  FUZZ_CHECK(LaunchSettings::fromCmdLine(shown, hosts).accessToken.empty());
  return 0;
}
