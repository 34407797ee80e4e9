// /sandbox: shows how shell commands and Python programs are confined, or sets the mode for the
// rest of the session (the configuration file keeps its own value; /config writes that).

#include "agent/agent.h"
#include "commands/table.h"
#include "platform/text.h"
#include "term/report.h"
#include "term/safe_text.h"
#include "tools/sandbox_policy.h"

namespace velkor {
namespace {

constexpr std::size_t kLabelWidth = 14;

void show_sandbox(Agent& agent) {
  Sandbox& sandbox = *agent.sandbox;
  const SandboxSettings& s = sandbox.settings;
  const BackendReport& backend = sandbox.backend();
  Report report("Sandbox");
  report.rule(40);
  report.row("Mode", sandbox_mode_name(s.mode), kLabelWidth);
  report.row("Network", s.network ? "on" : "off", kLabelWidth);
  report.row("Required", s.required ? "yes" : "no", kLabelWidth);
  report.row("Backend", visible_controls(backend.description()), kLabelWidth);
  for (const auto& why : backend.passed_over)
    report.row("Passed over", visible_controls(why), kLabelWidth, bBLK, bBLK);
  if (sandbox.on()) {
    Confinement c = confinement_for(s, agent.workdir, false);
    std::vector<std::string> writable = c.writable;
    writable.push_back("TMPDIR (one per run)");
    report.row("Writable", visible_controls(join(writable, ", ")), kLabelWidth);
    if (!c.kept_read_only.empty())
      report.row("Kept", visible_controls(join(c.kept_read_only, ", ")), kLabelWidth);
  }
  print_lines(report.lines());
}

}  // namespace

void cmd_sandbox(Agent& agent, const std::string& rest) {
  if (strip(rest).empty()) {
    show_sandbox(agent);
    return;
  }
  auto mode = parse_sandbox_mode(rest);
  if (!mode) {
    print_usage("/sandbox [off|workspace|read-only]");
    return;
  }
  Sandbox& sandbox = *agent.sandbox;
  sandbox.settings.mode = *mode;
  if (!sandbox.on()) {
    print_ok("sandbox = off");
    return;
  }
  print_ok(std::string("sandbox = ") + sandbox_mode_name(*mode) + " · " +
           visible_controls(sandbox.backend().description()));
  if (auto warning = sandbox.take_unavailable_warning()) print_warning(visible_controls(*warning));
}

std::vector<CommandRow> sandbox_rows() {
  return {
      {{"/sandbox"}, cmd_sandbox, ArgKind::none},
  };
}

}  // namespace velkor
