// The local game resource records as found on disk: "game_res_version.json",
// the map version file and "engineVersion.json" (new engine). Recording one
// resource keeps every other recorded version, a damaged record is never
// overwritten, and a map version reads back as written.
#include <cjson/cJSON.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "install/gameresversionfiles.h"
#include "settings/cmdline.h"
#include "settings/launcherdefine.h"
#include "settings/launchsettings.h"
#include "settings/runstate.h"

namespace {

const std::string kGameType = "g1001";

// The run every input is recorded for: the new engine, one game.
const LaunchSettings& settings() {
  static const LaunchSettings run{.newEngine = true, .gameType = kGameType, .projectDir = fuzz::scratchDir()};
  return run;
}

void init() {
  RunState runState;
  std::filesystem::create_directories(GameResVersionFiles(settings(), runState).gameMapDir(kGameType));
  std::filesystem::create_directories(std::filesystem::path(engineVersionFilePath(settings())).parent_path());
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The member names of the file's root object (empty when it is not one).
std::vector<std::string> memberNames(const std::string& text) {
  std::vector<std::string> names;
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(text.c_str()), &cJSON_Delete);
  if (!cJSON_IsObject(root.get())) return names;
  for (const cJSON* item = root->child; item != nullptr && names.size() < 64; item = item->next) {
    if (item->string != nullptr) names.emplace_back(item->string);
  }
  return names;
}

std::string digitsPrefix(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
  if (start == std::string_view::npos) return {};
  std::size_t end = start;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  std::string digits(text.substr(start, end - start));
  const std::size_t firstNonZero = digits.find_first_not_of('0');
  return firstNonZero == std::string::npos ? std::string() : digits.substr(firstNonZero);
}

}  // namespace

namespace {

void checkRecord(const std::string& text, std::size_t size) {
  RunState runState;
  GameResVersionFiles files(settings(), runState);
  const std::string recordPath = files.gameResVersionFilePath();
  fuzz::writeFile(recordPath, text);
  const bool loaded = files.initGameResJsonRoot();
  const std::vector<std::string> names = memberNames(text);
  std::vector<int> before;
  for (const std::string& name : names) before.push_back(files.getLocalGameResVersion(name));
  if (!loaded) {
    FUZZ_CHECK(files.getLocalGameResVersion(kGameType) == -1);
  } else {
    FUZZ_CHECK(files.getLocalGameResVersion("\x01 not recorded") == 0);
  }

  const bool asGame = size % 2 == 0;
  const std::string recordedKey = asGame ? kGameType : "DECORATION";
  const std::int64_t version = static_cast<std::int64_t>(size * 7919 % 1000003);
  const bool written = files.writeLocalGameResVersion(asGame ? "GAME" : "DECORATION", version);
  if (!loaded) {
    // A damaged record stays as it is.
    FUZZ_CHECK(!written);
    FUZZ_CHECK(fuzz::readFile(recordPath) == text);
    return;
  }
  FUZZ_CHECK(written);
  GameResVersionFiles reread(settings(), runState);
  FUZZ_CHECK(reread.initGameResJsonRoot());
  FUZZ_CHECK(reread.getLocalGameResVersion(recordedKey) == version);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (equalsIgnoringCase(names[i], recordedKey)) continue;
    FUZZ_CHECK(reread.getLocalGameResVersion(names[i]) == before[i]);
  }
  if (asGame) FUZZ_CHECK(runState.gameVersion() == std::to_string(version));
}

// The map version file: the digits it starts with, 0 when there are none or
// they do not fit; never a number the file does not hold.
void checkMapVersion(const std::string& text, std::size_t size) {
  RunState runState;
  const GameResVersionFiles files(settings(), runState);
  const std::string mapPath = files.gameMapVersionFilePath(kGameType);
  fuzz::writeFile(mapPath, text);
  const std::uint64_t mapVersion = files.getLocalGameMapVersion(kGameType);
  const std::string digits = digitsPrefix(text);
  if (mapVersion != 0) FUZZ_CHECK(std::to_string(mapVersion) == digits);
  if (!digits.empty() && digits.size() < 20) FUZZ_CHECK(std::to_string(mapVersion) == digits);
  const std::uint64_t newMapVersion = mapVersion * 31 + size;
  FUZZ_CHECK(files.writeLocalGameMapVersion(kGameType, newMapVersion));
  FUZZ_CHECK(files.getLocalGameMapVersion(kGameType) == newMapVersion);
}

// The engine version: -1 unless the file is JSON with a number member.
void checkEngineVersion(const std::string& text) {
  const std::string enginePath = engineVersionFilePath(settings());
  fuzz::writeFile(enginePath, text);
  const int engineVersion = readLocalEngineVersion(settings());
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(text.c_str()), &cJSON_Delete);
  const cJSON* member = cJSON_GetObjectItem(root.get(), "engineVersion");
  if (!cJSON_IsNumber(member)) FUZZ_CHECK(engineVersion == -1);
}

}  // namespace

// Each input is one of the three files, so that every input costs few file
// operations.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = (init(), true);
  (void)initialised;
  const std::string text(fuzz::asText(data, size));
  switch (size % 3) {
    case 0: checkRecord(text, size); break;
    case 1: checkMapVersion(text, size); break;
    default: checkEngineVersion(text); break;
  }
  return 0;
}
