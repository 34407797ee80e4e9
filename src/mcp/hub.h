// The configured tool servers of one session and the rows of their tools.
//
// `start` starts every server that is enabled and approved, each on a thread of its own, and
// returns at once: the prompt never waits for a server. A server is ready once it answered the
// handshake and tools/list within its start-up time-out; otherwise it is failed, with its error
// and its last lines of standard error kept for /mcp, and one line for the user. A server that
// says its list changed is asked again after a short pause (several changes in a row give one
// refresh).
//
// Rows: every tool of a ready server (by its entry's enabledTools / disabledTools) becomes a row
// named "mcp__<server>__<tool>" (mcp/names.h) with the normalised schema, the 🔌 icon and the
// server as its label, class read_only when its annotations say so and outside otherwise, and
// origin "mcp:<server>". `sync` (ToolSource) brings them into the agent's set on the main thread;
// a name the set holds already (a built-in tool) is never replaced. A tool the provider refused
// is set aside for the rest of the session.
//
// Calls run on the main thread: Ctrl+C cancels the call at the server and passes on as
// Interrupted; the entry's tool time-out ends it with a clear error; a server that goes away
// during a call fails the call and is marked failed (`restart` brings it back). Results are
// capped (mcp/result.h). Progress goes to `on_progress` on the main thread.
//
// Threads: the hub's state is under one mutex; the start and refresh threads are owned by the hub
// and joined by `shutdown` (the destructor calls it), which ends every server at once, in
// parallel, each in order (mcp/connection.h).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mcp/config.h"
#include "mcp/session.h"
#include "platform/process_runner.h"
#include "tools/tool_source.h"

namespace velkor {

struct McpServerStatus {
  enum class State { starting, ready, failed, disabled, unapproved };
  std::string name;
  McpServerEntry::Scope scope = McpServerEntry::Scope::user;
  McpServerEntry::Transport transport = McpServerEntry::Transport::stdio;
  State state = State::starting;
  McpServerInfo info;                  // once it answered
  std::vector<std::string> tools;      // the tool names the server gave, in its order
  std::vector<std::string> row_names;  // the rows offered for them
  std::string error;
  std::vector<std::string> stderr_tail;
  std::string log_path;
};

std::string state_name(McpServerStatus::State state);

struct McpHubOptions {
  ProcessRunner* runner = nullptr;  // nullptr: the system's
  std::string workdir;
  // Whether an entry may start: user entries always; project entries once approved.
  std::function<bool(const McpServerEntry&)> approved;
  // The text of a running call's progress, on the main thread.
  std::function<void(const std::string&)> on_progress;
  // Where each server's log goes; empty: server_log_path.
  std::function<std::string(const std::string& server)> log_path;
};

class McpHub : public ToolSource, public std::enable_shared_from_this<McpHub> {
 public:
  McpHub(std::vector<McpServerEntry> servers, McpHubOptions options);
  ~McpHub() override;
  McpHub(const McpHub&) = delete;
  McpHub& operator=(const McpHub&) = delete;

  // Starts every enabled, approved server in the background, each `delay` seconds from now (so
  // that the prompt about to be drawn has the machine to itself).
  void start(double delay = 0);
  // Waits until no server is starting, at most `timeout` seconds; whether none is. Ctrl+C ends
  // the wait (Interrupted) when `interruptible`.
  bool wait_settled(double timeout, bool interruptible = false);

  std::vector<std::string> sync(ToolSet& set) override;
  std::optional<std::string> set_aside_rejected(ToolSet& set, const std::string& error) override;

  std::vector<McpServerStatus> statuses() const;
  const std::vector<McpServerEntry>& entries() const { return entries_; }
  // Whether the rows of `origin` run without a question ("approval": "never-ask").
  bool never_ask(const std::string& origin) const;

  // /mcp restart, disable, enable: the message to show; McpError for an unknown name.
  std::string restart(const std::string& name);
  std::string disable(const std::string& name);
  std::string enable(const std::string& name);
  // Marks a project entry approved for this session and starts it (after the user said yes).
  void approve_and_start(const std::string& name);

  // One call of a tool of a ready server; the result text is capped.
  TR call(const std::string& server, const std::string& tool, const Json& args);

  void shutdown();

  struct Server;  // defined in the source file

 private:
  Server& find(const std::string& name);
  void launch(Server& s, double delay = 0);
  void run_start(Server& s, unsigned generation, double delay);
  void schedule_refresh(const std::string& name);
  void spawn(std::function<void()> work);
  ToolRow make_row(const Server& s, const McpTool& tool, const std::string& row_name) const;

  std::vector<McpServerEntry> entries_;
  McpHubOptions options_;
  mutable std::mutex m_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Server>> servers_;  // the list is fixed; each under m_
  std::vector<std::string> warnings_;             // under m_: for the next sync
  std::set<std::string> set_aside_;               // main thread only
  std::vector<std::thread> threads_;              // under m_
  bool stopping_ = false;                         // under m_
};

}  // namespace velkor
