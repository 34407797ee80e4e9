#include "driver/resume.h"

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "agent/session_index.h"
#include "conversation_files.h"
#include "platform/random_id.h"
#include "scripted_client.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

using std::chrono::seconds;
using test::kIdA;
using test::kIdB;
using test::kIdC;
using test::put_autosave;
using test::put_saved;
using test::user_and_reply;
using Kind = ResumeRequest::Kind;

const std::string kAnswer = "An answer long enough that the turn takes it without a nudge.";

class Resume : public ::testing::Test {
 protected:
  test::TempDir home, project, elsewhere;
  test::ScopedEnv home_env{"HOME", home.path()};
  test::ScopedEnv cols_env{"COLUMNS", "100"};
  test::ScriptedAgent fake{project.path()};
  Agent& agent = fake.agent;
  test::ScriptedAsker& asker = *fake.asker;
  CaptureOutput out;

  void SetUp() override { agent.autosave_for = project.path(); }

  ResumeOutcome resume(Kind kind, const std::string& id = "", bool fork = false) {
    return resume_at_start(agent, ResumeRequest{kind, id, fork});
  }
  std::string said() const { return strip_ansi(out.text()); }
  // One more turn, so that what the agent writes next can be looked at.
  void turn(const std::string& task) {
    fake.client->push(test::ScriptedReply::text(kAnswer));
    agent.chat(task);
  }
  static std::size_t messages_in(const std::string& path) {
    return test::autosave_contents(path)["messages"].size();
  }
};

TEST_F(Resume, TheListAsksWhichAndThePickedConversationGoesOnInItsOwnFile) {
  put_autosave(project.path(), kIdA, user_and_reply("older task"), seconds{100});
  put_autosave(project.path(), kIdB, user_and_reply("newer task"), seconds{10});
  asker.push_line("2");
  ResumeOutcome r = resume(Kind::pick);
  EXPECT_EQ(r.exit_status, std::nullopt);
  ASSERT_EQ(asker.questions.size(), 1u);
  const std::string question = strip_ansi(asker.questions[0]);
  EXPECT_NE(question.find("Conversations in " + project.path()), std::string::npos) << question;
  EXPECT_LT(question.find("1  "), question.find("1b4e9999")) << question;
  EXPECT_LT(question.find("newer task"), question.find("older task")) << question;
  EXPECT_TRUE(question.ends_with("Resume which? [1-2, Enter for a new conversation] ")) << question;
  EXPECT_EQ(agent.session_id, kIdA);
  EXPECT_EQ(agent.messages, user_and_reply("older task"));
  EXPECT_NE(said().find("◦ Resuming the conversation 1b4e28ba saved 20"), std::string::npos)
      << said();
  EXPECT_EQ(agent.lock.id(), kIdA);

  turn("more");
  EXPECT_EQ(messages_in(autosave_path(project.path(), kIdA)), 4u);
  EXPECT_EQ(messages_in(autosave_path(project.path(), kIdB)), 2u);
}

TEST_F(Resume, TheQuestionsOtherAnswers) {
  put_autosave(project.path(), kIdA, user_and_reply("only"));
  struct Case {
    std::vector<AskAnswer> answers;
    std::optional<int> status;
    std::string said;
    bool resumed;
  } cases[] = {
      {{{AskAnswer::Kind::line, "  "}}, std::nullopt, "◦ Starting a new conversation.", false},
      {{{AskAnswer::Kind::line, "7"}, {AskAnswer::Kind::line, "x"}, {AskAnswer::Kind::line, "1"}},
       std::nullopt,
       "⚠  Not a number from the list: '7'",
       true},
      {{{AskAnswer::Kind::eof, ""}}, 0, "", false},
      {{{AskAnswer::Kind::interrupted, ""}}, 130, "", false},
      {{{AskAnswer::Kind::no_terminal, ""}},
       2,
       "Error: --resume without an id asks which conversation, and there is no terminal to ask on",
       false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.said);
    agent.session_id.clear();
    agent.messages = Json::array();
    out.clear();
    asker.questions.clear();
    for (const auto& a : tc.answers) asker.answers.push_back(a);
    ResumeOutcome r = resume(Kind::pick);
    EXPECT_EQ(r.exit_status, tc.status);
    EXPECT_NE(said().find(tc.said), std::string::npos) << said();
    EXPECT_EQ(agent.session_id == kIdA, tc.resumed);
    EXPECT_EQ(asker.questions.size(), tc.answers.size());
    // Asked again, the list is not printed again: only the question's own line.
    if (tc.answers.size() > 1) {
      EXPECT_EQ(strip_ansi(asker.questions[1]).find("Conversations"), std::string::npos);
    }
  }
}

