#include "rules/shell_danger.h"

#include <algorithm>
#include <string_view>

#include "platform/text.h"

namespace velkor {
namespace {

using Words = std::vector<std::string>;

std::string base_name(const std::string& word) {
  std::size_t slash = word.rfind('/');
  return slash == std::string::npos || slash + 1 == word.size() ? word : word.substr(slash + 1);
}

bool one_of(std::string_view w, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), w) != set.end();
}

bool is_short_cluster(const std::string& w) { return w.size() > 1 && w[0] == '-' && w[1] != '-'; }

// A programme that runs the rest of its words as a command, and its options that take a value.
struct Wrapper {
  std::string_view name;
  std::initializer_list<std::string_view> options_with_value;
  bool skips_assignments = false;  // env: NAME=value words come before the command
  int leading_operands = 0;        // timeout: its duration comes before the command
};

const Wrapper kWrappers[] = {
    {"sudo", {"-u", "-g", "-C", "-D", "-h", "-p", "-r", "-t", "-U", "-T", "--user", "--group"}},
    {"doas", {"-u", "-C"}},
    {"env", {"-u", "-C", "-S", "--unset", "--chdir", "--split-string"}, true},
    {"nice", {"-n", "--adjustment"}},
    {"nohup", {}},
    {"setsid", {}},
    {"time", {"-f", "-o", "--format", "--output"}},
    {"command", {}},
    {"builtin", {}},
    {"exec", {"-a"}},
    {"timeout", {"-s", "-k", "--signal", "--kill-after"}, false, 1},
    {"stdbuf", {"-i", "-o", "-e"}},
    {"ionice", {"-c", "-n", "-p", "-P", "-u"}},
    {"xargs",
     {"-n", "-I", "-i", "-L", "-l", "-P", "-d", "-s", "-E", "-e", "-a", "--max-args", "--replace",
      "--max-lines", "--max-procs", "--delimiter", "--arg-file"}},
};

const Wrapper* wrapper_of(const std::string& name) {
  for (const Wrapper& w : kWrappers)
    if (w.name == name) return &w;
  return nullptr;
}

bool is_assignment_word(const std::string& w) {
  std::size_t eq = w.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  for (std::size_t i = 0; i < eq; ++i) {
    char c = w[i];
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          (i > 0 && c >= '0' && c <= '9')))
      return false;
  }
  return true;
}

// The index of the first word after the wrapper at `i` and its options; `words.size()` when the
// wrapper runs nothing.
std::size_t after_wrapper(const Words& words, std::size_t i, const Wrapper& w) {
  ++i;
  int operands = w.leading_operands;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word == "--") return i + 1 + static_cast<std::size_t>(operands);
    if (w.skips_assignments && is_assignment_word(word)) {
      ++i;
      continue;
    }
    if (word.size() > 1 && word[0] == '-') {
      std::string_view opt = word;
      std::size_t eq = opt.find('=');
      if (eq != std::string_view::npos) {
        ++i;
        continue;
      }
      bool takes_value = false;
      for (std::string_view o : w.options_with_value) takes_value = takes_value || o == opt;
      i += takes_value ? 2 : 1;
      continue;
    }
    if (operands > 0) {
      --operands;
      ++i;
      continue;
    }
    return i;
  }
  return i;
}

// git's options before the subcommand, and which of them take a value.
std::size_t git_subcommand_at(const Words& words) {
  std::size_t i = 1;
  while (i < words.size() && words[i].size() > 1 && words[i][0] == '-') {
    const std::string& w = words[i];
    i += one_of(w, {"-C", "-c", "--git-dir", "--work-tree", "--namespace", "--exec-path"}) ? 2 : 1;
  }
  return i;
}

bool has_word(const Words& w, std::size_t from, std::initializer_list<std::string_view> set) {
  for (std::size_t i = from; i < w.size(); ++i)
    if (one_of(w[i], set)) return true;
  return false;
}

// A short-option cluster holding `letter` ("-Rf"), or one of the long forms.
bool has_flag(const Words& w, std::size_t from, char letter,
              std::initializer_list<std::string_view> long_forms) {
  for (std::size_t i = from; i < w.size(); ++i) {
    if (w[i] == "--") return false;
    if (is_short_cluster(w[i]) && w[i].find(letter) != std::string::npos) return true;
    for (std::string_view l : long_forms)
      if (w[i] == l || w[i].starts_with(std::string(l) + "=")) return true;
  }
  return false;
}

