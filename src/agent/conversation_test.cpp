#include "agent/conversation.h"

#include <gtest/gtest.h>

#include <functional>

#include "agent/context.h"
#include "scripted_client.h"

namespace velkor {
namespace {

using test::msg;

// What the conversation keeps about its messages, counted afresh.
void expect_measures_of_its_messages(const Conversation& c) {
  std::size_t chars = 0, long_results = 0, long_chars = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const std::size_t n = message_chars(c[i]);
    EXPECT_EQ(c.content_chars(i), n) << i;
    EXPECT_EQ(c.is_long_result(i), cut_when_large(c[i], n)) << i;
    chars += n;
    if (cut_when_large(c[i], n)) {
      ++long_results;
      long_chars += n;
    }
  }
  EXPECT_EQ(c.content_chars(), chars);
  EXPECT_EQ(c.long_results(), long_results);
  EXPECT_EQ(c.long_result_chars(), long_chars);
}

// Every change keeps the sizes as a count of the messages would give them, and every change but
// an addition at the end counts as an edit.
TEST(Conversation, KeepsTheSizesOfItsMessagesThroughEveryChange) {
  const Json tool_parts{{"role", "tool"},
                        {"content", Json::array({Json{{"text", std::string(600, 'p')}}})}};
  const std::vector<std::tuple<const char*, std::function<void(Conversation&)>, bool>> steps = {
      {"add a user message", [](Conversation& c) { c.push_back(msg("user", "h\xC3\xA9llo")); },
       false},
      {"add a long result",
       [](Conversation& c) { c.push_back(msg("tool", std::string(501, 't'))); }, false},
      {"add a result of 500",
       [](Conversation& c) { c.push_back(msg("tool", std::string(500, 't'))); }, false},
      {"add a result in parts", [&](Conversation& c) { c.push_back(tool_parts); }, false},
      {"add a call without text",
       [](Conversation& c) {
         c.push_back(Json{{"role", "assistant"}, {"content", nullptr}});
       },
       false},
      {"remove the second", [](Conversation& c) { c.erase(c.begin() + 1); }, true},
      {"remove from the third on", [](Conversation& c) { c.erase(c.begin() + 2, c.end()); }, true},
      {"replace", [](Conversation& c) { c = Json::array({msg("tool", std::string(900, 'x'))}); },
       true},
      {"take the list", [](Conversation& c) { EXPECT_EQ(c.take().size(), 1u); }, true},
      {"add after taking", [](Conversation& c) { c.push_back(msg("tool", std::string(800, 'y'))); },
       false},
      {"clear", [](Conversation& c) { c.clear(); }, true},
  };
  Conversation c;
  for (const auto& [what, step, edit] : steps) {
    SCOPED_TRACE(what);
    const std::uint64_t before = c.edits();
    step(c);
    EXPECT_EQ(c.edits(), before + (edit ? 1 : 0));
    expect_measures_of_its_messages(c);
  }
  EXPECT_THROW(c = Json::object(), std::invalid_argument);
}

TEST(Conversation, ReadsAndComparesAsItsList) {
  const Json list = Json::array({msg("user", "a"), msg("assistant", "b")});
  const Conversation c(list);
  EXPECT_TRUE(c == list);
  EXPECT_TRUE(list == c);
  const Json& as_json = c;
  EXPECT_EQ(&as_json, &c.json());
  EXPECT_EQ(c.back()["content"], "b");
  std::size_t n = 0;
  for (const auto& m : c) n += m.is_object() ? 1 : 0;
  EXPECT_EQ(n, 2u);
  EXPECT_FALSE(c == Json::array());
}

}  // namespace
}  // namespace velkor
