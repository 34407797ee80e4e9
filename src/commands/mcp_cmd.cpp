#include "commands/mcp_cmd.h"

#include "agent/agent.h"
#include "commands/table.h"
#include "mcp/trust.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

std::string state_colour(McpServerStatus::State state) {
  switch (state) {
    case McpServerStatus::State::ready:
      return bGRN;
    case McpServerStatus::State::failed:
      return bRED;
    case McpServerStatus::State::starting:
    case McpServerStatus::State::unapproved:
      return bYLW;
    case McpServerStatus::State::disabled:
      return bBLK;
  }
  return bBLK;
}

std::string era_text(const McpServerStatus& s) {
  if (s.info.era.version.empty()) return "—";
  return std::string(s.info.era.modern ? "modern " : "legacy ") + s.info.era.version;
}

// Asks whether to approve a project server, through the agent's asker.
bool ask_approval(Agent& agent, const McpServerEntry& entry) {
  std::string what = entry.transport == McpServerEntry::Transport::http
                         ? entry.url
                         : join(std::vector<std::string>{entry.command}, " ");
  for (const auto& arg : entry.args) what += " " + arg;
  const std::string question =
      c(bYLW, BOLD, "\n  🔌 Start the project's MCP server '") +
      c(bMAG, BOLD, visible_controls(entry.name)) + c(bYLW, BOLD, "'?") +
      c(bBLK, "  " + visible_controls(what)) +
      c(bBLK, "\n  Approve this entry of " + visible_controls(entry.file) + "? [") + c(bGRN, "y") +
      c(bBLK, "/") + c(bRED, "N") + c(bBLK, "] ");
  AskAnswer answer = agent.asker->ask(question);
  const std::string typed = to_lower_ascii(strip(answer.text));
  return answer.kind == AskAnswer::Kind::line && (typed == "y" || typed == "yes");
}

}  // namespace

std::shared_ptr<McpHub> mcp_hub_of(const Agent& agent) {
  for (const auto& source : agent.tool_sources)
    if (auto hub = std::dynamic_pointer_cast<McpHub>(source)) return hub;
  return nullptr;
}

std::vector<std::string> mcp_report_lines(const std::vector<McpServerStatus>& servers) {
  std::vector<std::string> out;
  out.push_back("");
  out.push_back(c(bCYN, BOLD, "  MCP servers"));
  out.push_back(c(bBLK, "  " + repeat("─", 50)));
  for (const auto& s : servers) {
    std::string tools = s.state == McpServerStatus::State::ready
                            ? std::to_string(s.row_names.size()) + " tools"
                            : "";
    out.push_back("  " + pad_to(c(bWHT, BOLD, visible_controls(s.name)), 18) + " " +
                  pad_to(c(state_colour(s.state), state_name(s.state)), 14) + " " +
                  pad_to(c(bBLK, era_text(s)), 20) + " " + c(bWHT, tools));
    if (!s.info.name.empty())
      out.push_back(
          c(bBLK, "      " + visible_controls(s.info.name) +
                      (s.info.version.empty() ? "" : " " + visible_controls(s.info.version))));
    if (!s.row_names.empty())
      for (const auto& row : s.row_names)
        out.push_back(c(bBLK, "      · ") + visible_controls(row));
    if (!s.error.empty()) out.push_back(c(bRED, "      " + visible_controls(s.error)));
    if (s.state == McpServerStatus::State::failed)
      for (const auto& line : s.stderr_tail)
        out.push_back(c(bBLK, "      │ " + visible_controls(line)));
    if (s.state == McpServerStatus::State::unapproved)
      out.push_back(
          c(bBLK, "      /mcp enable " + visible_controls(s.name) + " asks to approve it"));
  }
  out.push_back(c(bBLK, "  /mcp restart|disable|enable <name>"));
  out.push_back("");
  return out;
}

void cmd_mcp(Agent& agent, const std::string& rest) {
  std::shared_ptr<McpHub> hub = mcp_hub_of(agent);
  const std::vector<std::string> words = split_ws(rest);
  if (!hub) {
    p(c(bBLK, "  No MCP servers configured (~/.velkor_mcp.json, or .mcp.json in the project)."));
    return;
  }
  if (words.empty()) {
    for (const auto& line : sync_tool_sources(agent)) p(c(bYLW, line));
    for (const auto& line : mcp_report_lines(hub->statuses())) p(line);
    return;
  }
  const std::string verb = to_lower_ascii(words[0]);
  if (words.size() != 2 || (verb != "restart" && verb != "disable" && verb != "enable")) {
    p(c(bRED, "  Usage: /mcp [restart|disable|enable <name>]"));
    return;
  }
  const std::string& name = words[1];
  try {
    std::string message;
    if (verb == "restart") {
      message = hub->restart(name);
    } else if (verb == "disable") {
      message = hub->disable(name);
    } else {
      const McpServerEntry* entry = nullptr;
      for (const auto& e : hub->entries())
        if (e.name == name) entry = &e;
      bool unapproved = false;
      for (const auto& s : hub->statuses())
        if (s.name == name) unapproved = s.state == McpServerStatus::State::unapproved;
      if (entry && unapproved) {
        if (!ask_approval(agent, *entry)) {
          p(c(bYLW, "  Skipped."));
          return;
        }
        const std::string problem = approve_mcp_entry(TrustStore(kMcpTrustFile), *entry);
        if (!problem.empty()) p(c(bYLW, "  ⚠  " + visible_controls(problem)));
        hub->approve_and_start(name);
        message = "MCP server '" + name + "' approved and starting";
      } else {
        message = hub->enable(name);
      }
    }
    // The rows go at once, and come back when the server is ready.
    sync_tool_sources(agent);
    p(c(bGRN, "  ✓ " + visible_controls(message)));
  } catch (const McpError& e) {
    p(c(bRED, "  Error: " + visible_controls(e.what())));
  }
}

std::vector<CommandRow> mcp_rows() { return {{{"/mcp"}, cmd_mcp, ArgKind::mcp_server}}; }

}  // namespace velkor
