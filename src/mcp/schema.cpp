#include "mcp/schema.h"

#include <cstddef>
#include <string>
#include <vector>

namespace velkor {
namespace {

constexpr int kMaxRefDepth = 16;
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxNodes = 20000;

// Keywords that some provider refuses in function parameters; none of them changes what a valid
// call looks like enough for the model to miss it.
bool dropped_keyword(const std::string& key) {
  static const char* const kDropped[] = {
      "$schema",
      "$id",
      "$anchor",
      "$dynamicRef",
      "$dynamicAnchor",
      "$vocabulary",
      "$comment",
      "$defs",
      "definitions",
      "unevaluatedProperties",
      "unevaluatedItems",
      "dependentSchemas",
      "dependentRequired",
      "if",
      "then",
      "else",
      "contentEncoding",
      "contentMediaType",
      "contentSchema",
      "propertyNames",
  };
  for (const char* k : kDropped)
    if (key == k) return true;
  return false;
}

// Keywords whose value is a map from names to schemas, and those whose value is a schema or a list
// of schemas.
bool schema_map_keyword(const std::string& key) {
  return key == "properties" || key == "patternProperties";
}
bool schema_keyword(const std::string& key) {
  return key == "items" || key == "additionalProperties" || key == "not" || key == "anyOf" ||
         key == "oneOf" || key == "allOf" || key == "prefixItems" || key == "contains" ||
         key == "additionalItems";
}

struct Normalizer {
  const Json& root;
  std::vector<std::string> expanding;  // the references being put in place, outermost first
  std::size_t nodes = 0;

  const Json* resolve(const std::string& ref) const {
    for (const char* prefix : {"#/$defs/", "#/definitions/"}) {
      const std::string p = prefix;
      if (!ref.starts_with(p)) continue;
      const std::string container = p.substr(2, p.size() - 3);
      const std::string name = ref.substr(p.size());
      if (root.is_object() && root.contains(container) && root[container].is_object() &&
          root[container].contains(name))
        return &root[container][name];
    }
    return nullptr;
  }

  Json walk(const Json& schema, int depth) {
    if (++nodes > kMaxNodes || depth > kMaxDepth) return Json::object();
    if (schema.is_boolean()) return schema;
    if (!schema.is_object()) return Json::object();
    if (schema.contains("$ref") && schema["$ref"].is_string()) {
      const std::string ref = schema["$ref"].get<std::string>();
      const Json* target = resolve(ref);
      bool cycle = false;
      for (const auto& r : expanding) cycle = cycle || r == ref;
      if (!target || cycle || static_cast<int>(expanding.size()) >= kMaxRefDepth)
        return described_any(schema);
      expanding.push_back(ref);
      Json out = walk(*target, depth + 1);
      expanding.pop_back();
      if (out.is_object() && schema.contains("description") && schema["description"].is_string())
        out["description"] = schema["description"];
      return out;
    }
    Json out = Json::object();
    for (const auto& [key, value] : schema.items()) {
      if (dropped_keyword(key)) continue;
      if (schema_map_keyword(key) && value.is_object()) {
        Json map = Json::object();
        for (const auto& [name, sub] : value.items()) map[name] = walk(sub, depth + 1);
        out[key] = std::move(map);
      } else if (schema_keyword(key) && value.is_array()) {
        Json list = Json::array();
        for (const auto& sub : value) list.push_back(walk(sub, depth + 1));
        out[key] = std::move(list);
      } else if (schema_keyword(key)) {
        Json sub = walk(value, depth + 1);
        // An empty schema there means "anything": some providers take only a boolean.
        if (key == "additionalProperties" && sub.is_object() && sub.empty()) sub = true;
        out[key] = std::move(sub);
      } else {
        out[key] = value;
      }
    }
    return out;
  }

  static Json described_any(const Json& schema) {
    Json out = Json::object();
    if (schema.contains("description") && schema["description"].is_string())
      out["description"] = schema["description"];
    return out;
  }
};

}  // namespace

Json normalize_input_schema(const Json& schema) {
  Normalizer n{schema, {}, 0};
  Json out = n.walk(schema, 0);
  if (!out.is_object()) out = Json::object();
  // The top level is always an object schema with its properties.
  if (!out.contains("type") || out["type"] != "object") out["type"] = "object";
  if (!out.contains("properties") || !out["properties"].is_object())
    out["properties"] = Json::object();
  if (out.contains("required") && !out["required"].is_array()) out.erase("required");
  // Providers refuse combinators at the top of function parameters.
  for (const char* key : {"anyOf", "oneOf", "allOf", "not", "enum", "const"}) out.erase(key);
  // Put "type" and "properties" first, as the built-in tools have them.
  Json ordered = Json::object();
  ordered["type"] = "object";
  ordered["properties"] = out["properties"];
  for (const auto& [key, value] : out.items())
    if (key != "type" && key != "properties") ordered[key] = value;
  return ordered;
}

}  // namespace velkor