// Nothing to resume: a damaged autosave is still shown, so that the user learns why, and the
// process starts a new conversation without asking.
TEST_F(Resume, WithNothingToResumeTheListSaysSoWithoutAsking) {
  EXPECT_EQ(resume(Kind::pick).exit_status, std::nullopt);
  EXPECT_NE(said().find("No conversation of this directory to resume; starting a new one."),
            std::string::npos);
  test::write_text(autosave_path(project.path(), kIdA), "{\"messages\": [");
  out.clear();
  EXPECT_EQ(resume(Kind::pick).exit_status, std::nullopt);
  EXPECT_NE(said().find("damaged"), std::string::npos) << said();
  EXPECT_TRUE(asker.questions.empty());
  EXPECT_TRUE(test::exists(autosave_path(project.path(), kIdA)));
}

TEST_F(Resume, AnIdOrItsStartFindsTheConversationAnywhere) {
  put_autosave(elsewhere.path(), kIdA, user_and_reply("from elsewhere"), seconds{50});
  put_saved("named", kIdC, elsewhere.path(), user_and_reply("saved"), seconds{20});
  EXPECT_EQ(resume(Kind::by_id, "1B4E28").exit_status, std::nullopt);
  EXPECT_EQ(agent.session_id, kIdA);
  EXPECT_EQ(agent.messages, user_and_reply("from elsewhere"));
  // Taken up here, it goes on in this directory's file; the other directory's stays as it was.
  turn("next");
  EXPECT_EQ(messages_in(autosave_path(project.path(), kIdA)), 4u);
  EXPECT_EQ(messages_in(autosave_path(elsewhere.path(), kIdA)), 2u);

  EXPECT_EQ(resume(Kind::by_id, "c0ffee00-1111-4222-8333-444455556666").exit_status, std::nullopt);
  EXPECT_EQ(agent.session_id, kIdC);
  EXPECT_EQ(agent.messages, user_and_reply("saved"));
  EXPECT_TRUE(asker.questions.empty());
}

TEST_F(Resume, AnIdThatMatchesNoneOrSeveralEndsWithAMessage) {
  put_autosave(project.path(), kIdA, user_and_reply("first of two"), seconds{20});
  put_autosave(elsewhere.path(), kIdB, user_and_reply("second of two"), seconds{10});
  ResumeOutcome r = resume(Kind::by_id, "1b4e");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(said().find("Error: '1b4e' is the start of 2 conversations' ids; give more of the id"),
            std::string::npos)
      << said();
  EXPECT_NE(said().find("1b4e28ba"), std::string::npos);
  EXPECT_NE(said().find("second of two"), std::string::npos);
  EXPECT_EQ(r.error, "'1b4e' is the start of 2 conversations' ids; give more of the id");
  EXPECT_TRUE(agent.messages.empty());

  out.clear();
  r = resume(Kind::by_id, "ffff\x1b[2J");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(said().find("Error: no conversation has an id that starts with 'ffff^[[2J'"),
            std::string::npos)
      << said();
}

TEST_F(Resume, AForkGoesOnUnderANewIdAndLeavesTheOriginalAsItWas) {
  const std::string original = put_autosave(project.path(), kIdA, user_and_reply("base"));
  const std::string before = test::read_text(original);
  test::LiveProcess other;
  other.mark_open(kIdA);  // a fork changes nothing of the original: nobody is asked
  EXPECT_EQ(resume(Kind::latest, "", true).exit_status, std::nullopt);
  EXPECT_TRUE(asker.questions.empty());
  ASSERT_TRUE(is_uuid_text(agent.session_id));
  EXPECT_NE(agent.session_id, kIdA);
  EXPECT_EQ(agent.messages, user_and_reply("base"));
  EXPECT_NE(said().find("◦ Forked the conversation 1b4e28ba saved "), std::string::npos) << said();
  EXPECT_NE(said().find(" as " + agent.session_id.substr(0, 8) + " (2 messages)"),
            std::string::npos);
  turn("branch");
  EXPECT_EQ(test::read_text(original), before);
  EXPECT_EQ(messages_in(autosave_path(project.path(), agent.session_id)), 4u);
  EXPECT_EQ(conversation_holder(kIdA), other.pid());
}

