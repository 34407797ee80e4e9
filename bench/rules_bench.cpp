// Judging one tool call against the approval rules, as the agent does before every call.
// Goal: at most 50 µs for 200 rules and a 1,000-character shell command (printed, not asserted).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/allocator.h"
#include "rules/judge.h"
#include "rules/rule_book.h"
#include "tools/builtin_tools.h"

namespace {

using namespace velkor;

// A project folder with a few files, removed at exit.
struct Project {
  std::string dir;
  Project() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velkor-bench-XXXXXX").string();
    dir = std::filesystem::canonical(mkdtemp(tmpl.data())).string();
    for (const char* f : {"src/main.c", "src/util.c", "README.md", ".env", "build/out.o"}) {
      std::filesystem::create_directories(std::filesystem::path(dir + "/" + f).parent_path());
      std::filesystem::path p = dir + "/" + f;
      std::FILE* out = std::fopen(p.c_str(), "w");
      if (out) std::fclose(out);
    }
  }
  ~Project() { std::filesystem::remove_all(dir); }
};

// 200 rules: command prefixes of every decision, whole tools, and (with `paths`) path globs.
std::string rules_text(bool paths) {
  const char* tools[] = {"git", "npm", "make", "cargo", "docker", "kubectl", "python3", "curl"};
  const char* subs[] = {"status", "push", "build", "run", "test", "log", "deploy", "exec"};
  const char* decisions[] = {"allow", "ask", "deny"};
  std::string out = "{\"rules\": [\n";
  for (int i = 0; i < 200; ++i) {
    if (i) out += ",\n";
    const char* d = decisions[i % 3];
    if (paths && i % 10 == 0) {
      out += "{\"path\": \"dir" + std::to_string(i) + "/**/*.secret\", \"decision\": \"deny\"}";
    } else if (i % 7 == 0) {
      out += "{\"tool\": \"mcp__server" + std::to_string(i) + "__*\", \"decision\": \"" + d + "\"}";
    } else {
      out += "{\"command\": [\"" + std::string(tools[i % 8]) + std::to_string(i / 8) + "\", \"" +
             subs[(i / 3) % 8] + "\"], \"decision\": \"" + d + "\", \"why\": \"rule " +
             std::to_string(i) + "\"}";
    }
  }
  return out + "\n]}";
}

// About 1,000 characters: parts joined by the separators, quotes, a substitution-free pipeline.
std::string long_command() {
  std::string out;
  const char* parts[] = {"git status --short",
                         "make -j8 all 'CFLAGS=-O2 -g'",
                         "grep -rn \"TODO\" src/main.c src/util.c | wc -l",
                         "npm test -- --reporter dot",
                         "ls -la build README.md",
                         "cat src/main.c > /dev/null",
                         "echo \"done; really\" >> build/log.txt"};
  for (int i = 0; out.size() < 1000; ++i) {
    if (i) out += i % 3 ? " && " : "; ";
    out += parts[i % 7];
  }
  return out.substr(0, 1000);
}

void BM_JudgeShellCommand(benchmark::State& state) {
  Project project;
  RulesPlace place{project.dir, project.dir, tool_classes(builtin_tools())};
  RuleBook book;
  book.place = place;
  book.files.push_back(parse_rule_file(RuleScope::user, place, rules_text(state.range(0) != 0)));
  const Json args{{"command", long_command()}};
  const CallFacts call{"run_command", ToolClass::shell, &args, project.dir};
  for (auto _ : state) {
    Judgement j = judge_call(book, call);
    benchmark::DoNotOptimize(j);
  }
  state.SetLabel(state.range(0) ? "200 rules, 20 of them paths" : "200 rules, no paths");
}
BENCHMARK(BM_JudgeShellCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_JudgeFileTool(benchmark::State& state) {
  Project project;
  RulesPlace place{project.dir, project.dir, tool_classes(builtin_tools())};
  RuleBook book;
  book.place = place;
  book.files.push_back(parse_rule_file(RuleScope::user, place, rules_text(true)));
  const Json args{{"path", "src/main.c"}};
  const CallFacts call{"read_file", ToolClass::read_only, &args, project.dir};
  for (auto _ : state) {
    Judgement j = judge_call(book, call);
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_JudgeFileTool)->Unit(benchmark::kMicrosecond);

// Start-up reads the three files: here one of 200 rules with its inline checks left out.
void BM_ReadRuleFile(benchmark::State& state) {
  Project project;
  RulesPlace place{project.dir, project.dir, tool_classes(builtin_tools())};
  const std::string text = rules_text(true);
  for (auto _ : state) {
    RuleFile f = parse_rule_file(RuleScope::user, place, text);
    benchmark::DoNotOptimize(f);
  }
  state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_ReadRuleFile)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  velkor::tune_allocator();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
