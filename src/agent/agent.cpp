#include "agent/agent.h"

#include <cmath>
#include <cstdio>

#include "agent/config.h"
#include "agent/context.h"
#include "agent/system_prompt.h"
#include "platform/interrupt.h"
#include "platform/line_editor.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "provider/hermes.h"
#include "term/markdown.h"
#include "term/spinner.h"
#include "term/style.h"
#include "term/thinking.h"
#include "tools/display.h"
#include "tools/registry.h"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// patience_secs from a fresh read of the configuration; a value that is not a whole number is
// reported once per turn and replaced by the default.
long read_patience() {
  std::string value = load_config().get("patience_secs").value_or("15");
  if (auto n = parse_whole_number(value)) return *n;
  p(c(bYLW, "  ⚠  patience_secs = '" + value + "' in " + config_file_path() +
                " is not a whole number; using 15"));
  return 15;
}

void print_context_bar(long total) {
  double ratio = std::min(1.0, static_cast<double>(total) / MODEL_CTX);
  const std::string& colour = ratio < 0.6 ? bCYN : ratio < 0.85 ? bYLW : bRED;
  long percent = static_cast<long>(std::nearbyint(ratio * 100));
  p(c(bBLK, "  ctx ") + prog_bar(ratio, 20, colour, bBLK) +
    c(bBLK, "  ~" + fmt_thousands(total) + " / " + fmt_thousands(MODEL_CTX) + " tokens  (" +
                std::to_string(percent) + "%)"));
  p(c(bBLK, repeat("─", static_cast<std::size_t>(COLS()))));
}

// Clears the echoed reply: the cursor's line, then one line up per line feed of the text.
void erase_echo(const std::string& text) {
  std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  std::string seq = CL;
  for (std::size_t i = 0; i < n; ++i) seq += UP1 + CL;
  out_write(seq);
  out_flush();
}

