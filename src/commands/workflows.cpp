#include "commands/workflows.h"

#include <chrono>
#include <optional>
#include <stdexcept>

#include "agent/agent.h"
#include "agent/auto_compact.h"
#include "agent/hook_calls.h"
#include "agent/model_job.h"
#include "platform/iso_time.h"
#include "platform/json_text.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "term/markdown.h"
#include "term/report.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

// ---- canned tasks ----

std::string target_or_dot(const std::string& rest) {
  // A blank argument means the working directory, so "/review" and "/review   " both ask about
  // `.`; a path is stripped but not checked, as the model does the reading.
  std::string target = strip(rest);
  return target.empty() ? "." : target;
}

std::string review_prompt(const std::string& target) {
  return join({"Perform a thorough code review of `" + target + "`.", "",
               "Read all relevant files first. Then:",
               "1. **Critical Issues** 🔴 — bugs, security holes, crashes",
               "2. **Major Issues** 🟠 — design problems, bad patterns, performance",
               "3. **Minor Issues** 🟡 — style, naming, missing docs",
               "4. **Strengths** 🟢 — what's done well",
               "5. **Top Recommendations** — concrete, prioritised list", "",
               "Be specific: file names, line numbers, code snippets."},
              "\n");
}

std::string explain_prompt(const std::string& target) {
  return join({"Explain `" + target + "` thoroughly.", "", "Read all relevant files first. Cover:",
               "- Purpose and high-level overview", "- Architecture and key components",
               "- Data flow and key algorithms", "- Dependencies and integrations",
               "- How to run/use it", "- Anything surprising or non-obvious", "",
               "Assume the reader is a competent developer unfamiliar with this project."},
              "\n");
}

const char* const kTestPrompt =
    "Discover and run this project's test suite.\n"
    "\n"
    "1. Detect the stack (check package.json, requirements.txt, Cargo.toml, go.mod, Makefile)\n"
    "2. Find test files (*.test.*, *_test.*, test_*.* etc.)\n"
    "3. Run the appropriate test command\n"
    "4. Analyse results — pass/fail counts, failing test details\n"
    "5. If tests fail, diagnose why and propose fixes";

std::string debug_prompt(const std::string& command) {
  return join({"Debug this failing command: `" + command + "`", "", "1. Run it",
               "2. Analyse the full error", "3. Investigate root cause (read files, check config)",
               "4. Fix the issue", "5. Re-run to confirm", "",
               "Keep iterating until success or options are exhausted."},
              "\n");
}

const char* const kCommitPrompt =
    "Create a git commit for current changes.\n"
    "\n"
    "1. Run `git diff --staged`. If nothing staged, check `git diff`.\n"
    "2. If nothing staged, run `git add -A`.\n"
    "3. Write a Conventional Commits message:\n"
    "   type(scope): description\n"
    "\n"
    "   Why this change was made.\n"
    "4. Run `git commit -m '...'`\n"
    "5. Show the commit hash.";

// ---- plans ----

const char* const kPlanSystem =
    "You are a precise task planner. Respond ONLY with a JSON array of step objects, each with "
    "keys: 'id' (int), 'title' (short), 'detail' (one sentence). No markdown, no preamble.";

// A step member as text: a JSON string as it stands, any other value in its JSON form. The model
// wrote it, so its controls are shown as stand-ins.
std::string member_text(const Json& value) {
  return visible_name(value.is_string() ? value.get<std::string>() : dump_wire(value));
}

// Every "```" with the lower-case tag that follows it, as models wrap JSON in a fence.
std::string without_fences(const std::string& reply) {
  std::string out;
  std::size_t i = 0;
  while (i < reply.size()) {
    // Near the end compare looks at what is left, so fewer than three characters simply do not
    // match. "```json\n[]\n```" comes out as "\n[]\n": the tag scan stops at the line feed.
    if (reply.compare(i, 3, "```") == 0) {
      i += 3;
      while (i < reply.size() && reply[i] >= 'a' && reply[i] <= 'z') ++i;
      continue;
    }
    out += reply[i++];
  }
  return out;
}

