// The command line of the real binary: version, help and rejected command lines.
#include <gtest/gtest.h>

#include "run_binary.h"
#include "test_support.h"

namespace velkor::test {
namespace {

RunResult run(std::vector<std::string> args) {
  TempDir home;
  RunOptions o;
  o.args = std::move(args);
  o.env = {{"HOME", home.path()}, {"COLUMNS", "100"}};
  return run_velkor(o);
}

TEST(CliEndToEnd, VersionPrintsBeforeAnythingElse) {
  for (auto args : {std::vector<std::string>{"--version"}, {"--vers"}, {"-V", "/no/such/dir"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Velkor CLI v5.1.0\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(CliEndToEnd, RejectedCommandLineExitsTwoWithUsageOnStderr) {
  RunResult r = run({"--no-banner", "--bogus"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("usage: velkor"), std::string::npos);
  EXPECT_NE(r.err.find("--bogus"), std::string::npos);
}

TEST(CliEndToEnd, HelpListsEveryOptionAndExitsZero) {
  RunResult r = run({"-h"});
  EXPECT_EQ(r.status, 0);
  for (const char* text :
       {"Velkor — AI Coding Agent", "Working directory", "Run a single prompt and exit",
        "Skip the banner", "Disable confirmations for destructive operations",
        "Print version and exit", "Override model ID for this session"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace velkor::test
