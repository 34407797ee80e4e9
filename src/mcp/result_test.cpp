#include "mcp/result.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mcp/server_log.h"
#include "platform/files.h"
#include "platform/fs_walk.h"
#include "test_support.h"

namespace velkor {
namespace {

TEST(McpResult, ContentItemsBecomeText) {
  struct Case {
    const char* result;
    bool ok;
    const char* text;
  } cases[] = {
      {R"({"content": [{"type": "text", "text": "one"}, {"type": "text", "text": "two"}]})", true,
       "one\ntwo"},
      {R"({"content": [{"type": "image", "data": "iVBORw0KGgo=", "mimeType": "image/png"}]})", true,
       "[image image/png, 8 bytes]"},
      {R"({"content": [{"type": "audio", "data": "AAAA", "mimeType": "audio/wav"}]})", true,
       "[audio audio/wav, 3 bytes]"},
      {R"({"content": [{"type": "resource_link", "uri": "file:///a.txt", "name": "a.txt",
                        "description": "the file"}]})",
       true, "[resource link: file:///a.txt] a.txt — the file"},
      {R"({"content": [{"type": "resource", "resource": {"uri": "mem://x", "text": "hello"}}]})",
       true, "[resource: mem://x]\nhello"},
      {R"({"content": [{"type": "resource", "resource": {"uri": "mem://b", "blob": "AAAAAA==",
                        "mimeType": "application/zip"}}]})",
       true, "[resource mem://b, application/zip, 4 bytes]"},
      {R"({"content": [], "structuredContent": {"sum": 3}})", true, R"({"sum": 3})"},
      {R"({"content": [{"type": "text", "text": "3"}], "structuredContent": {"sum": 3}})", true,
       "3"},
      {R"({"content": [{"type": "text", "text": "bad input"}], "isError": true})", false,
       "bad input"},
      {R"({"isError": true})", false, "The tool failed without saying why."},
      {R"({"content": [{"type": "hologram"}]})", true, "[hologram content]"},
      {R"({})", true, ""},
  };
  for (const auto& c : cases) {
    McpCallOutput out = convert_call_result(parse_json(c.result));
    EXPECT_EQ(out.ok, c.ok) << c.result;
    EXPECT_EQ(out.text, c.text) << c.result;
  }
}

TEST(McpResult, ALongResultIsCutAndKeptWholeInAnOwnerOnlyFile) {
  test::TempDir home;
  const std::string dir = home / ".velkor_mcp";
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "é" + std::to_string(i % 10);  // 60,000 characters
  const std::string capped = cap_result_text(text, dir, "srv-tool", 50000);
  ASSERT_NE(capped, text);
  EXPECT_TRUE(capped.starts_with(text.substr(0, 1000)));
  const std::size_t at = capped.find(dir + "/srv-tool-");
  ASSERT_NE(at, std::string::npos) << capped.substr(capped.size() - 300);
  const std::string path = capped.substr(at, capped.find(".txt", at) + 4 - at);
  EXPECT_EQ(read_file_bytes(path), text);
  EXPECT_EQ(stat_path(path)->mode & 0777, 0600u);
  EXPECT_EQ(stat_path(dir)->mode & 0777, 0700u);
  EXPECT_NE(capped.find("cut at 50000 of 60000 characters"), std::string::npos);

  const std::string small = "short";
  EXPECT_EQ(cap_result_text(small, dir, "x", 50000), small);
}

TEST(McpResult, ACapThatCannotWriteSaysSo) {
  test::TempDir home;
  write_file_atomic(home / "blocked", "a file where the folder should be");
  const std::string capped = cap_result_text(std::string(100, 'x'), home / "blocked", "s", 10);
  EXPECT_TRUE(capped.starts_with(std::string(10, 'x') + "\n\n"));
  EXPECT_NE(capped.find("could not be kept"), std::string::npos) << capped;
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

TEST(McpServerLog, LogsStayInOwnerOnlyFoldersAndNeverGoThroughALink) {
  test::TempDir home;
  test::ScopedEnv home_env("HOME", home.path());
  const std::string path = server_log_path("my server");
  EXPECT_EQ(path, home / ".velkor_mcp/logs/my_server.log");
  EXPECT_EQ(stat_path(home / ".velkor_mcp/logs")->mode & 0777, 0700u);
  {
    ServerLog log(path);
    log.line("from the server\x1b[2J");
    log.note("ended");
  }
  EXPECT_EQ(stat_path(path)->mode & 0777, 0600u);
  const std::string text = read_file_bytes(path);
  EXPECT_NE(text.find("from the server"), std::string::npos);
  EXPECT_NE(text.find("[velkor] ended"), std::string::npos);

  test::TempDir other, elsewhere;
  test::ScopedEnv other_home("HOME", other.path());
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (other / ".velkor_mcp").c_str()), 0);
  EXPECT_EQ(server_log_path("s"), "");
}

}  // namespace
}  // namespace velkor
