// Keys at a real terminal: typed without echo, kept out of the history, sent as the bearer token of
// the next request; the echo comes back after a cancelled key prompt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pty_fixture.h"
#include "test_support.h"

namespace velkor::test {
namespace {

// Starts with no key at all: the keys are what the tests type.
class KeysAtATerminal : public PtyFixture {
 protected:
  void SetUp() override { provider.start(); }
  std::unique_ptr<PtySession> start() {
    return PtyFixture::start({"--no-banner", "--model", "gpt-4o"});
  }
};

TEST_F(KeysAtATerminal, ATypedKeyIsNotEchoedNotInTheHistoryAndIsTheNextBearerToken) {
  const std::string secret = "sk-E2E-secret-7731";
  provider.push(FakeResponse::text({"A reply that is long enough to be taken as the answer."}));
  auto s = start();

  s->line("/key openai");
  ASSERT_TRUE(s->wait_for("Enter your OpenAI key: ")) << s->output();
  std::size_t typed_at = s->mark();
  s->line(secret);
  ASSERT_TRUE(s->wait_for("OpenAI key saved and set as active provider.", 20, typed_at))
      << s->output();
  ASSERT_TRUE(s->wait_for(kPrompt, 20, typed_at));

  // A key typed on the command line itself is refused and not repeated.
  s->line("/key groq gsk-INLINE-4411");
  ASSERT_TRUE(s->wait_for("Usage: /key groq", 20)) << s->output();
  ASSERT_TRUE(s->wait_for(kPrompt, 20, s->output().find("Usage: /key groq")));

  s->line("hello there");
  ASSERT_TRUE(provider.wait_for_requests(1, 20)) << s->output();
  ASSERT_TRUE(s->wait_for("taken as the answer")) << s->output();
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);

  EXPECT_EQ(s->output().find(secret), std::string::npos) << "the key was echoed";
  EXPECT_EQ(s->output().find("gsk-INLINE-4411", s->output().find("Usage: /key groq")),
            std::string::npos);
  RecordedRequest request = provider.requests().at(0);
  EXPECT_EQ(request.header("Authorization").value_or(""), "Bearer " + secret);
  EXPECT_EQ(request.json()["model"], "gpt-4o");

  EXPECT_EQ(read_text(home / ".velkor_keys"),
            R"({"openai": "sk-E2E-secret-7731", "_active_provider": "openai"})");
  std::string history = read_text(home / ".velkor_history");
  EXPECT_EQ(history, "/key openai\n/key groq\nhello there\n/exit");
  struct stat st {};
  ASSERT_EQ(stat((home / ".velkor_history").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((home / ".velkor_keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(KeysAtATerminal, CtrlCAtTheKeyPromptCancelsAndTheEchoComesBack) {
  auto s = start();
  s->line("/key mistral");
  ASSERT_TRUE(s->wait_for("Enter your Mistral key: ")) << s->output();
  s->type("half-typed");
  s->ctrl_c();
  ASSERT_TRUE(s->wait_for("Cancelled.")) << s->output();
  std::size_t after = s->output().find("Cancelled.");
  ASSERT_TRUE(s->wait_for(kPrompt, 20, after));
  s->type("/model");  // echoed again by the line editor
  ASSERT_TRUE(s->wait_for("/model", 20, after)) << s->output();
  s->type("\r");
  ASSERT_TRUE(s->wait_for("Current Model", 20, after)) << s->output();
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_EQ(s->output().find("half-typed"), std::string::npos);
  EXPECT_FALSE(exists(home / ".velkor_keys"));
}

}  // namespace
}  // namespace velkor::test
