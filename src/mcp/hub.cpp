#include "mcp/hub.h"

#include <chrono>
#include <cstdio>

#include "mcp/names.h"
#include "mcp/result.h"
#include "mcp/schema.h"
#include "mcp/server_log.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {

struct McpHub::Server {
  McpServerEntry entry;
  McpServerStatus::State state = McpServerStatus::State::disabled;
  std::string error;
  McpServerInfo info;
  std::vector<McpTool> tools;
  std::vector<Json> parameters;  // the normalised schema of each tool
  std::shared_ptr<McpSession> session;
  std::optional<McpEra> era;  // remembered from the first handshake
  std::vector<std::string> stderr_tail;
  std::string log_path;
  unsigned generation = 0;  // a start or refresh of an older generation gives up
  unsigned version = 1;     // changes whenever what the server offers may have changed
  unsigned synced = 0;
  bool refresh_pending = false;
  std::vector<std::string> row_names;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRefreshPause = 0.3;
constexpr std::size_t kMaxDescription = 1024;

std::string number_text(const Json& v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v.get<double>());
  return buf;
}

std::string progress_text(const Json& p) {
  std::string text;
  if (p.contains("progress") && p["progress"].is_number()) {
    text = number_text(p["progress"]);
    if (p.contains("total") && p["total"].is_number()) text += "/" + number_text(p["total"]);
  }
  if (p.contains("message") && p["message"].is_string())
    text += (text.empty() ? "" : " ") + cp_prefix(p["message"].get<std::string>(), 80);
  return text;
}

std::string argument_preview(const Json& args) {
  if (!args.is_object() || args.empty()) return "";
  const auto& first = args.begin().value();
  std::string text = first.is_string() ? first.get<std::string>()
                                       : first.dump(-1, ' ', false, Json::error_handler_t::replace);
  for (char& ch : text)
    if (ch == '\n') ch = ' ';
  return cp_prefix(text, 60);
}

}  // namespace

std::string state_name(McpServerStatus::State state) {
  switch (state) {
    case McpServerStatus::State::starting:
      return "starting";
    case McpServerStatus::State::ready:
      return "ready";
    case McpServerStatus::State::failed:
      return "failed";
    case McpServerStatus::State::disabled:
      return "disabled";
    case McpServerStatus::State::unapproved:
      return "not approved";
  }
  return "";
}

McpHub::McpHub(std::vector<McpServerEntry> servers, McpHubOptions options)
    : entries_(std::move(servers)), options_(std::move(options)) {
  if (!options_.runner) options_.runner = &system_process_runner();
  for (const auto& entry : entries_) {
    auto s = std::make_unique<Server>();
    s->entry = entry;
    servers_.push_back(std::move(s));
  }
}

McpHub::~McpHub() { shutdown(); }

McpHub::Server& McpHub::find(const std::string& name) {
  for (auto& s : servers_)
    if (s->entry.name == name) return *s;
  throw McpError("no MCP server is named '" + name + "'");
}

void McpHub::spawn(std::function<void()> work) {
  // Under m_.
  try {
    threads_.emplace_back(std::move(work));
  } catch (const std::system_error&) {
    // Without a thread the work is done here: only ever a close, which is bounded.
    work();
  }
}

void McpHub::start(double delay) {
  std::lock_guard lock(m_);
  for (auto& s : servers_) {
    if (s->entry.disabled) {
      s->state = McpServerStatus::State::disabled;
    } else if (options_.approved && !options_.approved(s->entry)) {
      s->state = McpServerStatus::State::unapproved;
    } else {
      launch(*s, delay);
    }
  }
}

void McpHub::launch(Server& s, double delay) {
  // Under m_.
  if (stopping_) return;
  s.state = McpServerStatus::State::starting;
  s.error.clear();
  s.stderr_tail.clear();
  ++s.version;
  const unsigned generation = ++s.generation;
  Server* server = &s;
  try {
    threads_.emplace_back(
        [this, server, generation, delay] { run_start(*server, generation, delay); });
  } catch (const std::system_error& e) {
    s.state = McpServerStatus::State::failed;
    s.error = std::string("cannot start a thread for it: ") + e.what();
  }
}

