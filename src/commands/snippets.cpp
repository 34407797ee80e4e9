// /snippet: named pieces of assistant replies kept in the home directory and put back into the
// conversation as context.
#include <algorithm>
#include <chrono>

#include "agent/agent.h"
#include "commands/sessions.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "term/report.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

// An entry without text content (or one that is not even an object) counts as empty text.
std::string snippet_content(const Json& entry) {
  if (!entry.is_object()) return "";
  auto it = entry.find("content");
  return it != entry.end() && it->is_string() ? it->get<std::string>() : "";
}

// Follows the same rule as the content: a missing or non-text "lang" gives empty text, so the
// entry can still be listed.
std::string snippet_lang(const Json& entry) {
  if (!entry.is_object()) return "";
  auto it = entry.find("lang");
  return it != entry.end() && it->is_string() ? it->get<std::string>() : "";
}

// Text after the last line feed counts as a line even when empty: "x = 1\ny = 2\n" gives "3 lines"
// and empty text gives "1 lines".
std::string lines_text(const std::string& content) {
  return std::to_string(line_count(content)) + " lines";
}

void list_snippets(const Json& snippets) {
  if (snippets.empty()) {
    print_note("No snippets saved. Use /snippet save <name>");
    return;
  }
  p();
  p(c(bCYN, BOLD, "  Saved Snippets"));
  p(c(bBLK, "  " + repeat("─", 40)));
  for (const auto& [name, entry] : snippets.items()) {
    p("  " + c(bYLW, BOLD, pad_to(visible_name(name), 20)) + " " +
      c(bBLK, lines_text(snippet_content(entry)) + "  " + visible_name(snippet_lang(entry))));
  }
  p(c(bBLK, "  /snippet <name> to insert · /snippet save <name> to save"));
  p();
}

// The latest assistant text of the conversation; messages that only call tools are passed over.
const Json* last_assistant_text(const Json& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    // The object test must come first, since value() throws on any other type. The null default
    // makes a message without a role compare unequal.
    if (!it->is_object() || it->value("role", Json()) != "assistant") continue;
    auto content = it->find("content");
    if (content != it->end() && content->is_string() &&
        !content->get_ref<const std::string&>().empty()) {
      // Points into the conversation, so it is valid only until messages changes; save_snippet
      // finishes with it before anything is added.
      return &*content;
    }
  }
  return nullptr;
}

void save_snippet(Agent& agent, Json& snippets, const std::string& name) {
  if (name.empty()) {
    print_usage("/snippet save <name>");
    return;
  }
  const Json* text = last_assistant_text(agent.messages);
  if (!text) {
    p(c(bRED, "  No assistant message to save."));
    return;
  }
  Json entry = Json::object();
  entry["content"] = *text;
  entry["lang"] = "";
  entry["saved"] = saved_time_text(std::chrono::system_clock::now());
  // An existing name keeps its place in the file.
  snippets[name] = std::move(entry);
  // Written before the success line. An OsError leaves through cmd_snippet, so success is not
  // reported for a failed write.
  _save_snippets(snippets);
  print_ok("Saved snippet '" + name + "' (" + lines_text(text->get<std::string>()) + ")");
}

void delete_snippet(Json& snippets, const std::string& name) {
  if (!snippets.contains(name)) {
    p(c(bRED, "  Snippet '" + visible_name(name) + "' not found."));
    return;
  }
  snippets.erase(name);
  _save_snippets(snippets);
  print_ok("Deleted snippet '" + name + "'");
}

void insert_snippet(Agent& agent, const Json& snippets, const std::string& name) {
  auto it = snippets.find(name);
  if (it == snippets.end()) {
    p(c(bRED, "  Snippet '" + visible_name(name) + "' not found. /snippet to list."));
    return;
  }
  const std::string content = snippet_content(*it);
  agent.messages.push_back(
      {{"role", "user"}, {"content", "[Snippet: " + name + "]\n\n" + content}});
  print_ok("Inserted snippet '" + name + "' into context (" + lines_text(content) + ")");
  agent.autosave();
}

}  // namespace

std::string _SNIPPETS_FILE() { return home_path(".velkor_snippets.json"); }

Json _load_snippets() {
  std::string bytes;
  try {
    // 16 << 20 is 16,777,216 bytes, or 16 MiB.
    bytes = read_file_bytes(_SNIPPETS_FILE(), {.regular_only = true, .max_bytes = 16LL << 20});
  } catch (const OsError&) {
    return Json::object();
  } catch (const FileReadError&) {
    return Json::object();
  }
  // Undecodable bytes become U+FFFD as in every text file read, rather than losing the file.
  auto value = try_parse_json(decode_utf8_lossy(bytes));
  if (!value || !value->is_object()) return Json::object();
  return std::move(*value);
}

void _save_snippets(const Json& snippets) {
  write_file_atomic(_SNIPPETS_FILE(), dump_indented(snippets), {.home_file = true});
}

std::vector<std::string> snippet_names() {
  std::vector<std::string> names;
  const Json snippets = _load_snippets();  // items() does not keep a temporary alive
  for (const auto& [name, entry] : snippets.items()) names.push_back(name);
  // items() follows the order of the file, so the names need sorting.
  std::sort(names.begin(), names.end());
  return names;
}

// "save" and "del" are tested before names, so a snippet called "save" cannot be inserted. Those
// two take the whole stripped tail as the name, while inserting uses the first word: "code and the
// rest" inserts "code".
void cmd_snippet(Agent& agent, const std::string& rest) {
  auto [word, tail] = split_first_word(strip(rest));
  Json snippets = _load_snippets();
  if (word.empty()) {
    list_snippets(snippets);
  } else if (word == "save") {
    save_snippet(agent, snippets, strip(tail));
  } else if (word == "del") {
    delete_snippet(snippets, strip(tail));
  } else {
    insert_snippet(agent, snippets, word);
  }
}

}  // namespace velkor
