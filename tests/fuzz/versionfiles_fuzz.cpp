// The small JSON version files the launcher reads but never writes: its own
// "version.json" and the clients' version files, all through readConfig. A
// file that does not parse changes nothing; a member is read under any letter
// case; a member is read as a number or as a text, never both.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzzsupport.h"
#include "settings/cmdline.h"
#include "settings/launcherdefine.h"

namespace {

constexpr int kUnset = -123456789;
const char* const kUnsetText = "\x01unset";

void init() {
  std::filesystem::create_directories(fuzz::scratchDir() + Settings::DIR_LAUNCHER);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = (init(), true);
  (void)initialised;
  const std::string path = Settings::launcherVersionFilePath(fuzz::scratchDir());
  fuzz::writeFile(path, fuzz::asText(data, size));

  // One member per input keeps the file reads per input few.
  const char* const keys[] = {"launcherVersion", "isKesto", "env"};
  const char* const key = keys[size % 3];
  int number = kUnset;
  std::string text = kUnsetText;
  const bool numberRead = Settings::readConfig(path, key, number);
  const bool textRead = Settings::readConfig(path, key, text);
  // One algorithm: both overloads accept or refuse the same file.
  FUZZ_CHECK(numberRead == textRead);
  if (!numberRead) FUZZ_CHECK(number == kUnset && text == kUnsetText);
  FUZZ_CHECK(number == kUnset || text == kUnsetText);

  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  int upperNumber = kUnset;
  FUZZ_CHECK(Settings::readConfig(path, upper, upperNumber) == numberRead);
  FUZZ_CHECK(upperNumber == number);

  // The launcher's readers: -1 for a file that does not parse or a member
  // that is missing or not a number.
  const int expected = number == kUnset ? -1 : number;
  if (size % 3 == 0) FUZZ_CHECK(Settings::readLauncherVersion(fuzz::scratchDir()) == expected);
  if (size % 3 == 1) FUZZ_CHECK(Settings::readLauncherIsVelqua(fuzz::scratchDir()) == expected);
  return 0;
}
