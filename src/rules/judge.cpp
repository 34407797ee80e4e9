#include "rules/judge.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/glob.h"
#include "platform/json_text.h"
#include "platform/paths.h"
#include "rules/shell_danger.h"
#include "rules/shell_split.h"

namespace velkor {
namespace {

constexpr int kMaxScriptNesting = 4;
constexpr std::size_t kMaxGlobPaths = 256;

const char* const kPathArgs[] = {"path", "src", "dest", "path_a", "path_b", "root"};

bool expands(std::string_view word) {
  return word.find('$') != std::string_view::npos || word.find('`') != std::string_view::npos;
}

// "/a/./b/../c" as "/a/c": "." and ".." applied without looking at links.
std::string lexical_abs(const std::string& workdir, const std::string& path) {
  std::string joined = path.starts_with("/") ? path : workdir + "/" + path;
  std::vector<std::string_view> parts;
  for (std::string_view c : path_components(joined)) {
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(c);
    }
  }
  std::string out;
  for (std::string_view c : parts) {
    out += '/';
    out.append(c);
  }
  return out.empty() ? "/" : out;
}

// A command's words with, for each, whether the shell expands it.
struct Words {
  std::vector<std::string> text;
  std::vector<char> expands;
};

// A path as the rules see it: its forms relative to the rules' base, written and resolved.
struct PathForms {
  std::vector<std::string> rel;                           // one or two forms below the base
  std::vector<std::vector<std::string_view>> components;  // of each form, into `rel`
  bool all_inside = true;                                 // every form lies below the base
};

class Judge {
 public:
  Judge(const RuleBook& book, const CallFacts& call)
      : call_(call), base_(book.place.workdir.empty() ? call.workdir : book.place.workdir) {
    for (const RuleFile& f : book.files) {
      files_.push_back(&f);
      for (const Rule& r : f.rules) {
        if (!RuleBook::in_force(f, r)) continue;
        rules_.push_back(&r);
        any_path_rule_ = any_path_rule_ || (r.has_path() && r.tool_matches(kShellTool));
      }
    }
  }

  Judgement run();

 private:
  void raise(Decision d, bool destructive, const Rule* rule, std::string why);
  void judge_tool();
  void judge_split(const ShellSplit& split, int nesting);
  void judge_command(const ShellCommand& cmd, int nesting);
  void matched(const Rule* r) {
    if (std::find(out_.matched.begin(), out_.matched.end(), r) == out_.matched.end())
      out_.matched.push_back(r);
  }
  // The strictest of the rules that matched one part, raised; false when none matched.
  bool raise_rules(const std::vector<const Rule*>& hits);

  // Kept for the whole call: references stay valid.
  const PathForms& forms_of(const std::string& path) const;
  bool forms_match(const Rule& r, const PathForms& f) const;
  // The paths a shell word may name: itself, and what its wildcards expand to.
  void word_paths(const ShellWord& w, std::vector<const PathForms*>& out) const;

  const CallFacts& call_;
  std::string base_;
  // The rules of the files in force that may match a command starting with these words, in the
  // book's order (through the files' indexes: a command is judged against a handful of rules).
  void shell_candidates(const Words& raw, const Words& eff, std::vector<const Rule*>& out) const;

