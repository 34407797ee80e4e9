#include "commands/config.h"

#include <gtest/gtest.h>

#include <optional>

#include "agent/agent.h"
#include "agent/config.h"
#include "agent_fixture.h"
#include "platform/files.h"
#include "scripted_client.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

class ConfigCommand : public test::AgentTest {
 protected:
  std::string path = home / ".velkorrc";
};

// `/config key=value` touches one line of the file; every other byte stays as it was.
TEST_F(ConfigCommand, SetRewritesOneLineAndKeepsEveryOtherByte) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // nothing: no file
    std::string rest, key, value;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"latin-1 comment", "# caf\xE9 r\xE9glages\nmodel=a\n", "model=b", "model", "b",
       "# caf\xE9 r\xE9glages\nmodel=b\n"},
      {"line separator inside a comment", "# note\xE2\x80\xA8model=evil\nmax_tokens=5\n",
       "max_tokens=6", "max_tokens", "6", "# note\xE2\x80\xA8model=evil\nmax_tokens=6\n"},
      {"other separators inside a comment",
       "# a\x0b"
       "b=1\x0c"
       "c=2\rd=3\xC2\x85"
       "e=4\n",
       "b=9", "b", "9",
       "# a\x0b"
       "b=1\x0c"
       "c=2\rd=3\xC2\x85"
       "e=4\nb=9\n"},
      {"crlf file, key present", "# top\r\nmodel=a\r\nmax_tokens=5\r\n", "model=b", "model", "b",
       "# top\r\nmodel=b\r\nmax_tokens=5\r\n"},
      {"crlf file, key absent", "# top\r\nmodel=a\r\n", "k=v", "k", "v",
       "# top\r\nmodel=a\r\nk=v\r\n"},
      {"no final line feed, key absent", "a=1\nb=2", "c=3", "c", "3", "a=1\nb=2\nc=3\n"},
      {"no final line feed, last line rewritten", "a=1\nb=2", "b=5", "b", "5", "a=1\nb=5\n"},
      {"key present twice: the one in effect is rewritten", "model=a\n# x\nmodel=b\nz=1\n",
       "model=c", "model", "c", "model=a\n# x\nmodel=c\nz=1\n"},
      {"key in effect written with blanks: appended", "model=a\nmodel = b\n", "model=c", "model",
       "c", "model=a\nmodel = b\nmodel=c\n"},
      {"key absent: appended", "a=1\n", "model=x", "model", "x", "a=1\nmodel=x\n"},
      {"no file", std::nullopt, "model=x", "model", "x", "model=x\n"},
      {"empty file", "", "model=x", "model", "x", "model=x\n"},
      {"commented key never matches", "#model=x\n", "model=y", "model", "y", "#model=x\nmodel=y\n"},
      {"blanks around the command's key and value", "max_tokens=1\n", " max_tokens = 4096 ",
       "max_tokens", "4096", "max_tokens=4096\n"},
      {"indented line and a bad byte in the old value", "  model=\xFF\t\nk=1\n", "model=b", "model",
       "b", "model=b\nk=1\n"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    remove_file(path);
    if (t.before) test::write_text(path, *t.before);
    out.clear();
    cmd_config(fake.agent, t.rest);
    EXPECT_EQ(out.text(), c(bGRN, "  ✓ " + t.key + " = " + t.value) + "\n");
    EXPECT_EQ(test::read_text(path), t.after);
    EXPECT_EQ(load_config().get(t.key), t.value);  // the new value is the one in effect
  }
}

TEST_F(ConfigCommand, WithoutEqualsSignPrintsUsageAndLeavesTheFile) {
  test::write_text(path, "# caf\xE9\n");
  cmd_config(fake.agent, "foo");
  EXPECT_EQ(out.text(), c(bRED, "  Usage: /config key=value") + "\n");
  EXPECT_EQ(test::read_text(path), "# caf\xE9\n");
}

}  // namespace
}  // namespace velkor
