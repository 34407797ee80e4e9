#include "mcp/trust.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/fs_walk.h"
#include "test_support.h"

namespace velkor {
namespace {

McpServerEntry project_entry() {
  McpServerEntry e;
  e.name = "tool";
  e.scope = McpServerEntry::Scope::project;
  e.command = "npx";
  e.args = {"-y", "some-server"};
  e.env = {{"API_TOKEN", "secret-1"}};
  return e;
}

TEST(McpTrust, AnApprovalHoldsForTheExactEntryAcrossSessions) {
  test::TempDir home;
  const std::string path = home / ".velkor_mcp_trust.json";
  McpServerEntry e = project_entry();
  {
    TrustStore store(path);
    EXPECT_FALSE(store.approved(e));
    EXPECT_EQ(store.approve(e), "");
    EXPECT_TRUE(store.approved(e));
  }
  EXPECT_EQ(stat_path(path)->mode & 0777, 0600u);
  TrustStore later(path);
  EXPECT_TRUE(later.approved(e));
  McpServerEntry new_value = e;
  new_value.env = {{"API_TOKEN", "secret-2"}};  // a changed value is the same entry
  EXPECT_TRUE(later.approved(new_value));
  for (auto change : std::vector<std::function<void(McpServerEntry&)>>{
           [](McpServerEntry& x) { x.args.push_back("--all"); },
           [](McpServerEntry& x) { x.command = "node"; }, [](McpServerEntry& x) { x.cwd = "sub"; },
           [](McpServerEntry& x) { x.env.emplace_back("OTHER", "1"); },
           [](McpServerEntry& x) { x.url = "http://h"; }}) {
    McpServerEntry changed = e;
    change(changed);
    EXPECT_FALSE(later.approved(changed));
  }
}

TEST(McpTrust, ABrokenOrLinkedStoreIsNeverWrittenThrough) {
  test::TempDir home;
  const std::string path = home / ".velkor_mcp_trust.json";
  write_file_atomic(path, "{not json");
  TrustStore broken(path);
  EXPECT_FALSE(broken.approved(project_entry()));
  EXPECT_EQ(broken.approve(project_entry()), "");  // replaced by a good file
  EXPECT_TRUE(TrustStore(path).approved(project_entry()));

  const std::string target = home / "elsewhere.json";
  write_file_atomic(target, "{}");
  const std::string link = home / "linked.json";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  TrustStore linked(link);
  EXPECT_NE(linked.approve(project_entry()), "");
  EXPECT_TRUE(linked.approved(project_entry()));  // for this session
  EXPECT_EQ(read_file_bytes(target), "{}");
}

}  // namespace
}  // namespace velkor
