/*
 * Decides whether this installation takes a new launcher version: fractionOf reads the published
 * fraction, and takes compares it with the installation's fixed place from placeOf. No state is
 * kept, so the same input gives the same answer on each run.
 */
#include "update/launcherrollout.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/digest.h"

namespace LauncherRollout {

double fractionOf(const cJSON* versionDocument, std::string& problem) {
  problem.clear();
  const cJSON* item = cJSON_GetObjectItem(versionDocument, DOC_MEMBER);
  if (item == nullptr) return 1.0;
  if (!cJSON_IsNumber(item) || !std::isfinite(item->valuedouble)) {
    problem = std::string("\"") + DOC_MEMBER + "\" is not a number; the new launcher is held back";
    return 0.0;
  }
  const double value = item->valuedouble;
  // A value of 25 becomes 1.0 and -0.5 becomes 0.0, both with a problem text.
  if (value < 0.0 || value > 1.0) {
    const double limited = value < 0.0 ? 0.0 : 1.0;
    problem = std::string("\"") + DOC_MEMBER + "\" " + std::to_string(value) + " is outside 0 to 1; " +
              std::to_string(limited) + " is used";
    return limited;
  }
  return value;
}

double placeOf(const std::string& identity, int version) {
  if (identity.empty()) return 1.0;
  const std::string text = identity + "/" + std::to_string(version);
  Platform::Md5 md5;
  Platform::Md5Digest digest{};
  if (!md5.update(text.data(), text.size()) || !md5.finish(digest)) return 1.0;
  std::uint64_t value = 0;
  // The first byte is the most significant: 0x40 followed by seven zero bytes is 2^62, a place of
  // 0.25.
  for (int i = 0; i < 8; ++i) value = (value << 8) | digest[static_cast<std::size_t>(i)];
  return std::ldexp(static_cast<double>(value), -64);
}

bool takes(const std::string& identity, int version, double fraction) {
  // Needed before the comparison: the place 1.0 of an empty identity is not below 1.0.
  if (fraction >= 1.0) return true;
  if (fraction <= 0.0) return false;
  return placeOf(identity, version) < fraction;
}

}  // namespace LauncherRollout
