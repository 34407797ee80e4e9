// Project instruction files: the AGENTS.md files (and the like) that repositories keep for coding
// agents. The chain of them goes into the system prompt; the ones further down the tree are added
// to a tool's result when a tool first works there.
//
// The chain: the global file ~/.velkor/AGENTS.md, then from the repository root (the nearest
// ancestor of the working directory, itself included, that holds ".git"; else the working
// directory) down to the working directory, in each directory the first that exists of the
// names in InstructionOptions (AGENTS.override.md, AGENTS.md, then the setting
// instruction_files). A line "@path" outside code fences imports another file in its place,
// relative to the importing file, at most 5 deep, never in a cycle, never from outside the
// repository; an import that is refused leaves its line as it was, with a note for /instructions.
//
// Files are read like the project memory, because the repository chooses what they are and their
// text goes to the provider: only regular files that resolve inside the repository (the global
// file: a regular file), at most 64 KB each, not binary (no NUL byte), decoded as UTF-8 with
// U+FFFD and CR LF read as LF. Their text is sent as it is, escapes included; only what is shown
// on the terminal gets stand-ins.
//
// Budget: everything this module adds shares `budget` bytes (instruction_bytes, 32 KB by default).
// When the chain is over it, the root-most files are cut first (each keeps its beginning), so the
// files nearest the working directory stay whole, and one warning says which and by how much.
//
// Nested files: each directory below the working directory is looked at once, when a tool call
// first names a path in it (nothing is walked, so a large tree costs nothing more); a file found
// there is added to that call's result, within what the budget has left. After a compaction
// (forget_nested) a file is added again at the next touch, as the old result is gone.
//
// Discovery and reading go through platform/files.h and platform/paths.h; the budget, the import
// lines and the texts built for the prompt are pure. Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/json_fwd.h"
#include "tools/tool_result.h"

namespace velkor {

struct ToolRow;

inline constexpr long long kInstructionFileMaxBytes = 64 * 1024;
inline constexpr long long kDefaultInstructionBudget = 32 * 1024;
inline constexpr int kMaxImportDepth = 5;
// The most paths the look-up remembers before it starts again (then looks at each once more).
inline constexpr std::size_t kMaxKnownPaths = 100000;

struct InstructionOptions {
  std::vector<std::string> names;  // looked for in each directory, first found wins
  long long budget = kDefaultInstructionBudget;
  std::string global_file;  // "" for none
};

// The names AGENTS.override.md and AGENTS.md followed by `extra_names` (those that are plain file
// names), ~/.velkor/AGENTS.md as the global file, and `budget` (negative counts as 0).
InstructionOptions instruction_options(const std::vector<std::string>& extra_names,
                                       long long budget);

struct InstructionFile {
  std::string path;       // absolute
  std::string shown;      // for the user: relative to the repository root, or ~/.velkor/AGENTS.md
  std::string text;       // what is sent: imports in place, cut to the budget
  std::size_t bytes = 0;  // of the whole text with its imports, before any cut
  std::size_t cut = 0;    // bytes the budget took from its end
  std::vector<std::string> notes;  // imports left out, and why
};

// A file that was found but not read.
struct RefusedInstructionFile {
  std::string shown;
  std::string why;
};

class ProjectInstructions {
 public:
  // Finds and reads the chain for `workdir` (absolute, resolved), replacing the one before. The
  // directories looked at for nested files stay looked at.
  void discover(const std::string& workdir, const InstructionOptions& options);

  const std::string& root() const { return root_; }
  const std::string& workdir() const { return workdir_; }
  const InstructionOptions& options() const { return options_; }
  const std::vector<InstructionFile>& chain() const { return chain_; }
  const std::vector<InstructionFile>& nested() const { return nested_; }
  const std::vector<RefusedInstructionFile>& refused() const { return refused_; }
  // What the last discovery has to tell the user, one line each without styling: the files
  // refused and the budget line.
  const std::vector<std::string>& warnings() const { return warnings_; }
  // Bytes of the chain and of the nested files added since the last forget_nested.
  std::size_t bytes_used() const;

  // The block of the system prompt: "" without files; else "## Project Instructions" and each
  // file under a line naming its path, the global file and the root first.
  std::string prompt_block() const;

  // For the paths a tool call named (absolute, as paths_named gives them): the text to add to its
  // result for the nested files of directories not looked at before ("" when none), and what the
  // user should be told (warnings, without styling). Directories outside the working directory are
  // passed over.
  struct Addition {
    std::string text;
    std::vector<std::string> shown;  // the files added
    std::vector<std::string> warnings;
  };
  Addition nested_for(const std::vector<std::string>& paths);

  // Forgets which nested files were added (their results were summarised away): the next touch
  // adds them again.
  void forget_nested();
  // `content` without what nested_for added to it, for a summary that must leave the files out.
  std::string without_added(const std::string& content) const;

 private:
  void look_in(const std::string& dir, const std::vector<std::string>& named, Addition& out);

  InstructionOptions options_;
  std::string root_, workdir_;
  std::vector<InstructionFile> chain_;
  std::vector<InstructionFile> nested_;
  std::vector<RefusedInstructionFile> refused_;
  std::vector<std::string> warnings_;
  std::unordered_set<std::string> looked_at_;
  std::unordered_set<std::string> known_paths_;  // the paths nested_for was given before
  std::vector<std::string> added_texts_;
};

// The paths a call of `row` names (path, src, dest, root, and the paths of a files list), joined to
// `workdir` with "." and ".." applied (links are not followed); none for tools that run commands
// or talk to hosts.
std::vector<std::string> paths_named(const ToolRow* row, const Json& args,
                                     const std::string& workdir);

// Adds the nested instruction files of the directories the call worked in to its result (the
// model's text and the terminal's preview). Returns the warnings for the user.
std::vector<std::string> attach_nested_instructions(ProjectInstructions& instructions,
                                                    const ToolRow* row, const Json& args,
                                                    const std::string& workdir, TR& result);

// ---- pure parts ----

// The bytes each text keeps when texts of `sizes` (root-most first) share `budget`: the excess is
// taken from the root-most texts first.
std::vector<std::size_t> fit_to_budget(const std::vector<std::size_t>& sizes, std::size_t budget);
// The first `keep` bytes of `text`, ending on a whole UTF-8 character, and a line saying how much
// was cut when anything was.
std::string cut_to(const std::string& text, std::size_t keep);
// The target of an import line ("@docs/style.md", blanks around allowed), or "" when the line is
// no import.
std::string import_target(std::string_view line);
// The line that names a nested file in a tool result.
std::string nested_heading(const std::string& path, const std::string& dir);

}  // namespace velkor
