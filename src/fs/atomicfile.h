#pragma once
// Whole-file reads and crash-safe whole-file replacement for the launcher's
// small state and version files. Callers log their own lines with the error
// text these return; only a replacement that has to wait logs (WARNING).

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace Files {

enum class FileIoResult {
  Ok,
  OpenFailed,   // the file (or, when writing, its temporary sibling) could not be opened
  ReadFailed,   // fewer bytes than the file's size could be read
  WriteFailed,  // writing, closing or the final rename failed; the old file is untouched
};

// Reads the whole file in binary mode, whatever its size. A directory gives
// ReadFailed; an open refused while a replacement is renaming over the file
// (Windows) is retried for up to 200 ms. On failure content is left empty and
// errorText (when given) receives the platform's description of the error.
FileIoResult readWholeFile(const std::string& path, std::string& content, std::string* errorText = nullptr);

// Replaces the file's content as one step: writes a temporary file in the same
// directory, flushes and closes it, then renames it over path. Readers, and a
// crash at any point, see either the old content or the new, never a mix. The
// directory must exist. Any thread; concurrent writers of one path each leave
// one complete content.
// How often a replacement is tried again while another program holds the
// target open (Windows refuses to replace it then), and the pause before each
// try. The default waits up to 2 s.
struct ReplaceRetry {
  int attempts = 20;
  std::function<void()> pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
};

FileIoResult replaceFileContent(const std::string& path, std::string_view content, std::string* errorText = nullptr,
                                const ReplaceRetry& retry = {});

// The platform's description of an errno value. Thread-safe.
std::string errnoText(int errorNumber);

}  // namespace Files
