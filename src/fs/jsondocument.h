#pragma once
// The one owner of a cJSON document (from cJSON_Parse* or cJSON_Create*),
// which deletes the whole tree, and of a text cJSON printed (cJSON_Print*).
// An item detached from the document, or added to another one, is owned
// there instead. Declared without cJSON's header, so that headers holding a
// document need not include it.

#include <memory>

struct cJSON;

namespace Files {

struct JsonDeleter {
  void operator()(cJSON* document) const;
};
using JsonDocument = std::unique_ptr<cJSON, JsonDeleter>;

struct JsonTextDeleter {
  void operator()(char* text) const;
};
using JsonText = std::unique_ptr<char, JsonTextDeleter>;

}  // namespace Files
