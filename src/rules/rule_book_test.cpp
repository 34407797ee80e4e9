#include "rules/rule_book.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "rules/judge.h"
#include "test_support.h"
#include "tools/builtin_tools.h"

namespace velkor {
namespace {

class RuleFiles : public ::testing::Test {
 protected:
  RuleFiles() {
    place.workdir = project.path();
    place.home = home.path();
    place.tools = tool_classes(builtin_tools());
  }

  std::string path_of(RuleScope scope) const { return rule_file_path(scope, place); }
  void put(RuleScope scope, const std::string& text) { test::write_text(path_of(scope), text); }

  RuleBook load() { return load_rule_book(place, trust); }

  // The message of the RulesError that loading raises; empty when it loads.
  std::string load_error() {
    try {
      load();
    } catch (const RulesError& e) {
      return e.what();
    }
    return "";
  }

  Decision shell(const RuleBook& book, const std::string& command) {
    Json args{{"command", command}};
    return judge_call(book, {"run_command", ToolClass::shell, &args, project.path()}).decision;
  }

  test::TempDir home, project;
  test::ScopedEnv home_env{"HOME", home.path()};
  RulesPlace place;
  TrustStore trust{kRulesTrustFile};
};

TEST_F(RuleFiles, StrictestWinsAcrossTheThreeFilesInEveryOrder) {
  const RuleScope scopes[] = {RuleScope::user, RuleScope::project, RuleScope::local};
  std::vector<std::string> decisions = {"allow", "ask", "deny"};
  std::sort(decisions.begin(), decisions.end());
  do {
    SCOPED_TRACE(decisions[0] + " " + decisions[1] + " " + decisions[2]);
    for (int i = 0; i < 3; ++i)
      put(scopes[i], R"({"rules": [{"command": ["make"], "decision": ")" + decisions[i] + "\"}]}");
    RuleBook book = load();
    for (RuleFile& f : book.files) trust_rule_file(f, trust);
    EXPECT_EQ(shell(book, "make all"), Decision::deny);
    // Without the deny rule, ask wins over allow, wherever each stands.
    for (int i = 0; i < 3; ++i)
      if (decisions[i] == "deny") put(scopes[i], "{}");
    book = load();
    for (RuleFile& f : book.files) trust_rule_file(f, trust);
    EXPECT_EQ(shell(book, "make all"), Decision::ask);
  } while (std::next_permutation(decisions.begin(), decisions.end()));
}

TEST_F(RuleFiles, FaultsStopLoadingWithFileAndLine) {
  struct Case {
    RuleScope scope;
    std::string text;
    std::string error;
  } cases[] = {
      {RuleScope::user, "{\"rules\": [\n  {\"decision\": \"allow\",\n   \"comand\": [\"ls\"]}\n]}",
       "~/.velkor_rules.json:3: unknown key \"comand\" (known: tool, command, path, decision, why, "
       "tests)"},
      {RuleScope::project, "{\"rules\": [\n{\"tool\": \"read_file\"}]}",
       ".velkor/rules.json:2: a rule needs \"decision\": \"allow\", \"ask\" or \"deny\""},
      {RuleScope::local, "{\"rules\": [\n\n{\"decision\": \"maybe\"}]}",
       ".velkor/rules.local.json:3: \"decision\" is \"allow\", \"ask\" or \"deny\""},
      {RuleScope::user, "{\"rules\": [\n  {\"decision\": \"deny\",\n   \"tool\": \"read_fil\"}]}",
       "~/.velkor_rules.json:3: no tool is called \"read_fil\""},
      {RuleScope::user, "{\"rules\": [{\"decision\": \"deny\", \"command\": \"git push\"}]}",
       "~/.velkor_rules.json:1: \"command\" must be a list of words, e.g. [\"git\", \"push\"]"},
      {RuleScope::user, "{\"rules\": [{\"decision\": \"deny\", \"command\": [\"git push\"]}]}",
       "~/.velkor_rules.json:1: \"git push\" is not one word: give each word of the command on "
       "its own"},
      {RuleScope::user,
       R"({"rules": [{"decision": "deny", "tool": "read_file", "command": ["x"]}]})",
       "~/.velkor_rules.json:1: \"command\" applies to run_command only"},
      {RuleScope::user, "{\"rules\": [{\"decision\": \"deny\",\n \"path\": \"../secrets\"}]}",
       "~/.velkor_rules.json:2: \"path\" cannot leave the working directory"},
      {RuleScope::user, "{\"rules\": [{\"decision\": \"deny\", \"path\": \"/etc/passwd\"}]}",
       "~/.velkor_rules.json:1: \"path\" is relative to the working directory"},
      {RuleScope::user, "{\"rules\": [\n  {\"decision\": \"allow\",}\n]}",
       "~/.velkor_rules.json:2: not valid JSON: syntax error while parsing object key"},
      {RuleScope::user, "[1]", "~/.velkor_rules.json:1: a rule must be an object"},
      {RuleScope::user, "{\"rule\": []}", "~/.velkor_rules.json:1: unknown key \"rule\""},
      {RuleScope::user, "\"rules\"", "~/.velkor_rules.json:1: expected {\"rules\": [ … ]}"},
      {RuleScope::user, "{\"rules\": [" + std::string(40, '[') + std::string(40, ']') + "]}",
       "~/.velkor_rules.json:1: nested deeper than 32 levels"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    for (RuleScope s : {RuleScope::user, RuleScope::project, RuleScope::local}) put(s, "{}");
    put(k.scope, k.text);
    EXPECT_TRUE(load_error().starts_with(k.error)) << load_error();
  }
}

TEST_F(RuleFiles, InlineTestsAreCheckedAtLoad) {
  put(RuleScope::project, R"({"rules": [
  {"command": ["git", "push"], "decision": "ask",
   "tests": [{"command": "git push origin main", "expect": "ask"},
             {"command": "git status", "expect": "allow"},
             {"command": "sudo git push", "expect": "ask"},
             {"tool": "read_file", "path": "a.txt", "expect": "allow"},
             {"tool": "delete_path", "path": "a.txt", "expect": "ask"}]}
]})");
  EXPECT_EQ(load_error(), "");
  put(RuleScope::project, R"({"rules": [
  {"command": ["git", "push"], "decision": "ask",
   "tests": [{"command": "git push origin main", "expect": "ask"},
             {"command": "git  status && git push", "expect": "allow"}]}
]})");
  EXPECT_EQ(load_error(),
            ".velkor/rules.json:4: test \"git  status && git push\" expects allow, the rules give "
            "ask (line 2)");
  // The file's own rules decide its tests, allow rules included, approved or not.
  put(RuleScope::project, R"({"rules": [{"command": ["rm"], "decision": "allow",
   "tests": [{"command": "rm -rf build", "expect": "allow"}]}]})");
  EXPECT_EQ(load_error(), "");
  put(RuleScope::project, R"({"rules": [{"command": ["ls"], "decision": "allow",
   "tests": [{"command": "ls", "expect": "always"}]}]})");
  EXPECT_EQ(load_error(), ".velkor/rules.json:2: \"expect\" is \"allow\", \"ask\" or \"deny\"");
}

