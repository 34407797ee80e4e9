#include "commands/mentions.h"

#include <cstring>
#include <set>
#include <vector>

#include "commands/files_shell.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_walk.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "term/report.h"
#include "tools/workspace.h"

namespace velkor {
namespace {

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// What may follow a path at the end of a sentence or inside brackets: "see @a.py." or "(@a.py)".
bool is_closing_punctuation(char ch) { return ch != '\0' && std::strchr(".,;:!?)]}'\"`", ch); }

// The mentioned path and its status: the whole word, or the word without the punctuation that
// closes it, whichever names something first. nullopt when neither does.
std::optional<std::pair<std::string, FileStatus>> mentioned(std::string word,
                                                            const std::string& workdir) {
  while (!word.empty()) {
    if (auto st = stat_path(_resolve(workdir, word))) return std::make_pair(word, *st);
    if (!is_closing_punctuation(word.back())) break;
    word.pop_back();
  }
  return std::nullopt;
}

}  // namespace

std::string with_mentioned_files(const std::string& task, const std::string& workdir) {
  std::vector<std::string> blocks;
  std::set<std::string> taken;
  bool told_of_limit = false;
  for (std::size_t i = 0; i < task.size(); ++i) {
    if (task[i] != '@' || (i > 0 && !is_blank(task[i - 1]))) continue;
    std::size_t end = i + 1;
    while (end < task.size() && !is_blank(task[end])) ++end;
    auto found = mentioned(task.substr(i + 1, end - i - 1), workdir);
    i = end - 1;
    if (!found || found->second.is_dir()) continue;
    const auto& [word, st] = *found;
    const std::string full = _resolve(workdir, word);
    if (taken.count(full)) continue;
    if (!st.is_regular()) {
      print_warning("@" + word + " is not a regular file; it is sent as typed");
      continue;
    }
    if (blocks.size() == MAX_MENTIONED_FILES) {
      if (!told_of_limit)
        print_warning("Only the first " + std::to_string(MAX_MENTIONED_FILES) +
                      " files mentioned go with the task");
      told_of_limit = true;
      continue;
    }
    std::string text;
    try {
      text = read_text_file(full);
    } catch (const OsError& e) {
      print_warning("@" + word + " is sent as typed: " + e.what());
      continue;
    } catch (const FileReadError& e) {
      print_warning("@" + word + " is sent as typed: " + e.what());
      continue;
    }
    taken.insert(full);
    blocks.push_back(file_for_model(full, workdir, text));
    print_note("◦ " + name_for_model(full, workdir) + " goes with the task (" +
               std::to_string(line_count(text)) + " lines)");
  }
  if (blocks.empty()) return task;
  return task + "\n\n" + join(blocks, "\n\n");
}

}  // namespace velkor
