// The project instruction files and compaction as the model sees them: what the recorded requests
// of a scripted model carry, in a checkout with AGENTS.md at the root, in src/ and in src/ui/,
// the agent working in src/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "agent/agent.h"
#include "agent/compaction.h"
#include "agent/context.h"
#include "scripted_client.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

using test::ScriptedReply;

const std::string kRootRules = "# Root\nUse tabs. \x1b[1mEscapes are sent as they are.\x1b[0m\n";
const std::string kSrcRules = "# Source\nNo globals.\n";
const std::string kUiRules = "# UI\nKeep widgets small.\n";
const std::string kLongEnough = "A reply that is long enough to pass without a nudge.";

std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

class ProjectContext : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_text(repo / ".git/HEAD", "ref: refs/heads/main\n");
    test::write_text(repo / "AGENTS.md", kRootRules);
    test::write_text(repo / "src/AGENTS.md", kSrcRules);
    test::write_text(repo / "src/ui/AGENTS.md", kUiRules);
    fake = std::make_unique<test::ScriptedAgent>(repo / "src");
  }
  Agent& agent() { return fake->agent; }
  test::ScriptedClient& model() { return *fake->client; }
  const std::vector<test::SeenRequest>& requests() { return fake->client->requests; }
  std::string system_of(std::size_t request) {
    return requests().at(request).messages.at(0)["content"].get<std::string>();
  }
  // A window small enough that one large tool result passes compact_at.
  void small_window(long tokens) {
    test::write_text(home / ".velkor_custom_models.json", R"({"_context": {")" +
                                                              agent().settings.model_id + R"(": )" +
                                                              std::to_string(tokens) + "}}");
  }

  test::TempDir home, repo;
  test::ScopedEnv home_env{"HOME", home.path()};
  test::ScopedEnv cols_env{"COLUMNS", "100"};
  CaptureOutput out;
  std::unique_ptr<test::ScriptedAgent> fake;
};

TEST_F(ProjectContext, TheFirstRequestCarriesTheRootAndWorkingDirectoryFiles) {
  model().push(ScriptedReply::text(kLongEnough));
  agent().chat("hi");
  const std::string system = system_of(0);
  const auto root_at = system.find("### " + repo / "AGENTS.md" + "\n" + kRootRules);
  const auto src_at = system.find("### " + repo / "src/AGENTS.md" + "\n" + kSrcRules);
  ASSERT_NE(root_at, std::string::npos) << system;
  ASSERT_NE(src_at, std::string::npos) << system;
  EXPECT_LT(root_at, src_at);
  EXPECT_GT(root_at, system.find("## Response Style"));
  EXPECT_EQ(system.find(kUiRules), std::string::npos);
}

TEST_F(ProjectContext, ANestedFileComesWithTheFirstToolResultInItsDirectoryOnly) {
  model().push(ScriptedReply::tool("read_file", {{"path", "main.c"}}, "c0"));
  model().push(ScriptedReply::tool("read_file", {{"path", "ui/x"}}, "c1"));
  model().push(ScriptedReply::tool("read_file", {{"path", "ui/y"}}, "c2"));
  model().push(ScriptedReply::text(kLongEnough));
  agent().chat("look at the ui");
  ASSERT_EQ(requests().size(), 4u);
  EXPECT_EQ(count_of(dump_wire(requests()[1].messages), "Keep widgets small."), 0u);
  const Json& first = requests()[2].messages.back();
  EXPECT_EQ(first["tool_call_id"], "c1");
  EXPECT_EQ(first["content"], "ran read_file\n\n" +
                                  nested_heading(repo / "src/ui/AGENTS.md", repo / "src/ui") +
                                  "\n" + kUiRules);
  EXPECT_EQ(requests()[3].messages.back()["content"], "ran read_file");
  EXPECT_EQ(count_of(dump_wire(requests()[3].messages), "Keep widgets small."), 1u);
  for (const auto& r : requests())
    EXPECT_EQ(r.messages[0]["content"].get<std::string>().find(kUiRules), std::string::npos);
  EXPECT_NE(out.text().find("◦ instructions added from src/ui/AGENTS.md"), std::string::npos);
}