void print_rendered(const std::string& text) {
  std::string rendered = collapse_thinking_sections(render_markdown(text));
  static const bool paced = is_terminal(1);
  std::size_t start = 0;
  while (true) {
    std::size_t nl = rendered.find('\n', start);
    p(rendered.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    // The pause only paces a terminal; output to a file or pipe is written at once.
    if (paced) interruptible_sleep(0.001);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  p();
}

Json tool_message(const std::string& id, const std::string& content) {
  Json m = Json::object();
  m["role"] = "tool";
  m["tool_call_id"] = id;
  m["content"] = content;
  return m;
}

std::string confirm_path(const Json& args) {
  for (const char* key : {"path", "src"}) {
    if (args.is_object() && args.contains(key) && args[key].is_string() &&
        !args[key].get<std::string>().empty())
      return args[key].get<std::string>();
  }
  return "?";
}

}  // namespace

Json tool_call_entries(const std::vector<ToolCall>& calls) {
  Json entries = Json::array();
  for (const auto& call : calls) {
    Json fn = Json::object();
    fn["name"] = call.name;
    fn["arguments"] = dump_wire(call.arguments);
    Json entry = Json::object();
    entry["id"] = call.id;
    entry["type"] = "function";
    entry["function"] = std::move(fn);
    entries.push_back(std::move(entry));
  }
  return entries;
}

Agent::Agent(const std::string& dir)
    : workdir(_resolve(current_dir(), dir)),
      memory(workdir),
      session_start(std::chrono::system_clock::now()) {}

Json Agent::_sys() const {
  Json m = Json::object();
  m["role"] = "system";
  m["content"] = build_system_prompt(workdir, memory.notes);
  return Json::array({m});
}

void Agent::_resp_header(double elapsed) const {
  int w = COLS();
  p();
  p(c(bBLK, "╭─") + c(bMAG, BOLD, " ◈ Velkor ") +
    c(bBLK, repeat("─", static_cast<std::size_t>(std::max(0, w - 24)))) +
    c(bBLK, " " + fixed(elapsed, 1) + "s ╮"));
  p();
}

bool Agent::_confirm(const std::string& name, const Json& args) {
  if (!_confirm_destructive) return true;
  std::string prompt = c(bYLW, BOLD, "\n  ⚠  Destructive: ") + c(bRED, BOLD, name) +
                       c(bBLK, "  " + confirm_path(args) + "\n") + c(bBLK, "  Confirm? [") +
                       c(bGRN, "y") + c(bBLK, "/") + c(bRED, "N") + c(bBLK, "] ");
  out_flush();
  LineResult answer = read_line(prompt);
  if (answer.kind != LineResult::Kind::line) {
    if (answer.kind == LineResult::Kind::interrupted) p();
    return false;
  }
  std::string a = to_lower_ascii(strip(answer.text));
  return a == "y" || a == "yes";
}

void Agent::chat(const std::string& user_text, bool use_tools) {
  Json user = Json::object();
  user["role"] = "user";
  user["content"] = user_text;
  messages.push_back(std::move(user));
  ++total_turns;
  const auto turn_start = Clock::now();
  int round = 0;
  bool nudged = false;

  auto fresh_request = [&] {
    Json list = _sys();
    for (const auto& m : messages) list.push_back(m);
    return _prune_if_needed(list);
  };
  Json request = fresh_request();
  const long patience = read_patience();

  while (round < MAX_LOOPS) {
    ++round;
    Spinner spinner("Velkor", static_cast<double>(patience));
    spinner.start();
    bool got_first = false;
    bool markup = false;
    std::string buffer;

    auto on_token = [&](const std::string& piece) {
      buffer += piece;
      if (!markup && (buffer.find("<tool_call>") != std::string::npos ||
                      buffer.find("<function=") != std::string::npos)) {
        markup = true;
        if (!got_first) {
          spinner.stop("assembling tool call…", bYLW);
          got_first = true;
          out_write(SHOW);
          out_flush();
        }
        return;
      }
      if (markup) return;
      if (!got_first) {
        spinner.stop();
        got_first = true;
        _resp_header(seconds_since(turn_start));
        out_write(SHOW);
      }
      out_write(bWHT + piece + R);
      out_flush();
    };

    ApiResult result;
    try {
      result = api_call(request, on_token, use_tools ? &TOOL_DEFS() : nullptr, api_options);
    } catch (const Interrupted&) {
      if (!got_first) spinner.stop("interrupted", bYLW);
      out_write(SHOW);
      p();
      return;
    } catch (const std::exception& e) {
      if (!got_first) spinner.stop("error", bRED);
      out_write(SHOW);
      p(c(bRED, "\n  Error: " + std::string(e.what())));
      return;
    }

    std::string text = result.text;
    std::vector<ToolCall> calls = result.tool_calls;
    if (!got_first) {
      spinner.stop(calls.empty() ? "done" : std::to_string(calls.size()) + " tool(s)");
      out_write(SHOW);
      out_flush();
    }

    if (calls.empty() && !text.empty()) {
      HermesResult found = _extract_hermes_tool_calls(text, is_tool_name);
      if (!found.calls.empty()) {
        text = found.text;
        calls = std::move(found.calls);
        p(c(bYLW,
            "  ⚡ Detected " + std::to_string(calls.size()) + " XML tool call(s) in response"));
      }
    }

    const long output_estimate = static_cast<long>(cp_len(text) / 4);
    _session_input_tokens += _estimate_tokens(request);
    _session_output_tokens += output_estimate;

    if (calls.empty() && use_tools && !text.empty() && cp_len(strip(text)) < 40 && round == 1 &&
        !nudged) {
      p(c(bYLW, "  ⚠  Response too short — retrying with a nudge…"));
      Json reply = Json::object();
      reply["role"] = "assistant";
      reply["content"] = text;
      request.push_back(std::move(reply));
      Json nudge = Json::object();
      nudge["role"] = "user";
      nudge["content"] =
          "Your last response was very short. Please be thorough and use tools if needed.";
      request.push_back(std::move(nudge));
      --round;
      nudged = true;
      continue;
    }

    if (!text.empty()) {
      if (!markup) erase_echo(text);
      print_rendered(text);
    }

    if (calls.empty()) {
      print_context_bar(_estimate_tokens(request) + output_estimate);
      Json answer = Json::object();
      answer["role"] = "assistant";
      answer["content"] = text;
      messages.push_back(std::move(answer));
      break;
    }

    total_tools += static_cast<long>(calls.size());
    Json assistant = Json::object();
    assistant["role"] = "assistant";
    assistant["content"] = text.empty() ? Json() : Json(text);
    assistant["tool_calls"] = tool_call_entries(calls);
    request.push_back(assistant);
    messages.push_back(std::move(assistant));

    std::size_t answered = 0;
    try {
      for (const ToolCall& call : calls) {
        std::string content;
        if (DESTRUCTIVE_TOOLS.count(call.name) && !_confirm(call.name, call.arguments)) {
          p(c(bYLW, "  Skipped."));
          content = "User declined.";
        } else {
          display_tool_call(call.name, call.arguments);
          Spinner tool_spinner("  " + tool_meta(call.name).label, 999);
          tool_spinner.start();
          const auto t0 = Clock::now();
          TR tr;
          try {
            tr = run_tool(call.name, call.arguments, workdir);
          } catch (const Interrupted&) {
            tool_spinner.stop("interrupted", bYLW);
            out_write(SHOW);
            throw;
          }
          double elapsed = seconds_since(t0);
          tool_spinner.stop(fixed(elapsed, 2) + "s", tr.ok ? bGRN : bRED);
          out_write(SHOW);
          display_tool_result(call.name, tr, elapsed);
          content = tr.data;
        }
        Json answer = tool_message(call.id, content);
        request.push_back(answer);
        messages.push_back(std::move(answer));
        ++answered;
      }
    } catch (const Interrupted&) {
      // Every call of the round must have an answer, or providers reject the next request.
      for (std::size_t i = answered; i < calls.size(); ++i)
        messages.push_back(tool_message(calls[i].id, "Interrupted by the user."));
      throw;
    }
    request = fresh_request();
  }

  if (round == MAX_LOOPS)
    p(c(bYLW, "\n  ⚠  Reached max loop depth (" + std::to_string(MAX_LOOPS) + ")"));
}

}  // namespace velkor
