// The event stream for scripts (--output-format stream-json) and the ends of a task run for
// scripts (signals, an unwritable standard output), through the real binary and the scripted
// provider.
#include <gtest/gtest.h>
#include <signal.h>

#include "pty_fixture.h"

namespace velkor::test {
namespace {

class StreamJsonRun : public PtyFixture {
 protected:
  RunResult run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), project.path());
    return PtyFixture::run(std::move(args), std::move(input));
  }

  // Every line of standard output, each of which must be one JSON object.
  static std::vector<Json> lines_of(const std::string& out) {
    std::vector<Json> lines;
    EXPECT_TRUE(out.empty() || out.back() == '\n') << out;
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t nl = out.find('\n', start);
      if (nl == std::string::npos) nl = out.size();
      const std::string line = out.substr(start, nl - start);
      auto parsed = try_parse_json(line);
      EXPECT_TRUE(parsed && parsed->is_object()) << line;
      if (parsed) lines.push_back(*parsed);
      start = nl + 1;
    }
    return lines;
  }
  static std::vector<std::string> types(const std::vector<Json>& lines) {
    std::vector<std::string> out;
    for (const Json& j : lines) out.push_back(j.value("type", "?"));
    return out;
  }

  // A task that waits on the provider, stopped by `stop` once the request is in; the exit status
  // and the lines written to standard output (a file, so that they are apart from the terminal).
  std::pair<std::optional<int>, std::vector<Json>> stopped_run(
      const std::string& format, const std::function<void(PtySession&)>& stop) {
    provider.push(FakeResponse::text({"never"}, "stop", 30));
    const std::string out = project / "out.jsonl";
    const std::size_t before = provider.request_count();
    PtySession s({project.path(), "-p", "task", "--output-format", format}, env(), 100, "", out);
    EXPECT_TRUE(provider.wait_for_requests(before + 1, 20));
    stop(s);
    auto status = s.wait_exit();
    EXPECT_TRUE(status.has_value()) << s.output();
    return {status, lines_of(read_text(out))};
  }
};

TEST_F(StreamJsonRun, ATaskWithAToolRoundAsLines) {
  write_text(project / "a.txt", "alpha\n");
  provider.push(FakeResponse::tool_call("read_file", Json{{"path", "a.txt"}}, "call_1"));
  provider.push(FakeResponse::text({"The file holds alpha, ", "as you can see above."}));
  RunResult r = run({"-p", "read it", "--output-format", "stream-json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<Json> lines = lines_of(r.out);
  ASSERT_EQ(types(lines), (std::vector<std::string>{"system", "tool_use", "tool_result",
                                                    "assistant", "assistant", "result"}))
      << r.out;
  const Json& init = lines[0];
  EXPECT_EQ(init["subtype"], "init");
  const std::string id = init["session_id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(init["model"], "stepfun/step-3.5-flash:free");
  EXPECT_EQ(init["provider"], "openrouter");
  EXPECT_EQ(init["cwd"], project.path());
  EXPECT_EQ(init["tools"].size(), 21u);
  EXPECT_EQ(lines[1], (Json{{"type", "tool_use"},
                            {"id", "call_1"},
                            {"name", "read_file"},
                            {"arguments", {{"path", "a.txt"}}}}));
  EXPECT_EQ(lines[2]["id"], "call_1");
  EXPECT_EQ(lines[2]["ok"], true);
  EXPECT_NE(lines[2]["output"].get<std::string>().find("alpha"), std::string::npos);
  EXPECT_EQ(lines[3]["text"], "The file holds alpha, ");
  const Json& result = lines.back();
  EXPECT_EQ(result["reply"], "The file holds alpha, as you can see above.");
  EXPECT_EQ(result["is_error"], false);
  EXPECT_EQ(result["outcome"], "answered");
  EXPECT_EQ(result["rounds"], 2);
  EXPECT_EQ(result["tool_calls"].size(), 1u);
  EXPECT_EQ(result["session_id"], id);
  // The members of the json result, in their order, between "type" and "session_id".
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "type", "reply", "is_error", "error", "outcome", "tool_calls", "denials",
                      "input_tokens", "output_tokens", "rounds", "duration_ms", "session_id"}));
  EXPECT_EQ(r.err.find("alpha"), std::string::npos) << r.err;

  // Whole replies instead of pieces.
  provider.push(FakeResponse::text({"One reply ", "in two pieces, long enough to stand."}));
  r = run({"-p", "again", "--output-format", "stream-json", "--no-partial"});
  lines = lines_of(r.out);
  ASSERT_EQ(types(lines), (std::vector<std::string>{"system", "assistant", "result"})) << r.out;
  EXPECT_EQ(lines[1]["text"], "One reply in two pieces, long enough to stand.");
  EXPECT_NE(lines[2]["session_id"], id);  // another conversation
}

