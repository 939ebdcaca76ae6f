#pragma once
// Compile-time facts of the POSIX backend. The core includes this header as
// "platform_traits.h"; the build puts the chosen backend's folder on the path.

#include <cstddef>

namespace Platform {

inline constexpr char PATH_SEPARATOR = '/';
inline constexpr const char* PATH_SEPARATOR_TEXT = "/";
// Longest path the platform's file calls accept (PATH_MAX on Linux).
inline constexpr std::size_t MAX_PATH_LENGTH = 4096;
inline constexpr const char* LAUNCHER_EXE_NAME = "MorvikLauncher";
// Whether the file system takes "Game.DAT" and "game.dat" for one name.
inline constexpr bool FILE_NAMES_IGNORE_CASE = false;

// Whether files carry POSIX permission bits (owner, group, others; setuid,
// sticky) that the file calls set and report.
inline constexpr bool POSIX_PERMISSIONS = true;

// Whether launchCommandLine builds the command line from argc and argv
// (POSIX); otherwise it takes the text the system kept (Windows).
inline constexpr bool COMMAND_LINE_FROM_ARGUMENTS = true;

}  // namespace Platform
