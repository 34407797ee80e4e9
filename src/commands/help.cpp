#include "commands/help.h"

#include "agent/agent.h"
#include "platform/text.h"
#include "provider/providers.h"
#include "term/style.h"

namespace velkor {

std::vector<HelpSection> help_sections() {
  std::vector<std::string> keys;
  for (const auto& provider : PROVIDERS) keys.push_back(provider.key);
  const std::string provider_list = join(keys, ", ");
  return {
      {"AI Workflows",
       {{"/plan <task>", "Generate a step-by-step checklist before executing"},
        {"/planstatus", "Show progress of the current plan"},
        {"/review [file]", "Deep code review: bugs, design, improvements"},
        {"/explain [file]", "Explain a file or the whole codebase"},
        {"/test", "Auto-discover and run the test suite"},
        {"/debug <cmd>", "Run + diagnose + fix a failing command"},
        {"/commit", "AI-write a commit message and git commit"},
        {"/ask <question>", "Quick Q&A — no tool calls, instant"},
        {"/remember", "Distil session into persistent project memory"},
        {"/memory", "Show project memory"},
        {"/instructions", "Show the AGENTS.md files in use and what the budget cut"},
        {"/init", "Have the AI write an AGENTS.md for this project"},
        {"/think", "Toggle collapse of AI thinking/planning sections"}}},
      {"Model",
       {{"/models", "List models for the active provider (auto-detected)"},
        {"/models <provider>", "List models for a specific provider (" + provider_list + ")"},
        {"/models all", "Show models for every provider at once"},
        {"/models <n>", "Switch to model #n from the active provider list"},
        {"/model", "Show current model and provider"},
        {"/model <id>", "Switch to any model ID directly"},
        {"/setmodel", "Prompt to enter a custom model ID (saves it)"},
        {"/setmodel <provider>", "Set a custom model for a specific provider"},
        {"/list custom", "Show all saved custom models per provider"},
        {"/delcustom <id>", "Remove a saved custom model"}}},
      {"Provider & Keys",
       {{"/key", "Show active provider and saved keys"},
        {"/key <provider>", "Set API key for a provider (" + provider_list + ")"},
        {"/key providers", "List all supported providers with status"},
        {"/key remove", "Remove all saved keys"}}},
      {"Navigation",
       {{"/cd <path>", "Change directory"},
        {"/pwd", "Print directory"},
        {"/ls [path]", "List files"},
        {"/tree [path]", "Directory tree"},
        {"/find <pat>", "Fuzzy filename search across working directory"}}},
      {"Files",
       {{"/cat <file>", "View with syntax highlight"},
        {"/last", "Whole output of the last tool call"},
        {"/add <file>", "Inject file into conversation"},
        {"/grep <pat>", "Search files for pattern"},
        {"/diff <file>", "Pretty git diff for a file"},
        {"/edit <file>", "Open in $EDITOR"},
        {"/touch <file>", "Create empty file"},
        {"/rm <path>", "Delete (confirms)"},
        {"/cp <s> <d>", "Copy"},
        {"/mv <s> <d>", "Move/rename"}}},
      {"Shell",
       {{"!<cmd>", "Run shell command"},
        {"/run <cmd>", "Run shell command"},
        {"/watch [N] <cmd>", "Re-run command every N seconds"},
        {"/py <code>", "Run Python snippet"},
        {"/profile <file>", "cProfile a Python file, show hotspots"},
        {"/deps", "Scan imports and check installed vs missing"},
        {"/sandbox [mode]", "Show or set the sandbox: off, workspace, read-only"},
        {"/git", "Git status"},
        {"/env", "Environment variables"},
        {"/which <cmd>", "Find binary"}}},
      {"Snippets",
       {{"/snippet", "List saved snippets"},
        {"/snippet save <n>", "Save last AI response as a named snippet"},
        {"/snippet <n>", "Insert snippet into conversation context"},
        {"/snippet del <n>", "Delete a snippet"}}},
      {"Session",
       {{"/clear", "Clear conversation"},
        {"/history", "Show history"},
        {"/undo", "Remove last exchange from history"},
        {"/rewind [n]", "List file changes, or restore files to before change n"},
        {"/redo", "Resend last message"},
        {"/retry", "Retry last message fresh"},
        {"/context", "Context usage breakdown"},
        {"/stats", "Session stats + token usage"},
        {"/cost", "Token usage this session"},
        {"/compact", "Summarise history (preserves files/decisions)"},
        {"/save [name]", "Save named session"},
        {"/open [name]", "Open / list sessions"},
        {"/rename <o> <n>", "Rename a saved session"},
        {"/load <file>", "Load JSON file"},
        {"/config [k=v]", "Show or set config"},
        {"/noconfirm", "Toggle destructive confirmations"},
        {"/approval [mode]", "Show or set the approval mode (ask, auto, never, yolo)"},
        {"/rules [trust|reload]", "List the approval rules; approve the project's; read again"},
        {"/hooks", "List the hooks in force, their files and last results"},
        {"/mcp", "Tool servers: state, protocol, tools, last error"},
        {"/mcp restart <name>", "Restart a tool server"},
        {"/mcp disable <name>", "Stop a tool server for this session"},
        {"/mcp enable <name>", "Start a stopped or not yet approved tool server"},
        {"/credits", "Show credits"}}},
      {"Tips",
       {{"\"\"\"", "Enter multi-line input mode (send with \"\"\" on its own line)"},
        {"echo 'task' | velkor", "Pipe a prompt non-interactively"},
        {"velkor -p 'task'", "Run single prompt and exit"},
        {"velkor --model <id>", "Override model for this session"},
        {"@path", "Send a file's content with the task (Tab completes the path)"}}},
      // The keys that users of other terminal agents press first.
      {"Keys",
       {{"Esc", "Stop the reply or the tool that runs (as Ctrl+C does)"},
        {"Alt+Enter / Ctrl+J", "Line break in the task; Enter sends it whole"},
        {"Up / Down", "Earlier lines; a paste of many lines is one entry"},
        {"Tab", "Complete commands, their arguments and paths"},
        {"Ctrl+L", "Clear the screen"},
        {"Ctrl+C", "Stop what runs, or clear the line being typed"},
        {"Ctrl+D", "Quit (on an empty line)"}}},
  };
}

// Neither argument is read: "/help extra words" prints the same screen as "/help".
void cmd_help(Agent&, const std::string&) {
  // The width is read once, so that both rules and the centred title agree even if the terminal is
  // resized while the screen is being printed.
  const int w = COLS();
  const std::string rule = gradient(repeat("─", static_cast<std::size_t>(w)));
  p();
  p(rule);
  // The title already carries colour codes, which take up bytes but no columns, so it needs the
  // centring function made for ANSI text.
  p(center_ansi(c(bCYN, BOLD, "  Velkor Commands  "), static_cast<std::size_t>(w)));
  p(rule);
  p();
  for (const auto& section : help_sections()) {
    p(c(bCYN, BOLD, "  " + section.name));
    // The command is padded before it is coloured, since escape codes would otherwise count
    // towards the width. Four blanks plus 36 characters put each description in column 41: "/plan
    // <task>" has 12 characters and gets 24 blanks. A command text longer than 36 characters would
    // break that column.
    for (const auto& [command, description] : section.rows)
      p("    " + c(bYLW, BOLD, pad_to(command, 36)) + c(bBLK, description));
    // This closes each section with an empty line, the last one too, so the screen ends with one.
    p();
  }
}

// Only "/help" is registered here, and ArgKind::none states that it takes no argument to complete.
std::vector<CommandRow> help_rows() {
  return {
      {{"/help"}, cmd_help, ArgKind::none},
  };
}

}  // namespace velkor
