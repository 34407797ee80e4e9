// Conversation files as the tests need them: autosaves and saved sessions written with a chosen
// id, directory and age, and a live process of the test's own that holds a conversation open.
// Test code only.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "agent/autosave.h"
#include "agent/session_file.h"
#include "agent/session_lock.h"
#include "platform/json_text.h"
#include "platform/system_info.h"
#include "test_support.h"

namespace velkor::test {

// Ids that share their first four characters, and one that does not.
inline const std::string kIdA = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
inline const std::string kIdB = "1b4e9999-2fa1-41d2-883f-0016d3cca427";
inline const std::string kIdC = "c0ffee00-1111-4222-8333-444455556666";

inline Json user_and_reply(const std::string& task, const std::string& reply = "done") {
  return Json::array(
      {Json{{"role", "user"}, {"content", task}}, Json{{"role", "assistant"}, {"content", reply}}});
}

// Sets the file's time to `age` before now, so that listings order files as a test wants.
inline void age_file(const std::string& path, std::chrono::seconds age) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

// The autosave of conversation `id` of `workdir`, `age` old; its path.
inline std::string put_autosave(const std::string& workdir, const std::string& id,
                                const Json& messages,
                                std::chrono::seconds age = std::chrono::seconds{0}) {
  const std::string path = autosave_path(workdir, id);
  write_autosave(path, workdir, id, messages);
  age_file(path, age);
  return path;
}

// The autosave at `path` as the program reads it back, with the id its first record names:
// {"id": …, "messages": […]}. Throws when the file cannot be read as an autosave.
inline Json autosave_contents(const std::string& path) {
  AutosaveRead read = read_autosave(path, /*keep_aside_when_unreadable=*/false);
  if (read.state != AutosaveRead::State::loaded)
    throw std::runtime_error("'" + path + "' does not read: " + read.error);
  const std::string text = read_text(path);
  const Json header = parse_json(text.substr(0, text.find('\n')));
  return Json{{"id", header.value("id", Json())}, {"messages", std::move(read.messages)}};
}

// The saved session `name` of conversation `id` (no "id" member when `id` is empty), `age` old.
inline std::string put_saved(const std::string& name, const std::string& id,
                             const std::string& workdir, const Json& messages,
                             std::chrono::seconds age = std::chrono::seconds{0}) {
  Json session = Json::object();
  session["name"] = name;
  if (!id.empty()) session["id"] = id;
  session["saved"] = "2025-01-31T23:59:59";
  session["workdir"] = workdir;
  session["messages"] = messages;
  const std::string path = SESSIONS_DIR() + "/" + name + ".json";
  write_text(path, dump_indented(session));
  age_file(path, age);
  return path;
}

// A child process of the test that only waits, killed at the end of the scope (or by `kill`).
class LiveProcess {
 public:
  LiveProcess() : pid_(::fork()) {
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  ~LiveProcess() { kill(); }
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  pid_t pid() const { return pid_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -pid_;  // the pid is kept (negated) for marks that name a process that is gone
  }
  pid_t former_pid() const { return pid_ < 0 ? -pid_ : pid_; }

  // Writes the mark of this process holding conversation `id` open, as the program writes it.
  void mark_open(const std::string& id) const {
    const long pid = former_pid();
    write_text(LOCKS_DIR() + "/" + id + ".lock",
               std::to_string(pid) + " " + process_start_time(pid) + "\n");
  }

 private:
  pid_t pid_;
};

}  // namespace velkor::test
