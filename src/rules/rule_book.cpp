#include "rules/rule_book.h"

#include <cerrno>
#include <optional>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/json_lines.h"
#include "platform/json_text.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "rules/judge.h"

namespace velkor {
namespace {

// Reads one file's JSON, keeping where each value starts for the messages.
class FileReader {
 public:
  FileReader(std::string shown, const std::string& text, const RulesPlace& place)
      : shown_(std::move(shown)), place_(place) {
    lines_ = scan_json_lines(text, kMaxRulesDepth);
    if (lines_.max_depth > kMaxRulesDepth)
      fail_at(lines_.deepest_line,
              "nested deeper than " + std::to_string(kMaxRulesDepth) + " levels");
    try {
      root_ = parse_json(text);
    } catch (const JsonParseError& e) {
      parse_failure(e.what());
    }
  }

  [[noreturn]] void fail_at(int line, const std::string& message) const {
    throw RulesError(shown_ + ":" + std::to_string(line) + ": " + message);
  }
  [[noreturn]] void fail(const std::string& pointer, const std::string& message) const {
    fail_at(lines_.line_of(pointer), message);
  }
  int line(const std::string& pointer) const { return lines_.line_of(pointer); }

  const Json& root() const { return root_; }
  const RulesPlace& place() const { return place_; }
  const std::string& shown() const { return shown_; }

  // Each key of the object at `pointer` must be one of `known`.
  void only_keys(const Json& obj, const std::string& pointer,
                 std::initializer_list<const char*> known) const {
    for (const auto& [key, value] : obj.items()) {
      bool ok = false;
      for (const char* k : known) ok = ok || key == k;
      if (ok) continue;
      std::vector<std::string> names(known.begin(), known.end());
      fail(pointer + json_pointer_key(key),
           "unknown key \"" + key + "\" (known: " + join(names, ", ") + ")");
    }
  }

  std::string text_at(const Json& obj, const std::string& pointer, const char* key,
                      bool allow_empty = false) const {
    const Json& v = obj.at(key);
    const std::string where = pointer + json_pointer_key(key);
    if (!v.is_string()) fail(where, "\"" + std::string(key) + "\" must be text");
    std::string s = v.get<std::string>();
    if (!allow_empty && strip(s).empty())
      fail(where, "\"" + std::string(key) + "\" must not be empty");
    return s;
  }

 private:
  // nlohmann's message: "[json.exception.parse_error.101] parse error at line 3, column 5: …".
  [[noreturn]] void parse_failure(const std::string& message) const {
    int line = 1;
    std::string detail = message;
    std::size_t at = message.find("at line ");
    if (at != std::string::npos) {
      line = std::atoi(message.c_str() + at + 8);
      std::size_t colon = message.find(": ", at);
      if (colon != std::string::npos) detail = message.substr(colon + 2);
    }
    fail_at(std::max(line, 1), "not valid JSON: " + detail);
  }

