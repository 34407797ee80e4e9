#include "driver/cli.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

namespace velkor {
namespace {

// args is taken by value because argv points into its strings, which must outlive the call. The
// program name goes in before the pointers are taken, since inserting later could move the
// strings. The closing null is not counted in argc.
CliResult parse(std::vector<std::string> args) {
  args.insert(args.begin(), "velkor");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(args.size()), argv.data());
}

TEST(CommandLine, AcceptsTheUsualConventions) {
  // "--no-b" is enough to single out --no-banner, and "-pdo it" is one word whose value keeps its
  // space.
  auto r = parse({"--no-b", "proj", "-pdo it", "--model=gpt", "--no-confirm"});
  ASSERT_EQ(r.kind, CliResult::Kind::run);
  EXPECT_EQ(r.options.workdir, "proj");
  EXPECT_EQ(r.options.prompt, "do it");
  EXPECT_EQ(r.options.model, "gpt");
  EXPECT_TRUE(r.options.no_banner);
  EXPECT_TRUE(r.options.no_confirm);
  EXPECT_FALSE(r.options.version);

  r = parse({"-m", "x", "--prompt", "task", "-V"});
  EXPECT_EQ(r.options.model, "x");
  EXPECT_EQ(r.options.prompt, "task");
  EXPECT_TRUE(r.options.version);
  EXPECT_EQ(r.options.workdir, ".");

  r = parse({"--vers"});
  EXPECT_TRUE(r.options.version);
  // The optional must hold an empty string here; nullopt would not compare equal.
  r = parse({"-p", ""});
  EXPECT_EQ(r.options.prompt, "");
  EXPECT_EQ(parse({"--help"}).kind, CliResult::Kind::help);
  // -h returns before --bogus is reached.
  EXPECT_EQ(parse({"-h", "--bogus"}).kind, CliResult::Kind::help);
}

TEST(CommandLine, ContinueAndOutputFormat) {
  auto r = parse({"-c", "--output-format", "json", "proj"});
  ASSERT_EQ(r.kind, CliResult::Kind::run);
  EXPECT_TRUE(r.options.resume);
  EXPECT_EQ(r.options.output_format, CliOptions::OutputFormat::json);
  EXPECT_EQ(r.options.workdir, "proj");

  r = parse({"--cont", "--output=text", "-p", "task"});
  EXPECT_TRUE(r.options.resume);
  EXPECT_EQ(r.options.output_format, CliOptions::OutputFormat::text);
  r = parse({"-cp", "task"});
  EXPECT_TRUE(r.options.resume);
  EXPECT_EQ(r.options.prompt, "task");

  r = parse({});
  EXPECT_FALSE(r.options.resume);
  EXPECT_EQ(r.options.output_format, CliOptions::OutputFormat::text);

  r = parse({"--output-format", "xml"});
  EXPECT_EQ(r.kind, CliResult::Kind::error);
  EXPECT_EQ(r.error,
            "argument --output-format: invalid choice: 'xml' (choose from 'text', 'json', "
            "'stream-json')");
  r = parse({"--output-format=JSON"});
  EXPECT_EQ(r.kind, CliResult::Kind::error);
  r = parse({"--output-format"});
  EXPECT_EQ(r.error, "argument --output-format: expected one argument");

  r = parse({"--output-format", "stream-json", "-p", "task"});
  EXPECT_EQ(r.options.output_format, CliOptions::OutputFormat::stream_json);
  EXPECT_FALSE(r.options.no_partial);
  r = parse({"--no-p", "--output-format=stream-json"});
  EXPECT_EQ(r.kind, CliResult::Kind::run);
  EXPECT_TRUE(r.options.no_partial);
  // Whole replies are a choice of the event stream only.
  for (const char* format : {"text", "json"}) {
    r = parse({"--no-partial", "--output-format", format});
    EXPECT_EQ(r.kind, CliResult::Kind::error) << format;
    EXPECT_EQ(r.error, "argument --no-partial: only with --output-format stream-json");
  }
}

TEST(CommandLine, SandboxModeForTheSession) {
  EXPECT_FALSE(parse({}).options.sandbox);
  for (auto [text, mode] :
       {std::pair{"off", SandboxMode::off}, std::pair{"workspace", SandboxMode::workspace},
        std::pair{"read-only", SandboxMode::read_only}}) {
    auto r = parse({"--sandbox", text});
    ASSERT_EQ(r.kind, CliResult::Kind::run) << r.error;
    EXPECT_EQ(r.options.sandbox, mode);
  }
  EXPECT_EQ(parse({"--sand=workspace"}).options.sandbox, SandboxMode::workspace);
  for (const char* bad : {"Workspace", "on", ""}) {
    auto r = parse({"--sandbox", bad});
    EXPECT_EQ(r.kind, CliResult::Kind::error);
    EXPECT_EQ(r.error, "argument --sandbox: invalid choice: '" + std::string(bad) +
                           "' (choose from 'off', 'workspace', 'read-only')");
  }
  EXPECT_NE(help_text().find("  --sandbox {off,workspace,read-only}\n"
                             "                        Confine shell commands"),
            std::string::npos);
}

TEST(CommandLine, UsageAndHelpNameTheNewOptions) {
  EXPECT_NE(usage_text().find("[-c]"), std::string::npos);
  EXPECT_NE(usage_text().find("[--output-format {text,json,stream-json}] [--no-partial]"),
            std::string::npos);
  EXPECT_NE(help_text().find("  -c, --continue        Continue the last conversation"),
            std::string::npos);
  EXPECT_NE(help_text().find("  --output-format {text,json,stream-json}\n"
                             "                        Output"),
            std::string::npos);
  EXPECT_NE(help_text().find("  --no-partial          With stream-json: whole replies"),
            std::string::npos);
}

TEST(CommandLine, RejectsWhatTheParserCannotTake) {
  // "--no" fits both --no-banner and --no-confirm, and "--output-format=" passes an empty value
  // that is neither choice.
  const std::vector<std::string> bad[] = {
      {"--bogus"},       {"-x"},           {"a", "b"},           {"-m"}, {"--prompt"}, {"--no"},
      {"--no-banner=1"}, {"--continue=1"}, {"--output-format="},
  };
  for (const auto& args : bad) {
    auto r = parse(args);
    EXPECT_EQ(r.kind, CliResult::Kind::error) << args[0];
    EXPECT_FALSE(r.error.empty());
  }
}

// --resume takes the next argument as its id unless that is an option or an existing directory
// (then the working directory, and the user picks from a list); --fork only with a conversation
// to fork.
TEST(CommandLine, ResumeWithOrWithoutAnIdAndFork) {
  test::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> id;
    std::string workdir;
    bool fork;
  } cases[] = {
      {{"--resume"}, "", ".", false},
      {{"--resume", "1b4e28ba"}, "1b4e28ba", ".", false},
      {{"--resume=1b4e28ba", "proj"}, "1b4e28ba", "proj", false},
      {{"--res", "1b4e", "--fork"}, "1b4e", ".", true},
      {{"--resume", dir.path()}, "", dir.path(), false},
      {{"--resume=" + dir.path()}, dir.path(), ".", false},
      {{"--resume", "-p", "task"}, "", ".", false},
      {{"--resume", "typo", "proj"}, "typo", "proj", false},
      {{"-c", "--fork"}, std::nullopt, ".", true},
  };
  for (const auto& tc : cases) {
    auto r = parse(tc.args);
    ASSERT_EQ(r.kind, CliResult::Kind::run) << tc.args[0] << " " << r.error;
    EXPECT_EQ(r.options.resume_id, tc.id) << tc.args[0];
    EXPECT_EQ(r.options.workdir, tc.workdir) << tc.args[0];
    EXPECT_EQ(r.options.fork, tc.fork) << tc.args[0];
  }
  EXPECT_EQ(parse({"--resume", "-p", "task"}).options.prompt, "task");

