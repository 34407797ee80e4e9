#include "tools/registry.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/json_text.h"
#include "platform/text.h"
#include "tools/builtin_tools.h"
#include "tools/tool_args.h"

namespace velkor {
namespace {

std::string type_name(const std::type_info& t) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? demangled.get() : t.name();
}

// Valid text is passed on as it is, not copied: a tool result can be a whole large file.
std::string valid_text(std::string s) {
  if (is_valid_utf8(s)) return s;
  return decode_utf8_lossy(s);
}

TR crash_result(const std::string& message, const std::string& kind,
                const std::vector<std::string>& frames) {
  std::string text = "Tool crash: " + message + "\nTrace (outermost step first):";
  for (const auto& f : frames) text += "\n  " + f;
  text += "\n" + kind + ": " + message;
  return TR(false, valid_text(std::move(text)));
}

}  // namespace

TR run_tool(const std::string& name, const Json& args, const std::string& workdir) {
  return run_tool(builtin_tools().find(name), name, args, workdir);
}

TR run_tool(const ToolRow* row, const std::string& name, const Json& args,
            const std::string& workdir) {
  if (!row) return TR(false, valid_text("Unknown tool: " + name));
  reset_unwound_frames();
  try {
    TraceFrame top("run_tool(\"" + name + "\")");
    TraceFrame call(row->origin.empty() ? "impl_" + name : row->origin + ": " + name);
    TR r = row->impl(args, workdir);
    r.data = valid_text(std::move(r.data));
    r.preview = valid_text(std::move(r.preview));
    return r;
  } catch (const Interrupted&) {
    throw;
  } catch (const ToolCrash& e) {
    reset_unwound_frames();
    return crash_result(e.what(), e.kind(), e.frames());
  } catch (const OsError& e) {
    return crash_result(e.what(), "OSError", take_unwound_frames());
  } catch (const std::exception& e) {
    auto frames = take_unwound_frames();
    return crash_result(e.what(), type_name(typeid(e)), frames);
  } catch (...) {
    return crash_result("unknown failure", "unknown exception", take_unwound_frames());
  }
}

}  // namespace velkor