// The steps of a reply, each not done; nothing when the reply is not an array of objects that
// all carry id, title and detail.
std::optional<Json> parse_plan(const std::string& reply) {
  // Fences are dropped wherever they stand, but other words around the array stay and make the
  // parse fail, so a reply with a sentence before its JSON is no plan.
  std::optional<Json> parsed = try_parse_json(strip(without_fences(reply)));
  if (!parsed || !parsed->is_array()) return std::nullopt;
  Json steps = Json::array();
  for (const Json& element : *parsed) {
    // One bad element rejects the whole reply, so no partial plan is stored. These checks must
    // come before the lookups below, since operator[] on a const JSON object requires the key to
    // exist.
    if (!element.is_object() || !element.contains("id") || !element.contains("title") ||
        !element.contains("detail"))
      return std::nullopt;
    // Copying the named members drops any extras the model added. The values keep their JSON
    // types, so an id may be text or a number, which is why printing goes through member_text.
    steps.push_back(Json{{"id", element["id"]},
                         {"title", element["title"]},
                         {"detail", element["detail"]},
                         {"done", false}});
  }
  return steps;
}

void print_plan(const Json& steps) {
  std::vector<std::string> lines{
      "", c(bCYN, BOLD, "  ◈ Plan") + " " + c(bBLK, "— " + std::to_string(steps.size()) + " steps"),
      c(bBLK, "  " + repeat("─", 50))};
  for (const Json& step : steps) {
    lines.push_back("  " + c(bBLK, "○") + "  " + c(bWHT, BOLD, member_text(step["id"]) + ".") +
                    c(bWHT, " " + member_text(step["title"])));
    lines.push_back(c(bBLK, "      " + member_text(step["detail"])));
  }
  lines.push_back("");
  lines.push_back(c(bBLK, "  Type your task to execute · /planstatus to view progress"));
  lines.push_back("");
  print_lines(lines);
}

// ---- memory and compaction ----

// One "<role>: <start of content>" entry per message, each content cut to `limit` characters.
std::string transcript(const Json& messages, std::size_t first, std::size_t limit) {
  std::vector<std::string> entries;
  for (std::size_t i = first; i < messages.size(); ++i) {
    const Json& m = messages[i];
    std::string role, content;
    // A message without a usable role or content still gets its entry, with that part left empty:
    // an assistant message with null content becomes "assistant: ".
    if (auto r = m.find("role"); r != m.end() && r->is_string()) role = r->get<std::string>();
    if (auto t = m.find("content"); t != m.end() && !t->is_null())
      content = t->is_string() ? t->get<std::string>() : dump_wire(*t);
    entries.push_back(role + ": " + cp_prefix(content, limit));
  }
  return join(entries, "\n");
}

// A summary that is blank would replace real notes or a whole conversation with nothing.
void require_text(const std::string& reply) {
  // Thrown inside a job's callback, this ends the job with the status "error: empty summary". The
  // callbacks call it before they change anything, and that order is what keeps the old state.
  if (strip(reply).empty()) throw std::runtime_error("empty summary");
}

const char* const kRememberSystem = "You distil coding sessions into concise bullet-point notes.";
const char* const kRememberAsk =
    "Extract key facts from this session to save as project memory. Include: files "
    "created/modified, architectural decisions, bugs found/fixed, tech stack details, commands "
    "that work, gotchas. Max 30 bullet points.";

}  // namespace

void cmd_review(Agent& agent, const std::string& rest) {
  agent.chat(review_prompt(target_or_dot(rest)));
}

void cmd_explain(Agent& agent, const std::string& rest) {
  agent.chat(explain_prompt(target_or_dot(rest)));
}

void cmd_test(Agent& agent, const std::string&) { agent.chat(kTestPrompt); }

void cmd_debug(Agent& agent, const std::string& rest) {
  std::string command = strip(rest);
  if (command.empty()) {
    print_usage("/debug <command>");
    return;
  }
  agent.chat(debug_prompt(command));
}

void cmd_commit(Agent& agent, const std::string&) { agent.chat(kCommitPrompt); }

void cmd_ask(Agent& agent, const std::string& rest) {
  std::string question = strip(rest);
  if (question.empty()) {
    print_usage("/ask <question>");
    return;
  }
  // The false withholds the tools; the question goes out stripped, with no prompt text around it.
  agent.chat(question, false);
}

void cmd_plan(Agent& agent, const std::string& rest) {
  std::string task = strip(rest);
  if (task.empty()) {
    print_usage("/plan <task>");
    return;
  }
  std::string reply;
  bool answered =
      run_model_job(agent, "Planning", kPlanSystem, "Break this task into concrete steps: " + task,
                    [&](const std::string& text) {
                      reply = text;
                      return std::string("done");
                    });
  if (!answered) return;
  if (std::optional<Json> steps = parse_plan(reply)) {
    agent._plan_steps = std::move(*steps);
    print_plan(agent._plan_steps);
  } else {
    p(render_markdown(visible_controls(reply)));
  }
}