  std::string shown_;
  const RulesPlace& place_;
  JsonLines lines_;
  Json root_;
};

std::optional<ToolClass> tool_class_of(const RulesPlace& place, const std::string& name) {
  for (const auto& [tool, cls] : place.tools)
    if (tool == name) return cls;
  return std::nullopt;
}

void check_tool_name(const FileReader& r, const std::string& name, const std::string& where) {
  if (has_wildcards(name) || name.starts_with("mcp__") || tool_class_of(r.place(), name)) return;
  r.fail(where, "no tool is called \"" + name + "\"");
}

std::vector<std::vector<std::string>> read_command(const FileReader& r, const Json& v,
                                                   const std::string& where) {
  if (!v.is_array() || v.empty())
    r.fail(where, "\"command\" must be a list of words, e.g. [\"git\", \"push\"]");
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::string at = where + json_pointer_index(i);
    std::vector<std::string> choices;
    if (v[i].is_string()) {
      choices.push_back(v[i].get<std::string>());
    } else if (v[i].is_array() && !v[i].empty()) {
      for (const Json& w : v[i]) {
        if (!w.is_string()) r.fail(at, "a list in \"command\" holds words only");
        choices.push_back(w.get<std::string>());
      }
    } else {
      r.fail(at, "each position of \"command\" is a word or a list of words");
    }
    for (const std::string& w : choices)
      if (w.empty() || w.find_first_of(" \t\n") != std::string::npos)
        r.fail(at, "\"" + w + "\" is not one word: give each word of the command on its own");
    out.push_back(std::move(choices));
  }
  return out;
}

std::string read_path(const FileReader& r, const Json& obj, const std::string& pointer) {
  std::string path = r.text_at(obj, pointer, "path");
  const std::string where = pointer + "/path";
  if (path.starts_with("/") || path.starts_with("~"))
    r.fail(where, "\"path\" is relative to the working directory");
  for (std::string_view part : path_components(path))
    if (part == "..") r.fail(where, "\"path\" cannot leave the working directory");
  if (path.ends_with("/")) path += "**";
  return path;
}

struct PendingTest {
  std::string pointer;
  std::string tool;
  Json args;
  Decision expect;
};

Rule read_rule(const FileReader& r, const Json& obj, const std::string& pointer,
               std::vector<PendingTest>& tests) {
  if (!obj.is_object()) r.fail(pointer, "a rule must be an object");
  r.only_keys(obj, pointer, {"tool", "command", "path", "decision", "why", "tests"});
  Rule rule;
  rule.source = {r.shown(), r.line(pointer)};
  if (!obj.contains("decision"))
    r.fail(pointer, "a rule needs \"decision\": \"allow\", \"ask\" or \"deny\"");
  auto decision = parse_decision(r.text_at(obj, pointer, "decision"));
  if (!decision) r.fail(pointer + "/decision", "\"decision\" is \"allow\", \"ask\" or \"deny\"");
  rule.decision = *decision;
  if (obj.contains("tool")) {
    rule.tool = r.text_at(obj, pointer, "tool");
    check_tool_name(r, rule.tool, pointer + "/tool");
  }
  if (obj.contains("command")) {
    rule.command = read_command(r, obj["command"], pointer + "/command");
    if (!obj.contains("tool")) rule.tool = std::string(kShellTool);
    if (!Wildcard(rule.tool).match(kShellTool))
      r.fail(pointer + "/command", "\"command\" applies to run_command only");
  }
  if (obj.contains("path")) rule.path = read_path(r, obj, pointer);
  if (obj.contains("why")) rule.why = r.text_at(obj, pointer, "why", true);
  rule.compile();
  if (!obj.contains("tests")) return rule;
  const Json& list = obj["tests"];
  if (!list.is_array()) r.fail(pointer + "/tests", "\"tests\" must be a list");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = pointer + "/tests" + json_pointer_index(i);
    const Json& t = list[i];
    if (!t.is_object()) r.fail(at, "a test must be an object");
    r.only_keys(t, at, {"command", "tool", "path", "expect"});
    if (!t.contains("expect"))
      r.fail(at, "a test needs \"expect\": \"allow\", \"ask\" or \"deny\"");
    auto expect = parse_decision(r.text_at(t, at, "expect"));
    if (!expect) r.fail(at + "/expect", "\"expect\" is \"allow\", \"ask\" or \"deny\"");
    PendingTest test{at, "", Json::object(), *expect};
    if (t.contains("command")) {
      test.tool = std::string(kShellTool);
      test.args["command"] = r.text_at(t, at, "command");
    } else if (t.contains("tool")) {
      test.tool = r.text_at(t, at, "tool");
      if (has_wildcards(test.tool)) r.fail(at + "/tool", "a test names one tool");
      check_tool_name(r, test.tool, at + "/tool");
    } else {
      r.fail(at, "a test needs \"command\" or \"tool\"");
    }
    if (t.contains("path")) test.args["path"] = r.text_at(t, at, "path");
    tests.push_back(std::move(test));
  }
  return rule;
}

void run_tests(const FileReader& r, const RuleFile& file, const std::vector<PendingTest>& tests) {
  RuleBook alone;
  alone.place = r.place();
  alone.files.push_back(file);
  alone.files.back().trusted = true;
  for (const PendingTest& t : tests) {
    CallFacts call;
    call.tool = t.tool;
    call.tool_class = tool_class_of(r.place(), t.tool).value_or(ToolClass::outside);
    call.args = &t.args;
    call.workdir = r.place().workdir;
    Judgement j = judge_call(alone, call);
    if (j.decision == t.expect) continue;
    std::string what =
        t.tool == kShellTool ? "\"" + t.args["command"].get<std::string>() + "\"" : t.tool;
    if (t.args.contains("path")) what += " " + t.args["path"].get<std::string>();
    std::string by = j.rule          ? " (line " + std::to_string(j.rule->source.line) + ")"
                     : j.why.empty() ? ""
                                     : " (" + j.why + ")";
    r.fail(t.pointer, "test " + what + " expects " + std::string(decision_name(t.expect)) +
                          ", the rules give " + std::string(decision_name(j.decision)) + by);
  }
}

