#pragma once
// Whole-file reads and crash-safe whole-file replacement for the launcher's
// small state and version files. Neither function logs: callers log their own
// lines with the error text these return.

#include <string>
#include <string_view>

namespace MiscUtil {

enum class FileIoResult {
  Ok,
  OpenFailed,   // the file (or, when writing, its temporary sibling) could not be opened
  ReadFailed,   // fewer bytes than the file's size could be read
  WriteFailed,  // writing, closing or the final rename failed; the old file is untouched
};

// Reads the whole file in binary mode. On failure content is left empty and
// errorText (when given) receives the platform's description of the error.
FileIoResult readWholeFile(const std::string& path, std::string& content, std::string* errorText = nullptr);

// Replaces the file's content as one step: writes a temporary file in the same
// directory, flushes and closes it, then renames it over path. Readers, and a
// crash at any point, see either the old content or the new, never a mix. The
// directory must exist. Any thread; concurrent writers of one path each leave
// one complete content.
FileIoResult replaceFileContent(const std::string& path, std::string_view content, std::string* errorText = nullptr);

// The platform's description of an errno value. Thread-safe.
std::string errnoText(int errorNumber);

}  // namespace MiscUtil
