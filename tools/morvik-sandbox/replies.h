#pragma once
// JSON and reply helpers shared by the sandbox's request handlers, and the
// checks on request parts that come from outside.

#include <cjson/cJSON.h>
#include <httplib.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "fs/jsondocument.h"

namespace sandbox {

Files::JsonDocument newJsonObject();
// Compact text; "{}" when printing fails.
std::string printJson(const cJSON* json);
// Indented text with a final newline, as the publisher writes documents.
std::string prettyJson(const cJSON* json);
// A document of number members, indented.
std::string numberDocument(std::initializer_list<std::pair<const char*, double>> members);

void reply(httplib::Response& response, int status, const std::string& body);
// {"code": status, "msg": message} with that status.
void errorReply(httplib::Response& response, int status, const std::string& message);

// A "/"-separated relative path of plain names (letters, digits, ".", "_",
// "-") that stays inside the directory it is joined to
// (Files::isContainedEntryName).
bool safeRelativePath(const std::string& rest);
// 1 to 64 letters, digits, "_" or "-".
bool safeGameType(const std::string& gameType);

}  // namespace sandbox
