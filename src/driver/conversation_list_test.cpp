#include "driver/conversation_list.h"

#include <gtest/gtest.h>

#include "platform/iso_time.h"
#include "platform/json_text.h"
#include "platform/text.h"
#include "term/columns.h"
#include "term/style.h"

namespace velkor {
namespace {

using Clock = std::chrono::system_clock;

ConversationEntry entry(const std::string& id, std::size_t messages, const std::string& task,
                        Clock::time_point when) {
  ConversationEntry e;
  e.id = id;
  e.path = "/h/.velkor_sessions/.autosave/k-" + id + ".json";
  e.modified = when;
  e.summarized = true;
  e.messages = messages;
  e.first_task = task;
  return e;
}

class ConversationListing : public ::testing::Test {
 protected:
  const Clock::time_point t1 = Clock::from_time_t(1738367999);  // 2025-01-31 23:59:59 UTC
  const Clock::time_point t0 = t1 - std::chrono::hours(26);
  ConversationList list;

  void SetUp() override {
    list.entries.push_back(
        entry("1b4e28ba-2fa1-41d2-883f-0016d3cca427", 12, "fix the parser\nand the tests", t1));
    ConversationEntry damaged = entry("9a0c11de-2fa1-41d2-883f-0016d3cca427", 0, "", t1);
    damaged.damage = "'" + damaged.path + "' is not valid JSON: unexpected end";
    list.entries.push_back(damaged);
    ConversationEntry open =
        entry("c0ffee00-1111-4222-8333-444455556666", 4, "add \x1b[2Ja README", t0);
    open.open_in = 4242;
    open.name = "docs";
    list.entries.push_back(open);
  }
  std::string when(Clock::time_point t) const { return format_local_time(t, "%Y-%m-%d %H:%M"); }
};

TEST_F(ConversationListing, RowsShowTimeIdCountAndFirstTaskWithOnlyResumableOnesNumbered) {
  std::vector<std::string> lines = conversation_lines(directory_title("/srv/p"), list, true, 120);
  for (auto& line : lines) line = strip_ansi(line);
  const std::vector<std::string> expected = {
      "",
      "  Conversations in /srv/p",
      "  " + repeat("─", 50),
      "  1  " + when(t1) + "  1b4e28ba    12 msgs  fix the parser",
      "     " + when(t1) +
          "  damaged   k-9a0c11de-2fa1-41d2-883f-0016d3cca427.json is not valid "
          "JSON: unexpected end",
      "  2  " + when(t0) + "  c0ffee00     4 msgs  ● open in pid 4242  [docs] add ^[[2Ja README",
  };
  EXPECT_EQ(lines, expected);

  lines = conversation_lines("t", list, false, 120);
  EXPECT_EQ(strip_ansi(lines[3]), "  " + when(t1) + "  1b4e28ba    12 msgs  fix the parser");
}

TEST_F(ConversationListing, RowsAreCutToTheWidthAndOlderOnesAreCounted) {
  list.entries[0].first_task = std::string(300, 'x');
  list.older = 7;
  for (int cols : {60, 80, 100}) {
    std::vector<std::string> lines = conversation_lines("t", list, true, cols);
    for (std::size_t i = 3; i < lines.size() - 1; ++i)
      EXPECT_LT(text_columns(lines[i]), static_cast<std::size_t>(cols)) << lines[i];
    EXPECT_TRUE(strip_ansi(lines[3]).ends_with("x…")) << lines[3];
    EXPECT_EQ(strip_ansi(lines.back()), "  … and 7 older: velkor sessions lists them all");
  }
  EXPECT_EQ(pickable(list).size(), 2u);
  EXPECT_EQ(pickable(list)[1], &list.entries[2]);
}

TEST_F(ConversationListing, JsonHoldsEveryEntryForScripts) {
  list.entries[0].first_task = "first line\nsecond line";
  Json j = conversations_json("/srv/p", list);
  EXPECT_EQ(j["workdir"], "/srv/p");
  ASSERT_EQ(j["conversations"].size(), 3u);
  const Json& a = j["conversations"][0];
  EXPECT_EQ(a["id"], "1b4e28ba-2fa1-41d2-883f-0016d3cca427");
  EXPECT_EQ(a["time"], format_local_time(t1, "%Y-%m-%dT%H:%M:%S"));
  EXPECT_EQ(a["messages"], 12);
  EXPECT_EQ(a["first_task"], "first line");
  EXPECT_EQ(a["source"], "autosave");
  EXPECT_EQ(a["name"], nullptr);
  EXPECT_EQ(a["open_pid"], nullptr);
  EXPECT_EQ(a["damaged"], false);
  EXPECT_EQ(a["error"], nullptr);
  EXPECT_EQ(j["conversations"][1]["damaged"], true);
  EXPECT_NE(j["conversations"][1]["error"].get<std::string>().find("not valid JSON"),
            std::string::npos);
  EXPECT_EQ(j["conversations"][2]["open_pid"], 4242);
  EXPECT_EQ(j["conversations"][2]["name"], "docs");
  // The raw task in JSON (escaped there), not its stand-ins.
  EXPECT_EQ(j["conversations"][2]["first_task"], "add \x1b[2Ja README");

  list.entries[0].first_task = std::string(500, 'y');
  EXPECT_EQ(conversations_json("/", list)["conversations"][0]["first_task"],
            std::string(200, 'y') + "…");
}

}  // namespace
}  // namespace velkor
