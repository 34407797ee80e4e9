#include "agent/instructions.h"

#include <cerrno>
#include <optional>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/json_text.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "term/style.h"
#include "tools/tool_args.h"
#include "tools/tool_set.h"

namespace velkor {
namespace {

const char* const kGlobalShown = "~/.velkor/AGENTS.md";

std::string bytes_text(std::size_t n) {
  return fmt_thousands(static_cast<long long>(n)) + " bytes";
}

// The text of one instruction file; nothing when there is none. A file that must not be read
// raises FileReadError saying why; `inside` (when not empty) is the tree it must resolve into.
std::optional<std::string> read_instruction(const std::string& path, const std::string& inside) {
  const std::string resolved = _resolve(path_dirname(path), path_basename(path));
  if (!inside.empty() && !path_within(resolved, inside)) {
    if (!path_exists(path)) return std::nullopt;
    throw FileReadError("it points outside the repository");
  }
  std::string bytes;
  try {
    bytes = read_file_bytes(path, {.regular_only = true, .max_bytes = kInstructionFileMaxBytes});
  } catch (const FileTooLarge&) {
    throw FileReadError("it is larger than 64 KB");
  } catch (const FileReadError&) {
    throw FileReadError("it is not a regular file");
  } catch (const OsError& e) {
    if (e.err() == ENOENT) return std::nullopt;
    if (e.err() == EISDIR) throw FileReadError("it is not a regular file");
    throw FileReadError(e.what());
  }
  if (bytes.find('\0') != std::string::npos) throw FileReadError("it is binary");
  return bytes_to_text(bytes);
}

bool is_fence(std::string_view line) {
  std::string s = strip(line);
  return starts_with(s, "```") || starts_with(s, "~~~");
}

// Imports of one file expanded in place. `stack` holds the files being expanded (cycle check);
// notes collect the imports left out.
struct Importer {
  std::string inside;  // imports must resolve into this tree
  std::vector<std::string> stack;
  std::vector<std::string>* notes;

  std::string expand(const std::string& text, const std::string& file) {
    std::string out;
    out.reserve(text.size());
    bool in_fence = false;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t lf = text.find('\n', start);
      std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
      std::string_view line(text.data() + start, end - start);
      start = end;
      if (is_fence(line)) in_fence = !in_fence;
      std::string target = in_fence ? "" : import_target(line);
      std::optional<std::string> imported;
      if (!target.empty()) imported = import(target, file);
      if (!imported) {
        out += line;
        continue;
      }
      out += *imported;
      if (!imported->empty() && imported->back() != '\n' && line.back() == '\n') out += '\n';
    }
    return out;
  }

