/*
 * Maps each failure cause to a string literal, which callers may keep and must not free.
 */
#include "download/downloadfailure.h"

const char* describe(DownloadFailure failure) {
  switch (failure) {
    case DownloadFailure::NotEnoughDiskSpace: return "not enough disk space";
    case DownloadFailure::NoNetwork: return "no network";
    case DownloadFailure::ServerUnreachable: return "server unreachable";
    case DownloadFailure::ServerBusy: return "server busy";
    case DownloadFailure::PackageMissing: return "package missing";
    case DownloadFailure::PackageBroken: return "package failed its check";
    // Leaves the switch for the general text, which also serves values outside the enumerators.
    case DownloadFailure::Other: break;
  }
  return "download failed";
}
