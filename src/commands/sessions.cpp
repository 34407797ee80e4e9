#include "commands/sessions.h"

#include <algorithm>
#include <stdexcept>

#include "agent/agent.h"
#include "agent/session_index.h"
#include "agent/session_lock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/fs_walk.h"
#include "platform/iso_time.h"
#include "platform/random_id.h"
#include "platform/text.h"
#include "term/report.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

constexpr std::string_view kJsonSuffix = ".json";

// A name that would reach outside the sessions folder, or that the system cannot store as a file
// name, is refused before anything is read or written.
bool valid_session_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Refuses an invalid name with its error line; true when the name may be used.
bool check_session_name(const std::string& name) {
  if (valid_session_name(name)) return true;
  print_error("invalid session name '" + name + "'");
  return false;
}

std::string session_path(const std::string& name) {
  return SESSIONS_DIR() + "/" + name + std::string(kJsonSuffix);
}

// The session files' names without ".json", in code-point order of the file names (UTF-8 byte
// order is code-point order).
std::vector<std::string> session_names_in_folder() {
  std::vector<std::string> files;
  for (auto& entry : list_directory(SESSIONS_DIR())) {
    if (entry.name.size() > kJsonSuffix.size() && entry.name.ends_with(kJsonSuffix)) {
      files.push_back(std::move(entry.name));
    }
  }
  std::sort(files.begin(), files.end());
  for (auto& file : files) file.resize(file.size() - kJsonSuffix.size());
  return files;
}

// A member shown in the listing: text as it is, anything else in its JSON form.
std::string member_text(const Json& session, const char* key) {
  auto it = session.find(key);
  if (it == session.end()) return "?";
  return it->is_string() ? it->get<std::string>() : dump_wire(*it);
}

std::string listing_line(const std::string& name) {
  Json session;
  try {
    session = read_json_file(session_path(name), name);
  } catch (const std::runtime_error&) {
    return "  " + c(bYLW, visible_name(name));
  }
  if (!session.is_object()) return "  " + c(bYLW, visible_name(name));
  auto messages = session.find("messages");
  std::size_t count = messages != session.end() && messages->is_array() ? messages->size() : 0;
  std::string details = cp_prefix(member_text(session, "saved"), 16) + "  " +
                        std::to_string(count) + " msgs  " + member_text(session, "workdir");
  return "  " + pad_to(c(bYLW, BOLD, visible_name(name)), 17) + c(bBLK, visible_name(details));
}

void list_sessions() {
  make_private_dir(SESSIONS_DIR());
  std::vector<std::string> names = session_names_in_folder();
  if (names.empty()) {
    print_note("No saved sessions.");
    return;
  }
  p();
  p(c(bCYN, BOLD, "  Saved Sessions"));
  p(c(bBLK, "  " + repeat("─", 40)));
  for (const auto& name : names) p(listing_line(name));
  p(c(bBLK, "\n  Usage: /open <name>"));
  p();
}

// The stored working directory, when it is an absolute path of an existing directory.
void restore_workdir(Agent& agent, const Json& session) {
  auto it = session.find("workdir");
  if (it == session.end() || !it->is_string()) return;
  const std::string& dir = it->get_ref<const std::string&>();
  if (dir.starts_with("/") && is_directory(dir)) agent.workdir = dir;
}

// The id an opened session goes on under: its own, unless that would overwrite what happened to
// the conversation since it was saved (a newer file of the id, or another live process that has
// it open); then a new one, and the session becomes a conversation of its own.
std::string opened_id(const std::string& id, const std::string& path) {
  if (newer_copy_exists(id, path) || conversation_holder(id)) return random_uuid();
  return id;
}

