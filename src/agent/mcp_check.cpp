#include "agent/mcp_check.h"

#include "agent/agent.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {

NamedCheck mcp_approval_check(NeverAskLookup never_ask) {
  return {"mcp approval", [never_ask = std::move(never_ask)](const PendingCall& pending) {
            const ToolRow& row = pending.row;
            if (!row.origin.starts_with("mcp:") || row.tool_class == ToolClass::read_only ||
                !pending.agent._confirm_destructive || (never_ask && never_ask(row.origin)))
              return CheckVerdict::allow();
            return CheckVerdict::ask(mcp_question(pending.call.name, pending.call.arguments),
                                     "User declined.", "mcp approval");
          }};
}

std::string mcp_question(const std::string& name, const Json& args) {
  std::string shown = args.is_object() && !args.empty() ? dump_wire(args) : "";
  shown = cp_prefix(shown, 120) + (cp_len(shown) > 120 ? "…" : "");
  return c(bYLW, BOLD, "\n  🔌 MCP tool: ") + c(bMAG, BOLD, visible_controls(name)) +
         c(bBLK, "  " + visible_controls(shown) + "\n") + c(bBLK, "  Allow? [") + c(bGRN, "y") +
         c(bBLK, "/") + c(bRED, "N") + c(bBLK, "] ");
}

}  // namespace velkor