  std::vector<const RuleFile*> files_;
  std::vector<const Rule*> rules_;
  bool any_path_rule_ = false;  // a rule with a path that can match a shell command
  // Each path's forms, worked out once a call: the words of a long command repeat.
  mutable std::unordered_map<std::string, PathForms> forms_;
  Judgement out_;
  bool have_why_ = false;
};

void Judge::raise(Decision d, bool destructive, const Rule* rule, std::string why) {
  if (d == Decision::ask && destructive) out_.destructive = true;
  if (d < out_.decision || (d == out_.decision && have_why_)) return;
  out_.decision = d;
  out_.rule = rule;
  out_.why = std::move(why);
  have_why_ = d != Decision::allow;
}

bool Judge::raise_rules(const std::vector<const Rule*>& hits) {
  if (hits.empty()) return false;
  const Rule* strictest = hits.front();
  for (const Rule* r : hits) {
    matched(r);
    if (r->decision > strictest->decision) strictest = r;
  }
  if (strictest->decision != Decision::allow) {
    std::string why = strictest->why.empty() ? strictest->describe() : strictest->why;
    raise(strictest->decision, false, strictest, std::move(why));
  }
  return true;
}

void Judge::shell_candidates(const Words& raw, const Words& eff,
                             std::vector<const Rule*>& out) const {
  out.clear();
  // A first word the shell expands may be any word: every rule may match.
  const bool any_first =
      (!raw.text.empty() && raw.expands[0]) || (!eff.text.empty() && eff.expands[0]);
  std::vector<std::size_t> picked;
  for (const RuleFile* f : files_) {
    picked.clear();
    const RuleFile::Index& index = f->index;
    if (any_first || index.rules != f->rules.size()) {
      for (std::size_t i = 0; i < f->rules.size(); ++i) picked.push_back(i);
    } else {
      picked = index.shell_without_command;
      bool merged = false;
      for (const Words* w : {&raw, &eff}) {
        if (w->text.empty() || (w == &eff && !raw.text.empty() && eff.text[0] == raw.text[0]))
          continue;
        auto it = index.by_first_word.find(w->text[0]);
        if (it == index.by_first_word.end()) continue;
        merged = merged || !picked.empty();
        picked.insert(picked.end(), it->second.begin(), it->second.end());
      }
      if (merged) {
        std::sort(picked.begin(), picked.end());
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
      }
    }
    for (std::size_t i : picked) {
      const Rule& r = f->rules[i];
      if (RuleBook::in_force(*f, r) && r.tool_matches(kShellTool)) out.push_back(&r);
    }
  }
}

const PathForms& Judge::forms_of(const std::string& path) const {
  if (auto it = forms_.find(path); it != forms_.end()) return it->second;
  PathForms f;
  auto add = [&](const std::string& abs) {
    if (!path_within(abs, base_)) {
      f.all_inside = false;
      return;
    }
    std::string rel =
        abs.size() > base_.size() ? abs.substr(base_.size() + (base_ == "/" ? 0 : 1)) : "";
    if (std::find(f.rel.begin(), f.rel.end(), rel) == f.rel.end()) f.rel.push_back(rel);
  };
  const std::string written = lexical_abs(call_.workdir, path);
  add(written);
  add(resolve_in_resolved(call_.workdir, path));
  PathForms& kept = forms_.emplace(path, std::move(f)).first->second;
  for (const std::string& rel : kept.rel) kept.components.push_back(path_components(rel));
  return kept;
}

bool Judge::forms_match(const Rule& r, const PathForms& f) const {
  auto one = [&](const std::vector<std::string_view>& c) { return r.path_matches(c); };
  if (r.decision == Decision::allow)
    return f.all_inside && std::all_of(f.components.begin(), f.components.end(), one);
  return std::any_of(f.components.begin(), f.components.end(), one);
}

void Judge::word_paths(const ShellWord& w, std::vector<const PathForms*>& out) const {
  if (w.expands && !w.text.starts_with("~")) return;  // known only when the shell runs
  std::string text = w.text;
  if (text == "~" || text.starts_with("~/")) text = home_dir() + text.substr(1);
  out.push_back(&forms_of(text));
  if (!w.globs) return;
  const bool absolute = text.starts_with("/");
  std::vector<std::string> found =
      glob_expand(absolute ? "/" : call_.workdir, absolute ? text.substr(1) : text);
  if (found.size() > kMaxGlobPaths) found.resize(kMaxGlobPaths);
  for (const std::string& p : found) out.push_back(&forms_of(p));
}

Judgement Judge::run() {
  if (call_.tool == kShellTool) {
    const Json empty = Json::object();
    const std::string command = shell_command_of(call_.args ? *call_.args : empty);
    ShellSplit split = split_shell(command);
    if (split.commands.empty()) {
      // Rules about the tool as a whole hold for an empty command line too.
      std::vector<const Rule*> whole;
      for (const Rule* r : rules_)
        if (r->command.empty() && !r->has_path() && r->tool_matches(kShellTool)) whole.push_back(r);
      raise_rules(whole);
    }
    judge_split(split, 0);
  } else {
    judge_tool();
  }
  if (out_.decision != Decision::ask) out_.destructive = false;
  return std::move(out_);
}

void Judge::judge_tool() {
  const Json* args = call_.args && call_.args->is_object() ? call_.args : nullptr;
  std::vector<std::string> paths;
  if (args) {
    for (const char* key : kPathArgs)
      if (auto it = args->find(key); it != args->end() && it->is_string())
        paths.push_back(it->get<std::string>());
    if (auto files = args->find("files"); files != args->end() && files->is_array())
      for (const Json& f : *files)
        if (f.is_object() && f.contains("path") && f["path"].is_string())
          paths.push_back(f["path"].get<std::string>());
    if (auto pattern = args->find("pattern");
        call_.tool == "glob_read" && pattern != args->end() && pattern->is_string()) {
      std::string p = pattern->get<std::string>();
      if (!p.starts_with("/")) {
        std::vector<std::string> found = glob_expand(call_.workdir, p);
        if (found.size() > kMaxGlobPaths) found.resize(kMaxGlobPaths);
        paths.insert(paths.end(), found.begin(), found.end());
      }
    }
  }
  std::vector<const PathForms*> forms;
  for (const std::string& p : paths) forms.push_back(&forms_of(p));
  std::vector<const Rule*> hits;
  for (const Rule* r : rules_) {
    if (!r->tool_matches(call_.tool) || !r->command.empty()) continue;
    if (r->has_path()) {
      if (forms.empty()) continue;
      auto match = [&](const PathForms* f) { return forms_match(*r, *f); };
      const bool ok = r->decision == Decision::allow
                          ? std::all_of(forms.begin(), forms.end(), match)
                          : std::any_of(forms.begin(), forms.end(), match);
      if (!ok) continue;
    }
    hits.push_back(r);
  }
  if (raise_rules(hits)) return;
  if (call_.tool_class == ToolClass::destructive)
    raise(Decision::ask, true, nullptr, call_.tool + " cannot be undone");
}

void Judge::judge_split(const ShellSplit& split, int nesting) {
  for (const ShellCommand& cmd : split.commands) judge_command(cmd, nesting);
  if (split.substitution) raise(Decision::ask, false, nullptr, "command substitution always asks");
  if (split.incomplete)
    raise(Decision::ask, false, nullptr, "the shell would not run it as written: " + split.problem);
  else if (split.unsupported)
    raise(Decision::ask, false, nullptr, "it holds " + split.problem + ", which is not judged");
}

enum class Match { no, maybe, yes };

// Whether the rule's words start `words`. A word the shell expands may be any word: it makes the
// match a "maybe", which the rules that deny or ask take for a question and those that allow for
// no match.
Match prefix_match(const Rule& r, const Words& words) {
  if (words.text.size() < r.command.size()) return Match::no;
  Match m = Match::yes;
  for (std::size_t i = 0; i < r.command.size(); ++i) {
    if (words.expands[i]) {
      m = Match::maybe;
      continue;
    }
    const auto& choices = r.command[i];
    if (std::find(choices.begin(), choices.end(), words.text[i]) == choices.end()) return Match::no;
  }
  return m;
}

void Judge::judge_command(const ShellCommand& cmd, int nesting) {
  Words raw, eff;
  raw.text.reserve(cmd.words.size());
  for (const ShellWord& w : cmd.words) {
    raw.text.push_back(w.text);
    raw.expands.push_back(w.expands);
  }
  eff.text = effective_words(raw.text);
  for (const std::string& w : eff.text) eff.expands.push_back(expands(w));

  // The paths the command names, worked out once, and only when a rule asks about paths.
  const bool paths_wanted = any_path_rule_;
  std::vector<const PathForms*> arg_paths;  // the arguments after the command name, then the files
  std::vector<std::size_t> arg_word;        // the word each came from (npos for a redirection)
  if (paths_wanted) {
    for (std::size_t i = 1; i < cmd.words.size(); ++i) {
      ShellWord w = cmd.words[i];
      if (w.text.starts_with("-")) {
        std::size_t eq = w.text.find('=');
        if (eq == std::string::npos) continue;
        w.text = w.text.substr(eq + 1);
      }
      word_paths(w, arg_paths);
      arg_word.resize(arg_paths.size(), i);
    }
    for (const ShellRedirect& rd : cmd.redirects) {
      if (rd.op == "<<" || rd.op == "<<-" || rd.op == "<<<") continue;
      if ((rd.op == ">&" || rd.op == "<&") && !rd.writes_file()) continue;
      word_paths(rd.target, arg_paths);
      arg_word.resize(arg_paths.size(), std::string::npos);
    }
  }

  std::vector<const Rule*> candidates, hits, maybes;
  shell_candidates(raw, eff, candidates);
  for (const Rule* r : candidates) {
    const bool strict = r->decision != Decision::allow;
    if (!r->command.empty()) {
      // An allow rule does not cover a command run with variables set before it: they can make
      // the same programme do something else (GIT_SSH_COMMAND, LD_PRELOAD).
      Match m = prefix_match(*r, raw);
      if (strict && m != Match::yes) m = std::max(m, prefix_match(*r, eff));
      if (!strict && (m != Match::yes || !cmd.assignments.empty())) continue;
      if (m == Match::no) continue;
      if (m == Match::maybe) {
        maybes.push_back(r);
        continue;
      }
    }
    if (r->has_path()) {
      if (!strict) {
        if (r->command.empty()) continue;  // a path alone never lets a command line run
        bool all = true;
        for (std::size_t k = 0; k < arg_paths.size() && all; ++k)
          if (arg_word[k] == std::string::npos || arg_word[k] >= r->command.size())
            all = forms_match(*r, *arg_paths[k]);
        if (!all) continue;
      } else {
        bool any = false;
        for (const PathForms* f : arg_paths) any = any || forms_match(*r, *f);
        if (!any) continue;
      }
    }
    hits.push_back(r);
  }

  if (!raise_rules(hits)) {
    std::string reason = destructive_reason(eff.text);
    if (!reason.empty()) raise(Decision::ask, true, nullptr, reason);
  }
  for (const Rule* r : maybes) {
    matched(r);
    raise(Decision::ask, false, r,
          std::string("a word known only when it runs may make it a command this rule ") +
              (r->decision == Decision::deny ? "denies" : "asks about"));
  }
  // Some forms always ask, whatever the rules allow.
  if (!cmd.words.empty() && cmd.words[0].expands)
    raise(Decision::ask, false, nullptr, "the command's name is known only when it runs");
  for (const ShellRedirect& rd : cmd.redirects) {
    if (!rd.writes_file()) continue;
    const std::string& target = rd.target.text;
    if (target == "/dev/null" || target == "/dev/stdout" || target == "/dev/stderr") continue;
    if (rd.target.expands && !target.starts_with("~")) {
      raise(Decision::ask, false, nullptr, "output goes to a file known only when it runs");
      continue;
    }
    std::string path = target;
    if (path == "~" || path.starts_with("~/")) path = home_dir() + path.substr(1);
    const PathForms& f = forms_of(path);
    if (!f.all_inside)
      raise(Decision::ask, false, nullptr, "output is redirected outside the working directory");
    struct stat st {};
    if (rd.truncates() && ::stat(_resolve(call_.workdir, path).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode) && hits.empty())
      raise(Decision::ask, true, nullptr, rd.op + " onto an existing file cannot be undone");
  }
  std::vector<HiddenScript> scripts = hidden_scripts(eff.text);
  // "env -S SCRIPT" shows only in the words as written: the effective ones drop env.
  if (raw.text != eff.text)
    for (HiddenScript& h : hidden_scripts(raw.text)) scripts.push_back(std::move(h));
  for (const HiddenScript& h : scripts) {
    raise(Decision::ask, false, nullptr, h.why + " and always asks");
    if (nesting < kMaxScriptNesting) judge_split(split_shell(h.script), nesting + 1);
  }
}

}  // namespace

