#pragma once
// Helpers shared by the libFuzzer targets: a scratch directory for parsers
// that read files, and the invariant check that turns a broken property into
// a crash the fuzzer records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// Aborts with the message when the property does not hold, so that libFuzzer
// saves the input as a crash.
[[noreturn]] void fail(const char* property, const char* file, int line);

// A directory of this process (ending in "/"), created on first use under
// TMPDIR (or /tmp) and removed when the process ends normally.
const std::string& scratchDir();

// Replaces the file at path with the bytes; aborts when that fails, since
// every later check would be meaningless.
void writeFile(const std::string& path, std::string_view content);
std::string readFile(const std::string& path);

// Removes everything below dir, keeping dir itself.
void clearDir(const std::string& dir);

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool isValidUtf8(std::string_view text);

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz

#define FUZZ_CHECK(property) ((property) ? static_cast<void>(0) : ::fuzz::fail(#property, __FILE__, __LINE__))
