// The small JSON version files the launcher reads but never writes: its own
// "version.json" and the clients' version files, all through readConfig. A
// file that does not parse changes nothing; a member is read under any letter
// case; a member is read as a number or as a text, never both.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzzsupport.h"
#include "misc/cmdline.h"
#include "misc/launcherdefine.h"

namespace {

constexpr int kUnset = -123456789;
const char* const kUnsetText = "\x01unset";

void init() {
  MiscUtil::setProjectDir(fuzz::scratchDir());
  std::filesystem::create_directories(fuzz::scratchDir() + LauncherDefine::DIR_LAUNCHER);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = (init(), true);
  (void)initialised;
  const std::string path = MiscUtil::launcherVersionFilePath();
  fuzz::writeFile(path, fuzz::asText(data, size));

  const int launcherVersion = MiscUtil::readLauncherVersion();
  const int isKesto = MiscUtil::readLauncherIsKesto();
  for (const char* key : {"launcherVersion", "isKesto", "env"}) {
    int number = kUnset;
    std::string text = kUnsetText;
    const bool numberRead = MiscUtil::readConfig(path, key, number);
    const bool textRead = MiscUtil::readConfig(path, key, text);
    // One algorithm: both overloads accept or refuse the same file.
    FUZZ_CHECK(numberRead == textRead);
    if (!numberRead) {
      FUZZ_CHECK(number == kUnset && text == kUnsetText);
      FUZZ_CHECK(MiscUtil::readConfigInt(path, key) == -1);
    }
    FUZZ_CHECK(number == kUnset || text == kUnsetText);

    std::string upper = key;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    int upperNumber = kUnset;
    std::string upperText = kUnsetText;
    FUZZ_CHECK(MiscUtil::readConfig(path, upper, upperNumber) == numberRead);
    FUZZ_CHECK(MiscUtil::readConfig(path, upper, upperText) == textRead);
    FUZZ_CHECK(upperNumber == number && upperText == text);
  }
  FUZZ_CHECK(MiscUtil::readConfigInt(path, "launcherVersion") == launcherVersion);
  FUZZ_CHECK(MiscUtil::readConfigInt(path, "isKesto") == isKesto);
  return 0;
}
