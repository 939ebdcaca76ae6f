#pragma once
// The launch command line, the environment and hosts derived from it, and
// single values of small JSON configuration files. The values themselves are
// the process-wide MiscUtil values of miscutil.h; the functions here write
// them on the worker thread at the start of the run.

#include <string>

#include "settings/miscutil.h"

namespace MiscUtil {

// Stores the command line in m_cmdLine and derives every value from it, in
// this order: engine kind, environment, game type, user id, target id, access
// token, language, country, edition, hosts.
void initFromCmdLine(const std::string& cmdLine);

// The value of one key of m_cmdLine: the line is split on "&", each argument
// on its first "="; the value of the first argument whose key equals key
// exactly (letter case included). Empty when no argument has that key or the
// argument has no "=" or nothing after it.
std::string getCmdLineValue(const std::string& key);

void initWhetherNewEngineFromCmdLine();
void initEnvFromCmdLine();
void initGameTypeFromCmdLine();
// A value without leading digits, or one too large for 64 bits, gives 0.
void initUserIdFromCmdLine();
// Needs m_userId: falls back to its decimal text.
void initTargetIdFromCmdLine();
void initAccessTokenFromCmdLine();
// Records the language id in m_locale and applies it to the calling thread.
void initLangFromCmdLine();
void initCountryFromCmdLine();
void initIsKestoFromCmdLine();
// Chooses m_webHost and m_cdnHost from the environment flags, the country and
// the edition; needs those to be set first.
void initEnvVariables();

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

// The launcher's "version.json" in the launcher directory of the project.
std::string launcherVersionFilePath();
// Its "launcherVersion" and "isKesto" members (-1 when unavailable).
int readLauncherVersion();
int readLauncherIsKesto();

}  // namespace MiscUtil
