#include "mcp/names.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(McpNames, RowNamesKeepSafeCharactersAndTheLimit) {
  EXPECT_EQ(mcp_tool_name("everything", "get-sum"), "mcp__everything__get-sum");
  EXPECT_EQ(mcp_tool_name("my server", "read.file/v2"), "mcp__my_server__read_file_v2");
  EXPECT_EQ(mcp_tool_name("é", "ok"), "mcp______ok");  // each byte of a multi-byte character
  EXPECT_EQ(mcp_origin("fs"), "mcp:fs");

  const std::string long_tool(80, 't');
  const std::string a = mcp_tool_name("srv", long_tool);
  const std::string b = mcp_tool_name("srv", long_tool + "x");
  EXPECT_EQ(a.size(), kMaxToolNameLength);
  EXPECT_EQ(b.size(), kMaxToolNameLength);
  EXPECT_NE(a, b);  // cut alike, told apart by the hash
  EXPECT_TRUE(a.starts_with("mcp__srv__ttt"));
  EXPECT_EQ(a[a.size() - 9], '_');
  // Exactly 64 characters stay as they are.
  EXPECT_EQ(mcp_tool_name(std::string(30, 's'), std::string(27, 't')),
            "mcp__" + std::string(30, 's') + "__" + std::string(27, 't'));
}

TEST(McpNames, TheHashedFormTellsApartNamesThatSanitizeAlike) {
  const std::string plain = mcp_tool_name("s", "a.b");
  EXPECT_EQ(plain, mcp_tool_name("s", "a_b"));
  EXPECT_NE(mcp_tool_name_hashed("s", "a.b"), mcp_tool_name_hashed("s", "a_b"));
  EXPECT_TRUE(mcp_tool_name_hashed("s", "a.b").starts_with("mcp__s__a_b_"));
  EXPECT_LE(mcp_tool_name_hashed(std::string(100, 's'), "t").size(), kMaxToolNameLength);
}

}  // namespace
}  // namespace velkor
