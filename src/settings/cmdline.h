#pragma once
// Texts of the launch command line, and single values of small JSON
// configuration files. LaunchSettings (launchsettings.h) holds the values
// derived from the command line.

#include <string>
#include <string_view>

namespace Settings {

// The value of one key of cmdLine: the line is split on "&", each argument
// on its first "="; the value of the first argument whose key equals key
// exactly (letter case included). Empty when no argument has that key or the
// argument has no "=" or nothing after it.
std::string getCmdLineValue(const std::string& cmdLine, const std::string& key);

// text without one pair of double quotation marks around the whole of it
// (the first and the last character), as a Windows shortcut or open command
// may pass the line; any other text unchanged.
std::string_view withoutEnclosingQuotes(std::string_view text);

// The command line with the value of every "token" argument left out (the
// key and its separator stay), for log lines and reported texts.
std::string cmdLineWithoutToken(const std::string& cmdLine);

// Reads one member of the JSON object in the file at path, its name compared
// without regard to letter case. False (with an ERROR line) when the file
// cannot be opened or read or is not JSON. A missing member, or one of
// another JSON type, leaves out unchanged and still gives true.
bool readConfig(const std::string& path, const std::string& key, std::string& out);
bool readConfig(const std::string& path, const std::string& key, int& out);

// The integer member, or -1 when the file or the member is missing.
int readConfigInt(const std::string& path, const std::string& key);

// The launcher's "version.json" in the launcher directory of the project
// (projectDir ends in a separator).
std::string launcherVersionFilePath(const std::string& projectDir);
// Its "launcherVersion" and "isKesto" members (-1 when unavailable).
int readLauncherVersion(const std::string& projectDir);
int readLauncherIsVelqua(const std::string& projectDir);

}  // namespace Settings
