#include "commands/conversation.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "agent/agent.h"
#include "agent/approval.h"
#include "agent/context.h"
#include "agent/terminal_display.h"
#include "platform/text.h"
#include "provider/providers.h"
#include "term/report.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

bool has_role(const Json& message) {
  if (!message.is_object()) return false;
  auto it = message.find("role");
  return it != message.end() && it->is_string();
}

std::string role_of(const Json& message) {
  return has_role(message) ? message["role"].get<std::string>() : "?";
}

const std::string& role_colour(const std::string& role) {
  if (role == "user") return bCYN;
  if (role == "assistant") return bGRN;
  return bBLK;
}

std::size_t tool_call_count(const Json& message) {
  if (!message.is_object()) return 0;
  auto it = message.find("tool_calls");
  return it != message.end() && it->is_array() ? it->size() : 0;
}

std::string history_line(const Json& message) {
  const std::string role = visible_name(role_of(message));
  const std::string preview =
      visible_controls(replace_all(cp_prefix(content_text(message), 100), "\n", " "));
  std::string line = "  " + c(BOLD, role_colour(role), pad_to(role, 12)) + c(bBLK, preview);
  if (std::size_t n = tool_call_count(message))
    line += c(bBLK, "  +" + std::to_string(n) + " tool(s)");
  return line;
}

// The last user message for /redo and /retry, searching from the end. A message without a role
// met on the way stops the search: it cannot be told apart from the user message being looked for.
std::optional<std::size_t> last_user_message_strict(const Json& messages) {
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (!has_role(messages[i]))
      throw std::runtime_error("cannot resend: message " + std::to_string(i + 1) + " of " +
                               std::to_string(messages.size()) + " has no role");
    if (messages[i]["role"] == "user") return i;
  }
  return std::nullopt;
}

// Takes the last user message out of the conversation and returns its text; nullopt when there is
// none. The messages after it stay.
std::optional<std::string> take_last_user_text(Agent& agent) {
  auto index = last_user_message_strict(agent.messages);
  if (!index) return std::nullopt;
  std::string text = content_text(agent.messages[*index]);
  agent.messages.erase(agent.messages.begin() + static_cast<std::ptrdiff_t>(*index));
  return text;
}

}  // namespace

std::optional<std::size_t> last_user_message(const Json& messages) {
  for (std::size_t i = messages.size(); i-- > 0;)
    if (role_of(messages[i]) == "user") return i;
  return std::nullopt;
}

std::vector<std::string> history_lines(const Json& messages) {
  std::vector<std::string> lines{""};
  if (messages.empty()) {
    lines.push_back(c(bBLK, "  (empty)"));
    return lines;
  }
  for (const auto& message : messages) lines.push_back(history_line(message));
  lines.push_back("");
  return lines;
}

std::vector<std::string> context_lines(const MessageList& request, std::size_t messages,
                                       const std::string& model_id, long window,
                                       std::size_t results_cut) {
  std::map<std::string, std::size_t> chars_by_role;  // ordered: roles print alphabetically
  std::size_t total = 0;
  for (const auto& message : request) {
    std::size_t n = cp_len(content_text(message));
    chars_by_role[role_of(message)] += n;
    total += n;
  }
  const long long approx = static_cast<long long>(total / 4);
  const double ratio = static_cast<double>(approx) / static_cast<double>(std::max(window, 1L));
  const std::string& colour = ratio < 0.6 ? bCYN : ratio < 0.85 ? bYLW : bRED;
  char percent[64];
  std::snprintf(percent, sizeof percent, "%.1f", ratio * 100);

  Report report("Context Usage");
  report.rule(40);
  report.line("  " + prog_bar(ratio, 30, colour, bBLK) + "  " + c(bWHT, fmt_thousands(approx)) +
              " / " + c(bBLK, fmt_thousands(window)) + " tokens  (" + percent + "%)");
  if (results_cut) report.line(c(bYLW, "  " + results_cut_note(results_cut)));
  report.blank().row("Messages", std::to_string(messages), 13);
  for (const auto& [role, chars] : chars_by_role) {
    const long long tokens = static_cast<long long>(chars / 4);
    const double share = static_cast<double>(tokens) / static_cast<double>(std::max(approx, 1LL));
    report.line("  " + c(bBLK, pad_to(visible_name(role), 13)) + prog_bar(share, 15, bBLU, bBLK) +
                "  " + c(bWHT, fmt_thousands(tokens)) + " tok");
  }
  report.blank().row("Model", cp_prefix(model_tail(model_id), 50), 13, bBLK, bYLW);
  return report.lines();
}