TEST_F(StreamJsonRun, ARetryIsALineAndACountdownNoticeOnStandardError) {
  FakeResponse busy = FakeResponse::error(429, R"({"error": "slow down"})");
  busy.headers = {{"retry-after-ms", "20"}};
  provider.push(busy);
  provider.push(FakeResponse::text({"The answer came on the second attempt, as it should."}));
  RunResult r = run({"-p", "task", "--output-format", "stream-json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<Json> lines = lines_of(r.out);
  ASSERT_EQ(types(lines), (std::vector<std::string>{"system", "retry", "assistant", "result"}));
  EXPECT_EQ(lines[1], (Json{{"type", "retry"}, {"status", 429}, {"wait_ms", 20}, {"attempt", 1}}));
  EXPECT_EQ(lines[3]["rounds"], 1);
  EXPECT_NE(r.err.find("⟳ 429 from the provider — retrying in 1 s (1/2)"), std::string::npos)
      << r.err;
  EXPECT_EQ(provider.request_count(), 2u);
}

TEST_F(StreamJsonRun, AFailedTaskAndAnEmptyPipe) {
  FakeResponse refused = FakeResponse::error(401, R"({"error": "bad key"})");
  provider.push(refused);
  RunResult r = run({"-p", "task", "--output-format", "stream-json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  std::vector<Json> lines = lines_of(r.out);
  ASSERT_EQ(types(lines), (std::vector<std::string>{"system", "result"}));
  EXPECT_EQ(lines[1]["outcome"], "failed");
  EXPECT_EQ(lines[1]["is_error"], true);
  EXPECT_NE(lines[1]["error"].get<std::string>().find("/key openrouter"), std::string::npos);
  EXPECT_EQ(provider.request_count(), 1u);  // a refused key is not tried again

  r = run({"--output-format", "stream-json"}, " \n");
  EXPECT_EQ(r.status, 0);
  lines = lines_of(r.out);
  ASSERT_EQ(types(lines), (std::vector<std::string>{"system", "result"}));
  EXPECT_EQ(lines[1]["outcome"], "no_task");
  EXPECT_EQ(lines[1]["session_id"], lines[0]["session_id"]);
}

// NUL, lone surrogate escapes, escapes of every kind and bytes that are no UTF-8 in the stream.
TEST_F(StreamJsonRun, EveryLineIsValidJsonWhateverTheReplyHolds) {
  provider.push(FakeResponse::raw({
      R"(data: {"choices": [{"delta": {"content": "nul \u0000 and \ud800 lone \udc00 "}}]})"
      "\n\n",
      "data: {\"choices\": [{\"delta\": {\"content\": \"raw \xff\xfe\xc3 bytes \"}}]}\n\n",
      R"(data: {"choices": [{"delta": {"content": "\"q\" \\ \n\t\r\b\f \u001b[2J \u2028 end"}}]})"
      "\n\n",
      "data: [DONE]\n\n",
  }));
  RunResult r = run({"-p", "task", "--output-format", "stream-json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (unsigned char ch : r.out) ASSERT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << r.out;
  std::vector<Json> lines = lines_of(r.out);
  ASSERT_EQ(types(lines),
            (std::vector<std::string>{"system", "assistant", "assistant", "assistant", "result"}))
      << r.out;
  EXPECT_EQ(lines[1]["text"], std::string("nul ") + '\0' + " and \uFFFD lone \uFFFD ");
  EXPECT_EQ(lines[2]["text"], "raw \uFFFD\uFFFD\uFFFD bytes ");
  EXPECT_EQ(lines[3]["text"], "\"q\" \\ \n\t\r\b\f \x1b[2J \u2028 end");
}

TEST_F(StreamJsonRun, CtrlCEndsWithAnInterruptedResult) {
  auto [status, lines] = stopped_run("stream-json", [](PtySession& s) { s.ctrl_c(); });
  EXPECT_EQ(status, 130);
  ASSERT_EQ(types(lines), (std::vector<std::string>{"system", "result"}));
  EXPECT_EQ(lines[1]["outcome"], "interrupted");
  EXPECT_EQ(lines[1]["error"], "Interrupted");
  EXPECT_EQ(lines[1]["rounds"], 1);
}

// SIGTERM and SIGHUP still give the result, of the event stream and of the json result alike.
TEST_F(StreamJsonRun, TerminateSignalsStillWriteTheResult) {
  struct Case {
    const char* format;
    int sig;
    const char* error;
  } cases[] = {
      {"stream-json", SIGTERM, "Terminated by SIGTERM"},
      {"json", SIGTERM, "Terminated by SIGTERM"},
      {"json", SIGHUP, "Terminated by SIGHUP"},
  };
  for (const auto& c : cases) {
    auto [status, lines] = stopped_run(c.format, [&](PtySession& s) { ::kill(s.pid(), c.sig); });
    EXPECT_EQ(status, 128 + c.sig) << c.format;
    ASSERT_FALSE(lines.empty()) << c.format;
    const Json& result = lines.back();
    EXPECT_EQ(result["outcome"], "interrupted") << c.format;
    EXPECT_EQ(result["is_error"], true);
    EXPECT_EQ(result["error"], c.error);
    EXPECT_EQ(result.contains("session_id"), std::string(c.format) == "stream-json");
  }
}

TEST_F(StreamJsonRun, AReportThatCannotBeWrittenExitsOne) {
  for (const char* format : {"json", "stream-json"}) {
    for (const char* target : {"", "/dev/full"}) {
      provider.push(FakeResponse::text({"An answer that nobody will ever read, alas."}));
      RunOptions o;
      o.args = {project.path(), "-p", "task", "--output-format", format};
      o.env = env();
      o.cwd = project.path();
      o.stdout_path = target;
      RunResult r = run_velkor(o);
      EXPECT_EQ(r.status, 1) << format << " '" << target << "' " << r.err;
      EXPECT_NE(r.err.find("the result could not be written to standard output"), std::string::npos)
          << r.err;
    }
  }
}

}  // namespace
}  // namespace velkor::test
