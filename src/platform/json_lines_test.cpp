#include "platform/json_lines.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(JsonLines, EveryValueWithTheLineItStartsOn) {
  const std::string text =
      "{\n"
      "  \"rules\": [\n"
      "    {\"tool\": \"a\",\n"
      "     \"a/b~c\": [1,\n"
      "       2]},\n"
      "    \"x\\\"y\", null\n"
      "  ],\n"
      "  \"k\\u00e9y\": true\n"
      "}";
  JsonLines lines = scan_json_lines(text, 32);
  struct Case {
    std::string pointer;
    int line;
  } cases[] = {{"", 1},
               {"/rules", 2},
               {"/rules/0", 3},
               {"/rules/0/tool", 3},
               {"/rules/0/a~1b~0c", 4},
               {"/rules/0/a~1b~0c/1", 5},
               {"/rules/1", 6},
               {"/rules/2", 6},
               {"/k\xc3\xa9y", 8}};
  for (const auto& k : cases) EXPECT_EQ(lines.line_of(k.pointer), k.line) << k.pointer;
  // Unknown pointers fall back to the value that holds them.
  EXPECT_EQ(lines.line_of("/rules/0/missing"), 3);
  EXPECT_EQ(lines.max_depth, 4);
}

TEST(JsonLines, StopsPastTheDepthLimitAndNeverFailsOnBrokenText) {
  std::string deep = "\n\n" + std::string(100000, '[');
  JsonLines d = scan_json_lines(deep, 32);
  EXPECT_EQ(d.max_depth, 33);
  EXPECT_EQ(d.deepest_line, 3);
  for (const char* broken : {"{\"a", "]]]}}", "\"\\", "{\"a\":", ",,,:", "\"\\u12"}) {
    JsonLines b = scan_json_lines(broken, 32);
    EXPECT_GE(b.line_of("/a"), 1) << broken;
  }
}

}  // namespace
}  // namespace velkor
