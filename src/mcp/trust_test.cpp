#include "mcp/trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/files.h"
#include "platform/fs_walk.h"
#include "test_support.h"

namespace velkor {
namespace {

McpServerEntry project_entry() {
  McpServerEntry e;
  e.name = "tool";
  e.scope = McpServerEntry::Scope::project;
  e.file = "/work/p/.mcp.json";
  e.command = "npx";
  e.args = {"-y", "some-server"};
  e.env = {{"API_TOKEN", "secret-1"}};
  return e;
}

class McpTrust : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv home_env{"HOME", home.path()};
  TrustStore store{kMcpTrustFile};
};

TEST_F(McpTrust, AnApprovalHoldsForTheExactEntryAcrossSessions) {
  McpServerEntry e = project_entry();
  EXPECT_FALSE(mcp_entry_approved(store, e));
  EXPECT_EQ(approve_mcp_entry(store, e), "");
  EXPECT_TRUE(mcp_entry_approved(TrustStore(kMcpTrustFile), e));
  EXPECT_EQ(stat_path(home / ".velkor_mcp_trust.json")->mode & 0777, 0600u);
  McpServerEntry new_value = e;
  new_value.env = {{"API_TOKEN", "secret-2"}};  // a changed value is the same entry
  EXPECT_TRUE(mcp_entry_approved(store, new_value));
  for (auto change : std::vector<std::function<void(McpServerEntry&)>>{
           [](McpServerEntry& x) { x.args.push_back("--all"); },
           [](McpServerEntry& x) { x.command = "node"; }, [](McpServerEntry& x) { x.cwd = "sub"; },
           [](McpServerEntry& x) { x.env.emplace_back("OTHER", "1"); },
           [](McpServerEntry& x) { x.url = "http://h"; },
           [](McpServerEntry& x) { x.file = "/work/other/.mcp.json"; }}) {
    McpServerEntry changed = e;
    change(changed);
    EXPECT_FALSE(mcp_entry_approved(store, changed));
  }
}

TEST_F(McpTrust, AStoreThatCannotBeWrittenSaysSo) {
  ASSERT_EQ(::mkdir((home / ".velkor_mcp_trust.json").c_str(), 0700), 0);  // a folder in its place
  const std::string problem = approve_mcp_entry(store, project_entry());
  EXPECT_NE(problem.find("holds for this session only"), std::string::npos) << problem;
  EXPECT_FALSE(mcp_entry_approved(store, project_entry()));
}

}  // namespace
}  // namespace velkor
