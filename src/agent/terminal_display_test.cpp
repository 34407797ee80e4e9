#include "agent/terminal_display.h"

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "ansi_template.h"
#include "term/style.h"
#include "tools/builtin_tools.h"

namespace velkor {
namespace {

using test::ansi;

ProviderNotice notice(ProviderNotice::Kind kind, double wait = 0) {
  ProviderNotice n;
  n.kind = kind;
  n.wait_secs = wait;
  return n;
}

TEST(ProviderNotices, PrintedAsTheUserKnowsThem) {
  using Kind = ProviderNotice::Kind;
  ProviderNotice key = notice(Kind::key_not_sent);
  key.provider = "openrouter";
  struct Case {
    ProviderNotice notice;
    std::string want;
  } cases[] = {
      {notice(Kind::stalled), "\n«93»  ⚠  Stream stalled — working with partial response«0»\n"},
      {notice(Kind::rate_limited, 10), "«CL»«93»\n  ⚠  Rate limited — retrying in 10s...«0»\n"},
      {notice(Kind::rate_limited, 0.01), "«CL»«93»\n  ⚠  Rate limited — retrying in 0.01s...«0»\n"},
      {notice(Kind::network_retry, 2), "«CL»«93»\n  ⚠  Network error, retrying...«0»\n"},
      {key,
       "«93»  ⚠  The openrouter key holds a control character and is not sent; set it again with "
       "/key«0»\n"},
  };
  for (const auto& k : cases) {
    CaptureOutput out;
    print_provider_notice(k.notice);
    EXPECT_EQ(out.text(), ansi(k.want));
  }
}

class Display : public test::AgentTest {};

TEST_F(Display, ToolLinesUseTheWidthTheRowAndTheSetting) {
  test::ScopedEnv narrow("COLUMNS", "30");
  agent.settings.tool_collapse_lines = 2;
  TerminalDisplay display(agent);
  ToolCall call{"c1", "read_file", Json{{"path", "src/app/main.c"}}};
  const ToolRow* row = builtin_tools().find("read_file");
  TR result(true, "a\nb\nc");
  display.on(ToolStarted{&call, row});
  const std::size_t started = out.text().size();
  display.on(ToolFinished{&call, &result, 0.5});
  EXPECT_EQ(out.text().substr(0, started), ansi("«90»  «0»«96»«1»📄 Read        «0»«90»src«0»\n"));
  // The spinner's last frame and status come between; the result block ends the output.
  EXPECT_TRUE(out.text().ends_with(
      ansi("«92»  ✓«0»«90»  0.50s«0»  «90»a«0»\n"
           "«90»           «0»«90»b«0»\n"
           "«90»           ··· 1 more lines  «0»«2»«90»(use /cat to view full output)«0»\n\n")))
      << out.text();
}

TEST_F(Display, DeclinedAndDeniedCallsAreSaidInBothForms) {
  ToolCall call{"c1", "delete_path", Json{{"path", "x"}}};
  for (auto form : {TerminalDisplay::Form::full, TerminalDisplay::Form::notices_only}) {
    TerminalDisplay display(agent, form);
    out.clear();
    display.on(ToolDenied{&call, "User declined.", "user"});
    display.on(ToolDenied{&call, "denied by policy: \x1b[2J", ".velkor/rules.json:4"});
    EXPECT_EQ(out.text(), ansi("«93»  Skipped.«0»\n"
                               "«91»  ✗ denied by .velkor/rules.json:4«0»"
                               "«90»  denied by policy: ^[[2J«0»\n"));
  }
}

}  // namespace
}  // namespace velkor
