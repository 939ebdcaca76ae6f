/*
 * Reads and rewrites small JSON files that hold version numbers and a rollout fraction. An update
 * parses the existing object, changes only the members it was given and prints the whole again.
 * Reading checks the types and fills one optional per member. Both directions report failure as
 * false with a text for the user, and parseRollout holds a fraction typed as text to the same
 * range that reading demands.
 */
#include "versiondocs.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "cdnlayout.h"
#include "fs/atomicfile.h"
#include "fs/jsondocument.h"

namespace morvikpack {

namespace {

void Set_(cJSON* doc, const char* member, const std::optional<int>& value) {
  if (!value) return;
  if (const cJSON* existing = cJSON_GetObjectItem(doc, member)) {
    // Under the member's own spelling, so the document keeps one member of that name.
    const std::string name = existing->string;
    // The item found is deleted by this call, so the key is passed from a copy. The new number
    // takes the old one's place among the members.
    cJSON_ReplaceItemInObjectCaseSensitive(doc, name.c_str(), cJSON_CreateNumber(*value));
  } else {
    cJSON_AddNumberToObject(doc, member, *value);
  }
}

bool Get_(const cJSON* doc, const char* member, std::optional<int>& value, std::string& error) {
  const cJSON* item = cJSON_GetObjectItem(doc, member);
  // Cleared first, so that an absent member does not leave a value from an earlier read behind.
  value.reset();
  if (!item) return true;
  if (!cJSON_IsNumber(item)) {
    error = std::string("\"") + member + "\" is not a number";
    return false;
  }
  // valueint is cJSON's integer view of the number: 101.7 reads as 101, and values beyond the
  // range of int are clamped to its limits.
  value = item->valueint;
  return true;
}

}  // namespace

bool updateVersionDocument(const std::filesystem::path& path, const PublishedVersions& versions, std::string& error) {
  std::error_code ec;
  Files::JsonDocument doc;
  if (std::filesystem::exists(path, ec)) {
    std::string text;
    std::string why;
    if (Files::readWholeFile(path.string(), text, &why) != Files::FileIoResult::Ok) {
      error = "cannot read " + path.string() + ": " + why;
      return false;
    }
    doc.reset(cJSON_Parse(text.c_str()));
    // cJSON_Parse gives null for text that is not JSON, and cJSON_IsObject is false for null, so
    // one test covers both cases.
    if (!cJSON_IsObject(doc.get())) {
      error = path.string() + " is not a JSON object; fix or remove it first";
      return false;
    }
  } else {
    doc.reset(cJSON_CreateObject());
    std::filesystem::create_directories(path.parent_path(), ec);
  }
  Set_(doc.get(), DOC_LAUNCHER_VERSION, versions.launcher);
  Set_(doc.get(), DOC_ENGINE2_VERSION, versions.engine2);
  Set_(doc.get(), DOC_OLD_CLIENT_VERSION, versions.oldClient);
  // When only client versions are given, this block is skipped and a fraction already in the
  // document stays.
  if (versions.launcherRollout || versions.launcher) {
    // Every spelling of the member goes, so the document keeps at most one.
    while (cJSON_GetObjectItem(doc.get(), DOC_LAUNCHER_ROLLOUT) != nullptr) {
      cJSON_DeleteItemFromObject(doc.get(), DOC_LAUNCHER_ROLLOUT);
    }
    if (versions.launcherRollout) cJSON_AddNumberToObject(doc.get(), DOC_LAUNCHER_ROLLOUT, *versions.launcherRollout);
  }
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(doc.get()), &cJSON_free);
  std::string why;
  // cJSON_Print returns null when it runs out of memory, so text is tested before a string is
  // built from it.
  if (!text ||
      Files::replaceFileContent(path.string(), std::string(text.get()) + "\n", &why) != Files::FileIoResult::Ok) {
    error = "cannot write " + path.string() + ": " + why;
    return false;
  }
  return true;
}

bool readVersionDocument(const std::filesystem::path& path, PublishedVersions& versions, std::string& error) {
  std::string text;
  std::string why;
  if (Files::readWholeFile(path.string(), text, &why) != Files::FileIoResult::Ok) {
    error = "cannot read it: " + why;
    return false;
  }
  Files::JsonDocument doc(cJSON_Parse(text.c_str()));
  if (!cJSON_IsObject(doc.get())) {
    error = "not a JSON object";
    return false;
  }
  versions.launcherRollout.reset();
  if (const cJSON* rollout = cJSON_GetObjectItem(doc.get(), DOC_LAUNCHER_ROLLOUT)) {
    if (!cJSON_IsNumber(rollout) || !(rollout->valuedouble >= 0.0 && rollout->valuedouble <= 1.0)) {
      error = std::string("\"") + DOC_LAUNCHER_ROLLOUT + "\" is not a number from 0 to 1";
      return false;
    }
    versions.launcherRollout = rollout->valuedouble;
  }
  // Stops at the first bad member, so after a failure versions may be partly filled and must not
  // be used.
  return Get_(doc.get(), DOC_LAUNCHER_VERSION, versions.launcher, error) &&
         Get_(doc.get(), DOC_ENGINE2_VERSION, versions.engine2, error) &&
         Get_(doc.get(), DOC_OLD_CLIENT_VERSION, versions.oldClient, error);
}

bool parseRollout(const std::string& text, double& fraction) {
  // The character filter shuts out the other forms strtod accepts, such as "1e-1", "0x1", "inf",
  // signs and leading blanks. "0.5.1" gets through it but is refused below, because strtod stops
  // after "0.5". On failure fraction is left untouched.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value) || value < 0.0 || value > 1.0) return false;
  fraction = value;
  return true;
}

}  // namespace morvikpack
