#include "platform/trust_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_home.h"
#include "test_support.h"

namespace velkor {
namespace {

TEST(TrustStore, ApprovesExactlyTheContentApprovedAndKeepsTheOthers) {
  TempHome home;
  TrustStore mcp(".velkor_mcp_trust.json");
  EXPECT_FALSE(mcp.approved("/p/.mcp.json", "{}"));
  mcp.approve("/p/.mcp.json", "{}");
  mcp.approve("/q/.mcp.json", "[1]");
  EXPECT_TRUE(mcp.approved("/p/.mcp.json", "{}"));
  EXPECT_FALSE(mcp.approved("/p/.mcp.json", "{} "));
  EXPECT_FALSE(mcp.approved("/q/.mcp.json", "{}"));
  EXPECT_TRUE(mcp.approved("/q/.mcp.json", "[1]"));
  mcp.revoke("/p/.mcp.json");
  EXPECT_FALSE(mcp.approved("/p/.mcp.json", "{}"));
  EXPECT_TRUE(mcp.approved("/q/.mcp.json", "[1]"));
  // Another store's name is another file.
  EXPECT_FALSE(TrustStore(".velkor_rules_trust.json").approved("/q/.mcp.json", "[1]"));
  struct stat st {};
  ASSERT_EQ(::stat(home.file(".velkor_mcp_trust.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A broken store approves nothing, and the next approval replaces it.
  test::write_text(home.file(".velkor_mcp_trust.json"), "{not json");
  EXPECT_FALSE(mcp.approved("/q/.mcp.json", "[1]"));
  mcp.approve("/q/.mcp.json", "[1]");
  EXPECT_TRUE(mcp.approved("/q/.mcp.json", "[1]"));
}

TEST(TrustStore, ALinkAtItsPlaceIsReplacedNotWrittenThrough) {
  TempHome home;
  test::TempDir elsewhere;
  const std::string target = elsewhere / "victim.txt";
  test::write_text(target, "keep me\n");
  ::chmod(target.c_str(), 0644);
  const std::string store = home.file(".velkor_rules_trust.json");
  ASSERT_EQ(::symlink(target.c_str(), store.c_str()), 0);
  TrustStore(".velkor_rules_trust.json").approve("/p/.velkor/rules.json", "{}");
  EXPECT_EQ(test::read_text(target), "keep me\n");
  struct stat st {};
  ASSERT_EQ(::lstat(store.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(TrustStore(".velkor_rules_trust.json").approved("/p/.velkor/rules.json", "{}"));
}

}  // namespace
}  // namespace velkor
