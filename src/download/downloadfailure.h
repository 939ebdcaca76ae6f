#pragma once
// Why a download failed, as a value its owner can act on (tell the player
// what to do, decide whether Retry can help), beside the reason text of the
// log and the analytics events.

#include <cstdint>
#include <string>

enum class DownloadFailure : std::uint8_t {
  Other,               // none of the below (the target cannot be made, a local fault)
  NotEnoughDiskSpace,  // the target does not fit the disk
  NoNetwork,           // no connection could be made to anything (no route, name not resolved)
  ServerUnreachable,   // the server refused or dropped the connections, or never answered
  ServerBusy,          // the server answered 5xx or 429, or asked to wait longer than allowed
  PackageMissing,      // the package is not there for us: 404, 410, 401, 403, a refused certificate or redirect
  PackageBroken,       // the package arrived but failed its check (unpacking, checksums)
};

// What the player is told of a failure: its cause and, for
// NotEnoughDiskSpace, how many bytes more the folder must take and which
// folder (a local path). Nothing secret: no URL, no token.
struct FailureReport {
  DownloadFailure cause = DownloadFailure::Other;
  std::int64_t bytesNeeded = 0;
  std::string folder{};
};

// A short English name for the log ("server busy").
const char* describe(DownloadFailure failure);
