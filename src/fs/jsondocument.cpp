/*
 * Hands cJSON trees and printed texts back to cJSON's own release functions.
 */
#include "fs/jsondocument.h"

#include <cjson/cJSON.h>

namespace Files {

void JsonDeleter::operator()(cJSON* document) const {
  cJSON_Delete(document);
}

void JsonTextDeleter::operator()(char* text) const {
  cJSON_free(text);
}

}  // namespace Files