// The commands of find's -exec, -execdir, -ok and -okdir actions.
std::vector<Words> find_actions(const Words& w) {
  std::vector<Words> out;
  for (std::size_t i = 1; i < w.size(); ++i) {
    if (!one_of(w[i], {"-exec", "-execdir", "-ok", "-okdir"})) continue;
    Words action;
    for (++i; i < w.size() && w[i] != ";" && w[i] != "+"; ++i) action.push_back(w[i]);
    if (!action.empty()) out.push_back(effective_words(action));
  }
  return out;
}

}  // namespace

Words effective_words(const Words& words) {
  std::size_t start = 0;
  // A bounded number of wrappers: "sudo sudo sudo …" gains nothing past a few.
  for (int rounds = 0; rounds < 16 && start < words.size(); ++rounds) {
    const Wrapper* w = wrapper_of(base_name(words[start]));
    if (!w) break;
    // "command -v x" and "command -V x" only look the name up.
    if (w->name == "command" && start + 1 < words.size() &&
        (words[start + 1] == "-v" || words[start + 1] == "-V"))
      return {};
    start = after_wrapper(words, start, *w);
  }
  if (start >= words.size()) return {};
  Words out(words.begin() + static_cast<std::ptrdiff_t>(start), words.end());
  out[0] = base_name(out[0]);
  if (out[0] == "git") {
    std::size_t sub = git_subcommand_at(out);
    out.erase(out.begin() + 1,
              out.begin() + static_cast<std::ptrdiff_t>(std::min(sub, out.size())));
  }
  return out;
}

std::string destructive_reason(const Words& w) {
  if (w.empty()) return "";
  const std::string& name = w[0];
  const char* const kUndone = " cannot be undone";
  if (one_of(name, {"rm", "rmdir", "unlink", "shred", "truncate", "dd"}) ||
      name.starts_with("mkfs"))
    return name + kUndone;
  if (name == "git" && w.size() > 1) {
    const std::string& sub = w[1];
    if (sub == "reset" && has_word(w, 2, {"--hard"}))
      return "git reset --hard" + std::string(kUndone);
    if (sub == "clean") return "git clean" + std::string(kUndone);
    if (sub == "checkout" && has_word(w, 2, {"--"}))
      return "git checkout --" + std::string(kUndone);
    if (sub == "restore") return "git restore" + std::string(kUndone);
    if (sub == "push") {
      for (std::size_t i = 2; i < w.size(); ++i) {
        const std::string& a = w[i];
        if (a.starts_with("--force") || (is_short_cluster(a) && a.find('f') != std::string::npos))
          return "git push --force" + std::string(kUndone);
      }
    }
    return "";
  }
  if ((name == "chmod" || name == "chown") && has_flag(w, 1, 'R', {"--recursive"}))
    return name + " -R" + kUndone;
  if (name == "find") {
    if (has_word(w, 1, {"-delete"})) return "find -delete" + std::string(kUndone);
    for (const Words& action : find_actions(w)) {
      std::string inner = destructive_reason(action);
      if (!inner.empty()) return "find -exec " + inner;
    }
  }
  return "";
}

std::vector<HiddenScript> hidden_scripts(const Words& w) {
  std::vector<HiddenScript> out;
  if (w.empty()) return out;
  const std::string& name = w[0];
  if (name == "eval") {
    out.push_back(
        {"eval runs a command line made when it runs", join(Words(w.begin() + 1, w.end()), " ")});
  } else if (one_of(name, {"sh", "bash", "dash", "zsh", "ksh", "ash", "mksh", "fish", "busybox"})) {
    for (std::size_t i = 1; i < w.size(); ++i) {
      if (w[i] == "--" || !is_short_cluster(w[i])) break;
      if (w[i].find('c') != std::string::npos) {
        out.push_back({name + " -c runs another command line", i + 1 < w.size() ? w[i + 1] : ""});
        break;
      }
    }
  } else if (name == "env") {
    for (std::size_t i = 1; i + 1 < w.size(); ++i)
      if (w[i] == "-S" || w[i] == "--split-string")
        out.push_back({"env -S runs another command line", w[i + 1]});
  } else if (name == "find") {
    for (const Words& action : find_actions(w))
      for (HiddenScript& h : hidden_scripts(action)) out.push_back(std::move(h));
  }
  return out;
}

}  // namespace velkor
