#include "driver/mcp_setup.h"

#include <algorithm>

#include "agent/agent.h"
#include "mcp/trust.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

std::string entry_text(const McpServerEntry& entry) {
  if (entry.transport == McpServerEntry::Transport::http) return entry.url;
  std::string text = entry.command;
  for (const auto& arg : entry.args) text += " " + arg;
  if (!entry.cwd.empty()) text += "  (in " + entry.cwd + ")";
  return text;
}

bool ask_to_approve(Agent& agent, const McpServerEntry& entry) {
  const std::string question =
      c(bYLW, BOLD, "\n  🔌 The project's .mcp.json names the MCP server '") +
      c(bMAG, BOLD, visible_controls(entry.name)) + c(bYLW, BOLD, "'") +
      c(bBLK, "\n     " + visible_controls(cp_prefix(entry_text(entry), 200)) +
                  "\n  Start it, now and whenever this entry is unchanged? [") +
      c(bGRN, "y") + c(bBLK, "/") + c(bRED, "N") + c(bBLK, "] ");
  AskAnswer answer = agent.asker->ask(question);
  const std::string typed = to_lower_ascii(strip(answer.text));
  return answer.kind == AskAnswer::Kind::line && (typed == "y" || typed == "yes");
}

}  // namespace

std::shared_ptr<McpHub> install_mcp(Agent& agent, bool can_ask, ProcessRunner* runner) {
  McpConfig config =
      load_mcp_config(user_mcp_file(), project_mcp_file(agent.workdir), process_env());
  for (const auto& error : config.errors) agent.emit(Warning{"  ⚠  " + visible_controls(error)});
  if (config.servers.empty()) return nullptr;

  auto approved = std::make_shared<std::vector<std::string>>();
  const bool any_project =
      std::any_of(config.servers.begin(), config.servers.end(), [](const McpServerEntry& e) {
        return e.scope == McpServerEntry::Scope::project && !e.disabled;
      });
  if (any_project) {
    TrustStore store(kMcpTrustFile);
    for (const auto& entry : config.servers) {
      if (entry.scope != McpServerEntry::Scope::project || entry.disabled) continue;
      if (mcp_entry_approved(store, entry) || (can_ask && ask_to_approve(agent, entry))) {
        if (!mcp_entry_approved(store, entry)) {
          const std::string problem = approve_mcp_entry(store, entry);
          if (!problem.empty()) agent.emit(Warning{"  ⚠  " + visible_controls(problem)});
        }
        approved->push_back(entry.name);
        continue;
      }
      agent.emit(Warning{"  ⚠  The MCP server '" + visible_controls(entry.name) + "' of " +
                         visible_controls(entry.file) + " is not approved and was not started" +
                         (can_ask ? "; /mcp enable " + visible_controls(entry.name) + " asks again"
                                  : "; start velkor here at a terminal to approve it")});
    }
  }

  McpHubOptions options;
  options.runner = runner;
  options.workdir = agent.workdir;
  options.approved = [approved](const McpServerEntry& e) {
    return e.scope == McpServerEntry::Scope::user ||
           std::find(approved->begin(), approved->end(), e.name) != approved->end();
  };
  options.on_progress = [&agent](const std::string& text) { agent.emit(ToolProgress{text}); };
  auto hub = std::make_shared<McpHub>(std::move(config.servers), std::move(options));
  agent.tool_sources.push_back(hub);
  std::weak_ptr<McpHub> weak = hub;
  agent.origin_never_asks = [weak](const std::string& origin) {
    auto h = weak.lock();
    return h && h->never_ask(origin);
  };
  return hub;
}

void start_mcp(McpHub& hub, bool wait) {
  // At the prompt the servers begin a moment later, once the prompt is on the screen.
  hub.start(wait ? 0 : 0.05);
  if (!wait) return;
  double longest = 0;
  for (const auto& entry : hub.entries()) longest = std::max(longest, entry.startup_timeout);
  hub.wait_settled(longest + 1, true);
}

}  // namespace velkor