std::string_view approval_mode_name(ApprovalMode mode) {
  switch (mode) {
    case ApprovalMode::ask:
      return "ask";
    case ApprovalMode::automatic:
      return "auto";
    case ApprovalMode::never:
      return "never";
    case ApprovalMode::yolo:
      return "yolo";
  }
  return "ask";
}

std::optional<ApprovalMode> parse_approval_mode(std::string_view name) {
  for (ApprovalMode m :
       {ApprovalMode::ask, ApprovalMode::automatic, ApprovalMode::never, ApprovalMode::yolo})
    if (approval_mode_name(m) == name) return m;
  return std::nullopt;
}

std::string shell_command_of(const Json& args) {
  if (!args.is_object()) return "";
  auto it = args.find("command");
  return it != args.end() && it->is_string() ? it->get<std::string>() : "";
}

Judgement judge_call(const RuleBook& book, const CallFacts& call) {
  return Judge(book, call).run();
}

Decision decide_with_mode(const Judgement& j, ApprovalMode mode) {
  if (j.decision != Decision::ask) return j.decision;
  switch (mode) {
    case ApprovalMode::ask:
      return Decision::ask;
    case ApprovalMode::automatic:
      return j.destructive ? Decision::ask : Decision::allow;
    case ApprovalMode::never:
      return Decision::deny;
    case ApprovalMode::yolo:
      return Decision::allow;
  }
  return Decision::ask;
}

}  // namespace velkor
