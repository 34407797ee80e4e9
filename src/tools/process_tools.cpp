#include "tools/process_tools.h"

#include <exception>

#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/json_text.h"
#include "platform/process.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"
#include "tools/python.h"
#include "tools/sandbox_blocked.h"
#include "tools/sandbox_policy.h"
#include "tools/tool_args.h"

namespace velkor {
namespace {

// Output kept per stream. The model's context could not hold more, and a command that prints
// without end must not exhaust the memory before its time-out.
constexpr std::size_t kMaxCapture = std::size_t{16} << 20;

const char* const kCutNote = "... (output cut here: the rest was too long to keep)";

struct Limit {
  double secs;
  std::string shown;  // the value as the model sent it, for "Timed out after <shown>s"
};

// The time-out argument; nothing when it is unusable (the result then says why).
std::optional<Limit> read_timeout(const Args& a, double def, std::string& error) {
  const Json* v = a.get("timeout");
  if (!v) return Limit{def, std::to_string(static_cast<long long>(def))};
  double secs = *a.opt_number("timeout");
  if (!(secs > 0)) {
    error = "Invalid timeout " + v->dump() + ": it must be more than 0 seconds";
    return std::nullopt;
  }
  return Limit{secs, v->dump()};
}

// Drops a UTF-8 sequence cut in half at the end of captured output.
std::string_view whole_chars(std::string_view s) {
  std::size_t end = s.size();
  std::size_t back = 0;
  while (end > 0 && back < 3 && (static_cast<unsigned char>(s[end - 1]) & 0xC0) == 0x80) {
    --end;
    ++back;
  }
  if (end > 0 && static_cast<unsigned char>(s[end - 1]) >= 0xC0) {
    auto lead = static_cast<unsigned char>(s[end - 1]);
    std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (back + 1 < need) return s.substr(0, end - 1);
  }
  return s;
}

// A command's output is shown whatever bytes it holds: losing the output and the exit status over
// one stray byte would hide what happened. Python's output stays strictly checked. The bytes are
// turned into text where they are: a capped output is megabytes, and held twice it costs double.
std::string stream_text(std::string&& bytes, bool truncated, bool lossy) {
  if (truncated) bytes.resize(whole_chars(bytes).size());
  if (!lossy && !is_valid_utf8(bytes)) decode_output(bytes);  // raises, saying where
  std::string text = take_as_text(std::move(bytes));
  strip_in_place(text);
  if (truncated) {
    text += '\n';
    text += kCutNote;
  }
  return text;
}

// stdout, then "[stderr]" and stderr; `always_break` puts the line feed before "[stderr]" even
// when there is no standard output (run_python). `lossy`: bytes that are not UTF-8 become U+FFFD.
TR captured_result(ProcessResult&& r, bool always_break, bool lossy) {
  std::string out, err;
  try {
    out = stream_text(std::move(r.out), r.out_truncated, lossy);
    err = stream_text(std::move(r.err), r.err_truncated, lossy);
  } catch (const OutputDecodeError& e) {
    return TR(false, e.what());
  }
  std::string text = std::move(out);
  if (!err.empty()) {
    // Grown once, to its size: doubling a text of megabytes would hold twice that meanwhile.
    text.reserve(text.size() + 10 + err.size());
    if (always_break || !text.empty()) text += "\n";
    text += "[stderr]\n";
    text += err;
  }
  if (text.empty()) text = "(exit " + std::to_string(r.status) + ")";
  return TR(r.status == 0, std::move(text));
}

// A failed confined run that the sandbox stopped says so on its last line.
void explain_block(TR& tr, const SandboxRun& run, const std::string& workdir,
                   const std::string& command) {
  if (tr.ok || !run.confined) return;
  std::string why = blocked_by_sandbox(tr.data, run, workdir, command);
  if (why.empty()) return;
  std::string data = std::move(tr.data);
  if (!data.empty()) data += "\n";
  data += why;
  tr = TR(false, std::move(data));
}

const std::string kRule = repeat("─", 34);

// The live echo goes through the output sink. Every line starts by clearing the terminal line, so
// a status line that the tool spinner drew there is replaced rather than run into.
void echo(const std::string& text) { p(terminal_control(CL) + text); }

TR run_interactive(const std::string& command, const std::string& workdir, Sandbox* sandbox,
                   bool outside) {
  // One text, not a list of lines: a command printing millions of short lines would cost tens
  // of bytes for each.
  std::string data;
  std::size_t lines = 0;
  bool cut = false;
  ProcessOptions o;
  o.cwd = workdir;
  o.mode = OutputMode::merged_lines;
  o.on_line = [&](std::string_view raw) {
    std::string line = rstrip(bytes_to_text(raw));
    echo(c(bBLK, "  │ ") + visible_controls(line));
    if (cut || data.size() + line.size() + 1 > kMaxCapture) {
      cut = true;
      return;
    }
    if (lines++ > 0) data += '\n';
    data += line;
  };
  echo(c(bBLK, "  ┌ output " + kRule));
  ProcessResult r;
  SandboxRun run;
  try {
    r = run_sandboxed(sandbox, shell_argv(command), o, workdir, &run, outside);
  } catch (const OutputDecodeError& e) {
    return TR(false, e.what());
  } catch (const OsError& e) {
    return TR(false, e.what());
  } catch (const SandboxRefused& e) {
    return TR(false, e.what());
  }
  std::string status =
      r.status == 0 ? c(bGRN, "exit 0") : c(bRED, "exit " + std::to_string(r.status));
  echo(c(bBLK, "  └" + kRule + " ") + status);
  if (cut) data += std::string("\n") + kCutNote;
  TR tr(r.status == 0, std::move(data));
  explain_block(tr, run, workdir, command);
  return tr;
}

}  // namespace

TR impl_run_command(const Json& args, const std::string& workdir, Sandbox* sandbox) {
  Args a(args);
  std::string command = a.os_str_or("command", "");
  std::string error;
  auto limit = read_timeout(a, 60, error);
  bool interactive = a.flag("interactive");
  // Only an explicit false asks to leave the sandbox; the agent's checks asked the user.
  const Json* confined = a.get("sandbox");
  bool outside = confined && confined->is_boolean() && !confined->get<bool>();
  if (interactive) return run_interactive(command, workdir, sandbox, outside);
  if (!limit) return TR(false, error);
  ProcessOptions o;
  o.cwd = workdir;
  o.timeout_secs = limit->secs;
  o.max_capture = kMaxCapture;
  ProcessResult r;
  SandboxRun run;
  try {
    r = run_sandboxed(sandbox, shell_argv(command), o, workdir, &run, outside);
  } catch (const OsError& e) {
    return TR(false, e.what());
  } catch (const SandboxRefused& e) {
    return TR(false, e.what());
  }
  if (r.timed_out) return TR(false, "Timed out after " + limit->shown + "s");
  TR tr = captured_result(std::move(r), false, true);
  explain_block(tr, run, workdir, command);
  return tr;
}

namespace {

TR run_python_snippet(const Json& args, const std::string& workdir, Sandbox* sandbox, bool lossy) {
  Args a(args);
  std::string code = a.os_str_or("code", "");
  std::string error;
  auto limit = read_timeout(a, 20, error);
  if (!limit) return TR(false, error);
  ProcessResult r;
  SandboxRun run;
  try {
    r = python_run_snippet(code, workdir, limit->secs, kMaxCapture, sandbox, &run);
  } catch (const OsError& e) {
    return TR(false, e.what());
  } catch (const SandboxRefused& e) {
    return TR(false, e.what());
  }
  if (r.timed_out) return TR(false, "Timed out after " + limit->shown + "s");
  TR tr = captured_result(std::move(r), true, lossy);
  explain_block(tr, run, workdir, code);
  return tr;
}

}  // namespace

TR impl_run_python(const Json& args, const std::string& workdir, Sandbox* sandbox) {
  return run_python_snippet(args, workdir, sandbox, false);
}

TR run_python_shown(const Json& args, const std::string& workdir, Sandbox* sandbox) {
  return run_python_snippet(args, workdir, sandbox, true);
}

}  // namespace velkor