void McpHub::run_start(Server& s, unsigned generation, double delay) {
  McpServerEntry entry;
  std::optional<McpEra> era;
  {
    std::unique_lock lock(m_);
    auto called_off = [&] { return stopping_ || s.generation != generation; };
    if (delay > 0) changed_.wait_for(lock, std::chrono::duration<double>(delay), called_off);
    if (called_off()) return;
    entry = s.entry;
    era = s.era;
  }
  const std::string log =
      options_.log_path ? options_.log_path(entry.name) : server_log_path(entry.name);
  {
    std::lock_guard lock(m_);
    s.log_path = log;
  }
  const bool http = entry.transport == McpServerEntry::Transport::http;
  const auto started = Clock::now();
  std::shared_ptr<McpSession> session;
  try {
    std::unique_ptr<Connection> conn =
        http ? open_http_connection(entry, log)
             : start_stdio_connection(entry, *options_.runner, options_.workdir, log);
    const std::string name = entry.name;
    conn->on_list_changed = [this, name] { schedule_refresh(name); };
    session = std::make_shared<McpSession>(std::move(conn), http);
    {
      std::lock_guard lock(m_);
      if (stopping_ || s.generation != generation) {
        session->close();
        return;
      }
      s.session = session;
    }
    session->open(entry.startup_timeout, era);
    const double used = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<McpTool> tools = session->list_tools(std::max(1.0, entry.startup_timeout - used));
    std::vector<Json> parameters;
    for (const auto& tool : tools) parameters.push_back(normalize_input_schema(tool.input_schema));
    std::lock_guard lock(m_);
    if (s.generation != generation) return;
    s.state = McpServerStatus::State::ready;
    s.info = session->info();
    s.era = s.info.era;
    s.tools = std::move(tools);
    s.parameters = std::move(parameters);
    ++s.version;
    changed_.notify_all();
  } catch (const std::exception& e) {
    std::vector<std::string> tail;
    if (session) tail = session->connection().recent_stderr();
    {
      std::lock_guard lock(m_);
      if (s.generation == generation && !stopping_) {
        s.state = McpServerStatus::State::failed;
        s.error = e.what();
        s.stderr_tail = tail;
        s.session.reset();
        ++s.version;
        warnings_.push_back("  ⚠  MCP server '" + visible_controls(entry.name) +
                            "' failed to start: " + visible_controls(e.what()) + "  · /mcp");
      }
      changed_.notify_all();
    }
    if (session) session->close();
  }
}

bool McpHub::wait_settled(double timeout, bool interruptible) {
  std::unique_lock lock(m_);
  auto settled = [&] {
    for (const auto& s : servers_)
      if (s->state == McpServerStatus::State::starting) return false;
    return true;
  };
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeout));
  if (interruptible) return interruptible_wait_until(changed_, lock, deadline, settled);
  return changed_.wait_until(lock, deadline, settled);
}

ToolRow McpHub::make_row(const Server& s, const McpTool& tool, const std::string& row_name) const {
  ToolRow row;
  row.name = row_name;
  Json entry = Json::object();
  entry["type"] = "function";
  Json fn = Json::object();
  fn["name"] = row_name;
  std::string description = tool.description.empty() ? tool.title : tool.description;
  if (description.empty()) description = "Tool " + tool.name + " of the MCP server " + s.entry.name;
  fn["description"] = cp_prefix(decode_utf8_lossy(description), kMaxDescription);
  const std::size_t index = static_cast<std::size_t>(&tool - s.tools.data());
  fn["parameters"] =
      index < s.parameters.size() ? s.parameters[index] : normalize_input_schema(tool.input_schema);
  entry["function"] = std::move(fn);
  row.schema = [entry = std::move(entry)] { return entry; };
  std::weak_ptr<const McpHub> weak = weak_from_this();
  const std::string server = s.entry.name;
  const std::string tool_name = tool.name;
  row.impl = [weak, server, tool_name](const Json& args, const std::string&) {
    auto hub = std::const_pointer_cast<McpHub>(weak.lock());
    if (!hub) return TR(false, "The MCP server '" + server + "' is no longer connected.");
    return hub->call(server, tool_name, args);
  };
  row.display.icon = "🔌";
  row.display.colour = bMAG;
  row.display.label = visible_controls(server);
  row.display.primary = [tool_name](const Json& args) {
    std::string out = c(bWHT, BOLD, visible_controls(tool_name));
    const std::string preview = argument_preview(args);
    if (!preview.empty()) out += " " + c(bBLK, visible_controls(preview));
    return out;
  };
  row.tool_class = tool.read_only ? ToolClass::read_only : ToolClass::outside;
  row.origin = mcp_origin(server);
  return row;
}

