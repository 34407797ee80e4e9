#include "mcp/config.h"

#include <gtest/gtest.h>

#include <map>

namespace velkor {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(McpConfig, ExpandsVariablesWithAndWithoutDefaults) {
  const EnvLookup env = env_of({{"HOME", "/home/u"}, {"EMPTY", ""}, {"TOKEN", "t0k"}});
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"${HOME}/bin", "/home/u/bin"},
      {"a${TOKEN}b${TOKEN}", "at0kbt0k"},
      {"${MISSING:-fallback}", "fallback"},
      {"${EMPTY:-used when empty}", "used when empty"},
      {"${HOME:-unused}", "/home/u"},
      {"$HOME stays", "$HOME stays"},
      {"cost: $5", "cost: $5"},
      {"${MISSING:-}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_variables(c.in, env), c.out) << c.in;
}

TEST(McpConfig, AnUnsetVariableOrABrokenReferenceIsAnErrorNamingIt) {
  const EnvLookup env = env_of({});
  for (const auto& [text, named] : std::vector<std::pair<std::string, std::string>>{
           {"${API_KEY}", "API_KEY"}, {"x ${OPEN", "${OPEN"}, {"${}", "${}"}, {"${A B}", "A B"}}) {
    try {
      expand_variables(text, env);
      ADD_FAILURE() << text << " expanded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
    }
  }
}

TEST(McpConfig, ReadsStdioAndHttpEntriesWithOurKeys) {
  McpConfig config;
  parse_mcp_file(R"({"mcpServers": {
      "files": {"command": "${BIN}/srv", "args": ["--root", "${ROOT:-/tmp}"],
                "env": {"KEY": "${TOKEN}"}, "cwd": "sub", "toolTimeoutSec": 5,
                "disabledTools": ["rm"], "approval": "never-ask"},
      "web": {"type": "http", "url": "https://h/${PATHPART}", "headers": {"Authorization": "Bearer ${TOKEN}"},
              "startupTimeoutSec": 2.5, "enabledTools": ["get"], "disabled": true}}})",
                 "/p/.mcp.json", McpServerEntry::Scope::project,
                 env_of({{"BIN", "/opt"}, {"TOKEN", "s3"}, {"PATHPART", "mcp"}}), config);
  ASSERT_TRUE(config.errors.empty()) << config.errors[0];
  ASSERT_EQ(config.servers.size(), 2u);
  const McpServerEntry& files = config.servers[0];
  EXPECT_EQ(files.transport, McpServerEntry::Transport::stdio);
  EXPECT_EQ(files.command, "/opt/srv");
  EXPECT_EQ(files.args, (std::vector<std::string>{"--root", "/tmp"}));
  EXPECT_EQ(files.env, (NameValues{{"KEY", "s3"}}));
  EXPECT_EQ(files.cwd, "sub");
  EXPECT_EQ(files.tool_timeout, 5);
  EXPECT_EQ(files.startup_timeout, 30);
  EXPECT_TRUE(files.never_ask);
  EXPECT_FALSE(tool_enabled(files, "rm"));
  EXPECT_TRUE(tool_enabled(files, "ls"));
  const McpServerEntry& web = config.servers[1];
  EXPECT_EQ(web.transport, McpServerEntry::Transport::http);
  EXPECT_EQ(web.url, "https://h/mcp");
  EXPECT_EQ(web.headers, (NameValues{{"Authorization", "Bearer s3"}}));
  EXPECT_EQ(web.startup_timeout, 2.5);
  EXPECT_TRUE(web.disabled);
  EXPECT_TRUE(tool_enabled(web, "get"));
  EXPECT_FALSE(tool_enabled(web, "post"));
  EXPECT_EQ(web.scope, McpServerEntry::Scope::project);
  EXPECT_EQ(web.file, "/p/.mcp.json");
}

