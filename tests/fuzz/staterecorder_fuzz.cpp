// "state.info" as found on disk: a valid image is taken field by field, any
// other content leaves every initial value, and what the recorder writes is
// read back unchanged.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "install/staterecorder.h"

namespace {

std::int32_t le32(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[i];
  return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::scratchDir() + "state.info";
  fuzz::writeFile(path, fuzz::asText(data, size));

  StateRecorder loaded(path);
  const bool valid = size >= StateRecorder::FILE_SIZE && data[0] == 'Q' && data[1] == 'Z' && le32(data + 2) == 1;
  if (valid) {
    FUZZ_CHECK(loaded.getOldClientVersion() == le32(data + 6));
    FUZZ_CHECK(loaded.getNewClientVersion() == le32(data + 10));
    FUZZ_CHECK(loaded.isClientNeedUpdate() == (data[14] != 0));
    FUZZ_CHECK(loaded.isGameResNeedUpdate() == (data[15] != 0));
  } else {
    FUZZ_CHECK(loaded.getOldClientVersion() == 0);
    FUZZ_CHECK(loaded.getNewClientVersion() == 0);
    FUZZ_CHECK(loaded.isClientNeedUpdate());
    FUZZ_CHECK(loaded.isGameResNeedUpdate());
  }

  // Each write stores the whole state: change one value (a different one
  // from input to input) and read every value back through a second recorder.
  std::int32_t oldVersion = loaded.getOldClientVersion();
  std::int32_t newVersion = loaded.getNewClientVersion();
  bool clientFlag = loaded.isClientNeedUpdate();
  bool gameResFlag = loaded.isGameResNeedUpdate();
  switch (size % 4) {
    case 0: loaded.setOldClientVersion(oldVersion = ~oldVersion); break;
    case 1: loaded.setNewClientVersion(newVersion ^= 0x5a5a5a5a); break;
    case 2: loaded.setClientNeedUpdate(clientFlag = !clientFlag); break;
    default: loaded.setGameResNeedUpdate(gameResFlag = !gameResFlag); break;
  }
  FUZZ_CHECK(fuzz::readFile(path).size() == StateRecorder::FILE_SIZE);

  StateRecorder reread(path);
  FUZZ_CHECK(reread.getOldClientVersion() == oldVersion);
  FUZZ_CHECK(reread.getNewClientVersion() == newVersion);
  FUZZ_CHECK(reread.isClientNeedUpdate() == clientFlag);
  FUZZ_CHECK(reread.isGameResNeedUpdate() == gameResFlag);
  return 0;
}