std::vector<std::string> McpHub::sync(ToolSet& set) {
  std::lock_guard lock(m_);
  std::vector<std::string> out;
  out.swap(warnings_);
  for (auto& sp : servers_) {
    Server& s = *sp;
    if (s.version == s.synced) continue;
    set.remove_origin(mcp_origin(s.entry.name));
    s.row_names.clear();
    s.synced = s.version;
    if (s.state != McpServerStatus::State::ready) continue;
    for (const McpTool& tool : s.tools) {
      if (!tool_enabled(s.entry, tool.name)) continue;
      std::string name = mcp_tool_name(s.entry.name, tool.name);
      if (set.contains(name)) name = mcp_tool_name_hashed(s.entry.name, tool.name);
      if (set.contains(name) || set_aside_.count(name)) continue;
      try {
        set.add(make_row(s, tool, name));
        s.row_names.push_back(name);
      } catch (const ToolSetError&) {
      }
    }
  }
  return out;
}

std::optional<std::string> McpHub::set_aside_rejected(ToolSet& set, const std::string& error) {
  const ToolRow* named = nullptr;
  for (const ToolRow& row : set.rows()) {
    if (!row.origin.starts_with("mcp:")) continue;
    if (error.find(row.name) == std::string::npos) continue;
    if (!named || row.name.size() > named->name.size()) named = &row;
  }
  if (!named) return std::nullopt;
  const std::string name = named->name;
  const std::string server = named->origin.substr(4);
  set_aside_.insert(name);
  set.remove(name);
  return "  ⚠  The provider refused the tool " + visible_controls(name) + " of the MCP server '" +
         visible_controls(server) + "'; it is left out for this session.";
}

std::vector<McpServerStatus> McpHub::statuses() const {
  std::lock_guard lock(m_);
  std::vector<McpServerStatus> out;
  for (const auto& sp : servers_) {
    const Server& s = *sp;
    McpServerStatus st;
    st.name = s.entry.name;
    st.scope = s.entry.scope;
    st.transport = s.entry.transport;
    st.state = s.state;
    st.info = s.info;
    for (const auto& t : s.tools) st.tools.push_back(t.name);
    st.row_names = s.row_names;
    st.error = s.error;
    st.stderr_tail = s.session ? s.session->connection().recent_stderr() : s.stderr_tail;
    st.log_path = s.log_path;
    out.push_back(std::move(st));
  }
  return out;
}

bool McpHub::never_ask(const std::string& origin) const {
  std::lock_guard lock(m_);
  for (const auto& s : servers_)
    if (mcp_origin(s->entry.name) == origin) return s->entry.never_ask;
  return false;
}

std::string McpHub::restart(const std::string& name) {
  std::lock_guard lock(m_);
  Server& s = find(name);
  if (s.state == McpServerStatus::State::unapproved)
    throw McpError("the server '" + name + "' is not approved yet; /mcp enable " + name +
                   " asks for it");
  std::shared_ptr<McpSession> old = std::move(s.session);
  launch(s);
  if (old) spawn([old] { old->close(); });
  return "MCP server '" + name + "' is starting again";
}

std::string McpHub::disable(const std::string& name) {
  std::lock_guard lock(m_);
  Server& s = find(name);
  ++s.generation;
  std::shared_ptr<McpSession> old = std::move(s.session);
  s.state = McpServerStatus::State::disabled;
  ++s.version;
  changed_.notify_all();
  if (old) spawn([old] { old->close(); });
  return "MCP server '" + name + "' is disabled for this session";
}