TEST_F(Resume, AConversationOpenInAnotherProcessAsksFirst) {
  put_autosave(project.path(), kIdA, user_and_reply("shared"));
  test::LiveProcess other;
  other.mark_open(kIdA);
  struct Case {
    AskAnswer answer;
    std::optional<int> status;
    const char* said;
  } cases[] = {
      {{AskAnswer::Kind::line, "n"}, 1, "◦ Not resumed; --fork starts a copy of it."},
      {{AskAnswer::Kind::eof, ""}, 1, "◦ Not resumed"},
      {{AskAnswer::Kind::interrupted, ""}, 130, "◦ Not resumed"},
      {
          {AskAnswer::Kind::no_terminal, ""},
          1,
          "Error: the conversation 1b4e28ba is open in another process (pid ",
      },
      {{AskAnswer::Kind::line, "y"}, std::nullopt, "◦ Resuming the conversation 1b4e28ba"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.said);
    out.clear();
    asker.questions.clear();
    asker.answers.push_back(tc.answer);
    ResumeOutcome r = resume(Kind::by_id, "1b4e28ba");
    EXPECT_EQ(r.exit_status, tc.status);
    EXPECT_NE(said().find(tc.said), std::string::npos) << said();
    ASSERT_EQ(asker.questions.size(), 1u);
    EXPECT_EQ(strip_ansi(asker.questions[0]),
              "\n  ⚠  The conversation 1b4e28ba is open in another process (pid " +
                  std::to_string(other.pid()) + ").\n  Resume it here as well? [y/N] ");
    EXPECT_EQ(agent.session_id == kIdA, !tc.status.has_value());
  }
  // Resumed here as well, the mark is this process's now.
  EXPECT_EQ(agent.lock.id(), kIdA);
  EXPECT_EQ(conversation_holder(kIdA), std::nullopt);

  // The mark of a process that was killed is passed over without a question.
  agent.lock.release();
  other.mark_open(kIdA);
  other.kill();
  asker.questions.clear();
  EXPECT_EQ(resume(Kind::latest).exit_status, std::nullopt);
  EXPECT_TRUE(asker.questions.empty());
}

// --continue of an autosave of the earlier form (one per directory, no id): it gets the id of its
// path and goes on being written where it was, now with the id in it.
TEST_F(Resume, ContinuingAnAutosaveWithoutAnIdKeepsItsFile) {
  const std::string old = AUTOSAVE_DIR() + "/" + autosave_key(project.path()) + ".json";
  test::write_text(old, dump_indented(Json{{"name", "autosave"},
                                           {"saved", "2025-01-31T23:59:59.5"},
                                           {"workdir", project.path()},
                                           {"messages", user_and_reply("from before")}}));
  EXPECT_EQ(resume(Kind::latest).exit_status, std::nullopt);
  EXPECT_NE(said().find("◦ Continuing the conversation saved 2025-01-31 23:59:59 (2 messages)"),
            std::string::npos)
      << said();
  EXPECT_EQ(agent.session_id, path_session_id(old));
  turn("after");
  Json saved = test::autosave_contents(old);
  EXPECT_EQ(saved["id"], agent.session_id);
  EXPECT_EQ(saved["messages"].size(), 4u);
  EXPECT_FALSE(test::exists(autosave_path(project.path(), agent.session_id)));
}

TEST_F(Resume, ADamagedConversationIsPassedOverAndANewOneStarts) {
  const std::string path = autosave_path(project.path(), kIdA);
  test::write_text(path, "{\"messages\": [");
  EXPECT_EQ(resume(Kind::by_id, "1b4e").exit_status, std::nullopt);
  EXPECT_NE(said().find("⚠  The conversation 1b4e28ba cannot be used ("), std::string::npos)
      << said();
  EXPECT_NE(said().find("; it is kept as "), std::string::npos);
  EXPECT_FALSE(test::exists(path));
  EXPECT_TRUE(agent.messages.empty());
  EXPECT_NE(agent.session_id, kIdA);
}

}  // namespace
}  // namespace velkor
