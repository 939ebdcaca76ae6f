// The analytics event store file as found on disk. Whatever it holds, the
// loaded store keeps its bounds, holds only JSON objects, has a well-formed
// installation id, and what it saves loads back as the same store.
#include <cjson/cJSON.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/eventstore.h"
#include "fuzzsupport.h"

namespace {

using Analytics::EventStore;

// Low enough that an input of a few kilobytes can exceed either bound.
constexpr std::size_t kMaxBytes = 2048;
constexpr std::size_t kMaxEvents = 16;

// Text that does not parse leaves a null root, which cJSON_IsObject reports as false.
bool isJsonObject(const std::string& text) {
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_ParseWithLength(text.data(), text.size()), &cJSON_Delete);
  return cJSON_IsObject(root.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::scratchDir() + "events.json";
  fuzz::writeFile(path, fuzz::asText(data, size));
  std::string saved;
  int writes = 0;
  // Keeps the content in memory and counts the calls, leaving the file at path untouched. The view
  // is copied because it need not outlive the call.
  const auto writer = [&saved, &writes](const std::string&, std::string_view content) {
    saved.assign(content);
    ++writes;
    return true;
  };

  EventStore store(path, writer, kMaxBytes, kMaxEvents);
  store.loadFromFile();
  FUZZ_CHECK(writes == 0);
  FUZZ_CHECK(store.size() <= kMaxEvents);
  // Asks for one event more than the cap, with no byte limit, so that a surplus event would show
  // up.
  const std::vector<std::string> events = store.front(kMaxEvents + 1, SIZE_MAX);
  FUZZ_CHECK(events.size() == store.size());
  std::size_t bytes = 0;
  for (const std::string& event : events) {
    bytes += event.size();
    FUZZ_CHECK(isJsonObject(event));
  }
  FUZZ_CHECK(bytes <= kMaxBytes);
  const std::string id = store.installationId();
  FUZZ_CHECK(!id.empty() && fuzz::isValidUtf8(id));
  // Taken before saving, so the saved store already counts this session: if it is 4 here, the copy
  // must hand out 5.
  const std::int64_t session = store.nextSessionNum();
  FUZZ_CHECK(session >= 1);

  FUZZ_CHECK(store.saveToFile() && writes == 1);
  FUZZ_CHECK(isJsonObject(saved));
  const std::string copyPath = fuzz::scratchDir() + "events-copy.json";
  // The writer put nothing on disk, so the saved text is written to a second file for the copy to
  // load.
  fuzz::writeFile(copyPath, saved);
  EventStore copy(copyPath, writer, kMaxBytes, kMaxEvents);
  copy.loadFromFile();
  FUZZ_CHECK(copy.front(kMaxEvents + 1, SIZE_MAX) == events);
  FUZZ_CHECK(copy.installationId() == id);
  FUZZ_CHECK(copy.nextSessionNum() == session + 1);
  return 0;
}