TEST_F(RuleFiles, ProjectAllowRulesWaitForApprovalAndAgainAfterAChange) {
  const std::string rules = R"({"rules": [{"command": ["rm", "-rf", "build"], "decision": "allow"},
                                          {"command": ["curl"], "decision": "deny"}]})";
  for (RuleScope scope : {RuleScope::project, RuleScope::local}) {
    SCOPED_TRACE(rule_file_shown(scope));
    put(RuleScope::project, "{}");
    put(RuleScope::local, "{}");
    put(scope, rules);
    RuleBook book = load();
    EXPECT_FALSE(book.file(scope)->trusted);
    EXPECT_EQ(shell(book, "rm -rf build"), Decision::ask);  // the allow rule waits
    EXPECT_EQ(shell(book, "curl x"), Decision::deny);       // the deny rule does not

    trust_rule_file(*book.file(scope), trust);
    book = load();
    EXPECT_TRUE(book.file(scope)->trusted);
    EXPECT_EQ(shell(book, "rm -rf build"), Decision::allow);

    put(scope, rules + " ");  // one byte more
    book = load();
    EXPECT_FALSE(book.file(scope)->trusted);
    EXPECT_EQ(shell(book, "rm -rf build"), Decision::ask);
  }
  // The user's own file needs no approval.
  put(RuleScope::user, rules);
  EXPECT_EQ(shell(load(), "rm -rf build"), Decision::allow);
  // The approvals are owner-only.
  struct stat st {};
  ASSERT_EQ(::stat(trust.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RuleFiles, ProjectFilesAreReadLikeTheMemoryFile) {
  test::TempDir outside;
  test::write_text(outside / "rules.json", R"({"rules": [{"decision": "allow"}]})");
  ::mkdir((project / ".velkor").c_str(), 0755);
  ASSERT_EQ(::symlink((outside / "rules.json").c_str(), path_of(RuleScope::project).c_str()), 0);
  EXPECT_EQ(load_error(), ".velkor/rules.json: points outside the working directory");
  ::unlink(path_of(RuleScope::project).c_str());

  ASSERT_EQ(::mkfifo(path_of(RuleScope::project).c_str(), 0600), 0);
  EXPECT_EQ(load_error(), ".velkor/rules.json: not a regular file");
  ::unlink(path_of(RuleScope::project).c_str());

  put(RuleScope::project, "{\"rules\": [] }" + std::string(kMaxRulesFileBytes, ' '));
  EXPECT_EQ(load_error(), ".velkor/rules.json: larger than 1 MB");

  // A link that stays inside is read; an absent file is no fault.
  put(RuleScope::project, "{}");
  test::write_text(project / "shared-rules.json",
                   R"({"rules": [{"command": ["ls"], "decision": "deny"}]})");
  ::unlink(path_of(RuleScope::project).c_str());
  ASSERT_EQ(::symlink("../shared-rules.json", path_of(RuleScope::project).c_str()), 0);
  EXPECT_EQ(shell(load(), "ls"), Decision::deny);
  ::unlink(path_of(RuleScope::project).c_str());
  EXPECT_EQ(load_error(), "");
}

}  // namespace
}  // namespace velkor