void open_session(Agent& agent, const std::string& name) {
  make_private_dir(SESSIONS_DIR());
  const std::string path = session_path(name);
  if (!path_exists(path)) {
    p(c(bRED, "  Session '" + visible_name(name) + "' not found."));
    return;
  }
  try {
    Json session = read_json_file(path, path);
    agent.messages = session_messages(session, path);
    agent.session_id = opened_id(session_id_of(session, path), path);
    restore_workdir(agent, session);
  } catch (const std::runtime_error& e) {
    print_error(e.what());
    return;
  }
  print_ok("Loaded '" + name + "'  (" + std::to_string(agent.messages.size()) + " messages)");
  agent.autosave();
}

std::string quick_save_name(std::chrono::system_clock::time_point t) {
  return "velkor_" + format_local_time(t, "%Y%m%d_%H%M%S") + ".json";
}

}  // namespace

void cmd_save(Agent& agent, const std::string& rest) {
  const std::string name = strip(rest);
  try {
    if (name.empty()) {
      // The bare name lands in the process's current directory, whatever the agent's is.
      const std::string file = quick_save_name(std::chrono::system_clock::now());
      write_file_atomic(file, dump_indented(agent.messages));
      print_ok("Saved to " + file);
      return;
    }
    if (!check_session_name(name)) return;
    make_private_dir(SESSIONS_DIR());
    const std::string path = session_path(name);
    write_file_atomic(path,
                      session_text(name, agent.ensure_session_id(),
                                   std::chrono::system_clock::now(), agent.workdir, agent.messages),
                      {.home_file = true});
    print_ok("Session saved as '" + name + "'  →  " + path);
  } catch (const std::runtime_error& e) {
    print_error(e.what());
  }
}

void cmd_open(Agent& agent, const std::string& rest) {
  const std::string name = strip(rest);
  if (name.empty()) {
    list_sessions();
    return;
  }
  if (!check_session_name(name)) return;
  open_session(agent, name);
}

void cmd_load(Agent& agent, const std::string& rest) {
  const std::string file = strip(rest);
  if (file.empty()) {
    print_usage("/load <file>");
    return;
  }
  try {
    Json messages = read_json_file(file, file);
    if (!is_message_list(messages)) {
      throw SessionFileError("'" + file + "' does not hold a list of chat messages");
    }
    agent.messages = std::move(messages);
    // A bare list has no id: loaded, it is a conversation of its own.
    agent.session_id = random_uuid();
  } catch (const std::runtime_error& e) {
    print_error(e.what());
    return;
  }
  print_ok("Loaded " + std::to_string(agent.messages.size()) + " messages");
  agent.autosave();
}

void cmd_rename(Agent&, const std::string& rest) {
  auto [old_name, new_name] = split_first_word(strip(rest));
  if (old_name.empty() || new_name.empty()) {
    print_usage("/rename <old_name> <new_name>");
    return;
  }
  if (!check_session_name(old_name) || !check_session_name(new_name)) return;
  make_private_dir(SESSIONS_DIR());
  const std::string from = session_path(old_name);
  const std::string to = session_path(new_name);
  if (!path_exists(from)) {
    p(c(bRED, "  Session '" + visible_name(old_name) + "' not found."));
    return;
  }
  try {
    rename_no_replace(from, to);
  } catch (const OsError& e) {
    if (e.err() != EEXIST) throw;
    p(c(bRED, "  Session '" + visible_name(new_name) + "' already exists."));
    return;
  }
  print_ok("Renamed '" + old_name + "' → '" + new_name + "'");
}

std::vector<std::string> saved_session_names() {
  try {
    return session_names_in_folder();
  } catch (const OsError&) {
    return {};
  }
}

std::vector<CommandRow> session_rows() {
  return {
      {{"/save"}, cmd_save, ArgKind::none},
      {{"/open"}, cmd_open, ArgKind::session_name},
      {{"/load"}, cmd_load, ArgKind::start_path},
      {{"/rename"}, cmd_rename, ArgKind::session_name},
      {{"/snippet"}, cmd_snippet, ArgKind::snippet_name},
  };
}

}  // namespace velkor
