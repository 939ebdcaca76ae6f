#include "replies.h"

#include <regex>

namespace sandbox {

JsonPtr newJsonObject() {
  return JsonPtr(cJSON_CreateObject(), &cJSON_Delete);
}

std::string printJson(const cJSON* json) {
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(json), &cJSON_free);
  return text ? std::string(text.get()) : std::string("{}");
}

std::string prettyJson(const cJSON* json) {
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(json), &cJSON_free);
  return text ? std::string(text.get()) + "\n" : std::string("{}\n");
}

std::string numberDocument(std::initializer_list<std::pair<const char*, double>> members) {
  JsonPtr doc = newJsonObject();
  for (const auto& [name, value] : members) cJSON_AddNumberToObject(doc.get(), name, value);
  return prettyJson(doc.get());
}

void reply(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

void errorReply(httplib::Response& response, int status, const std::string& message) {
  JsonPtr doc = newJsonObject();
  cJSON_AddNumberToObject(doc.get(), "code", status);
  cJSON_AddStringToObject(doc.get(), "msg", message.c_str());
  reply(response, status, printJson(doc.get()));
}

bool safeRelativePath(const std::string& rest) {
  static const std::regex allowed(R"([A-Za-z0-9._/-]+)");
  if (rest.empty() || rest.front() == '/' || !std::regex_match(rest, allowed)) return false;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool safeGameType(const std::string& gameType) {
  static const std::regex allowed(R"([A-Za-z0-9_-]{1,64})");
  return std::regex_match(gameType, allowed);
}

}  // namespace sandbox
