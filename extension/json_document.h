// Owner of one parsed cJSON tree, with the few lookups the "configs" property needs.
#pragma once

#include <string>

struct cJSON;

namespace cadeno {

class JsonDocument {
 public:
  explicit JsonDocument(const std::string& text);
  ~JsonDocument();
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  // Drops the tree, then parses text when it is not null and not empty (root stays null when the text
  // is not valid JSON).
  void reset(const char* text);

  // The first member of the root object whose name equals key ignoring letter case; null for a null or
  // empty key, no tree, or a root that is not an object.
  const cJSON* find(const char* key) const;
  // find(key) when the member's cJSON type (cJSON_Number, cJSON_String, ...) is type, else null.
  const cJSON* itemOfType(const char* key, int type) const;
  // The member's value when it is a number, else fallback.
  double number(const char* key, double fallback) const;
  bool has(const char* key) const { return find(key) != nullptr; }

  const cJSON* root() const { return root_; }

 private:
  cJSON* root_ = nullptr;
  bool owns_ = true;
};

}  // namespace cadeno
