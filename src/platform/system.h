#pragma once
// Process-level platform services used across the launcher.

#include <string>

namespace LAUNCHER::Platform {

// Full path of the running executable (GetModuleFileNameA on Windows,
// /proc/self/exe on Linux). Empty when the platform cannot tell.
std::string executablePath();

// Echo of one log line to the platform's debugger channel
// (OutputDebugStringA on Windows). On POSIX there is no such channel and the
// echo is dropped, so that terminal front-ends keep their output clean.
void debugOutput(const std::string& line);

}  // namespace LAUNCHER::Platform
