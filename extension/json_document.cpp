/*
 * Owns one cJSON tree and routes typed lookups through find; the items returned point into that
 * tree and dangle after the next reset.
 */
#include "extension/json_document.h"

#include <cjson/cJSON.h>

namespace cadeno {

JsonDocument::JsonDocument(const std::string& text) { reset(text.c_str()); }

JsonDocument::~JsonDocument() { reset(nullptr); }

void JsonDocument::reset(const char* text) {
  // The old tree is freed before the parse, so text must not point into it.
  if (root_ != nullptr && owns_) cJSON_Delete(root_);
  root_ = nullptr;
  owns_ = true;
  if (text != nullptr && text[0] != '\0') root_ = cJSON_Parse(text);
}

const cJSON* JsonDocument::find(const char* key) const {
  if (key == nullptr || key[0] == '\0' || root_ == nullptr || !cJSON_IsObject(root_)) return nullptr;
  return cJSON_GetObjectItem(root_, key);  // case-insensitive, first match
}

const cJSON* JsonDocument::itemOfType(const char* key, int type) const {
  const cJSON* item = find(key);
  // The mask drops cJSON's flag bits, such as cJSON_IsReference, which share the type field.
  return item != nullptr && (item->type & 0xFF) == type ? item : nullptr;
}

double JsonDocument::number(const char* key, double fallback) const {
  const cJSON* item = itemOfType(key, cJSON_Number);
  return item != nullptr ? item->valuedouble : fallback;
}

}  // namespace cadeno