TEST_F(ProjectContext, AForcedCompactionKeepsTheInstructionsAndTheLastRequestWordForWord) {
  small_window(6000);
  const std::string task = "Read the big UI file\nand tell me what it does.";
  fake->tools->answers["read_file"] = std::string(30000, 'b');
  model().push(ScriptedReply::tool("read_file", {{"path", "ui/big.txt"}}, "c1"));
  model().push(ScriptedReply::text("- Read src/ui/big.txt: thirty thousand b's."));
  model().push(ScriptedReply::text(kLongEnough));
  agent().chat(task);

  ASSERT_EQ(requests().size(), 3u);
  // The summary request: the conversation without any instruction file.
  const test::SeenRequest& summary = requests()[1];
  EXPECT_FALSE(summary.tools_offered);
  ASSERT_EQ(summary.messages.size(), 2u);
  EXPECT_EQ(summary.messages[0]["content"], kCompactSystem);
  const std::string asked = summary.messages[1]["content"];
  EXPECT_TRUE(asked.starts_with(kCompactAsk + std::string("user: ") + task)) << asked;
  for (const auto& rules : {kRootRules, kSrcRules, kUiRules})
    EXPECT_EQ(asked.find(rules), std::string::npos);

  // The next request: the same system prompt with both files, the summary, the task.
  const Json& after = requests()[2].messages;
  EXPECT_NE(system_of(2).find(kRootRules), std::string::npos);
  EXPECT_NE(system_of(2).find(kSrcRules), std::string::npos);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[1], test::msg("system",
                                "[Session Summary]\n- Read src/ui/big.txt: thirty "
                                "thousand b's."));
  EXPECT_EQ(after[2], test::msg("user", task));
  EXPECT_EQ(agent().messages.size(), 3u);  // and the answer

  // One line says so and names the record, which is the owner's only.
  const std::string text = out.text();
  const auto line_at = text.find("◦ Compacted 3 messages into a summary (");
  ASSERT_NE(line_at, std::string::npos) << text;
  const std::string line = text.substr(line_at, text.find('\n', line_at) - line_at);
  EXPECT_NE(line.find("/history shows it"), std::string::npos);
  const auto dir = home / ".velkor_sessions/.compactions";
  ASSERT_NE(line.find(dir + "/"), std::string::npos) << line;
  std::vector<std::filesystem::path> records;
  for (const auto& e : std::filesystem::directory_iterator(dir)) records.push_back(e.path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(line.find(records[0].string()), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(records[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string record = test::read_text(records[0]);
  EXPECT_NE(record.find("### Turn 1: Read the big UI file\n- Tools: read_file ui/big.txt\n"
                        "- Files: ui/big.txt\n"),
            std::string::npos)
      << record;

  // The nested file was summarised away with its result: the next touch brings it again.
  model().push(ScriptedReply::tool("read_file", {{"path", "ui/other.txt"}}, "c2"));
  model().push(ScriptedReply::text(kLongEnough));
  fake->tools->answers["read_file"] = "small";
  agent().chat("one more");
  EXPECT_NE(requests().back().messages.back()["content"].get<std::string>().find(kUiRules),
            std::string::npos);
}

// However the compaction fails, the request goes out as it would have and nothing is lost; one
// warning says so, and the turn does not try again.
TEST_F(ProjectContext, AFailedCompactionKeepsTheConversationAndSendsItPruned) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string why;
  };
  std::vector<Case> cases;
  cases.push_back({"provider error", ScriptedReply::failure("HTTP 503: busy"), "HTTP 503: busy"});
  cases.push_back({"blank summary", ScriptedReply::text(" \n "), "empty summary"});
  cases.push_back(
      {"only tool calls", ScriptedReply::tool("read_file", {{"path", "x"}}), "empty summary"});
  cases.push_back({"Ctrl+C", ScriptedReply::ctrl_c(), "interrupted"});
  small_window(6000);
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    agent().messages = Json::array();
    out.clear();
    fake->client->requests.clear();
    fake->tools->answers["read_file"] = std::string(30000, 'b');
    model().push(ScriptedReply::tool("read_file", {{"path", "a.txt"}}, "c1"));
    model().push(std::move(c.reply));
    model().push(ScriptedReply::tool("read_file", {{"path", "b.txt"}}, "c2"));
    model().push(ScriptedReply::text(kLongEnough));
    TurnResult r = agent().chat("task");
    EXPECT_EQ(r.outcome, TurnOutcome::answered);
    ASSERT_EQ(requests().size(), 4u);  // no second attempt after the second tool round
    const Json& sent = requests()[2].messages;
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3]["content"], std::string(200, 'b') + "\n...[pruned]");
    EXPECT_EQ(agent().messages[2]["content"], std::string(30000, 'b'));
    EXPECT_EQ(agent().messages.size(), 6u);
    EXPECT_EQ(count_of(out.text(), "Compaction failed (" + c.why + ")"), 1u) << out.text();
  }
}

TEST_F(ProjectContext, ASummaryWithToolCallsKeepsItsText) {
  small_window(6000);
  fake->tools->answers["read_file"] = std::string(30000, 'b');
  model().push(ScriptedReply::tool("read_file", {{"path", "a.txt"}}, "c1"));
  ScriptedReply summary = ScriptedReply::tool("read_file", {{"path", "more"}});
  summary.pieces = {"The summary, told in text."};
  model().push(std::move(summary));
  model().push(ScriptedReply::text(kLongEnough));
  agent().chat("task");
  ASSERT_EQ(requests().size(), 3u);
  EXPECT_EQ(requests()[2].messages[1],
            test::msg("system", "[Session Summary]\nThe summary, told in text."));
}

TEST_F(ProjectContext, CompactAtSetsTheLineOrSwitchesCompactionOff) {
  small_window(6000);
  struct Case {
    const char* config;
    bool compacts;
  } cases[] = {{"", true},
               {"compact_at=0.95\n", false},
               {"compact_at=OFF\n", false},
               {"compact_at=0.5\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    test::write_text(home / ".velkorrc", c.config);
    agent().messages = Json::array();
    fake->client->requests.clear();
    // About 5,400 tokens with the system prompt: past 0.85 of 6,000, under 0.95.
    fake->tools->answers["read_file"] = std::string(18000, 'b');
    model().push(ScriptedReply::tool("read_file", {{"path", "a.txt"}}, "c1"));
    if (c.compacts) model().push(ScriptedReply::text("summary"));
    model().push(ScriptedReply::text(kLongEnough));
    agent().chat("task");
    EXPECT_EQ(requests().size(), c.compacts ? 3u : 2u);
    EXPECT_EQ(agent().messages.size(), c.compacts ? 3u : 4u);
  }
  test::write_text(home / ".velkorrc", "compact_at=2\n");
  model().push(ScriptedReply::text(kLongEnough));
  agent().chat("again");
  EXPECT_NE(out.text().find("compact_at = '2' is not off or a number from 0.3 to 0.95"),
            std::string::npos);
}

}  // namespace
}  // namespace velkor
