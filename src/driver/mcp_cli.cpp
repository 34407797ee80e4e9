#include "driver/mcp_cli.h"

#include <cstdio>
#include <string>
#include <vector>

#include "mcp/hub.h"
#include "mcp/trust.h"
#include "platform/interrupt.h"
#include "platform/json_text.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

const char* const kUsage =
    "usage: velkor mcp list [--json]\n"
    "       velkor mcp probe <name> [--json]\n"
    "       velkor mcp probe-url <url> [--call TOOL] [--args JSON] [--json]\n";

int usage_error(const std::string& why) {
  std::fputs(kUsage, stderr);
  std::fprintf(stderr, "velkor mcp: error: %s\n", why.c_str());
  return 2;
}

const char* transport_name(McpServerEntry::Transport t) {
  return t == McpServerEntry::Transport::http ? "http" : "stdio";
}

std::string entry_text(const McpServerEntry& e) {
  if (e.transport == McpServerEntry::Transport::http) return e.url;
  std::string text = e.command;
  for (const auto& arg : e.args) text += " " + arg;
  return text;
}

int list_servers(bool json) {
  McpConfig config =
      load_mcp_config(user_mcp_file(), project_mcp_file(current_dir()), process_env());
  TrustStore store(kMcpTrustFile);
  Json out = Json::array();
  if (!json) {
    for (const auto& error : config.errors) p(c(bYLW, "  ⚠  " + visible_controls(error)));
    if (config.servers.empty()) p(c(bBLK, "  No MCP servers configured."));
  }
  for (const auto& e : config.servers) {
    const bool project = e.scope == McpServerEntry::Scope::project;
    const std::string approval = !project                       ? "user"
                                 : mcp_entry_approved(store, e) ? "approved"
                                                                : "not approved";
    if (json) {
      Json row = Json::object();
      row["name"] = e.name;
      row["file"] = e.file;
      row["transport"] = transport_name(e.transport);
      row["target"] = entry_text(e);
      row["disabled"] = e.disabled;
      row["approval"] = approval;
      out.push_back(std::move(row));
      continue;
    }
    p("  " + pad_to(c(bWHT, BOLD, visible_controls(e.name)), 18) + " " +
      pad_to(c(bBLK, transport_name(e.transport)), 6) + " " +
      c(e.disabled ? bBLK : bWHT, visible_controls(cp_prefix(entry_text(e), 60))) +
      c(bBLK, "  " + (e.disabled ? std::string("disabled, ") : "") + approval + ", " +
                  visible_controls(e.file)));
  }
  if (json) {
    Json doc = Json::object();
    doc["servers"] = std::move(out);
    Json errors = Json::array();
    for (const auto& error : config.errors) errors.push_back(error);
    doc["errors"] = std::move(errors);
    std::printf("%s\n", dump_wire(doc).c_str());
  }
  return 0;
}