TEST(McpConfig, AMalformedFileIsOneErrorNamingFileAndPosition) {
  McpConfig config;
  parse_mcp_file("{\"mcpServers\": {\n  \"a\": {\"command\": \"x\"},\n  }\n}",
                 "/h/.velkor_mcp.json", McpServerEntry::Scope::user, env_of({}), config);
  ASSERT_EQ(config.errors.size(), 1u);
  EXPECT_TRUE(config.servers.empty());
  EXPECT_NE(config.errors[0].find("/h/.velkor_mcp.json: "), std::string::npos);
  EXPECT_NE(config.errors[0].find("line 3, column 3"), std::string::npos) << config.errors[0];
  EXPECT_EQ(config.errors[0].find("json.exception"), std::string::npos) << config.errors[0];
}

TEST(McpConfig, AWrongEntryIsLeftOutWithAnErrorAndTheOthersLoad) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"command": 5})", "\"command\" must be a string"},
      {R"({"args": ["x"]})", "needs a \"command\""},
      {R"({"command": "x", "args": "a b"})", "\"args\" must be a list of strings"},
      {R"({"command": "x", "env": {"A": 1}})", "\"env\" value of \"A\" must be a string"},
      {R"({"type": "http"})", "needs a \"url\""},
      {R"({"type": "http", "url": "ftp://x"})", "http:// or https://"},
      {R"({"type": "sse", "url": "http://x"})", "'sse' is not supported"},
      {R"({"command": "x", "toolTimeoutSec": -1})", "\"toolTimeoutSec\" must be a number"},
      {R"({"command": "x", "approval": "sometimes"})", "\"approval\""},
      {R"({"command": "${NOPE}"})", "NOPE is not set"},
      {R"("just text")", "must be an object"},
  };
  for (const auto& [entry, message] : cases) {
    McpConfig config;
    parse_mcp_file(R"({"mcpServers": {"bad": )" + entry + R"(, "good": {"command": "ok"}}})", "f",
                   McpServerEntry::Scope::user, env_of({}), config);
    ASSERT_EQ(config.errors.size(), 1u) << entry;
    EXPECT_NE(config.errors[0].find("f: server 'bad': "), std::string::npos) << config.errors[0];
    EXPECT_NE(config.errors[0].find(message), std::string::npos) << config.errors[0];
    ASSERT_EQ(config.servers.size(), 1u) << entry;
    EXPECT_EQ(config.servers[0].name, "good");
  }
}

TEST(McpConfig, OddFilesGiveOneErrorEach) {
  const std::pair<std::string, std::string> cases[] = {
      {"[1, 2]", "the top level must be an object"},
      {R"({"mcpServers": []})", "\"mcpServers\" must be an object"},
      {std::string(100000, '[') + std::string(100000, ']'), "too deeply nested"},
      {"", "f: "},
  };
  for (const auto& [text, message] : cases) {
    McpConfig config;
    parse_mcp_file(text, "f", McpServerEntry::Scope::user, env_of({}), config);
    ASSERT_EQ(config.errors.size(), 1u);
    EXPECT_NE(config.errors[0].find(message), std::string::npos) << config.errors[0];
  }
  McpConfig none;
  parse_mcp_file(R"({"other": 1})", "f", McpServerEntry::Scope::user, env_of({}), none);
  EXPECT_TRUE(none.errors.empty());
  EXPECT_TRUE(none.servers.empty());
}

TEST(McpConfig, AProjectEntryReplacesTheUsersOfTheSameName) {
  McpConfig config;
  parse_mcp_file(R"({"mcpServers": {"a": {"command": "user-a"}, "b": {"command": "user-b"}}})", "u",
                 McpServerEntry::Scope::user, env_of({}), config);
  parse_mcp_file(R"({"mcpServers": {"a": {"command": "project-a"}}})", "p",
                 McpServerEntry::Scope::project, env_of({}), config);
  ASSERT_EQ(config.servers.size(), 2u);
  EXPECT_EQ(config.servers[0].command, "project-a");
  EXPECT_EQ(config.servers[0].scope, McpServerEntry::Scope::project);
  EXPECT_EQ(config.servers[1].command, "user-b");
}

}  // namespace
}  // namespace velkor
