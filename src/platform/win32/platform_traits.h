#pragma once
// Compile-time facts of the Windows backend. The core includes this header as
// "platform_traits.h"; the build puts the chosen backend's folder on the path.

#include <cstddef>

namespace Platform {

inline constexpr char PATH_SEPARATOR = '\\';
inline constexpr const char* PATH_SEPARATOR_TEXT = "\\";
// Longest path the platform's file calls accept without the long-path prefix
// (MAX_PATH, terminating zero included).
inline constexpr std::size_t MAX_PATH_LENGTH = 260;
inline constexpr const char* LAUNCHER_EXE_NAME = "MorvikLauncher.exe";
// Whether the file system takes "Game.DAT" and "game.dat" for one name.
inline constexpr bool FILE_NAMES_IGNORE_CASE = true;

// Whether files carry POSIX permission bits (owner, group, others; setuid,
// sticky) that the file calls set and report.
inline constexpr bool POSIX_PERMISSIONS = false;

// Whether launchCommandLine builds the command line from argc and argv
// (POSIX); otherwise it takes the text the system kept (Windows).
inline constexpr bool COMMAND_LINE_FROM_ARGUMENTS = false;

}  // namespace Platform
