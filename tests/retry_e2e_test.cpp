// A model request that the provider turns away for a moment, through the real binary at a
// terminal: the wait counts down on the spinner line, then the answer comes.
#include <gtest/gtest.h>

#include "pty_fixture.h"
#include "screen_model.h"

namespace velkor::test {
namespace {

class RetryAtTheTerminal : public PtyFixture {};

TEST_F(RetryAtTheTerminal, TheWaitCountsDownOnTheSpinnerLine) {
  FakeResponse busy = FakeResponse::error(503, "overloaded");
  busy.headers = {{"retry-after-ms", "1500"}};
  provider.push(busy);
  provider.push(FakeResponse::text({"The answer, after one wait for the busy provider."}));
  auto s = start();
  s->line("a task");
  const std::string two = "⟳ 503 from the provider — retrying in 2 s (1/2)";
  const std::string one = "⟳ 503 from the provider — retrying in 1 s (1/2)";
  ASSERT_TRUE(s->wait_for(two)) << s->output();
  ASSERT_TRUE(s->wait_for(one)) << s->output();
  ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
  EXPECT_EQ(provider.request_count(), 2u);
  ScreenModel screen(100);
  screen.feed(s->output());
  // The countdown lived on the spinner line only: no row of its own is left behind.
  for (int r = 0; r < screen.rows(); ++r) {
    EXPECT_EQ(screen.row(r).find("retrying"), std::string::npos) << r << ": " << screen.row(r);
    EXPECT_EQ(screen.row(r).find("Rate limited"), std::string::npos) << screen.row(r);
  }
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

}  // namespace
}  // namespace velkor::test