  std::optional<std::string> import(const std::string& target, const std::string& file) {
    const std::string from = path_dirname(file);
    const std::string resolved = _resolve(from, target);
    auto refuse = [&](const std::string& why) -> std::optional<std::string> {
      notes->push_back("@" + target + " not imported: " + why);
      return std::nullopt;
    };
    if (stack.size() > static_cast<std::size_t>(kMaxImportDepth))
      return refuse("imports go at most " + std::to_string(kMaxImportDepth) + " deep");
    for (const auto& open : stack)
      if (open == resolved) return refuse("it imports itself (a cycle)");
    if (!path_within(resolved, inside)) return refuse("it is outside the repository");
    std::optional<std::string> text;
    try {
      text = read_instruction(resolved, inside);
    } catch (const FileReadError& e) {
      return refuse(e.what());
    }
    if (!text) return refuse("there is no such file");
    stack.push_back(resolved);
    std::string expanded = expand(*text, resolved);
    stack.pop_back();
    return expanded;
  }
};

// The nearest directory from `workdir` up that holds ".git"; `workdir` itself when none does.
std::string repository_root(const std::string& workdir) {
  for (std::string dir = workdir;; dir = path_dirname(dir)) {
    if (path_exists(path_join(dir, ".git"))) return dir;
    if (dir == "/" || dir.empty()) return workdir;
  }
}

// `path` relative to `root` for the user ("." for the root itself).
std::string relative_to(const std::string& path, const std::string& root) {
  if (path == root) return ".";
  if (root == "/") return path.substr(1);
  if (path_within(path, root)) return path.substr(root.size() + 1);
  return path;
}

// The directories from `top` (excluded) down to `dir` (included); empty unless `dir` is below
// `top`.
std::vector<std::string> directories_below(const std::string& top, const std::string& dir) {
  std::vector<std::string> out;
  if (dir == top || !path_within(dir, top)) return out;
  std::string at = top;
  for (std::string_view part : path_components(std::string_view(dir).substr(top.size())))
    out.push_back(at = path_join(at, std::string(part)));
  return out;
}

// The bytes of the files that count against the budget (the notes of cuts do not).
// `path` joined to `workdir` and made absolute without touching the file system: "." and ".."
// applied, links not followed. The look-up only needs the directory a path names; a link in it
// is resolved once, when a file found there is read.
std::string lexical_path(const std::string& workdir, const std::string& path) {
  const std::string full = !path.empty() && path[0] == '/' ? path : workdir + "/" + path;
  std::vector<std::string_view> parts;
  for (std::string_view part : path_components(full)) {
    if (part != "..")
      parts.push_back(part);
    else if (!parts.empty())
      parts.pop_back();
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

std::size_t total_kept(const std::vector<InstructionFile>& files) {
  std::size_t n = 0;
  for (const auto& f : files) n += f.bytes - f.cut;
  return n;
}

}  // namespace

InstructionOptions instruction_options(const std::vector<std::string>& extra_names,
                                       long long budget) {
  InstructionOptions options;
  options.names = {"AGENTS.override.md", "AGENTS.md"};
  for (const auto& name : extra_names) {
    // A name that reaches into another directory would read files the chain does not govern.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      continue;
    bool known = false;
    for (const auto& n : options.names) known = known || n == name;
    if (!known) options.names.push_back(name);
  }
  options.budget = budget < 0 ? 0 : budget;
  options.global_file = home_path(".velkor/AGENTS.md");
  return options;
}

void ProjectInstructions::discover(const std::string& workdir, const InstructionOptions& options) {
  options_ = options;
  workdir_ = workdir;
  root_ = repository_root(workdir);
  chain_.clear();
  refused_.clear();
  warnings_.clear();

  struct Place {
    std::string path, shown, inside;
  };
  std::vector<Place> places;
  if (!options.global_file.empty() && path_exists(options.global_file))
    // The user's own file may be a link (into a dotfiles checkout, say); its imports stay beside
    // what it links to.
    places.push_back({options.global_file, kGlobalShown, ""});
  std::vector<std::string> dirs{root_};
  for (auto& dir : directories_below(root_, workdir_)) dirs.push_back(std::move(dir));
  for (const auto& dir : dirs) {
    for (const auto& name : options.names) {
      std::string path = path_join(dir, name);
      if (!path_exists(path)) continue;
      places.push_back({path, relative_to(path, root_), root_});
      break;
    }
  }

  for (const auto& place : places) {
    InstructionFile file;
    file.path = place.path;
    file.shown = place.shown;
    try {
      std::optional<std::string> text = read_instruction(place.path, place.inside);
      if (!text) continue;
      const std::string resolved = _resolve(path_dirname(place.path), path_basename(place.path));
      Importer importer{
          place.inside.empty() ? path_dirname(resolved) : place.inside, {resolved}, &file.notes};
      file.text = importer.expand(*text, resolved);
    } catch (const FileReadError& e) {
      refused_.push_back({place.shown, e.what()});
      warnings_.push_back("Instructions in " + place.shown + " ignored: " + e.what());
      continue;
    }
    file.bytes = file.text.size();
    chain_.push_back(std::move(file));
  }

  std::vector<std::size_t> sizes;
  for (const auto& f : chain_) sizes.push_back(f.bytes);
  const std::vector<std::size_t> kept =
      fit_to_budget(sizes, static_cast<std::size_t>(options.budget));
  std::vector<std::string> cuts;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    InstructionFile& f = chain_[i];
    if (kept[i] >= f.bytes) continue;
    f.cut = f.bytes - kept[i];
    f.text = cut_to(f.text, kept[i]);
    cuts.push_back(f.shown + " by " + bytes_text(f.cut));
  }
  if (!cuts.empty())
    warnings_.push_back("Project instructions are over the " +
                        _hsize(static_cast<double>(options.budget)) +
                        " budget (instruction_bytes): cut " + join(cuts, ", "));
}

std::size_t ProjectInstructions::bytes_used() const {
  return total_kept(chain_) + total_kept(nested_);
}

std::string ProjectInstructions::prompt_block() const {
  if (chain_.empty()) return "";
  std::string out = "\n## Project Instructions\n";
  for (const auto& f : chain_) {
    out += "\n### " + f.path + "\n" + f.text;
    if (!f.text.empty() && f.text.back() != '\n') out += '\n';
  }
  return out;
}

ProjectInstructions::Addition ProjectInstructions::nested_for(
    const std::vector<std::string>& paths) {
  Addition out;
  for (const auto& path : paths) {
    // A path met before was dealt with then: the common case costs one look in a set.
    if (!known_paths_.insert(path).second) continue;
    if (known_paths_.size() > kMaxKnownPaths) known_paths_ = {path};
    const std::string dir = is_directory(path) ? path : path_dirname(path);
    // Every directory above one looked at was looked at too: the common case stops here.
    if (looked_at_.count(dir)) continue;
    for (const auto& below : directories_below(workdir_, dir))
      if (looked_at_.insert(below).second) look_in(below, paths, out);
  }
  if (!out.text.empty()) added_texts_.push_back(out.text);
  return out;
}

void ProjectInstructions::look_in(const std::string& dir, const std::vector<std::string>& named,
                                  Addition& out) {
  for (const auto& name : options_.names) {
    const std::string path = path_join(dir, name);
    if (!path_exists(path)) continue;
    InstructionFile file;
    file.path = path;
    file.shown = relative_to(path, root_);
    try {
      std::optional<std::string> text = read_instruction(path, root_);
      if (!text) return;
      const std::string resolved = _resolve(dir, name);
      Importer importer{root_, {resolved}, &file.notes};
      file.text = importer.expand(*text, resolved);
    } catch (const FileReadError& e) {
      refused_.push_back({file.shown, e.what()});
      out.warnings.push_back("Instructions in " + file.shown + " ignored: " + e.what());
      return;
    }
    file.bytes = file.text.size();
    const std::size_t budget = static_cast<std::size_t>(options_.budget);
    const std::size_t used = bytes_used();
    const std::size_t room = used < budget ? budget - used : 0;
    if (file.bytes > room) {
      file.cut = file.bytes - room;
      file.text = cut_to(file.text, room);
      out.warnings.push_back("Instructions in " + file.shown + " cut by " + bytes_text(file.cut) +
                             " to fit the " + _hsize(static_cast<double>(budget)) + " budget");
    }
    // A call that reads the file itself has its text already.
    bool read_by_call = false;
    for (const auto& p : named) read_by_call = read_by_call || p == path;
    if (!read_by_call) {
      out.text += "\n\n" + nested_heading(path, dir) + "\n" + file.text;
      out.shown.push_back(file.shown);
    }
    nested_.push_back(std::move(file));
    return;
  }
}

void ProjectInstructions::forget_nested() {
  nested_.clear();
  looked_at_.clear();
  known_paths_.clear();
  added_texts_.clear();
}

std::string ProjectInstructions::without_added(const std::string& content) const {
  for (const auto& added : added_texts_)
    if (ends_with(content, added)) return content.substr(0, content.size() - added.size());
  return content;
}

std::vector<std::string> paths_named(const ToolRow* row, const Json& args,
                                     const std::string& workdir) {
  std::vector<std::string> paths;
  if (!row || !args.is_object()) return paths;
  switch (row->tool_class) {
    case ToolClass::read_only:
    case ToolClass::edit:
    case ToolClass::destructive:
      break;
    default:
      return paths;
  }
  for (const std::string& path : path_arguments(args)) paths.push_back(lexical_path(workdir, path));
  return paths;
}

std::vector<std::string> attach_nested_instructions(ProjectInstructions& instructions,
                                                    const ToolRow* row, const Json& args,
                                                    const std::string& workdir, TR& result) {
  std::vector<std::string> paths = paths_named(row, args, workdir);
  if (paths.empty()) return {};
  ProjectInstructions::Addition added = instructions.nested_for(paths);
  if (!added.text.empty()) {
    result.data += added.text;
    result.preview += "\n◦ instructions added from " + join(added.shown, ", ");
  }
  return added.warnings;
}

std::vector<std::size_t> fit_to_budget(const std::vector<std::size_t>& sizes, std::size_t budget) {
  std::size_t total = 0;
  for (std::size_t s : sizes) total += s;
  std::size_t excess = total > budget ? total - budget : 0;
  std::vector<std::size_t> kept;
  for (std::size_t s : sizes) {
    const std::size_t cut = std::min(s, excess);
    excess -= cut;
    kept.push_back(s - cut);
  }
  return kept;
}

std::string cut_to(const std::string& text, std::size_t keep) {
  if (keep >= text.size()) return text;
  std::size_t end = keep;
  // Back to the start of the character that the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out = text.substr(0, end);
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out + "[… " + bytes_text(text.size() - end) + " cut to fit the instruction budget]\n";
}

std::string import_target(std::string_view line) {
  std::string s = strip(line);
  if (s.size() < 2 || s[0] != '@' || s[1] == '@') return "";
  for (char ch : s)
    if (ch == ' ' || ch == '\t') return "";
  return s.substr(1);
}

std::string nested_heading(const std::string& path, const std::string& dir) {
  return "── Instructions from " + path + " (they apply to the files under " + dir + "/) ──";
}

}  // namespace velkor
