#pragma once
// Staged rollout of a new launcher: the version document may limit a new
// launcher version to a fraction of the installations ("launcherRollout",
// 0 to 1, default 1). An installation takes it when its place for that
// version, a number in [0, 1) derived from the installation's identity and
// the version, is below the fraction. The place never changes, so raising
// the fraction only adds installations; it differs from version to version,
// so the early installations of one rollout are not always the same ones.

#include <string>

struct cJSON;

namespace LauncherRollout {

// The version document member.
inline constexpr const char* DOC_MEMBER = "launcherRollout";

// The fraction a version document announces: "launcherRollout" (name in any
// letter case) as a number, limited to [0, 1]; 1 when the member is absent.
// A member that is not a number (text, null, an object) holds the new
// launcher back (0): a publisher who meant a staged rollout must not reach
// everybody by a typing error. problem receives a description of a value
// that was limited or not a number (empty otherwise).
double fractionOf(const cJSON* versionDocument, std::string& problem);

// The installation's place for version: the first eight bytes of the MD5 of
// "<identity>/<version>" read as a fraction of 2^64. An empty identity (the
// platform had no random source) gives 1: such an installation takes a new
// launcher only once it is published to everybody.
double placeOf(const std::string& identity, int version);

// Whether the installation with identity takes version under fraction:
// placeOf(identity, version) < fraction. Fraction 1 or more takes every
// installation, 0 or less none.
bool takes(const std::string& identity, int version, double fraction);

}  // namespace LauncherRollout
