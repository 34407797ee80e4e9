#include "mcp/schema.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

Json j(const char* text) { return parse_json(text); }

TEST(McpSchema, NormalisesWhatProvidersRefuse) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({})", R"({"type": "object", "properties": {}})"},
      {R"(null)", R"({"type": "object", "properties": {}})"},
      {R"({"$schema": "https://json-schema.org/draft/2020-12/schema", "type": "object",
           "properties": {"a": {"type": "string", "$comment": "x"}}, "required": ["a"]})",
       R"({"type": "object", "properties": {"a": {"type": "string"}}, "required": ["a"]})"},
      {R"({"type": "object", "properties": {"m": {"type": "object", "additionalProperties": {}}},
           "additionalProperties": false})",
       R"({"type": "object", "properties": {"m": {"type": "object", "additionalProperties": true}},
           "additionalProperties": false})"},
      {R"({"properties": {"x": {"type": "integer"}}})",
       R"({"type": "object", "properties": {"x": {"type": "integer"}}})"},
      {R"({"type": "object", "anyOf": [{"required": ["a"]}], "properties": {}})",
       R"({"type": "object", "properties": {}})"},
      {R"({"type": "object", "properties": {"l": {"type": "array", "items": {"$id": "i", "type": "string"}}}})",
       R"({"type": "object", "properties": {"l": {"type": "array", "items": {"type": "string"}}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_input_schema(j(c.in)), j(c.out)) << c.in;
}

TEST(McpSchema, LocalReferencesArePutInPlaceAndCyclesCut) {
  const Json schema = j(R"({
    "type": "object",
    "$defs": {
      "Node": {"type": "object", "properties": {"name": {"type": "string"},
                                                "child": {"$ref": "#/$defs/Node"}}},
      "Id": {"type": "integer"}
    },
    "properties": {"root": {"$ref": "#/$defs/Node"}, "id": {"$ref": "#/definitions/Id"},
                   "ext": {"$ref": "https://example.com/s.json", "description": "elsewhere"}},
    "definitions": {"Id": {"type": "integer", "minimum": 1}}
  })");
  const Json out = normalize_input_schema(schema);
  EXPECT_FALSE(out.contains("$defs"));
  EXPECT_FALSE(out.contains("definitions"));
  EXPECT_EQ(out["properties"]["root"]["properties"]["name"], j(R"({"type": "string"})"));
  // The second visit of Node is the cycle: anything goes there.
  EXPECT_EQ(out["properties"]["root"]["properties"]["child"], Json::object());
  EXPECT_EQ(out["properties"]["id"], j(R"({"type": "integer", "minimum": 1})"));
  EXPECT_EQ(out["properties"]["ext"], j(R"({"description": "elsewhere"})"));
  EXPECT_EQ(out.dump().find("$ref"), std::string::npos);
}

TEST(McpSchema, ReferencesThatFanOutStayBounded) {
  // Each level refers to the next twice: put in place naively it would double 30 times.
  Json schema =
      j(R"({"type": "object", "$defs": {}, "properties": {"x": {"$ref": "#/$defs/L0"}}})");
  for (int i = 0; i < 30; ++i) {
    const std::string next = "#/$defs/L" + std::to_string(i + 1);
    Json level = Json::object();
    level["type"] = "object";
    level["properties"]["a"]["$ref"] = next;
    level["properties"]["b"]["$ref"] = next;
    schema["$defs"]["L" + std::to_string(i)] = level;
  }
  schema["$defs"]["L30"] = j(R"({"type": "string"})");
  const Json out = normalize_input_schema(schema);
  EXPECT_LT(out.dump().size(), 2000000u);
  EXPECT_EQ(out["type"], "object");
}

}  // namespace
}  // namespace velkor