// The file's bytes; nothing when there is none. Refusals raise RulesError.
std::optional<std::string> read_rules_bytes(RuleScope scope, const RulesPlace& place,
                                            const std::string& path, const std::string& shown) {
  auto refuse = [&](const std::string& why) -> std::optional<std::string> {
    throw RulesError(shown + ": " + why);
  };
  if (scope != RuleScope::user) {
    // A cloned repository chooses what these paths are: a link out of the tree must not be read.
    std::string resolved = _resolve(place.workdir, path);
    if (!path_within(resolved, place.workdir)) {
      if (!path_exists(path)) return std::nullopt;
      return refuse("points outside the working directory");
    }
  }
  try {
    return read_file_bytes(path, {.regular_only = true, .max_bytes = kMaxRulesFileBytes});
  } catch (const FileTooLarge&) {
    return refuse("larger than 1 MB");
  } catch (const FileReadError&) {
    return refuse("not a regular file");
  } catch (const OsError& e) {
    if (e.err() == ENOENT || e.err() == ENOTDIR) return std::nullopt;
    if (e.err() == EISDIR) return refuse("not a regular file");
    return refuse(e.what());
  }
}

}  // namespace

void RuleFile::make_index() {
  index = Index{};
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].command.empty()) {
      if (rules[i].tool_matches(kShellTool)) index.shell_without_command.push_back(i);
      continue;
    }
    for (const std::string& w : rules[i].command[0]) {
      std::vector<std::size_t>& list = index.by_first_word[w];
      if (list.empty() || list.back() != i) list.push_back(i);
    }
  }
  index.rules = rules.size();
}

bool RuleFile::has_allow_rules() const {
  for (const Rule& r : rules)
    if (r.decision == Decision::allow) return true;
  return false;
}

RuleFile* RuleBook::file(RuleScope scope) {
  for (RuleFile& f : files)
    if (f.scope == scope) return &f;
  return nullptr;
}

const RuleFile* RuleBook::file(RuleScope scope) const {
  for (const RuleFile& f : files)
    if (f.scope == scope) return &f;
  return nullptr;
}

std::string rule_file_shown(RuleScope scope) {
  switch (scope) {
    case RuleScope::user:
      return "~/.velkor_rules.json";
    case RuleScope::project:
      return ".velkor/rules.json";
    case RuleScope::local:
      return ".velkor/rules.local.json";
  }
  return "";
}

std::string rule_file_path(RuleScope scope, const RulesPlace& place) {
  if (scope == RuleScope::user) return path_join(place.home, ".velkor_rules.json");
  return path_join(place.workdir, rule_file_shown(scope));
}

RuleFile parse_rule_file(RuleScope scope, const RulesPlace& place, const std::string& text) {
  RuleFile file;
  file.scope = scope;
  file.shown = rule_file_shown(scope);
  file.path = rule_file_path(scope, place);
  file.exists = true;
  file.content = text;
  FileReader r(file.shown, text, place);
  const Json& root = r.root();
  const Json* list = &root;
  std::string base;
  if (root.is_object()) {
    r.only_keys(root, "", {"rules"});
    if (!root.contains("rules")) return file;
    list = &root["rules"];
    base = "/rules";
  }
  if (!list->is_array()) r.fail(base, "expected {\"rules\": [ … ]}, a list of rules");
  std::vector<PendingTest> tests;
  for (std::size_t i = 0; i < list->size(); ++i)
    file.rules.push_back(read_rule(r, (*list)[i], base + json_pointer_index(i), tests));
  file.make_index();
  run_tests(r, file, tests);
  return file;
}

RuleFile load_rule_file(RuleScope scope, const RulesPlace& place) {
  const std::string path = rule_file_path(scope, place);
  std::optional<std::string> bytes = read_rules_bytes(scope, place, path, rule_file_shown(scope));
  if (!bytes) {
    RuleFile file;
    file.scope = scope;
    file.shown = rule_file_shown(scope);
    file.path = path;
    return file;
  }
  return parse_rule_file(scope, place, *bytes);
}

std::string trust_key(const RuleFile& file) { return file.path; }

std::vector<std::pair<std::string, ToolClass>> tool_classes(const ToolSet& set) {
  std::vector<std::pair<std::string, ToolClass>> out;
  for (const ToolRow& row : set.rows()) out.emplace_back(row.name, row.tool_class);
  return out;
}

RuleBook load_rule_book(const RulesPlace& place, const TrustStore& trust) {
  RuleBook book;
  book.place = place;
  for (RuleScope scope : {RuleScope::user, RuleScope::project, RuleScope::local}) {
    RuleFile file = load_rule_file(scope, place);
    file.trusted = scope == RuleScope::user || !file.has_allow_rules() ||
                   trust.approved(trust_key(file), file.content);
    book.files.push_back(std::move(file));
  }
  return book;
}

void trust_rule_file(RuleFile& file, TrustStore& trust) {
  trust.approve(trust_key(file), file.content);
  file.trusted = true;
}

}  // namespace velkor