// Starts the one server, waits for it, reports; runs a call when asked.
int probe_entry(McpServerEntry entry, bool json, const std::string& call, const Json& call_args) {
  entry.disabled = false;
  const std::string name = entry.name;
  const double wait = entry.startup_timeout + 2;
  auto hub = std::make_shared<McpHub>(std::vector<McpServerEntry>{entry}, McpHubOptions{});
  ToolSet rows;
  Json report = Json::object();
  int status = 1;
  try {
    hub->start();
    hub->wait_settled(wait, true);
    McpServerStatus s = hub->statuses().front();
    hub->sync(rows);
    const bool ready = s.state == McpServerStatus::State::ready;
    status = ready ? 0 : 1;
    report["server"] = name;
    report["ok"] = ready;
    report["state"] = state_name(s.state);
    report["era"] =
        s.info.era.version.empty() ? Json() : Json(s.info.era.modern ? "modern" : "legacy");
    report["protocolVersion"] = s.info.era.version.empty() ? Json() : Json(s.info.era.version);
    report["serverName"] = s.info.name;
    report["serverVersion"] = s.info.version;
    report["tools"] = s.tools;
    report["error"] = s.error.empty() ? Json() : Json(s.error);
    if (!json) {
      if (ready) {
        p(c(bGRN, "  ✓ ") + c(bWHT, BOLD, visible_controls(name)) +
          c(bBLK, "  " + std::string(s.info.era.modern ? "modern " : "legacy ") +
                      s.info.era.version + "  " + visible_controls(s.info.name) + " " +
                      visible_controls(s.info.version) + "  " + std::to_string(s.tools.size()) +
                      " tools"));
        for (const auto& t : s.tools) p(c(bBLK, "      · ") + visible_controls(t));
      } else {
        p(c(bRED, "  ✗ " + visible_controls(name) + ": " + visible_controls(s.error)));
        for (const auto& line : s.stderr_tail) p(c(bBLK, "      │ " + visible_controls(line)));
      }
    }
    if (ready && !call.empty()) {
      TR result = hub->call(name, call, call_args);
      Json called = Json::object();
      called["tool"] = call;
      called["ok"] = result.ok;
      called["text"] = result.data;
      report["call"] = std::move(called);
      if (!result.ok) status = 1;
      if (!json)
        p((result.ok ? c(bGRN, "  ✓ ") : c(bRED, "  ✗ ")) + c(bWHT, BOLD, visible_controls(call)) +
          "  " + visible_controls(cp_prefix(result.data, 2000)));
    }
  } catch (const Interrupted&) {
    hub->shutdown();
    return 130;
  }
  hub->shutdown();
  if (json) std::printf("%s\n", dump_wire(report).c_str());
  return status;
}

}  // namespace

int mcp_command_main(int argc, char** argv) {
  install_interrupt_handlers();
  std::vector<std::string> args(argv + 1, argv + argc);
  bool json = false;
  std::string call, call_args_text;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--call" || args[i] == "--args") {
      if (i + 1 >= args.size()) return usage_error(args[i] + " needs a value");
      (args[i] == "--call" ? call : call_args_text) = args[i + 1];
      ++i;
    } else if (args[i] == "-h" || args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i].starts_with("--")) {
      return usage_error("unrecognized option " + args[i]);
    } else {
      words.push_back(args[i]);
    }
  }
  if (words.empty()) return usage_error("a subcommand is needed");
  Json call_args = Json::object();
  if (!call_args_text.empty()) {
    std::optional<Json> parsed = try_parse_json(call_args_text);
    if (!parsed || !parsed->is_object()) return usage_error("--args must be a JSON object");
    call_args = *parsed;
  }
  const std::string& verb = words[0];
  if (verb == "list" && words.size() == 1) return list_servers(json);
  if (verb == "probe" && words.size() == 2) {
    McpConfig config =
        load_mcp_config(user_mcp_file(), project_mcp_file(current_dir()), process_env());
    for (const auto& e : config.servers) {
      if (e.name != words[1]) continue;
      if (e.scope == McpServerEntry::Scope::project &&
          !mcp_entry_approved(TrustStore(kMcpTrustFile), e)) {
        std::fprintf(stderr,
                     "velkor mcp: the project server '%s' is not approved yet; start velkor here "
                     "at a terminal to approve it\n",
                     e.name.c_str());
        return 1;
      }
      return probe_entry(e, json, call, call_args);
    }
    for (const auto& error : config.errors) std::fprintf(stderr, "velkor mcp: %s\n", error.c_str());
    std::fprintf(stderr, "velkor mcp: no MCP server is named '%s'\n", words[1].c_str());
    return 1;
  }
  if (verb == "probe-url" && words.size() == 2) {
    McpServerEntry e;
    e.name = "probe";
    e.transport = McpServerEntry::Transport::http;
    e.url = words[1];
    if (!e.url.starts_with("http://") && !e.url.starts_with("https://"))
      return usage_error("the URL must start with http:// or https://");
    return probe_entry(e, json, call, call_args);
  }
  return usage_error("unknown subcommand or wrong arguments: " + verb);
}

}  // namespace velkor
