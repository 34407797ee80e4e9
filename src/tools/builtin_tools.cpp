#include "tools/builtin_tools.h"

#include "term/style.h"
#include "tools/display.h"
#include "tools/edit_tools.h"
#include "tools/path_tools.h"
#include "tools/process_tools.h"
#include "tools/search_tool.h"
#include "tools/survey_tools.h"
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

// One built-in tool: everything its row holds, written down once.
struct Builtin {
  const char* name;
  const char* description;
  std::vector<Param> params;
  TR (*impl)(const Json& args, const std::string& workdir);
  ToolDisplay display;
  ToolClass tool_class;
  bool snapshots = false;
  bool has_required = true;  // list_files and find_files carry no "required" member at all
  // Instead of `impl`: the rows that run programs, in the session's sandbox.
  TR (*sandboxed)(const Json& args, const std::string& workdir, Sandbox* sandbox) = nullptr;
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

Json tool_schema(const Builtin& t) {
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

const std::vector<Builtin>& builtin_table() {
  const bool req = true;
  using C = ToolClass;
  namespace show = call_shows;
  static const std::vector<Builtin> table = {
      {"run_command",
       "Execute a shell command in the working directory. Use for: git, npm, pip, make, tests, "
       "builds. Returns stdout+stderr+exit code.",
       {{"command", "string", nullptr, req},
        {"timeout", "integer", 60},
        {"interactive", "boolean", false},
        {"sandbox",
         "boolean",
         true,
         false,
         {},
         "false runs this one command outside the sandbox, after asking the user"}},
       nullptr,
       {"⚡", bYLW, "Bash", show::command},
       C::shell,
       false,
       true,
       impl_run_command},
      {"read_file",
       "Read file contents. Use start_line/end_line for large files.",
       {{"path", "string", nullptr, req}, {"start_line", "integer"}, {"end_line", "integer"}},
       impl_read_file,
       {"📄", bCYN, "Read", show::path},
       C::read_only},
      {"write_file",
       "Write or append to a file. Always write COMPLETE content. Creates parent directories "
       "automatically.",
       {{"path", "string", nullptr, req},
        {"content", "string", nullptr, req},
        {"append", "boolean", false}},
       impl_write_file,
       {"✏ ", bGRN, "Write", show::path},
       C::edit,
       true},
      {"patch_file",
       "Replace a unique string in a file. old_str MUST appear exactly once.",
       {{"path", "string", nullptr, req},
        {"old_str", "string", nullptr, req},
        {"new_str", "string", nullptr, req}},
       impl_patch_file,
       {"✂ ", bCYN, "Edit", show::path},
       C::edit,
       true},
      {"multi_patch",
       "Apply multiple patches to one file atomically.",
       {{"path", "string", nullptr, req},
        {"patches", "array", nullptr, req, {}, nullptr, {"old_str", "new_str"}}},
       impl_multi_patch,
       {"✂ ", bCYN, "MultiEdit", show::path},
       C::edit,
       true},
      {"list_files",
       "List directory contents.",
       {{"path", "string", "."},
        {"recursive", "boolean", false},
        {"show_hidden", "boolean", false},
        {"ext_filter", "string"}},
       impl_list_files,
       {"📂", bBLU, "LS", nullptr},
       C::read_only,
       false,
       false},
      {"search_files",
       "Regex search across files (like grep -rn). Essential before editing.",
       {{"pattern", "string", nullptr, req},
        {"path", "string", "."},
        {"file_glob", "string", "*"},
        {"context", "integer", 2}},
       impl_search_files,
       {"🔍", bMAG, "Grep", show::search},
       C::read_only},
      {"delete_path",
       "Delete a file or directory.",
       {{"path", "string", nullptr, req}, {"recursive", "boolean", false}},
       impl_delete_path,
       {"🗑 ", bRED, "Delete", show::path},
       C::destructive,
       true},
      {"make_directory",
       "Create directory and parents.",
       {{"path", "string", nullptr, req}},
       impl_make_directory,
       {"📁", bBLU, "Mkdir", show::path},
       C::edit},
      {"copy_path",
       "Copy file or directory.",
       {{"src", "string", nullptr, req}, {"dest", "string", nullptr, req}},
       impl_copy_path,
       {"📋", bBLU, "Copy", show::src_dest},
       C::edit,
       true},
      {"move_path",
       "Move or rename file/directory.",
       {{"src", "string", nullptr, req}, {"dest", "string", nullptr, req}},
       impl_move_path,
       {"✂ ", bYLW, "Move", show::src_dest},
       C::destructive,
       true},
      {"file_info",
       "Get file metadata: size, lines, permissions, mtime.",
       {{"path", "string", nullptr, req}},
       impl_file_info,
       {"ℹ ", bBLK, "Stat", show::path},
       C::read_only},
      {"run_python",
       "Execute a Python snippet. Good for calculations, data transforms, quick tests.",
       {{"code", "string", nullptr, req}, {"timeout", "integer", 20}},
       nullptr,
       {"🐍", bGRN, "Python", show::code},
       C::shell,
       false,
       true,
       impl_run_python},
      {"find_files",
       "Find files by name pattern, size, or modification time.",
       {{"root", "string", "."},
        {"name_pattern", "string"},
        {"min_size", "integer"},
        {"max_size", "integer"},
        {"newer_than", "string"},
        {"older_than", "string"}},
       impl_find_files,
       {"🔭", bMAG, "Find", show::find},
       C::read_only,
       false,
       false},
      {"diff_files",
       "Unified diff between two files.",
       {{"path_a", "string", nullptr, req}, {"path_b", "string", nullptr, req}},
       impl_diff_files,
       {"≠ ", bBLU, "Diff", show::diff},
       C::read_only},
      {"http_request",
       "Make an HTTP request (GET/POST/PUT/PATCH/DELETE).",
       {{"url", "string", nullptr, req},
        {"method", "string", "GET", false, {"GET", "POST", "PUT", "PATCH", "DELETE"}},
        {"headers", "object"},
        {"body", "string"},
        {"timeout", "integer", 15}},
       impl_http_request,
       {"🌐", bCYN, "HTTP", show::url},
       C::network},
      {"read_url",
       "Fetch a URL and return its plain text (HTML stripped).",
       {{"url", "string", nullptr, req}, {"timeout", "integer", 15}},
       impl_read_url,
       {"🌍", bCYN, "Fetch", show::url},
       C::network},
      {"hash_file",
       "Compute cryptographic hash of a file.",
       {{"path", "string", nullptr, req},
        {"algo", "string", "sha256", false, {"md5", "sha1", "sha256", "sha512"}}},
       impl_hash_file,
       {"🔑", bMAG, "Hash", show::path},
       C::read_only},
      {"glob_read",
       "Read multiple files matching a glob pattern. Best for codebase exploration.",
       {{"pattern", "string", nullptr, req, {}, "Glob e.g. src/**/*.py or **/*.ts"},
        {"max_files", "integer", 20},
        {"max_bytes_each", "integer", 8000}},
       impl_glob_read,
       {"📚", bCYN, "GlobRead", show::glob_pattern},
       C::read_only},
      {"write_many",
       "Write multiple files in one call. Best for scaffolding projects.",
       {{"files", "array", nullptr, req, {}, nullptr, {"path", "content"}}},
       impl_write_many,
       {"📝", bGRN, "WriteMany", show::file_list},
       C::edit,
       true},
      {"insert_lines",
       "Insert lines at a specific position in a file. Good for adding imports.",
       {{"path", "string", nullptr, req},
        {"after_line", "integer", nullptr, req, {}, "Insert after this line number (0 = prepend)"},
        {"content", "string", nullptr, req}},
       impl_insert_lines,
       {"➕", bGRN, "Insert", show::path},
       C::edit,
       true},
  };
  return table;
}

}  // namespace

ToolSet builtin_tool_set(std::shared_ptr<Sandbox> sandbox) {
  ToolSet set;
  for (const Builtin& t : builtin_table()) {
    ToolRow row;
    row.name = t.name;
    row.schema = [&t] { return tool_schema(t); };
    if (t.sandboxed) {
      row.impl = [fn = t.sandboxed, sandbox](const Json& args, const std::string& workdir) {
        return fn(args, workdir, sandbox.get());
      };
    } else {
      row.impl = t.impl;
    }
    row.display = t.display;
    row.tool_class = t.tool_class;
    row.snapshots = t.snapshots;
    set.add(std::move(row));
  }
  return set;
}

const ToolSet& builtin_tools() {
  static const ToolSet set = builtin_tool_set();
  return set;
}

}  // namespace velkor
