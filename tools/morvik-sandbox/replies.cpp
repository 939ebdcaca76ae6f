/*
 * Turns cJSON trees into text, puts that text into httplib responses, and vets path and game type
 * strings. An error reply is built as a tree, printed compactly and handed to the common reply
 * function.
 */
#include "replies.h"

#include <regex>

#include "fs/joinpath.h"

namespace sandbox {

Files::JsonDocument newJsonObject() {
  return Files::JsonDocument(cJSON_CreateObject());
}

std::string printJson(const cJSON* json) {
  // cJSON allocates the text separately from the tree, so it needs its own cJSON_free once copied
  // into the string.
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(json), &cJSON_free);
  return text ? std::string(text.get()) : std::string("{}");
}

std::string prettyJson(const cJSON* json) {
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(json), &cJSON_free);
  return text ? std::string(text.get()) + "\n" : std::string("{}\n");
}

std::string numberDocument(std::initializer_list<std::pair<const char*, double>> members) {
  Files::JsonDocument doc = newJsonObject();
  // Members keep the order of the list, and whole values print without a fraction, so 3.0 appears
  // as 3.
  for (const auto& [name, value] : members) cJSON_AddNumberToObject(doc.get(), name, value);
  return prettyJson(doc.get());
}

void reply(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

void errorReply(httplib::Response& response, int status, const std::string& message) {
  Files::JsonDocument doc = newJsonObject();
  cJSON_AddNumberToObject(doc.get(), "code", status);
  cJSON_AddStringToObject(doc.get(), "msg", message.c_str());
  reply(response, status, printJson(doc.get()));
}

bool safeRelativePath(const std::string& rest) {
  // Plain URL characters only, and a path that stays inside the served tree.
  static const std::regex allowed(R"([A-Za-z0-9._/-]+)");
  // The pattern must match the whole string, so empty input fails. It still admits "a/../b", which
  // is why the containment check follows.
  return std::regex_match(rest, allowed) && Files::isContainedEntryName(rest);
}

bool safeGameType(const std::string& gameType) {
  // Without "." or "/" in the set, a value such as ".." cannot match.
  static const std::regex allowed(R"([A-Za-z0-9_-]{1,64})");
  return std::regex_match(gameType, allowed);
}

}  // namespace sandbox
