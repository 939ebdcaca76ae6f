// The remote version document on the package CDN, read as the client update
// manager reads it. A document that is not JSON changes nothing; an accepted
// one yields, for each member, the integer of its first member of that name in
// any letter case, when that is a number.
#include <cjson/cJSON.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzzsupport.h"
#include "update/clientupdatestage.h"

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

bool sameIgnoringCase(const char* a, const char* b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

// The value a member should read as: its first match, as a whole number
// limited to the int range.
bool readsAs(const cJSON* root, const char* name, int version) {
  if (!cJSON_IsObject(root) && !cJSON_IsArray(root)) return version == 0;
  for (const cJSON* item = root->child; item != nullptr; item = item->next) {
    if (item->string == nullptr || !sameIgnoringCase(item->string, name)) continue;
    if (!cJSON_IsNumber(item)) return version == 0;
    const double value = item->valuedouble;
    if (value >= INT_MAX) return version == INT_MAX;
    if (value <= INT_MIN) return version == INT_MIN;
    return version == static_cast<int>(value);
  }
  return version == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::asText(data, size));
  ClientUpdateStage::RemoteVersions versions{-7, -8, -9};
  const bool accepted = ClientUpdateStage::parseRemoteVersions(text, versions);
  Json root(cJSON_Parse(text.c_str()), &cJSON_Delete);
  FUZZ_CHECK(accepted == (root != nullptr));
  if (!accepted) {
    FUZZ_CHECK(versions.launcher == -7 && versions.newClient == -8 && versions.oldClient == -9);
    return 0;
  }
  FUZZ_CHECK(readsAs(root.get(), "launcherVersion", versions.launcher));
  FUZZ_CHECK(readsAs(root.get(), "engine2Version", versions.newClient));
  FUZZ_CHECK(readsAs(root.get(), "GameVersion", versions.oldClient));

  return 0;
}