  auto r = parse({"--fork"});
  EXPECT_EQ(r.kind, CliResult::Kind::error);
  EXPECT_EQ(r.error, "argument --fork: only with --continue or --resume");
  r = parse({"-c", "--resume", "x"});
  EXPECT_EQ(r.error, "argument --resume: not allowed with --continue");
  EXPECT_EQ(parse({"--fork=1", "-c"}).kind, CliResult::Kind::error);
  EXPECT_NE(usage_text().find("[--resume [ID]] [--fork]"), std::string::npos);
  EXPECT_NE(usage_text().find("velkor sessions [--json] [workdir]"), std::string::npos);
  EXPECT_NE(help_text().find("  --resume [ID]         Resume the conversation with this id"),
            std::string::npos);
}

TEST(CommandLine, ApprovalModeAndFailOnDeny) {
  auto r = parse({"--approval", "never", "--fail-on-deny", "-p", "task"});
  ASSERT_EQ(r.kind, CliResult::Kind::run);
  EXPECT_EQ(r.options.approval, "never");
  EXPECT_TRUE(r.options.fail_on_deny);
  EXPECT_EQ(parse({"--appr=auto"}).options.approval, "auto");
  EXPECT_FALSE(parse({}).options.approval);
  r = parse({"--approval", "always"});
  EXPECT_EQ(r.kind, CliResult::Kind::error);
  EXPECT_EQ(r.error,
            "argument --approval: invalid choice: 'always' (choose from 'ask', 'auto', 'never', "
            "'yolo')");
  EXPECT_NE(usage_text().find("[--approval {ask,auto,never,yolo}]"), std::string::npos);
}

}  // namespace
}  // namespace velkor
