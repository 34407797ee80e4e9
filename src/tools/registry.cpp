#include "tools/registry.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "tools/edit_tools.h"
#include "tools/path_tools.h"
#include "tools/process_tools.h"
#include "tools/search_tool.h"
#include "tools/survey_tools.h"
#include "tools/tool_args.h"
#include "tools/web_tools.h"

namespace velkor {
namespace {

// One parameter of a schema, in the member order the model sees: "type", then "items", "enum",
// "default" or "description" where given.
struct Param {
  const char* name;
  const char* type;
  Json default_value = nullptr;  // null: no "default" member
  bool required = false;
  std::vector<std::string> enum_values = {};
  const char* description = nullptr;
  std::vector<std::string> item_members = {};  // array parameters: the element object's members
};

struct ToolSpec {
  const char* name;
  const char* description;
  std::vector<Param> params;
  bool has_required = true;  // list_files and find_files carry no "required" member at all
};

Json param_schema(const Param& p) {
  Json s = Json::object();
  s["type"] = p.type;
  if (!p.item_members.empty()) {
    Json props = Json::object();
    Json req = Json::array();
    for (const auto& m : p.item_members) {
      props[m] = Json{{"type", "string"}};
      req.push_back(m);
    }
    s["items"] = Json{{"type", "object"}, {"properties", props}, {"required", req}};
  }
  if (!p.enum_values.empty()) s["enum"] = p.enum_values;
  if (!p.default_value.is_null()) s["default"] = p.default_value;
  if (p.description) s["description"] = p.description;
  return s;
}

Json tool_schema(const ToolSpec& t) {
  Json props = Json::object();
  Json required = Json::array();
  for (const Param& p : t.params) {
    props[p.name] = param_schema(p);
    if (p.required) required.push_back(p.name);
  }
  Json params = Json::object();
  params["type"] = "object";
  params["properties"] = props;
  if (t.has_required) params["required"] = required;
  Json fn = Json::object();
  fn["name"] = t.name;
  fn["description"] = t.description;
  fn["parameters"] = params;
  Json entry = Json::object();
  entry["type"] = "function";
  entry["function"] = fn;
  return entry;
}

std::vector<ToolSpec> tool_specs() {
  const bool req = true;
  return {
      {"run_command",
       "Execute a shell command in the working directory. Use for: git, npm, pip, make, tests, "
       "builds. Returns stdout+stderr+exit code.",
       {{"command", "string", nullptr, req},
        {"timeout", "integer", 60},
        {"interactive", "boolean", false}}},
      {"read_file",
       "Read file contents. Use start_line/end_line for large files.",
       {{"path", "string", nullptr, req}, {"start_line", "integer"}, {"end_line", "integer"}}},
      {"write_file",
       "Write or append to a file. Always write COMPLETE content. Creates parent directories "
       "automatically.",
       {{"path", "string", nullptr, req},
        {"content", "string", nullptr, req},
        {"append", "boolean", false}}},
      {"patch_file",
       "Replace a unique string in a file. old_str MUST appear exactly once.",
       {{"path", "string", nullptr, req},
        {"old_str", "string", nullptr, req},
        {"new_str", "string", nullptr, req}}},
      {"multi_patch",
       "Apply multiple patches to one file atomically.",
       {{"path", "string", nullptr, req},
        {"patches", "array", nullptr, req, {}, nullptr, {"old_str", "new_str"}}}},
      {"list_files",
       "List directory contents.",
       {{"path", "string", "."},
        {"recursive", "boolean", false},
        {"show_hidden", "boolean", false},
        {"ext_filter", "string"}},
       false},
      {"search_files",
       "Regex search across files (like grep -rn). Essential before editing.",
       {{"pattern", "string", nullptr, req},
        {"path", "string", "."},
        {"file_glob", "string", "*"},
        {"context", "integer", 2}}},
      {"delete_path",
       "Delete a file or directory.",
       {{"path", "string", nullptr, req}, {"recursive", "boolean", false}}},
      {"make_directory", "Create directory and parents.", {{"path", "string", nullptr, req}}},
      {"copy_path",
       "Copy file or directory.",
       {{"src", "string", nullptr, req}, {"dest", "string", nullptr, req}}},
      {"move_path",
       "Move or rename file/directory.",
       {{"src", "string", nullptr, req}, {"dest", "string", nullptr, req}}},
      {"file_info",
       "Get file metadata: size, lines, permissions, mtime.",
       {{"path", "string", nullptr, req}}},
      {"run_python",
       "Execute a Python snippet. Good for calculations, data transforms, quick tests.",
       {{"code", "string", nullptr, req}, {"timeout", "integer", 20}}},
      {"find_files",
       "Find files by name pattern, size, or modification time.",
       {{"root", "string", "."},
        {"name_pattern", "string"},
        {"min_size", "integer"},
        {"max_size", "integer"},
        {"newer_than", "string"},
        {"older_than", "string"}},
       false},
      {"diff_files",
       "Unified diff between two files.",
       {{"path_a", "string", nullptr, req}, {"path_b", "string", nullptr, req}}},
      {"http_request",
       "Make an HTTP request (GET/POST/PUT/PATCH/DELETE).",
       {{"url", "string", nullptr, req},
        {"method", "string", "GET", false, {"GET", "POST", "PUT", "PATCH", "DELETE"}},
        {"headers", "object"},
        {"body", "string"},
        {"timeout", "integer", 15}}},
      {"read_url",
       "Fetch a URL and return its plain text (HTML stripped).",
       {{"url", "string", nullptr, req}, {"timeout", "integer", 15}}},
      {"hash_file",
       "Compute cryptographic hash of a file.",
       {{"path", "string", nullptr, req},
        {"algo", "string", "sha256", false, {"md5", "sha1", "sha256", "sha512"}}}},
      {"glob_read",
       "Read multiple files matching a glob pattern. Best for codebase exploration.",
       {{"pattern", "string", nullptr, req, {}, "Glob e.g. src/**/*.py or **/*.ts"},
        {"max_files", "integer", 20},
        {"max_bytes_each", "integer", 8000}}},
      {"write_many",
       "Write multiple files in one call. Best for scaffolding projects.",
       {{"files", "array", nullptr, req, {}, nullptr, {"path", "content"}}}},
      {"insert_lines",
       "Insert lines at a specific position in a file. Good for adding imports.",
       {{"path", "string", nullptr, req},
        {"after_line", "integer", nullptr, req, {}, "Insert after this line number (0 = prepend)"},
        {"content", "string", nullptr, req}}},
  };
}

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

const Json& TOOL_DEFS() {
  static const Json defs = [] {
    Json list = Json::array();
    for (const ToolSpec& t : tool_specs()) list.push_back(tool_schema(t));
    return list;
  }();
  return defs;
}

const std::vector<std::pair<std::string, ToolImpl>>& TOOL_IMPLS() {
  static const std::vector<std::pair<std::string, ToolImpl>> impls = {
      {"run_command", impl_run_command},
      {"read_file", impl_read_file},
      {"write_file", impl_write_file},
      {"patch_file", impl_patch_file},
      {"multi_patch", impl_multi_patch},
      {"list_files", impl_list_files},
      {"search_files", impl_search_files},
      {"delete_path", impl_delete_path},
      {"make_directory", impl_make_directory},
      {"copy_path", impl_copy_path},
      {"move_path", impl_move_path},
      {"file_info", impl_file_info},
      {"run_python", impl_run_python},
      {"find_files", impl_find_files},
      {"diff_files", impl_diff_files},
      {"http_request", impl_http_request},
      {"read_url", impl_read_url},
      {"hash_file", impl_hash_file},
      {"glob_read", impl_glob_read},
      {"write_many", impl_write_many},
      {"insert_lines", impl_insert_lines},
  };
  return impls;
}

ToolImpl find_tool_impl(const std::string& name) {
  for (const auto& [n, fn] : TOOL_IMPLS()) {
    if (n == name) return fn;
  }
  return nullptr;
}

bool is_tool_name(const std::string& name) { return find_tool_impl(name) != nullptr; }

TR run_tool(const std::string& name, const Json& args, const std::string& workdir) {
  ToolImpl impl = find_tool_impl(name);
  if (!impl) return TR(false, valid_text("Unknown tool: " + name));
  reset_unwound_frames();
  try {
    TraceFrame top("run_tool(\"" + name + "\")");
    TraceFrame call("impl_" + name);
    TR r = impl(args, workdir);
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
