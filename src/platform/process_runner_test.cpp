#include "platform/process_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_process_runner.h"
#include "platform/errors.h"

namespace velkor {
namespace {

using test::FakeProcessRunner;
using test::ScriptedChild;
using Lines = std::vector<std::string>;

// Code written against the seam: asks a line-echoing server each question in turn.
Lines ask_each(ProcessRunner& runner, const Lines& questions, int& status) {
  ChildOptions o;
  o.argv = {"cat"};
  auto server = runner.start(o);
  Lines answers;
  for (const auto& q : questions) {
    server->write(q + "\n");
    auto answer = server->take_line(10);
    answers.push_back(answer ? answer->text : "<none>");
  }
  status = server->end(1);
  return answers;
}

TEST(ProcessRunner, TheFakeStandsInForRealChildren) {
  int real_status = -1, fake_status = -1;
  Lines real = ask_each(system_process_runner(), {"a", "b"}, real_status);
  EXPECT_EQ(real, (Lines{"a", "b"}));
  EXPECT_EQ(real_status, 0);

  FakeProcessRunner fake;
  ScriptedChild& server = fake.next_child();
  server.on_input = [](ScriptedChild& c, std::string_view bytes) {
    c.say(std::string(bytes.substr(0, bytes.size() - 1)));
  };
  server.status_on_end = 0;
  EXPECT_EQ(ask_each(fake, {"a", "b"}, fake_status), real);
  EXPECT_EQ(fake_status, 0);
  ASSERT_EQ(fake.started.size(), 1u);
  EXPECT_EQ(server.started_with->argv, Lines{"cat"});
  EXPECT_EQ(server.input, "a\nb\n");
  EXPECT_EQ(server.ended_with_grace, std::optional<double>(1.0));
}

TEST(ProcessRunner, TheFakeRecordsRunsAndAnswersFromItsScript) {
  FakeProcessRunner fake;
  ProcessResult scripted;
  scripted.status = 3;
  scripted.out = "a\nb\n";
  fake.results.push_back(scripted);
  Lines lines;
  ProcessOptions o;
  o.mode = OutputMode::merged_lines;
  o.on_line = [&](std::string_view l) { lines.emplace_back(l); };
  o.input = "request";
  ProcessResult r = fake.run({"hook", "--x"}, o);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(lines, (Lines{"a", "b"}));
  EXPECT_EQ(fake.run({"next"}, {}).status, 0);  // the script has run out
  ASSERT_EQ(fake.runs.size(), 2u);
  EXPECT_EQ(fake.runs[0].argv, (Lines{"hook", "--x"}));
  EXPECT_EQ(fake.runs[0].opts.input, std::optional<std::string>("request"));

  fake.next_child().start_errno = ENOENT;
  ChildOptions start;
  start.argv = {"server"};
  EXPECT_THROW(fake.start(start), OsError);
  auto child = fake.start(start);  // the script has run out: a child that runs until ended
  EXPECT_FALSE(child->wait_exit(1));
  EXPECT_EQ(child->end(0), -SIGTERM);
}

}  // namespace
}  // namespace velkor
