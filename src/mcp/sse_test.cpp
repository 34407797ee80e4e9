#include "mcp/sse.h"

#include <gtest/gtest.h>

#include <vector>

namespace velkor {
namespace {

std::vector<SseEvent> feed_all(SseReader& r, const std::vector<std::string>& lines) {
  std::vector<SseEvent> out;
  for (const auto& line : lines)
    if (auto e = r.feed(line)) out.push_back(*e);
  return out;
}

TEST(McpSse, FramesEventsWithIdsAndRetry) {
  SseReader r;
  auto events = feed_all(r, {": keep-alive", "id: e1", "retry: 500", "data: ", "",  // priming
                             "event: message", "id: e2", "data: {\"a\":", "data:1}", "",
                             "data:no blank dropped", "", "event: other", "data: x\r", ""});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, "message");
  EXPECT_EQ(events[0].data, "{\"a\":\n1}");
  EXPECT_EQ(events[0].id, "e2");
  EXPECT_EQ(events[1].data, "no blank dropped");
  EXPECT_EQ(events[1].id, "e2");  // the last id stays
  EXPECT_EQ(events[2].type, "other");
  EXPECT_EQ(events[2].data, "x");
  EXPECT_EQ(r.last_event_id(), "e2");
  EXPECT_EQ(r.retry_ms(), 500);
}

TEST(McpSse, IgnoresBadFieldsAndTheUnfinishedEvent) {
  SseReader r;
  auto events = feed_all(r, {"retry: 12a", "retry: 99999999999", std::string("id: a\0b", 7),
                             "unknown: x", "data", "", "data: tail"});
  ASSERT_EQ(events.size(), 0u);  // "data" alone gives an empty data line: nothing to hand on
  EXPECT_FALSE(r.retry_ms().has_value());
  EXPECT_EQ(r.last_event_id(), "");
  r.finish();
  EXPECT_FALSE(r.feed("").has_value());  // the unfinished event was dropped at the end
}

TEST(McpSse, DataPastTheLimitIsReportedNotKept) {
  SseReader r(10);
  auto events = feed_all(r, {"data: 0123456789abcdef", "data: more", "", "data: ok", ""});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].oversized);
  EXPECT_TRUE(events[0].data.empty());
  EXPECT_FALSE(events[1].oversized);
  EXPECT_EQ(events[1].data, "ok");
}

}  // namespace
}  // namespace velkor
