#include "rules/remember.h"

#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/paths.h"
#include "rules/shell_split.h"

namespace velkor {
namespace {

const char* const kPathArgs[] = {"path", "src", "dest", "path_a", "path_b", "root"};

// `path` relative to `base` with "." and ".." applied, as components; nothing when outside.
std::optional<std::vector<std::string>> inside(const std::string& base, const std::string& workdir,
                                               const std::string& path) {
  std::string joined = path.starts_with("/") ? path : workdir + "/" + path;
  std::vector<std::string> parts;
  for (std::string_view c : path_components(joined)) {
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.emplace_back(c);
    }
  }
  std::vector<std::string> base_parts;
  for (std::string_view c : path_components(base)) base_parts.emplace_back(c);
  if (parts.size() < base_parts.size() ||
      !std::equal(base_parts.begin(), base_parts.end(), parts.begin()))
    return std::nullopt;
  return std::vector<std::string>(parts.begin() + static_cast<std::ptrdiff_t>(base_parts.size()),
                                  parts.end());
}

// The same rule, whatever the order of its members.
bool same_rule(const Json& a, const Json& b) {
  if (!a.is_object() || !b.is_object()) return false;
  for (const char* key : {"tool", "command", "path", "decision"}) {
    if (a.contains(key) != b.contains(key)) return false;
    if (a.contains(key) && a[key] != b[key]) return false;
  }
  return true;
}

Json rule_object(const std::string& tool) {
  Json r = Json::object();
  r["tool"] = tool;
  return r;
}

}  // namespace

std::vector<Json> answer_rules(const CallFacts& call, Decision decision, const std::string& base) {
  std::vector<Json> out;
  auto add = [&](Json r) {
    for (const Json& have : out)
      if (same_rule(have, r)) return;
    out.push_back(std::move(r));
  };
  const Json empty = Json::object();
  const Json& args = call.args && call.args->is_object() ? *call.args : empty;
  if (call.tool == kShellTool) {
    ShellSplit split = split_shell(shell_command_of(args));
    for (const ShellCommand& cmd : split.commands) {
      Json words = Json::array();
      for (const ShellWord& w : cmd.words) {
        if (w.expands || words.size() == 2) break;
        words.push_back(w.text);
      }
      if (words.empty()) continue;
      Json r = rule_object(call.tool);
      r["command"] = std::move(words);
      r["decision"] = std::string(decision_name(decision));
      add(std::move(r));
    }
    return out;
  }
  std::vector<std::vector<std::string>> folders;
  for (const char* key : kPathArgs) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) continue;
    auto parts = inside(base, call.workdir, it->get<std::string>());
    if (!parts) return {};
    if (!parts->empty()) parts->pop_back();
    folders.push_back(std::move(*parts));
  }
  Json r = rule_object(call.tool);
  if (!folders.empty()) {
    // One folder: the entries in it. Several: everything below the folder they share.
    std::vector<std::string> common = folders.front();
    bool same = true;
    for (const auto& f : folders) {
      same = same && f == folders.front();
      std::size_t n = 0;
      while (n < common.size() && n < f.size() && common[n] == f[n]) ++n;
      common.resize(n);
    }
    std::string folder;
    for (const auto& c : common) folder += c + "/";
    r["path"] = folder + (same ? "*" : "**");
  }
  r["decision"] = std::string(decision_name(decision));
  add(std::move(r));
  return out;
}

std::vector<WrittenRule> add_local_rules(RuleBook& book, const std::vector<Json>& rules,
                                         const TrustStore& trust) {
  const RulesPlace& place = book.place;
  if (place.workdir.empty()) throw RulesError("no project folder to keep rules in");
  const RuleFile current = load_rule_file(RuleScope::local, place);
  const bool was_in_force =
      !current.has_allow_rules() || trust.approved(trust_key(current), current.content);
  Json root = current.exists ? parse_json(current.content) : Json{{"rules", Json::array()}};
  if (root.is_object() && !root.contains("rules")) root["rules"] = Json::array();
  Json& list = root.is_object() ? root["rules"] : root;
  std::vector<std::size_t> indices;
  for (const Json& rule : rules) {
    std::size_t at = list.size();
    for (std::size_t i = 0; i < list.size(); ++i)
      if (same_rule(list[i], rule)) at = i;
    if (at == list.size()) list.push_back(rule);
    indices.push_back(at);
  }
  const std::string text = dump_indented(root) + "\n";
  RuleFile next = parse_rule_file(RuleScope::local, place, text);

  const std::string dir = path_dirname(next.path);
  if (!path_within(_resolve(place.workdir, dir), place.workdir))
    throw RulesError(next.shown + ": points outside the working directory");
  make_dirs(dir);
  if (!path_within(_resolve(place.workdir, next.path), place.workdir))
    throw RulesError(next.shown + ": points outside the working directory");
  next.trusted = was_in_force || !next.has_allow_rules();
  if (was_in_force && next.has_allow_rules()) trust.approve(trust_key(next), next.content);
  write_file_atomic(next.path, text);

  std::vector<WrittenRule> written;
  for (std::size_t i : indices) written.push_back({next.rules[i].source, next.rules[i].describe()});
  if (RuleFile* f = book.file(RuleScope::local)) {
    *f = std::move(next);
  } else {
    book.files.push_back(std::move(next));
  }
  return written;
}

}  // namespace velkor