void cmd_planstatus(Agent& agent, const std::string&) {
  const Json& steps = agent._plan_steps;
  // Returning here also keeps the division for the bar from having zero as its divisor.
  if (steps.empty()) {
    print_note("No active plan. Use /plan <task> to create one.");
    return;
  }
  std::size_t done = 0;
  for (const Json& step : steps) done += step.value("done", false) ? 1 : 0;
  Report report("Plan Status");
  // The fraction is taken in floating point, as integer division would give 0 until every step was
  // done. With 1 of 5 done it is 0.2, which fills 6 of the 30 cells.
  report.rule(50)
      .line(
          "  " +
          prog_bar(static_cast<double>(done) / static_cast<double>(steps.size()), 30, bGRN, bBLK) +
          "  " + std::to_string(done) + "/" + std::to_string(steps.size()))
      .blank();
  for (const Json& step : steps) {
    bool is_done = step.value("done", false);
    report.line(
        "  " + (is_done ? c(bGRN, BOLD, "✓") : c(bBLK, "○")) + "  " +
        c(is_done ? bBLK : bWHT, member_text(step["id"]) + ". " + member_text(step["title"])));
  }
  print_lines(report.lines());
}

void cmd_remember(Agent& agent, const std::string&) {
  if (agent.messages.empty()) {
    print_note("Nothing to remember.");
    return;
  }
  // At most the last 40 messages are used: 62 messages start at index 22. The comparison comes
  // first because the size is unsigned, and 10 - 40 would wrap to a huge index.
  std::size_t first = agent.messages.size() > 40 ? agent.messages.size() - 40 : 0;
  std::string user = std::string(kRememberAsk) + "\n\n" + transcript(agent.messages, first, 400);
  bool saved = run_model_job(
      agent, "Distilling memory", kRememberSystem, user, [&](const std::string& reply) {
        require_text(reply);
        std::string date = format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d");
        // The file as it is now: notes edited by hand during the session are kept.
        std::string older = agent.memory._reread();
        ProjectMemory updated = agent.memory;
        // The new entry goes on top, under its date. strip removes the blank lines left at the end
        // when there were no older notes.
        updated.notes = strip("[Updated " + date + "]\n" + reply + "\n\n" + older);
        updated.save();  // the prompts take the new notes only once they are on disk
        agent.memory.notes = std::move(updated.notes);
        return "saved to " + path_basename(agent.memory.path);
      });
  if (saved) agent.memory.display();
}

void cmd_memory(Agent& agent, const std::string&) { agent.memory.display(); }

void cmd_compact(Agent& agent, const std::string&) {
  if (agent.messages.empty()) {
    print_note("Nothing to compact.");
    return;
  }
  if (CompactGate gate = run_pre_compact_hooks(agent, "manual"); !gate.go_ahead) {
    print_warning("The conversation was not compacted: " + visible_controls(gate.reason));
    return;
  }
  std::string summary;
  bool compacted = run_model_work("Compacting", [&](const ModelCallbacks& callbacks) {
    Compacted done = compact_by_hand(agent, callbacks);
    summary = done.summary;
    const std::size_t length = cp_len(content_text(agent.messages[0]));
    return "compacted — " + std::to_string(length) + " chars retained";
  });
  if (!compacted) return;
  agent.autosave();
  p();
  p(render_markdown(visible_controls(summary)));
  p();
}

// Rows without a third value take ArgKind::none from the default in CommandRow.
std::vector<CommandRow> workflow_rows() {
  return {
      {{"/plan"}, cmd_plan, ArgKind::free_text},
      {{"/planstatus"}, cmd_planstatus},
      {{"/review"}, cmd_review, ArgKind::path},
      {{"/explain"}, cmd_explain, ArgKind::path},
      {{"/test"}, cmd_test},
      {{"/debug"}, cmd_debug, ArgKind::free_text},
      {{"/commit"}, cmd_commit},
      {{"/ask"}, cmd_ask, ArgKind::free_text},
      {{"/remember"}, cmd_remember},
      {{"/memory"}, cmd_memory},
      {{"/compact"}, cmd_compact},
  };
}

}  // namespace velkor
