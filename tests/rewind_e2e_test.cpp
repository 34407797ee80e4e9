// File snapshots and /rewind through the real binary at a terminal: a tool round changes files,
// the user edits one of them, and /rewind puts the rest back exactly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "pty_fixture.h"

namespace velkor::test {
namespace {

class Rewind : public PtyFixture {
 protected:
  std::unique_ptr<PtySession> start() { return PtyFixture::start({"--no-banner", "--no-confirm"}); }
};

TEST_F(Rewind, ToolRoundIsRewoundExactlyAndAFileEditedSinceIsSkipped) {
  const std::string created = project / "created.txt", patched = project / "patched.sh",
                    deleted = project / "deleted.cfg", edited = project / "edited.txt";
  write_text(patched, "#!/bin/sh\necho old\n");
  ::chmod(patched.c_str(), 0750);
  write_text(deleted, "key = value\n");
  ::chmod(deleted.c_str(), 0604);
  write_text(edited, "first\n");
  provider.push(FakeResponse::stream({
      FakeResponse::tool_call_delta(0, "c1", "write_file",
                                    R"({"path": "created.txt", "content": "new file\n"})"),
      FakeResponse::tool_call_delta(
          1, "c2", "patch_file",
          R"({"path": "patched.sh", "old_str": "echo old", "new_str": "echo new"})"),
      FakeResponse::tool_call_delta(2, "c3", "delete_path", R"({"path": "deleted.cfg"})"),
      FakeResponse::tool_call_delta(3, "c4", "write_file",
                                    R"({"path": "edited.txt", "content": "agent\n"})"),
      FakeResponse::finish("tool_calls"),
  }));
  provider.push(FakeResponse::text({"All four files were changed as the task asked for."}));
  auto s = start();
  s->line("change the four files");
  ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
  ASSERT_EQ(test::read_text(patched), "#!/bin/sh\necho new\n");
  ASSERT_FALSE(exists(deleted));
  write_text(edited, "the user's own edit\n");

  std::size_t mark = s->mark();
  s->line("/rewind");
  ASSERT_TRUE(s->wait_for("/rewind <n> puts the files back", 20, mark)) << s->output();
  std::string listing = s->output().substr(mark);
  EXPECT_NE(listing.find("(this session, turn 1)"), std::string::npos) << listing;
  EXPECT_NE(listing.find("change the four files"), std::string::npos) << listing;
  for (const char* name : {"created.txt", "patched.sh", "deleted.cfg", "edited.txt"})
    EXPECT_NE(listing.find(name), std::string::npos) << name;

  // Ctrl+C at the question changes nothing.
  mark = s->mark();
  s->line("/rewind 1");
  ASSERT_TRUE(s->wait_for("[y/N/all] ", 20, mark)) << s->output();
  std::string question = s->output().substr(mark);
  EXPECT_NE(question.find("Rewind 4 file(s) to before change 1?"), std::string::npos) << question;
  EXPECT_NE(question.find("edited.txt  (changed since)"), std::string::npos) << question;
  s->ctrl_c();
  ASSERT_TRUE(s->wait_for(kPrompt, 20, mark + question.size())) << s->output();
  EXPECT_TRUE(exists(created));
  EXPECT_FALSE(exists(deleted));

  mark = s->mark();
  s->line("/rewind 1");
  ASSERT_TRUE(s->wait_for("[y/N/all] ", 20, mark)) << s->output();
  s->line("y");
  ASSERT_TRUE(s->wait_for("Restored 3 file(s) to before change 1", 20, mark)) << s->output();
  EXPECT_NE(s->output().find("Skipped (changed since): edited.txt", mark), std::string::npos);
  EXPECT_FALSE(exists(created));
  EXPECT_EQ(test::read_text(patched), "#!/bin/sh\necho old\n");
  EXPECT_EQ(mode_of(patched), 0750u);
  EXPECT_EQ(test::read_text(deleted), "key = value\n");
  EXPECT_EQ(mode_of(deleted), 0604u);
  EXPECT_EQ(test::read_text(edited), "the user's own edit\n");

  // The conversation is untouched: the next request still carries the whole turn.
  provider.push(FakeResponse::text({"Noted, the earlier turn is still in the conversation."}));
  s->line("anything else?");
  ASSERT_TRUE(s->wait_for("still in the conversation")) << s->output();
  ASSERT_TRUE(provider.wait_for_requests(3, 5));
  Json third = provider.requests().at(2).json()["messages"];
  EXPECT_EQ(third.size(), 1u + 1 + 1 + 4 + 1 + 1);  // system, user, call, 4 results, reply, user
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

// Undo survives the process: a change made by a process killed with SIGKILL is listed and put back
// by /rewind in the next one, and a -p run's changes too.
TEST_F(Rewind, ANewProcessRewindsTheChangesOfAKilledOne) {
  const std::string file = project / "notes.txt";
  write_text(file, "the user's notes\n");
  provider.push(FakeResponse::tool_call(
      "write_file", Json{{"path", "notes.txt"}, {"content", "overwritten\n"}}, "c1"));
  provider.push(FakeResponse::text({"The notes file was rewritten as asked."}));
  {
    auto s = start();
    s->line("rewrite the notes");
    ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
    ::kill(s->pid(), SIGKILL);
    EXPECT_EQ(s->wait_exit(), 128 + SIGKILL);
  }
  ASSERT_EQ(test::read_text(file), "overwritten\n");
  provider.push(FakeResponse::tool_call("write_file",
                                        Json{{"path", "made.txt"}, {"content", "new\n"}}, "c2"));
  provider.push(FakeResponse::text({"A new file was made by the one-shot run."}));
  RunResult r = run({project.path(), "-p", "make a file"}, std::nullopt);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(exists(project / "made.txt"));

  auto s = start();
  std::size_t mark = s->mark();
  s->line("/rewind");
  ASSERT_TRUE(s->wait_for("/rewind <n> puts", 20, mark)) << s->output();
  std::string listing = s->output().substr(mark);
  EXPECT_NE(listing.find("rewrite the notes"), std::string::npos) << listing;
  EXPECT_NE(listing.find("make a file"), std::string::npos) << listing;
  EXPECT_LT(listing.find("make a file"), listing.find("rewrite the notes")) << "newest first";
  mark = s->mark();
  s->line("/rewind 1");
  ASSERT_TRUE(s->wait_for("[y/N/all] ", 20, mark)) << s->output();
  s->line("y");
  ASSERT_TRUE(s->wait_for("Restored 2 file(s)", 20, mark)) << s->output();
  EXPECT_EQ(test::read_text(file), "the user's notes\n");
  EXPECT_FALSE(exists(project / "made.txt"));
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

}  // namespace
}  // namespace velkor::test