std::string McpHub::enable(const std::string& name) {
  std::lock_guard lock(m_);
  Server& s = find(name);
  if (s.state == McpServerStatus::State::unapproved)
    throw McpError("the server '" + name + "' is not approved");
  if (s.state == McpServerStatus::State::ready || s.state == McpServerStatus::State::starting)
    return "MCP server '" + name + "' is " + state_name(s.state) + " already";
  launch(s);
  return "MCP server '" + name + "' is starting";
}

void McpHub::approve_and_start(const std::string& name) {
  std::lock_guard lock(m_);
  Server& s = find(name);
  if (s.state == McpServerStatus::State::ready || s.state == McpServerStatus::State::starting)
    return;
  launch(s);
}

void McpHub::schedule_refresh(const std::string& name) {
  std::lock_guard lock(m_);
  if (stopping_) return;
  Server* sp = nullptr;
  for (auto& s : servers_)
    if (s->entry.name == name) sp = s.get();
  if (!sp || sp->refresh_pending || sp->state != McpServerStatus::State::ready || !sp->session)
    return;
  sp->refresh_pending = true;
  const unsigned generation = sp->generation;
  std::shared_ptr<McpSession> session = sp->session;
  const double timeout = sp->entry.startup_timeout;
  spawn([this, sp, generation, session, timeout] {
    // Changes that come in a burst give one refresh.
    std::this_thread::sleep_for(std::chrono::duration<double>(kRefreshPause));
    std::vector<McpTool> tools;
    std::vector<Json> parameters;
    bool ok = true;
    try {
      tools = session->list_tools(timeout);
      for (const auto& t : tools) parameters.push_back(normalize_input_schema(t.input_schema));
    } catch (const std::exception&) {
      ok = false;
    }
    std::lock_guard relock(m_);
    sp->refresh_pending = false;
    if (!ok || sp->generation != generation || sp->state != McpServerStatus::State::ready) return;
    sp->tools = std::move(tools);
    sp->parameters = std::move(parameters);
    ++sp->version;
  });
}

TR McpHub::call(const std::string& server, const std::string& tool, const Json& args) {
  std::shared_ptr<McpSession> session;
  double timeout;
  Server* sp;
  {
    std::lock_guard lock(m_);
    sp = &find(server);
    if (sp->state != McpServerStatus::State::ready || !sp->session)
      return TR(false, "The MCP server '" + server + "' is " + state_name(sp->state) +
                           (sp->error.empty() ? "" : ": " + sp->error) + ".");
    session = sp->session;
    timeout = sp->entry.tool_timeout;
  }
  ProgressFn progress = [this](const Json& p) {
    if (options_.on_progress) options_.on_progress(progress_text(p));
  };
  McpCallOutput out;
  try {
    out = session->call_tool(tool, args, timeout, progress, true);
  } catch (const McpError& e) {
    {
      std::lock_guard lock(m_);
      if (sp->session == session) {
        sp->state = McpServerStatus::State::failed;
        sp->error = std::string("failed during a call: ") + e.what();
        sp->stderr_tail = session->connection().recent_stderr();
        sp->session.reset();
        ++sp->version;
      }
      spawn([session] { session->close(); });
    }
    return TR(false, "The MCP server '" + server + "' failed during the call (" + e.what() +
                         "). /mcp restart " + server + " starts it again.");
  }
  return TR(out.ok, cap_result_text(out.text, mcp_home_dir(), server + "-" + tool));
}

void McpHub::shutdown() {
  std::vector<std::shared_ptr<McpSession>> sessions;
  {
    std::lock_guard lock(m_);
    if (stopping_) return;
    stopping_ = true;
    for (auto& s : servers_) {
      ++s->generation;
      if (s->session) sessions.push_back(std::move(s->session));
    }
    changed_.notify_all();
  }
  // Every server is ended at the same time: each may take its grace periods.
  std::vector<std::thread> enders;
  for (auto& session : sessions) {
    try {
      enders.emplace_back([session] { session->close(); });
    } catch (const std::system_error&) {
      session->close();
    }
  }
  for (auto& t : enders) t.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_);
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace velkor
