// The program under a file-size limit: a write past it is a failed tool call like any other, never
// the end of the process with the cursor hidden and a temporary file left behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "file_size_cap.h"
#include "platform/json_text.h"
#include "pty_fixture.h"
#include "test_support.h"

namespace velkor::test {
namespace {

const std::string kHide = "\x1b[?25l", kShow = "\x1b[?25h";

class FileLimits : public PtyFixture {};

TEST_F(FileLimits, AWritePastTheLimitFailsAndTheSessionGoesOn) {
  write_text(project / "notes.txt", "original\n");
  provider.push(FakeResponse::tool_call(
      "write_file", Json{{"path", "notes.txt"}, {"content", std::string(4000, 'x')}}, "call_1"));
  provider.push(FakeResponse::text({"The write failed, so the notes stay as they were."}));
  std::unique_ptr<PtySession> s;
  {
    // The child inherits the cap; SIGXFSZ is at its default here, as a shell leaves it.
    ScopedFileSizeCap cap(1024);
    s = start();
  }
  s->line("rewrite the notes");
  ASSERT_TRUE(s->wait_for("stay as they were")) << s->output();
  ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
  const std::string out = s->output();
  EXPECT_NE(out.find("File too large"), std::string::npos) << out;
  // The spinner that hid the cursor showed it again.
  ASSERT_NE(out.rfind(kHide), std::string::npos) << out;
  EXPECT_GT(out.rfind(kShow), out.rfind(kHide)) << out;
  Json sent = provider.requests().at(1).json()["messages"];
  EXPECT_EQ(sent.back()["content"], "[Errno 27] File too large: '" + project / "notes.txt" + "'");
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0) << s->output();
  EXPECT_EQ(read_text(project / "notes.txt"), "original\n");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(project.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace velkor::test
