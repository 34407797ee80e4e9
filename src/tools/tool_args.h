// Reading a tool call's arguments, and the failures that end a call as a crash result.
//
// Tools read their arguments by name through `Args`. A JSON null counts as absent everywhere, so
// an optional argument sent as null takes its default. An absent argument that has no default, a
// value of the wrong JSON type and an arguments value that is not an object raise `ToolCrash`,
// which `run_tool` turns into "Tool crash: <message>" with a trace.
//
// The trace names the steps from `run_tool` down to the failing operation. Steps are marked with
// `TraceFrame` objects; a `ToolCrash` copies the frames alive when it is raised, and for any other
// exception the frames record themselves while the stack unwinds. Main thread only (the state is
// per thread).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_fwd.h"

namespace velkor {

class ToolCrash : public std::runtime_error {
 public:
  // `kind` names the sort of failure ("KeyError", "TypeError", "ValueError"); `extra_frame`, when
  // not empty, is a last step added below the live frames.
  ToolCrash(std::string kind, const std::string& message, const std::string& extra_frame = "");
  const std::string& kind() const { return kind_; }
  const std::vector<std::string>& frames() const { return frames_; }

 private:
  std::string kind_;
  std::vector<std::string> frames_;
};

class TraceFrame {
 public:
  explicit TraceFrame(std::string label);
  ~TraceFrame();
  TraceFrame(const TraceFrame&) = delete;
  TraceFrame& operator=(const TraceFrame&) = delete;

 private:
  int uncaught_;
};

// The frames recorded by the last unwinding, outermost first; clears the record.
std::vector<std::string> take_unwound_frames();
// Forgets the frames recorded so far (start of a tool call).
void reset_unwound_frames();

// JSON truth: false, null, 0, "", [] and {} are false; everything else is true.
bool json_truthy(const Json& v);
// "string", "integer", "number", "boolean", "array", "object", "null".
std::string json_kind(const Json& v);

// The paths a call's arguments name, as given: "path", "src", "dest", "root" and the "path" of
// each element of "files", in that order; values that are not text are passed over.
std::vector<std::string> path_arguments(const Json& args);

class Args {
 public:
  // Raises ToolCrash("TypeError") unless `args` is an object.
  explicit Args(const Json& args, std::string what = "tool arguments");

  // The value, or nullptr when the member is absent or null.
  const Json* get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name) != nullptr; }

  // Texts. `str` has no default: absence raises ToolCrash("KeyError", "'<name>'").
  std::string str(std::string_view name) const;
  std::string str_or(std::string_view name, std::string_view def) const;
  std::optional<std::string> opt_str(std::string_view name) const;

  // Texts handed to the system (paths, command lines, URLs): an embedded NUL would cut them short
  // and make the call act on something else, so it raises ToolCrash("ValueError").
  std::string os_str(std::string_view name) const;
  std::string os_str_or(std::string_view name, std::string_view def) const;

  // Flags by their truth value; absent is false.
  bool flag(std::string_view name) const;

  // Whole numbers. A JSON number with a fraction is a type error; 3.0 is accepted as 3. Values
  // beyond the 64-bit range are clamped.
  std::optional<long long> opt_int(std::string_view name) const;
  long long int_or(std::string_view name, long long def) const;
  long long int_required(std::string_view name) const;

  // Any number (time-outs may carry a fraction). Infinity and NaN cannot come from JSON text.
  std::optional<double> opt_number(std::string_view name) const;

  // Arrays and objects; absent gives nullptr.
  const Json* opt_array(std::string_view name) const;
  const Json* opt_object(std::string_view name) const;

 private:
  [[noreturn]] void type_error(std::string_view name, std::string_view expected,
                               const Json& got) const;
  const Json& args_;
};

}  // namespace velkor
