#include "agent/compaction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "agent/auto_compact.h"
#include "agent/context.h"
#include "scripted_client.h"
#include "test_support.h"

namespace velkor {
namespace {

using test::msg;

// A model that answers summary requests from a list and records what it was asked.
struct FakeSummaries {
  explicit FakeSummaries(std::vector<std::string> r) : replies(std::move(r)) {}
  std::vector<std::string> replies;
  std::vector<std::string> asked;
  SummaryAsk ask() {
    return [this](const std::string& system, const std::string& user) {
      EXPECT_EQ(system, kCompactSystem);
      asked.push_back(user);
      if (asked.size() > replies.size()) throw std::runtime_error("no more replies");
      return replies[asked.size() - 1];
    };
  }
};

CompactionInput input_for(const Json& messages, long budget_tokens, std::size_t limit = 0) {
  CompactionInput in;
  in.messages = &messages;
  in.content = [](const Json& m) { return content_text(m); };
  in.budget_tokens = budget_tokens;
  in.content_limit = limit;
  return in;
}

Json tool_request(const std::string& path) {
  Json m = msg("assistant", nullptr);
  m["tool_calls"] = Json::array({Json{
      {"id", "c"},
      {"type", "function"},
      {"function", {{"name", "read_file"}, {"arguments", R"({"path": ")" + path + R"("})"}}}}});
  return m;
}

TEST(Compaction, ASmallConversationIsOneRequestAndTheTailFollowsTheSummary) {
  const Json messages = Json::array({msg("user", "first"), msg("assistant", "done"),
                                     msg("user", "second\ntask"), msg("assistant", "ok")});
  FakeSummaries model{{"The summary."}};
  CompactionInput in = input_for(messages, 10000);
  in.files_changed = {"src/a.c", "b.txt"};
  in.open_steps = Json::array({{{"id", 2}, {"title", "Test"}, {"detail", "Run\nthe tests."}}});
  Compacted out = compact_conversation(in, model.ask());
  ASSERT_EQ(model.asked.size(), 1u);
  EXPECT_EQ(model.asked[0], std::string(kCompactAsk) +
                                "user: first\nassistant: done\nuser: second\ntask\n"
                                "assistant: ok");
  EXPECT_EQ(out.messages,
            Json::array({msg("system",
                             "[Session Summary]\nThe summary.\n\n## Files changed this session\n"
                             "- src/a.c\n- b.txt\n\n## Open plan steps\n- 2. Test: Run the tests."),
                         msg("user", "second\ntask")}));
  EXPECT_EQ(out.summary, "The summary.");
}

TEST(Compaction, TooLongOldToolResultsKeepTheirEndsFirst) {
  const std::string big = "HEAD" + std::string(6000, 'x') + "TAIL";
  const Json messages =
      Json::array({msg("user", "go"), tool_request("a"), msg("tool", big), tool_request("b"),
                   msg("tool", big), msg("assistant", "answer")});
  FakeSummaries model{{"s"}};
  // 10,000 characters: the two results do not fit whole, the last round's one and the other's
  // ends do.
  compact_conversation(input_for(messages, 2500), model.ask());
  ASSERT_EQ(model.asked.size(), 1u);
  const std::string& asked = model.asked[0];
  EXPECT_NE(asked.find("tool: " + keep_ends(big, 1000) + "\n"), std::string::npos);
  EXPECT_NE(asked.find("tool: " + big + "\n"), std::string::npos);  // the last round's
  EXPECT_NE(keep_ends(big, 1000).find("…[4,008 characters cut]…"), std::string::npos);
}

TEST(Compaction, WhatStillDoesNotFitIsSummarisedInPartsAndMerged) {
  Json messages = Json::array();
  for (int i = 0; i < 6; ++i) messages.push_back(msg("user", std::string(3000, 'a' + i)));
  FakeSummaries model{{"one", "two", "three", "merged"}};
  Compacted out = compact_conversation(input_for(messages, 2000), model.ask());
  ASSERT_EQ(model.asked.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_LE(model.asked[i].size() / 4, 2000u);
    EXPECT_NE(model.asked[i].find("[Part " + std::to_string(i + 1) + " of 3 of the session]"),
              std::string::npos);
  }
  EXPECT_NE(model.asked[3].find("Part 1:\none\n\nPart 2:\ntwo\n\nPart 3:\nthree"),
            std::string::npos);
  EXPECT_EQ(out.summary, "merged");
  EXPECT_EQ(out.requests, 4u);
  EXPECT_EQ(out.messages.back(), messages.back());
}

TEST(Compaction, ByHandEachContentIsCutToItsFirst500Characters) {
  const Json messages = Json::array({msg("user", std::string(600, 'u')), Json{{"content", "x"}}});
  FakeSummaries model{{"s"}};
  compact_conversation(input_for(messages, 100000, 500), model.ask());
  EXPECT_EQ(model.asked[0], kCompactAsk + ("user: " + std::string(500, 'u') + "\n: x"));
}

TEST(Compaction, AFailedOrBlankSummaryRaises) {
  const Json messages = Json::array({msg("user", "hi")});
  FakeSummaries blank{{"  \n"}};
  EXPECT_THROW(compact_conversation(input_for(messages, 1000), blank.ask()), std::runtime_error);
  FakeSummaries none{std::vector<std::string>{}};
  EXPECT_THROW(compact_conversation(input_for(messages, 1000), none.ask()), std::runtime_error);
}

TEST(Compaction, TheRecordListsEachDroppedTurnWithItsToolsAndFiles) {
  const Json dropped = Json::array(
      {msg("system", "[Session Summary]\nearlier"), msg("user", "  fix the parser\nplease"),
       tool_request("src/parse.c"), msg("tool", "text"), msg("assistant", "fixed"),
       msg("user", "thanks"), msg("assistant", "welcome")});
  const std::string record = compaction_record(dropped, "It was fixed.", "/w", 41200, 6300,
                                               std::chrono::system_clock::now());
  EXPECT_NE(record.find("Working directory: /w\n7 messages compacted (41,200 → 6,300 tokens).\n"),
            std::string::npos);
  EXPECT_NE(record.find("### Before the first request\n- Tools: none\n- Files: none\n"),
            std::string::npos);
  EXPECT_NE(record.find("### Turn 1: fix the parser\n- Tools: read_file src/parse.c\n"
                        "- Files: src/parse.c\n"),
            std::string::npos);
  EXPECT_NE(record.find("### Turn 2: thanks\n- Tools: none\n"), std::string::npos);
  EXPECT_TRUE(record.ends_with("## Summary\n\nIt was fixed.\n"));
}

TEST(Compaction, RecordsGetNamesOfTheirOwnAndNeverWriteThroughALink) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path());
  const auto when = std::chrono::system_clock::now();
  const std::string first = write_compaction_record("one", when);
  const std::string second = write_compaction_record("two", when);
  EXPECT_NE(first, second);
  EXPECT_TRUE(second.ends_with("-2.md")) << second;
  EXPECT_EQ(test::read_text(first), "one");
  // A link planted where the third would go is passed over.
  const std::string third = first.substr(0, first.size() - 3) + "-3.md";
  ASSERT_EQ(symlink((home / "target").c_str(), third.c_str()), 0);
  EXPECT_TRUE(write_compaction_record("four", when).ends_with("-4.md"));
  EXPECT_FALSE(test::exists(home / "target"));
  struct stat st {};
  ASSERT_EQ(stat(second.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CompactAt, OffOrANumberFromThreeTenthsToNinetyFiveHundredths) {
  struct Case {
    const char* value;
    std::optional<double> at;
    bool warns;
  } cases[] = {
      {"0.85", 0.85, false}, {" off ", std::nullopt, false}, {"OFF", std::nullopt, false},
      {"0.3", 0.3, false},   {"0.95", 0.95, false},          {"0.29", 0.85, true},
      {"1", 0.85, true},     {"half", 0.85, true},           {"", 0.85, true},
      {"0.5x", 0.85, true},
  };
  for (const auto& c : cases) {
    std::string warning;
    EXPECT_EQ(parse_compact_at(c.value, &warning), c.at) << c.value;
    EXPECT_EQ(!warning.empty(), c.warns) << c.value;
  }
}

}  // namespace
}  // namespace velkor