std::vector<std::string> stats_lines(const Agent& agent,
                                     std::chrono::system_clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - agent.session_start).count();
  const Settings& s = agent.settings;
  return Report("Session Statistics")
      .rule(40)
      .row("Duration", fmt_duration(seconds), 14)
      .row("Turns", std::to_string(agent.total_turns), 14)
      .row("Tool calls", std::to_string(agent.total_tools), 14)
      .row("Model", model_tail(s.model_id), 14)
      .row("Dir", agent.workdir, 14)
      .row("Messages", std::to_string(agent.messages.size()), 14)
      .row("Tokens in", fmt_thousands(s.session_input_tokens), 14)
      .row("Tokens out", fmt_thousands(s.session_output_tokens), 14)
      .row("Total tokens", fmt_thousands(s.session_input_tokens + s.session_output_tokens), 14)
      .lines();
}

std::vector<std::string> cost_lines(const Settings& settings, bool free_model) {
  Report report("Token Usage (this session)");
  report.rule(40)
      .row("Input tokens  ", fmt_thousands(settings.session_input_tokens), 14)
      .row("Output tokens ", fmt_thousands(settings.session_output_tokens), 14)
      .row("Total         ",
           fmt_thousands(settings.session_input_tokens + settings.session_output_tokens), 14);
  if (free_model) report.line(c(bBLK, "  (model is free via OpenRouter — no cost incurred)"));
  return report.lines();
}

void cmd_clear(Agent& agent, const std::string&) {
  agent.messages = Json::array();
  print_ok("Cleared.");
  agent.autosave();
}

void cmd_history(Agent& agent, const std::string&) { print_lines(history_lines(agent.messages)); }

void cmd_undo(Agent& agent, const std::string&) {
  auto index = last_user_message(agent.messages);
  if (!index) {
    print_note("Nothing to undo.");
    return;
  }
  const std::size_t removed = agent.messages.size() - *index;
  agent.messages.erase(agent.messages.begin() + static_cast<std::ptrdiff_t>(*index),
                       agent.messages.end());
  print_ok("Undid last exchange (" + std::to_string(removed) + " message(s) removed)");
  agent.autosave();
}

void cmd_redo(Agent& agent, const std::string&) {
  auto text = take_last_user_text(agent);
  if (!text) {
    print_note("No previous message.");
    return;
  }
  agent.chat(*text);
}

void cmd_retry(Agent& agent, const std::string&) {
  auto text = take_last_user_text(agent);
  if (!text) {
    print_note("No previous message to retry.");
    return;
  }
  print_note("↻ Retrying: " + cp_prefix(*text, 60));
  agent.chat(*text);
}

void cmd_context(Agent& agent, const std::string&) {
  // The bar at the end of a turn measures the same request.
  const Request request = agent.request_list();
  print_lines(context_lines(request.messages(), agent.messages.size(), agent.settings.model_id,
                            agent.context_window(), request.results_cut()));
}

void cmd_stats(Agent& agent, const std::string&) {
  print_lines(stats_lines(agent, std::chrono::system_clock::now()));
}

void cmd_cost(Agent& agent, const std::string&) {
  const bool free_model =
      _active_provider() == "openrouter" && ends_with(agent.settings.model_id, ":free");
  print_lines(cost_lines(agent.settings, free_model));
}

void cmd_noconfirm(Agent& agent, const std::string&) {
  // Off is the yolo mode; back on is the mode set before (ask when that was yolo itself).
  if (effective_approval(agent) == ApprovalMode::yolo) {
    set_approval(
        agent, agent.approval_mode == ApprovalMode::yolo ? ApprovalMode::ask : agent.approval_mode);
  } else {
    agent._confirm_destructive = false;
  }
  p(c(bYLW, agent._confirm_destructive ? "  Destructive-op confirmation enabled"
                                       : "  Destructive-op confirmation disabled"));
}

void cmd_think(Agent& agent, const std::string&) {
  bool& on = agent.settings.thinking_collapse;
  on = !on;
  p(c(bBLK, "  Thinking sections: ") + (on ? c(bGRN, "collapsed") : c(bYLW, "expanded")));
  // The fold's hint promises the hidden lines: show the last folded reply whole.
  if (!on && !agent.last_folded_reply.empty()) {
    p();
    print_reply(agent, agent.last_folded_reply, false);
  }
}

std::vector<CommandRow> conversation_rows() {
  return {
      {{"/clear"}, cmd_clear}, {{"/history"}, cmd_history}, {{"/undo"}, cmd_undo},
      {{"/redo"}, cmd_redo},   {{"/retry"}, cmd_retry},     {{"/context", "/tokens"}, cmd_context},
      {{"/stats"}, cmd_stats}, {{"/cost"}, cmd_cost},       {{"/noconfirm"}, cmd_noconfirm},
      {{"/think"}, cmd_think},
  };
}

}  // namespace velkor
